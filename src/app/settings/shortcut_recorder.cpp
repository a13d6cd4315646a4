/*
 * Implements the Keyboard part's rules over two inputs, the resolved `KeyPair` list and the text
 * of keymap.toml. The display and conflict checks only read the list. `record` and `save_reset`
 * rewrite the text through keymap's editing functions. The two save functions run those rewrites
 * inside config_writer::update, which starts from keymap::TEMPLATE, and they keep only the success
 * or the error.
 */
#include "app/settings/shortcut_recorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "app/settings/config_writer.h"

namespace velto::shortcut_recorder {
namespace {

// The key names a modifier key pressed alone gets.
constexpr std::array<std::string_view, 6> MODIFIER_KEYS{"fn", "alt", "shift", "control", "platform", "function"};

// Maps each shortcut through keymap::display, so two spellings that display alike compare equal.
std::vector<std::string> displayed(const std::vector<std::string>& shortcuts) {
  std::vector<std::string> out;
  out.reserve(shortcuts.size());
  for (const std::string& s : shortcuts) out.push_back(keymap::display(s));
  return out;
}

std::vector<std::string> defaults_of(Command command) {
  std::vector<std::string> out;
  for (std::string_view key : command.row().default_keys()) out.emplace_back(key);
  return out;
}

}  // namespace

std::vector<std::string> current(const std::vector<KeyPair>& keys, Command command) {
  std::vector<std::string> out;
  for (const KeyPair& pair : keys)
    if (pair.command == command) out.push_back(pair.shortcut);
  return out;
}

bool customised(const std::vector<KeyPair>& keys, Command command) {
  // The vector comparison depends on order and count: the same shortcuts in another order, or one
  // extra, make the command count as customised.
  return displayed(current(keys, command)) != displayed(defaults_of(command));
}

std::string cell_text(const std::vector<KeyPair>& keys, Command command, bool recording) {
  if (recording) return "Press shortcut\xE2\x80\xA6";
  std::string out;
  for (const std::string& shown : displayed(current(keys, command))) {
    if (!out.empty()) out += ", ";
    out += shown;
  }
  // A command with no shortcut in `keys` gets a fixed label instead of an empty cell.
  return out.empty() ? "Not assigned" : out;
}

bool is_lone_modifier(const ui::Keystroke& stroke) {
  // Only the key name is checked, so the stroke's modifiers make no difference.
  return std::find(MODIFIER_KEYS.begin(), MODIFIER_KEYS.end(), stroke.key) != MODIFIER_KEYS.end();
}

std::optional<std::string> conflict(const std::vector<KeyPair>& keys, Command command, std::string_view shortcut) {
  for (const KeyPair& pair : keys) {
    // Entries of the same command are skipped, so re-recording a command's own shortcut is no
    // conflict; only the first other holder is reported.
    if (pair.shortcut != shortcut || pair.command == command) continue;
    // A label that ends in an ellipsis ("Go to Line…") ends the sentence itself.
    std::string_view label = pair.command.label();
    std::string_view stop = label.ends_with("\u2026") ? "" : ".";
    return fmt::format("{} is already assigned to {}{} Choose another shortcut.", keymap::display(shortcut), label,
                       stop);
  }
  return std::nullopt;
}

Result<std::string, std::string> record(std::string_view text, Command command, std::string_view shortcut) {
  // Clears the command's existing lines first, so the earlier binding does not survive next to the
  // new one.
  auto edited = keymap::clear_command(text, command);
  if (!edited) return edited;
  bool is_default = false;
  for (std::string_view key : command.row().default_keys()) {
    auto canonical = keymap::normalize(key);
    // A default that normalises to the recorded shortcut stays bound by the defaults and is not
    // unbound. A default that fails to normalise is unbound like any other default.
    if (canonical && *canonical == shortcut) {
      is_default = true;
      continue;
    }
    edited = keymap::set_binding(*edited, key, "unbind");
    if (!edited) return edited;
  }
  // For example, with defaults A and B and the recording equal to B, only A is unbound and no new
  // line is written.
  if (!is_default) edited = keymap::set_binding(*edited, shortcut, command.name());
  return edited;
}

Result<void, std::string> save_recorded(Command command, std::string_view shortcut) {
  // The rewritten text returned by update is discarded; callers only need the success or the
  // error.
  auto saved = config_writer::update("keymap.toml", keymap::TEMPLATE,
                                     [&](std::string_view text) { return record(text, command, shortcut); });
  if (!saved) return unexpected(std::move(saved).error());
  return {};
}

Result<void, std::string> save_reset(Command command) {
  auto saved = config_writer::update("keymap.toml", keymap::TEMPLATE,
                                     [&](std::string_view text) { return keymap::clear_command(text, command); });
  if (!saved) return unexpected(std::move(saved).error());
  return {};
}

}  // namespace velto::shortcut_recorder
