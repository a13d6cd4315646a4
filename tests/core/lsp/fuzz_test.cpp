// Bounded randomized input for the message reader and the protocol readers:
// whatever a server sends, nothing crashes, nothing hangs, and memory stays
// bounded by the body cap. Seeds are fixed so a failure reproduces.
#include "core/lsp/client.h"
#include "core/lsp/protocol.h"
#include "core/lsp/support.h"

#include <cstring>
#include <optional>
#include <random>

namespace velto {
namespace {

using namespace test;

// Keys and values that the readers look for, so random values reach deep.
const char* const keys[] = {"range",  "start",    "end",       "line",        "character", "uri",
                            "targetUri", "targetRange", "targetSelectionRange", "diagnostics", "message",
                            "severity", "source",   "kind",      "items",       "isIncomplete", "label",
                            "detail",  "textEdit", "newText",   "insertText",  "filterText", "sortText",
                            "additionalTextEdits", "contents", "value", "capabilities", "textDocumentSync",
                            "change",  "completionProvider", "triggerCharacters", "resolveProvider",
                            "hoverProvider", "id", "method", "params", "result", "error", "jsonrpc"};

// Produces random JSON values, markdown-like text, header lines and whole byte streams from one
// seeded std::mt19937, so the same seed and the same sequence of calls give the same output.
class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  // Uniform over 0 to n-1; n must be at least 1, which is why the damage loop below checks that
  // the body is non-empty before picking a position in it.
  int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }

  Json value(int depth) {
    // At depth 0 or below only cases 0 to 5 can be picked, all scalars, so recursion ends; above
    // it, cases 6 and 7 give objects (two chances in nine) and case 8 an array.
    switch (depth <= 0 ? pick(6) : pick(9)) {
      case 0: return nullptr;
      case 1: return pick(2) == 0;
      case 2: {
        // Zero, small integers, a negative, a fraction, and values on both sides of the 32-bit and
        // 64-bit unsigned limits, which exercise the readers' integer range checks.
        static const Json numbers[] = {0, 1, 2, 4, 7, -1, 1.5, 4294967295u, 4294967296u, 18446744073709551615u};
        return numbers[pick(10)];
      }
      case 3: return std::string(keys[pick(std::size(keys))]);
      case 4: return text();
      case 5: return "file:///x%20y";
      case 6:
      case 7: {
        Json object = Json::object();
        // Keys may repeat; assigning to a key a second time replaces its value, so an object ends
        // with at most five members.
        for (int i = pick(6); i > 0; --i) object[keys[pick(std::size(keys))]] = value(depth - 1);
        return object;
      }
      default: {
        Json array = Json::array();
        for (int i = pick(5); i > 0; --i) array.push_back(value(depth - 1));
        return array;
      }
    }
  }

  std::string text() {
    // Fences, rules, backslash escapes and runs of line breaks, the constructs that the hover text
    // cleanup reacts to.
    static const char* const pieces[] = {"```", "---", "\\", "\\\\*", "\n", "\r\n", "\n\n\n", " ", "é", "a", "*"};
    std::string out;
    for (int i = pick(8); i > 0; --i) out += pieces[pick(std::size(pieces))];
    return out;
  }

  std::string header() {
    // Valid and broken header lines that mirror the framing table; case 0 of stream() ends the
    // chosen line with one line break.
    static const char* const lines[] = {"Content-Length: ", "content-length:", "Content-Length : ", "Content-Type: x",
                                        "", "\xff\xfe", "X: y", "Content-Length: +", "Content-Length: -1"};
    return lines[pick(std::size(lines))];
  }

  // A stream of frames, some well formed, some not.
  std::string stream() {
    std::string out;
    // Zero to five frames. Case 0 writes a lone header line, case 1 declares a length up to two
    // bytes too long so the body runs into what follows, case 2 writes raw random bytes, and the
    // other three picks write a well-formed frame.
    for (int frames = pick(6); frames > 0; --frames) {
      std::string body = json::compact(value(4));
      switch (pick(6)) {
        case 0: out += header() + "\r\n"; break;
        case 1: out += "Content-Length: " + std::to_string(body.size() + pick(3)) + "\r\n\r\n" + body; break;
        case 2: {
          std::string bytes;
          for (int i = pick(40); i > 0; --i) bytes += static_cast<char>(pick(256));
          out += bytes;
          break;
        }
        default: out += frame(body);
      }
    }
    return out;
  }

 private:
  std::mt19937 random_;
};

// Runs every protocol reader on the value and then recurses into each member, so fragments reach
// the readers at every depth; the results are discarded because only surviving the calls is
// checked.
void read_everything(const Json& value) {
  protocol::capabilities(value);
  protocol::diagnostics(value);
  protocol::diagnostic_list(value);
  protocol::pulled_diagnostics(value);
  protocol::completion(value);
  protocol::hover(value);
  protocol::locations(value);
  protocol::text_edits(value);
  protocol::read_edit(value);
  protocol::read_range(value);
  hover::piece(value);
  if (value.is_object())
    for (const auto& [key, member] : value.items()) read_everything(member);
  if (value.is_array())
    for (const auto& member : value) read_everything(member);
}

TEST(FuzzTest, ReaderAndProtocolReadersSurviveRandomStreams) {
  Generator gen(20261212);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes = gen.stream();
    std::size_t pos = 0;
    // Each round serves its stream in pieces of 1 to 64 bytes, so frame boundaries fall at varied
    // offsets within a read.
    int piece = 1 + gen.pick(64);
    client::FrameReader reader([&](char* buffer, std::size_t size) -> long {
      std::size_t n = std::min({size, static_cast<std::size_t>(piece), bytes.size() - pos});
      std::memcpy(buffer, bytes.data() + pos, n);
      pos += n;
      return static_cast<long>(n);
    });
    int frames = 0;
    while (auto body = reader.next()) {
      // A body can't be longer than the whole stream, and the frame limit stops a reader that
      // keeps yielding without consuming input.
      ASSERT_LE(body->size(), bytes.size());
      ASSERT_LT(++frames, 1000);
      // Bodies that fail to parse are skipped; parsed ones go through every reader.
      if (auto value = client::parse_body(*body)) read_everything(*value);
    }
  }
}

// The reader builds values its own way; whatever it accepts must be exactly
// what the library's parser makes of the same text (key order, repeated
// keys, number kinds), and whatever the library rejects it rejects too.
void expect_same_as_library(const std::string& body) {
  // The library parser throws on invalid text; catching leaves expected empty, which means
  // parse_body must reject the body too.
  std::optional<Json> expected;
  try {
    expected = Json::parse(body);
  } catch (const Json::exception&) {
  }
  auto read = client::parse_body(body);
  ASSERT_EQ(read.has_value(), expected.has_value()) << body;
  if (!expected) return;
  EXPECT_EQ(*read, *expected) << body;
  // The compact text and the type are compared as well as the values, so a difference in
  // serialisation or number kind fails even where value equality alone could pass.
  EXPECT_EQ(json::compact(*read), json::compact(*expected)) << body;
  EXPECT_EQ(read->type(), expected->type()) << body;
}

TEST(FuzzTest, BodiesReadAsTheLibraryReadsThem) {
  std::string wide_repeats = "{";
  // Forty members over 23 distinct keys: i % 23 wraps at i = 23, so k0 to k16 each appear twice
  // with different values.
  for (int i = 0; i < 40; ++i) wide_repeats += (i ? ",\"k" : "\"k") + std::to_string(i % 23) + "\":" + std::to_string(i);
  wide_repeats += "}";
  const std::string cases[] = {
      R"({"b":1,"a":2,"b":3})",
      R"({"a":{"x":1},"b":2,"a":[3]})",
      R"({"a":1,"a":2,"a":3})",
      wide_repeats,
      R"({"":1,"":2})",
      R"([{"a":1},{"a":2,"b":{"c":[1,{"d":null}]}},[],{}])",
      "\xEF\xBB\xBF{\"a\":1}",
      R"([0,-0,1,-1,18446744073709551615,18446744073709551616,-9223372036854775808,-9223372036854775809])",
      R"([1.5,-0.0,1e2,1E+2,1e-2,1e-400,-1e-400,0.000e999999999999,4.9e-324,1.7976931348623157e308])",
      "[2.5e308]", "[-1e309]", "[100000000000000000000000000000e-330]", "[01]", "[1.]", "[.5]", "[+1]", "[-]", "[1e]", "[--1]", "[1e+]", "[0x1]",
      R"(["\u00e9","\ud83d\ude00","\ud83d","\ude00","\u0000","\/\b\f\n\r\t\"\\","\x"])",
      "[\"\xc3\xa9\",\"\xf0\x9f\x98\x80\"]",
      "[\"\xc3\"]",
      "[\"\xed\xa0\x80\"]",
      "[\"\xc0\xaf\"]",
      "[\"\xf4\x90\x80\x80\"]",
      "[\"a\x01\"]",
      " \t\r\n{} \t\r\n",
      "{} x",
      "[1,]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{1:2}",
      "[true,false,null,tru,nul]",
      "",
      "   ",
      "\"lone\"",
      "7",
      "-0",
      "[-0 ]",
      "18446744073709551616",
      "-9223372036854775809",
      "[\"-0\",0]",
      "[[[[]]]]",
  };
  for (const auto& body : cases) expect_same_as_library(body);

  Generator gen(99);
  for (int round = 0; round < 20000; ++round) {
    std::string body = json::compact(gen.value(4));
    // Damage some: flip, drop or cut bytes.
    for (int i = gen.pick(4) - 1; i > 0 && !body.empty(); --i) {
      auto at = static_cast<std::size_t>(gen.pick(static_cast<int>(body.size())));
      switch (gen.pick(3)) {
        case 0: body[at] = static_cast<char>(gen.pick(256)); break;
        case 1: body.erase(at, 1); break;
        // Cutting at the picked position drops everything from there on.
        default: body.resize(at); break;
      }
    }
    expect_same_as_library(body);
  }
  // Short texts from JSON's own characters reach the corners of the grammar.
  static const char alphabet[] = "{}[]\",:0123456789-+.eE \ttrufalsn\\/bu\xc3\xa9\xed\xf0\x80\x01";
  for (int round = 0; round < 100000; ++round) {
    std::string body;
    // i counts down from pick(12) to 0 inclusive, so each text has 1 to 12 characters; sizeof
    // alphabet - 1 leaves out the terminating NUL.
    for (int i = gen.pick(12); i >= 0; --i) body += alphabet[gen.pick(sizeof alphabet - 1)];
    expect_same_as_library(body);
  }
}

TEST(FuzzTest, ClientSurvivesRandomStreamsFromAServer) {
  Generator gen(7);
  TempDir root;
  for (int round = 0; round < 40; ++round) {
    // Each round starts a new fake server and sends it the random stream as the raw parameter of
    // fake/send, with one request left unanswered.
    auto started = Client::start(fake_server(), {}, root.path(), "/bin");
    ASSERT_TRUE(started) << started.error();
    auto pending = started->client->request("unanswered", nullptr);
    started->client->notify("fake/send", Json{{"raw", gen.stream()}});
    // Whatever arrived, the server still ends and the request gets its one result.
    started->client->notify("fake/exit", Json{{"code", 0}});
    // The bounded wait turns a hang into a failed assertion that names the round.
    auto reply = pending.wait_until(std::chrono::steady_clock::now() + 10s);
    ASSERT_TRUE(reply) << "round " << round;
    ASSERT_TRUE(wait_exited(started->events)) << "round " << round;
  }
}

}  // namespace
}  // namespace velto
