#include "app/config/toml_lines.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/rope.h"

namespace velto::toml_lines {
namespace {

bool is_bare_key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A basic string starting at s[p] == '"'; p moves past the closing quote.
std::optional<std::string> read_basic(std::string_view s, std::size_t& p) {
  std::string out;
  ++p;
  while (p < s.size()) {
    char c = s[p++];
    if (c == '"') return out;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (p >= s.size()) return std::nullopt;
    char e = s[p++];
    switch (e) {
      case 'b': out += '\b'; break;
      case 't': out += '\t'; break;
      case 'n': out += '\n'; break;
      case 'f': out += '\f'; break;
      case 'r': out += '\r'; break;
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 'u':
      case 'U': {
        std::size_t digits = e == 'u' ? 4 : 8;
        if (p + digits > s.size()) return std::nullopt;
        char32_t code = 0;
        for (std::size_t i = 0; i < digits; ++i) {
          int h = hex_value(s[p + i]);
          if (h < 0) return std::nullopt;
          code = code * 16 + static_cast<char32_t>(h);
        }
        if (code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
        utf8::append(out, code);
        p += digits;
        break;
      }
      default: return std::nullopt;
    }
  }
  return std::nullopt;
}

// A literal string starting at s[p] == '\''.
std::optional<std::string> read_literal(std::string_view s, std::size_t& p) {
  std::size_t end = s.find('\'', p + 1);
  if (end == std::string_view::npos) return std::nullopt;
  std::string out(s.substr(p + 1, end - p - 1));
  p = end + 1;
  return out;
}

// Where a line leaves the reader: outside any string, or inside a
// multi-line string of either kind.
enum class Inside { Nothing, BasicString, LiteralString };

// Where a statement's line leaves the reader: inside a multi-line string or
// not, and how many arrays of its value are still open.
struct Open {
  Inside string = Inside::Nothing;
  int arrays = 0;
  bool any() const { return string != Inside::Nothing || arrays > 0; }
};

// The number of quotes `q` starting at line[p].
std::size_t run_of(std::string_view line, std::size_t p, char q) {
  std::size_t end = p;
  while (end < line.size() && line[end] == q) ++end;
  return end - p;
}

// Where the line leaves the reader, given where it started: a comment ends
// the scan; a one-line string is skipped; three quotes open a multi-line
// string, which closes at the next run of three (up to five: one or two
// quotes may stand just inside the closing delimiter). Brackets outside
// strings count once the line is in a value (it began inside one, or
// passed the "=" of its assignment), so a header opens no array.
Open scan(std::string_view line, Open open) {
  bool in_value = open.any();
  std::size_t p = 0;
  while (p < line.size()) {
    char c = line[p];
    if (open.string != Inside::Nothing) {
      char q = open.string == Inside::BasicString ? '"' : '\'';
      if (c == '\\' && open.string == Inside::BasicString) {
        p += 2;
      } else if (c == q && run_of(line, p, q) >= 3) {
        p += std::min<std::size_t>(run_of(line, p, q), 5);
        open.string = Inside::Nothing;
      } else {
        ++p;
      }
      continue;
    }
    if (c == '#') break;
    if (c != '"' && c != '\'') {
      if (c == '=') in_value = true;
      if (in_value && c == '[') ++open.arrays;
      if (in_value && c == ']' && open.arrays > 0) --open.arrays;
      ++p;
      continue;
    }
    if (run_of(line, p, c) >= 3) {
      open.string = c == '"' ? Inside::BasicString : Inside::LiteralString;
      p += 3;
      continue;
    }
    for (++p; p < line.size() && line[p] != c; ++p)
      if (c == '"' && line[p] == '\\') ++p;
    ++p;
  }
  return open;
}

void emit(std::string& out, std::string_view lines) {
  out += lines;
  out += '\n';
}

}  // namespace

std::string rewrite(std::string_view text, const std::function<Edit(const Statement&)>& edit) {
  std::string out;
  out.reserve(text.size() + 64);
  // The reader skips a byte-order mark at the very start of the text, and
  // only there; it is no part of the first line and stays first.
  if (text.starts_with(BYTE_ORDER_MARK)) {
    out += BYTE_ORDER_MARK;
    text.remove_prefix(BYTE_ORDER_MARK.size());
  }
  Open open;
  Edit current;  // what becomes of the statement the walk is in
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t lf = text.find('\n', p);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(p, end - p);
    if (lf != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
    p = lf == std::string_view::npos ? text.size() : lf + 1;

    bool starts = !open.any();
    open = scan(line, open);
    if (starts) {
      current = edit(Statement{line, open.any()});
      if (current.kind == Edit::Kind::Replace || current.kind == Edit::Kind::Prepend) emit(out, current.text);
    }
    if (current.kind == Edit::Kind::Keep || current.kind == Edit::Kind::Prepend) emit(out, line);
  }
  return out;
}

bool is_header(std::string_view line) {
  std::size_t p = skip_blanks(line, 0);
  return p < line.size() && line[p] == '[';
}

std::optional<std::string> table_header(std::string_view line) {
  std::size_t p = skip_blanks(line, 0);
  if (p >= line.size() || line[p] != '[' || (p + 1 < line.size() && line[p + 1] == '[')) return std::nullopt;
  p = skip_blanks(line, p + 1);
  auto name = read_key(line, p);
  if (!name) return std::nullopt;
  p = skip_blanks(line, p);
  if (p >= line.size() || line[p] != ']') return std::nullopt;
  p = skip_blanks(line, p + 1);
  if (p < line.size() && line[p] != '#') return std::nullopt;
  return name;
}

std::optional<std::string> assigned_key(std::string_view line) {
  std::size_t p = skip_blanks(line, 0);
  auto key = read_key(line, p);
  if (!key) return std::nullopt;
  p = skip_blanks(line, p);
  if (p >= line.size() || line[p] != '=') return std::nullopt;
  return key;
}

std::size_t skip_blanks(std::string_view line, std::size_t p) {
  while (p < line.size() && (line[p] == ' ' || line[p] == '\t')) ++p;
  return p;
}

std::optional<std::string> read_key(std::string_view line, std::size_t& p) {
  if (p < line.size() && (line[p] == '"' || line[p] == '\'')) return read_string(line, p);
  std::size_t start = p;
  while (p < line.size() && is_bare_key_char(line[p])) ++p;
  if (p == start) return std::nullopt;
  return std::string(line.substr(start, p - start));
}

std::optional<std::string> read_string(std::string_view line, std::size_t& p) {
  std::string_view rest = line.substr(std::min(p, line.size()));
  if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) return std::nullopt;  // multi-line: not one line
  if (rest.starts_with('"')) return read_basic(line, p);
  if (rest.starts_with('\'')) return read_literal(line, p);
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (u < 0x20 || u == 0x7f)
          out += fmt::format("\\u{:04X}", u);
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

}  // namespace velto::toml_lines
