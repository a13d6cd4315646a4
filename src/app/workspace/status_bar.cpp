/*
 * Builds the status bar each frame from the active editor. The left group holds the problems
 * counter, the language server's status text and the editor's notice. The right group holds the
 * caret position, the indentation label, the line-ending style and the language name. Both groups
 * are filled only when the workspace's active index lies within its editor list; otherwise the bar
 * renders with both groups empty.
 */
#include "app/workspace/status_bar.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <string>

#include "app/config/actions.h"
#include "app/workspace/view_support.h"
#include "core/language.h"

namespace velto::workspace {
namespace {

using ui::px;
using ui::rems;

// "⊗ 2": the count in its colour, or muted at zero.
ui::Div problem_counter(ui::Color zero, size_t count, std::string_view glyph, ui::Color nonzero) {
  // The zero colour is used only for a count of 0, so 3 errors show in the error colour and 0
  // errors in the muted one; the text is the glyph, a space, then the number.
  return ui::div().text_color(count > 0 ? nonzero : zero).child(fmt::format("{} {}", glyph, count));
}

// Any selection count other than one is reported as a count, e.g. three carets give "Ln 4, Col 2
// (3 selections)".
std::string position_text(const Editor& editor) {
  auto [line, column] = editor.cursor_position();
  const Selections& selections = editor.document.selections;
  if (selections.items.size() != 1)
    return fmt::format("Ln {}, Col {} ({} selections)", line, column, selections.items.size());
  const Selection& only = selections.items.front();
  // A single non-empty selection reports its length as end minus start, e.g. start 10 and end 25
  // give "(15 selected)"; a bare cursor gets no suffix.
  if (!only.is_cursor()) return fmt::format("Ln {}, Col {} ({} selected)", line, column, only.end() - only.start());
  return fmt::format("Ln {}, Col {}", line, column);
}

// Keeps a right-hand item on one line so it does not wrap as the bar narrows.
ui::Div segment(std::string text) { return ui::div().whitespace_nowrap().child(std::move(text)); }

}  // namespace

ui::Div problems(const Document& document, const Theme& theme) {
  // Scans every diagnostic once per severity, so each render walks the list twice.
  auto count = [&](Severity s) {
    return static_cast<size_t>(std::count_if(document.diagnostics.begin(), document.diagnostics.end(),
                                             [s](const Diagnostic& d) { return d.severity == s; }));
  };
  ui::Color muted = color(theme.text_muted);
  return ui::div()
      .id("problems")
      .flex_row()
      .flex_shrink_0()
      .gap(rems(0.5))
      .cursor_pointer()
      .whitespace_nowrap()
      .child(problem_counter(muted, count(Severity::Error), "⊗", color(theme.error)))
      .child(problem_counter(muted, count(Severity::Warning), "⚠", color(theme.warning)))
      // The press leaves the focus on the editor, which the action is for.
      .on_mouse_down(ui::MouseButton::Left,
                     [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { w.prevent_default(); })
      .on_click([](const ui::ClickEvent&, ui::Window& w, ui::App&) {
        w.dispatch_action(std::make_shared<editor::NextProblem>());
      });
}

ui::AnyElement status_bar(const Workspace& ws, const Theme& theme, ui::App& app) {
  // The left group may shrink to zero width and clips its overflow, so a long status or notice is
  // cut instead of pushing the right group, which never shrinks, off the bar.
  ui::Div left = ui::div().flex_row().items_center().gap(px(16)).min_w(px(0)).overflow_x_hidden();
  ui::Div right = ui::div().flex_row().flex_shrink_0().items_center().gap(px(16));
  // A stale active index past the end leaves both groups empty instead of reading outside the
  // list.
  if (ws.active && *ws.active < ws.editors.size()) {
    const Editor& editor = ws.editors[*ws.active].read(app);
    const Document& doc = editor.document;
    std::move(left).child(problems(doc, theme));
    // An editor without a server gets a null lookup, and then no status is shown.
    if (const Server* server = ws.lsp.read(app).server(editor.server)) {
      // The status is capped at 520 px and truncated; a failed server's text takes the error
      // colour.
      ui::Div status = ui::div().max_w(px(520)).min_w(px(0)).truncate().child(server->status_text());
      if (server->failed()) std::move(status).text_color(color(theme.error));
      std::move(left).child(std::move(status));
    }
    if (editor.notice)
      std::move(left).child(ui::div().min_w(px(0)).truncate().text_color(color(theme.text)).child(editor.notice->str()));
    std::move(right)
        .child(segment(position_text(editor)))
        .child(segment(doc.indent.label()))
        .child(segment(doc.crlf ? "CRLF" : "LF"))
        .child(segment(doc.language ? std::string(doc.language->name) : "Plain Text"));
  }
  return ui::div()
      .id("status-bar")
      .h(px(24))
      .flex_shrink_0()
      .p_x(px(12))
      .flex_row()
      .items_center()
      .justify_between()
      .gap(px(16))
      .bg(color(theme.panel_background))
      .border_t(1)
      .border_color(color(theme.border))
      .text_size(px(11.5f))
      .text_color(color(theme.text_muted))
      .child(std::move(left))
      .child(std::move(right));
}

}  // namespace velto::workspace
