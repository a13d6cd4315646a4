// Strict reading of TOML documents into our own records. toml++ parses the
// text; this module adds what a strict reader needs on top of it: one problem
// at a time, in document order, with messages that say what was expected
// ("unknown field `x`, expected one of `a`, `b`") and a report that frames
// the offending source line with "^" marks under the faulty span.
#pragma once

#include <toml++/toml.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace velto::strict_toml {

// One problem: the message alone and where it is (1-based; 0 when unknown).
struct Failure {
  std::string message;
  std::uint32_t line = 0;
  std::uint32_t column = 0;
  std::uint32_t end_column = 0;  // exclusive, on the same line; 0: one mark
};

Result<toml::table, Failure> parse(std::string_view text);

// The full multi-line text: "TOML parse error at line L, column C", the source
// line in a "|" gutter with "^" marks, then the message.
std::string report(std::string_view text, const Failure& failure);

Failure at(const toml::source_region& where, std::string message);

// "invalid type: integer `1`, expected a string"
Failure invalid_type(const toml::node& node, std::string_view expected);
// "invalid value: integer `-1`, expected a non-negative integer"
Failure invalid_value(const toml::node& node, std::string_view expected);
// "unknown field `x`, expected one of `a`, `b`" at the key.
Failure unknown_field(const toml::key& key, std::span<const std::string_view> fields);
// "unknown variant `x`, expected one of `a`, `b`" at the value.
Failure unknown_variant(const toml::node& node, std::string_view value, std::span<const std::string_view> variants);

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string expected_list(std::span<const std::string_view> names);

// The entries of a table in the order they appear in the document, so the
// first problem reported is the first one met when reading.
std::vector<std::pair<const toml::key*, const toml::node*>> in_document_order(const toml::table& table);

}  // namespace velto::strict_toml
