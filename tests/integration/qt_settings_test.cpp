// The settings window on the Qt backend, offscreen, in the fjord theme
// with a config.toml that turned invalid after it was applied. The picture
// goes to settings_window.png beside the test program; the theme's colours
// must appear where the window's parts are.
#include <gtest/gtest.h>

#include <QImage>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "app/config/actions.h"
#include "app/config/config.h"
#include "app/config/settings.h"
#include "app/config/theme.h"
#include "app/settings/settings_window.h"
#include "integration/qt_fixture.h"
#include "integration/qt_pixels.h"
#include "ui/frame.h"
#include "ui/qt/window.h"

namespace velto::ui::qt {
namespace {

using namespace std::chrono_literals;
using testing::QtAppTest;
using testing::shows;
using testing::spin_until;

using QtSettingsTest = QtAppTest;

// Creates the config directory first; binary mode writes the text byte for byte, with no newline
// translation.
void write_config(const std::string& text) {
  std::filesystem::path dir = *settings::config_dir();
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "config.toml", std::ios::binary) << text;
}

TEST_F(QtSettingsTest, TheWindowShowsInTheThemesColours) {
  actions::register_all(app_->actions());
  write_config("theme = \"fjord\"\n");
  EXPECT_TRUE(config::apply(*app_).empty());
  // Written after apply, so the theme in force stays fjord while the file on disk now holds an
  // invalid tab_size.
  write_config("theme = \"fjord\"\ntab_size = 40\n");

  settings_window::open(*app_);
  std::optional<WindowId> id;
  // Picks the window whose root is a SettingsWindow; if several match, the last one wins.
  for (WindowId w : app_->windows())
    if (app_->window(w)->root<SettingsWindow>()) id = w;
  ASSERT_TRUE(id);
  QtWindow* window = platform_->window(*id);
  // Waits up to a second for the native window to reach the settings size, then refreshes and runs
  // an empty update so a frame is drawn before the picture is taken.
  ASSERT_TRUE(spin_until([&] { return window->content_size() == settings_window::SIZE; }, 1000ms));
  app_->refresh_windows();
  app_->update([](App&) {});

  QImage image = testing::picture(*window, "settings_window.png");
  ASSERT_FALSE(image.isNull());
  float scale = window->scale_factor();
  const Frame& frame = app_->window(*id)->frame().frame();
  // Converts logical coordinates to device pixels, keeping width and height at least one pixel;
  // for example, a width of 0.4 at scale 2 gives 0.8, which truncates to 0 and is raised to 1.
  auto box = [&](float x, float y, float w, float h) {
    return QRect(static_cast<int>(x * scale), static_cast<int>(y * scale), std::max(1, static_cast<int>(w * scale)),
                 std::max(1, static_cast<int>(h * scale)));
  };
  // A missing element fails the expectation but returns empty Bounds, so the remaining checks
  // still run.
  auto bounds = [&](std::string_view element) {
    std::optional<Bounds> b = frame.bounds_of(element);
    EXPECT_TRUE(b) << element;
    return b.value_or(Bounds{});
  };
  const Theme& theme = app_->global<Theme>();
  constexpr int kGlyph = 40;

  EXPECT_TRUE(shows(image, box(4, 4, 2, 2), theme.background)) << "the window's background";
  EXPECT_TRUE(shows(image, box(20, 42, 300, 12), theme.error, kGlyph)) << "the status line";

  // Every probe sits on the toggle's vertical middle: 4 in from the left for the track, 11 in from
  // the right edge for the knob, and 10 outside to the left for the card.
  Bounds toggle = bounds("insert-spaces");  // on: accent track, knob at the right
  float middle = toggle.origin.y + toggle.size.height / 2;
  EXPECT_TRUE(shows(image, box(toggle.origin.x + 4, middle - 1, 2, 2), theme.accent)) << "the track";
  EXPECT_TRUE(shows(image, box(right(toggle) - 11, middle - 1, 2, 2), theme.text)) << "the knob";
  EXPECT_TRUE(shows(image, box(toggle.origin.x - 10, middle - 1, 2, 2), theme::blend(theme.background,
                                                                                     theme.hover_background)))
      << "the section card";

  Bounds fjord = bounds("fjord");
  Bounds night = bounds("night");
  float centre = fjord.origin.x + fjord.size.width / 2;
  // A 4-by-1 strip centred on the top edge samples each theme preview's border.
  EXPECT_TRUE(shows(image, box(centre - 2, fjord.origin.y, 4, 1), theme.accent)) << "the selected theme's border";
  EXPECT_TRUE(shows(image, box(night.origin.x + night.size.width / 2 - 2, night.origin.y, 4, 1), theme.border))
      << "another theme's border";
  Theme night_theme = Theme::build(theme::palette(ThemeName::Night));
  // 18 below the top of the night preview, its own background must show even though fjord is the
  // active theme.
  EXPECT_TRUE(shows(image, box(night.origin.x + night.size.width / 2 - 2, night.origin.y + 18, 4, 4),
                    night_theme.background))
      << "a preview shows its own theme";
}

}  // namespace
}  // namespace velto::ui::qt
