// Actions: unit types with stable names ("editor::Undo") that key bindings,
// menus and the command palette create from text through the registry, and
// that listeners on the dispatch path and application handlers receive.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velto::ui {

// Identity of a C++ type (actions, events, globals), comparable and hashable.
using TypeKey = const void*;

template <typename T>
struct TypeKeyTag {
  static constexpr char tag = 0;
};
template <typename T>
constexpr TypeKey type_key() {
  return &TypeKeyTag<T>::tag;
}

using ActionTypeId = TypeKey;

template <typename A>
constexpr ActionTypeId action_type_id() {
  return type_key<A>();
}

class Action {
 public:
  virtual ~Action() = default;
  virtual std::string_view name() const = 0;
  virtual ActionTypeId type_id() const = 0;
  virtual std::unique_ptr<Action> boxed_clone() const = 0;

  // Unit actions are equal exactly when they are of the same type.
  bool same_as(const Action& other) const { return type_id() == other.type_id(); }

  template <typename A>
  bool is() const {
    return type_id() == action_type_id<A>();
  }
};

using ActionPtr = std::shared_ptr<const Action>;

// Base of every unit action type: `struct Undo : UnitAction<Undo> { static
// constexpr std::string_view kName = "editor::Undo"; };`
template <typename Derived>
class UnitAction : public Action {
 public:
  std::string_view name() const override { return Derived::kName; }
  ActionTypeId type_id() const override { return action_type_id<Derived>(); }
  std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Derived>(); }
};

// Declares a unit action type `Type` registered under `name`.
#define VELTO_UI_ACTION(Type, action_name)                              \
  struct Type final : ::velto::ui::UnitAction<Type> {                   \
    static constexpr std::string_view kName = action_name;              \
  }

// Name → factory. Filled before the application runs; builds actions from
// the names written in key bindings, menus and the command palette.
class ActionRegistry {
 public:
  template <typename A>
  void add() {
    add(std::string(A::kName), [] { return std::make_shared<const A>(); });
  }
  void add(std::string name, std::function<ActionPtr()> factory);

  // The action registered under `name`, or null when no action has that
  // name. Arguments in a binding's text are not supported and are ignored
  // by the callers that have them.
  ActionPtr build(std::string_view name) const;
  bool contains(std::string_view name) const;
  std::vector<std::string> names() const;  // sorted

 private:
  std::map<std::string, std::function<ActionPtr()>, std::less<>> factories_;
};

}  // namespace velto::ui
