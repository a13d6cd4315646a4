// The picker's floating panel: the query field on top and below it either
// the virtualised list of results, with the matched characters of each
// label in the accent colour and a dimmer secondary text, or one status
// line saying why nothing is listed or what Enter will do.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/config/actions.h"
#include "app/config/settings.h"
#include "app/config/theme.h"
#include "app/editor/editor_element.h"
#include "app/picker/picker.h"
#include "core/rope.h"
#include "ui/div.h"
#include "ui/text.h"

namespace velto::picker {

namespace {

namespace fs = std::filesystem;
using ui::px;
using ui::rems;

// Every row has this fixed height, and the list is sized from it. With 5 matches the list is 5 *
// 26 = 130 px tall. From 12 matches up it stays at 12 * 26 = 312 px and scrolls.
constexpr float kRowHeight = 26;
constexpr size_t kVisibleRows = 12;

// One row's display data, rebuilt on every render from the picker's current matches.
struct RowItem {
  std::string label;
  std::string secondary;
  // label_runs looks these up with binary_search, so they must stay in ascending order.
  std::vector<size_t> highlights;  // char indices into the label
};

// Splits a candidate at its last "/": the name, and the folder shown
// beside it; positions matched in the folder part are not shown.
RowItem file_item(const fs::path& path, const std::vector<size_t>& positions) {
  // The display text is split at its last '/'. For "src/app/main.cpp" the label is "main.cpp", the
  // folder is "src/app" and `skipped` is 8, so match position 9 becomes label position 1 and
  // positions 0 to 7 are dropped.
  std::string text = settings::display(path);
  size_t slash = text.rfind('/');
  RowItem item;
  if (slash == std::string::npos) {
    item.label = text;
    item.highlights = positions;
    return item;
  }
  item.label = text.substr(slash + 1);
  std::string folder = text.substr(0, slash);
  while (!folder.empty() && folder.back() == '/') folder.pop_back();
  // Only a display text that starts with '/' gets the home folder abbreviated; a relative folder
  // is shown as it is.
  item.secondary = text.front() == '/' ? settings::abbreviate_home(fs::path(folder)) : folder;
  // The prefix is counted in characters, not bytes, because the match positions are character
  // indices; a folder with multibyte names still shifts the positions correctly.
  size_t skipped = Rope::Metrics::of(std::string_view(text).substr(0, slash + 1)).chars;
  for (size_t p : positions)
    if (p >= skipped) item.highlights.push_back(p - skipped);
  return item;
}

// Rows come in match order. A file match with no path, or a command match whose index is past the
// command list, gets no row. Path mode gives at most one row, the resolved file, with no
// highlights. Line mode gives none, so its status line always shows.
std::vector<RowItem> row_items(const Picker& p, PickerMode mode) {
  std::vector<RowItem> items;
  switch (mode) {
    case PickerMode::Files:
      for (const Match& m : p.matches)
        if (std::optional<fs::path> path = p.path_of(m.index)) items.push_back(file_item(*path, m.positions));
      break;
    case PickerMode::Commands:
      for (const Match& m : p.matches) {
        if (m.index >= p.commands.size()) continue;
        const auto& [command, shortcut] = p.commands[m.index];
        items.push_back(RowItem{std::string(command.label()), shortcut.str(), m.positions});
      }
      break;
    case PickerMode::Path:
      if (p.resolved)
        items.push_back(RowItem{settings::display(p.resolved->filename()),
                                settings::abbreviate_home(p.resolved->parent_path()), {}});
      break;
    case PickerMode::Line:
      break;
  }
  return items;
}

// Only called when there are no rows, so each text explains the empty list or, in line mode, says
// what Enter will do.
std::string status(const Picker& p, ModeText m) {
  switch (m.mode) {
    case PickerMode::Line:
      if (auto lc = parse_line(m.text)) {
        if (lc->column) return fmt::format("Go to line {}, column {}", lc->line, *lc->column);
        return fmt::format("Go to line {}", lc->line);
      }
      // The line count is clamped to at least 1, so an empty buffer still reads "between 1 and 1".
      return fmt::format("Type a line number between 1 and {}", std::max<size_t>(p.line_count, 1));
    case PickerMode::Path:
      return "No file at this path";
    case PickerMode::Commands:
      return "No matching commands";
    case PickerMode::Files:
      break;
  }
  // The order matters. A missing folder is reported first, then a scan that has listed nothing
  // yet. Only then is an empty query told apart from one that matched nothing.
  if (!p.files.has_folder) return "Open a folder to search its files, or type a path like ~/.zshrc";
  if (p.files.scanning && p.files.project->empty()) return "Listing the folder's files…";
  return m.text.empty() ? "No files in this folder" : "No matching files";
}

// The label in runs of equal highlight state, the matched runs in the
// accent colour (the rest keeps the panel's text colour).
std::vector<ui::TextHighlight> label_runs(const RowItem& item, ui::Color accent) {
  // `at` walks byte offsets from one character boundary to the next, while `index` counts
  // characters to compare with the highlights. Neighbouring matched characters merge into one byte
  // range: highlights {0,1,3} on "main" give runs [0,2) and [3,4).
  std::vector<ui::TextHighlight> runs;
  std::string_view label = item.label;
  size_t index = 0;
  for (size_t at = 0; at < label.size(); at = Buffer::next_boundary(label, at), ++index) {
    if (!std::binary_search(item.highlights.begin(), item.highlights.end(), index)) continue;
    size_t end = Buffer::next_boundary(label, at);
    // A run only grows when the previous run ends exactly where this character starts; otherwise a
    // new run begins.
    if (!runs.empty() && runs.back().end == at)
      runs.back().end = end;
    else
      runs.push_back(ui::TextHighlight{at, end, accent, {}, {}, {}});
  }
  return runs;
}

// The theme colours this panel uses, converted once per render.
struct Colors {
  ui::Color popover, border, text, text_muted, active, accent, background;
};

// The initialiser order must follow the field order of Colors.
Colors colors_of(ui::App& app) {
  const Theme& t = Theme::current(app);
  auto c = editor_element::color_of;
  return {c(t.popover_background), c(t.border), c(t.text), c(t.text_muted), c(t.active_background),
          c(t.accent),             c(t.background)};
}

// What the visible rows of one frame are built from.
struct RowsView {
  // Each item's index is also the row index handed to Picker::click.
  std::vector<RowItem> items;
  size_t selected = 0;
  Colors colors;
  ui::WeakEntity<Picker> picker;
};

// The row's id is its index. Clicking goes through the weak handle, so the row keeps no strong
// reference to the picker.
ui::AnyElement picker_row(const RowsView& v, size_t index) {
  const RowItem& item = v.items[index];
  ui::WeakEntity<Picker> picker = v.picker;
  ui::Div row = ui::div()
                    .id(index)
                    .w_full()
                    .h(px(kRowHeight))
                    .flex_row()
                    .items_center()
                    .p_x(rems(0.5))
                    .gap(rems(0.75))
                    .rounded(rems(0.375).value);
  // Only the selected row gets a background; the others stay transparent on the panel colour.
  if (index == v.selected) std::move(row).bg(v.colors.active);
  return std::move(row)
      .on_click([picker, index](const ui::ClickEvent&, ui::Window&, ui::App& app) {
        picker.update(app, [&](Picker& p, Picker::Context& cx) { p.click(index, cx); });
      })
      .child(ui::div().flex_row().flex_shrink_0().whitespace_nowrap().child(
          ui::text(item.label).highlights(label_runs(item, v.colors.accent))))
      .child(ui::div().flex_1().text_size(px(12)).text_color(v.colors.text_muted).truncate().child(item.secondary));
}

}  // namespace

// The rows are rebuilt every frame from the mode that the current query text selects.
ui::AnyElement Picker::render(ui::Window&, Context& cx) {
  ui::WeakEntity<Picker> self = cx.weak_entity();
  ModeText m = mode_of(query_text(cx));
  // The list's render callback keeps this shared view alive and may be called after render
  // returns, for whatever range of rows is visible.
  auto view = std::make_shared<RowsView>();
  view->items = row_items(*this, m.mode);
  view->selected = selected;
  view->colors = colors_of(cx);
  view->picker = self;
  const Colors& c = view->colors;

  ui::AnyElement content;
  if (!view->items.empty()) {
    size_t n = view->items.size();
    content = ui::uniform_list("picker-rows", n,
                               [view](size_t start, size_t end, ui::Window&, ui::App&) {
                                 std::vector<ui::AnyElement> out;
                                 // The bound check keeps a requested range that runs past the item
                                 // count from indexing outside `items`.
                                 for (size_t i = start; i < end && i < view->items.size(); ++i)
                                   out.push_back(picker_row(*view, i));
                                 return out;
                               })
                  .track_scroll(scroll)
                  .h(px(static_cast<float>(std::min(n, kVisibleRows)) * kRowHeight))
                  .p_x(rems(0.5));
  } else {
    // With no rows, a single padded status line takes the list's place.
    content = ui::div().p_y(rems(0.5)).p_x(rems(0.75)).text_color(c.text_muted).child(status(*this, m));
  }

  // Two layered shadows share this translucent black.
  const ui::Color shadow = ui::Color{0, 0, 0, 0.1f};
  return ui::div()
      .id("picker")
      .key_context("Picker")
      .flex_col()
      .w(px(580))
      .border(1)
      .border_color(c.border)
      .rounded(rems(0.5).value)
      .bg(c.popover)
      .shadow({ui::BoxShadow{shadow, {0, 10}, 15, -3}, ui::BoxShadow{shadow, {0, 4}, 6, -4}})
      .text_size(px(13))
      .text_color(c.text)
      .on_action<picker::SelectNext>([self](const picker::SelectNext&, ui::Window&, ui::App& app) {
        // Each action updates the picker through the weak handle, as a row click does.
        self.update(app, [](Picker& p, Context& cx) { p.select_next(cx); });
      })
      .on_action<picker::SelectPrevious>([self](const picker::SelectPrevious&, ui::Window&, ui::App& app) {
        self.update(app, [](Picker& p, Context& cx) { p.select_previous(cx); });
      })
      // A press on a row must not take the focus from the query field (its
      // blur would dismiss the picker before the click lands).
      .on_mouse_down(ui::MouseButton::Left,
                     [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { w.prevent_default(); })
      .child(ui::div().flex_col().p(rems(0.5)).child(ui::div()
                                              .h(px(28))
                                              .flex_row()
                                              .items_center()
                                              .p_x(rems(0.5))
                                              .rounded(rems(0.375).value)
                                              .border(1)
                                              .border_color(c.accent)
                                              .bg(c.background)
                                              .child(ui::AnyElement(query))))
      .child(ui::div().flex_col().p_b(rems(0.25)).child(std::move(content)));
}

}  // namespace velto::picker
