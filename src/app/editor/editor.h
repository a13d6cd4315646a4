// The editor of one open file: a view entity that owns the file's Document
// and what the window needs to show and edit it (path and stamp on disk,
// scroll position and caret blink, the pending scroll request, popups, find
// bar, notice, language-server attachment). Every text change ends in the
// one after-edit step (`edited`) and every caret move in the after-move step
// (`moved`), so the server, the popups, the view and the workspace always
// follow the document the same way. Editors never call their workspace;
// they emit `EditorEvent`s.
//
// The file lifecycle and the two steps live in editor.cpp, the editing and
// motion actions in editor_actions.cpp, the pointer and scrolling in
// editor_mouse.cpp, the attachment to the language-server manager in
// editor_lsp.cpp and the language features in editor_completion.cpp,
// editor_lookup.cpp (hover, go to definition) and editor_problems.cpp
// (diagnostics pull, problem navigation, formatting).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/editor/completion.h"
#include "app/editor/find_bar.h"
#include "app/editor/server_link.h"
#include "app/config/shared_string.h"
#include "core/document.h"
#include "core/files.h"
#include "core/lsp/protocol.h"
#include "core/result.h"
#include "ui/app.h"
#include "ui/element.h"
#include "ui/input.h"
#include "ui/keystroke.h"
#include "ui/window.h"

namespace velto {

// What an editor tells its owner.
struct EditorEvent {
  struct Edited {};
  struct Moved {};
  struct OpenLocation {
    std::filesystem::path path;
    uint32_t start_line = 0, start_column = 0, end_line = 0, end_column = 0;
  };
  struct Jumped {
    size_t offset = 0;
  };
  struct ContextMenu {
    float x = 0, y = 0;
  };
  std::variant<Edited, Moved, OpenLocation, Jumped, ContextMenu> kind;

  template <typename K>
  bool is() const {
    return std::holds_alternative<K>(kind);
  }
};

// The one-shot scroll request that the next layout pass carries out.
struct Autoscroll {
  enum Kind : uint8_t { None, KeepInView, Center };
  Kind kind = None;
  size_t offset = 0;  // for Center

  static Autoscroll center(size_t offset) { return {Center, offset}; }
  bool operator==(const Autoscroll&) const = default;
};

// The geometry of the editor's last frame, in window pixels.
struct LayoutCache {
  float left = 0, top = 0, width = 0, height = 0;  // the editor element
  float line_height = 0;
  float cell_width = 0;
  float gutter_width = 0;
  float text_left = 0;        // left + gutter_width
  uint64_t visible_lines = 1; // whole lines that fit, at least 1
  bool overflow = false;      // fewer visible lines than text lines: the scrollbar shows
  float track_left = 0, track_top = 0, track_width = 10, track_height = 0;

  // The text area's width: without the gutter and, when shown, the scrollbar.
  float text_width() const;
};

// Which way problem navigation goes.
enum class ProblemStep : uint8_t { Next, Previous };

struct HoverPopup {
  SharedString text;
  size_t start = 0;
  size_t end = 0;
};

enum class Granularity : uint8_t { Char, Word, Line };

// A mouse selection drag in progress.
struct SelectionDrag {
  Granularity granularity = Granularity::Char;
  size_t start = 0;   // the range the press selected
  size_t end = 0;
  size_t anchor = 0;  // the fixed end of a char drag
  bool adding = false;  // alt was held: only the added selection follows
};

class Editor {
 public:
  using Cx = ui::Context<Editor>;

  // ---- lifecycle (editor.cpp)
  // A new editor of `text`; reads the tab size and indentation style from
  // the Settings global once, here.
  static Editor create(std::optional<std::filesystem::path> path, std::string_view text,
                       std::optional<FileStamp> stamp, uint32_t untitled, std::shared_ptr<ServerLink> lsp,
                       ui::Window& window, Cx& cx, Utf8 check = Utf8::Unchecked);

  SharedString title() const;
  Result<void, std::string> save(Cx& cx);
  Result<void, std::string> save_as(std::filesystem::path path, const std::optional<std::filesystem::path>& folder,
                                    Cx& cx);
  Result<void, std::string> reload(Cx& cx);
  // The file was renamed on disk to `path`: the editor follows it (stamp
  // read again, language looked up again, reattached to a server under
  // `root`), keeping its text and history, and reports Edited.
  void set_path(std::filesystem::path path, const std::optional<std::filesystem::path>& root, Cx& cx);
  bool changed_on_disk() const;
  // The file the editor was read from or saved to is gone: nothing is at
  // its path, or a folder on the way is gone. A file that was never on
  // disk, or one whose details can't be read for another reason, is not.
  bool deleted_on_disk() const;
  // While the file is gone the editor holds the only copy of the text, so
  // it counts as unsaved (see `Document::forget_saved`); true when this
  // marks it, false when it was marked already.
  bool mark_deleted(Cx& cx);
  // The file is back: the editor is as clean or dirty as before it went.
  void unmark_deleted(Cx& cx);
  // 1-based line and column (in chars) of the primary caret.
  std::pair<size_t, size_t> cursor_position() const;
  void set_diagnostics(std::vector<ServerDiagnostic> diagnostics, std::optional<int64_t> version, Cx& cx);

  // ---- the two steps and jumps (editor.cpp)
  void edited(Cx& cx);
  void moved(Cx& cx);
  void select_and_center(size_t start, size_t end, Cx& cx);
  void go_to_line(size_t line, std::optional<size_t> column, Cx& cx);
  void show_cursor(Cx& cx);
  // The document's text as a server may see it: without input-method text.
  std::string server_text() const;
  // Commits input-method text; runs the after-edit step when that changed the text.
  void commit_marked(Cx& cx);
  void close_completion();
  // Sets the one-line message the status bar shows until the next edit.
  void show_notice(std::string text, Cx& cx);
  static constexpr std::string_view kNoServer = "No language server for this file";
  // The find bar's view of this editor, for one update.
  find::Host find_host(Cx& cx);
  // Searches again when the document changed since the bar's last search;
  // the editor's rendering calls it first, so matches follow every change.
  void refresh_find(Cx& cx);
  // Carries out and clears `autoscroll` against `layout`; the editor
  // element's layout pass calls this once per frame.
  void carry_out_autoscroll(const LayoutCache& layout);
  // Builds the syntax tree the first time the text is drawn; the editor
  // element's layout pass calls this before asking for highlights.
  void prepare_syntax(Cx& cx);

  // ---- actions (editor_actions.cpp)
  // Registers the editing and the motion listeners on the element being painted.
  static void bind_editing(ui::DispatchTree& tree, const ui::WeakEntity<Editor>& editor);
  static void bind_motion(ui::DispatchTree& tree, const ui::WeakEntity<Editor>& editor);
  // Runs an editing command: commit, command, after-edit on change.
  void run_edit(Cx& cx, const std::function<bool(Document&)>& command);
  void run_list_closing_edit(Cx& cx, const std::function<bool(Document&)>& command);
  void run_selection(Cx& cx, const std::function<void(Document&)>& command);
  void delete_to(Cx& cx, size_t (*target)(const Rope&, size_t));
  void cut(Cx& cx);
  void copy(Cx& cx);
  void paste(Cx& cx);
  void cancel(ui::Window& window, Cx& cx);
  void add_next_occurrence(Cx& cx);
  void select_all(Cx& cx);
  void move_by(bool extend, size_t (*motion)(const Rope&, size_t), Cx& cx);
  void move_chars(bool left, bool extend, Cx& cx);
  void move_to_edge(bool end, bool extend, Cx& cx);
  void vertical(int64_t lines, bool extend, Cx& cx);
  void page(bool down, bool extend, Cx& cx);
  size_t page_size() const;

  // ---- pointer and scrolling (editor_mouse.cpp)
  // The primary button's press and release, the secondary button's press
  // (marked default-prevented: it neither focuses nor moves the caret), moves
  // and the wheel, while the pointer is over the editor area.
  void mouse_down(const ui::MouseDownEvent& event, ui::Window& window, Cx& cx);
  void mouse_up(const ui::MouseUpEvent& event, Cx& cx);
  void secondary_down(const ui::MouseDownEvent& event, ui::Window& window, Cx& cx);
  void mouse_move(const ui::MouseMoveEvent& event, Cx& cx);
  void scroll_wheel(const ui::ScrollWheelEvent& event, Cx& cx);
  // The pointer came over (true) or left the editor area or the hover
  // popup. Once it is over neither (gone to another element or out of the
  // window) it is outside the text: the popup hides and a pending hover
  // request is cancelled. Moving from the text onto the popup keeps it.
  enum class PointerPlace { Area, Popup };
  void pointer_hover(PointerPlace place, bool over, Cx& cx);
  // The pointer is outside the text: hides the popup, cancels a pending request.
  void leave_text(Cx& cx);
  void drag_scrollbar(float y, Cx& cx);
  std::optional<ui::Point> point_of(size_t offset) const;

  // Platform text input, in UTF-16 offsets of the text with its marked text
  // (editor_input.cpp).
  ui::Utf16Selection selected_text_range() const;
  std::optional<ui::Utf16Range> marked_text_range() const;
  std::pair<std::string, ui::Utf16Range> text_for_range(ui::Utf16Range range) const;
  void replace_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text, Cx& cx);
  void replace_and_mark_text_in_range(std::optional<ui::Utf16Range> range, std::string_view text,
                                      std::optional<ui::Utf16Range> selected, Cx& cx);
  void unmark_text(Cx& cx);
  std::optional<ui::Bounds> bounds_for_range(ui::Utf16Range range) const;
  std::optional<size_t> character_index_for_point(ui::Point point) const;
  // The char offset under a window point (needs a layout).
  size_t hit_test(ui::Point point) const;

  // ---- the view (editor_view.cpp)
  // The element tree of one frame: the editor area, the find bar while it is
  // open, and the container that carries the four find actions.
  ui::AnyElement render(ui::Window& window, Cx& cx);
  // The area: key context, focus, pointer listeners, the action listeners
  // and the editor element.
  ui::AnyElement render_editor(ui::Window& window, Cx& cx);
  ui::AnyElement render_find(ui::Window& window, Cx& cx);
  // Where the open find bar ends, from the top of the editor's view; none
  // while it is closed. It stands at the view's top right corner: what else
  // is shown there goes below it.
  std::optional<float> find_bar_bottom() const;
  static void bind_language(ui::DispatchTree& tree, const ui::WeakEntity<Editor>& editor);

  // ---- language features
  // Attachment (editor_lsp.cpp).
  void attach_server(const std::optional<std::filesystem::path>& folder, Cx& cx);
  void detach_server(Cx& cx);
  // The attached server's client while that server runs with one, else null.
  std::shared_ptr<Client> running_client(Cx& cx) const;
  // The attached server's capabilities while it runs with a client.
  std::optional<ServerCapabilities> running_capabilities(Cx& cx) const;
  // Completion (editor_completion.cpp): the word of word chars that ends at
  // the primary caret (its start and text), the request, filtering, moving
  // through the list, accepting an entry and fetching its extra edits.
  std::pair<size_t, std::string> typed_word() const;
  void request_completion(std::optional<char32_t> trigger, Cx& cx);
  void filter_completion(Cx& cx);
  void move_completion(CompletionMove move, Cx& cx);
  void accept_completion(Cx& cx);
  void resolve_completion(const CompletionItem& item, size_t start, Cx& cx);
  void dismiss_completion(Cx& cx);
  // The completion popup below the typed word, while its start is on screen.
  std::optional<ui::AnyElement> render_completion(ui::Window& window, Cx& cx);
  // Hover and go to definition (editor_lookup.cpp).
  void hover_at(size_t offset, Cx& cx);
  void request_hover(size_t offset, Cx& cx);
  void go_to_definition_at(size_t offset, Cx& cx);
  // A problem as the hover popup shows it: "{message} ({source})", or the
  // message alone without a source.
  static std::string problem_text(const Diagnostic& diagnostic);
  // Diagnostics pull, problem navigation, formatting (editor_problems.cpp).
  void pull_diagnostics(Cx& cx);
  void step_problem(ProblemStep step, Cx& cx);
  void format_document(Cx& cx);

  // ---- state
  Document document;
  std::optional<std::filesystem::path> path;
  uint32_t untitled = 0;
  std::optional<FileStamp> stamp;
  bool disk_warned = false;
  // Set while the file is known to be gone: the saved revision it had.
  std::optional<uint64_t> deleted_mark;
  std::optional<size_t> server;
  std::shared_ptr<ServerLink> lsp;  // null for an editor outside a workspace
  int64_t lsp_version = 0;
  std::optional<SharedString> notice;
  std::optional<CompletionMenu> completion;
  std::optional<ui::Task<void>> completion_task;
  std::optional<HoverPopup> hover;
  std::optional<ui::Task<void>> hover_task;
  bool pointer_in_area = false;   // see pointer_hover
  bool pointer_on_popup = false;
  std::optional<ui::Task<void>> diagnostics_task;
  // Finishes the parse an edit left pending, on the background threads.
  std::optional<ui::Task<void>> syntax_task;
  std::optional<FindBar> find_bar;  // absent: closed
  ui::FocusHandle focus_handle;
  std::vector<ui::Subscription> subscriptions;
  bool cursor_visible = true;
  ui::Instant blink_epoch{};
  Autoscroll autoscroll;
  float scroll_top = 0;
  float scroll_x = 0;
  std::optional<LayoutCache> layout;
  std::optional<SelectionDrag> drag;
  std::optional<float> scrollbar_grab;
  bool occurrence_whole_word = false;

 private:
  explicit Editor(Document doc) : document(std::move(doc)) {}
  size_t last_line() const { return document.rope.len_lines() - 1; }
  void finish_syntax(Cx& cx);
  // Detaches from the server, takes the path and its language.
  void take_path(std::filesystem::path path, Cx& cx);
  void focus_in(Cx& cx);
  void focus_out(Cx& cx);
};

}  // namespace velto
