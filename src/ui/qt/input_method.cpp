/*
 * Turns Qt's input method events into edits on the framework's input handler, and answers Qt's
 * queries about the text from that handler. An event is applied in two steps: the commit string
 * and any replacement first, then the new preedit as marked text. Both steps place their offsets
 * from the same caret: the marked range's start while composing, else the selection's head.
 */
#include "ui/qt/input_method.h"

#include <QRectF>
#include <QString>

#include <algorithm>

namespace velto::ui::qt {
namespace {

// How much text around the caret the input method gets to see.
constexpr size_t kSurroundingUnits = 256;

// The caret as Qt sees it: where the composition starts, else the head of the selection.
std::optional<size_t> caret(InputHandler& handler) {
  // An open composition wins over the selection, because Qt's replacement offsets count from where
  // the preedit starts.
  if (std::optional<Utf16Range> marked = handler.marked_text_range()) return marked->start;
  if (std::optional<Utf16Selection> sel = handler.selected_text_range())
    return sel->reversed ? sel->range.start : sel->range.end;
  return std::nullopt;
}

std::optional<size_t> preedit_cursor(const QInputMethodEvent& event) {
  for (const QInputMethodEvent::Attribute& a : event.attributes())
    if (a.type == QInputMethodEvent::Cursor) return static_cast<size_t>(std::max(0, a.start));
  return std::nullopt;
}

// The text around the caret: its start offset and the text itself.
std::optional<std::pair<size_t, QString>> surrounding(InputHandler& handler) {
  std::optional<Utf16Selection> sel = handler.selected_text_range();
  if (!sel) return std::nullopt;
  // The start is clamped at zero to avoid unsigned wrap-around: a selection starting at 100 asks
  // for units 0 to its end plus 256.
  size_t start = sel->range.start > kSurroundingUnits ? sel->range.start - kSurroundingUnits : 0;
  auto text = handler.text_for_range({start, sel->range.end + kSurroundingUnits});
  if (!text) return std::nullopt;
  // The start of the range the handler returned is reported, not the one requested, so the cursor
  // and anchor positions stay relative to the text Qt actually receives.
  return std::pair{text->second.start, QString::fromStdString(text->first)};
}

QRectF rect_of(const Bounds& b) { return QRectF(b.origin.x, b.origin.y, b.size.width, b.size.height); }

}  // namespace

void apply_input_method_event(InputHandler& handler, const QInputMethodEvent& event) {
  bool had_marked = handler.marked_text_range().has_value();
  // A nonzero start with zero length still counts as a replacement, so the commit goes at the
  // offset position rather than at the caret.
  bool replaces = event.replacementLength() > 0 || event.replacementStart() != 0;
  bool committed = false;
  if (!event.commitString().isEmpty() || replaces) {
    std::optional<Utf16Range> range;
    if (replaces) {
      if (std::optional<size_t> base = caret(handler)) {
        // With the caret at 10, start -3 and length 3, the range is [7, 10); a start before the
        // text clamps to 0.
        long long start = std::max(0LL, static_cast<long long>(*base) + event.replacementStart());
        range = Utf16Range{static_cast<size_t>(start), static_cast<size_t>(start) + static_cast<size_t>(std::max(0, event.replacementLength()))};
      }
    }
    handler.replace_text_in_range(range, event.commitString().toStdString());
    committed = true;
  }
  const QString& preedit = event.preeditString();
  if (!preedit.isEmpty()) {
    std::optional<Utf16Range> selected;
    if (std::optional<size_t> cursor = preedit_cursor(event)) {
      // Qt's cursor is clamped into the preedit: a cursor at 5 in a preedit of 3 units becomes 3.
      size_t at = std::min<size_t>(*cursor, static_cast<size_t>(preedit.size()));
      selected = Utf16Range{at, at};
    }
    handler.replace_and_mark_text_in_range(std::nullopt, preedit.toStdString(), selected);
  } else if (had_marked && !committed) {
    // The composition was dropped: its text goes.
    handler.replace_and_mark_text_in_range(std::nullopt, "", std::nullopt);
  }
}

QVariant query_input_method(InputHandler& handler, Qt::InputMethodQuery query) {
  switch (query) {
    case Qt::ImEnabled:
      return true;
    case Qt::ImHints:
      return static_cast<int>(Qt::ImhMultiLine);
    case Qt::ImCursorRectangle:
    case Qt::ImAnchorRectangle: {
      std::optional<Utf16Selection> sel = handler.selected_text_range();
      if (!sel) return {};
      // The cursor rectangle is at the selection's head and the anchor rectangle at its tail; a
      // reversed selection has its head at its start.
      size_t at = query == Qt::ImAnchorRectangle ? (sel->reversed ? sel->range.end : sel->range.start)
                                                 : (sel->reversed ? sel->range.start : sel->range.end);
      std::optional<Bounds> b = handler.bounds_for_range({at, at});
      if (!b) return {};
      return rect_of(*b);
    }
    case Qt::ImSurroundingText: {
      auto around = surrounding(handler);
      return around ? QVariant(around->second) : QVariant();
    }
    case Qt::ImCursorPosition:
    case Qt::ImAnchorPosition: {
      auto around = surrounding(handler);
      std::optional<Utf16Selection> sel = handler.selected_text_range();
      if (!around || !sel) return {};
      bool head = query == Qt::ImCursorPosition;
      // The offset is clamped at zero, relative to the start of the surrounding text.
      size_t at = (head != sel->reversed) ? sel->range.end : sel->range.start;
      return static_cast<int>(at - std::min(at, around->first));
    }
    case Qt::ImCurrentSelection: {
      std::optional<Utf16Selection> sel = handler.selected_text_range();
      // An empty selection is reported as an empty string, not as an invalid variant.
      if (!sel || sel->range.start == sel->range.end) return QString();
      auto text = handler.text_for_range(sel->range);
      return text ? QString::fromStdString(text->first) : QString();
    }
    default:
      return {};
  }
}

}  // namespace velto::ui::qt
