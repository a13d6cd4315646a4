// The rules of the settings window's Keyboard part: what a command's
// shortcut cell shows, when a command counts as customised, which
// keystrokes a recording ignores, when a recorded stroke conflicts with
// another command, and how keymap.toml is rewritten so that the recorded
// stroke becomes the command's only shortcut (or, on Reset, so that the
// file says nothing about the command any more).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/commands.h"
#include "app/config/keymap.h"
#include "core/result.h"
#include "ui/keystroke.h"

namespace velto::shortcut_recorder {

// The command's shortcut texts in `keys`, in their order.
std::vector<std::string> current(const std::vector<KeyPair>& keys, Command command);

// The current shortcuts differ from the command table's defaults, compared
// in their displayed forms, position by position.
bool customised(const std::vector<KeyPair>& keys, Command command);

// "Press shortcut…" while recording; else the displayed shortcuts joined by
// ", ", or "Not assigned".
std::string cell_text(const std::vector<KeyPair>& keys, Command command, bool recording);

// A press of a modifier key alone, or of several modifiers together: the
// recording waits for a real key.
bool is_lone_modifier(const ui::Keystroke& stroke);

// "{stroke} is already assigned to {label}. Choose another shortcut." when
// another command holds `shortcut` (the first such entry of `keys`); a label
// ending in "…" takes no second stop.
std::optional<std::string> conflict(const std::vector<KeyPair>& keys, Command command, std::string_view shortcut);

// keymap.toml after recording `shortcut` (canonical, one stroke) for the
// command: its lines about the command cleared, its other defaults
// unbound, and the shortcut bound unless it is one of its defaults.
Result<std::string, std::string> record(std::string_view text, Command command, std::string_view shortcut);

// Records or resets on disk: keymap.toml is read (the template when it is
// missing), rewritten and saved.
Result<void, std::string> save_recorded(Command command, std::string_view shortcut);
Result<void, std::string> save_reset(Command command);

}  // namespace velto::shortcut_recorder
