/*
 * Tests key binding lookup: context predicates parsed and checked against one KeyContext,
 * KeyBinding creation errors, and Keymap::match. match takes the strokes already pending, a new
 * stroke and a path of contexts from outermost to innermost, and reports None, Pending or Matched
 * with an action. A binding whose context sits deeper on the path outranks shallower ones, a later
 * binding wins at equal depth, and a binding with no context ranks below any context match. A
 * longer binding that outranks a complete one keeps the stroke pending.
 */
#include "ui/keymap.h"

#include <gtest/gtest.h>

namespace velto::ui {
namespace {

// Each action's second argument is the name that matched reports when it wins.
VELTO_UI_ACTION(Newline, "editor::Newline");
VELTO_UI_ACTION(Accept, "completion::CompletionAccept");
VELTO_UI_ACTION(MoveDown, "editor::MoveDown");
VELTO_UI_ACTION(PickerNext, "picker::SelectNext");
VELTO_UI_ACTION(FieldHome, "text_field::Home");
VELTO_UI_ACTION(TreeFirst, "file_tree::First");
VELTO_UI_ACTION(CloseAll, "workspace::CloseAllEditors");
VELTO_UI_ACTION(Quit, "velto::Quit");
VELTO_UI_ACTION(Open, "workspace::Open");
VELTO_UI_ACTION(First, "test::First");
VELTO_UI_ACTION(Second, "test::Second");

// EXPECT instead of ASSERT so the failing keys and context are reported; the std::get then throws
// on a parse error.
template <typename A>
KeyBinding bind(std::string_view keys, std::string_view context = {}) {
  auto b = KeyBinding::create(keys, std::make_shared<A>(), context);
  EXPECT_TRUE(std::holds_alternative<KeyBinding>(b)) << keys << " / " << context;
  return std::get<KeyBinding>(std::move(b));
}

// Test inputs are valid strokes; std::get throws if parsing fails.
Keystroke stroke(std::string_view text) { return std::get<Keystroke>(Keystroke::parse(text)); }

// Turns a match into a comparable string: "none", "pending" or the winning action's name.
std::string matched(const Keymap& keymap, std::string_view key, const std::vector<KeyContext>& path,
                    std::vector<Keystroke> pending = {}) {
  KeymapMatch m = keymap.match(pending, stroke(key), path);
  switch (m.kind) {
    case KeymapMatch::Kind::None: return "none";
    case KeymapMatch::Kind::Pending: return "pending";
    case KeymapMatch::Kind::Matched: return std::string(m.action->name());
  }
  // Reached only for a kind outside the three handled.
  return "?";
}

TEST(ContextPredicate, EvaluatesOperatorsAgainstOneContext) {
  struct Case {
    std::string_view predicate;
    KeyContext context;
    bool expected;
  };
  // Each case evaluates against a single context holding the listed identifiers; "a || b && c" is
  // true for {a} because it groups as a || (b && c).
  const Case cases[] = {
      {"Editor", {"Editor"}, true},
      {"Editor", {"Workspace"}, false},
      {"Editor && completing", {"Editor", "completing"}, true},
      {"Editor && completing", {"Editor"}, false},
      {"Editor || Picker", {"Picker"}, true},
      {"!completing", {"Editor"}, true},
      {"!completing", {"Editor", "completing"}, false},
      {"Editor && !(completing || FindBar)", {"Editor"}, true},
      {"Editor && !(completing || FindBar)", {"Editor", "FindBar"}, false},
      {"a || b && c", {"a"}, true},   // && binds tighter than ||
      {"(a || b) && c", {"a"}, false},
      {"!!Editor", {"Editor"}, true},
  };
  for (const Case& c : cases) {
    auto p = ContextPredicate::parse(c.predicate);
    ASSERT_TRUE(std::holds_alternative<ContextPredicate>(p)) << c.predicate;
    EXPECT_EQ(std::get<ContextPredicate>(p).eval(c.context), c.expected) << c.predicate;
  }
}

TEST(ContextPredicate, RefusesMalformedText) {
  // Each text is missing an operand, a parenthesis or an operator between names.
  for (std::string_view text : {"Editor &&", "&& Editor", "(Editor", "Editor)", "Editor Picker", "!", "a || || b"}) {
    auto p = ContextPredicate::parse(text);
    ASSERT_TRUE(std::holds_alternative<ParseError>(p)) << text;
    // The parse error quotes the whole input text.
    EXPECT_NE(std::get<ParseError>(p).message.find(std::string(text)), std::string::npos);
  }
}

TEST(KeyBinding, ReportsBadStrokesAndPredicates) {
  auto bad_keys = KeyBinding::create("ctrl-foo-bar", std::make_shared<Quit>());
  ASSERT_TRUE(std::holds_alternative<ParseError>(bad_keys));
  auto bad_context = KeyBinding::create("ctrl-q", std::make_shared<Quit>(), "Editor &&");
  ASSERT_TRUE(std::holds_alternative<ParseError>(bad_context));
  // Space-separated strokes make one two-stroke binding; with no context the predicate is null.
  auto two = std::get<KeyBinding>(KeyBinding::create("ctrl-k ctrl-s", std::make_shared<Quit>()));
  EXPECT_EQ(two.keystrokes.size(), 2u);
  EXPECT_EQ(two.predicate, nullptr);
}

// The configuration installs the command bindings first and the fixed
// context bindings after them.
Keymap editor_keymap() {
  // The two enter bindings share the Editor context; Accept comes later, so it wins when
  // completing is also present.
  Keymap k;
  k.add(bind<Quit>("ctrl-q"));
  k.add(bind<Open>("ctrl-o", "Workspace"));
  k.add(bind<CloseAll>("ctrl-k ctrl-w", "Workspace"));
  k.add(bind<Newline>("enter", "Editor"));
  k.add(bind<MoveDown>("down", "Editor"));
  k.add(bind<TreeFirst>("home", "Editor"));
  k.add(bind<Accept>("enter", "Editor && completing"));
  k.add(bind<PickerNext>("down", "Picker"));
  k.add(bind<FieldHome>("home", "TextField"));
  return k;
}

TEST(Keymap, PrecedenceFollowsDepthThenOrder) {
  Keymap k = editor_keymap();
  // Paths list the outermost context first; each pushes one more level.
  const std::vector<KeyContext> editor{{"Workspace"}, {"Editor"}};
  const std::vector<KeyContext> completing{{"Workspace"}, {"Editor", "completing"}};
  const std::vector<KeyContext> picker_field{{"Workspace"}, {"Picker"}, {"TextField"}};
  struct Case {
    std::vector<KeyContext> path;
    std::string_view key;
    std::string expected;
  };
  // For picker_field and "down", TextField binds nothing, so the Picker binding at the next level
  // up wins.
  const Case cases[] = {
      {editor, "enter", "editor::Newline"},
      {completing, "enter", "completion::CompletionAccept"},  // same depth, added later
      {completing, "down", "editor::MoveDown"},
      {picker_field, "down", "picker::SelectNext"},  // the field binds no "down"
      {picker_field, "home", "text_field::Home"},    // deeper than anything else
      {editor, "ctrl-o", "workspace::Open"},
      {editor, "ctrl-q", "velto::Quit"},   // context-less applies everywhere
      {{}, "ctrl-o", "none"},              // no Workspace on the path
      {{}, "ctrl-q", "velto::Quit"},
      {editor, "x", "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(matched(k, c.key, c.path), c.expected) << c.key;
}

TEST(Keymap, LaterBindingWinsAtEqualDepthAndContextlessRanksLowest) {
  Keymap k;
  k.add(bind<First>("ctrl-e", "Editor"));
  k.add(bind<Second>("ctrl-e", "Editor"));
  // Same keys and same depth: the binding added second wins.
  EXPECT_EQ(matched(k, "ctrl-e", {{"Editor"}}), "test::Second");

  Keymap ctx_first;
  ctx_first.add(bind<First>("ctrl-e", "Workspace"));
  ctx_first.add(bind<Second>("ctrl-e"));  // added later, but without context
  // The context-bound binding wins though Second was added later; under Settings only the
  // context-less one applies.
  EXPECT_EQ(matched(ctx_first, "ctrl-e", {{"Workspace"}}), "test::First");
  EXPECT_EQ(matched(ctx_first, "ctrl-e", {{"Settings"}}), "test::Second");
}

TEST(Keymap, MultiStrokePrefixStaysPending) {
  Keymap k = editor_keymap();
  const std::vector<KeyContext> ws{{"Workspace"}};
  // ctrl-k alone is a prefix of the Workspace two-stroke binding, so match waits.
  EXPECT_EQ(matched(k, "ctrl-k", ws), "pending");
  EXPECT_EQ(matched(k, "ctrl-w", ws, {stroke("ctrl-k")}), "workspace::CloseAllEditors");
  EXPECT_EQ(matched(k, "ctrl-x", ws, {stroke("ctrl-k")}), "none");
  // With an empty path the two-stroke binding cannot apply, so ctrl-k is no prefix of anything.
  EXPECT_EQ(matched(k, "ctrl-k", {}), "none");  // the two-stroke binding needs Workspace
}

TEST(Keymap, LongerBindingRankingAsHighKeepsTheStrokePending) {
  Keymap k;
  k.add(bind<First>("ctrl-k"));
  k.add(bind<CloseAll>("ctrl-k ctrl-w", "Workspace"));
  k.add(bind<Second>("ctrl-j", "Editor"));
  k.add(bind<Open>("ctrl-j ctrl-o", "Workspace"));
  const std::vector<KeyContext> path{{"Workspace"}, {"Editor"}};
  // ctrl-k ctrl-w is bound under Workspace, which outranks the context-less ctrl-k, so the
  // complete match is held back.
  EXPECT_EQ(matched(k, "ctrl-k", path), "pending");   // the two-stroke binding ranks higher
  EXPECT_EQ(matched(k, "ctrl-k", {}), "test::First");  // no Workspace: nothing to wait for
  // ctrl-j under Editor is one level deeper than the Workspace two-stroke binding, so it matches
  // at once.
  EXPECT_EQ(matched(k, "ctrl-j", path), "test::Second");  // the complete binding is deeper
}

TEST(Keymap, FindsBindingsOfAnAction) {
  Keymap k = editor_keymap();
  k.add(bind<Quit>("ctrl-shift-q"));
  // Lookup is by action; results follow the order the bindings were added, so ctrl-q comes first.
  auto found = k.bindings_for(Quit());
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(keystrokes_to_string(found[0]->keystrokes), "ctrl-q");
  unsigned before = k.revision();
  k.clear();
  EXPECT_TRUE(k.bindings().empty());
  // clear also advances the revision counter, so callers can notice the change.
  EXPECT_GT(k.revision(), before);
}

}  // namespace
}  // namespace velto::ui
