/*
 * Tests how log::Filter::parse reads a spec and how enabled decides, and that install routes
 * formatted messages through a Sink. A spec is a comma list. A bare level sets the default, and
 * target=level overrides that target and the targets nested under it by "::". Cases and spaces are
 * ignored, unknown levels are skipped, and an empty spec lets only errors through.
 */
#include "core/log.h"

#include <gtest/gtest.h>

namespace velto::log {
namespace {

struct FilterCase {
  const char* spec;
  Level level;
  const char* target;
  bool enabled;
};

class FilterTest : public testing::TestWithParam<FilterCase> {};

TEST_P(FilterTest, Decides) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(Filter::parse(c.spec).enabled(c.level, c.target), c.enabled) << c.spec << " " << c.target;
}

INSTANTIATE_TEST_SUITE_P(
    Specs, FilterTest,
    testing::Values(FilterCase{"", Level::Error, "velto::workspace", true},
                    FilterCase{"", Level::Warn, "velto::workspace", false},
                    FilterCase{"warn", Level::Warn, "velto::workspace", true},
                    FilterCase{"warn,velto_core::syntax=debug", Level::Debug, "velto_core::syntax", true},
                    FilterCase{"warn,velto_core::syntax=debug", Level::Debug, "velto_core::syntax::query", true},
                    FilterCase{"warn,velto_core::syntax=debug", Level::Debug, "velto_core::syntaxes", false},
                    FilterCase{"warn,velto_core::syntax=debug", Level::Debug, "velto_core::files", false},
                    FilterCase{"velto_core=info,velto_core::lsp=error", Level::Info, "velto_core::lsp::client", false},
                    FilterCase{"velto_core=info,velto_core::lsp=error", Level::Info, "velto_core::files", true},
                    FilterCase{"velto_core", Level::Trace, "velto_core::files", true},
                    FilterCase{"off", Level::Error, "velto::workspace", false},
                    FilterCase{" WARN , bogus=loud ", Level::Warn, "x", true}));

// Keeps a pointer to the caller's vector and appends each message as "LEVEL target message".
struct Recorder final : Sink {
  std::vector<std::string>* lines;
  explicit Recorder(std::vector<std::string>* out) : lines(out) {}
  void write(Level level, std::string_view target, std::string_view message) override {
    lines->push_back(fmt::format("{} {} {}", level_name(level), target, message));
  }
};

TEST(Log, RecordsFormattedMessagesThatPassTheFilter) {
  std::vector<std::string> lines;
  install(Filter::parse("warn"), std::make_unique<Recorder>(&lines));
  warn("velto_core::files", "lost the ACL of {}: {}", "/tmp/a", "denied");
  info("velto_core::files", "not shown");
  // Resets the filter and removes the sink, so later logging no longer writes into lines once it
  // goes out of scope.
  install(Filter{}, nullptr);
  EXPECT_EQ(lines, std::vector<std::string>{"WARN velto_core::files lost the ACL of /tmp/a: denied"});
}

}  // namespace
}  // namespace velto::log
