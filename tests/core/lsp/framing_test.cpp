/*
 * Checks how client::FrameReader splits a byte stream into message bodies. Each test feeds bytes
 * through a read callback and collects what next() yields until it yields nothing. The header
 * table pins which header spellings are accepted, which malformed headers end the stream, and
 * where a lost frame lets reading go on. The later tests check that a failure is final, that an
 * overlong header line is skipped, and that a body exactly at the size cap is read.
 */
#include "core/lsp/client.h"

#include "core/log.h"
#include "core/lsp/support.h"

#include <cstring>

namespace velto {
namespace {

using test::frame;

// Feeds the reader from memory in small, uneven pieces, as a pipe would.
client::FrameReader reader_of(std::string bytes, std::size_t piece = 7) {
  // The bytes and the offset live in shared_ptrs, so every copy of the by-value lambda advances
  // one shared position, even after the reader is returned by value.
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto pos = std::make_shared<std::size_t>(0);
  return client::FrameReader([=](char* buffer, std::size_t size) -> long {
    // Each call hands over at most piece bytes, so headers and bodies arrive split across calls;
    // once the data is used up n is 0, which the "stream ends" cases rely on as end of input.
    std::size_t n = std::min({size, piece, data->size() - *pos});
    std::memcpy(buffer, data->data() + *pos, n);
    *pos += n;
    return static_cast<long>(n);
  });
}

// Collects every body the reader yields before it first yields nothing, so a failing case shows up
// as the bodies read before the failure.
std::vector<std::string> bodies_of(std::string bytes) {
  auto reader = reader_of(std::move(bytes));
  std::vector<std::string> out;
  while (auto body = reader.next()) out.push_back(*body);
  return out;
}

TEST(FramingTest, HeaderTable) {
  const std::string after = frame("{}");
  // Most cases append a well-formed frame after the tested one, so a shorter list shows the reader
  // stopped. In the space-before-colon case the first header is not taken as a length, so that
  // frame is lost while the following one is still found.
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> bodies;
  } cases[] = {
      {"plain", "Content-Length: 3\r\n\r\n[1]" + after, {"[1]", "{}"}},
      {"no space, lower case", "content-length:3\r\n\r\n[1]" + after, {"[1]", "{}"}},
      {"leading plus", "Content-Length: +3\r\n\r\n[1]" + after, {"[1]", "{}"}},
      {"bare line feeds", "Content-Length: 3\n\n[1]" + after, {"[1]", "{}"}},
      {"second length wins", "Content-Length: 99\r\nContent-Length: 3\r\n\r\n[1]" + after, {"[1]", "{}"}},
      {"content type ignored", "Content-Length: 3\r\nContent-Type: x; charset=utf-8\r\n\r\n[1]" + after, {"[1]", "{}"}},
      {"blank line before the header", "\r\n\r\nContent-Length: 3\r\n\r\n[1]", {"[1]"}},
      {"zero length", "Content-Length: 0\r\n\r\n" + after, {"", "{}"}},
      {"space before the colon: lost", "Content-Length : 3\r\n\r\n[1]\r\n" + after, {"{}"}},
      {"trailing letter stops", "Content-Length: 3x\r\n\r\n[1]" + after, {}},
      {"minus stops", "Content-Length: -\r\n\r\n[1]" + after, {}},
      {"empty value stops", "Content-Length:\r\n\r\n" + after, {}},
      {"overflow stops", "Content-Length: 18446744073709551616\r\n\r\n" + after, {}},
      {"one byte over the cap stops", "Content-Length: 268435457\r\n\r\n" + after, {}},
      {"header not UTF-8 stops", "X-Name: \xff\r\nContent-Length: 2\r\n\r\n{}", {}},
      {"stream ends inside the body", "Content-Length: 10\r\n\r\n{}", {}},
      {"stream ends inside the header", "Content-Length: 10", {}},
  };
  // 268435457 is one above max_body, which is 268435456 as the cap test shows;
  // 18446744073709551616 is 2^64, one past the largest 64-bit unsigned value.
  for (const auto& c : cases) EXPECT_EQ(bodies_of(c.bytes), c.bodies) << c.name;
}

TEST(FramingTest, ReaderStaysStoppedAfterAFailure) {
  auto reader = reader_of("Content-Length: x\r\n\r\n" + frame("{}"));
  // A well-formed frame follows the bad header, yet both calls yield nothing: once a header value
  // fails, the reader does not resynchronise.
  EXPECT_FALSE(reader.next());
  EXPECT_FALSE(reader.next());
}

TEST(FramingTest, OverlongHeaderLineIsIgnoredWithoutHoldingIt) {
  // The 1 << 20 bytes of 'a' make a header line far longer than any real one; the frame after it
  // must still be returned.
  std::string junk = "X-Junk: " + std::string(1 << 20, 'a') + "\r\n";
  EXPECT_EQ(bodies_of(junk + frame("{}")), std::vector<std::string>{"{}"});
}

TEST(FramingTest, BodyOfExactlyTheCapIsRead) {
  // Generated on the fly: the header, then 256 MiB of spaces.
  std::string header = "Content-Length: 268435456\r\n\r\n";
  // The source serves the 29-byte header plus max_body spaces; the sum is kept in 64 bits.
  std::uint64_t total = header.size() + client::max_body, pos = 0;
  client::FrameReader reader([&](char* buffer, std::size_t size) -> long {
    std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(size, total - pos));
    // Each byte is chosen by its absolute offset, with offsets below header.size() copying the
    // header, so no input string of that size is built.
    for (std::size_t i = 0; i < n; ++i) buffer[i] = pos + i < header.size() ? header[pos + i] : ' ';
    pos += n;
    return static_cast<long>(n);
  });
  auto body = reader.next();
  ASSERT_TRUE(body);
  EXPECT_EQ(body->size(), client::max_body);
  // After exactly max_body body bytes the source returns 0, so no further frame is found.
  EXPECT_FALSE(reader.next());
}

}  // namespace
}  // namespace velto
