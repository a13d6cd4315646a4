#include "app/config/keymap.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "app/config/actions.h"
#include "app/config/strict_toml.h"
#include "core/log.h"
#include "ui/keystroke.h"

namespace velto::keymap {
namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::vector<std::string_view> split_blank(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && is_blank(text[p])) ++p;
    std::size_t start = p;
    while (p < text.size() && !is_blank(text[p])) ++p;
    if (p > start) out.push_back(text.substr(start, p - start));
  }
  return out;
}

// The shape of keymap.toml: only `bindings`, a table of strings. The message
// is the reader's description alone, without the position.
std::optional<std::string> shape_problem(const toml::table& root, const toml::table*& bindings) {
  static constexpr std::string_view kTop[] = {"bindings"};
  bindings = nullptr;
  for (auto [key, node] : strict_toml::in_document_order(root)) {
    if (key->str() != "bindings") return strict_toml::unknown_field(*key, kTop).message;
    bindings = node->as_table();
    if (!bindings) return strict_toml::invalid_type(*node, "a table").message;
  }
  if (!bindings) return std::nullopt;
  for (auto [key, node] : strict_toml::in_document_order(*bindings))
    if (!node->is_string()) return strict_toml::invalid_type(*node, "a string").message;
  return std::nullopt;
}

// The first whole-file problem of a keymap text, if any.
std::optional<std::string> file_problem(std::string_view text) {
  auto root = strict_toml::parse(text);
  if (!root) return root.error().message;
  const toml::table* bindings = nullptr;
  return shape_problem(*root, bindings);
}

void append_defaults(std::vector<KeyPair>& pairs) {
  for (Command command : Command::all()) {
    for (std::string_view key : command.row().default_keys()) {
      if (auto canonical = normalize(key)) pairs.push_back({std::move(*canonical), command});
    }
  }
}

// --- reading one line --------------------------------------------------------

std::size_t skip_space(std::string_view s, std::size_t p) {
  while (p < s.size() && (s[p] == ' ' || s[p] == '\t')) ++p;
  return p;
}

bool is_bare_key_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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
        append_utf8(out, code);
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

std::optional<std::string> read_string(std::string_view s, std::size_t& p) {
  std::string_view rest = s.substr(p);
  if (rest.starts_with("\"\"\"") || rest.starts_with("'''")) return std::nullopt;  // multi-line: not one line
  if (p < s.size() && s[p] == '"') return read_basic(s, p);
  if (p < s.size() && s[p] == '\'') return read_literal(s, p);
  return std::nullopt;
}

std::optional<std::string> read_key(std::string_view s, std::size_t& p) {
  if (p < s.size() && (s[p] == '"' || s[p] == '\'')) return read_string(s, p);
  std::size_t start = p;
  while (p < s.size() && is_bare_key_char(s[p])) ++p;
  if (p == start) return std::nullopt;
  return std::string(s.substr(start, p - start));
}

// --- the line walk -----------------------------------------------------------

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Whether a line starts or ends inside a multi-line string ("""...""" or
// '''...'''): such lines are string content, never bindings or headers.
enum class Inside { Nothing, BasicString, LiteralString };

// The number of quotes `q` starting at line[p].
std::size_t run_of(std::string_view line, std::size_t p, char q) {
  std::size_t end = p;
  while (end < line.size() && line[end] == q) ++end;
  return end - p;
}

// Where the line leaves the walk, given where it started: a comment ends
// the scan; a one-line string is skipped; three quotes open a multi-line
// string, which closes at the next run of three (up to five: one or two
// quotes may stand just inside the closing delimiter).
Inside scan_strings(std::string_view line, Inside inside) {
  std::size_t p = 0;
  while (p < line.size()) {
    char c = line[p];
    if (inside != Inside::Nothing) {
      char q = inside == Inside::BasicString ? '"' : '\'';
      if (c == '\\' && inside == Inside::BasicString) {
        p += 2;
      } else if (c == q && run_of(line, p, q) >= 3) {
        p += std::min<std::size_t>(run_of(line, p, q), 5);
        inside = Inside::Nothing;
      } else {
        ++p;
      }
      continue;
    }
    if (c == '#') break;
    if (c != '"' && c != '\'') {
      ++p;
      continue;
    }
    if (run_of(line, p, c) >= 3) {
      inside = c == '"' ? Inside::BasicString : Inside::LiteralString;
      p += 3;
      continue;
    }
    for (++p; p < line.size() && line[p] != c; ++p)
      if (c == '"' && line[p] == '\\') ++p;
    ++p;
  }
  return inside;
}

// The name of the table a header line opens ("[bindings]", "[ bindings ]",
// "[\"bindings\"] # mine"); nothing for an array of tables, a dotted name or
// anything else after the "]" than a comment.
std::optional<std::string> table_header(std::string_view line) {
  std::size_t p = skip_space(line, 0);
  if (p >= line.size() || line[p] != '[' || (p + 1 < line.size() && line[p + 1] == '[')) return std::nullopt;
  p = skip_space(line, p + 1);
  auto name = read_key(line, p);
  if (!name) return std::nullopt;
  p = skip_space(line, p);
  if (p >= line.size() || line[p] != ']') return std::nullopt;
  p = skip_space(line, p + 1);
  if (p < line.size() && line[p] != '#') return std::nullopt;
  return name;
}

// What to do with one line: keep it, drop it, or put another in its place.
struct LineEdit {
  enum class Kind { Keep, Drop, Replace } kind = Kind::Keep;
  std::string replacement;
};

struct Walked {
  std::string text;
  bool ended_in_section = false;
};

// Calls `edit(line)` for every line of the [bindings] section that lies
// wholly outside multi-line strings; lines end at LF (a CR before it
// dropped) and every kept line is written with one LF.
template <typename Edit>
Walked walk(std::string_view text, Edit&& edit) {
  Walked out;
  bool in_section = false;
  Inside inside = Inside::Nothing;
  std::size_t p = 0;
  while (p < text.size()) {
    std::size_t lf = text.find('\n', p);
    std::size_t end = lf == std::string_view::npos ? text.size() : lf;
    std::string_view line = text.substr(p, end - p);
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    p = lf == std::string_view::npos ? text.size() : lf + 1;

    bool starts_outside = inside == Inside::Nothing;
    inside = scan_strings(line, inside);
    std::string_view trimmed = trim(line);
    LineEdit action;
    if (!starts_outside) {
      // String content: passed through as it is.
    } else if (!trimmed.empty() && trimmed.front() == '[') {
      in_section = table_header(line) == "bindings";
    } else if (in_section && inside == Inside::Nothing) {
      action = edit(line);
    }
    if (action.kind == LineEdit::Kind::Drop) continue;
    out.text += action.kind == LineEdit::Kind::Replace ? std::string_view(action.replacement) : line;
    out.text += '\n';
  }
  out.ended_in_section = in_section;
  return out;
}

std::string binding_line(std::string_view keys, std::string_view name) {
  return quoted(keys) + " = " + quoted(name);
}

// The edit's result, unless it would turn a valid keymap file into one that
// does not read. A file that was already broken is edited as asked: resolve
// keeps reporting its problem.
Result<std::string, std::string> checked(std::string_view before, std::string text) {
  if (file_problem(before)) return text;
  if (auto problem = file_problem(text))
    return unexpected(fmt::format("keymap.toml was not changed because the change would make it invalid: {}", *problem));
  return text;
}

}  // namespace

Result<std::string, std::string> normalize(std::string_view text) {
  auto parsed = ui::parse_keystrokes(text);
  if (auto* error = std::get_if<ui::ParseError>(&parsed)) return unexpected(std::move(error->message));
  return ui::keystrokes_to_string(std::get<std::vector<ui::Keystroke>>(parsed));
}

std::string display(std::string_view text) {
  std::string out;
  for (std::string_view stroke : split_blank(text)) {
    if (!out.empty()) out += ' ';
    auto parsed = ui::Keystroke::parse(stroke);
    if (auto* k = std::get_if<ui::Keystroke>(&parsed))
      out += k->display();
    else
      out += stroke;
  }
  return out;
}

Resolved resolve(std::optional<std::string_view> text) {
  Resolved result;
  append_defaults(result.pairs);
  if (!text) return result;

  auto root = strict_toml::parse(*text);
  if (!root) {
    result.errors.push_back({"keymap.toml", root.error().message});
    return result;
  }
  const toml::table* bindings = nullptr;
  if (auto problem = shape_problem(*root, bindings)) {
    result.errors.push_back({"keymap.toml", std::move(*problem)});
    return result;
  }
  if (!bindings) return result;

  for (const auto& [key, node] : *bindings) {  // ascending byte order of the keys
    auto canonical = normalize(key.str());
    if (!canonical) {
      result.errors.push_back({std::string(key.str()), std::move(canonical).error()});
      continue;
    }
    const std::string& value = node.as_string()->get();
    bool unbind = value == "unbind";
    std::optional<Command> command = unbind ? std::nullopt : Command::by_name(value);
    if (!unbind && !command) {
      result.errors.push_back(
          {*canonical, fmt::format("unknown command \"{}\"; expected a command name or \"unbind\"", value)});
      continue;
    }
    std::erase_if(result.pairs, [&](const KeyPair& pair) { return pair.shortcut == *canonical; });
    if (command) result.pairs.push_back({std::move(*canonical), *command});
  }
  return result;
}

std::vector<ui::KeyBinding> bindings(const std::vector<KeyPair>& pairs) {
  std::vector<ui::KeyBinding> out;
  out.reserve(pairs.size());
  for (const KeyPair& pair : pairs) {
    auto binding = ui::KeyBinding::create(pair.shortcut, actions::build(pair.command.action()),
                                          commands::context_of(pair.command.scope()));
    // Shortcuts come from normalize and the contexts are constants, so this
    // cannot fail; a failure is a programming error worth hearing about.
    if (auto* error = std::get_if<ui::ParseError>(&binding)) {
      log::error("velto_app::keymap", "binding {} refused: {}", pair.shortcut, error->message);
      continue;
    }
    out.push_back(std::move(std::get<ui::KeyBinding>(binding)));
  }
  return out;
}

std::vector<std::string> shortcuts_of(const Resolved& resolved, Command command) {
  std::vector<std::string> out;
  for (const KeyPair& pair : resolved.pairs)
    if (pair.command == command) out.push_back(pair.shortcut);
  return out;
}

std::optional<std::pair<std::string, std::string>> parses(std::string_view line) {
  std::size_t p = skip_space(line, 0);
  auto key = read_key(line, p);
  if (!key) return std::nullopt;
  p = skip_space(line, p);
  if (p >= line.size() || line[p] != '=') return std::nullopt;
  p = skip_space(line, p + 1);
  auto value = read_string(line, p);
  if (!value) return std::nullopt;
  return std::pair{std::move(*key), std::move(*value)};
}

Result<std::string, std::string> set_binding(std::string_view text, std::string_view keys, std::string_view name) {
  // Lines are found by the shortcut they name, not by its spelling: "cMd-y"
  // and "cmd-y" are one shortcut. The first such line takes the new binding
  // and later ones go, so that none of them can shadow it.
  auto shortcut = normalize(keys);
  auto same_keys = [&](const std::string& written) {
    if (!shortcut) return written == keys;
    auto canonical = normalize(written);
    return canonical && *canonical == *shortcut;
  };
  bool replaced = false;
  Walked walked = walk(text, [&](std::string_view line) {
    auto pair = parses(line);
    if (!pair || !same_keys(pair->first)) return LineEdit{};
    if (replaced) return LineEdit{LineEdit::Kind::Drop, {}};
    replaced = true;
    return LineEdit{LineEdit::Kind::Replace, binding_line(keys, name)};
  });
  std::string out = std::move(walked.text);
  if (!replaced) {
    if (!walked.ended_in_section) {
      if (!out.empty()) out += '\n';
      out += "[bindings]\n";
    }
    out += binding_line(keys, name) + '\n';
  }
  return checked(text, std::move(out));
}

Result<std::string, std::string> clear_command(std::string_view text, Command command) {
  std::vector<std::string> defaults;
  for (std::string_view key : command.row().default_keys())
    if (auto canonical = normalize(key)) defaults.push_back(std::move(*canonical));
  Walked walked = walk(text, [&](std::string_view line) {
    auto pair = parses(line);
    if (!pair) return LineEdit{};
    if (pair->second == command.name()) return LineEdit{LineEdit::Kind::Drop, {}};
    if (pair->second == "unbind") {
      auto canonical = normalize(pair->first);
      if (canonical && std::find(defaults.begin(), defaults.end(), *canonical) != defaults.end())
        return LineEdit{LineEdit::Kind::Drop, {}};
    }
    return LineEdit{};
  });
  return checked(text, std::move(walked.text));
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

const std::string_view TEMPLATE =
    "# Velto key bindings. The defaults are VS Code's on macOS; each entry here replaces\n"
    "# whatever its keys did, and \"unbind\" takes a default away. Saved changes apply when the\n"
    "# Velto window is focused again, and the menus show them. Settings \xE2\x96\xB8 Keyboard lists every\n"
    "# command with its keys, and records new ones.\n"
    "#\n"
    "# Keys: cmd, ctrl, alt, shift and a key, joined with \"-\" (\"cmd-shift-p\"); \"cmd-k cmd-w\" is\n"
    "# two strokes. Command names use snake_case (\"go_to_line\", \"toggle_line_comment\").\n"
    "\n"
    "[bindings]\n"
    "# Examples:\n"
    "# \"cmd-shift-d\" = \"add_next_occurrence\"\n"
    "# \"ctrl-tab\"    = \"unbind\"\n";

}  // namespace velto::keymap
