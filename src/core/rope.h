// The text store behind every document: a balanced tree (a B-tree whose
// leaves are all at the same depth) of UTF-8 chunks split on character
// boundaries. Every branch caches, for each child, its count of bytes,
// characters, line feeds and UTF-16 code units, so converting between any two
// of those measures, and editing at a character index, costs O(log n) plus a
// look at one 64-byte block of a chunk of at most 4 KiB: each leaf counts the
// same measures per block of its chunk (an edit moves the counts of the
// blocks from the edit to the end of its chunk). Chunks live inside their leaf nodes, and a
// large text is cut into leaves by several threads at once, into one block
// of memory backed by huge pages.
//
// Nodes are shared and never changed while shared: copying a rope is O(1)
// (one reference count), which makes undo snapshots and background reads
// cheap. An edit copies only the nodes on its path that another rope still
// holds; a rope that owns its nodes alone is edited in place, except that a
// leaf of a large loaded text is first copied out of its shared block.
//
// Why our own: Debian packages no maintained C++ rope that counts characters,
// line feeds and UTF-16 units per node (the GNU `__gnu_cxx::rope` extension
// counts bytes only and is unmaintained; ICU and Qt offer flat strings), and
// the parser's read callback needs chunk access by byte offset.
//
// Only LF breaks lines: `len_lines()` is the number of LFs plus one.
// Indices past the end are clamped to the end; a byte or UTF-16 index inside a
// character resolves to the character that holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velto {

namespace utf8 {
// The length of the longest well-formed UTF-8 prefix of `text` (no
// overlongs, surrogates or values past U+10FFFF).
size_t valid_up_to(std::string_view text);
inline bool valid(std::string_view text) { return valid_up_to(text) == text.size(); }
// `text` with every byte that starts no well-formed sequence replaced by
// U+FFFD.
std::string repair(std::string_view text);
// The length in bytes of the sequence that starts with `lead` (1 for a stray
// continuation byte, so that scanning always advances).
inline size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}
inline bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
// Decodes the character starting at `text[at]`; `at` must be a boundary.
char32_t decode(std::string_view text, size_t at);
// Appends the UTF-8 form of `c`.
void append(std::string& out, char32_t c);
}  // namespace utf8

class Rope {
 public:
  struct Metrics {
    size_t bytes = 0;
    size_t chars = 0;
    size_t lines = 0;  // line feeds
    size_t utf16 = 0;
    Metrics& operator+=(const Metrics& other);
    Metrics& operator-=(const Metrics& other);
    bool operator==(const Metrics&) const = default;
    // Counts `text` (valid UTF-8) with wide compares, 16 bytes at a time.
    static Metrics of(std::string_view text);
  };

  struct Chunk {
    std::string_view text;
    size_t byte_start = 0;
  };

  struct Node;

  Rope();
  // `utf8` must be valid UTF-8; the tree is built bottom-up in one pass.
  explicit Rope(std::string_view utf8);

  size_t len_bytes() const { return total_.bytes; }
  size_t len_chars() const { return total_.chars; }
  size_t len_utf16() const { return total_.utf16; }
  size_t len_lines() const { return total_.lines + 1; }
  bool empty() const { return total_.bytes == 0; }

  size_t char_to_byte(size_t char_idx) const;
  size_t byte_to_char(size_t byte_idx) const;
  size_t char_to_line(size_t char_idx) const;
  // The first character of `line`; lines past the last clamp to the last.
  size_t line_to_char(size_t line) const;
  size_t byte_to_line(size_t byte_idx) const;
  size_t line_to_byte(size_t line) const;
  size_t char_to_utf16(size_t char_idx) const;
  size_t utf16_to_char(size_t utf16_idx) const;

  // The line of `char_idx` and its column in UTF-16 code units, as a
  // language server counts them: one lookup when the line starts in the
  // same chunk, as nearly all lines do.
  struct LineColumn {
    size_t line = 0;
    size_t utf16_column = 0;
  };
  LineColumn char_to_line_utf16(size_t char_idx) const;

  // The character at `char_idx` (< len_chars()); U+0000 past the end.
  char32_t char_at(size_t char_idx) const;

  // `utf8` must be valid UTF-8.
  void insert(size_t char_idx, std::string_view utf8);
  // Inserts as `insert` does and gives what char_to_line_utf16(char_idx)
  // gave before, found on the same walk down the tree.
  LineColumn insert_and_locate(size_t char_idx, std::string_view utf8);
  void remove(size_t char_start, size_t char_end);

  std::string slice(size_t char_start, size_t char_end) const;
  // Both ends must lie on character boundaries.
  std::string slice_bytes(size_t byte_start, size_t byte_end) const;
  std::string to_string() const;

  // The chunk holding `byte` (the last chunk at len_bytes()); an empty text
  // for an empty rope. The view stays valid until this rope is next edited.
  Chunk chunk_at_byte(size_t byte) const;

  // Calls f(std::string_view) over the pieces covering [byte_start,
  // byte_end), in order, each clipped to the range.
  template <class F>
  void for_each_chunk(size_t byte_start, size_t byte_end, F&& f) const {
    visit_chunks(byte_start, byte_end,
                 [](void* fn, std::string_view piece) { (*static_cast<F*>(fn))(piece); },
                 static_cast<void*>(&f));
  }

  // Walks characters from a position between two characters, either way.
  // Like any iterator it is invalidated by an edit of its rope.
  class Chars {
   public:
    Chars(const Rope& rope, size_t char_idx);
    // The character after the position, moving past it; none at the end.
    std::optional<char32_t> next();
    // The character before the position, moving before it; none at the start.
    std::optional<char32_t> prev();
    size_t char_index() const { return char_; }
    size_t byte_index() const { return byte_; }

   private:
    const Rope* rope_;
    Chunk chunk_;
    size_t byte_;
    size_t char_;
  };
  Chars chars_at(size_t char_idx) const { return Chars(*this, char_idx); }

  bool operator==(const Rope& other) const;

  // Checks the tree's own invariants (equal leaf depth, cached counts,
  // chunks on character boundaries); for tests.
  bool is_consistent() const;
  // Bytes held by nodes and chunk buffers, shared nodes counted once per
  // rope; for memory measurements.
  size_t allocated_bytes() const;

 private:
  using Visit = void (*)(void*, std::string_view);
  // With `where`, also fills in the line of `char_idx`, and its column when
  // its line starts in the same leaf (else SIZE_MAX).
  void insert_at(size_t char_idx, std::string_view utf8, LineColumn* where);
  void visit_chunks(size_t byte_start, size_t byte_end, Visit visit, void* ctx) const;

  std::shared_ptr<Node> root_;
  Metrics total_;
};

}  // namespace velto
