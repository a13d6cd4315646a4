/*
 * Checks how Qt input method events reach an InputHandler as UTF-16 ranges:
 * apply_input_method_event turns preedit and commit events into mark and replace calls, and
 * query_input_method answers Qt's queries from the handler's text, selection and bounds.
 * FieldHandler is a small UTF-16 field that keeps the marked text inside its text and logs every
 * call, so each test checks both the text that results and the exact calls made. send_preedit and
 * send_commit build the two kinds of event Qt sends.
 */
#include <gtest/gtest.h>

#include <QInputMethodEvent>
#include <QRectF>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "ui/qt/input_method.h"

namespace velto::ui::qt {
namespace {

// Renders an optional range as "start..end" or "none", the form the log entries are compared in.
std::string show(std::optional<Utf16Range> r) {
  return r ? std::to_string(r->start) + ".." + std::to_string(r->end) : "none";
}

// A small text field in UTF-16 that keeps the marked text inside its text,
// and a log of every call the input method made.
class FieldHandler final : public InputHandler {
 public:
  // The caret starts collapsed at the end of the text, so u"hello" begins with the selection 5..5.
  explicit FieldHandler(std::u16string text) : text_(std::move(text)), sel_{text_.size(), text_.size()} {}

  std::optional<Utf16Selection> selected_text_range() override { return Utf16Selection{sel_, false}; }
  std::optional<Utf16Range> marked_text_range() override { return marked_; }
  // Clamps the end to the text first and then the start to the end, so the start never passes it;
  // 3..99 on "hello" yields "lo" with the range 3..5.
  std::optional<std::pair<std::string, Utf16Range>> text_for_range(Utf16Range r) override {
    r.end = std::min(r.end, text_.size());
    r.start = std::min(r.start, r.end);
    return std::pair{utf8(text_.substr(r.start, r.end - r.start)), r};
  }
  // A commit: while a composition is marked it is removed and the text goes where it stood,
  // whatever range says; otherwise a given range becomes the selection first, which is how
  // replace(3..4,'é') turns "cafe" into "café".
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
    log.push_back("replace(" + show(range) + ",'" + std::string(text) + "')");
    if (marked_) {
      remove(*marked_);
      marked_.reset();
    } else if (range) {
      sel_ = clamp(*range);
    }
    insert(text);
  }
  // A preedit: the previous marked text is removed, the new text is inserted at the caret and
  // marked, and `selected`, relative to the new text, is clamped to its length. Empty text marks
  // nothing, which is how a dropped composition disappears.
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected) override {
    log.push_back("mark(" + show(range) + ",'" + std::string(text) + "'," + show(selected) + ")");
    if (marked_) {
      remove(*marked_);
      marked_.reset();
    }
    size_t start = sel_.start;
    size_t k = insert(text);
    if (k > 0) marked_ = Utf16Range{start, start + k};
    if (selected) sel_ = {start + std::min(selected->start, k), start + std::min(selected->end, k)};
  }
  // Each UTF-16 unit is 8 wide from x 10, so offset 5 lies at x 50, the cursor rectangle the first
  // test expects.
  std::optional<Bounds> bounds_for_range(Utf16Range r) override {
    return Bounds{{10.0f + 8.0f * static_cast<float>(r.start), 20}, {0, 16}};
  }

  std::string text() const { return utf8(text_); }
  Utf16Range selection() const { return sel_; }
  std::vector<std::string> log;

 private:
  static std::string utf8(const std::u16string& s) { return QString::fromStdU16String(s).toStdString(); }
  Utf16Range clamp(Utf16Range r) const {
    r.end = std::min(r.end, text_.size());
    r.start = std::min(r.start, r.end);
    return r;
  }
  // Removing collapses the caret to where the removed text began.
  void remove(Utf16Range r) {
    text_.erase(r.start, r.end - r.start);
    sel_ = {r.start, r.start};
  }
  // Replaces the selection; the caret ends after the text. Returns its length.
  size_t insert(std::string_view text) {
    // Converted to UTF-16 so lengths count code units: an emoji adds two, not one.
    std::u16string u = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toStdU16String();
    text_.replace(sel_.start, sel_.end - sel_.start, u);
    sel_ = {sel_.start + u.size(), sel_.start + u.size()};
    return u.size();
  }

  std::u16string text_;
  Utf16Range sel_;
  std::optional<Utf16Range> marked_;
};

// The Cursor attribute puts the caret `cursor` units into the preedit text.
void send_preedit(InputHandler& handler, const QString& text, int cursor) {
  QInputMethodEvent e(text, {QInputMethodEvent::Attribute(QInputMethodEvent::Cursor, cursor, 1)});
  apply_input_method_event(handler, e);
}

// replace_from is relative to the caret and replace_length counts the units replaced, so -1 and 1
// replace the one unit before the caret.
void send_commit(InputHandler& handler, const QString& text, int replace_from = 0, int replace_length = 0) {
  QInputMethodEvent e;
  e.setCommitString(text, replace_from, replace_length);
  apply_input_method_event(handler, e);
}

// "x😀" is three units long, so the preedit after it is marked at 3..5; the caret 2 units into "ni"
// sits at 5, giving x 10 + 8 * 5. Each preedit is logged as a mark with no range and a collapsed
// selection, and the commit as a replace with no range.
TEST(QtInputMethod, PreeditThenCommitReachesTheHandlerWithUtf16Ranges) {
  FieldHandler field(u"x😀");  // the emoji takes two UTF-16 units
  send_preedit(field, "n", 1);
  send_preedit(field, "ni", 2);
  EXPECT_EQ(field.text(), "x😀ni");
  EXPECT_EQ(field.marked_text_range(), (Utf16Range{3, 5}));
  EXPECT_EQ(query_input_method(field, Qt::ImCursorRectangle).toRectF(), QRectF(10 + 8 * 5, 20, 0, 16));

  send_commit(field, "你");
  EXPECT_EQ(field.text(), "x😀你");
  EXPECT_FALSE(field.marked_text_range());
  EXPECT_EQ(field.log, (std::vector<std::string>{"mark(none,'n',1..1)", "mark(none,'ni',2..2)", "replace(none,'你')"}));
}

TEST(QtInputMethod, CommitReplacesTextBeforeTheCaretAndDroppedCompositionsVanish) {
  FieldHandler field(u"cafe");
  // An input method that turns the "e" before the caret into "é".
  send_commit(field, "é", -1, 1);
  EXPECT_EQ(field.text(), "café");
  EXPECT_EQ(field.log.back(), "replace(3..4,'é')");

  send_preedit(field, "´", 1);
  EXPECT_EQ(field.text(), "café´");
  // An event with neither preedit nor commit text reaches the handler as an empty mark.
  QInputMethodEvent cancel;  // the composition is dropped
  apply_input_method_event(field, cancel);
  EXPECT_EQ(field.text(), "café");
  EXPECT_FALSE(field.marked_text_range());
  EXPECT_EQ(field.log.back(), "mark(none,'',none)");
}

// The caret stands after the last of five units and nothing is selected, so the current selection
// reads as empty.
TEST(QtInputMethod, QueriesDescribeTheTextAroundTheCaret) {
  FieldHandler field(u"hello");
  EXPECT_EQ(query_input_method(field, Qt::ImSurroundingText).toString(), "hello");
  EXPECT_EQ(query_input_method(field, Qt::ImCursorPosition).toInt(), 5);
  EXPECT_TRUE(query_input_method(field, Qt::ImEnabled).toBool());
  EXPECT_EQ(query_input_method(field, Qt::ImCurrentSelection).toString(), "");
}

}  // namespace
}  // namespace velto::ui::qt
