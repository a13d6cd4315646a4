#include "ui/qt/window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QInputMethod>
#include <QKeyEvent>
#include <QLayout>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QUrl>
#include <QWheelEvent>
#include <QWidget>

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>

#include "ui/input.h"
#include "ui/qt/damage.h"
#include "ui/qt/input_method.h"
#include "ui/qt/key_translation.h"
#include "ui/qt/menu_bar.h"
#include "ui/qt/qt_platform.h"
#include "ui/qt/scene_painter.h"
#include "ui/scene.h"

namespace velto::ui::qt {

// The top-level window: decorations, menu bar, and the window's life.
class WindowShell final : public QMainWindow {
 public:
  explicit WindowShell(QtWindow* owner) : owner_(owner) {}
  void forget_owner() { owner_ = nullptr; }

 protected:
  void closeEvent(QCloseEvent* event) override {
    event->ignore();  // the framework decides, and removes the window itself
    if (!owner_) {
      event->accept();
      return;
    }
    if (auto should_close = owner_->callbacks().should_close; should_close && !should_close()) return;
    if (!owner_) return;  // a hook removed the window already
    auto closed = owner_->callbacks().closed;  // destroys the owner
    if (closed) closed();
  }
  void changeEvent(QEvent* event) override {
    QMainWindow::changeEvent(event);
    if (!owner_) return;
    if (event->type() == QEvent::ActivationChange && owner_->callbacks().active_changed)
      owner_->callbacks().active_changed(isActiveWindow());
    else if (event->type() == QEvent::WindowStateChange)
      report_bounds();
  }
  void moveEvent(QMoveEvent* event) override {
    QMainWindow::moveEvent(event);
    report_bounds();
  }

 private:
  void report_bounds() {
    if (owner_ && owner_->callbacks().bounds_changed) owner_->callbacks().bounds_changed();
  }
  QtWindow* owner_;
};

// The surface the framework draws on and the receiver of input.
class Canvas final : public QWidget {
 public:
  Canvas(QtWindow* owner, QWidget* parent) : QWidget(parent), owner_(owner) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAcceptDrops(true);
    setMouseTracking(true);
  }
  void forget_owner() { owner_ = nullptr; }
  QtWindow* owner() const { return owner_; }

 protected:
  bool event(QEvent* event) override {
    // Tab and Shift+Tab are keys like any other, not focus moves between widgets.
    if (event->type() == QEvent::KeyPress) {
      keyPressEvent(static_cast<QKeyEvent*>(event));
      return true;
    }
    return QWidget::event(event);
  }
  void keyPressEvent(QKeyEvent* event) override {
    if (!owner_ || !owner_->callbacks().key_down) return;
    std::optional<Keystroke> stroke = keystroke_from_qt(event->key(), event->modifiers(), event->text());
    if (!stroke) return;
    Echo echo(this);
    event->setAccepted(owner_->callbacks().key_down(*stroke));
  }
  void mousePressEvent(QMouseEvent* event) override { press(event); }
  // The framework counts clicks itself: a second press is a press.
  void mouseDoubleClickEvent(QMouseEvent* event) override { press(event); }
  void mouseReleaseEvent(QMouseEvent* event) override {
    std::optional<MouseButton> button = mouse_button(event->button());
    if (!button) return;
    send(MouseUpEvent{*button, point(event->position()), modifiers_from_qt(event->modifiers())}, event);
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    send(MouseMoveEvent{point(event->position()), pressed_button(event->buttons()), modifiers_from_qt(event->modifiers())},
         event);
  }
  void leaveEvent(QEvent* event) override { send(MouseExitEvent{}, event); }
  void wheelEvent(QWheelEvent* event) override {
    ScrollDelta delta;
    if (!event->pixelDelta().isNull()) {
      delta = {ScrollDelta::Unit::Pixels, point(event->pixelDelta())};
    } else {
      // Wheel notches (120 units each) move by the desktop's lines per notch.
      float lines = static_cast<float>(QApplication::wheelScrollLines()) / 120.0f;
      delta = {ScrollDelta::Unit::Lines,
               {static_cast<float>(event->angleDelta().x()) * lines, static_cast<float>(event->angleDelta().y()) * lines}};
    }
    send(ScrollWheelEvent{point(event->position()), delta, modifiers_from_qt(event->modifiers())}, event);
  }
  void dragEnterEvent(QDragEnterEvent* event) override {
    if (!local_paths(event->mimeData()).empty()) event->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent* event) override {
    if (!local_paths(event->mimeData()).empty()) event->acceptProposedAction();
  }
  void dropEvent(QDropEvent* event) override {
    std::vector<std::filesystem::path> paths = local_paths(event->mimeData());
    if (paths.empty()) return;
    event->acceptProposedAction();
    send(FileDropEvent{point(event->position()), std::move(paths)}, event);
  }
  void inputMethodEvent(QInputMethodEvent* event) override {
    if (!owner_ || !owner_->callbacks().with_input_handler) return;
    Echo echo(this);
    owner_->callbacks().with_input_handler([event](InputHandler& h) { apply_input_method_event(h, *event); });
    event->accept();
  }
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override {
    QVariant answer;
    if (owner_ && owner_->callbacks().with_input_handler)
      owner_->callbacks().with_input_handler([&](InputHandler& h) { answer = query_input_method(h, query); });
    if (!answer.isValid() && query == Qt::ImEnabled) return false;
    return answer;
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    if (owner_ && owner_->callbacks().bounds_changed) owner_->callbacks().bounds_changed();
  }
  void paintEvent(QPaintEvent* event) override {
    if (owner_) owner_->set_painting(true);
    {
      QPainter painter(this);
      if (owner_) owner_->paint(painter, event->region());
    }
    if (owner_ && owner_->callbacks().presented) owner_->callbacks().presented();
    if (owner_) owner_->set_painting(false);
    if (owner_) owner_->painted();
    follow_caret();
  }

 private:
  // While typing is handled, a frame it draws is painted at once (see
  // QtWindow::request_frame). The key's action may close the window, which
  // makes the canvas (deleted later) forget its owner.
  class Echo {
   public:
    explicit Echo(Canvas* canvas) : canvas_(canvas) { canvas->owner_->set_echoing(true); }
    ~Echo() {
      if (canvas_ && canvas_->owner_) canvas_->owner_->set_echoing(false);
    }
    Echo(const Echo&) = delete;
    Echo& operator=(const Echo&) = delete;

   private:
    QPointer<Canvas> canvas_;
  };

  static Point point(QPointF p) { return {static_cast<float>(p.x()), static_cast<float>(p.y())}; }
  static Point point(QPoint p) { return point(QPointF(p)); }
  static std::optional<MouseButton> mouse_button(Qt::MouseButton b) {
    switch (b) {
      case Qt::LeftButton: return MouseButton::Left;
      case Qt::RightButton: return MouseButton::Right;
      case Qt::MiddleButton: return MouseButton::Middle;
      case Qt::BackButton: return MouseButton::Back;
      case Qt::ForwardButton: return MouseButton::Forward;
      default: return std::nullopt;
    }
  }
  static std::optional<MouseButton> pressed_button(Qt::MouseButtons buttons) {
    for (Qt::MouseButton b : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton, Qt::BackButton, Qt::ForwardButton})
      if (buttons.testFlag(b)) return mouse_button(b);
    return std::nullopt;
  }
  static std::vector<std::filesystem::path> local_paths(const QMimeData* data) {
    std::vector<std::filesystem::path> paths;
    if (!data) return paths;
    for (const QUrl& url : data->urls())
      if (url.isLocalFile()) paths.emplace_back(url.toLocalFile().toStdString());
    return paths;
  }
  void press(QMouseEvent* event) {
    std::optional<MouseButton> button = mouse_button(event->button());
    if (!button) return;
    setFocus(Qt::MouseFocusReason);
    send(MouseDownEvent{*button, point(event->position()), modifiers_from_qt(event->modifiers())}, event);
  }
  // A new frame may have moved the caret: the input method's candidate
  // window follows it.
  void follow_caret() {
    if (!hasFocus()) return;
    QVariant rect = inputMethodQuery(Qt::ImCursorRectangle);
    if (rect == last_caret_) return;
    last_caret_ = rect;
    QGuiApplication::inputMethod()->update(Qt::ImQueryInput);
  }
  template <typename E>
  void send(E e, QEvent* event) {
    if (!owner_ || !owner_->callbacks().input) return;
    PlatformInput input{std::move(e)};
    event->setAccepted(owner_->callbacks().input(input));
  }

  QtWindow* owner_;
  QVariant last_caret_;
};

namespace {

Qt::CursorShape cursor_shape(CursorStyle style) {
  switch (style) {
    case CursorStyle::Arrow: return Qt::ArrowCursor;
    case CursorStyle::IBeam: return Qt::IBeamCursor;
    case CursorStyle::PointingHand: return Qt::PointingHandCursor;
    case CursorStyle::ResizeLeftRight: return Qt::SizeHorCursor;
    case CursorStyle::ResizeUpDown: return Qt::SizeVerCursor;
    case CursorStyle::ResizeColumn: return Qt::SplitHCursor;
    case CursorStyle::ResizeRow: return Qt::SplitVCursor;
    case CursorStyle::OperationNotAllowed: return Qt::ForbiddenCursor;
    case CursorStyle::DragCopy: return Qt::DragCopyCursor;
  }
  return Qt::ArrowCursor;
}

QMessageBox::Icon prompt_icon(PromptLevel level) {
  switch (level) {
    case PromptLevel::Info: return QMessageBox::Information;
    case PromptLevel::Warning: return QMessageBox::Warning;
    case PromptLevel::Critical: return QMessageBox::Critical;
  }
  return QMessageBox::Warning;
}

constexpr Size kDefaultSize{1200, 780};

// Displays are numbered from 1 in Qt's order of screens (see QtPlatform::displays).
QScreen* screen_for(std::optional<DisplayId> display) {
  QList<QScreen*> screens = QGuiApplication::screens();
  if (display && *display >= 1 && *display <= static_cast<DisplayId>(screens.size())) return screens[*display - 1];
  return QGuiApplication::primaryScreen();
}

}  // namespace

QtWindow::QtWindow(QtPlatform& platform, WindowId id, const WindowOptions& options, PlatformWindowCallbacks callbacks)
    : platform_(platform), id_(id), callbacks_(std::move(callbacks)), title_(options.title),
      show_menu_bar_(options.show_menu_bar), resizable_(options.resizable),
      x11_(QGuiApplication::platformName() == QLatin1String("xcb")) {
  frame_ = new WindowShell(this);
  canvas_ = new Canvas(this, frame_);
  frame_->setCentralWidget(canvas_);
  if (!options.minimizable || !options.resizable) {
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint;
    if (options.minimizable) flags |= Qt::WindowMinimizeButtonHint;
    if (options.resizable) flags |= Qt::WindowMaximizeButtonHint;
    frame_->setWindowFlags(flags);
  }
  if (options.min_size)
    canvas_->setMinimumSize(static_cast<int>(options.min_size->width), static_cast<int>(options.min_size->height));
  rebuild_menu_bar(platform_.menus());
  update_title();

  // Bounds are the content's: the menu bar comes on top of them.
  Size size = options.bounds ? options.bounds->size : kDefaultSize;
  if (!options.resizable) {
    // A fixed content size, and a frame that always takes the size its content asks for.
    canvas_->setFixedSize(static_cast<int>(size.width), static_cast<int>(size.height));
    frame_->layout()->setSizeConstraint(QLayout::SetFixedSize);
  }
  int menu_height = frame_->menuBar()->isVisibleTo(frame_) ? frame_->menuBar()->sizeHint().height() : 0;
  QPoint at;
  if (options.bounds) {
    at = QPoint(static_cast<int>(options.bounds->origin.x), static_cast<int>(options.bounds->origin.y));
  } else if (QScreen* screen = screen_for(options.display)) {
    at = screen->availableGeometry().center() -
         QPoint(static_cast<int>(size.width) / 2, static_cast<int>(size.height) / 2);
  }
  // setGeometry places a window's client area (move() would place its
  // decorations), and the menu bar sits above the content.
  frame_->setGeometry(at.x(), at.y() - menu_height, static_cast<int>(size.width),
                      static_cast<int>(size.height) + menu_height);
  if (!options.focus) frame_->setAttribute(Qt::WA_ShowWithoutActivating);
  if (options.show) {
    switch (options.state) {
      case WindowState::Windowed: frame_->show(); break;
      case WindowState::Maximized: frame_->showMaximized(); break;
      case WindowState::Fullscreen: frame_->showFullScreen(); break;
    }
    if (options.focus) activate();
    prefault_backing_store();
  }
}

// A new window's backing store is fresh memory, which the kernel maps page
// by page as the first frame first writes it: about a millisecond of page
// faults for a full window. Mapped all at once on another thread, while
// the first frame is laid out, it is ready when that frame is painted. Qt
// resizes the store to the window's size before painting: sized so now, it
// is the memory painted.
void QtWindow::prefault_backing_store() {
  QBackingStore* store = frame_->backingStore();
  if (!store) return;
  if (store->size() != frame_->size()) store->resize(frame_->size());
  QPaintDevice* device = store->paintDevice();
  if (!device || device->devType() != QInternal::Image) return;
  const QImage& image = *static_cast<QImage*>(device);
  auto begin = reinterpret_cast<uintptr_t>(image.constBits());
  uintptr_t end = begin + static_cast<uintptr_t>(image.sizeInBytes());
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  begin = (begin + page - 1) & ~(page - 1);
  if (end <= begin) return;
  // Mapping pages changes no byte in them, and should the store be freed
  // first, the call fails harmlessly.
  platform_.dispatcher()->post_background([begin, end] {
    (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
  });
}

// Before painting over a part of the shared-memory image it last sent, Qt
// waits for the X server to have read it: a round trip, and a long one when
// the server is busy. Waiting right after a frame is sent, while idle, takes
// that round trip off the next frame's path (a typed key's echo above all):
// a paint that finds nothing outstanding does not wait. Opening and closing
// a paint over the whole store is how Qt is asked to wait; nothing is drawn,
// so only a store that keeps no alpha (where opening a paint clears it) and
// only the X11 store (others may swap buffers on a paint) are settled so.
void QtWindow::painted() {
  if (settle_pending_ || !canvas_ || !x11_) return;
  settle_pending_ = true;
  // The window may be gone by then; its canvas, deleted later, forgets it.
  QTimer::singleShot(0, canvas_, [canvas = canvas_.data()] {
    if (QtWindow* owner = canvas->owner()) owner->settle_backing_store();
  });
}

void QtWindow::settle_backing_store() {
  settle_pending_ = false;
  if (!frame_ || painting_ || !frame_->isVisible()) return;
  QWindow* handle = frame_->windowHandle();
  QBackingStore* store = frame_->backingStore();
  if (!handle || !store || handle->format().hasAlpha() || store->size().isEmpty()) return;
  QRegion all(QRect(QPoint(0, 0), store->size()));
  store->beginPaint(all);
  store->endPaint();
}

QtWindow::~QtWindow() {
  platform_.forget(this);
  if (!frame_) return;
  frame_->forget_owner();
  if (canvas_) canvas_->forget_owner();
  // Prompts go with their window, unanswered.
  for (QMessageBox* box : frame_->findChildren<QMessageBox*>()) box->disconnect();
  frame_->hide();
  frame_->deleteLater();
}

Bounds QtWindow::bounds() const {
  if (!canvas_) return {};
  QPoint at = canvas_->mapToGlobal(QPoint(0, 0));
  return Bounds{{static_cast<float>(at.x()), static_cast<float>(at.y())}, content_size()};
}

Bounds QtWindow::restore_bounds() const {
  if (!frame_ || !canvas_ || state() == WindowState::Windowed) return bounds();
  // The frame's windowed geometry is its client area, menu bar included.
  QRect normal = frame_->normalGeometry();
  QPoint inset = canvas_->mapTo(frame_, QPoint(0, 0));
  return Bounds{{static_cast<float>(normal.x() + inset.x()), static_cast<float>(normal.y() + inset.y())},
                {static_cast<float>(normal.width() - inset.x()), static_cast<float>(normal.height() - inset.y())}};
}

WindowState QtWindow::state() const {
  if (!frame_) return WindowState::Windowed;
  Qt::WindowStates s = frame_->windowState();
  if (s.testFlag(Qt::WindowFullScreen)) return WindowState::Fullscreen;
  if (s.testFlag(Qt::WindowMaximized)) return WindowState::Maximized;
  return WindowState::Windowed;
}

bool QtWindow::is_active() const { return frame_ && frame_->isActiveWindow(); }

void QtWindow::activate() {
  if (!frame_ || closed_) return;
  if (!frame_->isVisible()) frame_->show();  // a window opened hidden shows when activated
  frame_->raise();
  frame_->activateWindow();
  if (canvas_) canvas_->setFocus(Qt::ActiveWindowFocusReason);
}

void QtWindow::set_title(const std::string& title) {
  title_ = title;
  update_title();
}

void QtWindow::set_edited(bool edited) {
  edited_ = edited;
  update_title();
}

void QtWindow::set_background(Color color) {
  background_ = color.with_alpha(1);
  on_screen_.reset();
  request_frame();
}

std::string QtWindow::frame_title() const { return edited_ ? "*" + title_ : title_; }

void QtWindow::update_title() {
  if (frame_) frame_->setWindowTitle(QString::fromStdString(frame_title()));
}

void QtWindow::minimize() {
  if (frame_) frame_->setWindowState(frame_->windowState() | Qt::WindowMinimized);
}

void QtWindow::restore() {
  if (!frame_) return;
  frame_->setWindowState(frame_->windowState() & ~Qt::WindowMinimized);
  if (!frame_->isVisible() && !closed_) frame_->show();
}

void QtWindow::zoom() {
  if (!frame_ || !resizable_ || closed_) return;
  Qt::WindowStates s = frame_->windowState();
  if (s.testFlag(Qt::WindowFullScreen)) return;
  if (s.testFlag(Qt::WindowMaximized)) frame_->showNormal();
  else frame_->showMaximized();
}

void QtWindow::request_frame() {
  if (!canvas_) return;
  const Scene* scene = callbacks_.scene ? callbacks_.scene() : nullptr;
  if (!scene) {
    on_screen_.reset();
    canvas_->update();
    return;
  }
  QRegion region = on_screen_ ? damage(*on_screen_, scene->primitives()) : QRegion(canvas_->rect());
  on_screen_ = scene->primitives();
  // A typed key's frame is painted and sent to the display before the key's
  // handler returns, instead of after the event loop's next turn (which may
  // first run other queued work); other frames are left to Qt to coalesce.
  if (echoing_ && !painting_ && canvas_->isVisible())
    canvas_->repaint(region);
  else
    canvas_->update(region);
}

void QtWindow::close() {
  closed_ = true;
  if (frame_) frame_->hide();
}

void QtWindow::prompt(const PromptRequest& request, std::function<void(size_t)> answer) {
  if (!frame_) return;
  auto* box = new QMessageBox(frame_);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setIcon(prompt_icon(request.level));
  box->setText(QString::fromStdString(request.message));
  if (!request.detail.empty()) box->setInformativeText(QString::fromStdString(request.detail));
  std::vector<QPushButton*> buttons;
  for (const std::string& label : request.buttons)
    buttons.push_back(box->addButton(QString::fromStdString(label), QMessageBox::ActionRole));
  // Enter answers with the first button; Escape, or closing the prompt, with the last.
  if (!buttons.empty()) {
    box->setDefaultButton(buttons.front());
    box->setEscapeButton(buttons.back());
  }
  QObject::connect(box, &QMessageBox::finished, box, [box, buttons, answer = std::move(answer)](int) {
    size_t index = buttons.empty() ? 0 : buttons.size() - 1;
    for (size_t i = 0; i < buttons.size(); ++i)
      if (buttons[i] == box->clickedButton()) index = i;
    answer(index);
  });
  box->open();
}

QMainWindow* QtWindow::frame() const { return frame_; }

QWidget* QtWindow::canvas() const { return canvas_; }

Size QtWindow::content_size() const {
  if (!canvas_) return {};
  return {static_cast<float>(canvas_->width()), static_cast<float>(canvas_->height())};
}

float QtWindow::scale_factor() const { return canvas_ ? static_cast<float>(canvas_->devicePixelRatioF()) : 1.0f; }

QImage QtWindow::render() const {
  Size size = content_size();
  float scale = scale_factor();
  QImage image(static_cast<int>(size.width * scale), static_cast<int>(size.height * scale),
               QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  QPainter painter(&image);
  paint(painter, QRegion(0, 0, static_cast<int>(std::ceil(size.width)), static_cast<int>(std::ceil(size.height))));
  return image;
}

bool QtWindow::save_png(const std::filesystem::path& path) const {
  return render().save(QString::fromStdString(path.string()), "PNG");
}

void QtWindow::paint(QPainter& painter, const QRegion& region) const {
  const Scene* scene = callbacks_.scene ? callbacks_.scene() : nullptr;
  QColor background = QColor::fromRgbF(background_.r, background_.g, background_.b);
  for (const QRect& r : scene ? region - opaque_cover(*scene) : region) fill_rect(painter, r, background);
  if (scene) paint_scene(painter, *scene, platform_.qt_text_system(), &region);
}

void QtWindow::rebuild_menu_bar(const std::vector<Menu>& menus) {
  if (!frame_) return;
  QMenuBar* bar = frame_->menuBar();
  fill_menu_bar(*bar, menus, [platform = &platform_](const ActionPtr& action) {
    platform->dispatch_menu_action(*action);
  });
  bar->setVisible(show_menu_bar_ && !menus.empty());
}

void QtWindow::set_cursor(CursorStyle style) {
  if (canvas_) canvas_->setCursor(cursor_shape(style));
}

}  // namespace velto::ui::qt
