// The editor's editing and motion actions. Each listener is a thin wrapper:
// commit any input-method text, run one document command, then the
// after-edit step (when the text changed) or the after-move step.
#include <algorithm>

#include "app/config/actions.h"
#include "app/editor/editor.h"
#include "core/clipboard.h"
#include "core/movement.h"
#include "core/ops.h"
#include "core/ops_lines.h"
#include "core/ops_select.h"
#include "core/ops_typing.h"

namespace velto {

namespace {

using Cx = Editor::Cx;

// Registers a listener for action type A that holds only a weak handle to the editor. When the
// action fires, it runs `body` inside `editor.update`, passing it the window and the editor's
// context. Every binding in this file goes through here.
template <typename A, typename F>
void on(ui::DispatchTree& tree, const ui::WeakEntity<Editor>& editor, F body) {
  // The lambda is mutable so that `body`, which is captured by copy, can be called even when its
  // call operator is not const.
  tree.on_action<A>([editor, body](const A&, ui::Window& window, ui::App& app) mutable {
    editor.update(app, [&](Editor& e, Cx& cx) { body(e, window, cx); });
  });
}

// An edit command of the document core, as a listener body.
template <bool (*Command)(Document&)>
auto as_edit() {
  // The command is a template argument, so the returned listener body captures nothing. `run_edit`
  // runs the after-edit step only when the command returns true.
  return [](Editor& e, ui::Window&, Cx& cx) { e.run_edit(cx, Command); };
}
// Same as `as_edit`, but the completion list is closed before the command runs. Undo, redo and
// newline use this form.
template <bool (*Command)(Document&)>
auto as_list_closing_edit() {
  return [](Editor& e, ui::Window&, Cx& cx) { e.run_list_closing_edit(cx, Command); };
}
template <bool (*Command)(Document&)>
auto as_selection() {
  // The command's bool result is dropped because `run_selection` runs the after-move step whether
  // or not anything changed.
  return [](Editor& e, ui::Window&, Cx& cx) { e.run_selection(cx, [](Document& d) { Command(d); }); };
}
template <size_t (*Target)(const Rope&, size_t)>
auto as_deletion() {
  // `Target` maps a caret offset to the other end of the text to delete. It is used only for bare
  // cursors (see `delete_to`).
  return [](Editor& e, ui::Window&, Cx& cx) { e.delete_to(cx, Target); };
}

// These adapters give the direction-taking ops the `bool(*)(Document&)` shape the templates need.
// The flag means different things per op: `move_lines` takes true for up, while `copy_lines` takes
// false for up.
bool undo(Document& d) { return d.undo(); }
bool redo(Document& d) { return d.redo(); }
bool move_lines_up(Document& d) { return ops::move_lines(d, true); }
bool move_lines_down(Document& d) { return ops::move_lines(d, false); }
bool copy_lines_up(Document& d) { return ops::copy_lines(d, false); }
bool copy_lines_down(Document& d) { return ops::copy_lines(d, true); }
bool insert_line_below(Document& d) { return ops::insert_line(d, true); }
bool insert_line_above(Document& d) { return ops::insert_line(d, false); }
bool add_cursor_above(Document& d) { return ops::add_cursor_vertically(d, true); }
bool add_cursor_below(Document& d) { return ops::add_cursor_vertically(d, false); }

// The end of the caret's line, or over its line break when already there.
size_t line_end_or_break(const Rope& text, size_t offset) {
  size_t end = movement::end(text, offset);
  // When the caret is already at the line end, the target steps one char further so the line break
  // itself is deleted. In "ab\ncd" with the caret at 2, `end` returns 2, the target becomes 3, and
  // [2,3) removes "\n". At the end of the text, min(6, 5) = 5 gives an empty range and nothing is
  // deleted.
  return end == offset ? std::min(offset + 1, text.len_chars()) : end;
}

// Whole-line copies carry `kWholeLinesMarker` as metadata so that `paste` can recognise them and
// pass `whole_lines` on. Every other copy goes to the clipboard as plain text.
ui::ClipboardItem clipboard_item(ops::CopyResult copied) {
  if (copied.whole_lines) return ui::ClipboardItem::with_metadata(std::move(copied.text), std::string(ops::kWholeLinesMarker));
  return ui::ClipboardItem::plain(std::move(copied.text));
}

}  // namespace

// Undo, redo and newline close the completion list first. Tab, backspace, delete and the line ops
// go through `run_edit`, which leaves an open list as it is.
void Editor::bind_editing(ui::DispatchTree& tree, const ui::WeakEntity<Editor>& e) {
  on<editor::Undo>(tree, e, as_list_closing_edit<undo>());
  on<editor::Redo>(tree, e, as_list_closing_edit<redo>());
  on<editor::Cut>(tree, e, [](Editor& ed, ui::Window&, Cx& cx) { ed.cut(cx); });
  on<editor::Copy>(tree, e, [](Editor& ed, ui::Window&, Cx& cx) { ed.copy(cx); });
  on<editor::Paste>(tree, e, [](Editor& ed, ui::Window&, Cx& cx) { ed.paste(cx); });
  on<editor::Newline>(tree, e, as_list_closing_edit<ops::newline>());
  on<editor::Tab>(tree, e, as_edit<ops::tab>());
  on<editor::Backspace>(tree, e, as_edit<ops::backspace>());
  on<editor::Delete>(tree, e, as_edit<ops::delete_>());
  // Word and line-edge deletions go through `delete_to`. A cursor deletes toward the target, while
  // a non-empty selection deletes only itself.
  on<editor::DeleteWordLeft>(tree, e, as_deletion<movement::word_left>());
  on<editor::DeleteWordRight>(tree, e, as_deletion<movement::word_right>());
  on<editor::DeleteToLineStart>(tree, e, as_deletion<ops::line_start_or_break>());
  on<editor::DeleteToLineEnd>(tree, e, as_deletion<line_end_or_break>());
  on<editor::ToggleLineComment>(tree, e, as_edit<ops::toggle_line_comment>());
  on<editor::Indent>(tree, e, as_edit<ops::indent_lines>());
  on<editor::Outdent>(tree, e, as_edit<ops::outdent_lines>());
  on<editor::MoveLineUp>(tree, e, as_edit<move_lines_up>());
  on<editor::MoveLineDown>(tree, e, as_edit<move_lines_down>());
  on<editor::CopyLineUp>(tree, e, as_edit<copy_lines_up>());
  on<editor::CopyLineDown>(tree, e, as_edit<copy_lines_down>());
  on<editor::DeleteLine>(tree, e, as_edit<ops::delete_lines>());
  on<editor::InsertLineBelow>(tree, e, as_edit<insert_line_below>());
  on<editor::InsertLineAbove>(tree, e, as_edit<insert_line_above>());
  on<editor::SelectAll>(tree, e, [](Editor& ed, ui::Window&, Cx& cx) { ed.select_all(cx); });
  on<editor::ExpandLineSelection>(tree, e, as_selection<ops::expand_line_selection>());
  on<editor::AddNextOccurrence>(tree, e, [](Editor& ed, ui::Window&, Cx& cx) { ed.add_next_occurrence(cx); });
  on<editor::SelectAllOccurrences>(tree, e, as_selection<ops::select_all_occurrences>());
  on<editor::AddCursorAbove>(tree, e, as_selection<add_cursor_above>());
  on<editor::AddCursorBelow>(tree, e, as_selection<add_cursor_below>());
  // Cancel needs the window because closing the find bar moves focus.
  on<editor::Cancel>(tree, e, [](Editor& ed, ui::Window& w, Cx& cx) { ed.cancel(w, cx); });
}

// Each local helper binds one action type to one Editor motion method with fixed flags. The tag is
// a default-constructed action used only for its type. The helpers capture `tree` and `e` by
// reference only for the duration of this call; the registered bodies capture their flags by
// value.
void Editor::bind_motion(ui::DispatchTree& tree, const ui::WeakEntity<Editor>& e) {
  auto chars = [&](auto tag, bool left, bool extend) {
    using A = decltype(tag);
    on<A>(tree, e, [left, extend](Editor& ed, ui::Window&, Cx& cx) { ed.move_chars(left, extend, cx); });
  };
  auto lines = [&](auto tag, int64_t delta, bool extend) {
    using A = decltype(tag);
    on<A>(tree, e, [delta, extend](Editor& ed, ui::Window&, Cx& cx) { ed.vertical(delta, extend, cx); });
  };
  auto by = [&](auto tag, bool extend, size_t (*motion)(const Rope&, size_t)) {
    using A = decltype(tag);
    on<A>(tree, e, [extend, motion](Editor& ed, ui::Window&, Cx& cx) { ed.move_by(extend, motion, cx); });
  };
  auto edge = [&](auto tag, bool end, bool extend) {
    using A = decltype(tag);
    on<A>(tree, e, [end, extend](Editor& ed, ui::Window&, Cx& cx) { ed.move_to_edge(end, extend, cx); });
  };
  auto page = [&](auto tag, bool down, bool extend) {
    using A = decltype(tag);
    on<A>(tree, e, [down, extend](Editor& ed, ui::Window&, Cx& cx) { ed.page(down, extend, cx); });
  };
  // Move* actions pass extend = false and collapse the selection. Select* actions pass extend =
  // true and keep the anchor.
  chars(editor::MoveLeft{}, true, false);
  chars(editor::MoveRight{}, false, false);
  // A negative line delta moves up, a positive one moves down.
  lines(editor::MoveUp{}, -1, false);
  lines(editor::MoveDown{}, 1, false);
  chars(editor::SelectLeft{}, true, true);
  chars(editor::SelectRight{}, false, true);
  lines(editor::SelectUp{}, -1, true);
  lines(editor::SelectDown{}, 1, true);
  by(editor::MoveWordLeft{}, false, movement::word_left);
  by(editor::MoveWordRight{}, false, movement::word_right);
  by(editor::SelectWordLeft{}, true, movement::word_left);
  by(editor::SelectWordRight{}, true, movement::word_right);
  by(editor::MoveToLineStart{}, false, movement::home);
  by(editor::MoveToLineEnd{}, false, movement::end);
  by(editor::SelectToLineStart{}, true, movement::home);
  by(editor::SelectToLineEnd{}, true, movement::end);
  edge(editor::MoveToStart{}, false, false);
  edge(editor::MoveToEnd{}, true, false);
  edge(editor::SelectToStart{}, false, true);
  edge(editor::SelectToEnd{}, true, true);
  page(editor::PageUp{}, false, false);
  page(editor::PageDown{}, true, false);
  page(editor::SelectPageUp{}, false, true);
  page(editor::SelectPageDown{}, true, true);
}

// ---- editing

void Editor::run_edit(Cx& cx, const std::function<bool(Document&)>& command) {
  // Marked input-method text is committed before the command so that the command sees it as
  // ordinary text. The after-edit step runs only when the command reports a change.
  commit_marked(cx);
  if (command(document)) edited(cx);
}

void Editor::run_list_closing_edit(Cx& cx, const std::function<bool(Document&)>& command) {
  close_completion();
  run_edit(cx, command);
}

// Unlike `run_edit`, this always closes the list, drops the hover and runs the after-move step,
// even if the command changed nothing.
void Editor::run_selection(Cx& cx, const std::function<void(Document&)>& command) {
  commit_marked(cx);
  command(document);
  close_completion();
  hover.reset();
  moved(cx);
}

void Editor::select_all(Cx& cx) {
  // The autoscroll reset must come after `run_selection`, so that any scroll request set during it
  // is dropped.
  run_selection(cx, [](Document& d) { ops::select_all(d); });
  // Selecting everything must not scroll the view to the end of the text.
  autoscroll = Autoscroll{};
}

void Editor::add_next_occurrence(Cx& cx) {
  // The whole-word mode is chosen only when there is a single selection: a bare cursor searches
  // whole words, a selected range searches plain text. Later presses with several selections reuse
  // the stored mode, so one chain keeps the mode of its first step.
  if (document.selections.items.size() == 1) occurrence_whole_word = document.selections.items[0].is_cursor();
  bool whole_word = occurrence_whole_word;
  run_selection(cx, [whole_word](Document& d) { ops::add_next_occurrence(d, whole_word); });
}

// Builds one plan per selection and applies them all in one `edit_each` call. For a cursor at 7 in
// "foo bar", `word_left` gives 4 and [4,7) is deleted. A range that comes out empty leaves that
// plan without a change.
void Editor::delete_to(Cx& cx, size_t (*target)(const Rope&, size_t)) {
  commit_marked(cx);
  std::vector<SelectionEdit> plans;
  plans.reserve(document.selections.items.size());
  for (const Selection& s : document.selections.items) {
    size_t from = s.start(), to = s.end();
    if (s.is_cursor()) {
      size_t t = target(document.rope, s.head);
      from = std::min(s.head, t);
      to = std::max(s.head, t);
    }
    SelectionEdit plan{s, std::nullopt, 0, 0};
    if (from != to) plan.change = Change{std::string(), from, to};
    plans.push_back(std::move(plan));
  }
  if (ops::edit_each(document, plans, EditKind::Deleting)) edited(cx);
}

// `edited` runs whatever `ops::cut` removed. The clipboard is written after the document edit.
void Editor::cut(Cx& cx) {
  commit_marked(cx);
  ops::CopyResult cut = ops::cut(document);
  edited(cx);
  cx->write_to_clipboard(clipboard_item(std::move(cut)));
}

void Editor::copy(Cx& cx) {
  // Marked text is copied as it stands: copying is no reason to end a composition.
  cx->write_to_clipboard(clipboard_item(ops::copy(document)));
}

void Editor::paste(Cx& cx) {
  std::optional<ui::ClipboardItem> item = cx->read_from_clipboard();
  // A missing or empty clipboard returns before the completion list or the marked text is touched.
  if (!item || item->entries.empty()) return;
  std::string text;
  for (const ui::ClipboardEntry& entry : item->entries) text += entry.text;
  // All entries' texts are joined. The whole-line mode applies only to a single entry that carries
  // the marker, so a multi-entry item pastes as plain text.
  bool whole_lines = item->entries.size() == 1 && item->entries[0].metadata == ops::kWholeLinesMarker;
  close_completion();
  commit_marked(cx);
  if (ops::paste(document, text, whole_lines)) edited(cx);
}

// Each press undoes one layer, in this order: the completion list, the hover, the find bar, then
// extra selections. When `keep_primary` finds nothing to drop, nothing happens.
void Editor::cancel(ui::Window& window, Cx& cx) {
  if (completion) {
    close_completion();
    moved(cx);
  } else if (hover) {
    hover.reset();
    moved(cx);
  } else if (find_bar) {
    find::Host host = find_host(cx);
    find::close(host, window);  // drops the bar, focuses the editor area, re-renders
    moved(cx);
  } else if (ops::keep_primary(document)) {
    moved(cx);
  }
}

// ---- motion

namespace {

// The shared end of every motion: close completion, drop the hover, then run the after-move step.
void motion_tail(Editor& e, Cx& cx) {
  e.close_completion();
  e.hover.reset();
  e.moved(cx);
}

// Moves every selection with `step`, keeping its id and dropping its goal,
// then normalises, stores and runs the motion tail.
template <typename Step>
void move_each(Editor& e, Cx& cx, Step step) {
  // Steps a copy of the selections, clears each goal, normalises the result (so merged overlaps
  // are handled) and stores it in one `set_selections` call.
  e.commit_marked(cx);
  Selections next = e.document.selections;
  for (Selection& s : next.items) {
    step(s);
    s.goal.reset();
  }
  next.normalize();
  e.document.set_selections(std::move(next));
  motion_tail(e, cx);
}

}  // namespace

void Editor::move_by(bool extend, size_t (*motion)(const Rope&, size_t), Cx& cx) {
  commit_marked(cx);
  Rope rope = document.rope;  // a shared copy: the motion reads the text as it was
  move_each(*this, cx, [&](Selection& s) {
    s.head = motion(rope, s.head);
    if (!extend) s.anchor = s.head;
  });
}

// `step` clamps to [0, len]. Without extend, a cursor moves one char, but a range collapses to its
// start (left) or end (right). For example, the range 3..8 with MoveLeft becomes a cursor at 3.
void Editor::move_chars(bool left, bool extend, Cx& cx) {
  commit_marked(cx);
  size_t len = document.rope.len_chars();
  auto step = [&](size_t p) { return left ? (p == 0 ? 0 : p - 1) : std::min(p + 1, len); };
  move_each(*this, cx, [&](Selection& s) {
    if (extend)
      s.head = step(s.head);
    else
      s.head = s.anchor = s.is_cursor() ? step(s.head) : (left ? s.start() : s.end());
  });
}

// Replaces every selection with one. With extend, it keeps the primary anchor: anchor 5 with
// SelectToEnd in a 100-char text gives 5..100.
void Editor::move_to_edge(bool end, bool extend, Cx& cx) {
  commit_marked(cx);
  size_t to = end ? document.rope.len_chars() : 0;
  size_t from = extend ? document.selections.primary().anchor : to;
  document.set_selections(Selections::single(Selection{std::nullopt, from, to, 0}));
  motion_tail(*this, cx);
}

void Editor::vertical(int64_t lines, bool extend, Cx& cx) {
  commit_marked(cx);
  ops::move_vertically(document, lines, extend);
  motion_tail(*this, cx);
}

// One line fewer than the visible lines, and never below 1. For example, 30 visible lines give 29,
// and 1 visible line gives 1.
size_t Editor::page_size() const {
  if (!layout) return 20;  // before the first frame
  return std::max<uint64_t>(std::max<uint64_t>(layout->visible_lines, 1) - 1, 1);
}

void Editor::page(bool down, bool extend, Cx& cx) {
  size_t p = page_size();
  // A plain page scrolls the view by the same page, clamped to [0, last_line()], before moving the
  // caret. With extend, only the selection moves.
  if (!extend) {
    float step = static_cast<float>(p);
    scroll_top = down ? std::min(scroll_top + step, static_cast<float>(last_line()))
                      : std::max(scroll_top - step, 0.0f);
  }
  vertical(down ? static_cast<int64_t>(p) : -static_cast<int64_t>(p), extend, cx);
}

}  // namespace velto
