/*
 * Exercises Document: undo runs and redo, loading and reloading with the line-ending and
 * byte-order-mark flags, and the pending content changes queued for a language server. It also
 * covers diagnostics moving with edits, the syntax tree's size limit and parse budget, selection
 * clamping, and input-method marked text. The Fixture swaps the document's clock for one reading a
 * field the test moves, so run timing is exact. type and backspace turn each selection into a
 * Change and pass it through transact with cursor_after, which maps a head with right bias so the
 * caret ends after inserted text.
 */
#include "core/document.h"

#include <gtest/gtest.h>

#include <random>

namespace velto {
namespace {

using namespace std::chrono_literals;

// A document with a clock the test moves by hand.
struct Fixture {
  // The clock lambda captures this, so a Fixture must stay where it was built; a copied or moved
  // one would still read the old object's time.
  explicit Fixture(std::string_view text, const Language* language = nullptr)
      : doc(text, language, 4, false) {
    doc.clock = [this] { return now; };
  }
  Document doc;
  document::Clock::time_point now{};
};

Selection cursor_after(const std::vector<Change>& batch, const Selection& s) {
  return Selection::cursor(edit::map(batch, s.head, true), s.id);
}

// Replaces every selection by `text`, as typing does.
bool type(Document& doc, std::string text, EditKind kind = EditKind::Typing) {
  std::vector<Change> changes;
  for (const Selection& s : doc.selections.items) changes.push_back({text, s.start(), s.end()});
  return doc.transact(std::move(changes), cursor_after, kind);
}

bool backspace(Document& doc) {
  std::vector<Change> changes;
  // At the document start the change is the empty 0 to 0, which transact rejects when it stands
  // alone, as the redo test shows.
  for (const Selection& s : doc.selections.items) changes.push_back({"", s.head > 0 ? s.head - 1 : 0, s.head});
  return doc.transact(std::move(changes), cursor_after, EditKind::Deleting);
}

void move_to(Document& doc, size_t at) { doc.set_selections(Selections::single(Selection::cursor(at))); }

TEST(DocumentHistory, TypingWithinTheWindowIsOneUndoEntry) {
  Fixture f("hello");
  move_to(f.doc, 5);
  for (const char* c : {"a", "b", "c"}) {
    ASSERT_TRUE(type(f.doc, c));
    f.now += 1400ms;  // each within 1.5 s of the previous: the run goes on
  }
  EXPECT_EQ(f.doc.rope.to_string(), "helloabc");
  EXPECT_EQ(f.doc.undo_stack.size(), 1u);
  EXPECT_TRUE(f.doc.dirty());
  // Undo puts the caret back where the run began and returns to the saved state, so dirty is
  // false.
  ASSERT_TRUE(f.doc.undo());
  EXPECT_EQ(f.doc.rope.to_string(), "hello");
  EXPECT_EQ(f.doc.selections.primary(), Selection::cursor(5));
  EXPECT_FALSE(f.doc.dirty());
  ASSERT_TRUE(f.doc.redo());
  EXPECT_EQ(f.doc.rope.to_string(), "helloabc");
  EXPECT_TRUE(f.doc.dirty());
  // The single undone entry has been redone, so another redo returns false.
  EXPECT_FALSE(f.doc.redo());
}

TEST(DocumentHistory, WhatSplitsARun) {
  struct Case {
    const char* name;
    std::function<void(Fixture&)> between;
  };
  // Each step between typing a and typing b must leave b in an entry of its own. A pause of
  // exactly 1500 ms already splits, so the run window is shorter than 1.5 s.
  const Case cases[] = {
      {"a pause of 1.5 s", [](Fixture& f) { f.now += 1500ms; }},
      {"a caret move", [](Fixture& f) { move_to(f.doc, 0); }},
      {"a save", [](Fixture& f) { f.doc.saved_revision = f.doc.revision; }},
      {"a standalone step", [](Fixture& f) { type(f.doc, "\n", EditKind::Standalone); }},
      {"a deletion", [](Fixture& f) { backspace(f.doc); }},
  };
  for (const Case& c : cases) {
    Fixture f("hello");
    move_to(f.doc, 5);
    type(f.doc, "a");
    size_t before = f.doc.undo_stack.size();
    c.between(f);
    size_t middle = f.doc.undo_stack.size();
    type(f.doc, "b");
    EXPECT_EQ(f.doc.undo_stack.size(), middle + 1) << c.name;
    // Some steps, such as the standalone newline or the deletion, push entries themselves; middle
    // is taken after them so only b's entry is counted.
    EXPECT_GE(middle, before) << c.name;
  }
  Fixture backwards("x");
  type(backwards.doc, "a");
  backwards.now -= 10s;  // a clock that went backwards counts as no time
  type(backwards.doc, "b");
  EXPECT_EQ(backwards.doc.undo_stack.size(), 1u);
}

TEST(DocumentHistory, RedoStackAndRedoneEntriesNeverMerge) {
  Fixture f("");
  type(f.doc, "a");
  f.doc.undo();
  EXPECT_EQ(f.doc.redo_stack.size(), 1u);
  f.doc.redo();
  // A redone entry is closed, so b starts a second entry instead of joining a.
  type(f.doc, "b");
  EXPECT_EQ(f.doc.undo_stack.size(), 2u);
  f.doc.undo();
  type(f.doc, "c");
  // A new edit after an undo clears the redo stack, so b cannot come back and the text is "ac".
  EXPECT_TRUE(f.doc.redo_stack.empty());
  EXPECT_EQ(f.doc.rope.to_string(), "ac");
  // A change with no text over an empty range alters nothing, and transact returns false.
  EXPECT_FALSE(f.doc.transact({{"", 0, 0}}, cursor_after, EditKind::Typing));
}

TEST(DocumentLoading, CrlfAndByteOrderMarkRoundTrip) {
  // The byte-order mark and the CRLF endings are stripped from the rope into the bom and crlf
  // flags; text_for_save puts both back.
  Fixture f("\xEF\xBB\xBF" "a\r\nb\r\n");
  EXPECT_EQ(f.doc.rope.to_string(), "a\nb\n");
  EXPECT_TRUE(f.doc.crlf);
  EXPECT_TRUE(f.doc.bom);
  EXPECT_EQ(f.doc.text_for_save(), "\xEF\xBB\xBF" "a\r\nb\r\n");
  Fixture only_bom("\xEF\xBB\xBF");
  EXPECT_TRUE(only_bom.doc.rope.empty());
  EXPECT_TRUE(only_bom.doc.bom);
  Fixture broken("ok\xFF\n");  // not UTF-8: replaced, never a broken rope
  EXPECT_EQ(broken.doc.rope.to_string(), "ok\xEF\xBF\xBD\n");
  EXPECT_EQ(Fixture("  a\n    b\n").doc.indent, (Indent{2, false}));
}

TEST(DocumentLoading, Reload) {
  Fixture f("one\n");
  type(f.doc, "x");
  // Reloading the text the buffer already holds marks it clean without adding an undo entry.
  f.doc.reload("xone\n");
  EXPECT_FALSE(f.doc.dirty());
  EXPECT_EQ(f.doc.undo_stack.size(), 1u);

  move_to(f.doc, 5);
  // Reloading different text is itself undoable: undo below brings back "xone\n", and the document
  // is dirty against the reloaded state.
  f.doc.reload("two\r\n");
  EXPECT_EQ(f.doc.rope.to_string(), "two\n");
  EXPECT_TRUE(f.doc.crlf);
  EXPECT_FALSE(f.doc.dirty());
  EXPECT_EQ(f.doc.selections.primary(), Selection::cursor(4));  // clamped to the new text
  ASSERT_TRUE(f.doc.undo());
  EXPECT_EQ(f.doc.rope.to_string(), "xone\n");
  EXPECT_TRUE(f.doc.dirty());
}

TEST(DocumentChanges, QueuedLaterEditFirstWithPositionsOfTheirMoment) {
  Fixture f("ab\ncd\nef");
  Selections two;
  two.items = {Selection::cursor(1, 0), Selection::cursor(7, 1)};
  two.next_id = 2;
  f.doc.set_selections(two);
  type(f.doc, "😀");
  EXPECT_EQ(f.doc.rope.to_string(), "a😀b\ncd\ne😀f");
  // Pending changes are queued with the later edit first, so each position holds on the text as it
  // stood at that moment. The second caret moves from 7 to 9, one step for each inserted emoji,
  // since offsets count characters.
  ASSERT_EQ(f.doc.pending_changes.size(), 2u);
  EXPECT_EQ(f.doc.pending_changes[0], (ContentChange{"😀", {2, 1}, {2, 1}}));
  EXPECT_EQ(f.doc.pending_changes[1], (ContentChange{"😀", {0, 1}, {0, 1}}));
  EXPECT_EQ(f.doc.selections.items[1], Selection::cursor(9, 1));
}

// Applies language-server changes the way a server does: positions in
// UTF-16 units on the text as it stands.
void replay(Rope& text, const std::vector<ContentChange>& changes) {
  for (const ContentChange& c : changes) {
    // Each position is converted on the text already changed by the earlier entries, which is why
    // the queue's order matters.
    size_t start = document::offset_of(text, c.start.line, c.start.character);
    size_t end = document::offset_of(text, c.end.line, c.end.character);
    text.remove(start, end);
    text.insert(start, c.text);
  }
}

TEST(DocumentChanges, ReplayingPendingChangesGivesTheDocumentText) {
  const char32_t pool[] = {'a', 'b', '\n', ' ', U'é', U'中', U'😀'};
  // Five seeded runs of 150 random steps mix undo, redo and batches of one to three possibly
  // overlapping changes with newline and multi-byte text, and about a third of the changes take an
  // empty range. The clock moves 0 to 1999 ms per step, so runs both merge and split.
  for (unsigned seed = 1; seed <= 5; ++seed) {
    std::mt19937 rng(seed);
    std::string original = "fn main() {\n    let x = 1;\n}\n";
    Fixture f(original, language::for_path("a.rs"));
    for (int step = 0; step < 150; ++step) {
      size_t n = f.doc.rope.len_chars();
      std::vector<Change> changes;
      for (unsigned k = rng() % 3 + 1; k > 0; --k) {
        size_t a = rng() % (n + 1), b = std::min(n, a + rng() % 4);
        std::string text;
        for (unsigned len = rng() % 3; len > 0; --len) utf8::append(text, pool[rng() % std::size(pool)]);
        changes.push_back({text, a, rng() % 3 ? b : a});
      }
      switch (rng() % 6) {
        case 0: f.doc.undo(); break;
        case 1: f.doc.redo(); break;
        default: f.doc.transact(changes, cursor_after, rng() % 2 ? EditKind::Typing : EditKind::Standalone);
      }
      f.now += std::chrono::milliseconds(rng() % 2000);
    }
    Rope replayed(original);
    replay(replayed, f.doc.pending_changes);
    // Replaying the whole queue on the original must give the current text, and undoing everything
    // must return the original text with a clean document.
    ASSERT_EQ(replayed.to_string(), f.doc.rope.to_string()) << "seed " << seed;
    while (f.doc.undo()) {
    }
    ASSERT_EQ(f.doc.rope.to_string(), original);
    EXPECT_FALSE(f.doc.dirty());
  }
}

Diagnostic diag(size_t start, size_t end, Severity severity = Severity::Error) {
  return {"m", std::nullopt, start, end, severity};
}

TEST(DocumentDiagnostics, MoveWithEditsAndStaySorted) {
  Fixture f("0123456789abcdef");
  f.doc.set_diagnostics({diag(4, 6), diag(10, 12, Severity::Warning), diag(12, 14, Severity::Error)});
  // xx goes in at the diagnostic's start and yy at its end. Both stay outside, so 4..6 becomes
  // 6..8.
  f.doc.transact({{"xx", 4, 4}, {"yy", 6, 6}}, cursor_after, EditKind::Standalone);
  EXPECT_EQ(f.doc.diagnostics[0].start, 6u);  // inserted text at both edges stays outside
  EXPECT_EQ(f.doc.diagnostics[0].end, 8u);
  // After the first edit the other two diagnostics sit at 14..16 and 16..18; deleting 13..18 maps
  // both ends of each to 13.
  f.doc.transact({{"", 13, 18}}, cursor_after, EditKind::Standalone);
  // Both later diagnostics collapse at 13; the error now sorts first.
  ASSERT_EQ(f.doc.diagnostics.size(), 3u);
  EXPECT_EQ(f.doc.diagnostics[1], diag(13, 13, Severity::Error));
  EXPECT_EQ(f.doc.diagnostics[2], diag(13, 13, Severity::Warning));

  // set_diagnostics sorts as well. At the same start, 3, the error comes before the hint, and
  // 50..99 is clamped to the rope length, 15 after the deletion.
  f.doc.set_diagnostics({diag(3, 4, Severity::Hint), diag(3, 9, Severity::Error), diag(50, 99)});
  EXPECT_EQ(f.doc.diagnostics[0].severity, Severity::Error);
  EXPECT_EQ(f.doc.diagnostics[2], diag(f.doc.rope.len_chars(), f.doc.rope.len_chars()));
}

// Typing into a long stretch of broken text makes every reparse outrun the
// budget: once one has, the next edits go to a job at once instead of first
// spending the budget, until a job takes less than the budget again.
TEST(DocumentSyntax, AfterAReparseOutrunsItsBudgetEditsGoToAJobUntilOneIsQuick) {
  const Language* rust = language::for_path("main.rs");
  ASSERT_NE(rust, nullptr);
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "fn f" + std::to_string(i) + "(x: u32) -> u32 { x + 1 }\n";
  Fixture f(text, rust);
  ASSERT_TRUE(f.doc.build_syntax(Syntax::unbounded));
  auto type_at_end = [&] {
    size_t end = f.doc.rope.len_chars();
    f.doc.transact({{"a", end, end}}, cursor_after, EditKind::Standalone);
  };
  // take_parse_job, run and finish_parse_job go in this order; only after finishing is the syntax
  // no longer pending.
  auto run_job = [&] {
    std::optional<ParseJob> job = f.doc.take_parse_job();
    ASSERT_TRUE(job);
    job->run();
    f.doc.finish_parse_job(std::move(*job));
  };

  // A one-nanosecond budget cannot cover the reparse, so the edit is left to a job.
  f.doc.reparse_budget = std::chrono::nanoseconds(1);
  type_at_end();
  ASSERT_TRUE(f.doc.syntax->pending()) << "the reparse of 2,000 lines can't be done in a nanosecond";
  run_job();
  ASSERT_FALSE(f.doc.syntax->pending());

  // The job took longer than the budget too: however large the budget now,
  // the next edit is left to a job.
  f.doc.reparse_budget = Syntax::unbounded;
  type_at_end();
  EXPECT_TRUE(f.doc.syntax->pending());
  run_job();
  // That job was within the budget: edits are parsed on the spot again.
  type_at_end();
  EXPECT_FALSE(f.doc.syntax->pending());
}

TEST(DocumentSyntax, OnlyForTextsUpToEightMebibytesWhenLoadedAndBuiltWhenFirstAskedFor) {
  const Language* rust = language::for_path("main.rs");
  ASSERT_NE(rust, nullptr);
  // A language alone builds no tree. build_syntax builds it once, on the first request, and
  // highlights are empty until then and for a reversed range.
  Fixture small("fn main() {}\n", rust);
  EXPECT_FALSE(small.doc.syntax.has_value()) << "nothing is parsed before the text is shown";
  EXPECT_TRUE(small.doc.highlights(0, 99).empty());
  EXPECT_TRUE(small.doc.build_syntax(Syntax::unbounded));
  EXPECT_FALSE(small.doc.build_syntax(Syntax::unbounded)) << "built once";
  ASSERT_TRUE(small.doc.syntax.has_value());
  EXPECT_FALSE(small.doc.highlights(0, 99).empty());
  EXPECT_TRUE(small.doc.highlights(1, 0).empty());

  // 9 MiB is over the eight-mebibyte limit, so the language is kept but no tree is built.
  std::string big(9 * 1024 * 1024, 'x');
  big[100] = '\n';
  Fixture large(big, rust);
  EXPECT_EQ(large.doc.language, rust);
  EXPECT_FALSE(large.doc.build_syntax(Syntax::unbounded));
  EXPECT_FALSE(large.doc.syntax.has_value());
  EXPECT_TRUE(large.doc.highlights(0, 2).empty());
  // Edits neither create nor drop the tree; loading decides.
  large.doc.transact({{"fn f() {}", 0, large.doc.rope.len_chars()}}, cursor_after, EditKind::Standalone);
  EXPECT_FALSE(large.doc.build_syntax(Syntax::unbounded));
  // Setting the language again decides anew on the now small text and allows a tree.
  large.doc.set_language(rust);
  EXPECT_TRUE(large.doc.build_syntax(Syntax::unbounded));
  // Reloading decides from the loaded text: the big text drops the tree, and a small one allows a
  // new one.
  large.doc.reload(big);
  EXPECT_FALSE(large.doc.syntax.has_value());
  EXPECT_FALSE(large.doc.build_syntax(Syntax::unbounded));
  large.doc.reload("fn g() {}");
  EXPECT_TRUE(large.doc.build_syntax(Syntax::unbounded)) << "a small text loaded again gets one";
}

TEST(DocumentSelections, ClampedAndNormalised) {
  Fixture f("abc");
  Selections set;
  // The caret at 9 and the range 2..7 are clamped to the three-character text, becoming 3..3 and
  // 2..3. The caret then lies at the range's end and merges into it.
  set.items = {Selection{std::nullopt, 9, 9, 3}, Selection{std::nullopt, 2, 7, 1}};
  set.next_id = 4;
  f.doc.set_selections(set);
  EXPECT_EQ(f.doc.selections.items, std::vector<Selection>{(Selection{std::nullopt, 2, 3, 1})});
  EXPECT_EQ(f.doc.selections.next_id, 4u);
  // An empty set is not kept; the document holds one selection instead.
  set.items.clear();
  f.doc.set_selections(set);
  EXPECT_EQ(f.doc.selections.items.size(), 1u);
}

// Input-method marked text.

TEST(MarkedText, ComposingThenCommittingIsOneTypingStep) {
  Fixture f("ab");
  move_to(f.doc, 1);
  // Each composition text replaces the previous one in the rope, but nothing is queued for the
  // server or recorded for undo until it is committed.
  f.doc.set_marked(std::nullopt, "´", std::nullopt);
  f.doc.set_marked(std::nullopt, "é", std::nullopt);
  EXPECT_EQ(f.doc.rope.to_string(), "aéb");
  EXPECT_EQ(f.doc.marked, (CharRange{1, 2}));
  EXPECT_TRUE(f.doc.pending_changes.empty());
  EXPECT_TRUE(f.doc.undo_stack.empty());
  // Committing records one Typing entry and one pending insertion and leaves the caret after the
  // composed character.
  ASSERT_TRUE(f.doc.commit_marked());
  EXPECT_FALSE(f.doc.marked);
  EXPECT_EQ(f.doc.rope.to_string(), "aéb");
  EXPECT_EQ(f.doc.pending_changes, std::vector<ContentChange>{(ContentChange{"é", {0, 1}, {0, 1}})});
  ASSERT_EQ(f.doc.undo_stack.size(), 1u);
  EXPECT_EQ(f.doc.undo_stack[0].kind, EditKind::Typing);
  EXPECT_EQ(f.doc.selections.primary(), Selection::cursor(2));
  // With nothing composing, commit returns false.
  EXPECT_FALSE(f.doc.commit_marked());
}

TEST(MarkedText, ReplacesASelectionAsAnUndoableDeletion) {
  Fixture f("hello world");
  f.doc.set_selections(Selections::single(Selection::range(6, 11, true)));
  // The selected word is deleted as its own queued, undoable step. The selected range 1..9 inside
  // the composition is offset from its start at 6 and clamped to its two characters, giving 7..8.
  f.doc.set_marked(std::nullopt, "かな", CharRange{1, 9});
  EXPECT_EQ(f.doc.rope.to_string(), "hello かな");
  EXPECT_EQ(f.doc.pending_changes, std::vector<ContentChange>{(ContentChange{"", {0, 6}, {0, 11}})});
  EXPECT_EQ(f.doc.undo_stack.size(), 1u);
  EXPECT_EQ(f.doc.selections.items, std::vector<Selection>{(Selection{std::nullopt, 7, 8, 0})});  // clamped
  // Empty composition text removes the composition and leaves a caret where it began.
  f.doc.set_marked(std::nullopt, "", std::nullopt);
  EXPECT_EQ(f.doc.rope.to_string(), "hello ");
  EXPECT_FALSE(f.doc.marked);
  EXPECT_EQ(f.doc.selections.primary(), Selection::cursor(6));
}

TEST(MarkedText, CancelRestoresTheTextAndRecordsNothing) {
  Fixture f("abc");
  move_to(f.doc, 3);
  f.doc.set_marked(std::nullopt, "xyz", std::nullopt);
  f.doc.set_marked(CharRange{5, 3}, "q", std::nullopt);  // a reversed range is ordered
  EXPECT_EQ(f.doc.rope.to_string(), "abcq");
  // Cancelling removes the composed text and restores the caret, leaving no pending change, no
  // undo entry and a clean document.
  f.doc.cancel_marked();
  EXPECT_EQ(f.doc.rope.to_string(), "abc");
  EXPECT_EQ(f.doc.selections.items, std::vector<Selection>{Selection::cursor(3)});
  EXPECT_TRUE(f.doc.pending_changes.empty());
  EXPECT_TRUE(f.doc.undo_stack.empty());
  EXPECT_FALSE(f.doc.dirty());
}

TEST(MarkedText, UndoCommitsFirstThenUndoesIt) {
  Fixture f("ab");
  move_to(f.doc, 2);
  f.doc.set_marked(std::nullopt, "中", std::nullopt);
  // Undo while composing first commits the composition as a step and then undoes that step,
  // clearing the marked range.
  ASSERT_TRUE(f.doc.undo());
  EXPECT_EQ(f.doc.rope.to_string(), "ab");
  EXPECT_FALSE(f.doc.marked);
}

}  // namespace
}  // namespace velto
