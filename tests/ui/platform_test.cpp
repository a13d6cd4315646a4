/*
 * Checks the application's platform-facing services against the test platform: modal prompts, open
 * and save panels, the clipboard, quit hooks, desktop integration (opened paths, reveal/open,
 * hide, cursor, displays) and action dispatch and lookup by name. Each test builds a fresh
 * TestAppContext, drives it through the App API and inspects what the test platform recorded. Work
 * that is spawned only moves when the test calls run_until_parked or advance_clock, so assertions
 * sit after those calls.
 */
#include "ui/platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/test/test_platform.h"

namespace velto::ui {
namespace {

using namespace std::chrono_literals;

// Empty root view type; the prompt test only needs some window to attach prompts to.
struct Doc {};
// Declares the Undo action under the name "editor::Undo", which the registry test looks up by that
// string.
VELTO_UI_ACTION(Undo, "editor::Undo");

// Three prompts on one window end three ways: answered while pending (index 1), answered by a
// script set before asking (index 2), and left pending until the window is removed (no value).
TEST(Prompts, AnswerWithTheButtonIndexOrNothingWhenTheWindowGoes) {
  TestAppContext cx;
  auto [id, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; });
  // Shared between the spawned tasks and the test so the final check can read every answer in
  // arrival order.
  auto answers = std::make_shared<std::vector<std::optional<size_t>>>();
  auto ask = [&] {
    // The window id is copied into the capture so each spawned task keeps its own value.
    return cx.app().spawn([answers, id = id](App& app) -> Task<void> {
      OneshotReceiver<size_t> rx = app.prompt(
          id, PromptRequest{PromptLevel::Warning, "Do you want to save the changes you made to a.rs?",
                            "Your changes will be lost if you don't save them.", {"Save", "Don't Save", "Cancel"}});
      std::optional<size_t> answer = co_await rx.recv();
      answers->push_back(answer);
    });
  };
  Task<void> first = ask();
  // Lets the task run up to its co_await, so the prompt is pending on the platform before it is
  // inspected.
  cx.run_until_parked();
  ASSERT_TRUE(cx.platform().has_pending_prompt());
  EXPECT_EQ(cx.platform().pending_prompt()->buttons[1], "Don't Save");
  cx.platform().answer_prompt(1);
  cx.run_until_parked();

  // Setting the answer before the prompt exists means the second prompt resolves with 2 without
  // ever showing as pending.
  cx.platform().script_prompt_answer(2);
  Task<void> second = ask();
  cx.run_until_parked();

  Task<void> third = ask();
  cx.run_until_parked();
  // The third prompt is still pending; removing its window resolves the receiver with no value,
  // which appends std::nullopt.
  cx.app().update_window(id, [](Window& w, App&) { w.remove(); });
  cx.run_until_parked();
  EXPECT_EQ(*answers, (std::vector<std::optional<size_t>>{1, 2, std::nullopt}));
}

// The open panel is scripted, so it answers at once with two paths; the save panel is not, so the
// task waits on it until the test cancels it.
TEST(Panels, ScriptedAndLateAnswers) {
  TestAppContext cx;
  auto results = std::make_shared<std::vector<std::string>>();
  cx.platform().script_open_panel(std::vector<std::filesystem::path>{"/p/a", "/p/b"});
  Task<void> task = cx.app().spawn([results](App& app) -> Task<void> {
    auto open = app.prompt_for_paths(OpenPanelOptions{true, true, true, "Open"});
    auto paths = co_await open.recv();
    // The outer check is for a received value, the inner one for an answer with paths; 99 only
    // shows up if either is missing.
    results->push_back(std::to_string(paths && *paths ? (*paths)->size() : 99));
    auto save = app.prompt_for_new_path(SavePanelOptions{"/p/src", "a.rs"});
    auto path = co_await save.recv();
    results->push_back(path && *path ? (*path)->string() : "cancelled");
  });
  cx.run_until_parked();
  // The save request is recorded only once the open panel's answer has let the task reach
  // prompt_for_new_path.
  ASSERT_EQ(cx.platform().save_panel_requests().size(), 1u);
  EXPECT_EQ(cx.platform().save_panel_requests()[0].suggested_name, "a.rs");
  EXPECT_EQ(cx.platform().open_panel_requests()[0].prompt, "Open");
  // Returns true here because a save request was pending; answering with std::nullopt is a cancel,
  // so the task records "cancelled".
  EXPECT_TRUE(cx.platform().answer_save_panel(std::nullopt));
  cx.run_until_parked();
  EXPECT_EQ(*results, (std::vector<std::string>{"2", "cancelled"}));
}

// Metadata written with an entry comes back with it, and a later plain write replaces the whole
// entry, metadata included.
TEST(Clipboard, KeepsEntriesWithMetadata) {
  TestAppContext cx;
  // Nothing has been written yet, so the read gives an empty result.
  EXPECT_FALSE(cx.app().read_from_clipboard());
  cx.app().write_to_clipboard(ClipboardItem::with_metadata("line\n", "{\"whole_lines\":true}"));
  auto item = cx.app().read_from_clipboard();
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text(), "line\n");
  EXPECT_EQ(item->metadata(), "{\"whole_lines\":true}");
  cx.app().write_to_clipboard(ClipboardItem::plain("x"));
  EXPECT_EQ(cx.app().read_from_clipboard()->metadata(), std::nullopt);
}

// Hooks run one after another: the first sleeps 500 ms, so neither the later hook nor the platform
// quit happens until the clock is advanced.
TEST(Quit, HooksAreAwaitedInRegistrationOrderThenThePlatformQuits) {
  TestAppContext cx;
  auto log = std::make_shared<std::vector<std::string>>();
  Subscription updater = cx.app().on_app_quit([log](App&) -> Task<void> {
    log->push_back("install update");
    co_await sleep_for(500ms);
    log->push_back("installed");
  });
  Subscription dropped = cx.app().on_app_quit([log](App&) -> Task<void> {
    log->push_back("never");
    co_return;
  });
  Subscription workspace = cx.app().on_app_quit([log](App&) -> Task<void> {
    log->push_back("save session");
    co_return;
  });
  // Replacing the subscription unregisters its hook before the quit starts, so "never" is never
  // logged.
  dropped = Subscription();
  cx.platform().simulate_quit_request();  // as when the session ends
  cx.app().quit();  // a second request while quitting changes nothing
  cx.run_until_parked();
  // The first hook is suspended in its sleep; the third waits behind it, and the platform has not
  // yet been told to quit.
  EXPECT_EQ(*log, std::vector<std::string>{"install update"});
  EXPECT_EQ(cx.platform().quit_count(), 0u);
  cx.advance_clock(500ms);
  EXPECT_EQ(*log, (std::vector<std::string>{"install update", "installed", "save session"}));
  // One platform quit, even though quitting was requested twice.
  EXPECT_EQ(cx.platform().quit_count(), 1u);
}

// Entity state that owns its quit-hook subscription, so the hook is registered for as long as the
// Holder lives.
struct Holder {
  Subscription hook;
};

// Two entities register quit hooks; dropping the only handle to the first means its hook is
// skipped, while the other still runs before the platform quits.
TEST(Quit, EntityHookIsSkippedOnceTheEntityIsGone) {
  TestAppContext cx;
  auto log = std::make_shared<std::vector<std::string>>();
  auto holder = std::make_optional(cx.app().new_entity<Holder>([log](Context<Holder>& c) {
    Holder h;
    h.hook = c.on_app_quit([log](Holder&, Context<Holder>&) -> Task<void> {
      log->push_back("entity hook");
      co_return;
    });
    return h;
  }));
  Entity<Holder> kept = cx.app().new_entity<Holder>([log](Context<Holder>& c) {
    Holder h;
    h.hook = c.on_app_quit([log](Holder&, Context<Holder>&) -> Task<void> {
      log->push_back("kept hook");
      co_return;
    });
    return h;
  });
  // Releases the first entity's handle before quitting.
  holder.reset();
  cx.app().quit();
  cx.run_until_parked();
  EXPECT_EQ(*log, std::vector<std::string>{"kept hook"});
  EXPECT_EQ(cx.platform().quit_count(), 1u);
}

// Desktop calls answer without running the loop: opened paths reach the handler and reveal/open
// results can be read with try_recv right away.
TEST(Desktop, OpenPathsRevealOpenHideShowCursorDisplays) {
  TestAppContext cx;
  auto [tx, rx] = unbounded<std::vector<std::filesystem::path>>();
  // The handler forwards each batch of paths into an unbounded channel so the test can read it
  // afterwards.
  cx.app().on_open_paths([tx = std::move(tx)](std::vector<std::filesystem::path> paths) { tx.send(std::move(paths)); });
  cx.platform().simulate_open_paths({"/tmp/a", "/tmp/b"});
  auto got = rx.try_recv();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->size(), 2u);

  // The outer optional says a result arrived, the inner Result says whether the desktop call
  // succeeded.
  std::optional<Result<void, std::string>> shown = cx.app().reveal_path("/p/a.rs").try_recv();
  EXPECT_TRUE(shown && *shown);
  shown = cx.app().open_with_system("/p").try_recv();
  EXPECT_TRUE(shown && *shown);
  EXPECT_EQ(cx.platform().revealed(), std::vector<std::filesystem::path>{"/p/a.rs"});
  EXPECT_EQ(cx.platform().opened(), std::vector<std::filesystem::path>{"/p"});
  const std::string why = "xdg-open could not be started (No such file or directory)";
  // From here on, desktop calls fail with this message instead of being recorded.
  cx.platform().fail_desktop(why);
  std::optional<Result<void, std::string>> revealed = cx.app().reveal_path("/p/b.rs").try_recv();
  ASSERT_TRUE(revealed && !*revealed);
  EXPECT_EQ(revealed->error(), why);
  std::optional<Result<void, std::string>> opened = cx.app().open_with_system("/q").try_recv();
  ASSERT_TRUE(opened && !*opened);

  auto [id, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; });
  // Hiding the application minimizes its window on the test platform; unhide_all restores it.
  cx.app().hide();
  EXPECT_TRUE(cx.platform().window(id)->minimized());
  cx.app().unhide_all();
  EXPECT_FALSE(cx.platform().window(id)->minimized());

  cx.app().set_cursor_style(CursorStyle::IBeam);
  EXPECT_EQ(cx.platform().cursor(), CursorStyle::IBeam);
  // The test platform reports exactly one display, and it is the primary one.
  ASSERT_EQ(cx.app().displays().size(), 1u);
  EXPECT_TRUE(cx.app().displays()[0].primary);
}

// Every application-level handler for an action runs on dispatch, in registration order; one
// registered during a dispatch only runs from the next dispatch.
TEST(Actions, EveryApplicationHandlerRunsInRegistrationOrder) {
  TestAppContext cx;
  std::vector<std::string> log;
  cx.app().on_action<Undo>([&](const Undo&, App& app) {
    log.push_back("first");
    // Added while the first dispatch is running, so it is absent from the first log and last in
    // the second.
    app.on_action<Undo>([&](const Undo&, App&) { log.push_back("late"); });
  });
  cx.app().on_action<Undo>([&](const Undo&, App&) { log.push_back("second"); });
  cx.app().dispatch_action(Undo());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second"}));  // one added meanwhile waits for the next
  log.clear();
  cx.app().dispatch_action(Undo());
  EXPECT_EQ(log, (std::vector<std::string>{"first", "second", "late"}));
}

// The registry creates actions by name only for types added to it; unknown names give a null
// ActionPtr.
TEST(Actions, RegistryBuildsActionsByName) {
  TestAppContext cx;
  cx.app().actions().add<Undo>();
  ActionPtr undo = cx.app().actions().build("editor::Undo");
  ASSERT_TRUE(undo);
  EXPECT_EQ(undo->name(), "editor::Undo");
  EXPECT_TRUE(undo->is<Undo>());
  EXPECT_TRUE(undo->same_as(Undo()));
  EXPECT_FALSE(cx.app().actions().build("editor::Redo"));
  EXPECT_EQ(cx.app().actions().names(), std::vector<std::string>{"editor::Undo"});
}

}  // namespace
}  // namespace velto::ui
