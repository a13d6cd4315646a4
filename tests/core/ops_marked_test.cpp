// Commands meet input-method marked text: editing commits it first, so the
// composed text stays and the command acts after it.
#include "core/clipboard.h"
#include "core/ops_lines.h"
#include "core/ops_typing.h"
#include "ops_fixture.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

using testing::marked_document;
using testing::shown;

Document composing(const char* text) {
  Document doc = marked_document(text);
  doc.set_marked(std::nullopt, "かな", std::nullopt);
  return doc;
}

TEST(OpsWithMarkedText, EditingCommitsTheComposition) {
  Document typed = composing("ab|\ncd");
  ASSERT_TRUE(typed.marked);
  EXPECT_TRUE(ops::type_char(typed, 'x'));
  EXPECT_FALSE(typed.marked);
  EXPECT_EQ(shown(typed), "abかなx|\ncd");
  typed.undo();
  EXPECT_EQ(shown(typed), "ab|\ncd");  // commit and keystroke merge into one typing step

  Document pasted = composing("ab|");
  EXPECT_TRUE(ops::paste(pasted, "!", false));
  EXPECT_FALSE(pasted.marked);
  EXPECT_EQ(shown(pasted), "abかな!|");

  Document copied = composing("ab|\ncd");
  EXPECT_TRUE(ops::copy_lines(copied, true));
  EXPECT_EQ(shown(copied), "abかな\nabかな|\ncd");
}

TEST(OpsWithMarkedText, RefusedCommandsLeaveTheCompositionAlone) {
  Document moved = composing("ab|");
  EXPECT_FALSE(ops::move_lines(moved, true));
  EXPECT_TRUE(moved.marked);
  Document commented = composing("ab|");
  EXPECT_FALSE(ops::toggle_line_comment(commented));
  EXPECT_TRUE(commented.marked);
  Document refused = composing("ab|");
  EXPECT_FALSE(ops::apply_edits(refused, {{"x", 3, 1}}));
  EXPECT_TRUE(refused.marked);
}

}  // namespace
}  // namespace velto
