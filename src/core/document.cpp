/*
 * Implements the document declared in core/document.h. Loading turns the file's bytes into a rope
 * plus byte-order-mark and CRLF flags. Recorded edits run transact, then apply, then record: the
 * batch is coalesced, selections are mapped, the rope, server queue, syntax tree and diagnostics
 * are updated, and the step goes onto the undo stack. Undo and redo replay the stored inverse or
 * forward batches through the same apply. Input-method text goes in and out with unrecorded
 * applies, so undo, redo and reload commit it first.
 */
#include "core/document.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace velto {
namespace document {

namespace {

// Clamps a count to the uint32_t range of a language-server position; 5,000,000,000 becomes
// 4,294,967,295.
uint32_t saturate(size_t v) {
  return v > std::numeric_limits<uint32_t>::max() ? std::numeric_limits<uint32_t>::max() : static_cast<uint32_t>(v);
}

}  // namespace

Position position_at(const Rope::LineColumn& at) { return {saturate(at.line), saturate(at.utf16_column)}; }

Position position_of(const Rope& text, size_t offset) {
  return position_at(text.char_to_line_utf16(offset));
}

// The character is a UTF-16 count from the line start, capped at the line's end before converting
// back. On a 10-char line, character 100 gives the line's end offset; the final clamp keeps the
// result within [start, end].
size_t offset_of(const Rope& text, uint32_t line, uint32_t character) {
  if (line >= text.len_lines()) return text.len_chars();
  size_t start = text.line_to_char(line);
  size_t end = start + text::line_len(text, line);
  size_t target = std::min(text.char_to_utf16(start) + character, text.char_to_utf16(end));
  return std::clamp(text.utf16_to_char(target), start, end);
}

}  // namespace document

namespace {

using document::Entry;
using document::Step;

// The cleaned rope with the two flags that save needs to restore the file's bytes.
struct Loaded {
  Rope rope;
  bool crlf = false;
  bool bom = false;
};

// Load cleaning: the byte-order mark goes (remembered), line endings become
// LF (CRLF remembered). Text without CR goes straight into the rope.
Loaded clean(std::string_view bytes, Utf8 check) {
  Loaded out;
  out.bom = bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF";
  if (out.bom) bytes.remove_prefix(3);
  // Utf8::Checked skips the scan; the caller vouches for the bytes.
  bool valid = check == Utf8::Checked || utf8::valid(bytes);
  // Fast path: valid text with no CR goes straight into the rope, leaving crlf false.
  if (valid && std::memchr(bytes.data(), '\r', bytes.size()) == nullptr) {
    out.rope = Rope(bytes);
    return out;
  }
  // Otherwise invalid UTF-8 is repaired first, then line endings are normalised; crlf comes from
  // what normalize found.
  text::Normalized n = text::normalize(valid ? std::string(bytes) : utf8::repair(bytes));
  out.rope = Rope(n.text);
  out.crlf = n.crlf;
  return out;
}

// Pulls both ends of a selection back to at most `n` chars.
Selection clamped(Selection s, size_t n) {
  s.anchor = std::min(s.anchor, n);
  s.head = std::min(s.head, n);
  return s;
}

}  // namespace

// The rope must be in place before detect_indent and set_language, which read its content and
// size.
Document::Document(std::string_view file_text, const Language* lang, size_t default_width, bool default_tabs,
                   Utf8 check) {
  Loaded loaded = clean(file_text, check);
  rope = std::move(loaded.rope);
  crlf = loaded.crlf;
  bom = loaded.bom;
  indent = text::detect_indent(rope, default_width, default_tabs);
  selections = Selections::single(Selection::cursor(0));
  set_language(lang);
}

void Document::set_language(const Language* lang) {
  language = lang;
  syntax.reset();
  // The tree is only marked as due here; build_syntax creates it later.
  syntax_due_ = lang != nullptr && rope.len_bytes() <= document::kMaxSyntaxBytes;
}

// The flag is cleared before creating, so a failed create is not retried until set_language or
// reload sets it again.
bool Document::build_syntax(std::chrono::nanoseconds budget) {
  if (!syntax_due_) return false;
  syntax_due_ = false;
  syntax = Syntax::create(*language, rope, budget);
  return syntax.has_value();
}

ParseJob Document::finish_parse_job(ParseJob job) {
  if (!syntax) return job;
  // A job that finished within the budget clears reparse_slow_, so the next edit reparses on the
  // spot again.
  reparse_slow_ = job.took() > reparse_budget;
  return syntax->finish_job(std::move(job));
}

// The first pass builds the inverse batch in post-batch coordinates. `delta` is the net length
// change of the earlier changes. For {"xy",2,5},{"",8,9}: the first inverse is {slice(2,5),2,4},
// delta becomes -1, and the second is {slice(8,9),7,7}.
std::vector<Change> Document::apply(const std::vector<Change>& batch, bool record_changes) {
  std::vector<Change> inverse;
  inverse.reserve(batch.size());
  int64_t delta = 0;
  for (const Change& c : batch) {
    size_t new_start = static_cast<size_t>(static_cast<int64_t>(c.start) + delta);
    size_t inserted = edit::char_count(c.text);
    inverse.push_back({rope.slice(c.start, c.end), new_start, new_start + inserted});
    delta += static_cast<int64_t>(inserted) - static_cast<int64_t>(c.end - c.start);
  }
  // Last change first, so that the earlier changes' offsets stay valid.
  for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
    const Change& c = *it;
    // The tree is told of the change while the rope still holds the text before it.
    if (syntax) syntax->edit(rope, c);
    // A pure insertion (every keystroke) needs one position, and it is
    // found on the insert's own walk down the tree.
    if (record_changes && c.start == c.end) {
      Position start = document::position_at(rope.insert_and_locate(c.start, c.text));
      pending_changes.push_back({c.text, start, start});
      continue;
    }
    // Positions are taken before the removal, on the text with the later changes already applied,
    // which is the text this queued change replays against.
    if (record_changes)
      pending_changes.push_back({c.text, document::position_of(rope, c.start), document::position_of(rope, c.end)});
    rope.remove(c.start, c.end);
    rope.insert(c.start, c.text);
  }
  // Skipped while reparse_slow_ is set; it becomes set when reparse returns false and the tree
  // reports it halted.
  if (syntax && !reparse_slow_) reparse_slow_ = !syntax->reparse(rope, reparse_budget) && syntax->halted();
  // Text inserted at either edge of a diagnostic stays outside it.
  for (Diagnostic& d : diagnostics) {
    // Start maps right and end maps left, so an insertion at either edge falls outside. For [4,6)
    // with "ab" inserted at 4 the result is [6,8). With "ab" inserted at 6 it stays [4,6); end
    // never drops below start.
    size_t start = edit::map(batch, d.start, true);
    d.end = std::max(start, edit::map(batch, d.end, false));
    d.start = start;
  }
  sort_diagnostics();
  return inverse;
}

// Any new step clears redo. Revisions come from next_revision, so none is reused.
void Document::record(Step step, Selections before, Selections after, EditKind kind) {
  using namespace std::chrono_literals;
  auto now = clock();
  redo_stack.clear();
  uint64_t r = next_revision++;
  if (!undo_stack.empty()) {
    Entry& top = undo_stack.back();
    auto elapsed = std::max(now - top.time, document::Clock::duration::zero());
    // Merging needs a mergeable kind matching the top entry, no selection change since it, and an
    // unsaved state. It also needs no undo or other revision change since, and under 1.5 s elapsed
    // (clamped at zero if the clock goes back). Because dirty() is required, a save starts a new
    // entry, and undo can land on the saved text.
    bool merges = kind != EditKind::Standalone && top.kind == kind && top.after == before && dirty() &&
                  revision == top.revision_after && elapsed < 1500ms;
    if (merges) {
      // A merged entry keeps its revision_before and only advances revision_after.
      top.steps.push_back(std::move(step));
      top.after = std::move(after);
      top.time = now;
      top.revision_after = r;
      revision = r;
      return;
    }
  }
  Entry entry;
  entry.steps.push_back(std::move(step));
  entry.before = std::move(before);
  entry.after = std::move(after);
  entry.time = now;
  entry.revision_before = revision;
  entry.revision_after = r;
  entry.kind = kind;
  undo_stack.push_back(std::move(entry));
  revision = r;
}

bool Document::transact(std::vector<Change> changes, const document::SelectionRule& rule, EditKind kind) {
  std::vector<Change> batch = edit::coalesce(std::move(changes));
  if (batch.empty()) return false;
  Selections before = selections;
  Selections mapped = selections;
  // The rule sees the pre-apply selections and the batch. The result is stored only after apply,
  // so set_selections clamps to the new length.
  for (Selection& s : mapped.items) s = rule(batch, s);
  mapped.normalize();
  std::vector<Change> inverse = apply(batch, true);
  set_selections(std::move(mapped));
  Selections after = selections;
  record({std::move(batch), std::move(inverse)}, std::move(before), std::move(after), kind);
  return true;
}

bool Document::undo() {
  // Pending composition is committed first, so it becomes a recorded step in the history this undo
  // pops.
  commit_marked();
  if (undo_stack.empty()) return false;
  Entry entry = std::move(undo_stack.back());
  undo_stack.pop_back();
  // Steps are undone last to first; each inverse is in the coordinates of the text right after its
  // step.
  for (auto it = entry.steps.rbegin(); it != entry.steps.rend(); ++it) apply(it->inverse, true);
  set_selections(entry.before);
  // Restoring revision_before makes dirty() false again when this returns to the saved text.
  revision = entry.revision_before;
  redo_stack.push_back(std::move(entry));
  return true;
}

bool Document::redo() {
  commit_marked();
  if (redo_stack.empty()) return false;
  Entry entry = std::move(redo_stack.back());
  redo_stack.pop_back();
  for (const Step& step : entry.steps) apply(step.forward, true);
  set_selections(entry.after);
  revision = entry.revision_after;
  // Typing after a redo starts an entry of its own.
  entry.kind = EditKind::Standalone;
  undo_stack.push_back(std::move(entry));
  return true;
}

// Clamping can collapse selections; normalize then merges them. An empty set gets one caret at 0
// with a fresh id.
void Document::set_selections(Selections next) {
  size_t n = rope.len_chars();
  for (Selection& s : next.items) s = clamped(s, n);
  if (next.items.empty()) next.items.push_back(Selection::cursor(0, next.next_id++));
  next.normalize();
  selections = std::move(next);
}

bool Document::set_diagnostics(std::vector<Diagnostic> list) {
  size_t n = rope.len_chars();
  for (Diagnostic& d : list) {
    d.start = std::min(d.start, n);
    d.end = std::max(d.start, std::min(d.end, n));
  }
  // After the swap `list` holds the previous diagnostics, already sorted, so the comparison
  // reports whether the stored list changed.
  std::swap(diagnostics, list);
  sort_diagnostics();
  return diagnostics != list;
}

void Document::sort_diagnostics() {
  // Stable, so diagnostics with equal start and severity keep the order they were given in.
  std::stable_sort(diagnostics.begin(), diagnostics.end(), [](const Diagnostic& a, const Diagnostic& b) {
    return a.start != b.start ? a.start < b.start : a.severity < b.severity;
  });
}

void Document::reload(std::string_view file_text) {
  // Composition is committed so the whole-text replacement does not leave a stale marked range.
  commit_marked();
  Loaded loaded = clean(file_text, Utf8::Unchecked);
  if (!(loaded.rope == rope)) {
    // A syntax tree exists only for texts small enough when the text is
    // (re)loaded; a large new text must not be reparsed first.
    bool small = loaded.rope.len_bytes() <= document::kMaxSyntaxBytes;
    // Dropping the tree before transact keeps apply from editing and reparsing it against the
    // oversized text.
    if (!small) {
      syntax.reset();
      syntax_due_ = false;
    }
    size_t n = loaded.rope.len_chars();
    // One Standalone change replaces the entire old text; selections are only clamped to the new
    // length.
    transact({{loaded.rope.to_string(), 0, rope.len_chars()}},
             [n](const std::vector<Change>&, const Selection& s) { return clamped(s, n); }, EditKind::Standalone);
    if (language != nullptr && !syntax && small) syntax_due_ = true;
  }
  // The flags and clean state are updated even when the text is unchanged.
  crlf = loaded.crlf;
  bom = loaded.bom;
  saved_revision = revision;
}

void Document::write_for_save(const std::function<void(std::string_view)>& sink) const {
  // The UTF-8 byte-order mark the load stripped is written back.
  if (bom) sink("\xEF\xBB\xBF");
  rope.for_each_chunk(0, rope.len_bytes(), [&](std::string_view piece) {
    if (!crlf) {
      sink(piece);
      return;
    }
    // Each LF in a chunk becomes CRLF; a chunk without LF, or its tail, goes out whole.
    while (!piece.empty()) {
      size_t lf = piece.find('\n');
      if (lf == std::string_view::npos) {
        sink(piece);
        break;
      }
      sink(piece.substr(0, lf));
      sink("\r\n");
      piece.remove_prefix(lf + 1);
    }
  });
}

std::string Document::text_for_save() const {
  std::string out;
  // The extra room is 3 bytes for the mark and, with CRLF, one CR per line.
  out.reserve(rope.len_bytes() + 3 + (crlf ? rope.len_lines() : 0));
  write_for_save([&](std::string_view piece) { out.append(piece); });
  return out;
}

std::vector<HighlightRun> Document::highlights(size_t first_line, size_t end_line) const {
  size_t lines = rope.len_lines();
  first_line = std::min(first_line, lines);
  end_line = std::min(end_line, lines);
  // Both bounds are clamped to the line count; no tree or an empty range gives no runs.
  if (!syntax || first_line >= end_line) return {};
  return syntax->line_highlights(rope, first_line, end_line);
}

// ---------------------------------------------------------------------------
// Input-method marked text

void Document::set_marked(std::optional<CharRange> replacement, std::string_view text,
                          std::optional<CharRange> selected) {
  size_t n = rope.len_chars();
  const Selection& primary = selections.primary();
  bool backward = primary.is_backward();
  // Explicit replacement first, then the current marked range, then the primary selection.
  CharRange r = replacement ? *replacement : marked ? *marked : CharRange{primary.start(), primary.end()};
  if (r.start > r.end) std::swap(r.start, r.end);
  r.start = std::min(r.start, n);
  r.end = std::min(r.end, n);

  if (std::optional<CharRange> m = std::exchange(marked, std::nullopt); m && !m->empty()) {
    apply({{"", m->start, m->end}}, false);
    size_t len = m->end - m->start;
    // Offsets after the old marked start move left by its length, floored at its start. With
    // marked [5,8), r = [10,12) becomes [7,9), and offset 6 collapses to 5.
    auto shift = [&](size_t x) { return x > m->start ? std::max(m->start, x - std::min(x, len)) : x; };
    r = {shift(r.start), shift(r.end)};
  }
  selections = Selections::single(Selection::range(r.start, r.end, backward));
  // Deleting the replaced range is recorded as Typing, so the server and undo see it. Inserting
  // the composition at 352 is not recorded.
  if (!r.empty()) {
    size_t at = r.start;
    transact({{"", r.start, r.end}},
             [at](const std::vector<Change>&, const Selection& s) { return Selection::cursor(at, s.id); },
             EditKind::Typing);
  }
  apply({{std::string(text), r.start, r.start}}, false);
  size_t k = edit::char_count(text);
  // Empty text leaves no marked range.
  if (k > 0) marked = CharRange{r.start, r.start + k};
  // `selected` is relative to `text` and capped at its length: r.start 10, text "abc", selected
  // {1,5} selects 11 to 13.
  Selection caret = selected ? Selection{std::nullopt, r.start + std::min(selected->start, k),
                                         r.start + std::min(selected->end, k), 0}
                             : Selection::cursor(r.start + k);
  selections = Selections::single(caret);
}

bool Document::commit_marked() {
  if (!marked) return false;
  CharRange m = *marked;
  marked.reset();
  std::string composed = rope.slice(m.start, m.end);
  std::optional<size_t> goal = selections.primary().goal;
  // The composed text is removed unrecorded and inserted again through transact, so the server
  // queue and history get one Typing insertion; the primary goal is kept.
  apply({{"", m.start, m.end}}, false);
  Selection caret = Selection::cursor(m.start);
  caret.goal = goal;
  selections = Selections::single(caret);
  if (!composed.empty()) {
    size_t after = m.start + edit::char_count(composed);
    transact({{std::move(composed), m.start, m.start}},
             [after](const std::vector<Change>&, const Selection& s) { return Selection::cursor(after, s.id); },
             EditKind::Typing);
  }
  return true;
}

void Document::cancel_marked() {
  if (!marked) return;
  CharRange m = *marked;
  marked.reset();
  // An unrecorded removal, so neither history nor server queue saw the composition.
  apply({{"", m.start, m.end}}, false);
  selections = Selections::single(Selection::cursor(m.start));
}

}  // namespace velto
