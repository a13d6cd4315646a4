// The workspace: the root view of the main window. It owns the open editors
// (the tabs, in order), the sidebar file tree, the language-server manager,
// the picker while it is open, the notices, the navigation history, the
// session bookkeeping and the window's geometry. Widgets never call it: it
// subscribes to their events and calls their methods in return. Other
// windows reach it only through the functions of window_reach.h, which
// main_window.h answers.
//
// The methods are grouped by the file that defines them:
//   workspace.cpp       construction, the restore, the constructor's
//                       handlers, configuration reload and the caret blink
//   events.cpp          editor, file-tree and picker events
//   tabs.cpp            tabs and navigation, and the actions that move through them
//   opening.cpp         opening files and folders, the folder switch
//   scan.cpp            the project scan and the picker's files
//   saving.cpp          saving, the unsaved-changes guard, closing, quitting
//   session.cpp         the session file's delayed and immediate saves
//   file_ops.cpp        trash, clipboard paths, reveal, context menus
//   workspace_actions.cpp  the root element's action listeners
//   view_actions.cpp    the sidebar and zoom actions
//   workspace_view.cpp  the window's elements
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config/shared_string.h"
#include "app/editor/editor.h"
#include "app/lsp/lsp.h"
#include "app/picker/picker.h"
#include "app/tree/file_tree.h"
#include "app/window/window_reach.h"
#include "app/workspace/context_menu.h"
#include "app/workspace/session.h"
#include "core/files.h"
#include "ui/app.h"
#include "ui/div.h"
#include "ui/element.h"
#include "ui/window.h"

namespace velto::workspace {

// A point of the navigation history: a file and a char offset into it.
struct Location {
  std::filesystem::path path;
  size_t offset = 0;
  friend bool operator==(const Location&, const Location&) = default;
};

// The last project scan: when it started, and whether its result is in.
struct LastScan {
  ui::Instant started{};
  bool finished = false;
};

// The open context menu: its rows and where it is anchored (window coordinates).
struct OpenMenu {
  std::vector<MenuItem> items;
  ui::Point anchor;
};

// What one save or reload of an editor came to.
struct SaveOutcome {
  enum class Kind { Done, Failed, WindowGone };
  Kind kind = Kind::Done;
  std::string error;  // for Failed: the editor's sentence
};

class Workspace {
 public:
  using Cx = ui::Context<Workspace>;
  // The rest of an operation that drops editors; the unsaved-changes guard
  // runs it at most once.
  using Continuation = std::function<void(Workspace&, ui::Window&, Cx&)>;

  // ---- construction and the constructor's handlers (workspace.cpp)
  // The root view of a new main window: the record with its subscriptions,
  // then the restore of `start`.
  static ui::Entity<Workspace> new_(const session::Session& start, std::vector<SharedString> notices,
                                    std::optional<std::filesystem::path> session_path, ui::Window& window,
                                    ui::App& app);
  // Opens the folder and files of `start` (no activation while opening),
  // places their carets, activates the saved tab (or focuses the root), then
  // stores the session path, so the restore itself saves nothing; then
  // `sync_blink`.
  void restore(const session::Session& start, std::optional<std::filesystem::path> session_path,
               ui::Window& window, Cx& cx);
  void on_activation(ui::Window& window, Cx& cx);
  void on_bounds_changed(ui::Window& window, Cx& cx);
  void on_lsp_changed(Cx& cx);
  void on_lsp_event(const LspEvent& event, Cx& cx);
  ui::Task<void> on_app_quit(Cx& cx);
  // Looks at every tab's file on disk: one that is gone makes its tab
  // unsaved, with a notice; with `DeletedAndChanged`, a changed one is
  // reloaded when its tab is clean and warned of once when it is not.
  enum class FileCheck { Deleted, DeletedAndChanged };
  void check_files(FileCheck check, Cx& cx);
  // Applies the configuration again when config.toml or keymap.toml has a
  // new modification time; its problems replace the notices.
  void reload_config_if_changed(ui::Window& window, Cx& cx);
  // Runs the caret blink exactly while `cursor_blink` is on and the window
  // is active; stopping it shows every caret.
  void sync_blink(ui::Window& window, Cx& cx);

  // ---- events of the widgets it owns (events.cpp)
  void on_editor_event(const ui::Entity<Editor>& editor, const EditorEvent& event, Cx& cx);
  void on_tree_event(const TreeEvent& event, Cx& cx);
  void on_picker_event(const PickerEvent& event, Cx& cx);

  // ---- tabs and navigation (tabs.cpp)
  // The active editor's path and caret offset; none without one or for an untitled editor.
  std::optional<Location> location(const ui::App& app) const;
  void navigate(bool back, ui::Window& window, Cx& cx);
  void activate(size_t index, ui::Window& window, Cx& cx);
  void focus_editor(ui::Window& window, Cx& cx);
  // The first tab whose editor's path equals `path`, component by component.
  std::optional<size_t> editor_for(const std::filesystem::path& path, const ui::App& app) const;
  // Adds the editor right after the active tab (at the end without one),
  // without activating it; returns its index.
  size_t insert_editor(ui::Entity<Editor> editor, Cx& cx);
  void remove_editor(size_t index, ui::Window& window, Cx& cx);
  void close_editor_at(size_t index, ui::Window& window, Cx& cx);
  void close_editors(std::vector<ui::Entity<Editor>> editors, std::optional<ui::Entity<Editor>> keep,
                     ui::Window& window, Cx& cx);
  void remove_all(ui::Window& window, Cx& cx);
  std::vector<ui::Entity<Editor>> close_saved_editors(const ui::App& app) const;
  // The bodies of the tab and history actions.
  void new_file(ui::Window& window, Cx& cx);
  void reopen_closed_editor(ui::Window& window, Cx& cx);
  // Next (+1) or previous (-1) tab, wrapping; nothing with fewer than two.
  void cycle_editor(int step, ui::Window& window, Cx& cx);
  // Open Editor 1 to 8 (`number` 1 to 8) and 9, the last tab.
  void open_editor_number(size_t number, ui::Window& window, Cx& cx);

  // ---- opening files and folders (opening.cpp)
  std::optional<ui::Entity<Editor>> open_path(const std::filesystem::path& path, bool activate, ui::Window& window,
                                              Cx& cx);
  void open_paths(std::vector<std::filesystem::path> paths, ui::Window& window, Cx& cx);
  void open(ui::Window& window, Cx& cx);
  void set_folder(std::filesystem::path folder, Cx& cx);
  // The continuation of `open_paths` when the folder changes.
  void switch_folder(std::filesystem::path folder, std::vector<std::filesystem::path> files, ui::Window& window,
                     Cx& cx);

  // ---- project scan and picker (scan.cpp)
  void scan_project(Cx& cx);
  PickerFiles quick_open_files(const ui::App& app) const;
  void open_picker(std::string_view prefix, ui::Window& window, Cx& cx);
  void feed_picker(Cx& cx);

  // ---- saving, the unsaved-changes guard, closing and quitting (saving.cpp)
  void save_active(bool save_as, ui::Window& window, Cx& cx);
  void save_all(ui::Window& window, Cx& cx);
  // Reloads the active file without asking; a failure becomes a notice.
  void revert_file(Cx& cx);
  // Runs `then` at once when none of `editors` has unsaved changes;
  // otherwise asks to save, discard or cancel first.
  void confirm_unsaved(std::vector<ui::Entity<Editor>> editors, Continuation then, ui::Window& window, Cx& cx);
  // As confirm_unsaved, returning the question when one was asked; it runs
  // until the answer is carried out or cancelled.
  std::optional<ui::Task<void>> ask_unsaved(std::vector<ui::Entity<Editor>> editors, Continuation then,
                                            ui::Window& window, Cx& cx);
  bool should_close_window(ui::Window& window, Cx& cx);
  void depart(Cx& cx);
  // Asks about unsaved changes, then departs, runs `before` and quits. A
  // quit while an earlier one still waits for its answer (a second SIGTERM)
  // asks nothing.
  void quit(window_reach::BeforeQuit before, ui::Window& window, Cx& cx);

  // ---- the session file (session.cpp)
  void schedule_save(Cx& cx);
  // Writes the session file before returning (at quit).
  void save_now(Cx& cx);
  // Writes it off the main thread (the timed saves).
  void save_in_background(Cx& cx);
  // A write of the session as it stands; none without a session file.
  std::function<void()> session_write(Cx& cx);

  // ---- file operations, clipboard paths, reveal and context menus (file_ops.cpp)
  // What the tree's inline field asked for; a failure becomes a notice.
  void create_entry(const TreeEvent::CreateEntry& entry, ui::Window& window, Cx& cx);
  void rename_entry(const TreeEvent::RenameEntry& entry, Cx& cx);
  void trash_entry(const std::filesystem::path& path, ui::Window& window, Cx& cx);
  void copy_path_of(const std::filesystem::path& path, bool relative, Cx& cx);
  void copy_path(bool relative, Cx& cx);
  void reveal_in_finder_of(const std::filesystem::path& path, Cx& cx);
  void show_context_menu(std::vector<MenuItem> items, float x, float y, ui::Window& window, Cx& cx);
  void hide_context_menu(ui::Window& window, Cx& cx);

  // ---- the sidebar and zoom actions (view_actions.cpp)
  void toggle_sidebar(ui::Window& window, Cx& cx);
  void focus_explorer(ui::Window& window, Cx& cx);
  // The font size for the running program only, clamped to 6..72.
  void zoom_by(float step, Cx& cx);
  void zoom_to(float size, Cx& cx);

  // ---- the main window (workspace_view.cpp)
  ui::AnyElement render(ui::Window& window, Cx& cx);

  // ---- state, the owning fields in their order, each plain field beside its owner
  ui::FocusHandle focus_handle;  // the root element's ("Workspace"); focused when no editor is
  std::optional<std::filesystem::path> folder;
  ui::Entity<FileTree> tree;
  ui::Entity<Lsp> lsp;
  std::vector<ui::Entity<Editor>> editors;  // the tabs
  std::optional<size_t> active;
  std::vector<std::filesystem::path> closed;  // closed tabs' paths; reopen takes the last
  std::optional<ui::Entity<Picker>> picker;
  std::shared_ptr<const std::vector<std::string>> project_files =
      std::make_shared<const std::vector<std::string>>();  // relative to the folder, sorted (files::list_project)
  std::optional<ui::Task<void>> scan_task;
  std::optional<ui::Task<void>> feed_task;  // quick open's rows for a new file list, ranked off the main thread
  std::optional<LastScan> last_scan;
  std::vector<std::filesystem::path> recent;
  std::vector<SharedString> notices;
  std::vector<Location> back;
  std::vector<Location> forward;
  std::optional<std::filesystem::path> session_path;  // none: no session is ever written
  std::optional<ui::Task<void>> save_task;
  std::shared_ptr<session::FileWrites> session_writes = std::make_shared<session::FileWrites>();
  // config.toml and keymap.toml as last applied (size and modification time)
  std::optional<FileStamp> config_stamp;
  std::optional<FileStamp> keymap_stamp;
  SharedString window_title;  // what the window was last told
  bool window_edited = false;
  std::optional<ui::Task<void>> blink_task;
  std::optional<ui::Task<void>> quit_question;  // the unsaved-changes question of the last quit
  std::map<ui::EntityId, ui::Subscription> child_subscriptions;  // each tab's editor and the open picker
  std::vector<ui::Subscription> subscriptions;                   // the constructor's six
  std::optional<OpenMenu> context_menu;
  ui::FocusHandle menu_focus;
  std::optional<ui::FocusHandle> focus_before_menu;
  ui::Bounds bounds;  // the window's (its restore frame while maximised or fullscreen)
  session::WindowState window_state = session::WindowState::Windowed;
  uint32_t untitled = 1;  // the next untitled editor's number
  float font_size = 0;    // the configured size; Reset Zoom returns to it
  bool sidebar = true;
  bool departed = false;
};

// ---- free functions of the workspace
// The window of the workspace's update, if it still exists.
ui::Window* window_of(Workspace::Cx& cx);
// Saves one editor: the save panel for an untitled one, the changed-on-disk
// question first for a file changed since it was read, else a plain save.
// Yields whether the editor ended up saved.
ui::Task<bool> save_editor(ui::WeakEntity<Workspace> workspace, ui::Entity<Editor> editor, ui::App& app);
// Shows the outcome in the workspace; true when the step succeeded.
bool report(const ui::WeakEntity<Workspace>& workspace, const SaveOutcome& outcome, ui::App& app);
// The root element's action listeners (workspace_actions.cpp).
ui::Div bind_actions(ui::Div root, const ui::WeakEntity<Workspace>& workspace);

// A listener body: f(Workspace&, Window&, Cx&) while the workspace exists.
template <typename F>
auto with_workspace(ui::WeakEntity<Workspace> workspace, F f) {
  return [workspace, f](ui::Window& window, ui::App& app) {
    workspace.update(app, [&](Workspace& ws, Workspace::Cx& cx) { f(ws, window, cx); });
  };
}

}  // namespace velto::workspace

namespace velto {
using workspace::Workspace;
}  // namespace velto
