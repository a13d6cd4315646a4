/*
 * Builds the JSON parameters of language-server requests and notifications, and reads server
 * replies into the editor's own types. Writers start from document or document_position and add
 * fields in wire order, since Json keeps insertion order. Readers go through field, integer and
 * text_field, which turn a missing or wrongly typed value into nothing, so one malformed element
 * is skipped without failing the whole reply. uri_of and path_of convert between file paths and
 * file URIs.
 */
#include "core/lsp/protocol.h"

#include "core/lsp/lossy.h"

#include <unistd.h>

#include <algorithm>
#include <limits>

namespace velto::protocol {
namespace {

// '/' is kept, so separators stay literal in the URI. Every other byte, including each byte of a
// multi-byte character, is percent-encoded.
bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '/' || c == '_' || c == '~';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string uri_of(const std::filesystem::path& path) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = utf8::lossy(path.native());
  std::string out = "file://";
  out.reserve(out.size() + text.size());
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (unreserved(c)) {
      out += ch;
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 0xF];
    }
  }
  return out;
}

std::optional<std::filesystem::path> path_of(std::string_view uri) {
  constexpr std::string_view scheme = "file://";
  // Only file URIs map to paths, and the scheme is compared case-sensitively.
  if (uri.size() < scheme.size() || uri.substr(0, scheme.size()) != scheme) return std::nullopt;
  std::string_view rest = uri.substr(scheme.size());
  // An authority names the machine; only this one can be opened.
  if (!rest.empty() && rest.front() != '/') {
    auto slash = rest.find('/');
    std::string_view host = rest.substr(0, slash);
    if (host != "localhost" || slash == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(slash);
  }
  std::string bytes;
  bytes.reserve(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '\0') return std::nullopt;
    if (rest[i] != '%') {
      bytes += rest[i];
      continue;
    }
    // A '%' needs two more characters after it, so "%4" at the end of the URI gives nothing.
    if (i + 2 >= rest.size()) return std::nullopt;
    int hi = hex_value(rest[i + 1]), lo = hex_value(rest[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char byte = static_cast<char>(hi * 16 + lo);
    // A NUL would cut the path short in every system call.
    if (byte == '\0') return std::nullopt;
    bytes += byte;
    i += 2;
  }
  // Decoded bytes that aren't UTF-8 give no path.
  if (!utf8::valid(bytes)) return std::nullopt;
  return std::filesystem::path(bytes);
}

// Example: /home/u/proj/ is named "proj". For / or a path ending in "..", the whole path text is
// used as the name.
Json workspace_folders(const std::filesystem::path& root) {
  // The last component, as a path's components see it: a trailing separator
  // or "." is no component of its own.
  std::filesystem::path last;
  for (const auto& part : root)
    if (!part.empty() && part != ".") last = part;
  std::string name;
  if (last.empty() || last == ".." || last == root.root_directory() || last == root.root_name())
    name = utf8::lossy(root.native());
  else
    name = utf8::lossy(last.native());
  Json folder = Json::object();
  folder["uri"] = uri_of(root);
  folder["name"] = name;
  return Json::array({folder});
}

Json position(std::uint32_t line, std::uint32_t character) {
  Json out = Json::object();
  out["line"] = line;
  out["character"] = character;
  return out;
}

Json document(std::string_view uri) {
  Json id = Json::object();
  id["uri"] = uri;
  Json out = Json::object();
  out["textDocument"] = std::move(id);
  return out;
}

Json document_position(std::string_view uri, std::uint32_t line, std::uint32_t character) {
  Json out = document(uri);
  out["position"] = position(line, character);
  return out;
}

// Trigger kind 2 is a typed trigger character, sent as UTF-8 text; kind 1 is a request made with
// no trigger.
Json completion_params(std::string_view uri, std::uint32_t line, std::uint32_t character,
                       std::optional<char32_t> trigger) {
  Json out = document_position(uri, line, character);
  Json context = Json::object();
  if (trigger) {
    std::string text;
    utf8::append(text, *trigger);
    context["triggerKind"] = 2;
    context["triggerCharacter"] = text;
  } else {
    context["triggerKind"] = 1;
  }
  out["context"] = std::move(context);
  return out;
}

// insertSpaces is the inverse of the tabs setting, while tabSize is the indent width in both
// cases.
Json formatting_params(std::string_view uri, std::size_t indent_width, bool tabs) {
  Json out = document(uri);
  Json options = Json::object();
  options["tabSize"] = indent_width;
  options["insertSpaces"] = !tabs;
  out["options"] = std::move(options);
  return out;
}

Json did_open(std::string_view uri, std::string_view language_id, std::int64_t version, std::string_view text) {
  Json item = Json::object();
  item["uri"] = uri;
  item["languageId"] = language_id;
  item["version"] = version;
  item["text"] = text;
  Json out = Json::object();
  out["textDocument"] = std::move(item);
  return out;
}

// With whole_text, the list holds one entry with the full text and no range, and changes is
// ignored. Otherwise each change carries its own range, in the order given.
Json did_change(std::string_view uri, std::int64_t version, const std::vector<ContentChange>& changes,
                std::optional<std::string_view> whole_text) {
  Json id = Json::object();
  id["uri"] = uri;
  id["version"] = version;
  Json list = Json::array();
  if (whole_text) {
    Json whole = Json::object();
    whole["text"] = *whole_text;
    list.push_back(std::move(whole));
  } else {
    for (const auto& change : changes) {
      Json range = Json::object();
      range["start"] = position(change.start.line, change.start.character);
      range["end"] = position(change.end.line, change.end.character);
      Json item = Json::object();
      item["range"] = std::move(range);
      item["text"] = change.text;
      list.push_back(std::move(item));
    }
  }
  Json out = Json::object();
  out["textDocument"] = std::move(id);
  out["contentChanges"] = std::move(list);
  return out;
}

// Keys are set in the order they go on the wire. The capabilities offer UTF-16 positions only,
// plain-text completion documentation and no snippets, and the initialization options are moved in
// as given.
Json initialize(const std::filesystem::path& root, Json initialization_options) {
  auto parse = [](const char* text) { return Json::parse(text); };
  Json out = Json::object();
  out["processId"] = ::getpid();
  out["clientInfo"] = parse(R"({"name":"Velto","version":"0.0.10"})");
  out["rootUri"] = uri_of(root);
  out["rootPath"] = utf8::lossy(root.native());
  out["workspaceFolders"] = workspace_folders(root);
  // Written as text so that the key order reads as it goes on the wire.
  out["capabilities"] = parse(R"({
    "general": {"positionEncodings": ["utf-16"]},
    "workspace": {"configuration": true, "workspaceFolders": true},
    "window": {"workDoneProgress": true},
    "textDocument": {
      "synchronization": {"didSave": true, "dynamicRegistration": false},
      "completion": {
        "completionItem": {
          "snippetSupport": false,
          "insertReplaceSupport": false,
          "documentationFormat": ["plaintext"],
          "resolveSupport": {"properties": ["additionalTextEdits", "detail"]}
        },
        "contextSupport": true
      },
      "hover": {"contentFormat": ["markdown", "plaintext"]},
      "definition": {"linkSupport": true},
      "formatting": {"dynamicRegistration": false},
      "publishDiagnostics": {"relatedInformation": false},
      "diagnostic": {"dynamicRegistration": false, "relatedDocumentSupport": false}
    }
  })");
  out["initializationOptions"] = std::move(initialization_options);
  return out;
}

// ---- Readers ----

namespace {

// Every reader goes through this lookup: anything that isn't an object, or lacks the key, gives
// null.
const Json* field(const Json& value, std::string_view key) {
  if (!value.is_object()) return nullptr;
  auto found = value.find(key);
  return found == value.end() ? nullptr : &*found;
}

std::optional<std::string> text_field(const Json& value, std::string_view key) {
  const Json* found = field(value, key);
  if (!found || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A non-negative integer (a number without a fraction).
std::optional<std::uint64_t> integer(const Json* value) {
  if (!value) return std::nullopt;
  // Unsigned numbers are taken directly. A negative integer, or any number with a fraction, gives
  // nothing.
  if (value->is_number_unsigned()) return value->get<std::uint64_t>();
  if (value->is_number_integer()) {
    auto v = value->get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  return std::nullopt;
}

// Present, not null and not false.
bool offered(const Json& value, std::string_view key) {
  // Example: true, an object or 0 counts as offered; false, null or a missing key does not.
  const Json* found = field(value, key);
  return found && !found->is_null() && !(found->is_boolean() && !found->get<bool>());
}

std::optional<Position> read_position(const Json* value) {
  if (!value) return std::nullopt;
  auto line = integer(field(*value, "line"));
  auto character = integer(field(*value, "character"));
  constexpr auto limit = std::numeric_limits<std::uint32_t>::max();
  // A value beyond 32 bits makes the whole position unreadable instead of being clipped.
  if (!line || !character || *line > limit || *character > limit) return std::nullopt;
  return Position{static_cast<std::uint32_t>(*line), static_cast<std::uint32_t>(*character)};
}

// Only label is required, and filter and sort text fall back to it. The text to insert comes from
// textEdit when that reads cleanly, else from insertText, else from the label. The item is also
// kept as received in raw.
std::optional<CompletionItem> read_item(const Json& item) {
  auto label = text_field(item, "label");
  if (!label) return std::nullopt;
  CompletionItem out;
  out.label = *label;
  out.detail = text_field(item, "detail");
  out.kind = integer(field(item, "kind"));
  out.filter_text = text_field(item, "filterText").value_or(*label);
  out.sort_text = text_field(item, "sortText").value_or(*label);
  // A malformed textEdit leaves text_edit empty, and the item then falls back as if it had none.
  if (const Json* edit = field(item, "textEdit")) out.text_edit = read_edit(*edit);
  if (out.text_edit)
    out.insert_text = out.text_edit->new_text;
  else
    out.insert_text = text_field(item, "insertText").value_or(*label);
  if (const Json* extra = field(item, "additionalTextEdits")) out.additional_edits = text_edits(*extra);
  out.raw = item;
  return out;
}

bool is_ascii_punctuation(char c) {
  return (c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) || (c >= 123 && c <= 126);
}

// Example: "a\*b" becomes "a*b", while a backslash before a letter, or at the end of the line,
// stays.
std::string unescape(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    // The escaped character is then read like any other, so an escaped
    // backslash escapes what follows it in turn.
    if (line[i] == '\\' && i + 1 < line.size() && is_ascii_punctuation(line[i + 1])) continue;
    out += line[i];
  }
  return out;
}

// Markdown reduced to plain text: fences dropped, rules blank, escapes removed.
std::string plain_text(std::string_view markdown) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < markdown.size()) {
    auto lf = markdown.find('\n', start);
    std::string_view line = markdown.substr(start, lf == std::string_view::npos ? std::string_view::npos : lf - start);
    // Only a CR right before an LF is dropped here, so CRLF text splits like LF text.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = utf8::trim_end(line);
    // Any line that opens with three backticks is dropped, with or without a language after them.
    // The code between the fences stays as plain lines.
    if (line.substr(0, 3) == "```") {
      // dropped
    } else if (line == "---") {
      lines.emplace_back();
    } else {
      lines.push_back(unescape(line));
    }
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  std::string joined;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) joined += '\n';
    joined += lines[i];
  }
  // Runs of line breaks shrink to one blank line, in one pass.
  std::string out;
  std::size_t run = 0;
  // Consecutive line breaks are counted and the third one onward is dropped: "a\n\n\n\nb" becomes
  // "a\n\nb".
  for (char c : utf8::trim(joined)) {
    run = c == '\n' ? run + 1 : 0;
    if (run <= 2) out += c;
  }
  return out;
}

}  // namespace

// Both ends must be readable; nothing checks that start comes before end.
std::optional<std::pair<Position, Position>> read_range(const Json& value) {
  auto start = read_position(field(value, "start"));
  auto end = read_position(field(value, "end"));
  if (!start || !end) return std::nullopt;
  return std::pair{*start, *end};
}

// An edit without a readable range or newText gives nothing, and text_edits then drops it.
std::optional<TextEdit> read_edit(const Json& value) {
  const Json* range_value = field(value, "range");
  auto range = range_value ? read_range(*range_value) : std::nullopt;
  auto text = text_field(value, "newText");
  if (!range || !text) return std::nullopt;
  return TextEdit{range->first, range->second, std::move(*text)};
}

// Anything that isn't an array gives an empty list. Malformed elements are skipped, and the rest
// keep their order.
std::vector<TextEdit> text_edits(const Json& value) {
  std::vector<TextEdit> out;
  if (!value.is_array()) return out;
  for (const auto& element : value)
    if (auto edit = read_edit(element)) out.push_back(std::move(*edit));
  return out;
}

std::vector<ServerDiagnostic> diagnostic_list(const Json& value) {
  std::vector<ServerDiagnostic> out;
  if (!value.is_array()) return out;
  for (const auto& element : value) {
    const Json* range_value = field(element, "range");
    auto range = range_value ? read_range(*range_value) : std::nullopt;
    auto message = text_field(element, "message");
    if (!range || !message) continue;
    auto severity = integer(field(element, "severity"));
    Severity kind = Severity::Error;
    // Severity 1 to 4 maps to the enum by subtracting one. A missing or out-of-range severity
    // counts as Error.
    if (severity && *severity >= 1 && *severity <= 4) kind = static_cast<Severity>(*severity - 1);
    out.push_back(ServerDiagnostic{std::move(*message), text_field(element, "source"), range->first, range->second, kind});
  }
  return out;
}

std::optional<std::pair<std::string, std::vector<ServerDiagnostic>>> diagnostics(const Json& params) {
  auto uri = text_field(params, "uri");
  if (!uri) return std::nullopt;
  const Json* list = field(params, "diagnostics");
  // A missing diagnostics list reads as an empty list for that uri.
  return std::pair{std::move(*uri), list ? diagnostic_list(*list) : std::vector<ServerDiagnostic>{}};
}

std::optional<std::vector<ServerDiagnostic>> pulled_diagnostics(const Json& result) {
  // Only a full report carries items. An unchanged report, or anything else, gives nothing, which
  // the caller can tell apart from a full report that is empty.
  if (text_field(result, "kind") != "full") return std::nullopt;
  const Json* items = field(result, "items");
  return items ? diagnostic_list(*items) : std::vector<ServerDiagnostic>{};
}

ServerCapabilities capabilities(const Json& initialize_result) {
  ServerCapabilities out;
  const Json* caps = field(initialize_result, "capabilities");
  if (!caps) return out;
  if (const Json* provider = field(*caps, "completionProvider")) {
    if (const Json* triggers = field(*provider, "triggerCharacters"); triggers && triggers->is_array())
      for (const auto& t : *triggers)
        if (t.is_string()) out.trigger_characters.push_back(t.get<std::string>());
    const Json* resolve = field(*provider, "resolveProvider");
    out.resolve = resolve && resolve->is_boolean() && resolve->get<bool>();
  }
  if (const Json* sync = field(*caps, "textDocumentSync")) {
    // textDocumentSync is either a bare number or an object with a change field. Only kind 1 sets
    // full_sync; a missing or unreadable kind leaves it false.
    auto kind = sync->is_object() ? integer(field(*sync, "change")) : integer(sync);
    out.full_sync = kind == 1u;
  }
  out.completion = offered(*caps, "completionProvider");
  out.hover = offered(*caps, "hoverProvider");
  out.definition = offered(*caps, "definitionProvider");
  out.formatting = offered(*caps, "documentFormattingProvider");
  out.diagnostic = offered(*caps, "diagnosticProvider");
  return out;
}

Completion completion(const Json& result) {
  Completion out;
  const Json* items = nullptr;
  // A reply is either a bare list of items or an object with items and isIncomplete. Null and any
  // other form give no items.
  if (result.is_array()) {
    items = &result;
  } else if (result.is_object()) {
    items = field(result, "items");
    const Json* incomplete = field(result, "isIncomplete");
    out.incomplete = incomplete && incomplete->is_boolean() && incomplete->get<bool>();
  }
  if (!items || !items->is_array()) return out;
  for (const auto& item : *items)
    if (auto read = read_item(item)) out.items.push_back(std::move(*read));
  return out;
}

std::optional<std::string> hover(const Json& result) {
  const Json* contents = field(result, "contents");
  if (!contents) return std::nullopt;
  std::string text;
  // Pieces of an array are joined with a blank line between them. Elements that are neither
  // strings nor objects with a string value are skipped.
  if (contents->is_array()) {
    bool first = true;
    for (const auto& element : *contents) {
      auto piece = hover::piece(element);
      if (!piece) continue;
      if (!first) text += "\n\n";
      text += *piece;
      first = false;
    }
  } else {
    auto piece = hover::piece(*contents);
    if (!piece) return std::nullopt;
    text = std::move(*piece);
  }
  std::string plain = plain_text(text);
  // Contents that reduce to nothing once cleaned give no hover at all.
  if (plain.empty()) return std::nullopt;
  return plain;
}

std::vector<Location> locations(const Json& result) {
  std::vector<Location> out;
  auto read = [&](const Json& element) {
    auto uri = text_field(element, "uri");
    // Plain locations carry uri, and links carry targetUri.
    if (!uri) uri = text_field(element, "targetUri");
    if (!uri) return;
    const Json* range_value = nullptr;
    // A link's targetSelectionRange is preferred over range. targetRange comes last and is read
    // even when it isn't an object, in which case read_range finds no start and gives nothing.
    for (const char* key : {"targetSelectionRange", "range"}) {
      const Json* candidate = field(element, key);
      if (candidate && candidate->is_object()) {
        range_value = candidate;
        break;
      }
    }
    if (!range_value) range_value = field(element, "targetRange");
    auto range = range_value ? read_range(*range_value) : std::nullopt;
    if (!range) return;
    out.push_back(Location{std::move(*uri), range->first, range->second});
  };
  // The reply is one location or a list of them; null gives an empty list.
  if (result.is_array()) {
    for (const auto& element : result) read(element);
  } else if (result.is_object()) {
    read(result);
  }
  return out;
}

}  // namespace velto::protocol

namespace velto::hover {

// A piece is either a plain string or an object with a string value; any kind or language given
// beside the value is not kept.
std::optional<std::string> piece(const Json& element) {
  if (element.is_string()) return element.get<std::string>();
  if (element.is_object()) {
    auto value = element.find("value");
    if (value != element.end() && value->is_string()) return value->get<std::string>();
  }
  return std::nullopt;
}

}  // namespace velto::hover
