/*
 * Tests config file loading, keymap template creation, revealing the folder, and applying config
 * to the app: settings, theme, keymap, menus and error reporting. Each fixture test runs in
 * ConfigEnv's temporary HOME. Applying and dispatch run on the test platform, whose opened paths
 * and menus the tests inspect. Key precedence is checked twice: directly against the keymap with
 * hand-made context paths, and through a window whose dispatch tree is built as painting would
 * build it.
 */
#include "app/config/config.h"

#include <gtest/gtest.h>

#include <fstream>

#include "app/config/actions.h"
#include "app/config/keymap.h"
#include "app/config/menus.h"
#include "app/config/settings.h"
#include "app/config/theme.h"
#include "config_env.h"
#include "ui/test/test_platform.h"
#include "ui/window.h"

namespace velto {
namespace {

// Converts the problems to plain strings so they compare with literals and string vectors.
std::vector<std::string> texts(const std::vector<SharedString>& problems) {
  std::vector<std::string> out;
  for (const SharedString& p : problems) out.push_back(p.str());
  return out;
}

class ConfigFiles : public testing::ConfigEnv {};

TEST_F(ConfigFiles, LoadAndModified) {
  // A missing file is a success holding nullopt, not an error.
  EXPECT_EQ(*config::load("config.toml"), std::nullopt);
  EXPECT_EQ(config::modified("config.toml"), std::nullopt);
  write("config.toml", "theme = \"paper\"\n");
  EXPECT_EQ(*config::load("config.toml"), "theme = \"paper\"\n");
  EXPECT_TRUE(config::modified("config.toml").has_value());

  // Content that `load` rejects yields an error. `rfind(prefix, 0) == 0` holds only when the text
  // starts with that prefix.
  write("keymap.toml", "bad \xff\n");
  auto bad = config::load("keymap.toml");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().rfind("Can't read keymap.toml: ", 0), 0u) << bad.error();

  std::filesystem::remove(config_dir() / "config.toml");
  // A folder at the file's path is a read error, not a missing file.
  std::filesystem::create_directory(config_dir() / "config.toml");
  auto folder = config::load("config.toml");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().rfind("Can't read config.toml: ", 0), 0u) << folder.error();

  // Without HOME, both calls report nothing rather than an error.
  home_.unset();
  EXPECT_EQ(*config::load("config.toml"), std::nullopt);
  EXPECT_EQ(config::modified("config.toml"), std::nullopt);
}

TEST_F(ConfigFiles, KeymapFileCreatesTheTemplateOnceAndKeepsAnExistingFile) {
  // The first call writes the template; the second leaves the user's file alone.
  auto path = config::keymap_file();
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(*path, config_dir() / "keymap.toml");
  EXPECT_EQ(read("keymap.toml"), keymap::TEMPLATE);

  write("keymap.toml", "# mine\n");
  ASSERT_TRUE(config::keymap_file().has_value());
  EXPECT_EQ(read("keymap.toml"), "# mine\n");

  home_.unset();
  auto none = config::keymap_file();
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), "Can't determine the config folder because HOME is not set.");
}

TEST_F(ConfigFiles, KeymapFileReportsAFolderItCannotCreate) {
  // A regular file at `.config` blocks creating the folder beneath it.
  std::ofstream(root_ / ".config") << "a file where the folder should be";
  auto path = config::keymap_file();
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().rfind("Can't create keymap.toml: ", 0), 0u) << path.error();
}

TEST_F(ConfigFiles, RevealFolderCreatesTheFolderOpensItAndSaysWhyItCouldNot) {
  ui::TestAppContext cx;
  auto reveal = [&] {
    // The shared result outlives the coroutine. `run_until_parked` drives the task to completion,
    // and `value()` throws if it never wrote the result.
    auto result = std::make_shared<std::optional<Result<void, std::string>>>();
    cx.app()
        .spawn([result](ui::App& app) -> ui::Task<void> {
          ui::Task<Result<void, std::string>> revealing = config::reveal_folder(app);
          *result = co_await revealing;
        })
        .detach();
    cx.run_until_parked();
    return result->value();
  };
  ASSERT_FALSE(std::filesystem::exists(config_dir()));
  auto revealed = reveal();
  ASSERT_TRUE(revealed.has_value()) << revealed.error();
  EXPECT_TRUE(std::filesystem::is_directory(config_dir()));
  // The test platform records every path it was asked to open.
  EXPECT_EQ(cx.platform().opened(), std::vector<std::filesystem::path>{config_dir()});

  // The failure text is reported after the fixed prefix.
  cx.platform().fail_desktop("xdg-open found no program to open it");
  auto failed = reveal();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "Can't show config folder in the file manager: xdg-open found no program to open it");
}

// ---- applying on the test platform

class ConfigApply : public testing::ConfigEnv {
 protected:
  ui::TestAppContext cx;
  std::vector<std::string> apply() { return texts(config::apply(cx.app())); }
  const Settings& settings() { return cx.app().global<Settings>(); }
  const Theme& theme() { return cx.app().global<Theme>(); }

  // The action a stroke sequence runs with the given key contexts, root first.
  std::string run(std::string_view keys, const std::vector<ui::KeyContext>& path) {
    // Each stroke is matched together with the strokes still pending. Matched returns the action
    // name, None returns an empty string, and a partial match appends the stroke. For "ctrl-k
    // ctrl-s", the first stroke pends and the second matches OpenKeymap. Running out of strokes
    // while still pending gives "pending".
    auto strokes = std::get<std::vector<ui::Keystroke>>(ui::parse_keystrokes(keys));
    std::vector<ui::Keystroke> pending;
    for (const ui::Keystroke& stroke : strokes) {
      ui::KeymapMatch m = cx.app().keymap().match(pending, stroke, path);
      if (m.kind == ui::KeymapMatch::Kind::Matched) return std::string(m.action->name());
      if (m.kind == ui::KeymapMatch::Kind::None) return "";
      pending.push_back(stroke);
    }
    return "pending";
  }
};

TEST_F(ConfigApply, NoFolderGivesDefaultsAndNoProblems) {
  // With no HOME there is no config folder, so every default applies.
  home_.unset();
  EXPECT_TRUE(apply().empty());
  EXPECT_EQ(settings(), Settings{});
  EXPECT_EQ(theme().background, Theme::build(PALETTES[0]).background);
  const auto& bindings = cx.app().keymap().bindings();
  // The same count of 170 is expected when keymap.toml fails to parse. Index 108 is the first
  // binding after the first 108.
  ASSERT_EQ(bindings.size(), 108u + 62u);
  EXPECT_EQ(ui::keystrokes_to_string(bindings[0].keystrokes), "ctrl-n");
  EXPECT_EQ(bindings[0].action->name(), "workspace::NewFile");
  EXPECT_EQ(ui::keystrokes_to_string(bindings[108].keystrokes), "down");
  EXPECT_EQ(bindings[108].action->name(), "completion::CompletionNext");
  EXPECT_EQ(bindings.back().action->name(), "workspace::DismissContextMenu");
  EXPECT_EQ(cx.platform().menus().size(), 6u);
}

TEST_F(ConfigApply, CommandBindingsCarryActionAndScopeContext) {
  apply();
  struct Case {
    const char* keys;
    std::vector<ui::KeyContext> path;
    const char* action;
  };
  // Context paths list the root first, as `key_context_path` builds them.
  const std::vector<ui::KeyContext> workspace{{"Workspace"}};
  const std::vector<ui::KeyContext> editor{{"Workspace"}, {"Editor"}};
  const Case cases[] = {
      {"ctrl-n", workspace, "workspace::NewFile"},
      {"ctrl-z", editor, "editor::Undo"},
      {"ctrl-z", workspace, ""},  // editor commands need the editor
      {"ctrl-q", {}, "velto::Quit"},
      {"ctrl-k ctrl-s", {}, "velto::OpenKeymap"},
      {"cmd-k cmd-s", {}, "velto::OpenKeymap"},  // the macOS word reads as Ctrl
      {"f12", editor, "editor::GoToDefinition"},
      {"ctrl-g", workspace, "workspace::GoToLine"},
      {"ctrl-home", editor, "editor::MoveToStart"},
      {"ctrl-left", editor, "editor::MoveWordLeft"},
      {"ctrl-h", editor, "editor::Replace"},
      {"ctrl-tab", workspace, "workspace::NextEditor"},
      {"alt-shift-up", editor, "editor::CopyLineUp"},
  };
  // Streaming `c.keys` names the failing case.
  for (const Case& c : cases) EXPECT_EQ(run(c.keys, c.path), c.action) << c.keys;
}

TEST_F(ConfigApply, FixedBindingsWinWhereTheyApply) {
  // The user file binds escape and home. Fixed context bindings still win where their context is
  // on the path, and home falls through to the file's binding only under Workspace alone.
  write("keymap.toml", "[bindings]\n\"escape\" = \"close_editor\"\n\"home\" = \"save\"\n");
  EXPECT_TRUE(apply().empty());
  const std::vector<ui::KeyContext> editor{{"Workspace"}, {"Editor"}};
  // This differs from the editor path only by the extra "completing" entry, which turns enter into
  // CompletionAccept instead of editor::Newline.
  const std::vector<ui::KeyContext> completing{{"Workspace"}, {"Editor", "completing"}};
  const std::vector<ui::KeyContext> picker_field{{"Workspace"}, {"Picker"}, {"TextField"}};
  const std::vector<ui::KeyContext> tree{{"Workspace"}, {"FileTree"}};
  const std::vector<ui::KeyContext> rename_field{{"Workspace"}, {"FileTree"}, {"TextField"}};
  struct Case {
    const char* keys;
    const std::vector<ui::KeyContext>& path;
    const char* action;
  };
  const Case cases[] = {
      {"enter", completing, "completion::CompletionAccept"},
      {"tab", completing, "completion::CompletionAccept"},
      {"escape", completing, "completion::CompletionDismiss"},
      {"up", completing, "completion::CompletionPrevious"},
      {"down", completing, "completion::CompletionNext"},
      {"pageup", completing, "completion::CompletionPreviousPage"},
      {"pagedown", completing, "completion::CompletionNextPage"},
      {"ctrl-down", completing, "completion::CompletionNext"},
      {"ctrl-up", completing, "completion::CompletionPrevious"},
      {"ctrl-down", editor, ""},
      {"enter", editor, "editor::Newline"},
      {"tab", editor, "editor::Tab"},
      {"up", editor, "editor::MoveUp"},
      {"down", picker_field, "picker::SelectNext"},
      {"up", picker_field, "picker::SelectPrevious"},
      {"ctrl-down", picker_field, "picker::SelectNext"},
      {"ctrl-n", picker_field, "workspace::NewFile"},  // the workspace's key reaches every context
      {"ctrl-a", picker_field, "text_field::SelectAll"},
      {"home", picker_field, "text_field::Home"},
      {"escape", picker_field, "text_field::Cancel"},
      {"ctrl-shift-backspace", rename_field, "text_field::DeleteToStart"},
      {"ctrl-backspace", rename_field, "text_field::DeleteWordLeft"},
      {"delete", rename_field, "text_field::Delete"},
      {"delete", tree, "file_tree::TrashSelected"},
      {"escape", tree, "file_tree::Dismiss"},
      {"home", tree, "file_tree::First"},
      {"home", {{"Workspace"}}, "workspace::Save"},  // the file's binding where no fixed one applies
  };
  for (const Case& c : cases) EXPECT_EQ(run(c.keys, c.path), c.action) << c.keys;
}

// The same precedence through real key dispatch: the window's tree is built
// as painting would build it, and listeners log what reaches them.
struct Views {
  // The workspace handle, an inner handle (used as editor or picker), and a field nested in the
  // picker.
  ui::FocusHandle workspace, inner, field;
};

TEST_F(ConfigApply, DispatchThroughTheWindowFollowsThePrecedence) {
  apply();
  auto [id, view] = cx.open_window<Views>([](ui::Context<Views>& c) {
    return Views{c.focus_handle(), c.focus_handle(), c.focus_handle()};
  });
  ui::Window& window = cx.window(id);
  std::vector<std::string> log;
  // Each listener appends its label; `log` lives for the whole test, so the captured reference
  // stays valid.
  auto logger = [&log](std::string what) {
    return [&log, what](const ui::Action&, ui::Window&, ui::App&) { log.push_back(what); };
  };
  const Views& v = view.read(cx.app());
  // Builds Workspace → Editor by hand, pops both, then focuses inner, giving the dispatch path
  // 0,1. On the second call inner is already focused, but the rebuilt tree is still read fresh at
  // dispatch.
  auto build_editor = [&](bool completing) {
    ui::DispatchTree& tree = window.dispatch_tree();
    tree.clear();
    tree.push_node(ui::KeyContext{"Workspace"}, v.workspace);
    tree.push_node(completing ? ui::KeyContext{"Editor", "completing"} : ui::KeyContext{"Editor"}, v.inner);
    tree.add_listener(ui::action_type_id<editor::Newline>(), logger("newline"));
    tree.add_listener(ui::action_type_id<editor::Tab>(), logger("tab"));
    tree.add_listener(ui::action_type_id<completion::CompletionAccept>(), logger("accept"));
    tree.pop_node();
    tree.pop_node();
    window.focus(v.inner);
  };
  build_editor(true);
  cx.simulate_keystrokes(id, "enter");
  cx.simulate_keystrokes(id, "tab");
  build_editor(false);
  cx.simulate_keystrokes(id, "enter");
  // In the completing editor, enter and tab both resolve to accept; in the plain editor, enter
  // resolves to newline.
  EXPECT_EQ(log, (std::vector<std::string>{"accept", "accept", "newline"}));

  log.clear();
  ui::DispatchTree& tree = window.dispatch_tree();
  tree.clear();
  tree.push_node(ui::KeyContext{"Workspace"}, v.workspace);
  tree.push_node(ui::KeyContext{"Picker"}, v.inner);
  tree.add_listener(ui::action_type_id<picker::SelectNext>(), logger("picker next"));
  // The field sits under the picker. down resolves to picker::SelectNext and reaches the picker's
  // listener, an ancestor of the focused field; home reaches the field's own.
  tree.push_node(ui::KeyContext{"TextField"}, v.field);
  tree.add_listener(ui::action_type_id<text_field::Home>(), logger("field home"));
  tree.pop_node();
  tree.pop_node();
  tree.pop_node();
  window.focus(v.field);
  cx.simulate_keystrokes(id, "down");
  cx.simulate_keystrokes(id, "home");
  EXPECT_EQ(log, (std::vector<std::string>{"picker next", "field home"}));
}

TEST_F(ConfigApply, ProblemsInOrderAndBadConfigKeepsTheGoodSettings) {
  // First run with a broken config.toml: defaults and one problem.
  write("config.toml", "theme = \n");
  auto first = apply();
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].rfind("Invalid config.toml: TOML parse error at line 1, column", 0), 0u) << first[0];
  EXPECT_EQ(settings(), Settings{});

  // Paper selects PALETTES[1], and sidebar_opacity overrides the sidebar alpha.
  write("config.toml", "theme = \"paper\"\nsidebar_opacity = 0.5\n");
  EXPECT_TRUE(apply().empty());
  EXPECT_EQ(settings().theme, ThemeName::Paper);
  EXPECT_FLOAT_EQ(theme().sidebar_background.a, 0.5f);
  EXPECT_EQ(theme().background, Theme::build(PALETTES[1]).background);

  write("config.toml", "font_size = 100\n");
  // Config problems come before keymap ones. The keymap problems run ctrl-j before ctrl-y, not in
  // file order, and cmd is reported as ctrl.
  write("keymap.toml", "[bindings]\n\"cmd-y\" = \"redo_it\"\n\"cmd-u\" = \"outdent\"\n\"cmd-j\" = \"nope\"\n");
  auto problems = apply();
  const std::vector<std::string> expected = {
      "Invalid config.toml: font_size must be between 6 and 72 (found 100)",
      "Skipped keymap.toml binding ctrl-j: unknown command \"nope\"; expected a command name or \"unbind\". "
      "Fix or remove the entry.",
      "Skipped keymap.toml binding ctrl-y: unknown command \"redo_it\"; expected a command name or \"unbind\". "
      "Fix or remove the entry.",
  };
  EXPECT_EQ(problems, expected);
  EXPECT_EQ(settings().theme, ThemeName::Paper);  // the earlier settings stay
  // The valid cmd-u entry is applied although its neighbours were skipped.
  EXPECT_EQ(run("cmd-u", {{"Editor"}}), "editor::Outdent");

  write("config.toml", "theme = \"paper\"\n");
  // An unparsable keymap gives one problem and falls back to the full default set of 170.
  write("keymap.toml", "[bindings\n");
  problems = apply();
  ASSERT_EQ(problems.size(), 1u);
  EXPECT_EQ(problems[0].rfind("Invalid keymap.toml: ", 0), 0u);
  EXPECT_NE(problems[0].find(". Using default shortcuts."), std::string::npos);
  // 0.92 is the paper theme's own alpha, which returns once sidebar_opacity is dropped.
  EXPECT_FLOAT_EQ(theme().sidebar_background.a, 0.92f);  // removing the key restores the theme's own
  EXPECT_EQ(cx.app().keymap().bindings().size(), 170u);
}

TEST_F(ConfigApply, UnreadableFilesResetToDefaults) {
  write("config.toml", "theme = \"dusk\"\n");
  apply();
  std::filesystem::remove(config_dir() / "config.toml");
  std::filesystem::create_directory(config_dir() / "config.toml");
  write("keymap.toml", "\xff\n");
  auto problems = apply();
  // Both files fail to read, config first. Unlike invalid content, unreadable files reset the
  // settings to defaults.
  ASSERT_EQ(problems.size(), 2u);
  EXPECT_EQ(problems[0].rfind("Can't read config.toml: ", 0), 0u);
  EXPECT_EQ(problems[1].rfind("Can't read keymap.toml: ", 0), 0u);
  EXPECT_EQ(settings(), Settings{});
}

TEST_F(ConfigApply, MenusShowTheShortcutsJustBound) {
  // cmd-s is unbound, so Save shows no shortcut. New File still shows Ctrl+N although cmd-shift-d
  // was added.
  write("keymap.toml", "[bindings]\n\"cmd-s\" = \"unbind\"\n\"cmd-shift-d\" = \"new_file\"\n");
  apply();
  const std::vector<ui::Menu>& bar = cx.platform().menus();
  std::vector<std::string> titles;
  for (const ui::Menu& m : bar) titles.push_back(m.title);
  EXPECT_EQ(titles, (std::vector<std::string>{"Velto", "File", "Edit", "Selection", "View", "Go"}));
  const ui::Menu& file = bar[1];
  EXPECT_EQ(file.items[0].label, "New File");
  EXPECT_EQ(file.items[0].shortcut, "Ctrl+N");
  EXPECT_EQ(file.items[3].label, "Save");
  EXPECT_EQ(file.items[3].shortcut, "");
  EXPECT_EQ(file.items[8].label, "Reveal in File Manager");
}

TEST(Menus, ItemsActionsAndUpdateItem) {
  ui::TestAppContext cx;
  std::vector<ui::Menu> bar = menus(cx.app());
  ASSERT_EQ(bar.size(), 6u);
  std::vector<std::size_t> sizes;
  for (const ui::Menu& m : bar) sizes.push_back(m.items.size());
  // The item counts of the six menus, in bar order.
  EXPECT_EQ(sizes, (std::vector<std::size_t>{8, 18, 14, 12, 8, 12}));
  for (const ui::Menu& m : bar)
    for (const ui::MenuItem& item : m.items) {
      if (item.kind == ui::MenuItem::Kind::Action) {
        // Every action-kind item must carry an action; separators and role items are not checked.
        EXPECT_TRUE(item.action) << item.label;
      }
    }
  const ui::Menu& app_menu = bar[0];
  EXPECT_EQ(app_menu.items[2].label, "Check for Updates…");
  EXPECT_EQ(app_menu.items[2].action->name(), "update::CheckForUpdates");
  EXPECT_EQ(app_menu.items[5].label, "Show All");
  EXPECT_EQ(app_menu.items[7].action->name(), "velto::Quit");
  EXPECT_EQ(bar[2].items[0].role, ui::MenuRole::Undo);
  EXPECT_EQ(bar[3].items[0].role, ui::MenuRole::SelectAll);
  EXPECT_EQ(bar[1].items[14].action->name(), "workspace::CloseEditorsToRight");

  // A MenuState version turns item 2 into the restart item, carrying the version in its label.
  cx.app().set_global(MenuState{"1.4.0"});
  std::vector<ui::Menu> ready = menus(cx.app());
  EXPECT_EQ(ready[0].items[2].label, "Restart to Update to 1.4.0");
  EXPECT_EQ(ready[0].items[2].action->name(), "update::RestartToUpdate");
}

TEST(Actions, EveryNamedActionIsDeclared) {
  for (Command c : Command::all()) EXPECT_TRUE(actions::build(c.action())) << c.action();
  for (const ContextBinding& b : CONTEXT_BINDINGS) {
    EXPECT_TRUE(actions::build(b.action)) << b.action;
    // Each context binding's keystroke, action and context must form a valid KeyBinding.
    EXPECT_TRUE(std::holds_alternative<ui::KeyBinding>(ui::KeyBinding::create(b.keystroke, actions::build(b.action), b.context)));
  }
  ui::ActionRegistry registry;
  actions::register_all(registry);
  // The registry registers exactly as many names as `actions::names` lists.
  EXPECT_EQ(registry.names().size(), actions::names().size());
  EXPECT_EQ(registry.build("editor::Undo")->name(), "editor::Undo");
}

}  // namespace
}  // namespace velto
