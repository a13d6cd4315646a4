/*
 * Exercises the Qt platform under an App: the clipboard, timers and wake-ups from other threads,
 * quit hooks, prompts, menus, key routing, close requests, titles, window bounds and states, the
 * open panel, and the single-instance socket through which a later launch hands its paths to the
 * running one. Most tests use QtAppTest's app and temporary HOME, act on Qt widgets through
 * platform_->window(id) as a user would, and spin the event loop until the App has heard of it.
 * Tests that run inside App::run end it with quit, some with a timeout task as a guard.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "integration/qt_fixture.h"
#include "ui/frame.h"
#include "ui/qt/single_instance.h"
#include "ui/qt/window.h"
#include "ui/window.h"

namespace velto::ui::qt {
namespace {

using namespace std::chrono_literals;
using testing::QtAppTest;
using testing::spin_until;

// A test action, bound to a key and put in menus by the menu tests.
VELTO_UI_ACTION(SaveAll, "test::SaveAll");

// An empty root view; a window needs one, and these tests never look at its content.
struct Root {};

// Overrides any bounds in `options` with 300x200 at 10,10 and returns the window's id; the
// dereference takes for granted that the window opens.
WindowId open_plain_window(App& app, WindowOptions options = {}) {
  options.bounds = Bounds{{10, 10}, {300, 200}};
  return *app.open_window(options, [](Window&, App& app) {
    return make_view(app.new_entity<Root>([](Context<Root>&) { return Root{}; }));
  });
}

using QtPlatformTest = QtAppTest;

// Metadata comes back only while the clipboard still holds our own copy; setting Qt's clipboard
// directly, as another program would, makes the read plain text.
TEST_F(QtPlatformTest, ClipboardKeepsMetadataAndForgetsItWhenAnotherProgramCopies) {
  app_->write_to_clipboard(ClipboardItem::with_metadata("two\nlines\n", R"({"whole_lines":true})"));
  EXPECT_EQ(app_->read_from_clipboard(), ClipboardItem::with_metadata("two\nlines\n", R"({"whole_lines":true})"));

  app_->write_to_clipboard(ClipboardItem::plain("plain"));
  EXPECT_EQ(app_->read_from_clipboard(), ClipboardItem::plain("plain"));

  // Another program's copy carries only text: no stale metadata comes back.
  app_->write_to_clipboard(ClipboardItem::with_metadata("ours", "meta"));
  QGuiApplication::clipboard()->setText("theirs");
  EXPECT_EQ(app_->read_from_clipboard(), ClipboardItem::plain("theirs"));
}

// One task awaits a 30ms timer, a background job and a channel value sent after 50ms from a
// detached thread; each step logs only if it resumed on the main thread, so the full log proves
// every wake-up came back to the Qt loop. The task's quit ends run.
TEST_F(QtPlatformTest, TimersAndWakeUpsFromOtherThreadsResumeTasksOnTheQtLoop) {
  auto log = std::make_shared<std::vector<std::string>>();
  auto main_thread = std::this_thread::get_id();
  app_->run([log, main_thread](App& app) {
    auto [tx, rx] = unbounded<int>();
    // Held in a shared_ptr so the coroutine lambda can capture it by copy.
    auto receiver = std::make_shared<Receiver<int>>(std::move(rx));
    app.spawn([log, main_thread, receiver](App& app) -> Task<void> {
         Instant before = app.now();
         co_await app.timer(30ms);
         if (app.now() - before >= 30ms) log->push_back("timer");
         auto worker = co_await app.background_spawn([] { return std::this_thread::get_id(); });
         if (worker != main_thread && std::this_thread::get_id() == main_thread) log->push_back("background");
         std::optional<int> sent = co_await receiver->recv();
         if (sent && std::this_thread::get_id() == main_thread) log->push_back("channel " + std::to_string(*sent));
         app.quit();
       })
        .detach();
    std::thread([tx = std::move(tx)] {
      std::this_thread::sleep_for(50ms);
      tx.send(7);
    }).detach();
  });
  EXPECT_EQ(*log, (std::vector<std::string>{"timer", "background", "channel 7"}));
}

// Hooks are awaited in the order they were added: "first" waits 20ms and still precedes "second".
// The "still running" entry, logged 30ms after the only window is removed, shows that closing it
// doesn't end the loop.
TEST_F(QtPlatformTest, QuitRunsTheHooksInOrderThenEndsTheLoop) {
  auto log = std::make_shared<std::vector<std::string>>();
  app_->on_app_quit([log](App& app) -> Task<void> {
        co_await app.timer(20ms);
        log->push_back("first");
      })
      .detach();
  app_->on_app_quit([log](App&) -> Task<void> {
        log->push_back("second");
        co_return;
      })
      .detach();
  app_->run([log](App& app) {
    open_plain_window(app);
    // Closing the last window leaves the loop running.
    app.update_window(app.windows().front(), [](Window& w, App&) { w.remove(); });
    app.spawn([log](App& app) -> Task<void> {
         co_await app.timer(30ms);
         log->push_back(app.windows().empty() ? "still running" : "window left");
         app.quit();
       })
        .detach();
  });
  EXPECT_EQ(*log, (std::vector<std::string>{"still running", "first", "second"}));
}

TEST_F(QtPlatformTest, AQuitFromOutsideRunsTheQuitHooks) {
  auto log = std::make_shared<std::vector<std::string>>();
  app_->on_app_quit([log](App& app) -> Task<void> {
        co_await app.timer(10ms);
        log->push_back("hook");
      })
      .detach();
  // Qt's own quit, not App::quit, still runs the hook, and its timer completes before run returns.
  app_->run([](App&) { QCoreApplication::quit(); });
  EXPECT_EQ(*log, (std::vector<std::string>{"hook"}));
}

// Answers are button indexes: "Don't Save" gives 1, Escape gives 2, the last button, and a prompt
// whose window is removed gives nullopt.
TEST_F(QtPlatformTest, PromptAnswersWithTheButtonIndexAndEscapeMeansTheLastButton) {
  WindowId id = open_plain_window(*app_);
  auto answers = std::make_shared<std::vector<std::optional<size_t>>>();
  // Each prompt's receiver is awaited in a detached task that appends whatever it yields, nullopt
  // included.
  auto ask = [&] {
    auto rx = std::make_shared<OneshotReceiver<size_t>>(
        app_->prompt(id, {PromptLevel::Warning, "Save changes?", "They are lost otherwise.", {"Save", "Don't Save", "Cancel"}}));
    app_->spawn([rx, answers](App&) -> Task<void> { answers->push_back(co_await rx->recv()); }).detach();
  };
  // Returns the visible message box, or null when none appears within spin_until's default five
  // seconds.
  auto open_box = [&] {
    QMessageBox* box = nullptr;
    spin_until([&] {
      for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* b = qobject_cast<QMessageBox*>(w); b && b->isVisible()) box = b;
      return box != nullptr;
    });
    return box;
  };

  ask();
  QMessageBox* box = open_box();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Save changes?");
  // Window-modal, so the box blocks only its own window.
  EXPECT_EQ(box->windowModality(), Qt::WindowModal);
  EXPECT_EQ(box->defaultButton()->text(), "Save");
  for (QAbstractButton* b : box->buttons())
    if (b->text() == "Don't Save") b->click();
  ASSERT_TRUE(spin_until([&] { return answers->size() == 1; }));

  ask();
  box = open_box();
  ASSERT_NE(box, nullptr);
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(box, &escape);
  ASSERT_TRUE(spin_until([&] { return answers->size() == 2; }));

  // A prompt that goes with its window is never answered.
  ask();
  ASSERT_NE(open_box(), nullptr);
  app_->update_window(id, [](Window& w, App&) { w.remove(); });
  ASSERT_TRUE(spin_until([&] { return answers->size() == 3; }));
  EXPECT_EQ(*answers, (std::vector<std::optional<size_t>>{1, 2, std::nullopt}));
}

// The item shows its binding after a tab, with & doubled so Qt prints it literally, yet carries no
// Qt shortcut, so the key still reaches the framework's bindings; triggering it dispatches
// SaveAll.
TEST_F(QtPlatformTest, MenuItemsDispatchActionsAndShowShortcutsWithoutOwningKeys) {
  app_->actions().add<SaveAll>();
  app_->bind_keys({std::get<KeyBinding>(KeyBinding::create("ctrl-alt-s", std::make_shared<SaveAll>()))});
  int saves = 0;
  app_->on_action<SaveAll>([&](const SaveAll&, App&) { ++saves; });
  WindowId id = open_plain_window(*app_);
  app_->set_menus({Menu{"File", {MenuItem::action_item("Save & Close All", std::make_shared<SaveAll>()),
                                 MenuItem::separator(),
                                 MenuItem::system_menu("Services", SystemMenu::Services)}}});

  QMenuBar* bar = platform_->window(id)->frame()->menuBar();
  ASSERT_EQ(bar->actions().size(), 1);
  QMenu* file = bar->actions().front()->menu();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(file->actions().size(), 2);  // the Services menu does not exist here
  QAction* item = file->actions().front();
  EXPECT_EQ(item->text(), "Save && Close All\tCtrl+Alt+S");
  EXPECT_TRUE(item->shortcut().isEmpty());
  item->trigger();
  spin_until([&] { return saves == 1; }, 1000ms);
  EXPECT_EQ(saves, 1);
}

// Keys sent to the canvas arrive as framework keystrokes. A close request is refused while the
// hook returns false and removes the window once it returns true.
TEST_F(QtPlatformTest, KeysReachTheFrameworkAndCloseRequestsAskTheHooks) {
  WindowId id = open_plain_window(*app_);
  QtWindow* window = platform_->window(id);
  ASSERT_NE(window, nullptr);
  std::vector<std::string> strokes;
  app_->observe_keystrokes([&](const KeystrokeEvent& e, Window&, App&) { strokes.push_back(e.keystroke.to_string()); })
      .detach();
  QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier, "\t");
  QApplication::sendEvent(window->canvas(), &tab);
  QKeyEvent find(QEvent::KeyPress, Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, "\x06");
  QApplication::sendEvent(window->canvas(), &find);
  EXPECT_EQ(strokes, (std::vector<std::string>{"tab", "ctrl-shift-f"}));

  bool allow = false;
  app_->on_window_should_close(id, [&](Window&, App&) { return allow; }).detach();
  window->frame()->close();
  EXPECT_EQ(app_->windows().size(), 1u);
  EXPECT_TRUE(window->frame()->isVisible());
  allow = true;
  window->frame()->close();
  EXPECT_TRUE(app_->windows().empty());

  // A hook may remove the window itself while it is being asked.
  WindowId other = open_plain_window(*app_);
  app_->on_window_should_close(other, [](Window& w, App&) {
        w.remove();
        return false;
      })
      .detach();
  platform_->window(other)->frame()->close();
  EXPECT_TRUE(app_->windows().empty());
}

TEST_F(QtPlatformTest, TitleShowsTheModifiedMark) {
  WindowId id = open_plain_window(*app_);
  app_->update_window(id, [](Window& w, App&) {
    w.set_title("notes.txt — project");
    w.set_edited(true);
  });
  EXPECT_EQ(platform_->window(id)->frame()->windowTitle(), "*notes.txt — project");
  app_->update_window(id, [](Window& w, App&) { w.set_edited(false); });
  EXPECT_EQ(platform_->window(id)->frame()->windowTitle(), "notes.txt — project");
}

// The 300x200 asked for is the content area; the menu bar makes the frame taller.
TEST_F(QtPlatformTest, BoundsAreTheContentAreaBelowTheMenuBar) {
  app_->set_menus({Menu{"File", {MenuItem::action_item("Save All", std::make_shared<SaveAll>())}}});
  WindowId id = open_plain_window(*app_);
  QtWindow* window = platform_->window(id);
  ASSERT_TRUE(spin_until([&] { return window->content_size() == Size{300, 200}; }, 1000ms))
      << window->content_size().width << "x" << window->content_size().height;
  EXPECT_GT(window->frame()->height(), 200);
  EXPECT_EQ(app_->window(id)->bounds().size, (Size{300, 200}));
}

// Polls `done` on the loop's timers, for up to two seconds. (Awaited as a
// named task: g++ 12 destroys temporaries of a co_await expression twice.)
Task<bool> settled(App& app, std::function<bool()> done) {
  // Up to 200 polls 10ms apart; the final done() reports whether the condition held.
  for (int i = 0; i < 200 && !done(); ++i) co_await app.timer(10ms);
  co_return done();
}

// Checks in order that a launched window is activated, that its bounds read back as given, that a
// window opened at those bounds lands there, that maximizing keeps the windowed bounds as restore
// bounds, and that closing both windows quits through the on_window_closed hook.
TEST_F(QtPlatformTest, LaunchActivatesBoundsRoundTripAndTheLastCloseQuits) {
  app_->set_menus({Menu{"File", {MenuItem::action_item("Save All", std::make_shared<SaveAll>())}}});
  auto log = std::make_shared<std::vector<std::string>>();
  QtPlatform* platform = platform_.get();
  app_->run([log, platform](App& app) {
    app.on_window_closed([log](WindowId, App& app) {
         log->push_back("closed");
         if (app.windows().empty()) app.quit();
       })
        .detach();
    WindowOptions options;
    options.bounds = Bounds{{120, 140}, {400, 300}};
    auto active = std::make_shared<bool>(false);
    WindowId first = *app.open_window(options, [active](Window& w, App& app) {
      // Subscribed while the window is built: the platform reports the activation later.
      app.observe_window_activation(w.id(), [active](Window& w, App&) { *active = *active || w.is_active(); })
          .detach();
      return make_view(app.new_entity<Root>([](Context<Root>&) { return Root{}; }));
    });
    app.spawn([log, platform, first, active, options](App& app) mutable -> Task<void> {
         Task<bool> activation = settled(app, [active] { return *active; });
         bool activated = co_await activation;
         log->push_back(activated ? "activated" : "never activated");
         Bounds bounds = app.window(first)->bounds();
         log->push_back(bounds == *options.bounds ? "bounds kept" : "bounds moved");
         // A window opened at the bounds read back covers the same place.
         options.bounds = bounds;
         WindowId second = *app.open_window(options, [](Window&, App& app) {
           return make_view(app.new_entity<Root>([](Context<Root>&) { return Root{}; }));
         });
         // Awaited at once, while `second` and `bounds` captured by reference are still in the
         // frame.
         Task<bool> placing = settled(app, [&] { return app.window(second)->bounds() == bounds; });
         bool placed = co_await placing;
         log->push_back(placed ? "reopened in place" : "reopened elsewhere");
         // zoom maximizes a windowed window; restore_bounds must then be the windowed bounds.
         app.update_window(second, [](Window& w, App&) { w.zoom(); });
         Task<bool> maximizing = settled(app, [&] { return app.window(second)->state() == WindowState::Maximized; });
         co_await maximizing;
         log->push_back(app.window(second)->restore_bounds() == bounds ? "restore bounds kept" : "restore bounds lost");
         // The user closes both windows; the last close ends the loop.
         for (WindowId w : {first, second}) platform->window(w)->frame()->close();
       })
        .detach();
    app.spawn([log](App& app) -> Task<void> {  // never wait forever
         co_await app.timer(10s);
         log->push_back("timed out");
         app.quit();
       })
        .detach();
  });
  EXPECT_EQ(*log, (std::vector<std::string>{"activated", "bounds kept", "reopened in place", "restore bounds kept",
                                            "closed", "closed"}));
}

// A window opened without a menu bar, resizing or minimizing keeps none of them; a plain window
// shows its menu bar and zoom toggles it between Maximized and Windowed.
TEST_F(QtPlatformTest, OptionsDecideTheMenuBarResizingAndMinimising) {
  std::vector<Menu> menus{Menu{"File", {MenuItem::action_item("Save All", std::make_shared<SaveAll>())}}};
  app_->set_menus(menus);
  WindowOptions options;
  options.show_menu_bar = false;
  options.resizable = false;
  options.minimizable = false;
  WindowId fixed = open_plain_window(*app_, options);
  QMainWindow* frame = platform_->window(fixed)->frame();
  app_->set_menus(menus);  // a new menu bar stays hidden in this window
  EXPECT_FALSE(frame->menuBar()->isVisible());
  // Not resizable: minimum and maximum size are equal.
  EXPECT_EQ(frame->minimumSize(), frame->maximumSize());
  EXPECT_FALSE(frame->windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
  EXPECT_FALSE(frame->windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
  // Without a maximize button zoom leaves the window Windowed.
  app_->update_window(fixed, [](Window& w, App&) { w.zoom(); });
  EXPECT_EQ(app_->window(fixed)->state(), WindowState::Windowed);

  WindowId plain = open_plain_window(*app_);
  EXPECT_TRUE(platform_->window(plain)->frame()->menuBar()->isVisible());
  app_->update_window(plain, [](Window& w, App&) { w.zoom(); });
  EXPECT_TRUE(spin_until([&] { return app_->window(plain)->state() == WindowState::Maximized; }, 1000ms));
  app_->update_window(plain, [](Window& w, App&) { w.zoom(); });
  EXPECT_TRUE(spin_until([&] { return app_->window(plain)->state() == WindowState::Windowed; }, 1000ms));
}

// The panel takes files and folders at once: an accepted folder comes back as its path, and a
// rejected panel as an empty answer.
TEST_F(QtPlatformTest, OpenPanelPicksFilesAndFoldersTogether) {
  std::filesystem::path folder = home_.root() / "pick";
  std::filesystem::create_directories(folder / "sub");
  std::ofstream(folder / "a.txt") << "a";
  open_plain_window(*app_);
  auto answers = std::make_shared<std::vector<std::optional<std::vector<std::filesystem::path>>>>();
  auto ask = [&] {
    auto rx = std::make_shared<OneshotReceiver<std::optional<std::vector<std::filesystem::path>>>>(
        app_->prompt_for_paths({.files = true, .directories = true, .multiple = true, .prompt = "Open"}));
    app_->spawn([rx, answers](App&) -> Task<void> {
          // recv yields an optional around the answer; a cancelled panel's answer is itself empty,
          // so nullopt is stored.
          if (auto answer = co_await rx->recv()) answers->push_back(*answer);
        })
        .detach();
  };
  auto find_panel = [] {
    QFileDialog* panel = nullptr;
    spin_until([&] {
      for (QWidget* w : QApplication::allWidgets())
        if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) panel = d;
      return panel != nullptr;
    });
    return panel;
  };

  ask();
  QFileDialog* panel = find_panel();
  ASSERT_NE(panel, nullptr);
  panel->setDirectory(QString::fromStdString(folder.string()));
  panel->selectFile(QString::fromStdString((folder / "sub").string()));
  QMetaObject::invokeMethod(panel, "accept");  // a folder is taken as it is, not entered
  ASSERT_TRUE(spin_until([&] { return answers->size() == 1; }));
  EXPECT_EQ(answers->at(0), (std::vector<std::filesystem::path>{folder / "sub"}));

  ask();
  panel = find_panel();
  ASSERT_NE(panel, nullptr);
  panel->reject();
  ASSERT_TRUE(spin_until([&] { return answers->size() == 2; }));
  EXPECT_EQ(answers->at(1), std::nullopt);
}

// A window opened Maximized keeps that state through hide and unhide_all, and min_size reaches the
// canvas.
TEST_F(QtPlatformTest, WindowStatesMinimumSizeHidingAndCursors) {
  WindowOptions options;
  options.state = WindowState::Maximized;
  options.min_size = Size{200, 150};
  WindowId id = open_plain_window(*app_, options);
  QtWindow* window = platform_->window(id);
  EXPECT_EQ(app_->window(id)->state(), WindowState::Maximized);
  EXPECT_EQ(window->canvas()->minimumSize(), QSize(200, 150));

  // hide minimizes the app's windows; unhide_all brings them back.
  app_->hide();
  EXPECT_TRUE(window->frame()->windowState().testFlag(Qt::WindowMinimized));
  app_->unhide_all();
  EXPECT_FALSE(window->frame()->windowState().testFlag(Qt::WindowMinimized));
  EXPECT_EQ(app_->window(id)->state(), WindowState::Maximized);

  app_->set_cursor_style(CursorStyle::IBeam);
  EXPECT_EQ(window->canvas()->cursor().shape(), Qt::IBeamCursor);
  ASSERT_FALSE(app_->displays().empty());
  EXPECT_TRUE(app_->displays().front().primary);

  // Activation moves between windows and the framework hears of it.
  std::vector<std::pair<WindowId, bool>> activated;
  WindowId second = open_plain_window(*app_);
  for (WindowId w : {id, second})
    app_->observe_window_activation(w, [&activated](Window& w, App&) {
          activated.emplace_back(w.id(), w.is_active());
        })
        .detach();
  app_->update_window(id, [](Window& w, App&) { w.activate(); });
  EXPECT_TRUE(spin_until([&] { return app_->active_window() == id; }, 1000ms));
  app_->update_window(second, [](Window& w, App&) { w.activate(); });
  EXPECT_TRUE(spin_until([&] { return app_->active_window() == second; }, 1000ms));
  // The offscreen platform may report intermediate states; the last word counts.
  auto last = [&](WindowId w) {
    std::optional<bool> state;
    for (auto& [which, active] : activated)
      if (which == w) state = active;
    return state;
  };
  EXPECT_EQ(last(id), false);
  EXPECT_EQ(last(second), true);
}

// ---- single instance

TEST(QtSingleInstance, FileUrlsEscapeEveryByteButTheSafeOnes) {
  // Bytes outside the safe set are percent-encoded one by one, the two bytes of "ü" included; "/"
  // is kept.
  EXPECT_EQ(file_url("/a b/ü.txt"), "file:///a%20b/%C3%BC.txt");
  EXPECT_EQ(file_url("/x/%?#"), "file:///x/%25%3F%23");
}

// Run by the test below as the second launch; skipped on its own.
TEST(QtSingleInstance, SecondLaunchChild) {
  // The parent puts the socket path in the environment; without it this test does nothing.
  const char* socket = std::getenv("VELTO_TEST_SOCKET");
  if (!socket) GTEST_SKIP() << "runs only as the child of LaterLaunchHandsItsPathsToTheRunningOne";
  // The instance is there: its answer may only be slow in coming, on a busy
  // machine, and the default wait would take it for none.
  ASSERT_EQ(forward_paths(socket, {"/tmp/caf\xE9.txt", "/abs/dir"}, 60s), Forwarded::Taken);
}

TEST_F(QtPlatformTest, LaterLaunchHandsItsPathsToTheRunningOne) {
  std::optional<std::filesystem::path> place = instance_socket_path("velto-test");
  ASSERT_TRUE(place);
  std::filesystem::path socket = *place;
  // The socket lives in XDG_RUNTIME_DIR, which TempHome points at a fresh folder.
  EXPECT_EQ(socket.parent_path(), std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")));
  // A socket file left behind by an instance that died is taken over.
  { std::ofstream stale(socket); }
  // Serving succeeds although a plain file sits at the path.
  ASSERT_TRUE(platform_->serve_open_requests(socket));
  InstanceServer rival([](auto) {});
  EXPECT_FALSE(rival.listen(socket));  // someone serves it already
  // The socket gives no access to other users.
  EXPECT_EQ(std::filesystem::status(socket).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);

  std::vector<std::filesystem::path> received;
  app_->on_open_paths([&](std::vector<std::filesystem::path> paths) { received = std::move(paths); });

  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("VELTO_TEST_SOCKET", QString::fromStdString(socket.string()));
  child.setProcessEnvironment(env);
  // The child is this same test program, filtered to the child test, so the paths arrive over a
  // real second process.
  child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=QtSingleInstance.SecondLaunchChild"});
  // A guard against a hang: the child is this large test program, which
  // takes seconds to start on a busy machine.
  ASSERT_TRUE(spin_until([&] { return child.state() == QProcess::NotRunning; }, 120s));
  EXPECT_EQ(child.exitCode(), 0) << child.readAllStandardOutput().toStdString();
  // The bytes of the name, not UTF-8, arrive as they were sent.
  EXPECT_EQ(received, (std::vector<std::filesystem::path>{"/tmp/caf\xE9.txt", "/abs/dir"}));

  // A relative path has no meaning in the running instance: nothing is sent.
  EXPECT_EQ(forward_paths(socket, {"/abs", "relative/file.txt"}), Forwarded::NotAbsolute);
  // Nor is a request the server would drop for its size.
  EXPECT_EQ(forward_paths(socket, {"/" + std::string(MAX_REQUEST, 'x')}), Forwarded::TooLarge);
  // With no socket at the path the forward fails at once; the short wait keeps the test quick.
  EXPECT_EQ(forward_paths(socket.string() + ".none", {"/x"}, 200ms), Forwarded::NoInstance);
}

// Qt's warnings while it lives.
class Warnings {
 public:
  Warnings() { previous_ = qInstallMessageHandler(&Warnings::record); }
  ~Warnings() {
    qInstallMessageHandler(previous_);
    seen().clear();
  }
  static std::vector<std::string>& seen() {
    static std::vector<std::string> messages;
    return messages;
  }

 private:
  static void record(QtMsgType, const QMessageLogContext&, const QString& message) {
    seen().push_back(message.toStdString());
  }
  QtMessageHandler previous_ = nullptr;
};

// What the server makes of raw requests: the paths it hands over, whether it
// answers, and what it warns about. Requests may come in pieces; each is
// taken once it is complete.
TEST_F(QtPlatformTest, RequestsAreTakenAsAbsolutePathBytesUpToTheCap) {
  constexpr size_t kCap = 64;
  struct Case {
    const char* name;
    std::vector<std::string> pieces;  // sent one after another, with pauses
    std::optional<std::vector<std::filesystem::path>> taken;  // none: dropped unanswered
    std::string warning;  // part of the one warning expected, if any
  };
  using namespace std::string_literals;
  using Paths = std::vector<std::filesystem::path>;
  // "/", 61 x's and two NULs make exactly 64 bytes, the cap; the path taken is the first 62.
  const std::string at_cap = "/" + std::string(kCap - 3, 'x') + "\0\0"s;
  // 65 bytes with no end, sent as 40 and 25 so the cap is passed only in the second piece.
  const std::string past_cap = "/" + std::string(kCap, 'x');
  const Case cases[] = {
      {"pieces", {"/a", "\0/b\0"s, "\0"s}, Paths{"/a", "/b"}, ""},
      {"bytes", {"/caf\xE9.txt\0\0"s}, Paths{"/caf\xE9.txt"}, ""},
      {"no host", {"localhost/x\0/y\0a/b\0\0"s}, Paths{"/y"},
       "Skipped 2 relative path(s) of an open request, the first \"localhost/x\""},
      {"empty", {"\0"s}, Paths{}, ""},
      {"cut off", {"/cut"}, std::nullopt, ""},
      {"at the cap", {at_cap}, Paths{at_cap.substr(0, kCap - 2)}, ""},
      {"past the cap", {past_cap.substr(0, 40), past_cap.substr(40)}, std::nullopt,
       "Dropped an open request from another launch: it passed 64 bytes"},
  };
  std::filesystem::path socket = *instance_socket_path("velto-requests");
  std::vector<std::vector<std::filesystem::path>> received;
  // The cap here is 64 bytes, which the at-cap and past-cap cases are built around.
  InstanceServer server([&](std::vector<std::filesystem::path> paths) { received.push_back(std::move(paths)); }, kCap);
  ASSERT_TRUE(server.listen(socket));

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Warnings warnings;
    received.clear();
    std::string answer;
    std::atomic<bool> done = false;
    // A raw client on its own thread, so the server on the Qt loop can read while the pieces are
    // sent.
    std::thread sender([&] {
      int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
        for (const std::string& piece : c.pieces) {
          (void)::send(fd, piece.data(), piece.size(), MSG_NOSIGNAL);
          std::this_thread::sleep_for(30ms);
        }
        // Waits only when the server should answer or close after warning; for a cut-off request
        // the client hangs up at once.
        if (c.taken || !c.warning.empty()) {  // wait for the answer, or for the server to hang up
          char buffer[8];
          ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
          if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
        }
      }
      ::close(fd);
      done = true;
    });
    ASSERT_TRUE(spin_until([&] { return done.load(); }));
    sender.join();
    spin_until([] { return false; }, 50ms);  // a cut-off request is noticed, and handed over if it were taken
    if (c.taken) {
      EXPECT_EQ(answer, "ok\n");
      EXPECT_EQ(received, std::vector<Paths>{*c.taken});
    } else {
      EXPECT_EQ(answer, "");
      EXPECT_TRUE(received.empty());
    }
    if (c.warning.empty()) {
      // The streamed front() is evaluated only when the expectation fails, that is when a warning
      // exists.
      EXPECT_TRUE(Warnings::seen().empty()) << Warnings::seen().front();
    } else {
      ASSERT_EQ(Warnings::seen().size(), 1u);
      EXPECT_THAT(Warnings::seen().front(), ::testing::HasSubstr(c.warning));
    }
  }
}

}  // namespace
}  // namespace velto::ui::qt
