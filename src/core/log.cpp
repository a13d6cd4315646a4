/*
 * Keeps one process-wide logger: a mutex-guarded filter and sink, plus an atomic holding the most
 * verbose level any rule allows. install swaps filter and sink under the mutex and recomputes that
 * level. enabled first compares against the atomic without locking, then asks the filter under the
 * lock. write checks the filter again and calls the sink while still holding the lock, so records
 * from several threads never interleave. Until install or init_from_env runs, only Error records
 * pass, to an uncoloured standard-error sink.
 */
#include "core/log.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <strings.h>
#include <unistd.h>

namespace velto::log {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A target prefix matches itself and its sub-modules, not "velto_core::filesx".
bool target_matches(std::string_view prefix, std::string_view target) {
  // substr clamps, so a target shorter than the prefix compares unequal; "velto_core::syntax"
  // matches "velto_core::syntax::query" because the next two characters are "::".
  if (target.substr(0, prefix.size()) != prefix) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

class StderrSink final : public Sink {
 public:
  explicit StderrSink(bool colour) : colour_(colour) {}

  void write(Level level, std::string_view target, std::string_view message) override {
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    // A UTC stamp to the second is 20 characters, well inside the 32-byte buffer.
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
    std::string line = colour_ ? fmt::format("[{} {}{:<5}\x1b[0m {}] {}\n", stamp, colour_of(level),
                                             level_name(level), target, message)
                               : fmt::format("[{} {:<5} {}] {}\n", stamp, level_name(level), target, message);
    std::fwrite(line.data(), 1, line.size(), stderr);
  }

 private:
  static const char* colour_of(Level level) {
    switch (level) {
      case Level::Error: return "\x1b[31m";
      case Level::Warn: return "\x1b[33m";
      case Level::Info: return "\x1b[32m";
      case Level::Debug: return "\x1b[34m";
      // Reached by Trace, and by Off, which enabled never lets through.
      default: return "\x1b[36m";
    }
  }
  bool colour_;
};

struct Logger {
  std::mutex mutex;
  Filter filter;
  std::unique_ptr<Sink> sink = std::make_unique<StderrSink>(false);
  // Cheap early-out for the common case of a disabled record.
  std::atomic<Level> most_verbose{Level::Error};
};

Logger& logger() {
  // A function-local static is built on first use, and C++ makes that initialisation thread-safe.
  static Logger instance;
  return instance;
}

Level most_verbose_of(const Filter& filter) {
  Level most = filter.fallback;
  // Relies on the enumerators' order, Off lowest and Trace highest, so max is the most verbose; a
  // filter set wholly to off yields Off, which rejects every record early.
  for (auto& [target, level] : filter.targets) most = std::max(most, level);
  return most;
}

}  // namespace

std::optional<Level> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, Level> names[] = {
      {"off", Level::Off},     {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info},   {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (auto [name, level] : names)
    if (text.size() == name.size() && strncasecmp(text.data(), name.data(), name.size()) == 0) return level;
  return std::nullopt;
}

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Off: return "OFF";
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "?";
}

Filter Filter::parse(std::string_view spec) {
  Filter filter;
  while (!spec.empty()) {
    size_t comma = spec.find(',');
    std::string_view item = trim(spec.substr(0, comma));
    // Past the last comma the spec becomes empty and the loop ends; doubled or trailing commas
    // give empty items, which are skipped.
    spec = comma == std::string_view::npos ? std::string_view{} : spec.substr(comma + 1);
    if (item.empty()) continue;
    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // With "warn,velto_core::lsp", the fallback becomes Warn and velto_core::lsp gets Trace; a
      // later bare level overrides an earlier one.
      if (auto level = parse_level(item)) filter.fallback = *level;
      else filter.targets.emplace_back(std::string(item), Level::Trace);  // a bare target: everything
      continue;
    }
    // An item whose level after '=' is unknown is dropped whole.
    if (auto level = parse_level(trim(item.substr(eq + 1))))
      filter.targets.emplace_back(std::string(trim(item.substr(0, eq))), *level);
  }
  // Longest prefix first, so the first match is the most specific.
  std::stable_sort(filter.targets.begin(), filter.targets.end(),
                   [](auto& a, auto& b) { return a.first.size() > b.first.size(); });
  return filter;
}

bool Filter::enabled(Level level, std::string_view target) const {
  // Without this, a rule set to Off would pass Off records, since Off <= Off.
  if (level == Level::Off) return false;
  for (auto& [prefix, limit] : targets)
    if (target_matches(prefix, target)) return level <= limit;
  return level <= fallback;
}

void install(Filter filter, std::unique_ptr<Sink> sink) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  // Computed before the filter is moved away.
  l.most_verbose.store(most_verbose_of(filter));
  l.filter = std::move(filter);
  l.sink = sink ? std::move(sink) : std::make_unique<StderrSink>(false);
}

void init_from_env() {
  const char* spec = std::getenv("VELTO_LOG");
  const char* style_text = std::getenv("VELTO_LOG_STYLE");
  std::string_view style = style_text ? style_text : "auto";
  // Any style other than "always" or "never" behaves like "auto": colour only when standard error
  // is a terminal.
  bool colour = style == "always" || (style != "never" && isatty(STDERR_FILENO));
  install(Filter::parse(spec ? spec : ""), std::make_unique<StderrSink>(colour));
}

bool enabled(Level level, std::string_view target) {
  Logger& l = logger();
  // A relaxed load is enough, as it only pre-filters; the exact answer is taken under the lock.
  if (level > l.most_verbose.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(l.mutex);
  return l.filter.enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  Logger& l = logger();
  std::lock_guard lock(l.mutex);
  // Checked again because install may have changed the filter since the caller's enabled check.
  if (l.filter.enabled(level, target)) l.sink->write(level, target, message);
}

}  // namespace velto::log
