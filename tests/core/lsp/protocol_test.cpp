/*
 * Pins the wire shapes the protocol layer builds and reads: file URIs to and from paths, parameter
 * objects compared as compact JSON text, and readers that take capabilities, ranges, edits,
 * diagnostics, completion items, hover text and locations out of server replies. The tables put
 * each input next to its expected result, including the inputs that must be rejected or dropped.
 * The last two tests cover completion::to_changes and completion::extra_edits, which turn line and
 * character edits into offset changes over a Rope.
 */
#include "core/lsp/protocol.h"

#include "core/lsp/completion_edits.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace velto {
namespace {

// Comparing compact text checks key order and number formatting as well as values.
std::string text_of(const Json& value) { return json::compact(value); }

TEST(ProtocolUriTest, UriOfEscapesEverythingButUnreservedBytes) {
  // Worked example: space becomes %20, '#' becomes %23, '%' itself becomes %25 and é becomes its
  // two UTF-8 bytes %C3%A9, while the slashes stay.
  EXPECT_EQ(protocol::uri_of("/a b/#x%/é"), "file:///a%20b/%23x%25/%C3%A9");
  EXPECT_EQ(protocol::uri_of("/AZaz09-._~/"), "file:///AZaz09-._~/");
  EXPECT_EQ(protocol::uri_of("rel/x:y"), "file://rel/x%3Ay");
  // Bytes that are not UTF-8 become U+FFFD first.
  EXPECT_EQ(protocol::uri_of(std::string("/a\xff")), "file:///a%EF%BF%BD");
}

TEST(ProtocolUriTest, PathOfTable) {
  // Accepted: an empty or localhost authority and escapes that decode to UTF-8 other than NUL.
  // Rejected: truncated or non-hex escapes, an encoded NUL, bytes that aren't UTF-8, any other
  // host, a missing path, a scheme not written as lower-case "file", and other schemes.
  struct Case {
    const char* uri;
    std::optional<std::string> path;
  } cases[] = {
      {"file:///tmp/a%20b", "/tmp/a b"},
      {"file:///tmp/%e2%82%ac", "/tmp/€"},
      {"file:///x", "/x"},
      {"file://localhost/x", "/x"},
      {"file:///tmp/100%", {}},
      {"file:///tmp/%zz", {}},
      {"file:///tmp/%2", {}},
      {"file:///tmp/a%00b", {}},
      {"file:///tmp/%ff", {}},
      {"file://host/x", {}},
      {"file://localhost", {}},
      {"File:///x", {}},
      {"untitled:1", {}},
      {"file:/", {}},
  };
  for (const auto& c : cases) {
    auto path = protocol::path_of(c.uri);
    if (c.path) {
      ASSERT_TRUE(path) << c.uri;
      EXPECT_EQ(path->string(), *c.path) << c.uri;
    } else {
      EXPECT_FALSE(path) << c.uri;
    }
  }
}

TEST(ProtocolUriTest, RoundTripOfValidPaths) {
  // Spaces, non-ASCII text, percent signs, reserved characters, dot segments and a tab must all
  // come back unchanged, so the dot segments are neither resolved nor dropped.
  for (const char* path : {"/", "/a b/c", "/ü/€/😀", "/%41/#?&=+", "/x/./../y", "/tab\there"})
    EXPECT_EQ(protocol::path_of(protocol::uri_of(path)), std::filesystem::path(path)) << path;
}

TEST(ProtocolBuildersTest, WorkspaceFolders) {
  // The name is the last path component, ignoring a trailing slash that the URI keeps; for "/" and
  // for a final ".." the whole path is used.
  EXPECT_EQ(text_of(protocol::workspace_folders("/")), R"([{"uri":"file:///","name":"/"}])");
  EXPECT_EQ(text_of(protocol::workspace_folders("/home/a/my proj")),
            R"([{"uri":"file:///home/a/my%20proj","name":"my proj"}])");
  EXPECT_EQ(text_of(protocol::workspace_folders("/home/a/proj/")),
            R"([{"uri":"file:///home/a/proj/","name":"proj"}])");
  EXPECT_EQ(text_of(protocol::workspace_folders("/home/..")), R"([{"uri":"file:///home/..","name":"/home/.."}])");
}

TEST(ProtocolBuildersTest, ParameterObjectsInWireOrder) {
  EXPECT_EQ(text_of(protocol::document_position("file:///a", 3, 7)),
            R"({"textDocument":{"uri":"file:///a"},"position":{"line":3,"character":7}})");
  // triggerKind is 1 without a trigger character and 2 with one, and the character is written as
  // UTF-8 text.
  EXPECT_EQ(text_of(protocol::completion_params("file:///a", 1, 2, std::nullopt)),
            R"({"textDocument":{"uri":"file:///a"},"position":{"line":1,"character":2},"context":{"triggerKind":1}})");
  EXPECT_EQ(text_of(protocol::completion_params("u", 0, 0, U'é')["context"]),
            R"({"triggerKind":2,"triggerCharacter":"é"})");
  // The boolean argument is inverted into insertSpaces: false gives true and true gives false.
  EXPECT_EQ(text_of(protocol::formatting_params("u", 2, false)),
            R"({"textDocument":{"uri":"u"},"options":{"tabSize":2,"insertSpaces":true}})");
  EXPECT_EQ(text_of(protocol::formatting_params("u", 8, true)["options"]), R"({"tabSize":8,"insertSpaces":false})");
  EXPECT_EQ(text_of(protocol::did_open("u", "rust", 5, "fn main() {}\n")),
            R"({"textDocument":{"uri":"u","languageId":"rust","version":5,"text":"fn main() {}\n"}})");
  // The largest 32-bit unsigned line number is written as a plain integer.
  EXPECT_EQ(text_of(protocol::position(4294967295u, 0)), R"({"line":4294967295,"character":0})");
}

TEST(ProtocolBuildersTest, DidChangeIncrementalOrFull) {
  // Each change has its text, then its start and end positions: an insertion, a deletion and a
  // replacement across two lines.
  std::vector<ContentChange> changes = {
      {"a", {0, 0}, {0, 0}}, {"", {1, 2}, {1, 4}}, {"xyz", {2, 0}, {3, 1}}};
  // Without full text each change keeps its range, and an empty replacement still writes
  // "text":"".
  auto incremental = protocol::did_change("u", 9, changes, std::nullopt);
  EXPECT_EQ(text_of(incremental["textDocument"]), R"({"uri":"u","version":9})");
  ASSERT_EQ(incremental["contentChanges"].size(), 3u);
  EXPECT_EQ(text_of(incremental["contentChanges"][1]),
            R"({"range":{"start":{"line":1,"character":2},"end":{"line":1,"character":4}},"text":""})");
  EXPECT_EQ(incremental["contentChanges"][2]["text"], "xyz");
  // When full text is given, the ranged changes are ignored and one change without a range carries
  // the whole document.
  auto full = protocol::did_change("u", 10, changes, "whole");
  EXPECT_EQ(text_of(full["contentChanges"]), R"([{"text":"whole"}])");
}

TEST(ProtocolBuildersTest, InitializeParameters) {
  // The expected text fixes every key in order, including the process id from getpid and each
  // capability the client advertises.
  auto params = protocol::initialize("/w/p", Json{{"k", 1}});
  std::string expected = R"({"processId":)" + std::to_string(::getpid()) +
                         R"(,"clientInfo":{"name":"Velto","version":"0.0.10"},"rootUri":"file:///w/p","rootPath":"/w/p",)"
                         R"("workspaceFolders":[{"uri":"file:///w/p","name":"p"}],"capabilities":{)"
                         R"("general":{"positionEncodings":["utf-16"]},)"
                         R"("workspace":{"configuration":true,"workspaceFolders":true},)"
                         R"("window":{"workDoneProgress":true},"textDocument":{)"
                         R"("synchronization":{"didSave":true,"dynamicRegistration":false},)"
                         R"("completion":{"completionItem":{"snippetSupport":false,"insertReplaceSupport":false,)"
                         R"("documentationFormat":["plaintext"],"resolveSupport":{"properties":["additionalTextEdits","detail"]}},)"
                         R"("contextSupport":true},"hover":{"contentFormat":["markdown","plaintext"]},)"
                         R"("definition":{"linkSupport":true},"formatting":{"dynamicRegistration":false},)"
                         R"("publishDiagnostics":{"relatedInformation":false},)"
                         R"("diagnostic":{"dynamicRegistration":false,"relatedDocumentSupport":false}}},)"
                         R"("initializationOptions":{"k":1}})";
  EXPECT_EQ(text_of(params), expected);
  EXPECT_TRUE(protocol::initialize("/", nullptr)["initializationOptions"].is_null());
  // is_null alone would also pass if an absent key read as null, so contains checks that the key
  // is written.
  EXPECT_TRUE(protocol::initialize("/", nullptr).contains("initializationOptions"));
}

TEST(ProtocolReadersTest, Capabilities) {
  struct Case {
    const char* capabilities;
    // textDocumentSync counts as full only for the integer 1, bare or under change; 1.0, 0 and 2
    // don't. A provider counts when present and neither false nor null, whatever its type, but
    // resolveProvider must be the boolean true.
    bool full_sync, completion, resolve, hover, definition, formatting, diagnostic;
  } cases[] = {
      {R"({"textDocumentSync":{"change":1}})", true, false, false, false, false, false, false},
      {R"({"textDocumentSync":1})", true, false, false, false, false, false, false},
      {R"({"textDocumentSync":{"change":2}})", false, false, false, false, false, false, false},
      {R"({"textDocumentSync":2})", false, false, false, false, false, false, false},
      {R"({"textDocumentSync":0})", false, false, false, false, false, false, false},
      {R"({"textDocumentSync":1.0})", false, false, false, false, false, false, false},
      {R"({"hoverProvider":{}})", false, false, false, true, false, false, false},
      {R"({"hoverProvider":false,"definitionProvider":null})", false, false, false, false, false, false, false},
      {R"({"completionProvider":{"resolveProvider":true},"definitionProvider":0,"documentFormattingProvider":"x","diagnosticProvider":[]})",
       false, true, true, false, true, true, true},
      {R"({"completionProvider":{"resolveProvider":1}})", false, true, false, false, false, false, false},
  };
  for (const auto& c : cases) {
    auto caps = protocol::capabilities(Json{{"capabilities", Json::parse(c.capabilities)}});
    EXPECT_EQ(caps.full_sync, c.full_sync) << c.capabilities;
    EXPECT_EQ(caps.completion, c.completion) << c.capabilities;
    EXPECT_EQ(caps.resolve, c.resolve) << c.capabilities;
    EXPECT_EQ(caps.hover, c.hover) << c.capabilities;
    EXPECT_EQ(caps.definition, c.definition) << c.capabilities;
    EXPECT_EQ(caps.formatting, c.formatting) << c.capabilities;
    EXPECT_EQ(caps.diagnostic, c.diagnostic) << c.capabilities;
  }
  // Trigger characters that aren't strings are skipped, and the rest keep their order.
  auto triggers = protocol::capabilities(Json::parse(R"({"capabilities":{"completionProvider":{"triggerCharacters":[".",1,":"]}}})"));
  EXPECT_EQ(triggers.trigger_characters, (std::vector<std::string>{".", ":"}));
  // A null result gives all flags false rather than failing.
  auto none = protocol::capabilities(Json::parse("null"));
  EXPECT_FALSE(none.completion || none.hover || none.full_sync);
}

TEST(ProtocolReadersTest, RangesAndEdits) {
  auto range = protocol::read_range(Json::parse(R"({"start":{"line":2,"character":1},"end":{"line":0,"character":0}})"));
  ASSERT_TRUE(range);
  EXPECT_EQ(range->first, (Position{2, 1}));  // no order is required
  // Rejected: a negative, fractional or above-32-bit line (4294967296 is 2^32), a position without
  // character, and a value that isn't an object.
  for (const char* bad : {R"({"start":{"line":-1,"character":0},"end":{"line":0,"character":0}})",
                          R"({"start":{"line":1.5,"character":0},"end":{"line":0,"character":0}})",
                          R"({"start":{"line":4294967296,"character":0},"end":{"line":0,"character":0}})",
                          R"({"start":{"line":1},"end":{"line":0,"character":0}})", R"([1,2])"})
    EXPECT_FALSE(protocol::read_range(Json::parse(bad))) << bad;
  // Entries without newText or that aren't objects are dropped, not defaulted, so four entries
  // give two, while an empty newText is kept.
  auto edits = protocol::text_edits(Json::parse(R"([
    {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"a"},
    {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}}},
    "junk",
    {"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":0}},"newText":""}])"));
  ASSERT_EQ(edits.size(), 2u);
  EXPECT_EQ(edits[1], (TextEdit{{1, 0}, {1, 0}, ""}));
  // A value that isn't an array gives no edits.
  EXPECT_TRUE(protocol::text_edits(Json::parse(R"({"a":1})")).empty());
}

TEST(ProtocolReadersTest, Diagnostics) {
  // Severities 4 and 2 map to Hint and Warning; 7, 0, the float 3.0 and a missing severity all
  // fall back to Error. A source that isn't a string becomes nullopt, and entries without a
  // message or with an incomplete range are skipped, so eight entries give six.
  auto pushed = protocol::diagnostics(Json::parse(R"({"uri":"file:///a","version":3,"diagnostics":[
    {"range":{"start":{"line":0,"character":1},"end":{"line":0,"character":4}},"message":"hint","severity":4,"source":"ts"},
    {"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":1}},"message":"seven","severity":7},
    {"range":{"start":{"line":1,"character":0},"end":{"line":1,"character":1}},"severity":2},
    {"range":{"start":{"line":2,"character":0},"end":{"line":2,"character":1}},"message":"none","source":5},
    {"range":{"start":{"line":2}},"message":"no range"},
    {"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":0}},"message":"warn","severity":2},
    {"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":0}},"message":"zero","severity":0},
    {"range":{"start":{"line":3,"character":0},"end":{"line":3,"character":0}},"message":"info","severity":3.0}]})"));
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->first, "file:///a");
  std::vector<ServerDiagnostic> expected = {
      {"hint", "ts", {0, 1}, {0, 4}, Severity::Hint},       {"seven", std::nullopt, {1, 0}, {1, 1}, Severity::Error},
      {"none", std::nullopt, {2, 0}, {2, 1}, Severity::Error}, {"warn", std::nullopt, {3, 0}, {3, 0}, Severity::Warning},
      {"zero", std::nullopt, {3, 0}, {3, 0}, Severity::Error}, {"info", std::nullopt, {3, 0}, {3, 0}, Severity::Error}};
  EXPECT_EQ(pushed->second, expected);
  // A uri that isn't a string rejects the whole notification, while diagnostics that aren't an
  // array give an empty list.
  EXPECT_FALSE(protocol::diagnostics(Json::parse(R"({"uri":1,"diagnostics":[]})")));
  auto empty = protocol::diagnostics(Json::parse(R"({"uri":"u","diagnostics":{}})"));
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->second.empty());

  // Only a full report gives a list: unchanged and null give nothing, but a full report with no
  // items gives an empty list, so "no report" stays distinct from "no problems".
  EXPECT_FALSE(protocol::pulled_diagnostics(Json::parse(R"({"kind":"unchanged","resultId":"1"})")));
  EXPECT_FALSE(protocol::pulled_diagnostics(nullptr));
  auto full = protocol::pulled_diagnostics(Json::parse(R"({"kind":"full","items":[
    {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"message":"x","severity":1}]})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->size(), 1u);
  auto full_empty = protocol::pulled_diagnostics(Json::parse(R"({"kind":"full","items":[]})"));
  ASSERT_TRUE(full_empty);
  EXPECT_TRUE(full_empty->empty());
}

TEST(ProtocolReadersTest, CompletionItems) {
  auto list = protocol::completion(Json::parse(R"({"isIncomplete":true,"items":[
    {"label":"a","textEdit":{"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":1}},"newText":"alpha"},"insertText":"nope","kind":3},
    {"detail":"no label"},
    {"label":"b","insertText":"beta","filterText":"f","sortText":"s","detail":"d","kind":-1},
    {"label":"c","textEdit":{"insert":{},"replace":{},"newText":"x"},"additionalTextEdits":[
      {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}},"newText":"use c;\n"}]}]})"));
  // Items without a label are dropped. A textEdit's newText wins over insertText, filter and sort
  // text default to the label, and a negative kind is dropped. An insert/replace edit is not read
  // as text_edit, so insert_text falls back to the label, and raw keeps the item's JSON.
  EXPECT_TRUE(list.incomplete);
  ASSERT_EQ(list.items.size(), 3u);
  EXPECT_EQ(list.items[0].insert_text, "alpha");
  EXPECT_EQ(list.items[0].kind, 3u);
  EXPECT_EQ(list.items[0].filter_text, "a");
  EXPECT_EQ(list.items[0].sort_text, "a");
  EXPECT_EQ(list.items[1].label, "b");
  EXPECT_EQ(list.items[1].insert_text, "beta");
  EXPECT_EQ(list.items[1].detail, "d");
  EXPECT_FALSE(list.items[1].kind);
  EXPECT_EQ(list.items[1].filter_text, "f");
  EXPECT_EQ(list.items[2].insert_text, "c");
  EXPECT_FALSE(list.items[2].text_edit);
  ASSERT_EQ(list.items[2].additional_edits.size(), 1u);
  EXPECT_EQ(list.items[2].raw["label"], "c");

  // A bare array is read as a complete list, and an isIncomplete that isn't a boolean reads as
  // false.
  auto array = protocol::completion(Json::parse(R"([{"label":"x"}])"));
  EXPECT_FALSE(array.incomplete);
  EXPECT_EQ(array.items.size(), 1u);
  EXPECT_TRUE(protocol::completion(nullptr).items.empty());
  EXPECT_FALSE(protocol::completion(Json::parse(R"({"isIncomplete":"yes","items":{}})")).incomplete);
}

TEST(ProtocolReadersTest, HoverText) {
  struct Case {
    // Array parts and {language, value} parts are joined by a blank line, fence and rule lines are
    // removed, backslash escapes before punctuation are undone while others stay, and three or
    // more line breaks shrink to two. CRLF becomes LF, surrounding whitespace is trimmed, and an
    // indented fence line stays as text. Text that ends up empty, and contents of the wrong type,
    // give nothing.
    const char* result;
    std::optional<std::string> text;
  } cases[] = {
      {R"j({"contents":["plain",{"language":"rust","value":"fn x()"}]})j", "plain\n\nfn x()"},
      {R"j({"contents":{"kind":"markdown","value":"```rust\nfn x()\n```\n---\nDocs \\*here\\*"}})j", "fn x()\n\nDocs *here*"},
      {R"j({"contents":"a\n\n\n\n\nb"})j", "a\n\nb"},
      {R"j({"contents":"\\\\*"})j", "*"},
      {R"j({"contents":"keep \\a and end \\"})j", "keep \\a and end \\"},
      {R"j({"contents":"  ```not a fence\r\nx  \r\n"})j", "```not a fence\nx"},
      {R"j({"contents":"```"})j", {}},
      {R"j({"contents":[1,{"value":2}]})j", {}},
      {R"j({"contents":7})j", {}},
      {R"j({"other":1})j", {}},
      {"null", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(protocol::hover(Json::parse(c.result)), c.text) << c.result;
  // A long run of line breaks shrinks in one pass, not one break at a time.
  EXPECT_EQ(protocol::hover(Json{{"contents", "a" + std::string(2000000, '\n') + "b"}}), "a\n\nb");
}

TEST(ProtocolReadersTest, Locations) {
  // A single Location object is accepted as well as an array.
  auto single = protocol::locations(Json::parse(
      R"({"uri":"file:///a","range":{"start":{"line":1,"character":2},"end":{"line":1,"character":5}}})"));
  ASSERT_EQ(single.size(), 1u);
  EXPECT_EQ(single[0], (Location{"file:///a", {1, 2}, {1, 5}}));
  // For a location link the selection range wins over targetRange. Entries without a uri or with
  // an incomplete range are dropped, so four entries give two.
  auto links = protocol::locations(Json::parse(R"([
    {"targetUri":"file:///b","targetRange":{"start":{"line":0,"character":0},"end":{"line":9,"character":0}},
     "targetSelectionRange":{"start":{"line":3,"character":4},"end":{"line":3,"character":8}}},
    {"targetUri":"file:///c","targetRange":{"start":{"line":5,"character":0},"end":{"line":6,"character":0}}},
    {"range":{"start":{"line":0,"character":0},"end":{"line":0,"character":0}}},
    {"uri":"file:///d","range":{"start":{"line":0}}}])"));
  ASSERT_EQ(links.size(), 2u);
  EXPECT_EQ(links[0], (Location{"file:///b", {3, 4}, {3, 8}}));
  EXPECT_EQ(links[1], (Location{"file:///c", {5, 0}, {6, 0}}));
  EXPECT_TRUE(protocol::locations(nullptr).empty());
}

TEST(CompletionEditsTest, ToChangesSortsStablyAndClamps) {
  Rope text("abc\ndef\n");
  auto edit = [](uint32_t l0, uint32_t c0, uint32_t l1, uint32_t c1, std::string t) {
    return TextEdit{{l0, c0}, {l1, c1}, std::move(t)};
  };
  EXPECT_TRUE(completion::to_changes(text, {}).empty());
  // Results are sorted by offset, and equal offsets keep their input order ("first" before
  // "second"). A column past a line's end clamps to that end (0,99 gives 3), and a line past the
  // last clamps to the text's end (9,0 gives 8).
  auto changes = completion::to_changes(
      text, {edit(1, 0, 1, 1, "D"), edit(0, 1, 0, 1, "first"), edit(0, 1, 0, 1, "second"), edit(9, 0, 9, 0, "end"),
             edit(0, 99, 0, 99, "eol")});
  std::vector<Change> expected = {{"first", 1, 1}, {"second", 1, 1}, {"eol", 3, 3}, {"D", 4, 5}, {"end", 8, 8}};
  EXPECT_EQ(changes, expected);
}

TEST(CompletionEditsTest, ExtraEditsKeepOnlyWhatEndsAtOrBeforeTheCursor) {
  Rope text("use a;\nfn main() { x }\n");
  std::vector<TextEdit> edits = {
      {{0, 0}, {0, 0}, "use b;\n"},       // start of file
      {{1, 12}, {1, 13}, "y"},            // ends exactly at the cursor
      {{1, 14}, {1, 15}, "}"},            // after the cursor
      {{1, 5}, {1, 2}, "reversed"},       // reversed
  };
  std::size_t cursor = 7 + 13;
  // The edit ending exactly at the cursor is kept as 19..20, the one after it is dropped, and the
  // reversed range is dropped rather than swapped.
  auto changes = completion::extra_edits(text, edits, cursor);
  std::vector<Change> expected = {{"use b;\n", 0, 0}, {"y", 19, 20}};
  EXPECT_EQ(changes, expected);
}

}  // namespace
}  // namespace velto
