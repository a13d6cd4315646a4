/*
 * Turns shortcut texts and keymap.toml into the resolved list of key pairs, and edits that file
 * one binding line at a time. `resolve` starts from every command's default shortcuts, then
 * applies the [bindings] entries in key order: each entry removes the pairs on its shortcut and,
 * unless its value is "unbind", adds its own. `bindings` turns the pairs into UI key bindings. The
 * line editors `set_binding` and `clear_command` share two helpers: `walk`, which hands only the
 * one-line statements of the [bindings] section to an edit callback, and `checked`, which refuses
 * an edit that would make a readable file unreadable. `normalize` gives the canonical text that
 * resolution and the editors both compare by.
 */
#include "app/config/keymap.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/config/actions.h"
#include "app/config/strict_toml.h"
#include "app/config/toml_lines.h"
#include "core/log.h"
#include "ui/keystroke.h"

namespace velto::keymap {
namespace {

// The six ASCII whitespace bytes, tested by value, so the result never depends on the locale.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Splits on runs of blanks, so leading, trailing and repeated blanks give no empty pieces: "
// ctrl-k \t ctrl-w " gives {"ctrl-k", "ctrl-w"}, and an all-blank text gives an empty vector.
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
  // The accepted top-level keys; unknown_field only uses them to word its message.
  static constexpr std::string_view kTop[] = {"bindings"};
  // Reset first, so a file without top-level keys leaves nullptr, which callers read as "no
  // section".
  bindings = nullptr;
  // Document order makes the reported problem the first one written, not the first in key order.
  for (auto [key, node] : strict_toml::in_document_order(root)) {
    if (key->str() != "bindings") return strict_toml::unknown_field(*key, kTop).message;
    bindings = node->as_table();
    if (!bindings) return strict_toml::invalid_type(*node, "a table").message;
  }
  // Without a [bindings] table there is nothing more to check; resolve then keeps the defaults
  // alone.
  if (!bindings) return std::nullopt;
  // Only value types are checked here; shortcuts and command names are checked per entry by
  // resolve, so a bad shortcut or unknown command never makes the whole file unreadable.
  for (auto [key, node] : strict_toml::in_document_order(*bindings))
    if (!node->is_string()) return strict_toml::invalid_type(*node, "a string").message;
  return std::nullopt;
}

// The first whole-file problem of a keymap text, if any.
std::optional<std::string> file_problem(std::string_view text) {
  // Parse and shape only: a file whose entries name unknown commands still counts as readable.
  auto root = strict_toml::parse(text);
  if (!root) return root.error().message;
  const toml::table* bindings = nullptr;
  return shape_problem(*root, bindings);
}

// Every command's default keys, in command-table order, in canonical form; a default that does not
// normalize is left out without an error.
void append_defaults(std::vector<KeyPair>& pairs) {
  for (Command command : Command::all()) {
    for (std::string_view key : command.row().default_keys()) {
      if (auto canonical = normalize(key)) pairs.push_back({std::move(*canonical), command});
    }
  }
}

// --- the line walk -----------------------------------------------------------

struct Walked {
  // The text as rewritten by toml_lines::rewrite.
  std::string text;
  // Whether the last header seen was [bindings]; set_binding uses it to decide if an appended line
  // already lies inside the section.
  bool ended_in_section = false;
};

// Calls `edit(line)` for every one-line statement of the [bindings] section
// (the header may be spaced, quoted or followed by a comment); every other
// line, those of multi-line strings and arrays included, is kept as it is.
template <typename Edit>
Walked walk(std::string_view text, Edit&& edit) {
  Walked out;
  // Flipped at each header, so another table ends the section.
  bool in_section = false;
  out.text = toml_lines::rewrite(text, [&](const toml_lines::Statement& statement) {
    if (toml_lines::is_header(statement.line)) {
      in_section = toml_lines::table_header(statement.line) == "bindings";
      return toml_lines::Edit::keep();
    }
    // Continuation lines of multi-line strings and arrays are kept, so text inside them is never
    // taken for a binding.
    if (!in_section || statement.continues) return toml_lines::Edit::keep();
    return edit(statement.line);
  });
  out.ended_in_section = in_section;
  return out;
}

// Both sides go through toml_lines::quoted; the keys are written as the caller typed them, not in
// canonical form.
std::string binding_line(std::string_view keys, std::string_view name) {
  return toml_lines::quoted(keys) + " = " + toml_lines::quoted(name);
}

// The edit's result, unless it would turn a valid keymap file into one that
// does not read. A file that was already broken is edited as asked: resolve
// keeps reporting its problem.
Result<std::string, std::string> checked(std::string_view before, std::string text) {
  // An already broken file is not guarded: the edit goes through, and resolve keeps reporting the
  // original problem.
  if (file_problem(before)) return text;
  // Checks the edited text with the same parse-and-shape test, and wraps the reader's description
  // in a sentence.
  if (auto problem = file_problem(text))
    return unexpected(fmt::format("keymap.toml was not changed because the change would make it invalid: {}", *problem));
  return text;
}

}  // namespace

// The parser's message is the error; otherwise keystrokes_to_string writes the canonical form,
// with strokes joined by one space.
Result<std::string, std::string> normalize(std::string_view text) {
  auto parsed = ui::parse_keystrokes(text);
  if (auto* error = std::get_if<ui::ParseError>(&parsed)) return unexpected(std::move(error->message));
  return ui::keystrokes_to_string(std::get<std::vector<ui::Keystroke>>(parsed));
}

// Each stroke is parsed on its own, so one bad stroke is shown as typed while the others still get
// their display form; strokes are joined by a single space whatever the original spacing was.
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
  // Defaults go in first, so a missing file, an unreadable file or a bad shape all leave exactly
  // the defaults.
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

  // When two keys name the same shortcut ("cMd-y" and "ctrl-y"), the later one in this order wins,
  // because each entry erases the pairs its predecessors left on that shortcut.
  for (const auto& [key, node] : *bindings) {  // ascending byte order of the keys
    auto canonical = normalize(key.str());
    if (!canonical) {
      // The key is recorded as written, because it has no canonical form.
      result.errors.push_back({std::string(key.str()), std::move(canonical).error()});
      continue;
    }
    // shape_problem has already made every value a string, so as_string is never null here.
    const std::string& value = node.as_string()->get();
    // "unbind" is tested before the name lookup, so it always means removal.
    bool unbind = value == "unbind";
    std::optional<Command> command = unbind ? std::nullopt : Command::by_name(value);
    // An unknown command is skipped before the erase below, so the defaults on that shortcut stay
    // bound.
    if (!unbind && !command) {
      result.errors.push_back(
          {*canonical, fmt::format("unknown command \"{}\"; expected a command name or \"unbind\"", value)});
      continue;
    }
    // Removes both defaults and earlier file entries on this shortcut, so the entry replaces
    // whatever the keys did; for "unbind" the removal is the whole effect.
    std::erase_if(result.pairs, [&](const KeyPair& pair) { return pair.shortcut == *canonical; });
    // Appended at the end, so file bindings follow the surviving defaults; shortcuts_of reports
    // them in that order.
    if (command) result.pairs.push_back({std::move(*canonical), *command});
  }
  return result;
}

std::vector<ui::KeyBinding> bindings(const std::vector<KeyPair>& pairs) {
  std::vector<ui::KeyBinding> out;
  out.reserve(pairs.size());
  for (const KeyPair& pair : pairs) {
    // The command's action, limited to the key context of its scope.
    auto binding = ui::KeyBinding::create(pair.shortcut, actions::build(pair.command.action()),
                                          commands::context_of(pair.command.scope()));
    // Shortcuts come from normalize and the contexts are constants, so this
    // cannot fail; a failure is a programming error worth hearing about.
    if (auto* error = std::get_if<ui::ParseError>(&binding)) {
      log::error("velto_app::keymap", "binding {} refused: {}", pair.shortcut, error->message);
      continue;
    }
    // A refused pair is skipped, so the result can be shorter than the pairs.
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

// Accepts a key, optional blanks, "=", optional blanks and a string; `"ctrl-y" = "redo" # note`
// gives ("ctrl-y", "redo"). A header, a comment or a line without "=" after its key gives nothing.
std::optional<std::pair<std::string, std::string>> parses(std::string_view line) {
  std::size_t p = toml_lines::skip_blanks(line, 0);
  auto key = toml_lines::read_key(line, p);
  if (!key) return std::nullopt;
  p = toml_lines::skip_blanks(line, p);
  if (p >= line.size() || line[p] != '=') return std::nullopt;
  p = toml_lines::skip_blanks(line, p + 1);
  auto value = toml_lines::read_string(line, p);
  if (!value) return std::nullopt;
  return std::pair{std::move(*key), std::move(*value)};
}

Result<std::string, std::string> set_binding(std::string_view text, std::string_view keys, std::string_view name) {
  // Lines are found by the shortcut they name, not by its spelling: "cMd-y"
  // and "ctrl-y" are one shortcut. The first such line takes the new binding
  // and later ones go, so that none of them can shadow it.
  auto shortcut = normalize(keys);
  // Keys that do not normalize fall back to an exact text match, so retyping the same invalid line
  // replaces it instead of adding a copy; a written key that does not normalize never matches a
  // valid shortcut.
  auto same_keys = [&](const std::string& written) {
    if (!shortcut) return written == keys;
    auto canonical = normalize(written);
    return canonical && *canonical == *shortcut;
  };
  bool replaced = false;
  Walked walked = walk(text, [&](std::string_view line) {
    auto pair = parses(line);
    if (!pair || !same_keys(pair->first)) return toml_lines::Edit::keep();
    // Later lines of the same shortcut are dropped; a later line would otherwise win in resolve.
    if (replaced) return toml_lines::Edit::drop();
    replaced = true;
    return toml_lines::Edit::replace(binding_line(keys, name));
  });
  std::string out = std::move(walked.text);
  if (!replaced) {
    // When the walk ended outside [bindings], a new header is added. The newline ends a last line
    // that lacks one, and otherwise leaves a blank line before the header.
    if (!walked.ended_in_section) {
      if (!out.empty()) out += '\n';
      out += "[bindings]\n";
    }
    out += binding_line(keys, name) + '\n';
  }
  // Checked against the original text, so the caller gets either the whole edit or an error.
  return checked(text, std::move(out));
}

Result<std::string, std::string> clear_command(std::string_view text, Command command) {
  // The command's defaults in canonical form, used to recognise the "unbind" lines that took them
  // away.
  std::vector<std::string> defaults;
  for (std::string_view key : command.row().default_keys())
    if (auto canonical = normalize(key)) defaults.push_back(std::move(*canonical));
  Walked walked = walk(text, [&](std::string_view line) {
    auto pair = parses(line);
    if (!pair) return toml_lines::Edit::keep();
    // The command is matched by its exact name; other spellings of the value are kept.
    if (pair->second == command.name()) return toml_lines::Edit::drop();
    // Dropping an "unbind" of one of the command's defaults gives that default back at the next
    // resolve. A line that binds the same default to another command is kept, so that default
    // stays taken.
    if (pair->second == "unbind") {
      auto canonical = normalize(pair->first);
      if (canonical && std::find(defaults.begin(), defaults.end(), *canonical) != defaults.end())
        return toml_lines::Edit::drop();
    }
    return toml_lines::Edit::keep();
  });
  return checked(text, std::move(walked.text));
}

// After the [bindings] header only comments follow, so a walk over the fresh file ends inside the
// section and set_binding appends below the examples without a second header.
const std::string_view TEMPLATE =
    "# Velto key bindings. The defaults are VS Code's on Linux; each entry here replaces\n"
    "# whatever its keys did, and \"unbind\" takes a default away. Saved changes apply when the\n"
    "# Velto window is focused again, and the menus show them. Settings \xE2\x96\xB8 Keyboard lists every\n"
    "# command with its keys, and records new ones.\n"
    "#\n"
    "# Keys: ctrl, alt, shift, super and a key, joined with \"-\" (\"ctrl-shift-p\"); \"ctrl-k ctrl-w\"\n"
    "# is two strokes. Command names use snake_case (\"go_to_line\", \"toggle_line_comment\").\n"
    "\n"
    "[bindings]\n"
    "# Examples:\n"
    "# \"ctrl-shift-d\" = \"add_next_occurrence\"\n"
    "# \"ctrl-tab\"     = \"unbind\"\n";

}  // namespace velto::keymap
