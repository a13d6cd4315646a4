/*
 * Holds key bindings, matches typed strokes against them, and compiles the context predicates that
 * limit a binding. KeyBinding::create reads shortcut text through parse_keystrokes and context
 * text through ContextPredicate::parse. ContextPredicate::parse uses PredicateParser to fill a
 * flat node vector, which eval walks from its root against one KeyContext. Keymap::match takes the
 * pending strokes plus the new one, ranks each fitting binding by the deepest context its
 * predicate accepts, and reports an action, a pending prefix or nothing.
 */
#include "ui/keymap.h"

#include <algorithm>
#include <cctype>

namespace velto::ui {

KeyContext::KeyContext(std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) add(n);
}

// Keeps names unique in first-added order; operator== compares that order, so {"a", "b"} and {"b",
// "a"} differ.
void KeyContext::add(std::string_view name) {
  if (!contains(name)) names_.emplace_back(name);
}

bool KeyContext::contains(std::string_view name) const {
  return std::find(names_.begin(), names_.end(), name) != names_.end();
}

// Recursive descent over the predicate text:
//   or := and ("||" and)*   and := unary ("&&" unary)*
//   unary := "!" unary | "(" or ")" | identifier
class PredicateParser {
 public:
  PredicateParser(std::string_view text, ContextPredicate& out) : text_(text), out_(out) {}

  // Succeeds only when one expression spans the whole text, apart from trailing whitespace: "a b"
  // fails because pos_ stops after "a". On failure root_ stays -1 and ContextPredicate::parse
  // drops the partly filled predicate.
  bool run() {
    int root = parse_or();
    skip_space();
    if (root < 0 || pos_ != text_.size()) return false;
    out_.root_ = root;
    return true;
  }

 private:
  using Op = ContextPredicate::Op;

  void skip_space() {
    while (pos_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  }
  bool eat(std::string_view token) {
    skip_space();
    if (text_.substr(pos_, token.size()) != token) return false;
    pos_ += token.size();
    return true;
  }
  // Children are pushed before their parent, so a child's index is always lower than its parent's.
  int node(Op op, std::string name, int left, int right) {
    out_.nodes_.push_back({op, std::move(name), left, right});
    return static_cast<int>(out_.nodes_.size()) - 1;
  }
  // Builds left-leaning trees: "a || b || c" becomes Or(Or(a, b), c). A missing right operand
  // fails the whole parse.
  int parse_or() {
    int left = parse_and();
    while (left >= 0 && eat("||")) {
      int right = parse_and();
      if (right < 0) return -1;
      left = node(Op::Or, {}, left, right);
    }
    return left;
  }
  // Called for each || operand, so && binds tighter: "a || b && c" is Or(a, And(b, c)).
  int parse_and() {
    int left = parse_unary();
    while (left >= 0 && eat("&&")) {
      int right = parse_unary();
      if (right < 0) return -1;
      left = node(Op::And, {}, left, right);
    }
    return left;
  }
  // Example: "Editor && !completing" pushes Editor as 0, completing as 1, Not(1) as 2 and And(0,
  // 2) as 3, the root; Not keeps its operand in left.
  int parse_unary() {
    if (eat("!")) {
      int inner = parse_unary();
      return inner < 0 ? -1 : node(Op::Not, {}, inner, -1);
    }
    if (eat("(")) {
      int inner = parse_or();
      return inner >= 0 && eat(")") ? inner : -1;
    }
    skip_space();
    size_t start = pos_;
    while (pos_ < text_.size() && is_identifier_char(text_[pos_])) ++pos_;
    if (pos_ == start) return -1;
    return node(Op::Identifier, std::string(text_.substr(start, pos_ - start)), -1, -1);
  }
  // Hyphens and colons are name characters, so "a-b" is one identifier.
  static bool is_identifier_char(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-' || c == ':';
  }

  std::string_view text_;
  ContextPredicate& out_;
  size_t pos_ = 0;
};

std::variant<ContextPredicate, ParseError> ContextPredicate::parse(std::string_view text) {
  ContextPredicate predicate;
  if (!PredicateParser(text, predicate).run())
    return ParseError{"Invalid key context \"" + std::string(text) +
                      "\". Expected names combined with `&&`, `||`, `!` and parentheses."};
  return predicate;
}

bool ContextPredicate::eval(const KeyContext& context) const {
  return root_ >= 0 && eval_node(root_, context);
}

bool ContextPredicate::eval_node(int index, const KeyContext& context) const {
  const Node& n = nodes_[static_cast<size_t>(index)];
  switch (n.op) {
    case Op::Identifier: return context.contains(n.name);
    case Op::Not: return !eval_node(n.left, context);
    case Op::And: return eval_node(n.left, context) && eval_node(n.right, context);
    case Op::Or: return eval_node(n.left, context) || eval_node(n.right, context);
  }
  return false;
}

std::variant<KeyBinding, ParseError> KeyBinding::create(std::string_view keystrokes, ActionPtr action,
                                                        std::string_view context) {
  auto strokes = parse_keystrokes(keystrokes);
  if (auto* error = std::get_if<ParseError>(&strokes)) return std::move(*error);
  KeyBinding binding{std::move(std::get<std::vector<Keystroke>>(strokes)), std::move(action), nullptr};
  // An empty or whitespace-only context leaves predicate null, which match_depth ranks 0, below
  // any matching predicate.
  bool blank = std::all_of(context.begin(), context.end(),
                           [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
  if (!blank) {
    auto predicate = ContextPredicate::parse(context);
    if (auto* error = std::get_if<ParseError>(&predicate)) return std::move(*error);
    binding.predicate = std::make_shared<const ContextPredicate>(std::move(std::get<ContextPredicate>(predicate)));
  }
  return binding;
}

void Keymap::add(KeyBinding binding) {
  bindings_.push_back(std::move(binding));
  ++revision_;
}

void Keymap::add(std::vector<KeyBinding> bindings) {
  for (KeyBinding& b : bindings) bindings_.push_back(std::move(b));
  ++revision_;
}

void Keymap::clear() {
  bindings_.clear();
  ++revision_;
}

namespace {

// 0 for a binding without context, 1 + index of the deepest matching context
// otherwise, -1 when the predicate matches nowhere on the path.
int match_depth(const KeyBinding& b, std::span<const KeyContext> path) {
  if (!b.predicate) return 0;
  // Scans from the path's end, so the first hit is the deepest context. With path [Workspace,
  // Editor], "Editor" gives 2, "Workspace" 1 and "Terminal" -1.
  for (size_t i = path.size(); i-- > 0;)
    if (b.predicate->eval(path[i])) return static_cast<int>(i) + 1;
  return -1;
}

bool starts_with(const KeyBinding& b, std::span<const Keystroke> pending, const Keystroke& stroke) {
  // Pending [ctrl-k] plus stroke ctrl-w fits "ctrl-k ctrl-w" and "ctrl-k ctrl-w ctrl-x", but not
  // "ctrl-k".
  size_t n = pending.size() + 1;
  if (b.keystrokes.size() < n) return false;
  for (size_t i = 0; i < pending.size(); ++i)
    if (!b.keystrokes[i].same_stroke(pending[i])) return false;
  return b.keystrokes[n - 1].same_stroke(stroke);
}

}  // namespace

KeymapMatch Keymap::match(std::span<const Keystroke> pending, const Keystroke& stroke,
                          std::span<const KeyContext> path) const {
  size_t n = pending.size() + 1;
  const KeyBinding* exact = nullptr;
  int exact_depth = -1;
  int prefix_depth = -1;
  // Walking in order with >= lets the later binding win at equal depth.
  for (const KeyBinding& b : bindings_) {
    if (!starts_with(b, pending, stroke)) continue;
    int depth = match_depth(b, path);
    if (depth < 0) continue;
    // Only a binding exactly n strokes long completes now; a longer one is a possible prefix.
    if (b.keystrokes.size() == n) {
      if (depth >= exact_depth) {
        exact = &b;
        exact_depth = depth;
      }
    } else {
      prefix_depth = std::max(prefix_depth, depth);
    }
  }
  // A prefix wins ties, and with no exact match exact_depth is -1, so any fitting longer binding
  // keeps the sequence pending. Example on [Workspace, Editor]: "ctrl-k" unconditioned (0) and
  // "ctrl-k ctrl-w" for Editor (2) leave ctrl-k pending; the reverse makes ctrl-k match.
  if (prefix_depth >= 0 && prefix_depth >= exact_depth) return {KeymapMatch::Kind::Pending, nullptr};
  if (exact) return {KeymapMatch::Kind::Matched, exact->action};
  return {};
}

std::vector<const KeyBinding*> Keymap::bindings_for(const Action& action) const {
  std::vector<const KeyBinding*> out;
  // Null actions are skipped. The pointers point into bindings_, so a later add or clear can leave
  // them dangling.
  for (const KeyBinding& b : bindings_)
    if (b.action && b.action->same_as(action)) out.push_back(&b);
  return out;
}

}  // namespace velto::ui
