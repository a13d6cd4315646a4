#include "core/rope.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velto {

// ---------------------------------------------------------------------------
// UTF-8 helpers

namespace utf8 {

size_t valid_up_to(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
  while (i < n) {
    // Most source text is ASCII: skip it eight bytes at a time.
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

std::string repair(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  while (!text.empty()) {
    size_t good = valid_up_to(text);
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

void count_tail(const unsigned char* p, size_t n, Metrics& m) {
  for (size_t i = 0; i < n; ++i) {
    unsigned char c = p[i];
    if (!utf8::is_continuation(c)) ++m.chars, ++m.utf16;
    if (c >= 0xF0) ++m.utf16;
    if (c == '\n') ++m.lines;
  }
}

#if defined(__SSE2__)
// Per-lane byte counters overflow after 255 blocks; fold them into totals.
size_t fold(__m128i counts) {
  __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
  return static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
         static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
}

// Continuation bytes 0x80..0xBF are -128..-65 as signed bytes.
inline __m128i continuation_lanes(__m128i v) { return _mm_cmplt_epi8(v, _mm_set1_epi8(-64)); }

inline unsigned block_chars(const unsigned char* p) {
  __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return 16 - static_cast<unsigned>(__builtin_popcount(_mm_movemask_epi8(continuation_lanes(v))));
}
#endif

}  // namespace

Metrics Metrics::of(std::string_view text) {
  Metrics m;
  m.bytes = text.size();
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  size_t i = 0;
#if defined(__SSE2__)
  size_t continuation = 0;
  size_t four = 0;
  const __m128i lf = _mm_set1_epi8('\n');
  const __m128i lead4 = _mm_set1_epi8(-17);  // 0xF0..0xFF are -16..-1
  const __m128i zero = _mm_setzero_si128();
  while (i + 16 <= n) {
    __m128i c_lf = zero, c_cont = zero, c_four = zero;
    size_t blocks = std::min<size_t>((n - i) / 16, 255);
    for (size_t b = 0; b < blocks; ++b, i += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      c_lf = _mm_sub_epi8(c_lf, _mm_cmpeq_epi8(v, lf));
      c_cont = _mm_sub_epi8(c_cont, continuation_lanes(v));
      c_four = _mm_sub_epi8(c_four, _mm_and_si128(_mm_cmpgt_epi8(v, lead4), _mm_cmplt_epi8(v, zero)));
    }
    m.lines += fold(c_lf);
    continuation += fold(c_cont);
    four += fold(c_four);
  }
  m.chars = i - continuation;
  m.utf16 = m.chars + four;
#endif
  count_tail(p + i, n - i, m);
  return m;
}

namespace {

// The byte offset of the start of character `c` in `s` (s.size() past the end).
size_t byte_of_char(std::string_view s, size_t c) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
#if defined(__SSE2__)
  while (i + 16 <= n) {
    unsigned chars = block_chars(p + i);
    if (chars > c) break;
    c -= chars;
    i += 16;
  }
#endif
  for (; i < n; ++i) {
    if (utf8::is_continuation(p[i])) continue;
    if (c == 0) return i;
    --c;
  }
  return n;
}

// The byte offset of the character holding UTF-16 unit `u`.
size_t byte_of_utf16(std::string_view s, size_t u) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  size_t n = s.size();
  size_t i = 0;
  for (; i < n; ++i) {
    unsigned char c = p[i];
    if (utf8::is_continuation(c)) continue;
    size_t units = c >= 0xF0 ? 2 : 1;
    if (u < units) return i;
    u -= units;
  }
  return n;
}

// The byte offset of the `n`th (from 1) line feed in `s`.
size_t byte_of_line_feed(std::string_view s, size_t n) {
  size_t at = 0;
  while (true) {
    const void* hit = std::memchr(s.data() + at, '\n', s.size() - at);
    if (!hit) return s.size();
    size_t pos = static_cast<size_t>(static_cast<const char*>(hit) - s.data());
    if (--n == 0) return pos;
    at = pos + 1;
  }
}

size_t floor_boundary(std::string_view s, size_t b) {
  b = std::min(b, s.size());
  while (b > 0 && b < s.size() && utf8::is_continuation(static_cast<unsigned char>(s[b]))) --b;
  return b;
}

// ---------------------------------------------------------------------------
// Tree shape

constexpr size_t kMaxLeaf = 2048;
constexpr size_t kMinLeaf = 512;
constexpr size_t kBuildLeaf = 1536;  // leaves built in bulk keep room to grow
constexpr size_t kMaxKids = 16;
constexpr size_t kMinKids = 4;

}  // namespace

struct Rope::Node {
  explicit Node(bool is_leaf) : leaf(is_leaf) {}
  bool leaf;
};

namespace {

using NodePtr = std::shared_ptr<Rope::Node>;

struct Leaf : Rope::Node {
  Leaf() : Node(true) {}
  explicit Leaf(std::string_view t) : Node(true), text(t) {}
  std::string text;
};

struct Branch : Rope::Node {
  Branch() : Node(false) {}
  size_t count = 0;
  std::array<NodePtr, kMaxKids> kids;
  std::array<Metrics, kMaxKids> info;

  Metrics sum() const {
    Metrics m;
    for (size_t i = 0; i < count; ++i) m += info[i];
    return m;
  }
  void erase(size_t i) {
    for (size_t k = i; k + 1 < count; ++k) {
      kids[k] = std::move(kids[k + 1]);
      info[k] = info[k + 1];
    }
    --count;
    kids[count].reset();
    info[count] = {};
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

// Even cut points splitting `s` into pieces near `target` bytes, on
// character boundaries.
std::vector<std::string_view> split_even(std::string_view s, size_t target) {
  std::vector<std::string_view> pieces;
  size_t count = std::max<size_t>(1, (s.size() + target - 1) / target);
  size_t piece = (s.size() + count - 1) / count;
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
  for (auto piece : pieces) out.push_back({std::make_shared<Leaf>(piece), Metrics::of(piece)});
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
    auto branch = std::make_shared<Branch>();
    for (size_t k = 0; k < size; ++k, ++at) {
      branch->kids[k] = std::move(entries[at].node);
      branch->info[k] = entries[at].metrics;
    }
    branch->count = size;
    Metrics m = branch->sum();
    out.push_back({std::move(branch), m});
  }
  return out;
}

// Finds the leaf holding a target count of one measure. For lines the
// target is the ordinal (from 1) of a line feed; for the others a position,
// where a position on a boundary belongs to the later leaf (the last leaf
// takes the end).
enum class By { Bytes, Chars, Utf16, LineFeeds };

size_t measure(const Metrics& m, By by) {
  switch (by) {
    case By::Bytes: return m.bytes;
    case By::Chars: return m.chars;
    case By::Utf16: return m.utf16;
    case By::LineFeeds: return m.lines;
  }
  return 0;
}

struct Found {
  const Leaf* leaf;
  Metrics before;
  size_t rest;
};

Found find(const Rope::Node* node, By by, size_t target) {
  Metrics before;
  while (!node->leaf) {
    const Branch& b = as_branch(*node);
    size_t i = 0;
    for (; i + 1 < b.count; ++i) {
      size_t m = measure(b.info[i], by);
      if (by == By::LineFeeds ? target <= m : target < m) break;
      target -= m;
      before += b.info[i];
    }
    node = b.kids[i].get();
  }
  return {&as_leaf(*node), before, target};
}

std::string_view text_of(const Found& f) { return f.leaf->text; }

}  // namespace

// ---------------------------------------------------------------------------
// Construction and measures

Rope::Rope() : root_(std::make_shared<Leaf>()) {}

Rope::Rope(std::string_view utf8) {
  if (utf8.empty()) {
    root_ = std::make_shared<Leaf>();
    return;
  }
  std::vector<Entry> level = leaves_of(utf8, kBuildLeaf);
  while (level.size() > 1) level = group(std::move(level));
  root_ = std::move(level[0].node);
  total_ = level[0].metrics;
}

size_t Rope::char_to_byte(size_t c) const {
  c = std::min(c, total_.chars);
  Found f = find(root_.get(), By::Chars, c);
  return f.before.bytes + byte_of_char(text_of(f), f.rest);
}

size_t Rope::byte_to_char(size_t b) const {
  b = std::min(b, total_.bytes);
  Found f = find(root_.get(), By::Bytes, b);
  std::string_view t = text_of(f);
  return f.before.chars + Metrics::of(t.substr(0, floor_boundary(t, f.rest))).chars;
}

size_t Rope::char_to_line(size_t c) const {
  c = std::min(c, total_.chars);
  Found f = find(root_.get(), By::Chars, c);
  std::string_view t = text_of(f);
  return f.before.lines + Metrics::of(t.substr(0, byte_of_char(t, f.rest))).lines;
}

size_t Rope::line_to_char(size_t line) const {
  line = std::min(line, total_.lines);
  if (line == 0) return 0;
  Found f = find(root_.get(), By::LineFeeds, line);
  std::string_view t = text_of(f);
  return f.before.chars + Metrics::of(t.substr(0, byte_of_line_feed(t, f.rest) + 1)).chars;
}

size_t Rope::byte_to_line(size_t b) const {
  b = std::min(b, total_.bytes);
  Found f = find(root_.get(), By::Bytes, b);
  return f.before.lines + Metrics::of(text_of(f).substr(0, f.rest)).lines;
}

size_t Rope::line_to_byte(size_t line) const {
  line = std::min(line, total_.lines);
  if (line == 0) return 0;
  Found f = find(root_.get(), By::LineFeeds, line);
  return f.before.bytes + byte_of_line_feed(text_of(f), f.rest) + 1;
}

size_t Rope::char_to_utf16(size_t c) const {
  c = std::min(c, total_.chars);
  Found f = find(root_.get(), By::Chars, c);
  std::string_view t = text_of(f);
  return f.before.utf16 + Metrics::of(t.substr(0, byte_of_char(t, f.rest))).utf16;
}

size_t Rope::utf16_to_char(size_t u) const {
  u = std::min(u, total_.utf16);
  Found f = find(root_.get(), By::Utf16, u);
  std::string_view t = text_of(f);
  return f.before.chars + Metrics::of(t.substr(0, byte_of_utf16(t, f.rest))).chars;
}

char32_t Rope::char_at(size_t c) const {
  if (c >= total_.chars) return 0;
  Found f = find(root_.get(), By::Chars, c);
  std::string_view t = text_of(f);
  return utf8::decode(t, byte_of_char(t, f.rest));
}

Rope::Chunk Rope::chunk_at_byte(size_t byte) const {
  byte = std::min(byte, total_.bytes);
  Found f = find(root_.get(), By::Bytes, byte);
  return {text_of(f), f.before.bytes};
}

// ---------------------------------------------------------------------------
// Reading ranges

namespace {

void visit_node(const Rope::Node& node, size_t start, size_t from, size_t to, void (*visit)(void*, std::string_view),
                void* ctx) {
  if (node.leaf) {
    std::string_view t = as_leaf(node).text;
    size_t a = from > start ? from - start : 0;
    size_t b = std::min(t.size(), to - start);
    if (a < b) visit(ctx, t.substr(a, b - a));
    return;
  }
  const Branch& br = as_branch(node);
  for (size_t i = 0; i < br.count && start < to; ++i) {
    size_t end = start + br.info[i].bytes;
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

// Inserts `text` at character `c` of `node`, whose measures `m` the parent
// holds. Nodes that no longer fit are split; the new right siblings go to
// `spill` for the parent to take.
void insert_into(NodePtr& node, Metrics& m, size_t c, std::string_view text, const Metrics& delta,
                 std::vector<Entry>& spill) {
  if (node->leaf) {
    Leaf* leaf = make_mut<Leaf>(node);
    size_t b = byte_of_char(leaf->text, c);
    if (leaf->text.size() + text.size() <= kMaxLeaf) {
      leaf->text.insert(b, text);
      m += delta;
      return;
    }
    std::string joined;
    joined.reserve(leaf->text.size() + text.size());
    joined.append(leaf->text, 0, b).append(text).append(leaf->text, b);
    std::vector<Entry> pieces = leaves_of(joined, std::min(kBuildLeaf, (joined.size() + 1) / 2));
    leaf->text = std::move(static_cast<Leaf&>(*pieces[0].node).text);
    m = pieces[0].metrics;
    for (size_t k = 1; k < pieces.size(); ++k) spill.push_back(std::move(pieces[k]));
    return;
  }
  Branch* br = make_mut<Branch>(node);
  size_t i = 0;
  for (; i + 1 < br->count && c > br->info[i].chars; ++i) c -= br->info[i].chars;
  std::vector<Entry> below;
  insert_into(br->kids[i], br->info[i], c, text, delta, below);
  if (below.empty()) {
    m += delta;
    return;
  }
  if (br->count + below.size() <= kMaxKids) {
    size_t add = below.size();
    for (size_t k = br->count; k-- > i + 1;) {
      br->kids[k + add] = std::move(br->kids[k]);
      br->info[k + add] = br->info[k];
    }
    for (size_t k = 0; k < add; ++k) {
      br->kids[i + 1 + k] = std::move(below[k].node);
      br->info[i + 1 + k] = below[k].metrics;
    }
    br->count += add;
    m = br->sum();
    return;
  }
  std::vector<Entry> all;
  all.reserve(br->count + below.size());
  for (size_t k = 0; k < br->count; ++k) {
    all.push_back({std::move(br->kids[k]), br->info[k]});
    if (k == i) {
      for (auto& e : below) all.push_back(std::move(e));
    }
  }
  std::vector<Entry> groups = group(std::move(all));
  auto& first = static_cast<Branch&>(*groups[0].node);
  *br = first;
  m = groups[0].metrics;
  for (size_t k = 1; k < groups.size(); ++k) spill.push_back(std::move(groups[k]));
}

bool underfull(const Branch& br, size_t i) {
  const Rope::Node& kid = *br.kids[i];
  return kid.leaf ? br.info[i].bytes < kMinLeaf : as_branch(kid).count < kMinKids;
}

// Merges kids `l` and `l + 1` when they fit in one node, else evens them
// out. Returns whether they merged.
bool rebalance_pair(Branch& br, size_t l) {
  if (br.kids[l]->leaf) {
    Leaf* a = make_mut<Leaf>(br.kids[l]);
    const Leaf& b = as_leaf(*br.kids[l + 1]);
    if (a->text.size() + b.text.size() <= kMaxLeaf) {
      a->text += b.text;
      br.info[l] += br.info[l + 1];
      br.erase(l + 1);
      return true;
    }
    std::string joined = a->text + b.text;
    size_t mid = floor_boundary(joined, joined.size() / 2);
    Leaf* bm = make_mut<Leaf>(br.kids[l + 1]);
    a->text.assign(joined, 0, mid);
    bm->text.assign(joined, mid);
    br.info[l] = Metrics::of(a->text);
    br.info[l + 1] = Metrics::of(bm->text);
    return false;
  }
  Branch* a = make_mut<Branch>(br.kids[l]);
  Branch* b = make_mut<Branch>(br.kids[l + 1]);
  if (a->count + b->count <= kMaxKids) {
    for (size_t k = 0; k < b->count; ++k) {
      a->kids[a->count + k] = std::move(b->kids[k]);
      a->info[a->count + k] = b->info[k];
    }
    a->count += b->count;
    br.info[l] += br.info[l + 1];
    br.erase(l + 1);
    return true;
  }
  size_t total = a->count + b->count;
  size_t want = total / 2;
  std::vector<Entry> all;
  for (size_t k = 0; k < a->count; ++k) all.push_back({std::move(a->kids[k]), a->info[k]});
  for (size_t k = 0; k < b->count; ++k) all.push_back({std::move(b->kids[k]), b->info[k]});
  *a = Branch();
  *b = Branch();
  for (size_t k = 0; k < total; ++k) {
    Branch* to = k < want ? a : b;
    to->kids[to->count] = std::move(all[k].node);
    to->info[to->count] = all[k].metrics;
    ++to->count;
  }
  br.info[l] = a->sum();
  br.info[l + 1] = b->sum();
  return false;
}

void fix_underfull(Branch& br) {
  for (size_t i = 0; i < br.count && br.count > 1;) {
    if (!underfull(br, i)) {
      ++i;
      continue;
    }
    size_t l = i + 1 < br.count ? i : i - 1;
    i = rebalance_pair(br, l) ? l : l + 1;
  }
}

// Removes characters [a, b) of `node`, whose measures `m` the parent holds.
void remove_from(NodePtr& node, Metrics& m, size_t a, size_t b) {
  if (node->leaf) {
    Leaf* leaf = make_mut<Leaf>(node);
    size_t from = byte_of_char(leaf->text, a);
    size_t to = from + byte_of_char(std::string_view(leaf->text).substr(from), b - a);
    m -= Metrics::of(std::string_view(leaf->text).substr(from, to - from));
    leaf->text.erase(from, to - from);
    return;
  }
  Branch* br = make_mut<Branch>(node);
  size_t start = 0;
  size_t kept = 0;
  for (size_t i = 0; i < br->count; ++i) {
    size_t end = start + br->info[i].chars;
    bool covered = a <= start && end <= b;
    if (!covered && end > a && start < b) {
      remove_from(br->kids[i], br->info[i], std::max(a, start) - start, std::min(b, end) - start);
    }
    if (!covered && br->info[i].bytes > 0) {
      if (kept != i) {
        br->kids[kept] = std::move(br->kids[i]);
        br->info[kept] = br->info[i];
      }
      ++kept;
    }
    start = end;
  }
  for (size_t k = kept; k < br->count; ++k) {
    br->kids[k].reset();
    br->info[k] = {};
  }
  br->count = kept;
  fix_underfull(*br);
  m = br->sum();
}

}  // namespace

void Rope::insert(size_t char_idx, std::string_view utf8) {
  if (utf8.empty()) return;
  char_idx = std::min(char_idx, total_.chars);
  Metrics delta = Metrics::of(utf8);
  std::vector<Entry> spill;
  insert_into(root_, total_, char_idx, utf8, delta, spill);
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
  remove_from(root_, total_, char_start, char_end);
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
    const std::string& t = as_leaf(node).text;
    if (!(Metrics::of(t) == m)) return false;
    if (t.size() > kMaxLeaf && !root) return false;
    if (t.empty() && !root) return false;
    if (!t.empty() && utf8::is_continuation(static_cast<unsigned char>(t[0]))) return false;
    if (leaf_depth == SIZE_MAX) leaf_depth = depth;
    return leaf_depth == depth;
  }
  const Branch& br = as_branch(node);
  if (br.count == 0 || br.count > kMaxKids) return false;
  if (!(br.sum() == m)) return false;
  for (size_t i = 0; i < br.count; ++i) {
    if (!consistent(*br.kids[i], br.info[i], depth + 1, leaf_depth, false)) return false;
  }
  return true;
}

size_t node_bytes(const Rope::Node& node) {
  // make_shared puts the node after a 16-byte control block.
  constexpr size_t control = 16;
  if (node.leaf) {
    const std::string& t = as_leaf(node).text;
    size_t heap = t.capacity() > 15 ? t.capacity() + 1 : 0;
    return control + sizeof(Leaf) + heap;
  }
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
