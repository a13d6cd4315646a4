// The main window drawn headless: the empty state, the sidebar and title,
// the tab bar, the status bar, the notices and the context-menu layer, and
// what the pointer does on them.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/config/theme.h"
#include "app/editor/editor_element.h"
#include "app/workspace/tab_bar.h"
#include "app/workspace/workspace_fixture.h"
#include "core/language.h"
#include "ui/frame.h"

namespace velto::workspace {
namespace {

namespace fs = std::filesystem;
using ui::MouseButton;
using Cx = Workspace::Cx;
using Lines = std::vector<std::string>;

// A fixture that reads the headless frame of the main window, by the bounds of named elements and
// by the text and quad primitives of its scene, and drives the pointer on it. Each query goes
// through cx_.frame(id()), so it sees the last drawn frame; the helpers that change state run the
// executor until parked, so the next query sees the redraw.
class ViewTest : public testing::WorkspaceTest {
 protected:
  // Dereferences the optional main window, so every helper here needs launch() to have run first.
  ui::WindowId id() { return *main_window(); }
  ui::TestWindow& win() { return cx_.test_window(id()); }
  ui::Window& window() { return *app().window(id()); }
  const ui::Scene& scene() { return cx_.frame(id()).scene(); }
  // Empty when no element of that name was laid out in the last frame; tests use this to check
  // that an element is gone.
  std::optional<ui::Bounds> bounds(std::string_view name) { return cx_.frame(id()).bounds_of(name); }
  // The midpoint of the element, used as the pointer's target. For example, bounds at (240, 0)
  // sized 110 by 38 give (295, 19). A missing element records a failure and yields the default
  // point, so the test goes on and reports the name.
  ui::Point centre(std::string_view name) {
    std::optional<ui::Bounds> b = bounds(name);
    EXPECT_TRUE(b) << name;
    return b ? ui::Point{b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2} : ui::Point{};
  }
  const Theme& theme() { return app().global<Theme>(); }
  // Converts a theme colour with the same function the painted primitives use, so colours compare
  // exactly against the scene.
  static ui::Color col(Hsla h) { return editor_element::color_of(h); }

  // The lines painted inside the element `name` and not faded out, in paint order.
  Lines texts_in(std::string_view name) {
    Lines out;
    std::optional<ui::Bounds> b = bounds(name);
    if (!b) return out;
    // A text counts as inside when a point half a pixel right of and below its origin lies in the
    // bounds; texts with zero opacity are left out.
    for (const ui::TextPrimitive* t : scene().texts())
      if (t->opacity > 0 && ui::contains(*b, {t->origin.x + 0.5f, t->origin.y + 0.5f}))
        out.push_back(std::string(t->line.text()));
    return out;
  }
  // The last painted line with this text (faded or not).
  const ui::TextPrimitive* painted(std::string_view text, std::optional<std::string_view> inside = std::nullopt) {
    // Every match overwrites `found`, so the last one in paint order wins; nullptr when no line
    // has that text, or none lies inside `inside`.
    std::optional<ui::Bounds> b = inside ? bounds(*inside) : std::nullopt;
    const ui::TextPrimitive* found = nullptr;
    for (const ui::TextPrimitive* t : scene().texts())
      if (t->line.text() == text && (!b || ui::contains(*b, {t->origin.x + 0.5f, t->origin.y + 0.5f}))) found = t;
    return found;
  }
  // Reads the colour of the line's first run; `t` must be non-null and have at least one run.
  static ui::Color colour_of(const ui::TextPrimitive* t) { return t->line.runs().front().color; }
  // The quads wholly inside the element `name` whose background is `bg`.
  std::vector<const ui::QuadPrimitive*> quads_in(std::string_view name, ui::Color bg, bool any_alpha = false) {
    std::vector<const ui::QuadPrimitive*> out;
    std::optional<ui::Bounds> b = bounds(name);
    if (!b) return out;
    for (const ui::QuadPrimitive* q : scene().quads()) {
      // With any_alpha both colours are compared with alpha forced to 1, so a faded quad of the
      // same hue still matches; callers then check its alpha themselves.
      bool same = any_alpha ? q->background.with_alpha(1) == bg.with_alpha(1) : q->background == bg;
      // A quad counts only when its intersection with the element is as large as the quad itself,
      // so quads that reach over the element's edge are dropped.
      ui::Bounds inner = ui::intersect(*b, q->bounds);
      if (same && inner.size == q->bounds.size) out.push_back(q);
    }
    return out;
  }

  // Mouse down and up at one point, then runs until parked so handlers, prompts and the redraw
  // finish before the test reads the frame.
  void press(ui::Point at, MouseButton button) {
    win().simulate_mouse_down(at, button);
    win().simulate_mouse_up(at, button);
    cx_.run_until_parked();
  }
  void click(ui::Point at) { press(at, MouseButton::Left); }
  void move_to(ui::Point at) {
    win().simulate_mouse_move(at);
    cx_.run_until_parked();
  }
  // Lets a double-click interval pass, so the next click counts from one.
  void pause() { cx_.advance_clock(std::chrono::seconds(1)); }
  // Notifying the workspace makes the next frame render again; the empty-state shortcuts are read
  // at each render, so this picks up a rewritten keymap.toml.
  void redraw() {
    in_workspace([](Workspace&, ui::Window&, Cx& c) { c.notify(); });
  }
  template <typename F>
  void in_editor(size_t index, F f) {
    // Runs `f` on the editor at `index`, then notifies both the editor and the workspace, so views
    // such as the status bar draw again. `at` throws for an index past the tabs.
    in_workspace([&](Workspace& s, ui::Window&, Cx& c) {
      s.editors.at(index).update(c, [&](Editor& e, Editor::Cx& ec) {
        f(e, ec);
        ec.notify();
      });
      c.notify();
    });
  }
  bool editor_focused(size_t index) { return editor(index).focus_handle.is_focused(window()); }
  // 99 stands for no active tab, so a comparison with a tab index fails visibly instead of
  // throwing on an empty optional.
  size_t active() { return ws().active.value_or(99); }
  // The shortcut painted on the row of `label` in the empty state, "" for none.
  std::string shortcut_on_row(const ui::TextPrimitive* label) {
    // Finds the first other text on the same baseline that starts to the right of the label and
    // within 300 px of its left edge, the width of a row checked below.
    for (const ui::TextPrimitive* p : scene().texts())
      if (p != label && p->origin.y == label->origin.y && p->origin.x > label->origin.x &&
          p->origin.x < label->origin.x + 300)
        return std::string(p->line.text());
    return "";
  }
};

// ---- empty state, sidebar and title

TEST_F(ViewTest, WithNothingOpenTheWindowShowsItsEmptyStateSidebarAndBar) {
  // No folder and no files, so the window shows its empty state.
  launch();
  EXPECT_EQ(win().title(), "Velto");
  EXPECT_TRUE(painted("No folder open.", "sidebar"));
  // The rows in the order they are expected from top to bottom, each with the shortcut its default
  // binding gives.
  const struct {
    const char* label;
    const char* keys;
  } rows[] = {{"Open…", "Ctrl+O"},
              {"Go to File…", "Ctrl+P"},
              {"Command Palette…", "Ctrl+Shift+P"},
              {"New File", "Ctrl+N"},
              {"Toggle Sidebar", "Ctrl+B"}};
  // Starts at 0, so the first label must lie below the window's top, and each later label must lie
  // strictly lower than the one before.
  float last_y = 0;
  for (const auto& row : rows) {
    const ui::TextPrimitive* label = painted(row.label, "empty-state");
    ASSERT_TRUE(label) << row.label;
    EXPECT_GT(label->origin.y, last_y) << row.label;
    last_y = label->origin.y;
    EXPECT_EQ(colour_of(label), col(theme().text_muted));
    EXPECT_EQ(shortcut_on_row(label), row.keys);
    const ui::TextPrimitive* keys = painted(row.keys, "empty-state");
    ASSERT_TRUE(keys);
    EXPECT_EQ(colour_of(keys), col(theme().text));
    // The shortcut's right edge sits 300 px from the label's left edge; a label at x 500 with a 46
    // px wide shortcut puts the shortcut at x 754.
    EXPECT_FLOAT_EQ(keys->origin.x + keys->line.width() - label->origin.x, 300) << "pushed to the row's right end";
  }
  EXPECT_TRUE(painted("Velto", "empty-state"));

  // The status bar is 24 px tall, ends at the window's bottom edge, and has no text when no editor
  // is open.
  std::optional<ui::Bounds> bar = bounds("status-bar");
  ASSERT_TRUE(bar);
  EXPECT_FLOAT_EQ(bar->size.height, 24);
  EXPECT_FLOAT_EQ(ui::bottom(*bar), win().bounds().size.height);
  EXPECT_TRUE(texts_in("status-bar").empty());

  // The button asks the platform for an open panel; answering nullopt cancels it, and true from
  // answer_open_panel shows one was pending.
  click(centre("open-folder"));
  ASSERT_EQ(cx_.platform().open_panel_requests().size(), 1u);
  EXPECT_TRUE(cx_.platform().answer_open_panel(std::nullopt));
  cx_.run_until_parked();
}

TEST_F(ViewTest, EmptyStateShortcutsFollowKeymapTomlAtEachRender) {
  launch();
  // ctrl-o now runs save_all and ctrl-p is unbound: Open… shows no shortcut, and Go to File… falls
  // back to its other default key.
  write(config_file("keymap.toml"), "[bindings]\n\"ctrl-o\" = \"save_all\"\n\"ctrl-p\" = \"unbind\"\n");
  redraw();
  EXPECT_EQ(shortcut_on_row(painted("Open…")), "");
  EXPECT_EQ(shortcut_on_row(painted("Go to File…")), "Ctrl+E");  // its second default
  // The rewrite replaces the file, so ctrl-o returns to its default, and with ctrl-e unbound as
  // well Go to File… has no key left.
  write(config_file("keymap.toml"), "[bindings]\n\"ctrl-p\" = \"unbind\"\n\"ctrl-e\" = \"unbind\"\n");
  redraw();
  EXPECT_EQ(shortcut_on_row(painted("Go to File…")), "");
  EXPECT_EQ(shortcut_on_row(painted("New File")), "Ctrl+N");

  // A file that fails to parse leaves every default binding in place, not the last good file's
  // bindings.
  write(config_file("keymap.toml"), "[bindings\n");  // does not parse: the defaults stand
  redraw();
  EXPECT_EQ(shortcut_on_row(painted("Open…")), "Ctrl+O");
  EXPECT_EQ(shortcut_on_row(painted("Go to File…")), "Ctrl+P");
}

TEST_F(ViewTest, TheTitleAndTheSidebarHeaderNameTheFolder) {
  // Uppercasing ß gives two letters, so the header is one character longer than the folder name.
  write("straße/main.txt", "x\n");
  launch({"straße", "straße/main.txt"});
  // The title joins the active file's name and the folder's name.
  EXPECT_EQ(win().title(), "main.txt — straße");
  EXPECT_TRUE(painted("STRASSE", "folder-header")) << "Unicode capitals, which may be longer";
  EXPECT_FALSE(painted("No folder open."));
  std::optional<ui::Bounds> sidebar = bounds("sidebar");
  ASSERT_TRUE(sidebar);
  // The sidebar is 240 px wide; the header starts at 38 px, the tab bar's height checked
  // elsewhere.
  EXPECT_FLOAT_EQ(sidebar->size.width, 240);
  std::optional<ui::Bounds> header = bounds("folder-header");
  ASSERT_TRUE(header);
  EXPECT_FLOAT_EQ(header->origin.y, 38) << "below the title strip, level with the editor's top";
  EXPECT_FLOAT_EQ(bounds("editor-area")->origin.y, 38);
}

// The first click alone does nothing; the second, within the interval, maximizes; the third is not
// taken as a second double click. After pause() two clicks on the empty part of the tab bar
// restore the window.
TEST_F(ViewTest, ADoubleClickOnATitleStripZoomsTheWindowOnce) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  ui::Point strip = centre("sidebar-titlebar");
  click(strip);
  EXPECT_EQ(win().state(), ui::WindowState::Windowed);
  click(strip);
  click(strip);  // a triple click does nothing more
  EXPECT_EQ(win().state(), ui::WindowState::Maximized);
  pause();
  click(centre("tab-bar-empty"));
  EXPECT_EQ(win().state(), ui::WindowState::Maximized);
  click(centre("tab-bar-empty"));
  EXPECT_EQ(win().state(), ui::WindowState::Windowed);
  EXPECT_TRUE(editor_focused(0)) << "the strips leave the focus where it was";
}

// A dropped directory becomes the folder while the dropped files open as tabs in the order they
// were dropped.
TEST_F(ViewTest, PathsDroppedOnTheWindowOpenInTheirOrder) {
  launch();
  fs::path a = write("a.txt", "a\n"), b = write("b.txt", "b\n");
  fs::create_directories(work() / "dir");
  win().simulate_drop(centre("empty-state"), {a, work() / "dir", b});
  cx_.run_until_parked();
  EXPECT_EQ(ws().folder, work() / "dir");
  EXPECT_EQ(tab_paths(), (std::vector<fs::path>{a, b}));
}

// ---- tab bar

TEST(TabSuffixes, TellApartTabsOfOneTitleByTheirFolders) {
  using P = std::optional<fs::path>;
  // Each case lists tab titles, their paths (nullopt for an untitled tab) and the suffix expected
  // for each. Only tabs with exactly equal titles get one, taken from a parent folder: titles that
  // differ in case get none, the file at the root has no folder to give, and two files under
  // folders both named src both show src.
  const struct {
    std::vector<const char*> titles;
    std::vector<P> paths;
    std::vector<std::optional<std::string>> suffixes;
  } cases[] = {
      {{"lib.rs", "lib.rs", "main.rs"}, {P("/w/a/lib.rs"), P("/w/b/lib.rs"), P("/w/main.rs")}, {"a", "b", {}}},
      {{"lib.rs", "lib.rs"}, {P("/w/x/src/lib.rs"), P("/w/y/src/lib.rs")}, {"src", "src"}},
      {{"Lib.rs", "lib.rs"}, {P("/w/a/Lib.rs"), P("/w/b/lib.rs")}, {{}, {}}},
      {{"x.rs", "x.rs"}, {P("/x.rs"), P("/w//x.rs/")}, {{}, "w"}},
      {{"Untitled-1", "Untitled-1"}, {P(), P("/w/Untitled-1")}, {{}, "w"}},
      {{"a.rs", "a.rs"}, {P("/w/\xff/a.rs"), P("/w/b/a.rs")}, {"\xef\xbf\xbd", "b"}},
  };
  // tab_suffixes takes the titles as SharedString, so each C string is wrapped here in the same
  // order as the paths.
  for (const auto& c : cases) {
    std::vector<SharedString> titles;
    for (const char* t : c.titles) titles.emplace_back(t);
    EXPECT_EQ(tab_suffixes(titles, c.paths), c.suffixes) << c.titles[0];
  }
}

// The expected texts are built from tab_paths() rather than the launch order, and only the two
// lib.txt tabs get their parent folder as a suffix.
TEST_F(ViewTest, TabsShowTitlesSuffixesAndWhichOneIsActive) {
  write("a/lib.txt", "a\n");
  write("b/lib.txt", "b\n");
  write("main.txt", "m\n");
  launch({"a/lib.txt", "b/lib.txt", "main.txt"});
  ASSERT_EQ(ws().editors.size(), 3u);
  std::vector<Lines> shown;
  for (size_t i = 0; i < 3; ++i) shown.push_back(texts_in("tab-" + std::to_string(i)));
  std::vector<Lines> expected;
  for (const fs::path& p : tab_paths()) {
    std::string name = p.filename().string();
    Lines tab{name};
    if (name == "lib.txt") tab.push_back(p.parent_path().filename().string());
    expected.push_back(tab);
  }
  // The "×" shows only on the active tab.
  expected[active()].push_back("×");
  // Each tab's texts in paint order: title, then its suffix if any, then the close box on the
  // active tab.
  EXPECT_EQ(shown, expected);

  // The active tab has one accent quad and the editor background; the inactive ones have the hover
  // panel colour and no accent.
  for (size_t i = 0; i < 3; ++i) {
    std::string tab = "tab-" + std::to_string(i);
    bool is_active = i == active();
    EXPECT_EQ(quads_in(tab, col(theme().accent)).size(), is_active ? 1u : 0u) << tab;
    EXPECT_EQ(quads_in(tab, col(is_active ? theme().background : theme().panel_hover)).size(), 1u) << tab;
  }
  std::optional<ui::Bounds> bar = bounds("tab-bar");
  ASSERT_TRUE(bar);
  EXPECT_FLOAT_EQ(bar->size.height, 38);
  // The tabs start right after the 240 px sidebar.
  EXPECT_FLOAT_EQ(bounds("tab-0")->origin.x, 240) << "the first tab starts at the main column's edge";
}

// Typing marks the active tab dirty; the test then moves the activation and the pointer to check
// when each tab shows its close box or its dot.
TEST_F(ViewTest, CloseBoxShowsOnTheCleanActiveTabAndOnHoverWhileADotMarksUnsavedChanges) {
  write("a.txt", "a\n");
  write("b.txt", "b\n");
  write("c.txt", "c\n");
  launch({"a.txt", "b.txt", "c.txt"});
  type("x");  // the active tab has unsaved changes
  size_t dirty = active();
  // The next index round the three tabs: a dirty tab 2 gives clean tab 0.
  size_t clean = (dirty + 1) % 3;
  ui::Color dot = col(theme().text_muted);
  auto close_shown = [&](size_t i) {
    const ui::TextPrimitive* x = painted("×", "tab-" + std::to_string(i));
    return x && x->opacity > 0;
  };
  // A dot is an 8 px wide quad in the muted colour; any_alpha finds it even when faded, so its
  // alpha must be above zero for it to count as shown.
  auto dot_shown = [&](size_t i) {
    auto dots = quads_in("tab-" + std::to_string(i), dot, true);
    return !dots.empty() && dots[0]->background.a > 0 && dots[0]->bounds.size.width == 8;
  };
  EXPECT_FALSE(close_shown(dirty));
  EXPECT_TRUE(dot_shown(dirty)) << "active with unsaved changes";
  EXPECT_FALSE(close_shown(clean));
  EXPECT_FALSE(dot_shown(clean));

  // Clicking activates the clean tab and leaves the pointer hovering on it.
  click(centre("tab-" + std::to_string(clean)));  // activate the clean one; the pointer stays on it
  ASSERT_EQ(active(), clean);
  // Moves the pointer away so hover plays no part in what follows.
  move_to({1, 600});  // off the tabs
  EXPECT_TRUE(close_shown(clean)) << "active and clean";
  EXPECT_TRUE(dot_shown(dirty)) << "inactive with unsaved changes";
  EXPECT_FALSE(close_shown(dirty));
  // Indices 0, 1 and 2 sum to 3, so this is the third tab; dirty 2 and clean 0 leave 1.
  size_t other = 3 - dirty - clean;
  EXPECT_FALSE(close_shown(other)) << "inactive and clean";

  // Hovering the dirty inactive tab replaces its dot with the close box.
  move_to(centre("tab-" + std::to_string(dirty)));
  EXPECT_TRUE(close_shown(dirty));
  EXPECT_FALSE(dot_shown(dirty)) << "the pointer turns the dot into the close box";
  move_to(centre("tab-" + std::to_string(other)));
  EXPECT_TRUE(close_shown(other));
}

TEST_F(ViewTest, TabsActivateOnClickCloseOnTheirBoxOrAMiddlePressAndAskFirstWhenDirty) {
  for (const char* name : {"a.txt", "b.txt", "c.txt", "d.txt"}) write(name, "text\n");
  launch({"a.txt", "b.txt", "c.txt", "d.txt"});
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.activate(0, w, c); });
  // Tab 0 is active from here on, so each later close must leave this path active.
  fs::path first = tab_paths()[0];

  // The close box of an inactive tab closes it without activating it.
  auto open_count = [&](const fs::path& p) {
    // How many tabs show `p`; 0 after a close, since a path opens in one tab at most here.
    std::vector<fs::path> tabs = tab_paths();
    return std::count(tabs.begin(), tabs.end(), p);
  };
  fs::path second = tab_paths()[1];
  // The close box of tab 1, which is inactive, so the close does not activate it first.
  click(centre("close-tab-1"));
  EXPECT_EQ(tab_paths().size(), 3u);
  EXPECT_EQ(open_count(second), 0);
  EXPECT_EQ(tab_paths()[active()], first);

  // A middle press closes an inactive tab; the active one stays.
  pause();
  // After the first close the tab that was third now sits at index 1.
  fs::path third = tab_paths()[1];
  press(centre("tab-1"), MouseButton::Middle);
  EXPECT_EQ(tab_paths().size(), 2u);
  EXPECT_EQ(open_count(third), 0);
  EXPECT_EQ(tab_paths()[active()], first);
  EXPECT_TRUE(editor_focused(active())) << "closing a tab leaves the focus with the active editor";

  // A middle press on a tab with unsaved changes asks first.
  type("x");
  // Without a pause the middle press could count with earlier presses as a double click.
  pause();
  // Tab 0 is the active one, just made dirty by typing, so closing it raises a save prompt.
  press(centre("tab-0"), MouseButton::Middle);
  ASSERT_TRUE(cx_.platform().has_pending_prompt());
  EXPECT_EQ(cx_.platform().pending_prompt()->message, "Do you want to save the changes you made to a.txt?");
  // Answer 2 is Cancel: the prompt ends and both tabs stay.
  cx_.platform().answer_prompt(2);  // Cancel
  cx_.run_until_parked();
  EXPECT_EQ(tab_paths().size(), 2u);

  pause();
  click(centre("tab-1"));
  EXPECT_EQ(active(), 1u);
  EXPECT_TRUE(editor_focused(1));
}

TEST_F(ViewTest, ARightPressOnATabOpensItsMenuAndLeavesTheFocusWhereItWas) {
  write("a.txt", "a\n");
  write("b.txt", "b\n");
  launch({"a.txt", "b.txt"});
  size_t focused = active();
  // With two tabs the indices are 0 and 1, so this is the tab that is not active.
  size_t other = 1 - focused;
  ui::Point at = centre("tab-" + std::to_string(other));
  press(at, MouseButton::Right);
  ASSERT_TRUE(ws().context_menu);
  // The menu opens where the right press happened.
  EXPECT_EQ(ws().context_menu->anchor, at);
  Lines labels;
  for (const MenuItem& item : ws().context_menu->items) labels.push_back(std::string(item.label));
  // The empty label is the separator row between the closing rows and the path rows.
  EXPECT_EQ(labels, (Lines{"Close", "Close Others", "Close to the Right", "Close Saved", "Close All", "",
                           "Copy Path", "Copy Relative Path", "Reveal in File Manager"}));
  EXPECT_EQ(active(), focused) << "not activated";
  // The menu takes the focus, and the ContextMenu key context is on the path so the menu's own key
  // bindings apply.
  EXPECT_TRUE(ws().menu_focus.is_focused(window()));
  const std::vector<ui::KeyContext> path = window().key_context_path();
  EXPECT_TRUE(std::any_of(path.begin(), path.end(), [](const ui::KeyContext& k) { return k.contains("ContextMenu"); }));

  pause();
  // A press outside the popover closes the menu and gives the focus back to the editor that had
  // it.
  press({400, 500}, MouseButton::Left);  // beside the popover
  EXPECT_FALSE(ws().context_menu);
  EXPECT_TRUE(editor_focused(focused)) << "the focus went back to the editor";
  EXPECT_EQ(active(), focused);
}

// Keeps only rows with an action, so separators are skipped; a tab menu yields eight flags, in the
// order of the header line below.
std::vector<bool> enabled(const std::vector<MenuItem>& rows) {
  std::vector<bool> out;
  for (const MenuItem& r : rows)
    if (r.action) out.push_back(r.enabled);
  return out;
}

TEST_F(ViewTest, TabMenuRowsAreEnabledByTheirRules) {
  // A file under root_ but outside work(), so outside the opened folder.
  fs::path outside = write(root_ / "elsewhere/out.txt", "o\n");
  write("proj/a.txt", "a\n");
  write("proj/b.txt", "b\n");
  launch({"proj", "proj/a.txt", "proj/b.txt", outside.string()});
  auto rows_of = [&](const fs::path& path) {
    std::vector<MenuItem> rows;
    // tab_menu builds the rows for the tab at the editor index that editor_for finds for `path`.
    in_workspace([&](Workspace& s, ui::Window&, Cx& c) { rows = tab_menu(*s.editor_for(path, c), s, c); });
    return rows;
  };
  //                          Close  Others Right  Saved  All    Copy   Rel.   Reveal
  using V = std::vector<bool>;
  // On the last tab Close to the Right has nothing to close; the relative path is offered only
  // when the file lies under the folder.
  size_t last = ws().editors.size() - 1;
  fs::path last_path = tab_paths()[last];
  EXPECT_EQ(enabled(rows_of(last_path)), (V{true, true, false, true, true, true, paths::starts_with(last_path, work() / "proj"), true}));
  EXPECT_EQ(enabled(rows_of(outside)).at(6), false) << "outside the folder: no relative path";
  EXPECT_EQ(enabled(rows_of(work() / "proj/a.txt")).at(6), true);

  // Every tab with unsaved changes: nothing is saved to close.
  for (size_t i = 0; i < ws().editors.size(); ++i) in_editor(i, [](Editor& e, Editor::Cx&) { e.document.revision += 100; });
  // Raising each document's revision by 100 marks every tab unsaved, so Close Saved has nothing to
  // close and is disabled.
  EXPECT_EQ(enabled(rows_of(last_path)), (V{true, true, false, false, true, true, paths::starts_with(last_path, work() / "proj"), true}));

  // Past the last tab: no menu.
  in_workspace([](Workspace& s, ui::Window&, Cx& c) { EXPECT_TRUE(tab_menu(s.editors.size(), s, c).empty()); });
}

TEST_F(ViewTest, AnUntitledOnlyTabOffersOnlyTheClosingRows) {
  launch();
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) {
    // A link to the workspace's language server manager from a weak handle, which Editor::create
    // needs.
    std::shared_ptr<ServerLink> manager = lsp::link(s.lsp.downgrade());
    // An editor with no path and empty text, which is an untitled tab.
    ui::Entity<Editor> e = c->new_entity<Editor>(
        [&](Editor::Cx& ec) { return Editor::create(std::nullopt, "", std::nullopt, 1, manager, w, ec); });
    // insert_editor returns the new tab's index, which is then activated.
    s.activate(s.insert_editor(e, c), w, c);
  });
  std::vector<MenuItem> rows;
  in_workspace([&](Workspace& s, ui::Window&, Cx& c) { rows = tab_menu(0, s, c); });
  // Close, Close Saved and Close All are enabled: the untitled tab is unchanged, so Close Saved
  // can close it. With one tab and no path, the other rows are off.
  EXPECT_EQ(enabled(rows), (std::vector<bool>{true, false, false, true, true, false, false, false}));
  EXPECT_EQ(win().title(), "Untitled-1");

  // No tooltip on an untitled tab.
  move_to(centre("tab-0"));
  // After the same one-second wait that shows a tooltip on a tab with a path, this tab still has
  // none.
  cx_.advance_clock(std::chrono::seconds(1));
  EXPECT_FALSE(cx_.frame(id()).tooltip_shown());
}

TEST_F(ViewTest, ATabWithAPathShowsItsFullPathAsATooltipBelowThePointer) {
  fs::path a = write("a.txt", "a\n");
  launch({"a.txt"});
  ui::Point at = centre("tab-0");
  move_to(at);
  // Hovering alone shows nothing; the tooltip comes only after the wait.
  EXPECT_FALSE(cx_.frame(id()).tooltip_shown());
  cx_.advance_clock(std::chrono::seconds(1));
  ASSERT_TRUE(cx_.frame(id()).tooltip_shown());
  const ui::TextPrimitive* tip = painted(a.string());
  ASSERT_TRUE(tip);
  EXPECT_EQ(colour_of(tip), col(theme().text));
  // At least 20 px below the pointer, so the bubble does not sit under it.
  EXPECT_GE(tip->origin.y, at.y + 20) << "the bubble sits below the pointer";
  auto bubbles = scene().quads();
  // The bubble is a quad in the popover colour that contains the tooltip text's origin.
  EXPECT_TRUE(std::any_of(bubbles.begin(), bubbles.end(), [&](const ui::QuadPrimitive* q) {
    return q->background == col(theme().popover_background) && ui::contains(q->bounds, tip->origin + ui::Point{1, 1});
  }));
  // Moving the pointer off the tab hides the tooltip.
  move_to({600, 500});
  EXPECT_FALSE(cx_.frame(id()).tooltip_shown());
}

// A tooltip belongs to its tab: closing the tab under the pointer takes
// its tooltip away though the next tab slides into the same place, and
// that tab's own tooltip comes after its own wait.
TEST_F(ViewTest, AClosedTabsTooltipGoesWithIt) {
  write("a.txt", "a\n");
  fs::path b = write("b.txt", "b\n"), c = write("c.txt", "c\n");
  launch({"a.txt", "b.txt", "c.txt"});
  // Tab 0 active, so tab 1 is inactive and the middle press closes it without a prompt.
  in_workspace([](Workspace& s, ui::Window& w, Cx& cx) { s.activate(0, w, cx); });
  ui::Point at = centre("tab-1");
  move_to(at);
  cx_.advance_clock(std::chrono::seconds(1));
  ASSERT_TRUE(painted(b.string()));
  // Closing b lets c slide into tab-1's place, under the pointer.
  press(at, MouseButton::Middle);
  ASSERT_EQ(tab_paths().size(), 2u);
  EXPECT_FALSE(cx_.frame(id()).tooltip_shown());
  EXPECT_FALSE(painted(b.string()));
  // A one-pixel move gives a hover event on the new tab, whose tooltip starts its own wait.
  move_to(at + ui::Point{1, 0});
  EXPECT_FALSE(painted(c.string())) << "the new tab's tooltip waits like any other";
  cx_.advance_clock(std::chrono::seconds(1));
  EXPECT_TRUE(painted(c.string()));
}

// A short title is widened to the 110 px minimum; a long one stops at 200 px and its title is cut
// with an ellipsis.
TEST_F(ViewTest, TabsKeepBetween110And200PixelsAndCutLongTitles) {
  std::string long_name = "a_file_name_long_enough_to_be_cut_short.txt";
  write(long_name, "l\n");
  write("b.txt", "b\n");
  launch({long_name, "b.txt"});
  for (size_t i = 0; i < 2; ++i) {
    std::string tab = "tab-" + std::to_string(i);
    bool is_long = tab_paths()[i].filename() == long_name;
    EXPECT_FLOAT_EQ(bounds(tab)->size.width, is_long ? 200 : 110) << tab;
    if (!is_long) continue;
    Lines shown = texts_in(tab);
    ASSERT_FALSE(shown.empty());
    EXPECT_THAT(shown[0], ::testing::EndsWith("…"));
    EXPECT_NE(shown[0], long_name);
  }
}

// Twenty tabs overflow the bar: the tab row reaches the bar's right edge and the empty strip
// beside it has zero width.
TEST_F(ViewTest, TabsWiderThanTheBarScrollSidewaysAndTheEmptyStripShrinksAway) {
  std::vector<std::string> names;
  for (int i = 0; i < 20; ++i) names.push_back(write("file" + std::to_string(i) + ".txt", "x\n").filename().string());
  launch(names);
  std::optional<ui::Bounds> bar = bounds("tab-bar");
  std::optional<ui::Bounds> row = bounds("tabs");
  ASSERT_TRUE(bar && row);
  EXPECT_FLOAT_EQ(ui::right(*row), ui::right(*bar));
  EXPECT_FLOAT_EQ(bounds("tab-bar-empty")->size.width, 0);
  float first = bounds("tab-0")->origin.x;
  // A horizontal scroll of -300 px shifts every tab left by the same 300 px.
  win().simulate_scroll(centre("tabs"), ui::ScrollDelta{ui::ScrollDelta::Unit::Pixels, {-300, 0}});
  cx_.run_until_parked();
  EXPECT_FLOAT_EQ(bounds("tab-0")->origin.x, first - 300);
}

// Turning the sidebar off removes both the sidebar and its title strip, and the main column takes
// the full window width.
TEST_F(ViewTest, HidingTheSidebarRemovesItAndTheTabsStartAtTheLeftEdge) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  in_workspace([](Workspace& s, ui::Window&, Cx& c) {
    s.sidebar = false;
    c.notify();
  });
  EXPECT_FALSE(bounds("sidebar"));
  EXPECT_FALSE(bounds("sidebar-titlebar"));
  EXPECT_FLOAT_EQ(bounds("tab-0")->origin.x, 0) << "no strip is kept for window buttons";
  EXPECT_FLOAT_EQ(bounds("main-column")->size.width, win().bounds().size.width);
}

// ---- status bar

TEST_F(ViewTest, TheStatusBarDescribesTheActiveEditor) {
  write("a.txt", "hello world\nsecond line\n");
  launch({"a.txt"});
  // The indent label is read from the document, so the expected line doesn't depend on how the
  // indent was detected.
  const std::string indent = editor(0).document.indent.label();
  EXPECT_EQ(texts_in("status-bar"), (Lines{"⊗ 0", "⚠ 0", "Ln 1, Col 1", indent, "LF", "Plain Text"}));
  EXPECT_EQ(colour_of(painted("⊗ 0")), col(theme().text_muted));
  EXPECT_EQ(colour_of(painted("⚠ 0")), col(theme().text_muted));

  in_editor(0, [](Editor& e, Editor::Cx&) {
    std::vector<Diagnostic> d(3);
    // Three warnings covering offsets 0–1, 1–2 and 2–3, plus one information diagnostic that
    // neither count includes.
    for (size_t i = 0; i < 3; ++i) d[i] = Diagnostic{"w", std::nullopt, i, i + 1, Severity::Warning};
    d.push_back(Diagnostic{"i", std::nullopt, 0, 1, Severity::Information});
    e.document.set_diagnostics(std::move(d));
    e.document.set_selections(Selections::single(Selection::range(12, 17, false)));
    e.document.crlf = true;
    e.document.language = language::for_path("x.rs");
  });
  EXPECT_EQ(texts_in("status-bar"), (Lines{"⊗ 0", "⚠ 3", "Ln 2, Col 6 (5 selected)", indent, "CRLF", "Rust"}));
  EXPECT_EQ(colour_of(painted("⊗ 0")), col(theme().text_muted));
  EXPECT_EQ(colour_of(painted("⚠ 3")), col(theme().warning));

  in_editor(0, [](Editor& e, Editor::Cx& c) {
    Selections s = Selections::single(Selection::cursor(1));
    // Four cursors at 1, 13, 14 and 15; the primary at 1 gives Ln 1, Col 2, and the count reads 4
    // selections.
    for (size_t at : {13, 14, 15}) s.add(Selection::cursor(at));
    e.document.set_selections(s);
    // The notice is drawn in the normal text colour between the counts and the position.
    e.show_notice("No definition found", c);
  });
  Lines shown = texts_in("status-bar");
  EXPECT_EQ(shown, (Lines{"⊗ 0", "⚠ 3", "No definition found", "Ln 1, Col 2 (4 selections)", indent, "CRLF", "Rust"}));
  EXPECT_EQ(colour_of(painted("No definition found")), col(theme().text));
}

TEST_F(ViewTest, TheStatusBarShowsTheEditorsServerAndAFailureInTheErrorColour) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  // Replaces the manager's list with a single server and points editor 0 at index 0, then redraws.
  auto set_server = [&](ServerStatus status, std::map<std::string, std::string> progress) {
    in_workspace([&](Workspace& s, ui::Window&, Cx& c) {
      s.lsp.update(c, [&](Lsp& l, Lsp::Cx&) {
        l.servers.clear();
        Server server;
        server.spec = language::server("taplo");
        server.candidates = {server.spec};
        server.status = status;
        server.progress = progress;
        l.servers.push_back(std::move(server));
      });
      s.editors[0].update(c, [](Editor& e, Editor::Cx&) { e.server = 0; });
      c.notify();
    });
  };
  const struct {
    ServerStatus status;
    std::map<std::string, std::string> progress;
    const char* text;
    bool failed;
  } cases[] = {
      {ServerStatus::with(ServerStatus::Starting), {}, "taplo: starting…", false},
      {ServerStatus::with(ServerStatus::Running), {}, "taplo", false},
      {ServerStatus::with(ServerStatus::Running), {{"t1", "indexing 3/9"}}, "taplo: indexing 3/9", false},
      {ServerStatus::with(ServerStatus::Failed, "exited with code 1"), {}, "taplo: exited with code 1", true},
  };
  for (const auto& c : cases) {
    set_server(c.status, c.progress);
    const ui::TextPrimitive* t = painted(c.text, "status-bar");
    ASSERT_TRUE(t) << c.text;
    EXPECT_EQ(colour_of(t), col(c.failed ? theme().error : theme().text_muted)) << c.text;
  }
  // An index past the manager's list shows no server at all.
  in_workspace([](Workspace& s, ui::Window&, Cx& c) {
    // An index past the list: the bar keeps only its six other texts.
    s.editors[0].update(c, [](Editor& e, Editor::Cx&) { e.server = 5; });
    c.notify();
  });
  EXPECT_EQ(texts_in("status-bar").size(), 6u);
}

TEST_F(ViewTest, ClickingTheProblemCountsMovesTheFocusedEditorToItsNextProblem) {
  write("a.txt", "one two three\n");
  launch({"a.txt"});
  in_editor(0, [](Editor& e, Editor::Cx&) {
    // One error at offsets 4–7 turns the count to the error colour; clicking the counts moves the
    // selection to 4 and focuses the editor.
    e.document.set_diagnostics({Diagnostic{"bad", std::nullopt, 4, 7, Severity::Error}});
  });
  EXPECT_EQ(colour_of(painted("⊗ 1")), col(theme().error));
  click(centre("problems"));
  EXPECT_EQ(editor(0).document.selections.primary().start(), 4u);
  EXPECT_TRUE(editor_focused(0));
}

// ---- notices

TEST_F(ViewTest, NoticesStackInOrderAndOneClickClearsThemAllWithoutReachingTheEditor) {
  std::string text;
  // Forty lines so there is text under the notices, where a click that passed through would move
  // the caret.
  for (int i = 0; i < 40; ++i) text += "a line of text to be clicked on\n";
  write("a.txt", text);
  launch({"a.txt"});
  in_workspace([](Workspace& s, ui::Window&, Cx& c) {
    for (const char* n : {"first notice", "second notice", "third notice"}) s.notices.emplace_back(n);
    c.notify();
  });
  std::optional<ui::Bounds> area = bounds("notices");
  ASSERT_TRUE(area);
  // The area starts 48 px from the top, ends 20 px from the right edge, and is at most 460 px
  // wide.
  EXPECT_FLOAT_EQ(area->origin.y, 48);
  EXPECT_FLOAT_EQ(ui::right(*area), win().bounds().size.width - 20);
  EXPECT_LE(area->size.width, 460);
  EXPECT_EQ(texts_in("notices"), (Lines{"first notice", "second notice", "third notice"}));
  const ui::TextPrimitive* first = painted("first notice");
  const ui::TextPrimitive* third = painted("third notice");
  EXPECT_LT(first->origin.y, third->origin.y);

  size_t caret = editor(0).document.selections.primary().head;
  // Four pixels into the third notice's text, so the click lands on the notices area.
  click(third->origin + ui::Point{4, 4});
  EXPECT_TRUE(ws().notices.empty());
  EXPECT_FALSE(bounds("notices"));
  EXPECT_EQ(editor(0).document.selections.primary().head, caret) << "the click stayed on the notices";
}

TEST_F(ViewTest, LongNoticesWrapWithinTheirArea) {
  launch();
  in_workspace([](Workspace& s, ui::Window&, Cx& c) {
    // Three 30-character words separated by spaces, wider than the area, so the notice wraps at
    // the spaces into two lines or more and takes the full 460 px.
    s.notices.emplace_back(std::string(30, 'w') + " " + std::string(30, 'x') + " " + std::string(30, 'y'));
    c.notify();
  });
  std::optional<ui::Bounds> area = bounds("notices");
  ASSERT_TRUE(area);
  EXPECT_FLOAT_EQ(area->size.width, 460);
  EXPECT_GE(texts_in("notices").size(), 2u);
}

// A file name wider than the area breaks inside itself: every line stays
// in the notice's box, and none of the name is lost.
TEST_F(ViewTest, ANoticeNamingALongFileStaysInsideItsBox) {
  const std::string name =
      "generated_snapshot_for_the_component_rendering_test_with_dark_theme_and_right_to_left_layout_v2.bin";
  // Content that is refused as binary, so launching produces the notice with the long name.
  write(name, std::string("\0\1\2", 3));
  launch({name});
  ASSERT_EQ(notice_texts(), Lines{"Can't open " + name + ": it looks like a binary file."});
  std::optional<ui::Bounds> area = bounds("notices");
  ASSERT_TRUE(area);
  EXPECT_FLOAT_EQ(area->size.width, 460);
  EXPECT_LE(ui::right(*area), win().bounds().size.width);
  std::string joined;
  for (const ui::TextPrimitive* t : scene().texts()) {
    if (!ui::contains(*area, {t->origin.x + 0.5f, t->origin.y + 0.5f})) continue;
    joined += t->line.text();
    // Inside the border and the padding, 1 + 12 px across and 1 + 8 px down; lines 15 px tall.
    EXPECT_LE(t->origin.x + t->line.width(), ui::right(*area) - 13) << "inside the box: " << t->line.text();
    // Each line's bottom must stay above the bottom border and padding.
    EXPECT_LE(t->origin.y + 15, ui::bottom(*area) - 9) << "inside the box: " << t->line.text();
  }
  // Wrapping may drop spaces at line breaks, so the joined lines are compared with the notice with
  // every space removed.
  auto without_spaces = [](std::string text) {
    std::erase(text, ' ');
    return text;
  };
  EXPECT_EQ(without_spaces(joined), without_spaces(notice_texts()[0]));
}

// In a window too narrow for both side by side, a notice would lie over
// the picker's query field: the notices wait until the picker closes.
TEST_F(ViewTest, NoticesNeverCoverTheOpenPicker) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  // A 1000 by 700 window, too narrow for the notices and the picker side by side.
  win().simulate_resize({{0, 0}, {1000, 700}});
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) {
    s.notices.emplace_back("a notice long enough to reach well into the middle of a window of this width");
    s.open_picker("", w, c);
  });
  std::optional<ui::Bounds> picker = bounds("picker");
  ASSERT_TRUE(picker);
  std::optional<ui::Bounds> notices = bounds("notices");
  // They overlap when the notices' right edge passes the picker's left edge and their top lies
  // above the picker's bottom.
  EXPECT_FALSE(notices && ui::right(*notices) > picker->origin.x && notices->origin.y < ui::bottom(*picker))
      << "a notice lies over the picker";

  // Dismissing closes the picker; the notice was kept meanwhile and shows again.
  in_workspace([](Workspace& s, ui::Window&, Cx& c) { s.on_picker_event(PickerEvent{PickerEvent::Dismissed{}}, c); });
  EXPECT_FALSE(bounds("picker"));
  EXPECT_TRUE(bounds("notices")) << "the notice is back";
  EXPECT_EQ(notice_texts().size(), 1u);
}

// Both sit at the top right of the editor: the notices stand below an open
// find bar, so every control of the bar answers its first click.
TEST_F(ViewTest, NoticesStandBelowTheOpenFindBarWhoseControlsAnswerTheirClicks) {
  write("a.txt", "one two one two one\n");
  write("latin1.txt", "caf\xe9\n");
  launch({"a.txt"});
  // The latin1 file is refused with a notice, and a.txt stays the active editor.
  in_workspace([&](Workspace& s, ui::Window& w, Cx& c) { s.open_path(work() / "latin1.txt", true, w, c); });
  ASSERT_EQ(notice_texts(), Lines{"Can't open latin1.txt: it isn't UTF-8 text."});
  keys("ctrl-f");
  type("one");
  // Two boxes are apart when their intersection has no positive width or height; a missing box
  // counts as not apart.
  auto apart = [&](std::string_view control) {
    std::optional<ui::Bounds> notices = bounds("notices");
    std::optional<ui::Bounds> b = bounds(control);
    if (!notices || !b) return false;
    ui::Bounds both = ui::intersect(*notices, *b);
    return both.size.width <= 0 || both.size.height <= 0;
  };
  auto current = [&] { return editor(0).find_bar->current; };

  for (std::string_view row : {"find-bar", "find-query", "find-case", "find-status", "find-next", "find-close"})
    EXPECT_TRUE(apart(row)) << row;
  // Three matches of "one"; the current one starts at index 0.
  ASSERT_EQ(current(), 0u);
  click(centre("find-next"));
  EXPECT_EQ(current(), 1u) << "the first click on next-match steps";
  click(centre("find-previous"));
  EXPECT_EQ(current(), 0u);
  click(centre("find-case"));
  EXPECT_TRUE(editor(0).find_bar->case_sensitive);
  click(centre("find-expand"));
  ASSERT_TRUE(editor(0).find_bar->show_replace);
  for (std::string_view row : {"find-bar", "find-replace", "replace-one", "replace-all"})
    EXPECT_TRUE(apart(row)) << row;
  // A click on the notices clears them all, so one notice left means every click went to the bar.
  EXPECT_EQ(notice_texts().size(), 1u) << "the clicks went to the bar, not the notices";

  click(centre("find-close"));
  ASSERT_FALSE(editor(0).find_bar);
  std::optional<ui::Bounds> area = bounds("notices");
  ASSERT_TRUE(area);
  // Closing the bar puts the notices back at 48 px.
  EXPECT_FLOAT_EQ(area->origin.y, 48) << "with the bar closed they are back in their place";
}

// ---- the context-menu layer

std::vector<MenuItem> sample_menu() {
  using A = MenuAction;
  // A disabled Close, a separator with no action and an empty label, and an enabled Close Now;
  // both act on tab 0.
  return {{A{A::Close{0}}, "Close", false}, {std::nullopt, "", true}, {A{A::Close{0}}, "Close Now", true}};
}

TEST_F(ViewTest, TheMenuLayerCoversTheWindowWithThePopoverAtItsPoint) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  // Opens the menu with its anchor at (100, 120).
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.show_context_menu(sample_menu(), 100, 120, w, c); });
  ui::Size size = win().bounds().size;
  std::optional<ui::Bounds> layer = bounds("context-menu-layer");
  ASSERT_TRUE(layer);
  EXPECT_EQ(*layer, (ui::Bounds{{0, 0}, size}));
  std::optional<ui::Bounds> popover = bounds("context-menu");
  ASSERT_TRUE(popover);
  EXPECT_EQ(popover->origin, (ui::Point{100, 120}));
  EXPECT_FLOAT_EQ(popover->size.width, 220);
  // 1 + 4 + 24 + 9 + 24 + 4 + 1 gives 67 px.
  EXPECT_FLOAT_EQ(popover->size.height, 1 + 4 + 24 + 9 + 24 + 4 + 1);  // border, padding, rows
  EXPECT_EQ(texts_in("context-menu"), (Lines{"Close", "Close Now"}));
  EXPECT_EQ(colour_of(painted("Close")), col(theme().text_muted)) << "disabled";
  EXPECT_EQ(colour_of(painted("Close Now")), col(theme().text));
  EXPECT_EQ(quads_in("context-menu", col(theme().border)).size(), 1u) << "the separator";
  EXPECT_EQ(quads_in("context-menu", col(theme().popover_background)).size(), 1u);

  // Near the bottom-right corner it opens up and to the left of the point.
  in_workspace([&](Workspace& s, ui::Window& w, Cx& c) {
    // Anchored 10 px in from the bottom-right corner, the popover flips so its bottom-right corner
    // sits on the anchor.
    s.show_context_menu(sample_menu(), size.width - 10, size.height - 10, w, c);
  });
  popover = bounds("context-menu");
  EXPECT_FLOAT_EQ(ui::right(*popover), size.width - 10);
  EXPECT_FLOAT_EQ(ui::bottom(*popover), size.height - 10);
}

TEST_F(ViewTest, PressesBesideThePopoverCloseTheMenuAndPressesOnItDoNot) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  auto open = [&] {
    in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.show_context_menu(sample_menu(), 100, 120, w, c); });
    ASSERT_TRUE(ws().menu_focus.is_focused(window()));
  };
  open();
  // A press on the popover, even a right press, keeps the menu open.
  press(centre("context-menu"), MouseButton::Right);
  EXPECT_TRUE(ws().context_menu) << "a press on the popover stays there";
  pause();
  // A right press outside closes the menu and returns the focus to the editor.
  press({600, 400}, MouseButton::Right);
  EXPECT_FALSE(ws().context_menu);
  EXPECT_TRUE(editor_focused(0));

  open();
  pause();
  press({600, 400}, MouseButton::Left);
  EXPECT_FALSE(ws().context_menu);
  EXPECT_TRUE(editor_focused(0));
  // The caret is still at 0, so the left press closed the menu without reaching the editor under
  // it.
  EXPECT_EQ(editor(0).document.selections.primary().head, 0u) << "the press did not reach the editor";
}

TEST_F(ViewTest, ARowClickClosesTheMenuAndOnlyAnEnabledRowActs) {
  write("a.txt", "a\n");
  launch({"a.txt"});
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.show_context_menu(sample_menu(), 100, 120, w, c); });
  // Clicking the disabled row closes the menu, but no tab is closed.
  click(centre("context-menu-item-0"));  // disabled "Close"
  EXPECT_FALSE(ws().context_menu);
  EXPECT_EQ(ws().editors.size(), 1u);
  EXPECT_TRUE(editor_focused(0));

  pause();
  in_workspace([](Workspace& s, ui::Window& w, Cx& c) { s.show_context_menu(sample_menu(), 100, 120, w, c); });
  // The enabled row runs Close on tab 0, which leaves no editors.
  click(centre("context-menu-item-2"));  // enabled "Close Now"
  EXPECT_FALSE(ws().context_menu);
  EXPECT_TRUE(ws().editors.empty());
}

}  // namespace
}  // namespace velto::workspace
