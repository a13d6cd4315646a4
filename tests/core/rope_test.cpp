#include "core/rope.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace velto {
namespace {

// The plain model: the text as characters, every measure computed by a scan.
struct Model {
  std::u32string chars;

  std::string utf8() const {
    std::string out;
    for (char32_t c : chars) utf8::append(out, c);
    return out;
  }
  // Prefix tables: entry i is the measure before character i.
  void tables(std::vector<size_t>& bytes, std::vector<size_t>& lines, std::vector<size_t>& utf16) const {
    bytes.assign(1, 0), lines.assign(1, 0), utf16.assign(1, 0);
    for (char32_t c : chars) {
      size_t len = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
      bytes.push_back(bytes.back() + len);
      lines.push_back(lines.back() + (c == '\n'));
      utf16.push_back(utf16.back() + (c >= 0x10000 ? 2 : 1));
    }
  }
};

char32_t random_char(std::mt19937& rng) {
  static const char32_t pool[] = {'a', 'b', ' ', '\n', 'z', U'é', U'Ж', U'中', U'😀', U'𝄞', '\t'};
  return pool[rng() % std::size(pool)];
}

std::u32string random_text(std::mt19937& rng, size_t n) {
  std::u32string s;
  for (size_t i = 0; i < n; ++i) s.push_back(random_char(rng));
  return s;
}

std::string to_utf8(const std::u32string& s) { return Model{s}.utf8(); }

// `steps` edits of one to three characters at random places, inserts and
// removals in turn, made to the rope and the model alike.
void short_edits(Rope& rope, Model& model, std::mt19937& rng, int steps) {
  for (int step = 0; step < steps; ++step) {
    size_t at = rng() % model.chars.size();
    if (step % 2 == 0) {
      std::u32string piece = random_text(rng, rng() % 3 + 1);
      rope.insert(at, to_utf8(piece));
      model.chars.insert(at, piece);
    } else {
      size_t end = std::min(model.chars.size(), at + rng() % 3 + 1);
      rope.remove(at, end);
      model.chars.erase(at, end - at);
    }
  }
}

void expect_agrees(const Rope& rope, const Model& model, std::mt19937& rng) {
  ASSERT_TRUE(rope.is_consistent());
  std::vector<size_t> bytes, lines, utf16;
  model.tables(bytes, lines, utf16);
  size_t n = model.chars.size();
  ASSERT_EQ(rope.len_chars(), n);
  ASSERT_EQ(rope.len_bytes(), bytes[n]);
  ASSERT_EQ(rope.len_utf16(), utf16[n]);
  ASSERT_EQ(rope.len_lines(), lines[n] + 1);
  // Line starts in character indices.
  std::vector<size_t> starts{0};
  for (size_t i = 0; i < n; ++i)
    if (model.chars[i] == '\n') starts.push_back(i + 1);
  for (int k = 0; k < 200; ++k) {
    size_t c = rng() % (n + 1);
    ASSERT_EQ(rope.char_to_byte(c), bytes[c]) << c;
    ASSERT_EQ(rope.byte_to_char(bytes[c]), c);
    ASSERT_EQ(rope.char_to_line(c), lines[c]);
    ASSERT_EQ(rope.byte_to_line(bytes[c]), lines[c]);
    ASSERT_EQ(rope.char_to_utf16(c), utf16[c]);
    ASSERT_EQ(rope.utf16_to_char(utf16[c]), c);
    if (c < n) {
      ASSERT_EQ(rope.char_at(c), model.chars[c]);
      // Inside a character: the character that holds it.
      if (bytes[c + 1] - bytes[c] > 1) {
        ASSERT_EQ(rope.byte_to_char(bytes[c] + 1), c);
      }
      if (utf16[c + 1] - utf16[c] > 1) {
        ASSERT_EQ(rope.utf16_to_char(utf16[c] + 1), c);
      }
    }
    size_t line = rng() % starts.size();
    ASSERT_EQ(rope.line_to_char(line), starts[line]);
    ASSERT_EQ(rope.line_to_byte(line), bytes[starts[line]]);
  }
  size_t a = rng() % (n + 1), b = rng() % (n + 1);
  if (a > b) std::swap(a, b);
  ASSERT_EQ(rope.slice(a, b), to_utf8(model.chars.substr(a, b - a)));
}

TEST(Rope, RandomEditsAgreeWithAPlainStringModel) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    Model model{random_text(rng, seed * 3000)};
    Rope rope(model.utf8());
    Rope snapshot = rope;
    std::string snapshot_text = model.utf8();
    for (int step = 0; step < 400; ++step) {
      size_t n = model.chars.size();
      unsigned kind = rng() % 10;
      if (kind < 5) {
        size_t at = rng() % (n + 1);
        size_t len = kind == 0 ? rng() % 9000 : rng() % 4 + 1;
        std::u32string piece = random_text(rng, len);
        rope.insert(at, to_utf8(piece));
        model.chars.insert(at, piece);
      } else {
        size_t a = rng() % (n + 1);
        size_t len = kind == 5 ? rng() % 20000 : rng() % 5;
        size_t b = std::min(n, a + len);
        rope.remove(a, b);
        model.chars.erase(a, b - a);
      }
      if (step % 20 == 0) {
        ASSERT_NO_FATAL_FAILURE(expect_agrees(rope, model, rng)) << "seed " << seed << " step " << step;
      }
      if (step % 50 == 0) {
        // Clones share structure; editing one leaves the other as it was.
        ASSERT_EQ(snapshot.to_string(), snapshot_text);
        snapshot = rope;
        snapshot_text = model.utf8();
      }
    }
    ASSERT_EQ(rope.to_string(), model.utf8());
    ASSERT_NO_FATAL_FAILURE(expect_agrees(rope, model, rng));
  }
}

// Every position, not a sample: a lookup finds its block of a leaf from the
// block counts and its place in the block from bit masks, so an error at one
// block edge or one kind of character would hide between sampled points.
// Short edits move the counts of the blocks after them without a recount.
TEST(Rope, ConversionsAgreeAtEveryPosition) {
  std::mt19937 rng(5);
  Model model;
  // Long runs of one kind fill whole blocks with it; the mixed runs put
  // line feeds and four-byte characters at every offset of a block.
  const std::u32string runs[] = {std::u32string(300, 'a'), std::u32string(90, U'😀'), std::u32string(120, U'中'),
                                 std::u32string(200, '\n'), random_text(rng, 400)};
  for (int i = 0; i < 40; ++i) model.chars += runs[rng() % std::size(runs)];
  Rope rope(model.utf8());
  short_edits(rope, model, rng, 300);
  ASSERT_TRUE(rope.is_consistent());
  std::vector<size_t> bytes, lines, utf16;
  model.tables(bytes, lines, utf16);
  size_t n = model.chars.size();
  std::vector<size_t> starts{0};
  for (size_t c = 0; c <= n; ++c) {
    ASSERT_EQ(rope.char_to_byte(c), bytes[c]) << c;
    ASSERT_EQ(rope.char_to_line(c), lines[c]) << c;
    ASSERT_EQ(rope.char_to_utf16(c), utf16[c]) << c;
    ASSERT_EQ(rope.utf16_to_char(utf16[c]), c) << c;
    if (c < n) {
      ASSERT_EQ(rope.char_at(c), model.chars[c]) << c;
      for (size_t b = bytes[c]; b < bytes[c + 1]; ++b) {
        ASSERT_EQ(rope.byte_to_char(b), c) << b;
        ASSERT_EQ(rope.byte_to_line(b), lines[c]) << b;
      }
      if (utf16[c + 1] - utf16[c] > 1) {
        ASSERT_EQ(rope.utf16_to_char(utf16[c] + 1), c) << c;
      }
      if (model.chars[c] == '\n') starts.push_back(c + 1);
    }
  }
  for (size_t line = 0; line < starts.size(); ++line) {
    ASSERT_EQ(rope.line_to_char(line), starts[line]) << line;
    ASSERT_EQ(rope.line_to_byte(line), bytes[starts[line]]) << line;
  }
  for (size_t c = 0; c <= n; ++c) {
    Rope::LineColumn at = rope.char_to_line_utf16(c);
    ASSERT_EQ(at.line, lines[c]) << c;
    ASSERT_EQ(at.utf16_column, utf16[c] - utf16[starts[lines[c]]]) << c;
  }
}

TEST(Rope, EmptyRopeAndClampedIndices) {
  Rope rope;
  EXPECT_EQ(rope.len_lines(), 1u);
  EXPECT_EQ(rope.char_to_byte(5), 0u);
  EXPECT_EQ(rope.line_to_char(3), 0u);
  EXPECT_EQ(rope.chunk_at_byte(0).text, "");
  EXPECT_EQ(rope.char_at(0), 0u);
  rope.insert(10, "ab\ncd");
  EXPECT_EQ(rope.to_string(), "ab\ncd");
  EXPECT_EQ(rope.line_to_char(9), 3u);
  EXPECT_EQ(rope.char_to_byte(99), 5u);
  rope.remove(1, 100);
  EXPECT_EQ(rope.to_string(), "a");
  rope.remove(0, 1);
  EXPECT_TRUE(rope.empty());
  EXPECT_TRUE(rope.is_consistent());
}

TEST(Rope, OnlyLineFeedBreaksLines) {
  Rope rope("a\r\nb\rc\n");
  EXPECT_EQ(rope.len_lines(), 3u);
  EXPECT_EQ(rope.line_to_char(1), 3u);
  EXPECT_EQ(rope.line_to_char(2), 7u);
}

TEST(Rope, ChunksCoverRangesAndCharsWalkBothWays) {
  std::mt19937 rng(7);
  std::u32string chars = random_text(rng, 20000);
  std::string text = to_utf8(chars);
  Rope rope(text);

  std::string joined;
  size_t from = rope.char_to_byte(1234), to = rope.char_to_byte(15000);
  rope.for_each_chunk(from, to, [&](std::string_view piece) { joined.append(piece); });
  EXPECT_EQ(joined, text.substr(from, to - from));

  Rope::Chunk last = rope.chunk_at_byte(rope.len_bytes());
  EXPECT_EQ(last.byte_start + last.text.size(), rope.len_bytes());
  Rope::Chunk mid = rope.chunk_at_byte(from);
  EXPECT_LE(mid.byte_start, from);
  EXPECT_GT(mid.byte_start + mid.text.size(), from);
  EXPECT_EQ(mid.text, std::string_view(text).substr(mid.byte_start, mid.text.size()));

  auto it = rope.chars_at(10000);
  std::u32string forward;
  while (auto c = it.next()) forward.push_back(*c);
  EXPECT_EQ(forward, chars.substr(10000));
  std::u32string backward;
  while (auto c = it.prev()) backward.insert(backward.begin(), *c);
  EXPECT_EQ(backward, chars);
  EXPECT_EQ(it.char_index(), 0u);
}

TEST(Rope, ClonesReadSafelyWhileTheOriginalIsEdited) {
  std::string text(300000, 'x');
  Rope rope(text);
  Rope clone = rope;
  std::thread reader([&] {
    for (int i = 0; i < 200; ++i) ASSERT_EQ(clone.slice(i * 1000, i * 1000 + 10), std::string(10, 'x'));
  });
  for (int i = 0; i < 2000; ++i) rope.insert((i * 7919) % rope.len_chars(), "y");
  reader.join();
  EXPECT_EQ(clone.to_string(), text);
  EXPECT_EQ(rope.len_chars(), 302000u);
  EXPECT_FALSE(rope == clone);
  EXPECT_TRUE(Rope(clone.to_string()) == clone);
}

// A large text's leaves share one block of memory: edits must copy a leaf
// out of it, clones must keep seeing the old text, and the block must live
// on in a clone after the rope that built it is gone.
TEST(Rope, EditsOfALargeTextLeaveItsClonesAlone) {
  std::mt19937 rng(99);
  std::u32string line = U"let größe = 中文 😀;\n";
  Model model;
  while (model.chars.size() < 3'000'000) model.chars += line;  // over 4 MB
  std::string text = model.utf8();
  auto built = std::make_unique<Rope>(text);
  Rope rope = *built;
  Rope clone = *built;
  built.reset();
  short_edits(rope, model, rng, 3000);
  ASSERT_NO_FATAL_FAILURE(expect_agrees(rope, model, rng));
  EXPECT_EQ(clone.to_string(), text);
  clone = Rope();
  EXPECT_EQ(rope.to_string(), model.utf8());
}

TEST(Rope, LargeTextsAreBuiltAndValidatedInStretches) {
  std::string text;
  while (text.size() < 20'000'000) text += "line é 中 😀\n";
  Rope rope(text);
  EXPECT_TRUE(rope.is_consistent());
  EXPECT_EQ(rope.len_bytes(), text.size());
  EXPECT_EQ(rope.len_lines(), text.size() / 17 + 1);
  EXPECT_EQ(rope.len_chars(), text.size() / 17 * 11);
  EXPECT_EQ(rope.slice_bytes(17'000'000, 17'000'034), text.substr(17'000'000, 34));
  EXPECT_EQ(utf8::valid_up_to(text), text.size());
  std::string broken = text;
  broken[15'000'001] = '\xFF';
  EXPECT_EQ(utf8::valid_up_to(broken), 15'000'001u);
  broken[2] = '\x80';
  EXPECT_EQ(utf8::valid_up_to(broken), 2u);
}

TEST(Rope, ValidatesUtf8) {
  EXPECT_TRUE(utf8::valid("plain ascii text that is long enough to be skipped"));
  EXPECT_TRUE(utf8::valid("é中😀"));
  EXPECT_FALSE(utf8::valid("\xC0\xAF"));          // overlong
  EXPECT_FALSE(utf8::valid("\xED\xA0\x80"));      // surrogate
  EXPECT_FALSE(utf8::valid("\xF4\x90\x80\x80"));  // past U+10FFFF
  EXPECT_FALSE(utf8::valid("abc\xE4\xB8"));       // cut short
  EXPECT_FALSE(utf8::valid("\x80"));
}

}  // namespace
}  // namespace velto
