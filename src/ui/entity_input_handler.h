// The platform's text input for a view entity. The focused element registers
// one for the frame; each operation runs inside an update of the entity and
// does nothing once the entity is gone. `T` offers the eight operations as
// members under their platform names; the ones that change text take T's
// context.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ui/app.h"
#include "ui/window.h"

namespace velto::ui {

template <typename T>
class EntityInputHandler final : public InputHandler {
 public:
  EntityInputHandler(WeakEntity<T> entity, App& app) : entity_(std::move(entity)), app_(app) {}

  std::optional<Utf16Selection> selected_text_range() override {
    return call([](T& t, Context<T>&) { return t.selected_text_range(); });
  }
  std::optional<Utf16Range> marked_text_range() override {
    return call([](T& t, Context<T>&) { return t.marked_text_range(); });
  }
  std::optional<std::pair<std::string, Utf16Range>> text_for_range(Utf16Range range) override {
    return call([&](T& t, Context<T>&) { return t.text_for_range(range); });
  }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
    entity_.update(app_, [&](T& t, Context<T>& cx) { t.replace_text_in_range(range, text, cx); });
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view text,
                                      std::optional<Utf16Range> selected) override {
    entity_.update(app_, [&](T& t, Context<T>& cx) { t.replace_and_mark_text_in_range(range, text, selected, cx); });
  }
  void unmark_text() override {
    entity_.update(app_, [](T& t, Context<T>& cx) { t.unmark_text(cx); });
  }
  std::optional<Bounds> bounds_for_range(Utf16Range range) override {
    return call([&](T& t, Context<T>&) { return t.bounds_for_range(range); });
  }
  std::optional<size_t> character_index_for_point(Point point) override {
    return call([&](T& t, Context<T>&) { return t.character_index_for_point(point); });
  }

 private:
  template <typename U>
  struct is_optional : std::false_type {};
  template <typename U>
  struct is_optional<std::optional<U>> : std::true_type {};

  // The operation's answer, or none when the entity is gone; an answer that
  // is itself optional is not wrapped twice.
  template <typename F>
  auto call(F&& f) {
    auto answer = entity_.update(app_, std::forward<F>(f));
    using R = typename decltype(answer)::value_type;
    if constexpr (is_optional<R>::value)
      return answer.value_or(std::nullopt);
    else
      return answer;
  }

  WeakEntity<T> entity_;
  App& app_;
};

}  // namespace velto::ui
