// TOML text read and rewritten line by line, for the editors that change one
// entry of a configuration file (config.toml, keymap.toml) while keeping the
// user's comments, order and layout. They know just enough TOML to stay out
// of values: a multi-line string ("""…""" or '''…''') or an array runs
// over several lines, and nothing it holds is a header or an assignment; a
// key is bare or quoted ("tab_size" and tab_size are one key). They read
// past a byte-order mark at the very start of the text, as the TOML reader
// does. Whether an edited text is still valid is for the callers to check
// with a real TOML reader.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velto::toml_lines {

// One statement of the text: the line it starts on and, when a multi-line
// string or an array opened on that line runs on, the lines up to the one
// that closes it.
struct Statement {
  std::string_view line;   // the first line, without its line end
  bool continues = false;  // further lines belong to it
};

// What becomes of a statement: kept, dropped with all its lines, replaced as
// a whole by `text`, or kept with `text` put before it.
struct Edit {
  enum class Kind { Keep, Drop, Replace, Prepend };
  Kind kind = Kind::Keep;
  std::string text;  // one or more lines, without the last line end

  static Edit keep() { return {}; }
  static Edit drop() { return {Kind::Drop, {}}; }
  static Edit replace(std::string text) { return {Kind::Replace, std::move(text)}; }
  static Edit prepend(std::string text) { return {Kind::Prepend, std::move(text)}; }
};

// The mark of UTF-8 that may start a file; the TOML reader skips it there.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// `text` with `edit` applied to each statement in order. Lines end at LF (a
// CR just before it is dropped); a last line without LF counts, and an
// empty text has none. Every line written ends with one LF. A byte-order
// mark that starts the text is written first and is no part of the first
// line; a mark anywhere else is text.
std::string rewrite(std::string_view text, const std::function<Edit(const Statement&)>& edit);

// Whether the line is a table header of any kind: "[" after blanks.
bool is_header(std::string_view line);

// The name of the table a header line opens ("[servers]", "[ servers ]",
// "[\"servers\"] # mine"); nothing for an array of tables, a dotted name or
// anything but a comment after the "]".
std::optional<std::string> table_header(std::string_view line);

// The key a line assigns a value to ("key = …", the key bare or quoted and
// unescaped); nothing for a dotted key, a comment or any other line.
std::optional<std::string> assigned_key(std::string_view line);

// The parts of a line, read from `line[p]` on; `p` moves past what was read.
std::size_t skip_blanks(std::string_view line, std::size_t p);
// A bare key or a one-line quoted key, unescaped.
std::optional<std::string> read_key(std::string_view line, std::size_t& p);
// A one-line basic ("…") or literal ('…') string, unescaped.
std::optional<std::string> read_string(std::string_view line, std::size_t& p);

// A TOML basic string holding `text`, quotes included, with escapes where
// TOML needs them.
std::string quoted(std::string_view text);

}  // namespace velto::toml_lines
