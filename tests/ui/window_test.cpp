/*
 * Tests keyboard dispatch and window management on the test platform. KeysFixture builds a
 * dispatch tree of Workspace > Editor by hand, registers action listeners on its nodes and on the
 * application, binds keys with key contexts, and focuses the editor, so each test can send
 * keystrokes and read what was logged. Keystrokes resolve against the key contexts on the focused
 * path; a bound action goes first to the tree's listeners and, when none takes it, to the
 * application's, while unbound printable keys reach the window's input handler. The remaining
 * tests cover window opening and failure, activation, bounds, zoom, close hooks, closed-window
 * reports, redraws on notify and work scheduled after the next present.
 */
#include "ui/window.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/test/test_platform.h"

namespace velto::ui {
namespace {

using namespace std::chrono_literals;

VELTO_UI_ACTION(Newline, "editor::Newline");
VELTO_UI_ACTION(Accept, "completion::CompletionAccept");
VELTO_UI_ACTION(CloseAll, "workspace::CloseAllEditors");
VELTO_UI_ACTION(CloseEditor, "workspace::CloseEditor");
VELTO_UI_ACTION(Quit, "velto::Quit");
VELTO_UI_ACTION(Kill, "editor::Kill");

// Three focus handles for the root, the editor and a field; the fixture attaches only the first
// two to tree nodes.
struct View {
  FocusHandle root_focus;
  FocusHandle editor_focus;
  FocusHandle field_focus;
};

// Input handler that logs each text insertion as "text <text>"; the range it is given is ignored.
struct Recorder : InputHandler {
  std::vector<std::string>* log;
  explicit Recorder(std::vector<std::string>* l) : log(l) {}
  void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
    log->push_back("text " + std::string(text));
  }
};

// Builds a binding for action type A; std::get throws std::bad_variant_access if creation returned
// something other than a KeyBinding, so a bad keystroke string fails the test loudly.
template <typename A>
KeyBinding bind(std::string_view keys, std::string_view context = {}) {
  return std::get<KeyBinding>(KeyBinding::create(keys, std::make_shared<A>(), context));
}

// A window whose tree is Workspace > Editor (> field), as painting would
// build it, with listeners that log the actions they receive.
struct KeysFixture : ::testing::Test {
  TestAppContext cx;
  WindowId id = 0;
  Entity<View> view;
  std::vector<std::string> log;

  void SetUp() override {
    // The root view holds fresh focus handles that the tree nodes below are keyed to.
    auto [w, v] = cx.open_window<View>([](Context<View>& c) {
      return View{c.focus_handle(), c.focus_handle(), c.focus_handle()};
    });
    id = w;
    view = v;
    const View& vv = view.read(cx.app());
    DispatchTree& tree = window().dispatch_tree();
    // Workspace listens for CloseAll and Quit; the Editor node inside it listens for Newline and
    // Accept; Kill has only an application listener.
    tree.push_node(KeyContext{"Workspace"}, vv.root_focus);
    tree.on_action<CloseAll>([this](const CloseAll&, Window&, App&) { log.push_back("workspace close all"); });
    tree.on_action<Quit>([this](const Quit&, Window&, App&) { log.push_back("workspace quit"); });
    tree.push_node(KeyContext{"Editor"}, vv.editor_focus);
    tree.on_action<Newline>([this](const Newline&, Window&, App&) { log.push_back("editor newline"); });
    tree.on_action<Accept>([this](const Accept&, Window&, App&) { log.push_back("editor accept"); });
    tree.pop_node();
    tree.pop_node();
    window().set_input_handler(std::make_shared<Recorder>(&log));
    cx.app().on_action<Quit>([this](const Quit&, App&) { log.push_back("app quit"); });
    cx.app().on_action<Kill>([this](const Kill&, App&) { log.push_back("app kill"); });
    // ctrl-q needs no context; super-k and enter need Editor; the two-stroke ctrl-k ctrl-w needs
    // Workspace; enter maps to Accept only when the context also has "completing".
    cx.app().bind_keys({bind<Quit>("ctrl-q"), bind<Kill>("super-k", "Editor"),
                        bind<CloseAll>("ctrl-k ctrl-w", "Workspace"), bind<Newline>("enter", "Editor"),
                        bind<Accept>("enter", "Editor && completing")});
    // With the editor focused, the key context path is Workspace then Editor, which all enter and
    // super-k bindings need.
    focus(vv.editor_focus);
  }
  Window& window() { return cx.window(id); }
  void focus(const FocusHandle& h) {
    cx.app().update_window(id, [&](Window& w, App&) { h.focus(w); });
  }
};

// enter becomes Newline in the editor; ctrl-q's Quit is handled by the Workspace node, so the
// application's Quit listener does not run; super-k's Kill has no tree listener and falls through
// to the application.
TEST_F(KeysFixture, BindingsDispatchUpThePathAndThenToTheApplication) {
  cx.simulate_keystrokes(id, "enter ctrl-q super-k");
  EXPECT_EQ(log, (std::vector<std::string>{"editor newline", "workspace quit", "app kill"}));
}

TEST_F(KeysFixture, CompletingContextTakesEnterFromTheEditor) {
  // The editor's element adds "completing" to its own context while its list is open.
  DispatchTree& tree = window().dispatch_tree();
  // Rebuilds the tree with the Editor node carrying the extra "completing" identifier.
  tree.clear();
  const View& v = view.read(cx.app());
  tree.push_node(KeyContext{"Workspace"}, v.root_focus);
  tree.push_node(KeyContext{"Editor", "completing"}, v.editor_focus);
  tree.on_action<Newline>([this](const Newline&, Window&, App&) { log.push_back("editor newline"); });
  tree.on_action<Accept>([this](const Accept&, Window&, App&) { log.push_back("editor accept"); });
  cx.simulate_keystrokes(id, "enter");
  // Both enter bindings match here; only Accept runs, the binding with the more specific context.
  EXPECT_EQ(log, std::vector<std::string>{"editor accept"});
}

TEST_F(KeysFixture, MultiStrokeWaitsThenTimesOut) {
  cx.simulate_keystrokes(id, "ctrl-k");
  // After the first stroke of a two-stroke binding, the window holds it as pending instead of
  // dispatching anything.
  EXPECT_EQ(window().pending_keystrokes().size(), 1u);
  cx.simulate_keystrokes(id, "ctrl-w");
  EXPECT_EQ(log, std::vector<std::string>{"workspace close all"});

  log.clear();
  cx.simulate_keystrokes(id, "ctrl-k");
  // Just over a second passes before the second stroke, which the test name treats as a timeout of
  // the pending prefix.
  cx.advance_clock(1001ms);
  cx.simulate_keystrokes(id, "ctrl-w");  // the prefix expired: ctrl-w alone binds nothing
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(window().pending_keystrokes().empty());

  cx.simulate_keystrokes(id, "ctrl-k enter");  // a mismatch drops the prefix and matches afresh
  EXPECT_EQ(log, std::vector<std::string>{"editor newline"});
}

TEST_F(KeysFixture, UnboundPrintableTextGoesToTheInputHandler) {
  // a and shift-b type "a" and "B", space types a single space (logged as "text " plus the space);
  // ctrl-j and super-j are unbound chords and type nothing.
  cx.simulate_keystrokes(id, "a shift-b space ctrl-j super-j");
  // simulate_input passes text straight to the input handler, without any keystroke.
  cx.simulate_input(id, "é");
  EXPECT_EQ(log, (std::vector<std::string>{"text a", "text B", "text  ", "text é"}));
}

// On Linux Alt is a command modifier: an unbound Alt chord types nothing,
// even when the platform reports the text of its key. AltGr is no modifier
// of the stroke: what it types arrives as plain text.
TEST_F(KeysFixture, AnUnboundAltChordTypesNothing) {
  auto press = [&](std::string_view text) {
    // The part after "->" in each chord is the text the platform reports for the key.
    cx.test_window(id).simulate_keystroke(std::get<Keystroke>(Keystroke::parse(text)));
    cx.run_until_parked();
  };
  for (std::string_view chord : {"alt-x->x", "alt-shift-x->X", "alt-.->.", "alt-q->@"}) {
    SCOPED_TRACE(chord);
    press(chord);
    EXPECT_TRUE(log.empty());
  }
  // No modifier is in the stroke, so the reported character "@" is typed as plain text.
  press("q->@");
  press("shift-ω->Ω");
  EXPECT_EQ(log, (std::vector<std::string>{"text @", "text Ω"}));
  // Alt chords parse with no key character at all.
  for (std::string_view chord : {"alt-x", "alt-shift-x", "alt-space"})
    EXPECT_FALSE(test_keystroke(chord).key_char) << chord;
}

TEST_F(KeysFixture, InterceptorsRunFirstAndConsume) {
  std::vector<std::string> seen;
  // The interceptor returns true to consume every keystroke, so neither binding nor input handler
  // nor observer sees them.
  std::optional<Subscription> interceptor = cx.app().intercept_keystrokes(
      [&](const KeystrokeEvent& e, Window&, App&) {
        seen.push_back(e.keystroke.to_string());
        return true;
      });
  Subscription observer = cx.app().observe_keystrokes([&](const KeystrokeEvent& e, Window&, App&) {
    // The observer sees each stroke with the action it resolved to, if any.
    seen.push_back("observed " + e.keystroke.to_string() + (e.action ? " -> " + std::string(e.action->name()) : ""));
  });
  cx.simulate_keystrokes(id, "enter x");
  EXPECT_TRUE(log.empty());
  // Only the interceptor saw the strokes: no action ran and the observer was not called.
  EXPECT_EQ(seen, (std::vector<std::string>{"enter", "x"}));
  // Dropping the subscription removes the interceptor, and dispatch resumes with observers
  // informed.
  interceptor.reset();
  seen.clear();
  cx.simulate_keystrokes(id, "enter");
  EXPECT_EQ(log, std::vector<std::string>{"editor newline"});
  EXPECT_EQ(seen, std::vector<std::string>{"observed enter -> editor::Newline"});
}

TEST_F(KeysFixture, FocusOnAVanishedHandleDispatchesFromTheRoot) {
  // A new handle from the application is attached to no tree node, so focusing it leaves only the
  // root on the path.
  focus(cx.app().focus_handle());  // a handle no element carries
  cx.simulate_keystrokes(id, "enter ctrl-k ctrl-w");
  // "enter" needs the Editor context, which is no longer on the path.
  EXPECT_EQ(log, (std::vector<std::string>{"workspace close all"}));
  // The path is just the Workspace context.
  EXPECT_EQ(window().key_context_path().size(), 1u);
}

TEST_F(KeysFixture, ProgrammaticDispatchGoesThroughTheFocusedPath) {
  cx.app().update_window(id, [](Window& w, App&) {
    // Window dispatch starts at the focused node: Newline is handled by the editor, Kill reaches
    // the application.
    w.dispatch_action(std::make_shared<Newline>());
    w.dispatch_action(std::make_shared<Kill>());
  });
  // Application dispatch also goes through the active window's focused path, so the Workspace
  // listener takes Quit rather than the application's.
  cx.app().dispatch_action(Quit());
  EXPECT_EQ(log, (std::vector<std::string>{"editor newline", "app kill", "workspace quit"}));
}

TEST_F(KeysFixture, MenuShortcutsComeFromTheKeymap) {
  // Each item's shortcut text is filled from the binding for its action; items inside a submenu
  // are looked up too.
  cx.app().set_menus({Menu{"File", {MenuItem::action_item("Close All", std::make_shared<CloseAll>()),
                                    MenuItem::separator(),
                                    MenuItem::submenu("More", {MenuItem::action_item("Quit", std::make_shared<Quit>())}),
                                    MenuItem::action_item("Close", std::make_shared<CloseEditor>())}}});
  const auto& menus = cx.platform().menus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0].items[0].shortcut, "Ctrl+K Ctrl+W");
  EXPECT_EQ(menus[0].items[2].items[0].shortcut, "Ctrl+Q");
  // CloseEditor has no binding, so its shortcut is empty.
  EXPECT_EQ(menus[0].items[3].shortcut, "");
  cx.platform().simulate_menu_action(*menus[0].items[2].items[0].action);
  // A menu action dispatches through the focused path like a keystroke, so Workspace handles Quit.
  EXPECT_EQ(log, std::vector<std::string>{"workspace quit"});
}

TEST_F(KeysFixture, FocusListenersRunAfterTheChangeOutsBeforeIns) {
  // A copy of the view's state; its handles still identify the same focus targets in the window.
  View v = view.read(cx.app());
  std::vector<std::string> events;
  auto listen = [&](const FocusHandle& h, FocusEvent kind, std::string name) {
    return window().on_focus_event(h, kind, [&events, name, h](Window& w, App&) {
      // Each entry records whether the handle is focused when the listener runs, to show listeners
      // run after focus has moved.
      events.push_back(name + (h.is_focused(w) ? " (focused)" : ""));
    });
  };
  Subscription s1 = listen(v.editor_focus, FocusEvent::Out, "editor out");
  Subscription s2 = listen(v.editor_focus, FocusEvent::Blur, "editor blur");
  Subscription s3 = listen(v.root_focus, FocusEvent::In, "root in");
  Subscription s4 = listen(v.root_focus, FocusEvent::Focus, "root focus");
  Subscription s5 = listen(v.root_focus, FocusEvent::Out, "root out");
  // A view-scoped listener on the same handle and event, registered after the window ones, logs
  // after them.
  Subscription s6 = view.update(cx.app(), [&](View& me, Context<View>& c) {
    return c.on_focus_event(window(), me.editor_focus, FocusEvent::Out,
                            [&events](View&, Window&, Context<View>&) { events.push_back("view sees editor out"); });
  });
  std::optional<FocusHandle> before = window().focused_handle();
  ASSERT_TRUE(before);
  EXPECT_EQ(*before, v.editor_focus);
  // The root contains the focused editor without being focused itself.
  EXPECT_TRUE(v.root_focus.contains_focused(window()));
  EXPECT_FALSE(v.root_focus.is_focused(window()));
  focus(v.root_focus);
  // The root contained the focus before and still does: no "root in"/"root out".
  EXPECT_EQ(events, (std::vector<std::string>{"editor out", "editor blur", "view sees editor out",
                                              "root focus (focused)"}));

  // Deactivating the window moves no focus.
  events.clear();
  // Opening a second window activates it and deactivates the first.
  auto [other, other_view] = cx.open_window<View>([](Context<View>&) { return View{}; });
  EXPECT_FALSE(window().is_active());
  EXPECT_TRUE(events.empty());
  EXPECT_TRUE(v.root_focus.is_focused(window()));
}

// A root view type carrying a name, so a window's root can be downcast and read.
struct Doc {
  std::string name;
};

TEST(Windows, OpenListDowncastActivateAndClose) {
  TestAppContext cx;
  WindowOptions options;
  options.title = "Velto";
  options.bounds = Bounds{{10, 20}, {800, 600}};
  // Windows are listed in opening order and the one opened last is active.
  auto [first, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{"one"}; }, options);
  auto [second, view] = cx.open_window<View>([](Context<View>&) { return View{}; });
  EXPECT_EQ(cx.app().windows(), (std::vector<WindowId>{first, second}));
  EXPECT_EQ(cx.app().active_window(), second);
  ASSERT_TRUE(cx.window(first).root<Doc>());
  EXPECT_EQ(cx.window(first).root<Doc>()->read(cx.app()).name, "one");
  // Downcasting to a type other than the root's gives nothing.
  EXPECT_FALSE(cx.window(first).root<View>());
  EXPECT_EQ(cx.window(first).bounds(), (Bounds{{10, 20}, {800, 600}}));
  EXPECT_EQ(cx.platform().window(first)->title(), "Velto");

  std::vector<std::string> events;
  Subscription activation = cx.app().observe_window_activation(
      first, [&](Window& w, App&) { events.push_back(w.is_active() ? "active" : "inactive"); });
  Subscription bounds = cx.app().observe_window_bounds(
      first, [&](Window& w, App&) { events.push_back("width " + std::to_string(int(w.bounds().size.width))); });
  cx.app().update_window(first, [](Window& w, App&) {
    w.activate();
    w.set_title("a.rs — Velto");
    w.set_edited(true);
  });
  // The resize is observed once; activation and the new width are reported in that order.
  cx.platform().window(first)->simulate_resize(Bounds{{0, 0}, {1000, 700}}, WindowState::Maximized);
  EXPECT_EQ(events, (std::vector<std::string>{"active", "width 1000"}));
  EXPECT_EQ(cx.platform().window(first)->title(), "a.rs — Velto");
  EXPECT_TRUE(cx.platform().window(first)->edited());
  EXPECT_EQ(cx.window(first).state(), WindowState::Maximized);

  WeakEntity<Doc> weak = doc.downgrade();
  // Drops the test's strong handle, so the window is left holding the root.
  doc = {};
  cx.app().update_window(first, [](Window& w, App&) { w.remove(); });
  EXPECT_EQ(cx.app().windows(), std::vector<WindowId>{second});
  EXPECT_FALSE(weak.upgrade());  // the root view went with its window
  // Updating a window that is gone returns false and runs nothing.
  EXPECT_FALSE(cx.app().update_window(first, [](Window&, App&) {}));
}

TEST(Windows, AWindowThatCannotOpenBuildsNothingAndSaysWhy) {
  TestAppContext cx;
  // The next open call fails with this message instead of creating a window.
  cx.platform().fail_next_window("There is no display to show a window on.");
  bool built = false;
  auto opened = cx.app().open_window({}, [&](Window&, App& app) {
    built = true;
    return make_view(app.new_entity(Doc{}));
  });
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), "There is no display to show a window on.");
  EXPECT_FALSE(built);
  EXPECT_TRUE(cx.app().windows().empty());
  // The build closure never ran, so no entity was created.
  EXPECT_EQ(cx.app().entity_count(), 0u);
}

TEST(Windows, ZoomTogglesMaximisedAndBackToTheWindowedBounds) {
  TestAppContext cx;
  WindowOptions options;
  options.bounds = Bounds{{100, 80}, {640, 480}};
  // The options are reused for the second window with only resizable changed.
  auto [id, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; }, options);
  options.resizable = false;
  auto [fixed, other] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; }, options);
  auto zoom = [&](WindowId w) { cx.app().update_window(w, [](Window& window, App&) { window.zoom(); }); };
  // Before any zoom, the restore bounds are the window's own bounds.
  EXPECT_EQ(cx.window(id).restore_bounds(), cx.window(id).bounds());
  zoom(id);
  EXPECT_EQ(cx.window(id).state(), WindowState::Maximized);
  // Zooming fills the display, while restore_bounds keeps the windowed bounds to return to.
  EXPECT_EQ(cx.window(id).bounds(), cx.app().displays().front().bounds);
  EXPECT_EQ(cx.window(id).restore_bounds(), (Bounds{{100, 80}, {640, 480}}));
  zoom(id);
  EXPECT_EQ(cx.window(id).state(), WindowState::Windowed);
  EXPECT_EQ(cx.window(id).bounds(), (Bounds{{100, 80}, {640, 480}}));
  zoom(fixed);  // a fixed-size window keeps its size
  EXPECT_EQ(cx.window(fixed).state(), WindowState::Windowed);
}

TEST(Windows, EntitiesKnowTheWindowTheyWereCreatedFor) {
  TestAppContext cx;
  std::optional<WindowId> seen_in_build;
  auto [id, doc] = cx.open_window<Doc>([&](Context<Doc>& c) {
    seen_in_build = c.window_id();
    return Doc{};
  });
  EXPECT_EQ(seen_in_build, id);
  std::optional<Entity<Doc>> child;
  cx.app().update_window(id, [&](Window&, App& app) { child = app.new_entity(Doc{"child"}); });
  Entity<Doc> loose = cx.app().new_entity(Doc{"loose"});
  // An entity created inside update_window is tied to that window; one created outside it has no
  // window.
  EXPECT_EQ(child->update(cx.app(), [](Doc&, Context<Doc>& c) { return c.window_id(); }), id);
  EXPECT_EQ(loose.update(cx.app(), [](Doc&, Context<Doc>& c) { return c.window_id(); }), std::nullopt);
  // Outside any window update there is no current window.
  EXPECT_EQ(cx.app().current_window(), std::nullopt);
}

TEST(Windows, ShouldCloseHooksCanKeepTheWindow) {
  TestAppContext cx;
  auto [id, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; });
  bool allow = false;
  // The hook's answer decides each close request; the request reports whether the window closed.
  Subscription hook = cx.app().on_window_should_close(id, [&](Window&, App&) { return allow; });
  EXPECT_FALSE(cx.platform().window(id)->simulate_close_request());
  EXPECT_EQ(cx.app().windows().size(), 1u);
  allow = true;
  EXPECT_TRUE(cx.platform().window(id)->simulate_close_request());
  EXPECT_TRUE(cx.app().windows().empty());
}

TEST(Windows, ClosedWindowsAreReportedOnceGone) {
  // The application's rule: quit once no window shows a document.
  TestAppContext cx;
  auto [main, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; });
  auto [settings, view] = cx.open_window<View>([](Context<View>&) { return View{}; });
  std::vector<std::string> log;
  // Both closed windows are reported as already missing from app.windows(); after the second close
  // no window has a Doc root, so the callback quits.
  cx.app()
      .on_window_closed([&](WindowId closed, App& app) {
        bool listed = false, documents = false;
        for (WindowId w : app.windows()) {
          listed = listed || w == closed;
          documents = documents || app.window(w)->root<Doc>();
        }
        log.push_back(std::to_string(closed) + (listed ? " still listed" : " gone"));
        if (!documents) app.quit();
      })
      .detach();
  EXPECT_TRUE(cx.platform().window(settings)->simulate_close_request());
  cx.run_until_parked();
  // The main Doc window remains, so closing the settings window does not quit.
  EXPECT_EQ(cx.platform().quit_count(), 0u);
  cx.app().update_window(main, [](Window& w, App&) { w.remove(); });
  cx.run_until_parked();
  EXPECT_EQ(log, (std::vector<std::string>{std::to_string(settings) + " gone", std::to_string(main) + " gone"}));
  EXPECT_EQ(cx.platform().quit_count(), 1u);
}

TEST(Windows, NotifyRedrawsTheWindowThatRendersTheEntity) {
  TestAppContext cx;
  auto [id, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; });
  size_t frames = cx.window(id).frame_count();
  EXPECT_GE(frames, 1u);
  // Notifying the window's root entity draws exactly one more frame.
  doc.update(cx.app(), [](Doc& d, Context<Doc>& c) {
    d.name = "changed";
    c.notify();
  });
  EXPECT_EQ(cx.window(id).frame_count(), frames + 1);
  Entity<Doc> unrelated = cx.app().new_entity(Doc{});
  // This entity is rendered in no window, so its notify draws nothing.
  unrelated.update(cx.app(), [](Doc&, Context<Doc>& c) { c.notify(); });
  EXPECT_EQ(cx.window(id).frame_count(), frames + 1);
  cx.app().bind_keys({});  // a keymap change redraws every window
  EXPECT_EQ(cx.window(id).frame_count(), frames + 2);
}

// A root view that counts its renders and logs each with the window title; it owns its activation
// and close-hook subscriptions, so they stay registered while it lives.
struct Rendered {
  int renders = 0;
  bool keep_open = true;
  std::vector<std::string> seen;
  Subscription activation;
  Subscription closing;
  void render(Window& w, Context<Rendered>&) {
    ++renders;
    seen.push_back("render " + w.title());
  }
};

TEST(Windows, RootViewRendersWhenDrawnAndObservesItsWindow) {
  TestAppContext cx;
  WindowOptions options;
  options.title = "main";
  auto [id, view] = cx.open_window<Rendered>([](Context<Rendered>&) { return Rendered{}; }, options);
  // Opening the window renders the root once.
  EXPECT_EQ(view.read(cx.app()).renders, 1);
  view.update(cx.app(), [id = id](Rendered& r, Context<Rendered>& c) {
    r.activation = c.observe_window_activation(id, [](Rendered& me, Window& w, Context<Rendered>&) {
      me.seen.push_back(w.is_active() ? "active" : "inactive");
    });
    // The close hook answers from the view's state, so later changes to keep_open change the
    // outcome.
    r.closing = c.on_window_should_close(id, [](Rendered& me, Window&, Context<Rendered>&) { return !me.keep_open; });
    c.notify();
  });
  EXPECT_EQ(view.read(cx.app()).renders, 2);
  auto [other, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; });
  // Two renders so far, then deactivation by the new window is observed and followed by another
  // render.
  EXPECT_EQ(view.read(cx.app()).seen, (std::vector<std::string>{"render main", "render main", "inactive", "render main"}));
  EXPECT_FALSE(cx.platform().window(id)->simulate_close_request());
  view.update(cx.app(), [](Rendered& r, Context<Rendered>&) { r.keep_open = false; });
  EXPECT_TRUE(cx.platform().window(id)->simulate_close_request());
}

TEST(Windows, OnlyANewSizeRedrawsAndBoundsObserversHearEveryChange) {
  TestAppContext cx;
  WindowOptions options;
  options.bounds = Bounds{{10, 10}, {400, 300}};
  auto [id, view] = cx.open_window<Rendered>([](Context<Rendered>&) { return Rendered{}; }, options);
  int moves = 0;
  Subscription bounds = cx.app().observe_window_bounds(id, [&](Window&, App&) { ++moves; });
  size_t frames = cx.window(id).frame_count();
  // Only the origin changes: observers hear of it but no frame is drawn; the next change widens to
  // 500 and draws one frame.
  cx.platform().window(id)->simulate_resize(Bounds{{50, 60}, {400, 300}});
  EXPECT_EQ(cx.window(id).frame_count(), frames) << "a move draws nothing new";
  cx.platform().window(id)->simulate_resize(Bounds{{50, 60}, {500, 300}});
  EXPECT_EQ(cx.window(id).frame_count(), frames + 1);
  EXPECT_EQ(moves, 2);
}

TEST(Windows, WorkAfterTheNextPresentRunsOnceTheFrameIsShown) {
  TestAppContext cx;
  auto [id, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; });
  // Settles the extra draw caused by activation so the frame count below is stable.
  cx.run_until_parked();  // the window's activation draws it again
  std::vector<size_t> ran_at;
  auto record = [&](Window& w, App&) { ran_at.push_back(w.frame_count()); };
  cx.app().update_window(id, [&](Window& w, App&) { w.after_next_present(record); });
  cx.run_until_parked();
  // Running the loop with no new frame leaves the callback waiting.
  EXPECT_TRUE(ran_at.empty()) << "nothing was shown since";
  size_t frames = cx.window(id).frame_count();
  doc.update(cx.app(), [](Doc&, Context<Doc>& c) { c.notify(); });
  // The notify draws one frame, and the callback runs once that frame is shown, seeing its count.
  EXPECT_EQ(ran_at, std::vector<size_t>{frames + 1});
  doc.update(cx.app(), [](Doc&, Context<Doc>& c) { c.notify(); });
  EXPECT_EQ(ran_at.size(), 1u) << "once";
}

TEST(Windows, ANewWindowHearsOfItsActivationOnceTheLoopRuns) {
  // As a window system reports it: what the root view observes from its
  // construction on sees the activation.
  TestAppContext cx;
  std::vector<std::string> seen;
  auto [id, view] = cx.open_window<Rendered>([&](Context<Rendered>& c) {
    Rendered r;
    r.activation = c.observe_window_activation(*c.window_id(), [&seen](Rendered&, Window& w, Context<Rendered>&) {
      seen.push_back(w.is_active() ? "active" : "inactive");
    });
    return r;
  });
  // Activation is not delivered during open_window; it arrives when the loop runs, so an observer
  // registered while the root is built sees it.
  EXPECT_TRUE(seen.empty());
  cx.run_until_parked();
  EXPECT_EQ(seen, std::vector<std::string>{"active"});
  WindowOptions hidden;
  hidden.show = false;  // a window opened hidden is not activated
  // Opening a hidden window leaves the first window active, and its observer hears nothing more.
  auto [other, doc] = cx.open_window<Doc>([](Context<Doc>&) { return Doc{}; }, hidden);
  cx.run_until_parked();
  EXPECT_EQ(cx.app().active_window(), id);
  EXPECT_EQ(seen, std::vector<std::string>{"active"});
}

}  // namespace
}  // namespace velto::ui
