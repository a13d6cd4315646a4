#include "ui/qt/key_translation.h"

#include <array>
#include <string_view>

namespace velto::ui::qt {
namespace {

struct NamedKey {
  int key;
  std::string_view name;
};

constexpr std::array<NamedKey, 17> kNamedKeys{{
    {Qt::Key_Return, "enter"},    {Qt::Key_Enter, "enter"},     {Qt::Key_Tab, "tab"},
    {Qt::Key_Backtab, "tab"},     {Qt::Key_Backspace, "backspace"}, {Qt::Key_Delete, "delete"},
    {Qt::Key_Escape, "escape"},   {Qt::Key_Space, "space"},     {Qt::Key_Up, "up"},
    {Qt::Key_Down, "down"},       {Qt::Key_Left, "left"},       {Qt::Key_Right, "right"},
    {Qt::Key_Home, "home"},       {Qt::Key_End, "end"},         {Qt::Key_PageUp, "pageup"},
    {Qt::Key_PageDown, "pagedown"}, {Qt::Key_Insert, "insert"},
}};

constexpr std::array<int, 13> kModifierKeys{
    Qt::Key_Shift,   Qt::Key_Control, Qt::Key_Meta,    Qt::Key_Alt,        Qt::Key_AltGr,
    Qt::Key_Super_L, Qt::Key_Super_R, Qt::Key_Hyper_L, Qt::Key_Hyper_R,    Qt::Key_CapsLock,
    Qt::Key_NumLock, Qt::Key_ScrollLock, Qt::Key_Mode_switch,
};

// US layout: each shifted symbol and the key that carries it.
constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";
constexpr std::string_view kUnshifted = "`1234567890-=[]\\;',./";

bool is_modifier_key(int key) {
  for (int k : kModifierKeys)
    if (k == key) return true;
  return false;
}

bool printable(const QString& text) {
  if (text.isEmpty()) return false;
  for (QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return false;
  return true;
}

std::optional<std::string> key_name(int key, bool shift, const QString& text) {
  for (const NamedKey& k : kNamedKeys)
    if (k.key == key) return std::string(k.name);
  if (key >= Qt::Key_F1 && key <= Qt::Key_F35) return "f" + std::to_string(key - Qt::Key_F1 + 1);
  if (key >= Qt::Key_A && key <= Qt::Key_Z) return std::string(1, static_cast<char>('a' + (key - Qt::Key_A)));
  if (key > 0x20 && key < 0x7f) {
    char c = static_cast<char>(key);
    size_t at = kShifted.find(c);
    if (shift && at != std::string_view::npos) c = kUnshifted[at];
    return std::string(1, c);
  }
  if (key >= 0xa0 && key < 0x01000000) {
    // Other characters (Latin-1 and beyond): the lower-case form of the symbol.
    return QString(QChar(static_cast<char16_t>(key))).toLower().toStdString();
  }
  // A key Qt can't name (a composed character, say) is named by what it types.
  if ((key == 0 || key == Qt::Key_unknown) && printable(text)) return text.toLower().toStdString();
  return std::nullopt;
}

}  // namespace

Modifiers modifiers_from_qt(Qt::KeyboardModifiers modifiers) {
  Modifiers m;
  // Off macOS Qt swaps nothing: ControlModifier is the Ctrl key and
  // MetaModifier the Super (Windows) key.
  m.ctrl = modifiers.testFlag(Qt::ControlModifier);
  m.super = modifiers.testFlag(Qt::MetaModifier);
  m.alt = modifiers.testFlag(Qt::AltModifier);
  m.shift = modifiers.testFlag(Qt::ShiftModifier);
  return m;
}

std::optional<Keystroke> keystroke_from_qt(int key, Qt::KeyboardModifiers modifiers, const QString& text) {
  if (is_modifier_key(key)) return std::nullopt;
  Keystroke stroke;
  stroke.modifiers = modifiers_from_qt(modifiers);
  if (key == Qt::Key_Backtab) stroke.modifiers.shift = true;
  std::optional<std::string> name = key_name(key, stroke.modifiers.shift, text);
  if (!name || name->empty()) return std::nullopt;
  stroke.key = std::move(*name);
  // AltGr, which picks characters, comes as the group switch (X11's
  // ISO_Level3_Shift), never as Alt.
  if (!stroke.modifiers.commands() && printable(text)) stroke.key_char = text.toStdString();
  return stroke;
}

}  // namespace velto::ui::qt
