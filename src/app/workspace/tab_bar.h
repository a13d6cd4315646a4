// The tab bar at the top of the main column: one tab per open editor in tab
// order, the active one joined to the editor below it, a close box that
// turns into a dot while the file has unsaved changes, a folder-name suffix
// on tabs whose titles collide, the file's path as a tooltip, and the
// empty rest of the bar, which answers double clicks as a title bar does.
// Tabs activate on a left click, close on a middle press and open the tab
// menu on a right press.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/config/shared_string.h"
#include "app/config/theme.h"
#include "app/workspace/context_menu.h"
#include "app/workspace/workspace.h"
#include "ui/div.h"
#include "ui/element.h"

namespace velto::workspace {

// The bar's height: the editor area starts below it.
constexpr float kTabBarHeight = 38;

// An empty stretch of the window's top band, sized by the caller: a double
// click zooms the window as a title bar's would; other clicks do nothing.
ui::Div title_strip(const char* id);

// For each tab, what tells it apart from other tabs of the same title (the
// name of its file's folder), or nothing when its title is unique, it has
// no path, or its folder has no name of its own.
std::vector<std::optional<std::string>> tab_suffixes(const std::vector<SharedString>& titles,
                                                     const std::vector<std::optional<std::filesystem::path>>& paths);

ui::AnyElement tab_bar(const Workspace& ws, const Theme& theme, Workspace::Cx& cx);

}  // namespace velto::workspace
