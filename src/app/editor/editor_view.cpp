// The editor's element tree: the area that takes keys, pointer and text
// input, the find-and-replace bar, and the container that carries the find
// actions so that they reach the editor from the text and from the bar's
// fields alike. The completion and hover popups are anchored overlays above
// the window, below their word: the completion list as a virtualised list
// of the rows in view, the hover text as it stands.
#include <string>

#include "app/config/actions.h"
#include "app/editor/editor.h"
#include "app/editor/editor_element.h"
#include "app/config/settings.h"
#include "app/config/theme.h"
#include "ui/div.h"
#include "ui/overlay.h"
#include "ui/text.h"
#include "ui/uniform_list.h"

namespace velto {
namespace {

using Weak = ui::WeakEntity<Editor>;

const Theme& theme_of(ui::App& app) { return Theme::current(app); }

// Falls back to "monospace" when no Settings global has been registered, so the hover popup always
// gets a font family.
std::string_view settings_family(ui::App& app) {
  return app.has_global<Settings>() ? app.global<Settings>().font_family.view() : std::string_view("monospace");
}

// Short form of editor_element::color_of, used for every theme colour below.
ui::Color c(Hsla h) { return editor_element::color_of(h); }

// Runs f(Editor&, Window&, Cx&) on the editor while it exists.
template <typename F>
auto later(Weak editor, F f) {
  // The returned callable takes only Window and App, which is what action and click listeners
  // supply; the editor's Cx comes from the update call instead.
  return [editor, f](ui::Window& w, ui::App& app) {
    editor.update(app, [&](Editor& e, Editor::Cx& cx) { f(e, w, cx); });
  };
}

template <typename A, typename F>
void on(ui::Div& box, Weak editor, F f) {
  // The listener captures only the weak handle through `later`, so a registered action does not
  // keep the editor alive.
  auto run = later(std::move(editor), std::move(f));
  std::move(box).on_action<A>([run](const A&, ui::Window& w, ui::App& app) { run(w, app); });
}

// Returns the div with a click listener that ignores the event itself and runs f on the editor.
template <typename F>
ui::Div on_click(ui::Div box, Weak editor, F f) {
  auto run = later(std::move(editor), std::move(f));
  return std::move(box).on_click([run](const ui::ClickEvent&, ui::Window& w, ui::App& app) { run(w, app); });
}

// Each helper asks the editor for a find::Host and passes it to the find module, which works on
// that Host and never on the Editor directly.
void open_find(Editor& e, ui::Window& w, Editor::Cx& cx, bool replace) {
  find::Host host = e.find_host(cx);
  find::open(host, replace, w);
}

void find_step(Editor& e, ui::Window& w, Editor::Cx& cx, find::Direction direction) {
  find::Host host = e.find_host(cx);
  find::find_next(host, direction, w);
}

void toggle(Editor& e, Editor::Cx& cx, find::Option option) {
  find::Host host = e.find_host(cx);
  find::toggle(host, option);
}

// Registers the area's action listeners on the dispatch node of the area
// being painted: it is a child of the area, so its paint runs while the
// area's node is the one being built.
class AreaBindings final : public ui::Element {
 public:
  explicit AreaBindings(Weak editor) : editor_(std::move(editor)) {}
  // Absolutely positioned with zero width and height, so this element takes no room and does not
  // move the area's other children.
  ui::LayoutId request_layout(ui::ElementContext& cx) override {
    ui::LayoutStyle style;
    style.position = ui::Position::Absolute;
    style.width = ui::px(0);
    style.height = ui::px(0);
    return cx.request_layout(style, {});
  }
  // Nothing is painted; the three binding calls run on every paint of the area.
  void paint(const ui::Bounds&, ui::ElementContext& cx) override {
    ui::DispatchTree& tree = cx.window().dispatch_tree();
    Editor::bind_editing(tree, editor_);
    Editor::bind_motion(tree, editor_);
    Editor::bind_language(tree, editor_);
  }

 private:
  Weak editor_;
};

// The find bar's measures. Its rows take the fields' height (the buttons
// are lower), so that the bar's height is known before it is laid out.
constexpr float kFindTop = 6;
// Also the height of field_box, so the fields set each row's height, while bar_button is 22 px.
constexpr float kFindRow = 24;
constexpr float kFindSpace = 4;  // 0.25 rem: the padding and the gap between the rows
// Matches the bar's `.border(kFindBorder)`; find_bar_bottom counts it twice, once at the top and
// once at the bottom.
constexpr float kFindBorder = 1;

// A 22 px minimum width with a 22 px height makes one-glyph labels square buttons; the hover
// colour is captured by value for the style closure.
ui::Div bar_button(const char* id, std::string label, const Theme& theme) {
  ui::Color hover = c(theme.hover_background);
  return ui::div()
      .id(id)
      .h(ui::px(22))
      .min_w(ui::px(22))
      .p_x(ui::rems(0.25f))
      .items_center()
      .justify_center()
      .rounded(ui::rems(0.25f).value)
      .cursor_pointer()
      .text_color(c(theme.text))
      .hover([hover](ui::Style& s) { s.background = hover; })
      .child(ui::text(std::move(label)));
}

// Fixed at 200 px wide and kFindRow high; the TextField entity itself is placed as the child
// element.
ui::Div field_box(const char* id, const ui::Entity<TextField>& field, const Theme& theme) {
  return ui::div()
      .id(id)
      .w(ui::px(200))
      .h(ui::px(kFindRow))
      .flex_row()
      .items_center()
      .p_x(ui::rems(0.5f))
      .rounded(ui::rems(0.25f).value)
      .border(1)
      .border_color(c(theme.border))
      .bg(c(theme.background))
      .child(ui::AnyElement(field));
}

// Two layered shadows, both black at 10% alpha, with different vertical offsets and blur.
std::vector<ui::BoxShadow> large_shadow() {
  ui::Color black = ui::rgb(0x000000).with_alpha(0.1f);
  return {{black, {0, 10}, 15, -3}, {black, {0, 4}, 6, -4}};
}

// Tells the editor when the pointer enters or leaves the given place, so it can tell the text area
// apart from the hover popup.
ui::HoverFn hover_listener(Weak self, Editor::PointerPlace place) {
  return [self, place](bool over, ui::Window&, ui::App& app) {
    self.update(app, [&](Editor& e, Editor::Cx& c) { e.pointer_hover(place, over, c); });
  };
}

// An overlay whose top-left corner sits at `at`, switching sides where the
// window ends, painted above the rest of the window.
ui::AnyElement popup(ui::Point at, ui::AnyElement content) {
  // SwitchAnchor moves the popup to the other side of the point when it would leave the window;
  // deferral with priority 1 paints it after the normal tree.
  return ui::deferred(ui::AnyElement(ui::anchored()
                                            .position(at)
                                            .anchor(ui::Corner::TopLeft)
                                            .fit_mode(ui::FitMode::SwitchAnchor)
                                            .child(std::move(content))))
      .priority(1);
}

}  // namespace

ui::AnyElement Editor::render(ui::Window& window, Cx& cx) {
  // Runs before anything is built, so the find bar's matches and status describe the current
  // document on this frame.
  refresh_find(cx);
  Weak self = cx.weak_entity();
  // Relative positioning makes this view the reference for the absolutely placed find bar.
  ui::Div view = ui::div().id("editor-view").relative_position().size_full();
  // Find and Replace differ only in the replace flag that open_find passes to find::open.
  on<editor::Find>(view, self, [](Editor& e, ui::Window& w, Cx& c) { open_find(e, w, c, false); });
  on<editor::Replace>(view, self, [](Editor& e, ui::Window& w, Cx& c) { open_find(e, w, c, true); });
  on<editor::FindNext>(view, self,
                              [](Editor& e, ui::Window& w, Cx& c) { find_step(e, w, c, find::Direction::Forward); });
  on<editor::FindPrevious>(view, self,
                                  [](Editor& e, ui::Window& w, Cx& c) { find_step(e, w, c, find::Direction::Backward); });
  // Children go in painting order: text area, find bar, completion menu, then hover popup.
  std::move(view).child(render_editor(window, cx));
  if (find_bar) std::move(view).child(render_find(window, cx));
  if (std::optional<ui::AnyElement> menu = render_completion(window, cx)) std::move(view).child(std::move(*menu));
  const Theme& theme = theme_of(cx.app());
  // Both a hover result and a layout are needed; the layout supplies the line height that places
  // the popup below its word.
  if (hover && layout) {
    // When point_of yields no point for the hover's start, no popup is shown this frame.
    if (std::optional<ui::Point> p = point_of(hover->start)) {
      // Occluding keeps the pointer from reaching the text under the popup; reporting
      // PointerPlace::Popup lets the editor know the pointer is over the popup and not over the
      // text.
      ui::Div box = ui::div()
                        .id("hover")
                        .occlude()
                        .on_hover(hover_listener(self, PointerPlace::Popup))
                        .max_w(ui::px(560))
                        .max_h(ui::px(320))
                        .overflow_y_scroll()
                        .border(1)
                        .border_color(c(theme.border))
                        .rounded(ui::rems(0.375f).value)
                        .bg(c(theme.popover_background))
                        .p_y(ui::rems(0.5f))
                        .p_x(ui::rems(0.75f))
                        .shadow(large_shadow())
                        .font_family(std::string(settings_family(cx.app())))
                        .text_size(ui::px(12))
                        .text_color(c(theme.text))
                        .child(ui::text(std::string(hover->text.view())));
      // Puts the popup one line below the word's top-left corner: a word at (100, 40) with a 20 px
      // line height gives (100, 60).
      std::move(view).child(popup({p->x, p->y + layout->line_height}, std::move(box)));
    }
  }
  return view;
}

std::optional<ui::AnyElement> Editor::render_completion(ui::Window&, Cx& cx) {
  // Needs both an open completion and a layout, whose line height places the menu.
  if (!completion || !layout) return std::nullopt;
  // The list stays open while its word is scrolled away; only the popup goes.
  std::optional<ui::Point> at = point_of(completion->start);
  if (!at) return std::nullopt;
  const Theme& theme = theme_of(cx.app());
  size_t count = completion->matches.size();
  // The list is at most kVisibleRows tall and shrinks for fewer matches: with three matches and a
  // larger limit, it is three rows high.
  float rows = static_cast<float>(std::min(count, completion::kVisibleRows));
  // Every match becomes a row on each render; the list's callback captures the shared vector and
  // builds elements only for the rows in view.
  auto records = std::make_shared<std::vector<completion::Row>>();
  records->reserve(count);
  for (const CompletionMatch& m : completion->matches)
    records->push_back(completion::row_of(completion->items.at(m.item), m));
  completion::RowColors colors{c(theme.text), c(theme.text_muted), c(theme.active_background), c(theme.accent)};
  // The selection is captured by value, so the row highlight is fixed until the next render.
  size_t selected = completion->selected;
  ui::UniformList list =
      ui::uniform_list("completions", count,
                       [records, selected, colors](size_t start, size_t end, ui::Window&, ui::App&) {
                         std::vector<ui::AnyElement> out;
                         // The extra bound keeps the callback inside the records vector even if
                         // the list asks for rows past its end.
                         for (size_t i = start; i < end && i < records->size(); ++i)
                           out.push_back(completion::row_element(i, (*records)[i], i == selected, colors));
                         return out;
                       })
          .track_scroll(completion->scroll)
          .w_full()
          .h(ui::px(rows * completion::kRowHeight));
  ui::Div menu = ui::div()
                     .id("completion-menu")
                     .occlude()
                     .w(ui::px(420))
                     .h(ui::px(rows * completion::kRowHeight + 8))
                     .p(ui::rems(0.25f))
                     .rounded(ui::rems(0.375f).value)
                     .border(1)
                     .border_color(c(theme.border))
                     .bg(c(theme.popover_background))
                     .shadow(large_shadow())
                     .text_size(ui::px(12.5f))
                     .on_mouse_down(ui::MouseButton::Left,
                                    [](const ui::MouseDownEvent&, ui::Window& w, ui::App&) { w.stop_propagation(); })
                     .child(std::move(list));
  // The menu starts 8 px left of the word's start and one line below it.
  return popup({at->x - 8, at->y + layout->line_height}, std::move(menu));
}

ui::AnyElement Editor::render_editor(ui::Window&, Cx& cx) {
  Weak self = cx.weak_entity();
  // "completing" is added while a completion is open, so key bindings can target the editor only
  // in that state.
  ui::KeyContext context("Editor");
  if (completion) context.add("completing");
  return ui::div()
      .id("editor")
      .key_context(std::move(context))
      .track_focus(focus_handle)
      .size_full()
      .cursor(ui::CursorStyle::IBeam)
      .on_mouse_down(ui::MouseButton::Left,
                     [self](const ui::MouseDownEvent& e, ui::Window& w, ui::App& app) {
                       // Each pointer handler forwards to the editor through the weak handle, so
                       // events after the editor is gone do nothing.
                       self.update(app, [&](Editor& ed, Cx& c) { ed.mouse_down(e, w, c); });
                     })
      .on_mouse_down(ui::MouseButton::Right,
                     [self](const ui::MouseDownEvent& e, ui::Window& w, ui::App& app) {
                       self.update(app, [&](Editor& ed, Cx& c) { ed.secondary_down(e, w, c); });
                     })
      .on_mouse_move([self](const ui::MouseMoveEvent& e, ui::Window&, ui::App& app) {
        self.update(app, [&](Editor& ed, Cx& c) { ed.mouse_move(e, c); });
      })
      .on_mouse_up(ui::MouseButton::Left,
                   [self](const ui::MouseUpEvent& e, ui::Window&, ui::App& app) {
                     self.update(app, [&](Editor& ed, Cx& c) { ed.mouse_up(e, c); });
                   })
      .on_scroll_wheel([self](const ui::ScrollWheelEvent& e, ui::Window&, ui::App& app) {
        self.update(app, [&](Editor& ed, Cx& c) { ed.scroll_wheel(e, c); });
      })
      .on_hover(hover_listener(self, PointerPlace::Area))
      .child(AreaBindings(self))
      .child(EditorElement(cx.entity()));
}

ui::AnyElement Editor::render_find(ui::Window&, Cx& cx) {
  const Theme& theme = theme_of(cx.app());
  const FindBar& bar = *find_bar;
  Weak self = cx.weak_entity();
  // `on_` is a parameter name that avoids clashing with the file's `on` template.
  auto option = [&](const char* id, const char* label, bool on_, find::Option which) {
    // The outline of an option that is on is there, unseen, while it is
    // off: turning it on moves nothing.
    ui::Div b = bar_button(id, label, theme).text_size(ui::px(11)).border(1);
    if (on_)
      std::move(b).text_color(c(theme.accent)).border_color(c(theme.accent));
    else
      std::move(b).text_color(c(theme.text_muted)).border_color(ui::transparent());
    // Clicking calls the same toggle as the ToggleCase, ToggleWord and ToggleRegex actions below.
    return on_click(std::move(b), self, [which](Editor& e, ui::Window&, Cx& c) { toggle(e, c, which); });
  };
  ui::Div options = ui::div()
                        .flex_row()
                        .gap(ui::px(2))
                        .child(option("find-case", "Aa", bar.case_sensitive, find::Option::Case))
                        .child(option("find-word", "ab", bar.whole_word, find::Option::Word))
                        .child(option("find-regex", ".*", bar.regex, find::Option::Regex));
  // Wide enough for every count up to the match limit ("10000 of 10000+"),
  // so stepping through matches never moves the bar's controls; longer
  // texts (a search that stopped early, a pattern's error) widen it up to a
  // limit.
  ui::Div status = ui::div()
                       .id("find-status")
                       .min_w(ui::px(100))
                       .max_w(ui::px(260))
                       .text_size(ui::px(11))
                       .truncate()
                       .text_color(c(bar.error ? theme.error : theme.text_muted))
                       .child(ui::text(find::status(bar, cx.app())));
  ui::Div first = ui::div()
                      .h(ui::px(kFindRow))
                      .flex_row()
                      .items_center()
                      .gap(ui::rems(0.25f))
                      .child(on_click(bar_button("find-expand", bar.show_replace ? "\u25be" : "\u25b8", theme), self,
                                      [](Editor& e, ui::Window&, Cx& c) {
                                        find::Host host = e.find_host(c);
                                        find::toggle_replace_row(host);
                                      }))
                      .child(field_box("find-query", bar.query_field, theme))
                      .child(std::move(options))
                      .child(std::move(status))
                      .child(on_click(bar_button("find-previous", "\u2191", theme), self,
                                      [](Editor& e, ui::Window& w, Cx& c) { find_step(e, w, c, find::Direction::Backward); }))
                      .child(on_click(bar_button("find-next", "\u2193", theme), self,
                                      [](Editor& e, ui::Window& w, Cx& c) { find_step(e, w, c, find::Direction::Forward); }))
                      .child(on_click(bar_button("find-close", "\u00d7", theme), self, [](Editor& e, ui::Window& w, Cx& c) {
                        find::Host host = e.find_host(c);
                        find::close(host, w);
                      }));
  ui::Color black = ui::rgb(0x000000);
  // Placed 18 px in from the view's right edge and kFindTop from its top, so find_bar_bottom can
  // compute where it ends.
  ui::Div box = ui::div()
                    .id("find-bar")
                    .key_context("FindBar")
                    // Over the text: the pointer stops here, or a press on the
                    // bar would also move the caret in the line under it.
                    .occlude()
                    .absolute()
                    .top(ui::px(kFindTop))
                    .right(ui::px(18))
                    .flex_col()
                    .gap(ui::px(kFindSpace))
                    .p(ui::px(kFindSpace))
                    .rounded(ui::rems(0.375f).value)
                    .border(kFindBorder)
                    .border_color(c(theme.border))
                    .bg(c(theme.popover_background))
                    .shadow({{black.with_alpha(0.1f), {0, 4}, 6, -1}, {black.with_alpha(0.1f), {0, 2}, 4, -2}})
                    .text_size(ui::px(12))
                    .text_color(c(theme.text));
  // Registered on the bar rather than on the view, so these listeners are only on the dispatch
  // path of elements inside the bar.
  on<find::ToggleCase>(box, self, [](Editor& e, ui::Window&, Cx& c) { toggle(e, c, find::Option::Case); });
  on<find::ToggleWord>(box, self, [](Editor& e, ui::Window&, Cx& c) { toggle(e, c, find::Option::Word); });
  on<find::ToggleRegex>(box, self, [](Editor& e, ui::Window&, Cx& c) { toggle(e, c, find::Option::Regex); });
  // Gives ReplaceAll a key binding as well as the Replace All button.
  on<find::ReplaceAll>(box, self, [](Editor& e, ui::Window&, Cx& c) {
    find::Host host = e.find_host(c);
    find::replace_all(host);
  });
  std::move(box).child(std::move(first));
  if (bar.show_replace) {
    // The 22 px left padding equals the expand button's minimum width.
    ui::Div row = ui::div()
                      .h(ui::px(kFindRow))
                      .flex_row()
                      .items_center()
                      .gap(ui::rems(0.25f))
                      .p_l(ui::px(22))
                      .child(field_box("find-replace", bar.replace_field, theme))
                      .child(on_click(bar_button("replace-one", "Replace", theme), self, [](Editor& e, ui::Window&, Cx& c) {
                        find::Host host = e.find_host(c);
                        find::replace_one(host);
                      }))
                      .child(on_click(bar_button("replace-all", "Replace All", theme), self, [](Editor& e, ui::Window&, Cx& c) {
                        find::Host host = e.find_host(c);
                        find::replace_all(host);
                      }));
    std::move(box).child(std::move(row));
  }
  return box;
}

std::optional<float> Editor::find_bar_bottom() const {
  // Returns nothing while the bar is closed.
  if (!find_bar) return std::nullopt;
  float rows = find_bar->show_replace ? 2 : 1;
  // Adds the top offset, border and padding on both sides, the rows, and the gaps between rows:
  // one row gives 6 + 2·(1 + 4) + 24 = 40, two rows give 6 + 10 + 48 + 4 = 68.
  return kFindTop + 2 * (kFindBorder + kFindSpace) + rows * kFindRow + (rows - 1) * kFindSpace;
}

void Editor::bind_language(ui::DispatchTree& tree, const ui::WeakEntity<Editor>& editor) {
  // The null pointer argument only carries the action type A into the template lambda; its value
  // is never read.
  auto add = [&]<typename A>(A*, auto f) {
    tree.on_action<A>([editor, f](const A&, ui::Window&, ui::App& app) {
      editor.update(app, [&](Editor& e, Cx& cx) { f(e, cx); });
    });
  };
  // Commands that act "at the caret" use the head of the primary selection.
  auto caret = [](const Editor& e) { return e.document.selections.primary().head; };
  add(static_cast<editor::GoToDefinition*>(nullptr), [caret](Editor& e, Cx& cx) { e.go_to_definition_at(caret(e), cx); });
  add(static_cast<editor::NextProblem*>(nullptr), [](Editor& e, Cx& cx) { e.step_problem(ProblemStep::Next, cx); });
  add(static_cast<editor::PreviousProblem*>(nullptr),
      [](Editor& e, Cx& cx) { e.step_problem(ProblemStep::Previous, cx); });
  add(static_cast<editor::TriggerSuggest*>(nullptr), [](Editor& e, Cx& cx) {
    // Without a file path or a language server, a notice is shown instead of a completion request.
    if (!e.path || !e.server)
      e.show_notice(std::string(kNoServer), cx);
    else
      e.request_completion(std::nullopt, cx);
  });
  add(static_cast<editor::ShowHover*>(nullptr), [caret](Editor& e, Cx& cx) { e.request_hover(caret(e), cx); });
  add(static_cast<editor::FormatDocument*>(nullptr), [](Editor& e, Cx& cx) { e.format_document(cx); });
  add(static_cast<completion::CompletionNext*>(nullptr),
      [](Editor& e, Cx& cx) { e.move_completion(CompletionMove::Next, cx); });
  add(static_cast<completion::CompletionPrevious*>(nullptr),
      [](Editor& e, Cx& cx) { e.move_completion(CompletionMove::Previous, cx); });
  add(static_cast<completion::CompletionNextPage*>(nullptr),
      [](Editor& e, Cx& cx) { e.move_completion(CompletionMove::NextPage, cx); });
  add(static_cast<completion::CompletionPreviousPage*>(nullptr),
      [](Editor& e, Cx& cx) { e.move_completion(CompletionMove::PreviousPage, cx); });
  add(static_cast<completion::CompletionAccept*>(nullptr), [](Editor& e, Cx& cx) { e.accept_completion(cx); });
  add(static_cast<completion::CompletionDismiss*>(nullptr), [](Editor& e, Cx& cx) { e.dismiss_completion(cx); });
}

}  // namespace velto
