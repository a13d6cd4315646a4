/*
 * Keeps action factories in a name-ordered map and builds actions from them on request. Adding a
 * name a second time replaces the earlier factory. `build` gives null for an unknown name, and
 * `names` comes out sorted because the map is ordered.
 */
#include "ui/action.h"

namespace velto::ui {

void ActionRegistry::add(std::string name, std::function<ActionPtr()> factory) {
  factories_[std::move(name)] = std::move(factory);
}

ActionPtr ActionRegistry::build(std::string_view name) const {
  auto it = factories_.find(name);
  if (it == factories_.end()) return nullptr;
  return it->second();
}

bool ActionRegistry::contains(std::string_view name) const {
  return factories_.find(name) != factories_.end();
}

std::vector<std::string> ActionRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(factories_.size());
  for (const auto& [name, factory] : factories_) out.push_back(name);
  return out;
}

}  // namespace velto::ui
