#include "app/workspace/workspace.h"

#include <type_traits>

namespace velto::workspace {

namespace fs = std::filesystem;

void Workspace::on_editor_event(const ui::Entity<Editor>& editor, const EditorEvent& event, Cx& cx) {
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, EditorEvent::Edited> || std::is_same_v<K, EditorEvent::Moved>) {
          schedule_save(cx);
          cx.notify();
        } else if constexpr (std::is_same_v<K, EditorEvent::Jumped>) {
          if (const std::optional<fs::path>& path = editor.read(cx).path) {
            back.push_back(Location{*path, kind.offset});
            forward.clear();
          }
        } else if constexpr (std::is_same_v<K, EditorEvent::ContextMenu>) {
          if (ui::Window* window = window_of(cx)) show_context_menu(editor_menu(), kind.x, kind.y, *window, cx);
        } else if constexpr (std::is_same_v<K, EditorEvent::OpenLocation>) {
          ui::Window* window = window_of(cx);
          if (!window) return;
          std::optional<ui::Entity<Editor>> target = open_path(kind.path, true, *window, cx);
          if (!target) return;
          target->update(cx, [&](Editor& e, Editor::Cx& ecx) {
            const Rope& text = e.document.rope;
            e.select_and_center(document::offset_of(text, kind.start_line, kind.start_column),
                                document::offset_of(text, kind.end_line, kind.end_column), ecx);
          });
        }
      },
      event.kind);
}

void Workspace::on_tree_event(const TreeEvent& event, Cx& cx) {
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

}  // namespace velto::workspace
