/*
 * Reacts to what the workspace's editors, file tree and picker report. Each handler visits the
 * event's variant and picks one branch at compile time. Edits and caret moves schedule a session
 * save. Jumps extend the back history. Tree events go to the file operations and the context menu.
 * A picker answer first closes the picker and returns focus to the editor, then opens a path, runs
 * a command after the current update, or moves the active tab to a line. Branches that need a
 * window return quietly when window_of yields none.
 */
#include "app/workspace/workspace.h"

#include <type_traits>

namespace velto::workspace {

namespace fs = std::filesystem;

void Workspace::on_editor_event(const ui::Entity<Editor>& editor, const EditorEvent& event, Cx& cx) {
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        // A caret move is treated like an edit here: both call schedule_save and redraw, so
        // whatever schedule_save writes follows either one.
        if constexpr (std::is_same_v<K, EditorEvent::Edited> || std::is_same_v<K, EditorEvent::Moved>) {
          schedule_save(cx);
          cx.notify();
        } else if constexpr (std::is_same_v<K, EditorEvent::Jumped>) {
          // Only editors with a path enter the history, so a jump in an untitled tab is not
          // recorded. Any new entry clears the forward list, which keeps back and forward one
          // consistent line.
          if (const std::optional<fs::path>& path = editor.read(cx).path) {
            back.push_back(Location{*path, kind.offset});
            forward.clear();
          }
        } else if constexpr (std::is_same_v<K, EditorEvent::ContextMenu>) {
          if (ui::Window* window = window_of(cx)) show_context_menu(editor_menu(), kind.x, kind.y, *window, cx);
        } else if constexpr (std::is_same_v<K, EditorEvent::OpenLocation>) {
          ui::Window* window = window_of(cx);
          if (!window) return;
          // open_path yields the editor now showing the file, or nothing when opening failed. In
          // that case no selection is made.
          std::optional<ui::Entity<Editor>> target = open_path(kind.path, true, *window, cx);
          if (!target) return;
          target->update(cx, [&](Editor& e, Editor::Cx& ecx) {
            const Rope& text = e.document.rope;
            // Line and column pairs are turned into offsets in the target editor's own text, so
            // the selection lands in the file that was just opened, not the one that sent the
            // event.
            e.select_and_center(document::offset_of(text, kind.start_line, kind.start_column),
                                document::offset_of(text, kind.end_line, kind.end_column), ecx);
          });
        }
      },
      event.kind);
}

void Workspace::on_tree_event(const TreeEvent& event, Cx& cx) {
  // Every tree branch below needs the window. Without one, each tree event is dropped, including
  // InvalidName, whose notice then never appears.
  ui::Window* window = window_of(cx);
  if (!window) return;
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, TreeEvent::OpenFile>) {
          (void)open_path(kind.path, true, *window, cx);
        } else if constexpr (std::is_same_v<K, TreeEvent::Dismissed>) {
          focus_editor(*window, cx);
        } else if constexpr (std::is_same_v<K, TreeEvent::CreateEntry>) {
          create_entry(kind, *window, cx);
        } else if constexpr (std::is_same_v<K, TreeEvent::RenameEntry>) {
          rename_entry(kind, cx);
        } else if constexpr (std::is_same_v<K, TreeEvent::TrashEntry>) {
          trash_entry(kind.path, *window, cx);
        } else if constexpr (std::is_same_v<K, TreeEvent::ContextMenu>) {
          show_context_menu(tree_menu(kind.path, kind.is_dir, *this, cx), kind.x, kind.y, *window, cx);
        } else if constexpr (std::is_same_v<K, TreeEvent::InvalidName>) {
          notices.emplace_back(kind.message);
          cx.notify();
        }
      },
      event.kind);
}

void Workspace::on_picker_event(const PickerEvent& event, Cx& cx) {
  // Every answer closes the picker and gives the keyboard back first, so a
  // command run from it acts on the editor or the workspace, not the picker.
  PickerEvent what = event;
  if (picker) {
    // Erasing the subscription by the picker's id before resetting it stops any further events
    // from the closed picker from reaching this handler.
    child_subscriptions.erase(picker->id());
    picker.reset();
  }
  ui::Window* window = window_of(cx);
  if (!window) return;
  focus_editor(*window, cx);
  cx.notify();

  if (const auto* open = std::get_if<PickerEvent::OpenPath>(&what.kind)) {
    // Picker paths are joined to the open folder. With no folder open, the path is used as it
    // stands.
    fs::path target = folder ? *folder / open->path : open->path;
    // The current location is captured before opening. It goes on the back list only if the open
    // succeeded, so a failed open leaves the history untouched.
    std::optional<Location> from = location(cx);
    if (!open_path(target, true, *window, cx)) return;
    if (from) back.push_back(std::move(*from));
    forward.clear();
  } else if (const auto* run = std::get_if<PickerEvent::RunCommand>(&what.kind)) {
    // After this update, so the picker is gone and the focus has moved.
    ui::ActionPtr action = cx->actions().build(run->command.action());
    // A command whose action can't be built does nothing. The picker has still closed and focus is
    // already back on the editor.
    if (!action) return;
    // The strong handle keeps the workspace until the command has run.
    cx->defer([keep = cx.entity(), id = window->id(), action](ui::App& app) {
      app.update_window(id, [&](ui::Window& w, ui::App&) { w.dispatch_action(action); });
    });
  } else if (const auto* jump = std::get_if<PickerEvent::JumpTo>(&what.kind)) {
    // With no active tab, or an active index past the end of the tab list, a JumpTo is ignored.
    if (!active || *active >= editors.size()) return;
    editors[*active].update(cx, [&](Editor& e, Editor::Cx& ecx) {
      e.go_to_line(static_cast<size_t>(jump->line), jump->column ? std::optional<size_t>(*jump->column) : std::nullopt,
                   ecx);
    });
  }
}

}  // namespace velto::workspace
