// Shortcut texts and keymap.toml: the canonical and displayed forms of a
// shortcut, the resolution of the file against the command table's
// defaults, the line editors the settings window uses to change one binding
// while keeping the user's comments and layout, and the command bindings
// that the resolved pairs become.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/config/commands.h"
#include "core/result.h"
#include "ui/keymap.h"

namespace velto {

// One problem of keymap.toml: the key is "keymap.toml" for a problem of the
// whole file, the shortcut as written for an invalid shortcut, and the
// canonical shortcut for an unknown command.
struct KeymapError {
  std::string key;
  std::string message;
  friend bool operator==(const KeymapError&, const KeymapError&) = default;
};

struct KeyPair {
  std::string shortcut;  // canonical
  Command command;
  friend bool operator==(const KeyPair&, const KeyPair&) = default;
};

struct Resolved {
  std::vector<KeyPair> pairs;  // no shortcut twice
  std::vector<KeymapError> errors;
};

namespace keymap {

// "shift-cmd-P" → "ctrl-shift-p"; strokes joined by one space.
Result<std::string, std::string> normalize(std::string_view text);

// The form shown to users ("Ctrl+Shift+P", "Ctrl+K Ctrl+W"); a stroke that
// does not parse is shown as typed. Never fails.
std::string display(std::string_view text);

// The command table's defaults changed by keymap.toml (nothing: no file).
Resolved resolve(std::optional<std::string_view> text);

// One key binding per pair, in pair order: the command's action, limited to
// its scope's key context.
std::vector<ui::KeyBinding> bindings(const std::vector<KeyPair>& pairs);

// The surviving defaults and file bindings of `command`, in resolution order.
std::vector<std::string> shortcuts_of(const Resolved& resolved, Command command);

// One binding line of the file: the key and the string value, unescaped.
// Keys may be bare, basic ("…") or literal ('…') strings; anything after the
// value (a comment) is ignored. Any other line gives nothing.
std::optional<std::pair<std::string, std::string>> parses(std::string_view line);

// The line editors below look only at the lines of the [bindings] section
// (the header may be spaced, quoted or followed by a comment) that lie
// outside multi-line strings and arrays; a byte-order mark that starts the
// file is read past, as the TOML reader does, and kept.
//
// The file text with `keys` bound to the command `name`: the first binding
// line of the section whose keys name the same shortcut (compared in
// canonical form) is replaced and any later one dropped, else a line is
// appended (under a new section header when the text does not end inside
// the section). Refused, with the file text left as it was, when the result
// would not read as a keymap file.
Result<std::string, std::string> set_binding(std::string_view text, std::string_view keys, std::string_view name);

// The file text without the lines of the [bindings] section that bind keys
// to `command` or unbind one of its default shortcuts. Refused like
// set_binding.
Result<std::string, std::string> clear_command(std::string_view text, Command command);

// The text of a freshly created keymap.toml.
extern const std::string_view TEMPLATE;

}  // namespace keymap
}  // namespace velto
