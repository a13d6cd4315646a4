/*
 * Holds the per-frame dispatch tree and the window's focus, state and drawing bookkeeping.
 * Painting pushes and pops nodes on the tree's stack; popped nodes stay in the node list, so
 * parent links can later be walked into root-first paths. The window resolves focus ids against
 * that tree to get dispatch, focus and key-context paths. State setters only reach the platform
 * window when one exists. Two trees alternate: `start_dispatch_tree` retires the current one, and
 * `draw` frees it once the new frame is requested.
 */
#include "ui/window.h"

#include <algorithm>

#include "ui/frame.h"

namespace velto::ui {

// ---- focus handles

void FocusHandle::focus(Window& window) const { window.focus(*this); }

bool FocusHandle::is_focused(const Window& window) const {
  // An invalid handle is never reported as focused, even if `focused()` happens to hold its id.
  return valid() && window.focused() == id_;
}

bool FocusHandle::contains_focused(const Window& window) const {
  if (!valid()) return false;
  // `focus_path` runs root to focused, so membership means this handle is the focused one or an
  // ancestor of it.
  std::vector<FocusId> path = window.focus_path();
  return std::find(path.begin(), path.end(), id_) != path.end();
}

// ---- dispatch tree

void DispatchTree::clear() {
  // After clearing, the next `push_node` gets index 0 and becomes the root.
  nodes_.clear();
  stack_.clear();
  view_root_.reset();
}

// The parent is the top of the stack. For example, push A (0), push B (1, parent 0), pop, push C
// (2, parent 0). An invalid focus handle leaves the node without a focus.
size_t DispatchTree::push_node(KeyContext context, std::optional<FocusHandle> focus) {
  DispatchNode node;
  if (!stack_.empty()) node.parent = stack_.back();
  node.context = std::move(context);
  if (focus && focus->valid()) node.focus = focus->id();
  nodes_.push_back(std::move(node));
  stack_.push_back(nodes_.size() - 1);
  return nodes_.size() - 1;
}

void DispatchTree::pop_node() {
  detail::check(!stack_.empty(), "popping a dispatch node that was never pushed");
  // Only the stack shrinks; the node stays in `nodes_` so paths can be built after painting.
  stack_.pop_back();
}

size_t DispatchTree::current() const {
  detail::check(!stack_.empty(), "no dispatch node is being built");
  return stack_.back();
}

void DispatchTree::resume_at(size_t parent) {
  detail::check(parent < nodes_.size(), "resuming under a dispatch node that does not exist");
  // The stack is replaced by this single entry, so later pushes hang under `parent` and one more
  // pop empties the stack.
  stack_.assign(1, parent);
}

void DispatchTree::mark_view_root() { view_root_ = current(); }

std::vector<size_t> DispatchTree::view_root_path() const {
  if (nodes_.empty()) return {};
  // When no node was marked, this falls back to node 0, the root. An empty tree gives an empty
  // path.
  return path_from_root(view_root_.value_or(0));
}

std::vector<size_t> DispatchTree::path_from_root(size_t node) const {
  std::vector<size_t> path;
  // Parents are pushed before their children, so each parent index is lower and the walk ends at
  // the root. Node 3 under 1 under 0 yields 3,1,0, which is then reversed to 0,1,3.
  for (std::optional<size_t> n = node; n; n = nodes_[*n].parent) path.push_back(*n);
  std::reverse(path.begin(), path.end());
  return path;
}

void DispatchTree::add_listener(ActionTypeId type, ActionListener listener) {
  detail::check(!stack_.empty(), "adding an action listener outside any dispatch node");
  nodes_[stack_.back()].action_listeners.emplace_back(type, std::move(listener));
}

std::vector<size_t> DispatchTree::path_to(FocusId focus) const {
  // Linear scan; if several nodes carry the same focus id, the first pushed wins.
  for (size_t i = 0; i < nodes_.size(); ++i)
    if (nodes_[i].focus == focus) return path_from_root(i);
  return {};
}

// ---- window

Window::Window(App& app, WindowId id) : app_(app), id_(id) {}

bool Window::is_active() const { return platform_ && platform_->is_active(); }

void Window::activate() {
  if (platform_) platform_->activate();
}

void Window::remove() {
  // Only the id is captured, and closing runs later through the App rather than inline.
  app_.defer([id = id_](App& app) { app.close_window(id); });
}

void Window::set_title(std::string title) {
  // Equal titles skip the platform call; the title is stored even without a platform window.
  if (title == title_) return;
  title_ = std::move(title);
  if (platform_) platform_->set_title(title_);
}

void Window::set_edited(bool edited) {
  if (edited == edited_) return;
  edited_ = edited;
  if (platform_) platform_->set_edited(edited);
}

void Window::set_background(Color color) {
  if (background_ == color) return;
  background_ = color;
  if (platform_) platform_->set_background(color);
}

Bounds Window::bounds() const { return platform_ ? platform_->bounds() : Bounds{}; }

Bounds Window::restore_bounds() const { return platform_ ? platform_->restore_bounds() : Bounds{}; }

WindowState Window::state() const { return platform_ ? platform_->state() : WindowState::Windowed; }

void Window::minimize() {
  if (platform_) platform_->minimize();
}

void Window::zoom() {
  if (platform_) platform_->zoom();
}

void Window::focus(const FocusHandle& handle) {
  if (!handle.valid() || focused_ == handle.id()) return;
  // The old path is read before `focused_` changes, because `focus_path` depends on it. The App is
  // given this old path alongside the new focus.
  std::vector<FocusId> previous = focus_path();
  focused_ = handle.id();
  refresh();
  app_.queue_focus_change(id_, std::move(previous));
}

void Window::blur() {
  // Blurring with nothing focused does nothing and queues no change.
  if (!focused_) return;
  std::vector<FocusId> previous = focus_path();
  focused_.reset();
  refresh();
  app_.queue_focus_change(id_, std::move(previous));
}

std::vector<size_t> Window::dispatch_path() const {
  if (focused_) {
    std::vector<size_t> path = tree_.path_to(*focused_);
    if (!path.empty()) return path;
  }
  // Focus is nowhere, or on an element that is gone: start at the root
  // view's element, whose contexts and listeners serve the whole window.
  return tree_.view_root_path();
}

std::vector<FocusId> Window::focus_path() const {
  if (!focused_) return {};
  std::vector<size_t> nodes = tree_.path_to(*focused_);
  // The focused element is no longer in the tree, so the path is just its own id.
  if (nodes.empty()) return {*focused_};
  std::vector<FocusId> path;
  for (size_t n : nodes)
    if (tree_.node(n).focus) path.push_back(*tree_.node(n).focus);
  return path;
}

std::vector<KeyContext> Window::key_context_path() const {
  std::vector<KeyContext> path;
  for (size_t n : dispatch_path())
    if (!tree_.node(n).context.empty()) path.push_back(tree_.node(n).context);
  return path;
}

Subscription Window::on_focus_event(const FocusHandle& handle, FocusEvent kind,
                                    std::function<void(Window&, App&)> fn) {
  // The returned Subscription is built from the same shared listener that the list holds.
  auto listener = std::make_shared<detail::Listener<FocusListener>>(FocusListener{handle.id(), kind, std::move(fn)});
  focus_listeners_.push_back(listener);
  return Subscription(listener);
}

void Window::dispatch_action(ActionPtr action) {
  if (!action) return;
  // The shared action is copied into the deferred call, so it outlives this method; dispatch runs
  // inside `update_window`.
  app_.defer([id = id_, action](App& app) {
    app.update_window(id, [&](Window& w, App& a) { a.dispatch_in_window(w, *action); });
  });
}

OneshotReceiver<size_t> Window::prompt(PromptRequest request) {
  auto [tx, rx] = oneshot<size_t>();
  // The sender sits in a shared optional so the platform callback can send once. Resetting it
  // makes any repeat callback do nothing. Without a platform window, nothing is ever sent.
  auto sender = std::make_shared<std::optional<OneshotSender<size_t>>>(std::move(tx));
  if (platform_) {
    platform_->prompt(request, [sender](size_t index) {
      if (*sender) {
        std::move(**sender).send(index);
        sender->reset();
      }
    });
  }
  return std::move(rx);
}

void Window::refresh() {
  if (dirty_) return;
  dirty_ = true;
}

bool Window::renders(EntityId id) const {
  return std::find(rendered_.begin(), rendered_.end(), id) != rendered_.end();
}

void Window::presented() {
  // The list is emptied before running, so a waiter that calls `after_next_present` is queued for
  // the next present, not this loop.
  std::vector<std::function<void(Window&, App&)>> waiting = std::exchange(present_waiters_, {});
  for (auto& fn : waiting) fn(*this, app_);
}

void Window::draw() {
  // Clearing first lets a `refresh` made during render mark the window dirty again.
  dirty_ = false;
  drawn_size_ = bounds().size;
  ++frames_;
  if (root_.render) root_.render(*this, app_);
  if (platform_) platform_->request_frame();
  // What the frames before this one held is freed only now: a typed key's
  // frame is on screen by then (see the Qt window), not waiting for it.
  retired_tree_.clear();
  if (frame_) frame_->release_previous();
}

void Window::start_dispatch_tree() {
  // The swap keeps the last frame's tree as the retired one until `draw` clears it.
  std::swap(tree_, retired_tree_);
  tree_.clear();
}

}  // namespace velto::ui
