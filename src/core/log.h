// The logging facade: every record has a target (the module path of its
// source, "velto_core::syntax") and a level. Records go to standard error,
// filtered by VELTO_LOG ("warn,velto_core::syntax=debug": a default level and
// per-target levels, the longest matching target prefix winning) and coloured
// by VELTO_LOG_STYLE ("auto", "always", "never").
#pragma once

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velto::log {

enum class Level { Off, Error, Warn, Info, Debug, Trace };

enum class Style { Auto, Always, Never };

std::optional<Level> parse_level(std::string_view text);
std::string_view level_name(Level level);

// The parsed VELTO_LOG value. Unknown words are ignored, as a log filter
// must never stop the program from starting.
struct Filter {
  Level fallback = Level::Error;
  std::vector<std::pair<std::string, Level>> targets;

  static Filter parse(std::string_view spec);
  bool enabled(Level level, std::string_view target) const;
};

// Where records go. Tests install their own sink to read what was logged.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(Level level, std::string_view target, std::string_view message) = 0;
};

// Reads VELTO_LOG and VELTO_LOG_STYLE and starts writing to standard error.
void init_from_env();
// Replaces the filter and sink (null: standard error); used by start-up and tests.
void install(Filter filter, std::unique_ptr<Sink> sink);

bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(level, target)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Error, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  record(Level::Debug, target, format, std::forward<Args>(args)...);
}

}  // namespace velto::log
