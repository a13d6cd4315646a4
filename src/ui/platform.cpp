/*
 * Implements small helpers of the platform types: clipboard content readers, menu item factories
 * that each set the kind and the fields that kind uses, and centring a box on the primary display.
 */
#include "ui/platform.h"

namespace velto::ui {

// Entry texts are joined with no separator; no entries give an empty string.
std::string ClipboardItem::text() const {
  std::string out;
  for (const ClipboardEntry& e : entries) out += e.text;
  return out;
}

// Only the first entry's metadata is reported.
std::optional<std::string> ClipboardItem::metadata() const {
  if (entries.empty()) return std::nullopt;
  return entries.front().metadata;
}

MenuItem MenuItem::action_item(std::string label, ActionPtr action, MenuRole role) {
  MenuItem item;
  item.kind = Kind::Action;
  item.label = std::move(label);
  item.action = std::move(action);
  item.role = role;
  return item;
}

MenuItem MenuItem::submenu(std::string label, std::vector<MenuItem> items) {
  MenuItem item;
  item.kind = Kind::Submenu;
  item.label = std::move(label);
  item.items = std::move(items);
  return item;
}

MenuItem MenuItem::system_menu(std::string label, SystemMenu kind) {
  MenuItem item;
  item.kind = Kind::System;
  item.label = std::move(label);
  item.system = kind;
  return item;
}

// Uses the first display flagged primary; with none the box is put at (0, 0). A 1920 x 1080
// display at (0, 0) and an 800 x 600 box give (560, 240).
Bounds centred_on_primary(const std::vector<Display>& displays, Size size) {
  for (const Display& display : displays) {
    if (!display.primary) continue;
    return {{display.bounds.origin.x + display.bounds.size.width / 2 - size.width / 2,
             display.bounds.origin.y + display.bounds.size.height / 2 - size.height / 2},
            size};
  }
  return {{0, 0}, size};
}

}  // namespace velto::ui
