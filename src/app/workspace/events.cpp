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
  if (const auto* open = std::get_if<TreeEvent::OpenFile>(&event.kind))
    (void)open_path(open->path, true, *window, cx);
  else if (event.is<TreeEvent::Dismissed>())
    focus_editor(*window, cx);
}

}  // namespace velto::workspace
