/*
 * Lists each text primitive's line text, one string per primitive, in paint order.
 */
#include "ui/scene.h"

namespace velto::ui {

std::vector<std::string> Scene::text_lines() const {
  std::vector<std::string> out;
  for (const TextPrimitive* t : texts()) out.emplace_back(t->line.text());
  return out;
}

}  // namespace velto::ui
