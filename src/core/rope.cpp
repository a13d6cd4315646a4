#include "core/rope.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <new>
#include <thread>
#include <type_traits>
#include <vector>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {

// ---------------------------------------------------------------------------
// UTF-8 helpers

namespace utf8 {

namespace {

size_t valid_prefix(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Most source text is ASCII: skip it 32 bytes at a time.
    while (i + 32 <= n) {
      uint64_t words[4];
      std::memcpy(words, p + i, 32);
      if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
      i += 32;
    }
    while (i + 8 <= n) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    char32_t min;
    char32_t value;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2, min = 0x80, value = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3, min = 0x800, value = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4, min = 0x10000, value = c & 0x07;
    } else {
      return i;
    }
    if (i + len > n) return i;
    for (size_t k = 1; k < len; ++k) {
      if (!is_continuation(p[i + k])) return i;
      value = (value << 6) | (p[i + k] & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return i;
    i += len;
  }
  return n;
}

}  // namespace

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    size_t good = valid_prefix(text);
    out.append(text.substr(0, good));
    if (good == text.size()) break;
    out.append("\xEF\xBF\xBD");
    text.remove_prefix(good + 1);
  }
  return out;
}

char32_t decode(std::string_view text, size_t at) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  unsigned char c = p[at];
  size_t len = sequence_length(c);
  if (len == 1 || at + len > text.size()) return c;
  char32_t value = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) value = (value << 6) | (p[at + k] & 0x3F);
  return value;
}

void append(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace utf8

// ---------------------------------------------------------------------------
// Counting inside one chunk

using Metrics = Rope::Metrics;

Metrics& Metrics::operator+=(const Metrics& o) {
  bytes += o.bytes, chars += o.chars, lines += o.lines, utf16 += o.utf16;
  return *this;
}

Metrics& Metrics::operator-=(const Metrics& o) {
  bytes -= o.bytes, chars -= o.chars, lines -= o.lines, utf16 -= o.utf16;
  return *this;
}

namespace {

void count_bytes(const unsigned char* p, size_t n, Metrics& m) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (!utf8::is_continuation(c)) ++m.chars, ++m.utf16;
    if (c >= 0xF0) ++m.utf16;
    if (c == '\n') ++m.lines;
  }
  m.bytes += n;
}

#if defined(__SSE2__)
// Per-lane byte counters overflow after 255 blocks; fold them into totals.
size_t fold(__m128i counts) {
  __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

struct Lanes {
  __m128i continuation = _mm_setzero_si128();
  __m128i line_feeds = _mm_setzero_si128();
  __m128i four_byte_leads = _mm_setzero_si128();

  void add(const unsigned char* p) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes, continuation bytes 0x80..0xBF are -128..-65 and the
    // leads of four-byte sequences 0xF0..0xF4 are -16..-12.
    continuation = _mm_sub_epi8(continuation, _mm_cmplt_epi8(v, _mm_set1_epi8(-64)));
    line_feeds = _mm_sub_epi8(line_feeds, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
    four_byte_leads = _mm_sub_epi8(
        four_byte_leads, _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), _mm_cmplt_epi8(v, _mm_setzero_si128())));
  }
  Metrics total(size_t bytes) const {
    Metrics m;
    m.bytes = bytes;
    m.chars = bytes - fold(continuation);
    m.lines = fold(line_feeds);
    m.utf16 = m.chars + fold(four_byte_leads);
    return m;
  }
};

inline unsigned popcount16(unsigned x) {
  x = x - ((x >> 1) & 0x5555);
  x = (x & 0x3333) + ((x >> 2) & 0x3333);
  x = (x + (x >> 4)) & 0x0F0F;
  return (x + (x >> 8)) & 0x1F;
}

Metrics block_metrics(const unsigned char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  unsigned continuation = popcount16(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, _mm_set1_epi8(-64)))));
  unsigned feeds = popcount16(static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('\n')))));
  unsigned four = popcount16(static_cast<unsigned>(_mm_movemask_epi8(
      _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), _mm_cmplt_epi8(v, _mm_setzero_si128())))));
  Metrics m;
  m.bytes = 16;
  m.chars = 16 - continuation;
  m.lines = feeds;
  m.utf16 = m.chars + four;
  return m;
}
#endif

}  // namespace

Metrics Metrics::of(std::string_view text) {
  Metrics m;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  while (i + 16 <= n) {
    Lanes lanes;
    size_t blocks = std::min<size_t>((n - i) / 16, 255);
    for (size_t b = 0; b < blocks; ++b) lanes.add(p + i + b * 16);
    m += lanes.total(blocks * 16);
    i += blocks * 16;
  }
#endif
  count_bytes(p + i, n - i, m);
  return m;
}

namespace {

// The measures a search can go by; also the index of a measure in a branch.
enum class By { Bytes = 0, Chars = 1, Utf16 = 2, LineFeeds = 3 };

size_t measure(const Metrics& m, By by) {
  switch (by) {
    case By::Bytes: return m.bytes;
    case By::Chars: return m.chars;
    case By::Utf16: return m.utf16;
    case By::LineFeeds: return m.lines;
  }
  return 0;
}

size_t floor_boundary(std::string_view s, size_t b) {
  b = std::min(b, s.size());
  while (b > 0 && b < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[b]))) --b;
  return b;
}

// Large texts (a loaded file) are validated and cut into leaves by several
// threads, each over its own stretch that starts on a character boundary.
constexpr size_t kParallelStretch = 8 * 1024 * 1024;

std::vector<size_t> stretch_bounds(std::string_view text) {
  if (text.size() < 2 * kParallelStretch) return {0, text.size()};
  size_t threads = std::max<size_t>(1, std::thread::hardware_concurrency());
  size_t parts = std::clamp<size_t>(text.size() / kParallelStretch, 1, std::min<size_t>(threads, 8));
  std::vector<size_t> bounds{0};
  for (size_t k = 1; k < parts; ++k) {
    size_t at = floor_boundary(text, text.size() / parts * k);
    if (at > bounds.back()) bounds.push_back(at);
  }
  bounds.push_back(text.size());
  return bounds;
}

// Runs f(k) for every stretch k, the first on the calling thread.
template <class F>
void for_each_stretch(const std::vector<size_t>& bounds, F&& f) {
  std::vector<std::thread> threads;
  for (size_t k = 1; k + 1 < bounds.size(); ++k) threads.emplace_back([&f, k] { f(k); });
  f(0);
  for (auto& t : threads) t.join();
}

}  // namespace

size_t utf8::valid_up_to(std::string_view text) {
  std::vector<size_t> bounds = stretch_bounds(text);
  std::vector<size_t> valid(bounds.size() - 1);
  for_each_stretch(bounds, [&](size_t k) {
    valid[k] = utf8::valid_prefix(text.substr(bounds[k], bounds[k + 1] - bounds[k]));
  });
  // A stretch that validates whole ends on a sequence boundary, so the first
  // stretch that does not holds the first error.
  for (size_t k = 0; k < valid.size(); ++k) {
    if (valid[k] < bounds[k + 1] - bounds[k]) return bounds[k] + valid[k];
  }
  return text.size();
}

namespace {

// Where a count of one measure is reached inside a chunk, and the measures
// of the text before that point.
struct Scan {
  size_t offset;
  Metrics before;
};

// Chars: the start of char `target`. Utf16: the start of the char holding
// unit `target`. LineFeeds: just after line feed number `target` (from 1).
// Bytes: `target` moved back to a char boundary. Past the end: the end.
// Whole 64-byte groups are counted with wide compares (16-byte blocks only
// when the target is known to be near, as inside a leaf's block); the last
// stretch byte by byte.
Scan scan(std::string_view s, By by, size_t target, bool near = false) {
  if (by == By::Bytes) {
    size_t at = floor_boundary(s, target);
    return {at, Metrics::of(s.substr(0, at))};
  }
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  Metrics m;
#if defined(__SSE2__)
  while (!near && i + 64 <= n) {
    Lanes lanes;
    for (size_t k = 0; k < 64; k += 16) lanes.add(p + i + k);
    Metrics g = lanes.total(64);
    bool reached = by == By::LineFeeds ? m.lines + g.lines >= target : measure(m, by) + measure(g, by) > target;
    if (reached) break;
    m += g;
    i += 64;
  }
  while (i + 16 <= n) {
    Metrics g = block_metrics(p + i);
    bool reached = by == By::LineFeeds ? m.lines + g.lines >= target : measure(m, by) + measure(g, by) > target;
    if (reached) break;
    m += g;
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    unsigned char c = p[i];
    if (!utf8::is_continuation(c)) {
      size_t units = c >= 0xF0 ? 2 : 1;
      if (by == By::Chars && m.chars == target) break;
      if (by == By::Utf16 && m.utf16 + units > target) break;
      ++m.chars;
      m.utf16 += units;
    }
    ++m.bytes;
    if (c == '\n' && ++m.lines == target && by == By::LineFeeds) {
      ++i;
      break;
    }
  }
  return {i, m};
}

// Bit tricks for one 64-byte block, one bit per byte (bit i for byte i).
// The machine's own population count and bit deposit are not part of the
// baseline instruction set we build for, so both are done by hand, without
// a jump that depends on the data: a lookup lands at a random place of its
// block, and a mispredicted jump costs more than the whole count.
constexpr uint64_t kByteOnes = 0x0101010101010101ULL;

// Each byte of the result: the number of set bits in that byte of x.
inline uint64_t bits_per_byte(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ULL);
  x = (x & 0x3333333333333333ULL) + ((x >> 2) & 0x3333333333333333ULL);
  return (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0FULL;
}

inline size_t popcount64(uint64_t x) { return static_cast<size_t>((bits_per_byte(x) * kByteOnes) >> 56); }

// kSelectInByte[b][r]: the position of set bit number r (from 0) of byte b.
constexpr auto kSelectInByte = [] {
  std::array<std::array<uint8_t, 8>, 256> table{};
  for (size_t b = 0; b < 256; ++b) {
    size_t r = 0;
    for (uint8_t bit = 0; bit < 8; ++bit)
      if (b & (1u << bit)) table[b][r++] = bit;
  }
  return table;
}();

// The position of set bit number r (from 0) of x; r must be below its
// population count. The running count of each byte, compared with r in
// all bytes at once, names the byte that holds the bit.
inline size_t select64(uint64_t x, size_t r) {
  uint64_t running = bits_per_byte(x) * kByteOnes;  // byte j: set bits in bytes 0..j
  constexpr uint64_t kHighs = 0x8080808080808080ULL;
  uint64_t passed = ((r * kByteOnes | kHighs) - running) & kHighs;  // bytes whose running count is <= r
  size_t byte = static_cast<size_t>(((passed >> 7) * kByteOnes) >> 56);
  size_t earlier = static_cast<size_t>(((running << 8) >> (8 * byte)) & 0xFF);
  return 8 * byte + kSelectInByte[(x >> (8 * byte)) & 0xFF][r - earlier];
}

#if defined(__SSE2__)
// Bit i set for each byte i of the 64 at p that passes `test` (16 at a time).
template <class Test>
uint64_t bits_of(const unsigned char* p, Test test) {
  uint64_t bits = 0;
  for (size_t k = 0; k < 4; ++k) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
    bits |= static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(test(v)))) << (16 * k);
  }
  return bits;
}
// Bytes that start a character (as signed bytes, continuation bytes
// 0x80..0xBF are -128..-65), that start a four-byte one (two UTF-16 units;
// 0xF0..0xF4 are -16..-12), and line feeds.
inline uint64_t lead_bits(const unsigned char* p) {
  return bits_of(p, [](__m128i v) { return _mm_cmpgt_epi8(v, _mm_set1_epi8(-65)); });
}
inline uint64_t four_bits(const unsigned char* p) {
  return bits_of(p, [](__m128i v) {
    return _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-17)), _mm_cmplt_epi8(v, _mm_setzero_si128()));
  });
}
inline uint64_t feed_bits(const unsigned char* p) {
  return bits_of(p, [](__m128i v) { return _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')); });
}

// Measure `out` of the first `at` bytes (at most 64) of the block at p.
inline size_t measure_below(const unsigned char* p, size_t at, By out) {
  uint64_t below = at >= 64 ? ~uint64_t{0} : (uint64_t{1} << at) - 1;
  switch (out) {
    case By::Bytes: return at;
    case By::Chars: return popcount64(lead_bits(p) & below);
    case By::Utf16: return popcount64(lead_bits(p) & below) + popcount64(four_bits(p) & below);
    case By::LineFeeds: return popcount64(feed_bits(p) & below);
  }
  return 0;
}

// Where scan(block, by, target) stops in a whole 64-byte block at p, from
// the positions of its characters and line feeds instead of a walk over its
// bytes (a byte target must already be on a character boundary); nothing
// for the case left to scan(): a target of line feed 0.
std::optional<size_t> place_in_block(const unsigned char* p, By by, size_t target) {
  // The position of mark number `rank` (from 0), or the block's end.
  auto mark = [](uint64_t marks, size_t rank) -> size_t {
    return rank >= popcount64(marks) ? 64 : select64(marks, rank);
  };
  size_t at = 0;
  switch (by) {
    case By::Bytes: at = std::min<size_t>(target, 64); break;
    case By::Chars: at = mark(lead_bits(p), target); break;
    case By::Utf16: {
      // Each four-byte character before the target takes two units: start
      // from the character the target would be without them and step back
      // over those that come before it.
      uint64_t leads = lead_bits(p), fours = four_bits(p);
      size_t chars = std::min(target, popcount64(leads));
      auto units_before = [&](size_t c) {
        size_t start = mark(leads, c);
        uint64_t below = start >= 64 ? ~uint64_t{0} : (uint64_t{1} << start) - 1;
        return c + popcount64(fours & below);
      };
      while (chars > 0 && units_before(chars) > target) --chars;
      at = mark(leads, chars);
      break;
    }
    case By::LineFeeds:
      if (target == 0) return std::nullopt;
      at = std::min<size_t>(mark(feed_bits(p), target - 1) + 1, 64);
      break;
  }
  return at;
}
#endif

// ---------------------------------------------------------------------------
// Tree shape

// Chunks of at most 4 KiB: a lookup reads one 64-byte block of its leaf
// whatever the chunk size (see Leaf), and fewer leaves keep the branches
// just above them, which every lookup passes, small enough to stay in the
// cache (a lookup at a random place of a large text then waits on memory
// about once, for its leaf); larger chunks would make each edit move and
// recount more. Bulk-built leaves are filled nearly full so that a loaded
// file costs little more memory than its bytes, with room for a few edits
// before a split.
constexpr size_t kMaxLeaf = 4096;
constexpr size_t kMinLeaf = kMaxLeaf / 4;
constexpr size_t kBuildLeaf = kMaxLeaf - 64;
constexpr size_t kMaxKids = 16;
constexpr size_t kMinKids = 4;

}  // namespace

struct Rope::Node {
  explicit Node(bool is_leaf) : leaf(is_leaf) {}
  bool leaf;
};

namespace {

using NodePtr = std::shared_ptr<Rope::Node>;

// The chunk lives inside the node: one allocation and one cache miss less
// per leaf than a separately allocated string.
//
// A leaf also counts, per 64-byte block of its text, the characters (lead
// bytes), UTF-16 units and line feeds that start in the block. A search inside
// the leaf adds up these counts to find the block that holds its target and
// reads only that block, by bit masks of its characters and line feeds: a
// scan of half a leaf on average, waiting on each of its cache lines as they
// arrive, would cost more than the rest of the lookup together. Edits move
// or recount the counts of the blocks from the edit on.
constexpr size_t kBlock = 64;
constexpr size_t kBlocks = kMaxLeaf / kBlock;

// Per byte value, one count per byte lane: whether it starts a character,
// the UTF-16 units of the character it starts, whether it is a line feed.
// The sums of up to kShortEdit bytes stay within their lanes.
constexpr auto kPackedCounts = [] {
  std::array<uint32_t, 256> table{};
  for (uint32_t b = 0; b < 256; ++b) {
    uint32_t lead = (b & 0xC0) == 0x80 ? 0 : 1;  // not a continuation byte
    uint32_t units = lead == 0 ? 0 : b >= 0xF0 ? 2 : 1;
    table[b] = lead | units << 8 | (b == '\n' ? 1u : 0u) << 16;
  }
  return table;
}();
static_assert(kBlock <= UINT8_MAX, "a block's counts fit one byte");

struct alignas(kBlock) Leaf : Rope::Node {
  Leaf() : Node(true) {}
  explicit Leaf(std::string_view t) : Node(true) { assign(t); }
  Leaf(const Leaf& other) : Node(true), size(other.size), chars(other.chars), utf16(other.utf16), lines(other.lines) {
    std::memcpy(data, other.data, size);
  }
  Leaf& operator=(const Leaf&) = delete;

  std::string_view text() const { return {data, size}; }
  void assign(std::string_view t) {
    assert(t.size() <= kMaxLeaf);
    std::memcpy(data, t.data(), t.size());
    size = static_cast<uint32_t>(t.size());
    recount(0);
  }
  void insert(size_t at, std::string_view t) {
    assert(size + t.size() <= kMaxLeaf);
    std::memmove(data + at + t.size(), data + at, size - at);
    std::memcpy(data + at, t.data(), t.size());
    size += static_cast<uint32_t>(t.size());
    if (t.size() > kShortEdit) return recount(at);
    // Each later block now starts t.size() bytes earlier in the old text:
    // it gains the bytes at its start and loses those pushed past its end.
    for (size_t k = at / kBlock + 1; k < blocks_in(size); ++k) {
      size_t lo = k * kBlock;
      shift(k, counts_of(lo, lo + t.size()), counts_of(lo + kBlock, lo + kBlock + t.size()));
    }
    recount_block(at / kBlock);
  }
  void erase(size_t from, size_t len) {
    if (len <= kShortEdit) {
      // Each later block now starts len bytes later in the old text: it
      // loses the bytes at its start and gains those after its end.
      for (size_t k = from / kBlock + 1; k < blocks_in(size); ++k) {
        size_t lo = k * kBlock;
        shift(k, counts_of(lo + kBlock, lo + kBlock + len), counts_of(lo, lo + len));
      }
    }
    std::memmove(data + from, data + from + len, size - from - len);
    size -= static_cast<uint32_t>(len);
    if (len > kShortEdit) return recount(from);
    recount_block(from / kBlock);
  }

  // Edits of up to this many bytes move the later blocks' counts by what
  // crosses their edges instead of recounting them.
  static constexpr size_t kShortEdit = 16;
  // The blocks that hold some of `bytes` bytes; those after them count zero.
  static size_t blocks_in(size_t bytes) { return (bytes + kBlock - 1) / kBlock; }
  // The counts of the text's bytes in [from, to) (at most kShortEdit),
  // clipped to the text, packed as kPackedCounts packs them: an edit moves
  // the counts of every later block of its leaf by a few bytes each, and
  // table look-ups added in one integer cost less than anything wider.
  uint32_t counts_of(size_t from, size_t to) const {
    to = std::min<size_t>(to, size);
    uint32_t sum = 0;
    for (size_t i = from; i < to; ++i) sum += kPackedCounts[static_cast<unsigned char>(data[i])];
    return sum;
  }
  void shift(size_t k, uint32_t gained, uint32_t lost) {
    chars[k] = static_cast<uint8_t>(chars[k] + (gained & 0xFF) - (lost & 0xFF));
    utf16[k] = static_cast<uint8_t>(utf16[k] + ((gained >> 8) & 0xFF) - ((lost >> 8) & 0xFF));
    lines[k] = static_cast<uint8_t>(lines[k] + ((gained >> 16) & 0xFF) - ((lost >> 16) & 0xFF));
  }
  void recount_block(size_t k) {
    Metrics m = block(text(), k);
    chars[k] = static_cast<uint8_t>(m.chars);
    utf16[k] = static_cast<uint8_t>(m.utf16);
    lines[k] = static_cast<uint8_t>(m.lines);
  }

  // The counts of block k of `text`.
  static Metrics block(std::string_view text, size_t k) {
    size_t lo = std::min(text.size(), k * kBlock);
    return Metrics::of(text.substr(lo, kBlock));
  }
  // Recounts the blocks from the one holding byte `from` on.
  void recount(size_t from) {
    for (size_t k = from / kBlock; k < kBlocks; ++k) recount_block(k);
  }
  // The leaf's measures, from its block counts.
  Metrics total() const {
    Metrics m;
    m.bytes = size;
    for (size_t k = 0; k < kBlocks; ++k) m.chars += chars[k], m.utf16 += utf16[k], m.lines += lines[k];
    return m;
  }
  bool counts_match() const {
    for (size_t k = 0; k < kBlocks; ++k) {
      Metrics m = block(text(), k);
      if (m.chars != chars[k] || m.utf16 != utf16[k] || m.lines != lines[k]) return false;
    }
    return true;
  }
  // Measure `out` of the text before the point that scan(text(), by,
  // target) finds (with `out` bytes: the point's offset), scanning only
  // the block that holds the target.
  size_t measure_before(By by, size_t target, By out) const { return measures_before<1>(by, target, {out})[0]; }

  // The same for several measures at once, from one search.
  template <size_t N>
  std::array<size_t, N> measures_before(By by, size_t target, const std::array<By, N>& outs) const {
    return measures_before(by, target, outs, size);
  }
  // The same, with the leaf's size known from its parent (the line that
  // holds it need not be waited on) and a guess of the block that holds the
  // target (kNoGuess for none). A right guess is confirmed from the counts
  // of the blocks before it and of itself, which costs less than finding
  // the block among all of them, and a wrong one only costs that search.
  static constexpr size_t kNoGuess = SIZE_MAX;
  template <size_t N>
  std::array<size_t, N> measures_before(By by, size_t target, const std::array<By, N>& outs, size_t bytes,
                                        size_t guess = kNoGuess) const {
    std::string_view t(data, bytes);
    if (by == By::Bytes) target = floor_boundary(t, target);
    size_t used = std::max<size_t>(1, (t.size() + kBlock - 1) / kBlock);
    size_t k = 0, rest = 0;
    if (by == By::Bytes) {
      k = std::min(target / kBlock, used - 1);
      rest = target - blocks_before(k, by);
    } else if (guess >= used || !confirm(by, target, guess, used, k, rest)) {
      k = block_holding(by, target, used);
      rest = target - blocks_before(k, by);
    }
    std::array<size_t, N> before;
    for (size_t i = 0; i < N; ++i) before[i] = blocks_before(k, outs[i]);
#if defined(__SSE2__)
    if (t.size() - k * kBlock >= kBlock) {
      const auto* block = reinterpret_cast<const unsigned char*>(t.data()) + k * kBlock;
      if (auto at = place_in_block(block, by, rest)) {
        for (size_t i = 0; i < N; ++i) before[i] += measure_below(block, *at, outs[i]);
        return before;
      }
    }
#endif
    Metrics inside = scan(t.substr(k * kBlock), by, rest, true).before;
    for (size_t i = 0; i < N; ++i) before[i] += measure(inside, outs[i]);
    return before;
  }

  // Whether the guessed block g of the `used` ones is the one
  // block_holding() finds, or for line feeds the block on either side of
  // it; if so gives that block and the target's rest past the blocks before
  // it. Line feeds miss the guessed block nearly every other time, so their
  // side is picked by arithmetic rather than a jump that would mispredict
  // as often; characters and units nearly always hit it, and the side would
  // only lengthen their wait.
  bool confirm(By by, size_t target, size_t g, size_t used, size_t& k, size_t& rest) const {
    const uint8_t* c = counts(by);
    auto reaches = [&](size_t end) { return by == By::LineFeeds ? end >= target : end > target; };
    size_t lo = blocks_before(g, by);
    k = g;
    if (by == By::LineFeeds) {
      size_t back = g > 0 && reaches(lo);
      size_t ahead = (1 - back) & (g + 1 < used && !reaches(lo + c[g]));
      size_t earlier = c[g > 0 ? g - 1 : 0];
      k = g - back + ahead;
      lo = lo - (earlier & (0 - back)) + (c[g] & (0 - ahead));
    }
    rest = target - lo;
    return (k == 0 || !reaches(lo)) && (k + 1 == used || reaches(lo + c[k]));
  }

  const uint8_t* counts(By by) const {
    return by == By::Chars ? chars.data() : by == By::Utf16 ? utf16.data() : lines.data();
  }

#if defined(__SSE2__)
  // The first block, of the `used` ones, whose end reaches the target of
  // measure `by` (not bytes; for line feeds: reaches the line feed, for
  // the others: passes the position), or the last one. The running counts
  // of all blocks are formed and compared at once, in 16-bit lanes: a
  // lookup lands in a random block, and a walk that stopped at it would
  // mispredict its exit and wait on each sum in turn.
  size_t block_holding(By by, size_t target, size_t used) const {
    static_assert(kBlocks % 16 == 0 && kMaxLeaf < 0x7FFF, "blocks come in vectors and sums fit 16-bit lanes");
    const uint8_t* c = counts(by);
    const __m128i zero = _mm_setzero_si128();
    const __m128i goal = _mm_set1_epi16(static_cast<short>(std::min<size_t>(target, 0x7FFE)));
    __m128i carry = zero;
    size_t short_of = 0;  // blocks whose end does not reach the target
    for (size_t v = 0; v < kBlocks / 8; ++v) {
      __m128i x = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(c + 8 * v)), zero);
      x = _mm_add_epi16(x, _mm_slli_si128(x, 2));
      x = _mm_add_epi16(x, _mm_slli_si128(x, 4));
      x = _mm_add_epi16(x, _mm_slli_si128(x, 8));
      x = _mm_add_epi16(x, carry);
      carry = _mm_shuffle_epi32(_mm_shufflehi_epi16(x, 0xFF), 0xFF);
      __m128i short_lanes = _mm_cmplt_epi16(x, by == By::LineFeeds ? goal : _mm_add_epi16(goal, _mm_set1_epi16(1)));
      short_of += popcount64(static_cast<unsigned>(_mm_movemask_epi8(short_lanes))) / 2;
    }
    return std::min(short_of, used - 1);
  }

  // Measure `by` of the first k blocks (k < kBlocks), from their counts
  // under a mask.
  size_t blocks_before(size_t k, By by) const {
    if (by == By::Bytes) return k * kBlock;
    const uint8_t* c = counts(by);
    const __m128i zero = _mm_setzero_si128();
    const __m128i limit = _mm_set1_epi8(static_cast<char>(k));
    __m128i sum = zero;
    for (size_t v = 0; v < kBlocks / 16; ++v) {
      const __m128i index = _mm_add_epi8(_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15),
                                         _mm_set1_epi8(static_cast<char>(16 * v)));
      __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16 * v));
      sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_and_si128(x, _mm_cmplt_epi8(index, limit)), zero));
    }
    return static_cast<size_t>(_mm_cvtsi128_si32(sum)) + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sum, 8)));
  }
#else
  size_t block_holding(By by, size_t target, size_t used) const {
    const uint8_t* c = counts(by);
    size_t k = 0, before = 0;
    for (; k + 1 < used; ++k) {
      before += c[k];
      if (by == By::LineFeeds ? before >= target : before > target) break;
    }
    return k;
  }
  size_t blocks_before(size_t k, By by) const {
    if (by == By::Bytes) return k * kBlock;
    const uint8_t* c = counts(by);
    size_t sum = 0;
    for (size_t i = 0; i < k; ++i) sum += c[i];
    return sum;
  }
#endif

  // Each array of counts, and each block of the text, fills one cache line
  // of its own: a lookup waits on the lines of the two measures it converts
  // and on one line of text, asked for side by side, and on no other.
  uint32_t size = 0;
  alignas(kBlock) std::array<uint8_t, kBlocks> chars{};
  std::array<uint8_t, kBlocks> utf16{};
  std::array<uint8_t, kBlocks> lines{};
  char data[kMaxLeaf];
};

// The bytes of a leaf before its text: the node's flag and size, and the
// block counts.
constexpr size_t kLeafHead = sizeof(Leaf) - kMaxLeaf;
static_assert(kLeafHead % kBlock == 0 && alignof(Leaf) == kBlock, "blocks are cache lines");

// The measures of each child are kept one array per measure, so that a
// search reads only the array of the measure it goes by. A leaf's measures
// are at most kMaxLeaf, so a branch over leaves keeps them in 16 bits: its
// arrays fill two cache lines instead of eight, and the lowest level of
// branches, which every lookup at a random place passes and which is most of
// the branches' memory, stays in the cache between lookups.
struct Branch : Rope::Node {
  explicit Branch(bool over_leaves) : Node(false), over_leaves(over_leaves) {
    if (over_leaves) narrow = {};
  }

  bool over_leaves;  // its kids are leaves
  size_t count = 0;
  union {
    std::array<std::array<uint16_t, kMaxKids>, 4> narrow;  // over leaves
    std::array<std::array<size_t, kMaxKids>, 4> wide{};
  };
  std::array<NodePtr, kMaxKids> kids;
  // Per kid whose leaves all lie side by side in memory, in order, as those
  // of a loaded text do: its first leaf and its number of leaves, so that a
  // lookup can compute where its leaf likely is and ask for it while it
  // still waits on the branches in between (none for other kids).
  std::array<const Leaf*, kMaxKids> run_first{};
  std::array<uint32_t, kMaxKids> run_count{};

  static_assert(kMaxLeaf <= UINT16_MAX, "a leaf's measures fit 16 bits");

  size_t at(By by, size_t i) const {
    size_t m = static_cast<size_t>(by);
    return over_leaves ? narrow[m][i] : wide[m][i];
  }
  Metrics info(size_t i) const { return {at(By::Bytes, i), at(By::Chars, i), at(By::LineFeeds, i), at(By::Utf16, i)}; }
  void set(size_t i, const Metrics& m) {
    if (over_leaves) {
      assert(m.bytes <= kMaxLeaf);
      narrow[0][i] = static_cast<uint16_t>(m.bytes), narrow[1][i] = static_cast<uint16_t>(m.chars);
      narrow[2][i] = static_cast<uint16_t>(m.utf16), narrow[3][i] = static_cast<uint16_t>(m.lines);
    } else {
      wide[0][i] = m.bytes, wide[1][i] = m.chars, wide[2][i] = m.utf16, wide[3][i] = m.lines;
      note_run(i);
    }
  }
  // Every change of a kid passes through set(), kid in place; the runs of
  // a kid's kids are already noted.
  void note_run(size_t i) {
    run_first[i] = nullptr, run_count[i] = 0;
    const Rope::Node* kid = kids[i].get();
    if (kid == nullptr || kid->leaf) return;
    const Branch& b = static_cast<const Branch&>(*kid);
    auto address = [](const void* p) { return reinterpret_cast<uintptr_t>(p); };
    const Leaf* first = nullptr;
    size_t count = 0;
    for (size_t k = 0; k < b.count; ++k) {
      const Leaf* from = b.over_leaves ? static_cast<const Leaf*>(b.kids[k].get()) : b.run_first[k];
      if (from == nullptr || (k > 0 && address(from) != address(first) + count * sizeof(Leaf))) return;
      if (k == 0) first = from;
      count += b.over_leaves ? 1 : b.run_count[k];
    }
    run_first[i] = first, run_count[i] = static_cast<uint32_t>(count);
  }
  void move_kid(size_t from, size_t to) {
    kids[to] = std::move(kids[from]);
    set(to, info(from));
  }
  void push(NodePtr kid, const Metrics& m) {
    kids[count] = std::move(kid);
    set(count, m);
    ++count;
  }
  Metrics sum() const {
    Metrics m;
    for (size_t i = 0; i < count; ++i) m += info(i);
    return m;
  }
  void erase(size_t i) {
    for (size_t k = i; k + 1 < count; ++k) move_kid(k + 1, k);
    --count;
    kids[count].reset();
    set(count, {});
  }
};

const Leaf& as_leaf(const Rope::Node& n) { return static_cast<const Leaf&>(n); }
const Branch& as_branch(const Rope::Node& n) { return static_cast<const Branch&>(n); }

// Gives the caller a node it alone holds, copying it only when another rope
// shares it. The fence pairs with the release in the other holder's drop.
template <class T>
T* make_mut(NodePtr& p) {
  if (p.use_count() != 1) {
    p = std::make_shared<T>(static_cast<const T&>(*p));
  } else {
    std::atomic_thread_fence(std::memory_order_acquire);
  }
  return static_cast<T*>(p.get());
}

struct Entry {
  NodePtr node;
  Metrics metrics;
};

// Cuts `s` into even pieces of at most `target` bytes on character
// boundaries.
std::vector<std::string_view> split_even(std::string_view s, size_t target) {
  std::vector<std::string_view> pieces;
  size_t count = std::max<size_t>(1, (s.size() + target - 1) / target);
  size_t piece = (s.size() + count - 1) / count;
  pieces.reserve(count + 1);
  size_t start = 0;
  while (start < s.size()) {
    size_t end = start + piece;
    if (end >= s.size()) {
      end = s.size();
    } else {
      end = floor_boundary(s, end);
      if (end <= start) end = start + utf8::sequence_length(static_cast<unsigned char>(s[start]));
    }
    pieces.push_back(s.substr(start, end - start));
    start = end;
  }
  return pieces;
}

std::vector<Entry> leaves_of(std::string_view s, size_t target) {
  std::vector<Entry> out;
  auto pieces = split_even(s, target);
  out.reserve(pieces.size());
  for (auto piece : pieces) {
    auto leaf = std::make_shared<Leaf>(piece);
    Metrics m = leaf->total();
    out.push_back({std::move(leaf), m});
  }
  return out;
}

// Groups `entries` into as few branches as fit, sized evenly.
std::vector<Entry> group(std::vector<Entry>&& entries) {
  size_t n = entries.size();
  size_t groups = (n + kMaxKids - 1) / kMaxKids;
  std::vector<Entry> out;
  out.reserve(groups);
  size_t at = 0;
  for (size_t g = 0; g < groups; ++g) {
    size_t size = n / groups + (g < n % groups ? 1 : 0);
    auto branch = std::make_shared<Branch>(entries[at].node->leaf);
    for (size_t k = 0; k < size; ++k, ++at) branch->push(std::move(entries[at].node), entries[at].metrics);
    Metrics m = branch->sum();
    out.push_back({std::move(branch), m});
  }
  return out;
}

struct Found {
  const Leaf* leaf;
  size_t rest;    // what is left of the target inside the leaf
  size_t before;  // the `out` measure of everything before the leaf
  size_t bytes;   // the leaf's size, as its parent counts it
  size_t guess = Leaf::kNoGuess;  // the block likely to hold the target
};

// Asks for the lines of a branch before they are read, so that the misses
// of a cold branch overlap instead of following one another.
[[gnu::always_inline]] inline void prefetch_branch(const Rope::Node* node) {
  // Only the lines a search over a branch of leaves reads: the wide
  // measures of the few branches above them stay in the cache anyway.
  const Branch& b = as_branch(*node);
  const char* p = reinterpret_cast<const char*>(node);
  const char* narrow_end = reinterpret_cast<const char*>(&b.narrow + 1);
  for (const char* at = p; at < narrow_end; at += 64) __builtin_prefetch(at);
  __builtin_prefetch(narrow_end - 1);
  const char* kids = reinterpret_cast<const char*>(&b.kids);
  for (const char* at = kids; at < kids + sizeof(b.kids); at += 64) __builtin_prefetch(at);
  __builtin_prefetch(kids + sizeof(b.kids) - 1);
}

// Asks for what a search inside a leaf reads: the counts of the measure it
// goes by and of the one it adds up, and the block holding byte `at`, the
// likely place of the target, with the block on the nearer side of it; line
// feeds are spread less evenly than characters, so for them both sides.
// Always inlined: GCC takes a function whose only effect is to prefetch for
// one without effects, and drops the calls to it.
[[gnu::always_inline]] inline void prefetch_leaf(const Leaf& leaf, By by, By out, size_t at) {
  if (by != By::Bytes) __builtin_prefetch(leaf.counts(by));
  if (out != By::Bytes && out != by) __builtin_prefetch(leaf.counts(out));
  size_t spread = by == By::LineFeeds ? kBlock : kBlock / 2;
  const char* data = leaf.data;
  __builtin_prefetch(data + std::min(at, kMaxLeaf - 1));
  __builtin_prefetch(data + (at >= spread ? at - spread : 0));
  __builtin_prefetch(data + std::min(at + spread, kMaxLeaf - 1));
}

// The share of `total` that `target` is, as the guesses below take it: in
// floating point, whose division is the shortest wait on their way to the
// lines they ask for.
inline double share(size_t target, size_t total) {
  return total == 0 ? 0.0 : static_cast<double>(target) / static_cast<double>(total);
}

// The block of a leaf a lookup asks for, to tell whether it already has.
inline uintptr_t spot(const Leaf* leaf, size_t at) {
  return reinterpret_cast<uintptr_t>(leaf->data + at / kBlock * kBlock);
}

// From a branch above a run of leaves side by side (see Branch::run_first),
// asks for what prefetch_leaf() would in the leaf that likely holds the
// target of kid i, long before the descent reaches it: the guess takes the
// run's density of the measure and its leaves as equally long, as a text is
// cut when it is loaded. Each branch on the way guesses again over its own
// shorter stretch, asking only when its guess differs from what was asked
// for (`asked`); a wrong guess only costs the lines asked for.
[[gnu::always_inline]] inline void prefetch_run(const Branch& b, size_t i, By by, By out, size_t target,
                                                uintptr_t& asked) {
  size_t count = b.run_count[i];
  double per_leaf = static_cast<double>(b.at(By::Bytes, i)) / static_cast<double>(count);
  double place = share(target, b.at(by, i)) * static_cast<double>(count);  // in leaves
  size_t k = std::min(count - 1, static_cast<size_t>(place));
  auto at = static_cast<size_t>((place - static_cast<double>(k)) * per_leaf);
  const auto* leaf = reinterpret_cast<const Leaf*>(reinterpret_cast<uintptr_t>(b.run_first[i]) + k * sizeof(Leaf));
  if (spot(leaf, at) == asked) return;
  asked = spot(leaf, at);
  prefetch_leaf(*leaf, by, out, at);
}

// Finds the leaf holding a target count of measure `by`, adding up measure
// `out` of the leaves before it. For line feeds the target is the ordinal
// (from 1) of a line feed; for the others a position, where a position on a
// boundary belongs to the later leaf (the last leaf takes the end).
Found find(const Rope::Node* node, By by, size_t target, By out) {
  if (node->leaf) return {&as_leaf(*node), target, 0, as_leaf(*node).size};
  size_t before = 0;
  uintptr_t asked = 0;
  prefetch_branch(node);
  for (;;) {
    const Branch& b = as_branch(*node);
    size_t i = 0;
    for (; i + 1 < b.count; ++i) {
      size_t key = b.at(by, i);
      if (by == By::LineFeeds ? target <= key : target < key) break;
      target -= key;
      before += b.at(out, i);
    }
    node = b.kids[i].get();
    if (b.over_leaves) {
      const Leaf& leaf = as_leaf(*node);
      size_t bytes = b.at(By::Bytes, i);
      auto at = static_cast<size_t>(share(target, b.at(by, i)) * static_cast<double>(bytes));
      if (spot(&leaf, at) != asked) prefetch_leaf(leaf, by, out, at);
      return {&leaf, target, before, bytes, at / kBlock};
    }
    if (b.run_first[i] != nullptr) prefetch_run(b, i, by, out, target, asked);
    prefetch_branch(node);
  }
}

// The line and column of byte b of a leaf, from the line feeds before it
// (`lines`); the column is SIZE_MAX when the line starts in an earlier leaf.
void locate(const Leaf& leaf, size_t b, size_t lines, Rope::LineColumn& where) {
  std::string_view text = leaf.text();
  const void* feed = ::memrchr(text.data(), '\n', b);
  if (feed == nullptr) {
    where = {lines, SIZE_MAX};
    return;
  }
  size_t start = static_cast<size_t>(static_cast<const char*>(feed) - text.data()) + 1;
  where = {lines, Metrics::of(text.substr(start, b - start)).utf16};
}

// Converts a count of measure `from` into measure `to`.
size_t convert(const Rope::Node* root, By from, size_t target, By to) {
  Found f = find(root, from, target, to);
  return f.before + f.leaf->measures_before<1>(from, f.rest, {to}, f.bytes, f.guess)[0];
}

}  // namespace

// ---------------------------------------------------------------------------
// Construction and measures

Rope::Rope() : root_(std::make_shared<Leaf>()) {}

namespace {

// The leaves of a large text are placed side by side in one mapping that
// the kernel is asked to back with 2 MiB pages. A lookup's leaf is a random
// place in the whole text; with 4 KiB pages it nearly always misses the TLB
// too, and the page walk is one more trip to memory. Each leaf holds the
// block through an aliasing pointer, so the block lives as long as any of
// its leaves, and such a pointer never reports sole ownership while other
// leaves of the block live: an edit copies a leaf out of the block first,
// as it does a leaf another rope shares.
class LeafBlock {
 public:
  static constexpr size_t kHugePage = 2 * 1024 * 1024;
  // Below this a text's leaves fit a few huge pages at most.
  static constexpr size_t kMinLeaves = 2 * kHugePage / sizeof(Leaf);

  // A block for `count` leaves; none when the text is small or the mapping
  // fails (the leaves are then allocated one by one).
  static std::shared_ptr<LeafBlock> make(size_t count) {
    if (count < kMinLeaves) return nullptr;
    size_t bytes = (count * sizeof(Leaf) + kHugePage - 1) / kHugePage * kHugePage;
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return nullptr;
    ::madvise(at, bytes, MADV_HUGEPAGE);
    return std::shared_ptr<LeafBlock>(new LeafBlock(static_cast<Leaf*>(at), bytes));
  }
  ~LeafBlock() { ::munmap(leaves_, bytes_); }
  LeafBlock(const LeafBlock&) = delete;
  LeafBlock& operator=(const LeafBlock&) = delete;

  // Leaves need no destruction, so unmapping the block ends them.
  static_assert(std::is_trivially_destructible_v<Leaf>);

  static NodePtr leaf(const std::shared_ptr<LeafBlock>& block, size_t i, std::string_view text) {
    if (!block) return std::make_shared<Leaf>(text);
    return NodePtr(block, new (block->leaves_ + i) Leaf(text));
  }

 private:
  LeafBlock(Leaf* leaves, size_t bytes) : leaves_(leaves), bytes_(bytes) {}
  Leaf* leaves_;
  size_t bytes_;
};

}  // namespace

Rope::Rope(std::string_view utf8) {
  if (utf8.empty()) {
    root_ = std::make_shared<Leaf>();
    return;
  }
  std::vector<size_t> bounds = stretch_bounds(utf8);
  std::vector<std::vector<std::string_view>> pieces(bounds.size() - 1);
  for_each_stretch(bounds, [&](size_t k) {
    pieces[k] = split_even(utf8.substr(bounds[k], bounds[k + 1] - bounds[k]), kBuildLeaf);
  });
  std::vector<size_t> first{0};
  for (const auto& p : pieces) first.push_back(first.back() + p.size());
  std::shared_ptr<LeafBlock> block = LeafBlock::make(first.back());
  std::vector<Entry> level(first.back());
  for_each_stretch(bounds, [&](size_t k) {
    for (size_t j = 0; j < pieces[k].size(); ++j) {
      NodePtr leaf = LeafBlock::leaf(block, first[k] + j, pieces[k][j]);
      Metrics m = as_leaf(*leaf).total();
      level[first[k] + j] = {std::move(leaf), m};
    }
  });
  block.reset();
  while (level.size() > 1) level = group(std::move(level));
  root_ = std::move(level[0].node);
  total_ = level[0].metrics;
}

size_t Rope::char_to_byte(size_t c) const {
  return convert(root_.get(), By::Chars, std::min(c, total_.chars), By::Bytes);
}

size_t Rope::byte_to_char(size_t b) const {
  return convert(root_.get(), By::Bytes, std::min(b, total_.bytes), By::Chars);
}

size_t Rope::char_to_line(size_t c) const {
  return convert(root_.get(), By::Chars, std::min(c, total_.chars), By::LineFeeds);
}

size_t Rope::line_to_char(size_t line) const {
  line = std::min(line, total_.lines);
  return line == 0 ? 0 : convert(root_.get(), By::LineFeeds, line, By::Chars);
}

size_t Rope::byte_to_line(size_t b) const {
  b = std::min(b, total_.bytes);
  Found f = find(root_.get(), By::Bytes, b, By::LineFeeds);
  return f.before + f.leaf->measures_before<1>(By::Bytes, f.rest, {By::LineFeeds}, f.bytes)[0];
}

size_t Rope::line_to_byte(size_t line) const {
  line = std::min(line, total_.lines);
  return line == 0 ? 0 : convert(root_.get(), By::LineFeeds, line, By::Bytes);
}

size_t Rope::char_to_utf16(size_t c) const {
  return convert(root_.get(), By::Chars, std::min(c, total_.chars), By::Utf16);
}

size_t Rope::utf16_to_char(size_t u) const {
  return convert(root_.get(), By::Utf16, std::min(u, total_.utf16), By::Chars);
}

Rope::LineColumn Rope::char_to_line_utf16(size_t c) const {
  c = std::min(c, total_.chars);
  Found f = find(root_.get(), By::Chars, c, By::LineFeeds);
  LineColumn where;
  auto [b, lines] = f.leaf->measures_before<2>(By::Chars, f.rest, {By::Bytes, By::LineFeeds});
  locate(*f.leaf, b, f.before + lines, where);
  if (where.utf16_column == SIZE_MAX) where.utf16_column = char_to_utf16(c) - char_to_utf16(line_to_char(where.line));
  return where;
}

char32_t Rope::char_at(size_t c) const {
  if (c >= total_.chars) return 0;
  Found f = find(root_.get(), By::Chars, c, By::Chars);
  return utf8::decode(f.leaf->text(), f.leaf->measure_before(By::Chars, f.rest, By::Bytes));
}

Rope::Chunk Rope::chunk_at_byte(size_t byte) const {
  Found f = find(root_.get(), By::Bytes, std::min(byte, total_.bytes), By::Bytes);
  return {f.leaf->text(), f.before};
}

// ---------------------------------------------------------------------------
// Reading ranges

namespace {

void visit_node(const Rope::Node& node, size_t start, size_t from, size_t to, void (*visit)(void*, std::string_view),
                void* ctx) {
  if (node.leaf) {
    std::string_view t = as_leaf(node).text();
    size_t a = from > start ? from - start : 0;
    size_t b = std::min(t.size(), to - start);
    if (a < b) visit(ctx, t.substr(a, b - a));
    return;
  }
  const Branch& br = as_branch(node);
  for (size_t i = 0; i < br.count && start < to; ++i) {
    size_t end = start + br.at(By::Bytes, i);
    if (end > from) visit_node(*br.kids[i], start, from, to, visit, ctx);
    start = end;
  }
}

}  // namespace

void Rope::visit_chunks(size_t byte_start, size_t byte_end, Visit visit, void* ctx) const {
  byte_end = std::min(byte_end, total_.bytes);
  if (byte_start >= byte_end) return;
  visit_node(*root_, 0, byte_start, byte_end, visit, ctx);
}

std::string Rope::slice_bytes(size_t byte_start, size_t byte_end) const {
  std::string out;
  byte_end = std::min(byte_end, total_.bytes);
  if (byte_start >= byte_end) return out;
  out.reserve(byte_end - byte_start);
  for_each_chunk(byte_start, byte_end, [&](std::string_view piece) { out.append(piece); });
  return out;
}

std::string Rope::slice(size_t char_start, size_t char_end) const {
  if (char_start >= char_end) return {};
  return slice_bytes(char_to_byte(char_start), char_to_byte(char_end));
}

std::string Rope::to_string() const { return slice_bytes(0, total_.bytes); }

bool Rope::operator==(const Rope& other) const {
  if (!(total_ == other.total_)) return false;
  if (root_ == other.root_) return true;
  size_t at = 0;
  bool same = true;
  for_each_chunk(0, total_.bytes, [&](std::string_view piece) {
    while (same && !piece.empty()) {
      Chunk c = other.chunk_at_byte(at);
      std::string_view theirs = c.text.substr(at - c.byte_start);
      size_t n = std::min(theirs.size(), piece.size());
      if (piece.substr(0, n) != theirs.substr(0, n)) same = false;
      piece.remove_prefix(n);
      at += n;
    }
  });
  return same;
}

// ---------------------------------------------------------------------------
// Editing

namespace {

// Inserts `text` (measuring `delta`) at character `c` of `node`, whose
// measures were `m`; returns its new measures. Nodes that no longer fit are
// split; the new right siblings go to `spill` for the parent to take.
Metrics insert_into(NodePtr& node, Metrics m, size_t c, std::string_view text, const Metrics& delta,
                    std::vector<Entry>& spill, Rope::LineColumn* where, size_t lines = 0) {
  if (node->leaf) {
    Leaf* leaf = make_mut<Leaf>(node);
    size_t b = 0;
    if (where) {
      auto [at, feeds] = leaf->measures_before<2>(By::Chars, c, {By::Bytes, By::LineFeeds});
      b = at;
      locate(*leaf, b, lines + feeds, *where);
    } else {
      b = leaf->measure_before(By::Chars, c, By::Bytes);
    }
    if (leaf->size + text.size() <= kMaxLeaf) {
      leaf->insert(b, text);
      return m += delta;
    }
    std::string joined;
    joined.reserve(leaf->size + text.size());
    joined.append(leaf->text().substr(0, b)).append(text).append(leaf->text().substr(b));
    std::vector<Entry> pieces = leaves_of(joined, std::min(kBuildLeaf, (joined.size() + 1) / 2));
    leaf->assign(as_leaf(*pieces[0].node).text());
    for (size_t k = 1; k < pieces.size(); ++k) spill.push_back(std::move(pieces[k]));
    return pieces[0].metrics;
  }
  Branch* br = make_mut<Branch>(node);
  size_t i = 0;
  for (; i + 1 < br->count && c > br->at(By::Chars, i); ++i) {
    c -= br->at(By::Chars, i);
    lines += br->at(By::LineFeeds, i);
  }
  std::vector<Entry> below;
  br->set(i, insert_into(br->kids[i], br->info(i), c, text, delta, below, where, lines));
  if (below.empty()) return m += delta;
  if (br->count + below.size() <= kMaxKids) {
    size_t add = below.size();
    for (size_t k = br->count; k-- > i + 1;) br->move_kid(k, k + add);
    for (size_t k = 0; k < add; ++k) {
      br->kids[i + 1 + k] = std::move(below[k].node);
      br->set(i + 1 + k, below[k].metrics);
    }
    br->count += add;
    return br->sum();
  }
  std::vector<Entry> all;
  all.reserve(br->count + below.size());
  for (size_t k = 0; k < br->count; ++k) {
    all.push_back({std::move(br->kids[k]), br->info(k)});
    if (k == i) {
      for (auto& e : below) all.push_back(std::move(e));
    }
  }
  std::vector<Entry> groups = group(std::move(all));
  *br = static_cast<const Branch&>(*groups[0].node);
  for (size_t k = 1; k < groups.size(); ++k) spill.push_back(std::move(groups[k]));
  return groups[0].metrics;
}

bool underfull(const Branch& br, size_t i) {
  const Rope::Node& kid = *br.kids[i];
  return kid.leaf ? as_leaf(kid).size < kMinLeaf : as_branch(kid).count < kMinKids;
}

// Merges kids `l` and `l + 1` when they fit in one node, else evens them
// out. Returns whether they merged.
bool rebalance_pair(Branch& br, size_t l) {
  if (br.kids[l]->leaf) {
    Leaf* a = make_mut<Leaf>(br.kids[l]);
    const Leaf& b = as_leaf(*br.kids[l + 1]);
    if (a->size + b.size <= kMaxLeaf) {
      a->insert(a->size, b.text());
      br.set(l, br.info(l) += br.info(l + 1));
      br.erase(l + 1);
      return true;
    }
    std::string joined(a->text());
    joined.append(b.text());
    size_t mid = floor_boundary(joined, joined.size() / 2);
    Leaf* bm = make_mut<Leaf>(br.kids[l + 1]);
    a->assign(std::string_view(joined).substr(0, mid));
    bm->assign(std::string_view(joined).substr(mid));
    br.set(l, Metrics::of(a->text()));
    br.set(l + 1, Metrics::of(bm->text()));
    return false;
  }
  Branch* a = make_mut<Branch>(br.kids[l]);
  Branch* b = make_mut<Branch>(br.kids[l + 1]);
  if (a->count + b->count <= kMaxKids) {
    for (size_t k = 0; k < b->count; ++k) a->push(std::move(b->kids[k]), b->info(k));
    br.set(l, br.info(l) += br.info(l + 1));
    br.erase(l + 1);
    return true;
  }
  size_t total = a->count + b->count;
  std::vector<Entry> all;
  all.reserve(total);
  for (size_t k = 0; k < a->count; ++k) all.push_back({std::move(a->kids[k]), a->info(k)});
  for (size_t k = 0; k < b->count; ++k) all.push_back({std::move(b->kids[k]), b->info(k)});
  *a = Branch(a->over_leaves);
  *b = Branch(b->over_leaves);
  for (size_t k = 0; k < total; ++k) (k < total / 2 ? a : b)->push(std::move(all[k].node), all[k].metrics);
  br.set(l, a->sum());
  br.set(l + 1, b->sum());
  return false;
}

// Mends the kids [from, to) of `br`, the only ones an edit changed: looking
// at the others would cost a cache miss each for nothing.
void fix_underfull(Branch& br, size_t from, size_t to) {
  for (size_t i = from; i < std::min(to, br.count) && br.count > 1;) {
    if (!underfull(br, i)) {
      ++i;
      continue;
    }
    size_t l = i + 1 < br.count ? i : i - 1;
    if (rebalance_pair(br, l)) {
      i = l;
      --to;
    } else {
      i = l + 1;
    }
  }
}

// Removes characters [a, b) of `node`, whose measures were `m`; returns its
// new measures.
Metrics remove_from(NodePtr& node, Metrics m, size_t a, size_t b) {
  if (node->leaf) {
    Leaf* leaf = make_mut<Leaf>(node);
    std::string_view t = leaf->text();
    size_t from = leaf->measure_before(By::Chars, a, By::Bytes);
    size_t to = leaf->measure_before(By::Chars, b, By::Bytes);
    m -= Metrics::of(t.substr(from, to - from));
    leaf->erase(from, to - from);
    return m;
  }
  Branch* br = make_mut<Branch>(node);
  // Most removals (every backspace) lie inside one kid and leave some of
  // it: that kid alone is visited, and the branch's measures move by what
  // it lost.
  size_t first = 0, first_start = 0;
  for (; first + 1 < br->count && a >= first_start + br->at(By::Chars, first); ++first) {
    first_start += br->at(By::Chars, first);
  }
  size_t first_end = first_start + br->at(By::Chars, first);
  if (b <= first_end && (a > first_start || b < first_end)) {
    Metrics before = br->info(first);
    Metrics after = remove_from(br->kids[first], before, a - first_start, b - first_start);
    br->set(first, after);
    fix_underfull(*br, first, first + 1);
    return (m -= before) += after;
  }
  size_t start = 0;
  size_t kept = 0;
  size_t first_changed = SIZE_MAX;
  size_t past_changed = 0;
  for (size_t i = 0; i < br->count; ++i) {
    Metrics info = br->info(i);
    size_t end = start + info.chars;
    bool covered = a <= start && end <= b;
    bool changed = !covered && end > a && start < b;
    if (changed) info = remove_from(br->kids[i], info, std::max(a, start) - start, std::min(b, end) - start);
    if (!covered && info.bytes > 0) {
      if (kept != i) br->kids[kept] = std::move(br->kids[i]);
      br->set(kept, info);
      if (changed) first_changed = std::min(first_changed, kept), past_changed = kept + 1;
      ++kept;
    }
    start = end;
  }
  for (size_t k = kept; k < br->count; ++k) {
    br->kids[k].reset();
    br->set(k, {});
  }
  br->count = kept;
  if (first_changed < past_changed) fix_underfull(*br, first_changed, past_changed);
  return br->sum();
}

}  // namespace

void Rope::insert(size_t char_idx, std::string_view utf8) { insert_at(char_idx, utf8, nullptr); }

Rope::LineColumn Rope::insert_and_locate(size_t char_idx, std::string_view utf8) {
  if (utf8.empty()) return char_to_line_utf16(char_idx);
  char_idx = std::min(char_idx, total_.chars);
  LineColumn where;
  insert_at(char_idx, utf8, &where);
  // The text went after the position, so the position's line start and
  // its count of units are as they were.
  if (where.utf16_column == SIZE_MAX) where.utf16_column = char_to_utf16(char_idx) - char_to_utf16(line_to_char(where.line));
  return where;
}

void Rope::insert_at(size_t char_idx, std::string_view utf8, LineColumn* where) {
  if (utf8.empty()) return;
  char_idx = std::min(char_idx, total_.chars);
  Metrics delta = Metrics::of(utf8);
  std::vector<Entry> spill;
  total_ = insert_into(root_, total_, char_idx, utf8, delta, spill, where);
  if (spill.empty()) return;
  std::vector<Entry> level;
  level.reserve(spill.size() + 1);
  level.push_back({std::move(root_), total_});
  for (auto& e : spill) level.push_back(std::move(e));
  while (level.size() > 1) level = group(std::move(level));
  root_ = std::move(level[0].node);
  total_ = level[0].metrics;
}

void Rope::remove(size_t char_start, size_t char_end) {
  char_end = std::min(char_end, total_.chars);
  if (char_start >= char_end) return;
  total_ = remove_from(root_, total_, char_start, char_end);
  while (!root_->leaf && as_branch(*root_).count == 1) {
    NodePtr only = as_branch(*root_).kids[0];
    root_ = std::move(only);
  }
  if (!root_->leaf && as_branch(*root_).count == 0) {
    root_ = std::make_shared<Leaf>();
    total_ = {};
  }
}

// ---------------------------------------------------------------------------
// Character walking

Rope::Chars::Chars(const Rope& rope, size_t char_idx)
    : rope_(&rope), char_(std::min(char_idx, rope.len_chars())) {
  byte_ = rope.char_to_byte(char_);
  chunk_ = rope.chunk_at_byte(byte_);
}

std::optional<char32_t> Rope::Chars::next() {
  if (byte_ >= rope_->len_bytes()) return std::nullopt;
  if (byte_ >= chunk_.byte_start + chunk_.text.size() || byte_ < chunk_.byte_start) {
    chunk_ = rope_->chunk_at_byte(byte_);
  }
  size_t at = byte_ - chunk_.byte_start;
  char32_t c = utf8::decode(chunk_.text, at);
  byte_ += utf8::sequence_length(static_cast<unsigned char>(chunk_.text[at]));
  ++char_;
  return c;
}

std::optional<char32_t> Rope::Chars::prev() {
  if (byte_ == 0) return std::nullopt;
  if (byte_ <= chunk_.byte_start || byte_ > chunk_.byte_start + chunk_.text.size()) {
    chunk_ = rope_->chunk_at_byte(byte_ - 1);
  }
  size_t at = byte_ - chunk_.byte_start - 1;
  while (at > 0 && utf8::is_continuation(static_cast<unsigned char>(chunk_.text[at]))) --at;
  byte_ = chunk_.byte_start + at;
  --char_;
  return utf8::decode(chunk_.text, at);
}

// ---------------------------------------------------------------------------
// Self-checks and accounting

namespace {

bool consistent(const Rope::Node& node, const Metrics& m, size_t depth, size_t& leaf_depth, bool root) {
  if (node.leaf) {
    std::string_view t = as_leaf(node).text();
    if (!(Metrics::of(t) == m) || !as_leaf(node).counts_match()) return false;
    if (t.empty() && !root) return false;
    if (!t.empty() && utf8::is_continuation(static_cast<unsigned char>(t[0]))) return false;
    if (leaf_depth == SIZE_MAX) leaf_depth = depth;
    return leaf_depth == depth;
  }
  const Branch& br = as_branch(node);
  if (br.count == 0 || br.count > kMaxKids) return false;
  if (!(br.sum() == m)) return false;
  for (size_t i = 0; i < br.count; ++i) {
    if (!consistent(*br.kids[i], br.info(i), depth + 1, leaf_depth, false)) return false;
  }
  return true;
}

size_t node_bytes(const Rope::Node& node) {
  // make_shared puts the node after a 16-byte control block. Leaves of a
  // bulk-built block have none; the 16 bytes stand in for the block's
  // rounding up to whole huge pages (at most one per rope).
  constexpr size_t control = 16;
  if (node.leaf) return control + sizeof(Leaf);
  const Branch& br = as_branch(node);
  size_t total = control + sizeof(Branch);
  for (size_t i = 0; i < br.count; ++i) total += node_bytes(*br.kids[i]);
  return total;
}

}  // namespace

bool Rope::is_consistent() const {
  size_t leaf_depth = SIZE_MAX;
  return consistent(*root_, total_, 0, leaf_depth, true);
}

size_t Rope::allocated_bytes() const { return node_bytes(*root_); }

}  // namespace velto
