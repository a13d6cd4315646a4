/*
 * Wraps the toml++ parser so that errors become Failure values with a message and a 1-based
 * position, and renders them as a framed report. parse catches the parser's error, the at-based
 * helpers place a message at a node's or key's source region, and report draws that region under
 * its source line. in_document_order lets callers walk a table by source position.
 */
#include "app/config/strict_toml.h"

#include <fmt/format.h>

#include <algorithm>
#include <sstream>

namespace velto::strict_toml {
namespace {

// How a value shows in a type or value message.
std::string describe(const toml::node& node) {
  // Escaped, so that no control character (a NUL, a line break) reaches a message.
  if (auto s = node.as_string()) return fmt::format("string {:?}", s->get());
  if (auto i = node.as_integer()) return fmt::format("integer `{}`", i->get());
  if (auto f = node.as_floating_point()) {
    double v = f->get();
    std::string text = fmt::format("{}", v);
    // Appends ".0" only when the text has no point, exponent or 'n', so 3.0 (formatted "3") reads
    // "3.0" while "1e+20", "inf" and "nan" stay as they are.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return fmt::format("floating point `{}`", text);
  }
  if (auto b = node.as_boolean()) return fmt::format("boolean `{}`", b->get());
  if (node.is_array()) return "sequence";
  if (node.is_table()) return "map";
  return "datetime";
}

// Returns the 1-based line of text without its LF or a trailing CR; empty when the text has fewer
// lines.
std::string_view line_of(std::string_view text, std::uint32_t line) {
  std::size_t start = 0;
  for (std::uint32_t n = 1; n < line; ++n) {
    std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) return {};
    start = lf + 1;
  }
  std::size_t end = text.find('\n', start);
  std::string_view out = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
  if (!out.empty() && out.back() == '\r') out.remove_suffix(1);
  return out;
}

}  // namespace

Result<toml::table, Failure> parse(std::string_view text) {
  try {
    return toml::parse(text);
  } catch (const toml::parse_error& error) {
    const auto& begin = error.source().begin;
    // The end column is 0, so the report draws a single mark at the error's start.
    return unexpected(Failure{std::string(error.description()), begin.line, begin.column, 0});
  }
}

std::string report(std::string_view text, const Failure& failure) {
  // With no position there is no line to frame, so only the message is returned.
  if (failure.line == 0) return failure.message;
  std::string number = std::to_string(failure.line);
  // The gutter padding is as wide as the line number, so the three "|" bars line up.
  std::string pad(number.size(), ' ');
  // end_column is exclusive, so column 5 with end 8 gives 4 spaces then 3 marks; a missing or
  // non-increasing end gives one mark.
  std::uint32_t width = failure.end_column > failure.column ? failure.end_column - failure.column : 1;
  std::string marks = std::string(failure.column > 0 ? failure.column - 1 : 0, ' ') + std::string(width, '^');
  return fmt::format("TOML parse error at line {}, column {}\n{} |\n{} | {}\n{} | {}\n{}", failure.line,
                     failure.column, pad, number, line_of(text, failure.line), pad, marks, failure.message);
}

Failure at(const toml::source_region& where, std::string message) {
  // A region over several lines keeps only its start; end 0 makes report draw one mark.
  std::uint32_t end = where.end.line == where.begin.line ? where.end.column : 0;
  return Failure{std::move(message), where.begin.line, where.begin.column, end};
}

Failure invalid_type(const toml::node& node, std::string_view expected) {
  return at(node.source(), fmt::format("invalid type: {}, expected {}", describe(node), expected));
}

Failure invalid_value(const toml::node& node, std::string_view expected) {
  return at(node.source(), fmt::format("invalid value: {}, expected {}", describe(node), expected));
}

std::string expected_list(std::span<const std::string_view> names) {
  if (names.empty()) return "nothing";
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += fmt::format("`{}`", names[i]);
  }
  return out;
}

Failure unknown_field(const toml::key& key, std::span<const std::string_view> fields) {
  return at(key.source(), fmt::format("unknown field `{}`, expected {}", key.str(), expected_list(fields)));
}

Failure unknown_variant(const toml::node& node, std::string_view value, std::span<const std::string_view> variants) {
  return at(node.source(), fmt::format("unknown variant `{}`, expected {}", value, expected_list(variants)));
}

std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table) {
  std::vector<std::pair<const toml::key*, const toml::node*>> entries;
  for (const auto& [key, node] : table) entries.emplace_back(&key, &node);
  // Sorted by where each key begins, line then column, so the first Failure a caller returns is
  // the first one in the text; stable_sort keeps iteration order for keys that start at the same
  // place.
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    const auto& pa = a.first->source().begin;
    const auto& pb = b.first->source().begin;
    return pa.line != pb.line ? pa.line < pb.line : pa.column < pb.column;
  });
  return entries;
}

}  // namespace velto::strict_toml
