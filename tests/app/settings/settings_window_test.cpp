// The settings window on the test platform: opening it once, the controls
// each writing one key of config.toml, failures in the status line, the
// font-family field, the Edit buttons, and the shortcut recorder's states
// from click to keymap.toml.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "app/config/actions.h"
#include "app/config/config.h"
#include "app/config/keymap.h"
#include "app/settings/settings_window.h"
#include "app/config/config_env.h"
#include "core/log.h"
#include "ui/div.h"
#include "ui/test/test_platform.h"

namespace velto::testing {
namespace {

using namespace std::string_literals;

// A window root that paints one full-size empty div. It gives the tests a second window that is
// not the settings window, for checking focus and where keystrokes go.
struct Other {
  ui::AnyElement render(ui::Window&, ui::Context<Other>&) { return ui::div().size_full(); }
};

class SettingsWindowTest : public ConfigEnv {
 protected:
  ui::App& app() { return cx.app(); }

  // Opens the settings window, tall enough for every row to be clickable.
  void open() {
    // The window is resized to 480 × 6000 so that every row lies inside it and click's
    // centre-of-bounds lands on a laid-out element. refresh_windows and run_until_parked make the
    // next frame use the new size before any bounds are read.
    open_at_its_size();
    // An ASSERT in a void helper only leaves that helper. open_at_its_size's own failed assert
    // returns to here, so this check stops the resize from running on window 0.
    ASSERT_NE(id, 0u);
    cx.test_window(id).simulate_resize({{0, 0}, {480, 6000}});
    app().refresh_windows();
    cx.run_until_parked();
  }
  // At its own 480 × 720, where the sections overflow the body.
  void open_at_its_size() {
    settings_window::open(app());
    cx.run_until_parked();
    // When no settings window exists, find gives nullopt, value_or turns that into 0, and the
    // assert below reports it.
    id = find().value_or(0);
    ASSERT_NE(id, 0u);
  }
  // This returns the first window whose root is a SettingsWindow. Tests that call it expect at
  // most one, and settings_windows checks that separately.
  std::optional<ui::WindowId> find() {
    for (ui::WindowId w : app().windows())
      if (app().window(w)->root<SettingsWindow>()) return w;
    return std::nullopt;
  }
  // The count is what shows that a second settings_window::open brings the existing window forward
  // instead of adding another.
  size_t settings_windows() {
    auto all = app().windows();
    return std::count_if(all.begin(), all.end(), [&](ui::WindowId w) { return app().window(w)->root<SettingsWindow>(); });
  }
  // This dereferences without checking, so id must already name an open settings window.
  ui::Entity<SettingsWindow> view() { return *app().window(id)->root<SettingsWindow>(); }
  const SettingsWindow& state() { return view().read(app()); }
  // No status gives an empty string, so tests can use starts_with and equality directly. Tests
  // that need to tell "none" from "empty" check state().status itself.
  std::string status() { return state().status ? state().status->str() : ""; }

  // This only says whether the element was laid out in the last frame, not whether it lies inside
  // the visible area.
  bool shown(std::string_view element) { return cx.frame(id).bounds_of(element).has_value(); }
  void click(std::string_view element) {
    std::optional<ui::Bounds> b = cx.frame(id).bounds_of(element);
    // Streaming the element name makes a failed lookup say which element was missing.
    ASSERT_TRUE(b) << element;
    // The click lands at the element's centre. For example, bounds {{0, 40}, {480, 16}} give a
    // click at (240, 48). The click is followed by a park so that its handlers and the next frame
    // finish before the test reads state.
    cx.test_window(id).simulate_click({b->origin.x + b->size.width / 2, b->origin.y + b->size.height / 2});
    cx.run_until_parked();
  }
  // The match is on whole painted lines. A message wrapped over several lines will not match its
  // full text.
  bool painted(std::string_view text) {
    std::vector<std::string> lines = cx.frame(id).scene().text_lines();
    return std::find(lines.begin(), lines.end(), text) != lines.end();
  }
  // The first primitive with exactly this text is copied out, so the result stays usable after
  // later frames replace the scene.
  std::optional<ui::TextPrimitive> line(std::string_view text) {
    for (const ui::TextPrimitive* t : cx.frame(id).scene().texts())
      if (t->line.text() == text) return *t;
    return std::nullopt;
  }
  // What is painted after the title and before THEME: the status line's text.
  std::vector<ui::TextPrimitive> status_lines() {
    std::vector<ui::TextPrimitive> lines;
    bool after_title = false;
    for (const ui::TextPrimitive* t : cx.frame(id).scene().texts()) {
      if (t->line.text() == "THEME") break;
      if (after_title) lines.push_back(*t);
      // The flag is set after the push, so the title itself is never collected.
      after_title = after_title || t->line.text() == "Settings";
    }
    return lines;
  }
  // A missing element gives zero bounds instead of failing, so callers comparing positions see a
  // clear mismatch.
  ui::Bounds bounds(std::string_view element) { return cx.frame(id).bounds_of(element).value_or(ui::Bounds{}); }

  ui::TestAppContext cx;
  // Zero means no settings window has been found yet.
  ui::WindowId id = 0;
};

TEST_F(SettingsWindowTest, OpensOnceCentredAndComesToTheFrontAgain) {
  // The tab_size is out of range, so the window opens with a config error in its status line.
  write("config.toml", "tab_size = 40\n");
  Settings in_use;
  in_use.font_size = 15;
  // The window shows the Settings global the app already holds (font 15), not the values it parsed
  // from the file.
  app().set_global(in_use);
  open();
  EXPECT_EQ(app().window(id)->title(), "Settings");
  EXPECT_EQ(cx.test_window(id).title(), "Settings");
  EXPECT_EQ(status(), "Invalid config.toml: tab_size must be between 1 and 16 (found 40)");
  EXPECT_EQ(state().settings.font_size, 15.0f) << "the settings the main window uses";
  EXPECT_TRUE(painted("Invalid config.toml: tab_size must be between 1 and 16 (found 40)"));

  // The newly opened Other window becomes the active one, which the next assert confirms.
  auto [other, _] = cx.open_window<Other>([](ui::Context<Other>&) { return Other{}; });
  ASSERT_EQ(cx.platform().active_window(), &cx.test_window(other));
  // The file becomes valid before the second open. The unchanged status then shows that reopening
  // brings the window forward without reading config.toml again.
  write("config.toml", "");
  settings_window::open(app());
  cx.run_until_parked();
  EXPECT_EQ(settings_windows(), 1u);
  EXPECT_EQ(cx.platform().active_window(), &cx.test_window(id));
  EXPECT_EQ(status(), "Invalid config.toml: tab_size must be between 1 and 16 (found 40)") << "kept as it was";
}

TEST_F(SettingsWindowTest, OpensAFixedWindowCentredOnThePrimaryDisplay) {
  // The second display is the one flagged primary. Centring 480 × 720 on it gives x = 1000 + (1920
  // − 480) / 2 = 1720 and y = 100 + (1080 − 720) / 2 = 280.
  cx.platform().set_displays({{1, {{0, 0}, {800, 600}}, false}, {2, {{1000, 100}, {1920, 1080}}, true}});
  settings_window::open(app());
  cx.run_until_parked();
  id = *find();
  const ui::WindowOptions& options = cx.test_window(id).options();
  EXPECT_EQ(options.bounds, (ui::Bounds{{1720, 280}, {480, 720}}));
  EXPECT_FALSE(options.show_menu_bar);
  EXPECT_FALSE(options.resizable);
  EXPECT_FALSE(options.minimizable);
  EXPECT_TRUE(state().focus_handle.is_focused(*app().window(id)));
}

// A log sink that appends "target message" to a vector it does not own. The vector must outlive
// the sink's installation.
struct LogLines final : log::Sink {
  std::vector<std::string>* lines;
  explicit LogLines(std::vector<std::string>* out) : lines(out) {}
  void write(log::Level, std::string_view target, std::string_view message) override {
    lines->push_back(std::string(target) + " " + std::string(message));
  }
};

TEST_F(SettingsWindowTest, AWindowThatCannotOpenIsLogged) {
  std::vector<std::string> logged;
  // Only error-level records reach the collecting sink.
  log::install(log::Filter::parse("error"), std::make_unique<LogLines>(&logged));
  // The platform is made to fail the next window creation with this message, which should appear
  // in the logged line.
  cx.platform().fail_next_window("no display");
  settings_window::open(app());
  cx.run_until_parked();
  // The collecting sink is replaced before the test ends, because `logged` goes away with the test
  // while the sink still points at it.
  log::install(log::Filter{}, nullptr);
  EXPECT_FALSE(find());
  EXPECT_EQ(logged, std::vector<std::string>{"velto::settings_window failed to open settings: no display"});
}

TEST_F(SettingsWindowTest, AnUnreadableKeymapIsReported) {
  // With a directory standing where keymap.toml should be, reading it fails. The failure is shown
  // in the status line, not as a failed open.
  std::filesystem::create_directories(config_dir() / "keymap.toml");
  open();
  EXPECT_TRUE(status().starts_with("Can't read keymap.toml: ")) << status();
}

TEST_F(SettingsWindowTest, EachControlWritesOneKey) {
  open();
  // Without a config.toml the window holds default Settings and shows no status.
  EXPECT_EQ(state().settings, Settings{});
  EXPECT_FALSE(state().status);
  EXPECT_TRUE(painted("13"));
  // While sidebar_opacity is unset, 92% is shown, and the Reset button stays hidden until the key
  // is written.
  EXPECT_TRUE(painted("92%"));
  EXPECT_FALSE(shown("sidebar-opacity-reset"));

  click("font-size-more");
  // A stepper writes only its own key. Here the shown 13 goes up by one to 14.0.
  EXPECT_EQ(read("config.toml"), "font_size = 14.0\n");
  EXPECT_EQ(state().settings.font_size, 14.0f);
  EXPECT_TRUE(painted("14"));

  // Each step names the element clicked and the whole config.toml expected afterwards. New keys
  // are appended after those already written, in click order.
  struct Step {
    const char* element;
    std::string file;
  };
  for (const Step& step : {
           // The second "paper" click picks the theme already set, and the file stays the same.
           Step{"paper", "font_size = 14.0\ntheme = \"paper\"\n"},
           Step{"paper", "font_size = 14.0\ntheme = \"paper\"\n"},
           Step{"insert-spaces", "font_size = 14.0\ntheme = \"paper\"\ninsert_spaces = false\n"},
           Step{"tab-size-less", "font_size = 14.0\ntheme = \"paper\"\ninsert_spaces = false\ntab_size = 3\n"},
           Step{"auto-update",
                "font_size = 14.0\ntheme = \"paper\"\ninsert_spaces = false\ntab_size = 3\nauto_update = false\n"},
           Step{"sidebar-opacity-more", "font_size = 14.0\ntheme = \"paper\"\ninsert_spaces = false\ntab_size = 3\n"
                                        "auto_update = false\nsidebar_opacity = 0.95\n"},
       }) {
    click(step.element);
    // Streaming the element names the failing step.
    EXPECT_EQ(read("config.toml"), step.file) << step.element;
  }
  EXPECT_EQ(state().settings.theme, ThemeName::Paper);
  EXPECT_TRUE(painted("95%"));
  ASSERT_TRUE(shown("sidebar-opacity-reset"));
  // From the written 0.95, the step down gives 0.9.
  click("sidebar-opacity-less");
  EXPECT_EQ(state().settings.sidebar_opacity, 0.9f);
  // Reset removes the sidebar_opacity line from the file instead of writing a default. The setting
  // goes back to unset, and 92% is shown again.
  click("sidebar-opacity-reset");
  EXPECT_EQ(read("config.toml"), "font_size = 14.0\ntheme = \"paper\"\ninsert_spaces = false\ntab_size = 3\n"
                                 "auto_update = false\n");
  EXPECT_FALSE(state().settings.sidebar_opacity);
  EXPECT_FALSE(shown("sidebar-opacity-reset"));
  EXPECT_TRUE(painted("92%"));
}

TEST_F(SettingsWindowTest, SteppersStepFromTheValueInTheFile) {
  write("config.toml", "font_size = 12.5\n");
  open();
  EXPECT_TRUE(painted("12.5"));
  click("font-size-more");
  // The step adds one to the value parsed from the file without rounding: 12.5 becomes 13.5.
  EXPECT_EQ(read("config.toml"), "font_size = 13.5\n");
}

TEST_F(SettingsWindowTest, SteppersStopAtTheirLimits) {
  write("config.toml", "font_size = 72\ntab_size = 1\nsidebar_opacity = 0.0\n");
  open();
  click("font-size-more");
  click("tab-size-less");
  click("sidebar-opacity-less");
  // The values stay at their limits (72, 1 and 0.0). At least one click still rewrote the file,
  // since the unchanged 72 comes back as 72.0.
  EXPECT_EQ(read("config.toml"), "font_size = 72.0\ntab_size = 1\nsidebar_opacity = 0.0\n");
}

TEST_F(SettingsWindowTest, AFileChangedOutsideShowsAfterTheNextWrite) {
  write("config.toml", "tab_size = 2\n");
  open();
  // The file is changed behind the window's back. It keeps its copy from when it opened until its
  // next write.
  write("config.toml", "# mine\ntab_size = 8\nfont_size = 20\n");
  EXPECT_EQ(state().settings.tab_size, 2u) << "the window does not watch the file";
  click("font-size-more");
  // The step starts from the window's own font size, 13, since the file had none when the window
  // opened. It writes 14.0 over the outside 20. The comment and the outside tab_size stay in the
  // file, and the copy is read back from it.
  EXPECT_EQ(read("config.toml"), "# mine\ntab_size = 8\nfont_size = 14.0\n");
  EXPECT_EQ(state().settings.tab_size, 8u);
  EXPECT_TRUE(painted("8"));
}

TEST_F(SettingsWindowTest, AFailedWriteKeepsTheCopyAndSaysWhy) {
  open();
  write("config.toml", "tab_size = 40\n");
  // The write fails because the file on disk now holds an out-of-range tab_size.
  click("cursor-blink");
  const std::string why = "Can't update config.toml: tab_size must be between 1 and 16 (found 40)";
  EXPECT_EQ(status(), why);
  EXPECT_TRUE(painted(why));
  // After the failure the window's copy still has cursor_blink on, and the file is untouched.
  EXPECT_TRUE(state().settings.cursor_blink);
  EXPECT_EQ(read("config.toml"), "tab_size = 40\n");

  write("config.toml", "tab_size = 4\n");
  click("cursor-blink");
  EXPECT_FALSE(state().status) << "a successful write clears the status";
  // The write succeeds once the file is valid again, and cursor_blink = false is appended after
  // the existing key.
  EXPECT_EQ(read("config.toml"), "tab_size = 4\ncursor_blink = false\n");
}

TEST_F(SettingsWindowTest, AConfirmedFontFamilyIsWrittenTrimmed) {
  config::apply(app());
  open();
  ui::Entity<TextField> field = state().font_field;
  // The field is focused and parked so that focus has moved before the text is typed. Enter then
  // confirms the text.
  auto type_and_confirm = [&](std::string_view text) {
    app().window(id)->focus(field.read(app()).focus_handle);
    cx.run_until_parked();
    cx.simulate_input(id, text);
    cx.simulate_keystrokes(id, "enter");
  };
  type_and_confirm("  Fira Code  ");
  // Blanks around the name are trimmed both in the file and in the field.
  EXPECT_EQ(read("config.toml"), "font_family = \"Fira Code\"\n");
  EXPECT_EQ(field.read(app()).text, "Fira Code");

  // An all-blank name is refused with a status message. The field goes back to the last confirmed
  // name, and the file keeps it.
  type_and_confirm("   ");
  EXPECT_EQ(status(), "Enter a font family name.");
  EXPECT_EQ(field.read(app()).text, "Fira Code");
  EXPECT_EQ(read("config.toml"), "font_family = \"Fira Code\"\n");

  // Leaving the field with a changed text confirms it.
  app().window(id)->focus(field.read(app()).focus_handle);
  cx.run_until_parked();
  cx.simulate_input(id, "Hack");
  // Clicking the body takes focus from the field. That confirms the changed text, and the
  // successful write clears the earlier status.
  click("settings-body");
  EXPECT_EQ(read("config.toml"), "font_family = \"Hack\"\n");
  EXPECT_FALSE(state().status);
}

TEST_F(SettingsWindowTest, EditMakesSureTheFileExists) {
  open();
  // Edit creates a missing config.toml as an empty file.
  click("edit-config");
  EXPECT_TRUE(std::filesystem::is_regular_file(config_dir() / "config.toml"));
  EXPECT_EQ(read("config.toml"), "");
  write("config.toml", "tab_size = 2\n");
  click("edit-config");
  EXPECT_EQ(read("config.toml"), "tab_size = 2\n") << "an existing file is left alone";
  click("edit-keymap");
  // A missing keymap.toml is created holding the keymap template.
  EXPECT_EQ(read("keymap.toml"), keymap::TEMPLATE);
  EXPECT_FALSE(state().status);

  // With HOME unset the config folder can't be found, so Edit reports that in the status line.
  home_.unset();
  click("edit-config");
  EXPECT_EQ(status(), "Can't determine the config folder because HOME is not set.");
}

TEST_F(SettingsWindowTest, AFolderTheDesktopCannotShowIsReportedInTheStatusLine) {
  open();
  click("open-folder");
  // The platform records each path it was asked to show. Here that is the config folder, once.
  EXPECT_EQ(cx.platform().opened(), std::vector<std::filesystem::path>{config_dir()});
  EXPECT_FALSE(state().status);

  // The next desktop open fails with this reason, and the reason is appended to the status
  // message.
  cx.platform().fail_desktop("xdg-open found no program to open it");
  click("open-folder");
  const std::string why = "Can't show config folder in the file manager: xdg-open found no program to open it";
  EXPECT_EQ(status(), why);
  std::vector<std::string> lines = cx.frame(id).scene().text_lines();
  // The message may wrap, so only its first painted line is checked, by prefix.
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("Can't show config folder");
  })) << "the status line shows it";
}

// ---- the status line

constexpr float STATUS_LINE_HEIGHT = 14;  // 11 px text, lines 1.25 times as tall

// Spaces and newlines are dropped so that wrapped text, whose line breaks may move or drop spaces,
// can be compared with the unwrapped message.
std::string without_blanks(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c != ' ' && c != '\n') out += c;
  return out;
}

TEST_F(SettingsWindowTest, AConfigErrorShowsWholeAboveTheSections) {
  // The first quotes the file over five lines; the second's last line is
  // wider than the window; the last two hold a word wider than it: the
  // theme's marks and the key itself.
  const std::string long_key = std::string(150, 'k') + " = 1\n";
  // The `s` suffix makes every element a std::string, so the braced list has one type together
  // with long_key.
  for (std::string config : {"font_family = [\n  \"A\",\n  \"B\"\n]\n"s, "font_families = \"A\"\n"s,
                             "theme = \"One Dark Pro Darker High Contrast Edition for Night Owls\"\n"s, long_key}) {
    SCOPED_TRACE(config);
    write("config.toml", config);
    // Each pass opens at the real 480 × 720. This relies on the previous pass having closed its
    // window, so that find picks up the new one.
    open_at_its_size();
    ASSERT_TRUE(status().starts_with("Invalid config.toml: TOML parse error at line 1")) << status();
    // Only the theme case is checked for how its message ends.
    ASSERT_TRUE(status().ends_with("`dusk`") || !config.starts_with("theme")) << status();
    std::vector<ui::TextPrimitive> lines = status_lines();
    std::string text;
    for (const ui::TextPrimitive& l : lines) text += l.line.text();
    EXPECT_EQ(without_blanks(text), without_blanks(status())) << "every line is painted";

    ui::Bounds box = bounds("settings-status");
    float below = box.origin.y;
    for (const ui::TextPrimitive& l : lines) {
      EXPECT_GE(l.origin.y, below) << "under the line before: " << l.line.text();
      // Each line must start no higher than the bottom of the one before, where a bottom is origin
      // + 14.
      below = l.origin.y + STATUS_LINE_HEIGHT;
      // Each line must end at least 24 px inside the box's right edge, the padding on each side.
      EXPECT_LE(l.origin.x + l.line.width(), ui::right(box) - 24) << "wrapped within its padding: " << l.line.text();
    }
    // The THEME heading sits 16 px below the bottom of the last status line.
    EXPECT_EQ(line("THEME")->origin.y, below + 16) << "the sections start a gap under its last line";
    EXPECT_EQ(ui::bottom(box), below) << "the box grows to hold them";

    // The close must be accepted so that the next pass's open creates a fresh window.
    ASSERT_TRUE(cx.test_window(id).simulate_close_request());
    cx.run_until_parked();
  }
}

// Empty or of one line, the status line is 16 px tall under the 40 px
// title: THEME is where it has always been, one 16 px gap lower.
TEST_F(SettingsWindowTest, AnEmptyOrOneLineStatusLeavesTheSectionsInPlace) {
  open();
  // The status box takes 16 px below the 40 px title even when empty. THEME's 72 is 40 + 16 + the
  // 16 px gap.
  EXPECT_EQ(bounds("settings-status"), (ui::Bounds{{0, 40}, {480, 16}}));
  EXPECT_EQ(line("THEME")->origin.y, 72);

  write("config.toml", "tab_size = 40\n");
  // The failed write leaves a short one-line status.
  click("cursor-blink");
  std::vector<ui::TextPrimitive> lines = status_lines();
  ASSERT_EQ(lines.size(), 1u) << status();
  EXPECT_EQ(lines[0].origin, (ui::Point{24, 40})) << "lined up with the section titles";
  EXPECT_EQ(bounds("settings-status"), (ui::Bounds{{0, 40}, {480, 16}}));
  EXPECT_EQ(line("THEME")->origin.y, 72);

  // With a valid empty file the next click succeeds and clears the status, so the box holds no
  // lines.
  write("config.toml", "");
  click("cursor-blink");
  ASSERT_FALSE(state().status);
  EXPECT_TRUE(status_lines().empty());
  EXPECT_EQ(line("THEME")->origin.y, 72);
}

// A message taller than a third of the window scrolls inside the status
// line: its end and every section stay within reach.
TEST_F(SettingsWindowTest, AVeryLongStatusScrollsWithinAThirdOfTheWindow) {
  // A 5000-character theme value gives a parse error far too long to fit.
  write("config.toml", "theme = \"" + std::string(5000, 'x') + "\"\n");
  open_at_its_size();
  ASSERT_TRUE(status().starts_with("Invalid config.toml: TOML parse error at line 1")) << status();
  // The box is capped at 240 px, a third of the 720 px window. THEME then sits at 40 + 240 + 16 =
  // 296.
  const ui::Bounds box{{0, 40}, {480, 240}};
  EXPECT_EQ(bounds("settings-status"), box);
  EXPECT_EQ(line("THEME")->origin.y, 296) << "the sections start a gap under it";
  // A line counts as in the box only if its whole 14 px height lies between y 40 and 280.
  auto in_box = [&](const ui::TextPrimitive& l) {
    return l.origin.y >= box.origin.y && l.origin.y + STATUS_LINE_HEIGHT <= ui::bottom(box);
  };
  std::vector<ui::TextPrimitive> lines = status_lines();
  // More than 60 lines need over 840 px, far more than the 240 px box, so the last line starts out
  // of view.
  ASSERT_GT(lines.size(), 60u);
  EXPECT_TRUE(in_box(lines.front()));
  EXPECT_FALSE(in_box(lines.back()));

  // The point (240, 160) lies inside the status box. A huge upward delta scrolls the message to
  // its end without moving the body.
  cx.test_window(id).simulate_scroll({240, 160}, ui::ScrollDelta{ui::ScrollDelta::Unit::Pixels, {0, -100000}});
  cx.run_until_parked();
  lines = status_lines();
  EXPECT_TRUE(in_box(lines.back())) << "the end of the message: " << lines.back().line.text();
  EXPECT_TRUE(std::string(lines.back().line.text()).ends_with("`dusk`")) << lines.back().line.text();
  EXPECT_EQ(line("THEME")->origin.y, 296) << "the body keeps its place";

  ui::Bounds body = bounds("settings-body");
  // The body reaches the bottom of the window, so its own scroll can bring the last section into
  // view.
  EXPECT_EQ(ui::bottom(body), settings_window::SIZE.height);
  cx.test_window(id).simulate_scroll({240, body.origin.y + 100},
                                     ui::ScrollDelta{ui::ScrollDelta::Unit::Pixels, {0, -100000}});
  cx.run_until_parked();
  // The last text painted is the last row of the last section.
  const ui::TextPrimitive* last = cx.frame(id).scene().texts().back();
  EXPECT_GE(last->origin.y, body.origin.y) << "the last section's last row is in sight: " << last->line.text();
  EXPECT_LE(last->origin.y + 16, ui::bottom(body)) << last->line.text();
}

// ---- the shortcut recorder

class RecorderTest : public SettingsWindowTest {
 protected:
  // Actions are registered and the config applied so that Command::by_name finds the commands and
  // bound keys such as ctrl-w work in the window.
  void SetUp() override {
    SettingsWindowTest::SetUp();
    actions::register_all(app().actions());
    config::apply(app());
  }
  std::optional<Command> recording() { return state().recording; }
  // An interceptor is held while a recording is running, and it takes the keystrokes.
  bool intercepting() { return state().interceptor.has_value(); }
};

TEST_F(RecorderTest, ClicksStartSwitchAndCancel) {
  open();
  Command new_file = *Command::by_name("new_file");
  Command open_cmd = *Command::by_name("open");
  click("keys-new_file");
  EXPECT_EQ(recording(), new_file);
  EXPECT_TRUE(intercepting());
  EXPECT_TRUE(painted("Press shortcut\xE2\x80\xA6"));
  // Clicking the cell being recorded cancels the recording.
  click("keys-new_file");
  EXPECT_EQ(recording(), std::nullopt);
  EXPECT_FALSE(intercepting());
  EXPECT_FALSE(painted("Press shortcut\xE2\x80\xA6"));

  click("keys-new_file");
  // Clicking another cell moves the recording there instead of cancelling it.
  click("keys-open");
  EXPECT_EQ(recording(), open_cmd);
  cx.simulate_keystrokes(id, "shift");
  cx.simulate_keystrokes(id, "ctrl-shift");
  // Modifiers alone, even combined, leave the recording waiting for a real key.
  EXPECT_EQ(recording(), open_cmd) << "modifiers alone wait for a key";

  // Keys of other windows are swallowed and change nothing.
  int shown_all = 0;
  app().on_action<ShowAll>([&](const ShowAll&, ui::App&) { ++shown_all; });
  // f9 is bound to a counting ShowAll action, so the test can see whether a key in another window
  // reached its action.
  app().bind_keys({std::get<ui::KeyBinding>(ui::KeyBinding::create("f9", std::make_shared<ShowAll>(), ""))});
  auto [other, _] = cx.open_window<Other>([](ui::Context<Other>&) { return Other{}; });
  cx.simulate_keystrokes(other, "f9");
  EXPECT_EQ(shown_all, 0);
  EXPECT_EQ(recording(), open_cmd);

  click("keys-open");
  // Once the recording ends and the interceptor is gone, f9 reaches its action again.
  cx.simulate_keystrokes(other, "f9");
  EXPECT_EQ(shown_all, 1) << "keys work again once the recording ends";
}

TEST_F(RecorderTest, ClosingTheWindowEndsTheRecording) {
  open();
  int shown_all = 0;
  app().on_action<ShowAll>([&](const ShowAll&, ui::App&) { ++shown_all; });
  app().bind_keys({std::get<ui::KeyBinding>(ui::KeyBinding::create("f9", std::make_shared<ShowAll>(), ""))});
  auto [other, _] = cx.open_window<Other>([](ui::Context<Other>&) { return Other{}; });
  click("keys-new_file");
  // Closing the window while recording must remove the interceptor. Otherwise f9 below would still
  // be swallowed.
  ASSERT_TRUE(cx.test_window(id).simulate_close_request());
  cx.run_until_parked();
  EXPECT_FALSE(find());
  cx.simulate_keystrokes(other, "f9");
  EXPECT_EQ(shown_all, 1);
}

TEST_F(RecorderTest, AStrokeTakenByAnotherCommandIsRefused) {
  open();
  click("keys-new_file");
  // ctrl-w is Close Editor's default, so the stroke is refused. The recording ends, ctrl-w does
  // not close the window, and no keymap.toml is written.
  cx.simulate_keystrokes(id, "ctrl-w");
  EXPECT_EQ(status(), "Ctrl+W is already assigned to Close Editor. Choose another shortcut.");
  EXPECT_EQ(recording(), std::nullopt);
  EXPECT_FALSE(intercepting());
  EXPECT_TRUE(find()) << "ctrl-w did not close the window";
  EXPECT_FALSE(std::filesystem::exists(config_dir() / "keymap.toml"));

  click("keys-new_file");
  // Escape is recorded like any other stroke and checked for conflicts, not used to cancel.
  cx.simulate_keystrokes(id, "escape");
  EXPECT_EQ(status(), "Escape is already assigned to Single Cursor / Close. Choose another shortcut.");

  click("keys-new_file");
  cx.simulate_keystrokes(id, "ctrl-g");  // Control+G
  EXPECT_EQ(status(), "Ctrl+G is already assigned to Go to Line\xE2\x80\xA6 Choose another shortcut.");

  click("keys-close_editor");
  // Recording a command's own default is no conflict. Since it changes nothing, the file is
  // written as the bare template.
  cx.simulate_keystrokes(id, "ctrl-w");
  EXPECT_FALSE(state().status) << "its own default is no conflict";
  EXPECT_EQ(read("keymap.toml"), keymap::TEMPLATE);
}

// The Keyboard sections lie far below the top of the body: scrolled to
// them, a refusal is still in sight, and the body stays scrolled.
TEST_F(RecorderTest, ARefusalIsInSightWhereverTheBodyIsScrolled) {
  open_at_its_size();
  ASSERT_EQ(cx.test_window(id).bounds().size, settings_window::SIZE);
  // This is the cell's offset from the body's top. It changes only when the body scrolls.
  auto cell_in_body = [&] { return bounds("keys-new_file").origin.y - bounds("settings-body").origin.y; };
  ui::Bounds body = bounds("settings-body");
  float far = cell_in_body();
  ASSERT_GT(far, body.size.height) << "out of sight before scrolling";
  cx.test_window(id).simulate_scroll({240, body.origin.y + 100},
                                     ui::ScrollDelta{ui::ScrollDelta::Unit::Pixels, {0, 200 - far}});
  cx.run_until_parked();
  ASSERT_EQ(cell_in_body(), 200);

  click("keys-new_file");
  cx.simulate_keystrokes(id, "ctrl-w");
  const std::string why = "Ctrl+W is already assigned to Close Editor. Choose another shortcut.";
  ASSERT_EQ(status(), why);
  std::optional<ui::TextPrimitive> shown = line(why);
  ASSERT_TRUE(shown);
  // The mask is the area the text is clipped to. The line must lie inside both the mask and the
  // window.
  ui::Bounds seen = shown->mask;
  EXPECT_GE(shown->origin.y, std::max(seen.origin.y, 0.0f));
  EXPECT_LE(shown->origin.y + STATUS_LINE_HEIGHT, std::min(ui::bottom(seen), settings_window::SIZE.height));
  EXPECT_EQ(cell_in_body(), 200) << "the body keeps its scroll";
}

TEST_F(RecorderTest, ARecordedStrokeIsSavedAndResetRemovesIt) {
  open();
  const std::string T(keymap::TEMPLATE);
  click("keys-open");
  cx.simulate_keystrokes(id, "f7");
  // Recording appends an unbind for the command's default ctrl-o, then the new binding, after the
  // template.
  EXPECT_EQ(read("keymap.toml"), T + "\"ctrl-o\" = \"unbind\"\n\"f7\" = \"open\"\n");
  EXPECT_EQ(recording(), std::nullopt);
  EXPECT_FALSE(state().status);
  Command open_cmd = *Command::by_name("open");
  EXPECT_TRUE(std::find(state().keys.begin(), state().keys.end(), KeyPair{"f7", open_cmd}) != state().keys.end())
      << "the keys are read again";
  EXPECT_TRUE(painted("F7"));
  ASSERT_TRUE(shown("reset-open"));

  // A Reset ends any recording.
  click("keys-new_file");
  // Reset ends the running recording and strips the command's lines, leaving the template.
  click("reset-open");
  EXPECT_EQ(recording(), std::nullopt);
  EXPECT_FALSE(intercepting());
  EXPECT_EQ(read("keymap.toml"), T);
  EXPECT_FALSE(shown("reset-open"));
  EXPECT_TRUE(painted("Ctrl+O"));

  // Not recording, ctrl-w closes the window.
  cx.simulate_keystrokes(id, "ctrl-w");
  EXPECT_FALSE(find());
}

TEST_F(RecorderTest, TheKeymapIsReadAgainAfterASave) {
  open();
  // The file is changed outside the window, so the window does not see the f6 line yet.
  write("keymap.toml", "[bindings]\n\"f6\" = \"save\"\n");
  EXPECT_FALSE(shown("reset-save")) << "the window does not watch the file";
  click("keys-new_file");
  cx.simulate_keystrokes(id, "f8");
  // The conflict check uses the keys the window read at open, in which F8 belongs to Next Problem.
  EXPECT_EQ(status(), "F8 is already assigned to Next Problem. Choose another shortcut.");
  click("keys-new_file");
  cx.simulate_keystrokes(id, "ctrl-alt-n");  // Control+Alt+N
  // The save reads the current file, keeps its f6 line, and adds ctrl-n's unbind and the new line.
  EXPECT_EQ(read("keymap.toml"),
            "[bindings]\n\"f6\" = \"save\"\n\"ctrl-n\" = \"unbind\"\n\"ctrl-alt-n\" = \"new_file\"\n");
  EXPECT_TRUE(painted("Ctrl+Alt+N"));
  // After the save the keys are read again, so the outside f6 binding now shows its Reset.
  EXPECT_TRUE(shown("reset-save"));
  EXPECT_TRUE(shown("reset-new_file"));
}

}  // namespace
}  // namespace velto::testing
