// The log records of one test: installed for the test's life, every record
// kept as "{target} {message}".
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/log.h"

namespace velto::testing {

// Records "{target} {message}" of every log record while it lives.
class LogRecords {
 public:
  explicit LogRecords(std::string_view filter = "info") {
    log::install(log::Filter::parse(filter), std::make_unique<Sink>(&lines));
  }
  ~LogRecords() { log::install(log::Filter{}, nullptr); }
  LogRecords(const LogRecords&) = delete;
  LogRecords& operator=(const LogRecords&) = delete;

  std::vector<std::string> lines;

  // Whether some record holds `text`.
  bool contains(std::string_view text) const {
    for (const std::string& line : lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

 private:
  struct Sink final : log::Sink {
    explicit Sink(std::vector<std::string>* out) : out(out) {}
    void write(log::Level, std::string_view target, std::string_view message) override {
      out->push_back(std::string(target) + " " + std::string(message));
    }
    std::vector<std::string>* out;
  };
};

}  // namespace velto::testing
