/*
 * Checks Result: parse_digit yields either a value or an error built with unexpected. A move-only
 * value can be moved out through an rvalue value(), and a default-built Result<void> tests true.
 */
#include "core/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velto {
namespace {

Result<int, std::string> parse_digit(char c) {
  if (c < '0' || c > '9') return unexpected(std::string("That isn't a digit."));
  return c - '0';
}

TEST(Result, HoldsAValueOrTheErrorSentence) {
  auto ok = parse_digit('7');
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "That isn't a digit.");
}

TEST(Result, MovesOnlyValuesAndVoid) {
  Result<std::unique_ptr<int>, std::string> owned = std::make_unique<int>(3);
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);
  Result<void, std::string> done;
  EXPECT_TRUE(done);
  Result<void, std::string> failed = unexpected(std::string("No."));
  EXPECT_EQ(failed.error(), "No.");
}

}  // namespace
}  // namespace velto
