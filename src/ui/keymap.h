// Key bindings and the keymap. A binding ties a stroke sequence to an action,
// optionally limited by a predicate over key contexts ("Editor && completing").
// Matching walks the key contexts of the focused path, root first: the
// binding whose predicate matches the deepest context wins, at equal depth
// the binding added later wins, and bindings without a predicate rank lowest.
#pragma once

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ui/action.h"
#include "ui/keystroke.h"

namespace velto::ui {

// The identifiers one element declares for key matching ("Editor",
// "completing").
class KeyContext {
 public:
  KeyContext() = default;
  KeyContext(std::initializer_list<std::string_view> names);
  explicit KeyContext(std::string_view name) : KeyContext({name}) {}

  void add(std::string_view name);
  bool contains(std::string_view name) const;
  bool empty() const { return names_.empty(); }
  const std::vector<std::string>& names() const { return names_; }
  friend bool operator==(const KeyContext&, const KeyContext&) = default;

 private:
  std::vector<std::string> names_;
};

// Identifiers combined with `&&`, `||`, `!` and parentheses; `!` binds
// tightest, then `&&`, then `||`. Evaluated against one key context.
class ContextPredicate {
 public:
  static std::variant<ContextPredicate, ParseError> parse(std::string_view text);
  bool eval(const KeyContext& context) const;

  enum class Op { Identifier, Not, And, Or };
  struct Node {
    Op op = Op::Identifier;
    std::string name;  // for Identifier
    int left = -1;     // child indices into nodes_
    int right = -1;
  };

 private:
  bool eval_node(int index, const KeyContext& context) const;
  std::vector<Node> nodes_;
  int root_ = -1;
  friend class PredicateParser;
};

struct KeyBinding {
  std::vector<Keystroke> keystrokes;
  ActionPtr action;
  std::shared_ptr<const ContextPredicate> predicate;  // null: no context

  // From a shortcut text ("ctrl-k ctrl-w"), an action and an optional
  // predicate text ("Editor && completing").
  static std::variant<KeyBinding, ParseError> create(std::string_view keystrokes, ActionPtr action,
                                                     std::string_view context = {});
};

struct KeymapMatch {
  enum class Kind { None, Pending, Matched };
  Kind kind = Kind::None;
  ActionPtr action;  // set when Matched
};

class Keymap {
 public:
  void add(KeyBinding binding);
  void add(std::vector<KeyBinding> bindings);
  void clear();

  // Matches `pending` followed by `stroke` against the bindings, with the key
  // contexts of the focused path given root first. A sequence that is a
  // strict prefix of a binding ranking at least as high as any complete match
  // stays pending.
  KeymapMatch match(std::span<const Keystroke> pending, const Keystroke& stroke,
                    std::span<const KeyContext> path) const;

  // The bindings of an action type, in the order added.
  std::vector<const KeyBinding*> bindings_for(const Action& action) const;
  const std::vector<KeyBinding>& bindings() const { return bindings_; }
  // Grows with every change, so callers can tell the keymap changed.
  unsigned revision() const { return revision_; }

 private:
  std::vector<KeyBinding> bindings_;
  unsigned revision_ = 0;
};

}  // namespace velto::ui
