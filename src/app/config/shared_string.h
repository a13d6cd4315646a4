// An immutable text that is either a static literal or a reference-counted
// copy, so settings values, titles and notices copy for the price of a
// pointer.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace velto {

class SharedString {
 public:
  SharedString() = default;
  // A literal lives for the whole program and is never copied.
  static SharedString literal(std::string_view text) {
    SharedString s;
    s.view_ = text;
    return s;
  }
  explicit SharedString(std::string text)
      : owned_(std::make_shared<const std::string>(std::move(text))), view_(*owned_) {}

  std::string_view view() const { return view_; }
  std::string str() const { return std::string(view_); }
  bool empty() const { return view_.empty(); }
  operator std::string_view() const { return view_; }

  friend bool operator==(const SharedString& a, const SharedString& b) { return a.view_ == b.view_; }
  friend bool operator==(const SharedString& a, std::string_view b) { return a.view_ == b; }

 private:
  std::shared_ptr<const std::string> owned_;
  std::string_view view_;
};

}  // namespace velto
