#include "ui/qt/qt_platform.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFileDialog>
#include <QFontDatabase>
#include <QMainWindow>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QUrl>

#include <fontconfig/fontconfig.h>

#include <future>
#include <string>

#include "ui/qt/single_instance.h"
#include "ui/qt/style.h"
#include "ui/qt/window.h"

namespace velto::ui::qt {
namespace {

QString qpath(const std::filesystem::path& p) { return QString::fromStdString(p.string()); }

// Why xdg-open did not open a path, from its documented exit statuses.
std::string xdg_open_failure(int code) {
  switch (code) {
    case 2: return "xdg-open could not find it";
    case 3: return "xdg-open found no program to open it";
    case 4: return "the program xdg-open chose could not open it";
    default: return "xdg-open ended with exit status " + std::to_string(code);
  }
}

// The system's reason for a failed start: Qt words it "<call>: <reason>".
std::string start_failure(const QProcess& process) {
  QString text = process.errorString();
  qsizetype colon = text.indexOf(QStringLiteral(": "));
  return (colon >= 0 ? text.mid(colon + 2) : text).toStdString();
}

// The session bus, connected again when an earlier attempt failed or the
// bus went away (Qt's shared session connection never retries).
QDBusConnection session_bus() {
  static const QString kName = QStringLiteral("velto-desktop");
  QDBusConnection bus(kName);
  if (bus.isConnected()) return bus;
  QDBusConnection::disconnectFromBus(kName);
  return QDBusConnection::connectToBus(QDBusConnection::SessionBus, kName);
}

// The open panel: a Qt file dialog. Picking files and folders together is
// not something the system dialogs offer, so that case uses Qt's own dialog
// in file mode and accepts a selected folder instead of entering it.
class OpenPanel final : public QFileDialog {
 public:
  OpenPanel(QWidget* parent, const OpenPanelOptions& options)
      : QFileDialog(parent), both_(options.files && options.directories) {
    setAcceptMode(QFileDialog::AcceptOpen);
    if (both_) {
      setOption(QFileDialog::DontUseNativeDialog);
      setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    } else if (options.directories) {
      setFileMode(QFileDialog::Directory);
      setOption(QFileDialog::ShowDirsOnly);
    } else {
      setFileMode(options.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    }
    if (!options.prompt.empty()) setLabelText(QFileDialog::Accept, QString::fromStdString(options.prompt));
  }

  void accept() override {
    if (!both_) {
      QFileDialog::accept();
      return;
    }
    QStringList chosen = selectedFiles();
    bool all_exist = !chosen.isEmpty();
    for (const QString& p : chosen) all_exist = all_exist && QFileInfo::exists(p);
    if (all_exist)
      QDialog::accept();
    else
      QFileDialog::accept();
  }

 private:
  bool both_;
};

// Turns Qt's quit events into the application's quit requests.
class QuitFilter final : public QObject {
 public:
  explicit QuitFilter(std::function<void()> on_quit) : on_quit_(std::move(on_quit)) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit) return false;
    on_quit_();
    return true;
  }

 private:
  std::function<void()> on_quit_;
};

}  // namespace

QtPlatform::QtPlatform(std::string app_name) : arg0_(std::move(app_name)) {
  // The first frame draws text, and before any font is found fontconfig
  // reads the system's configuration and Qt lists the fonts: milliseconds
  // of work on a thread of its own (the font database may be used from any
  // thread), begun before Qt itself starts. The list needs the application
  // object; fontconfig does not, and comes first.
  std::promise<void> app_made;
  fonts_ready_ = std::async(std::launch::async, [made = app_made.get_future()] {
                   FcInit();
                   made.wait();
                   (void)QFontDatabase::families();
                 }).share();
  if (!QApplication::instance()) {
    argv_ = {arg0_.data(), nullptr};
    owned_app_ = std::make_unique<QApplication>(argc_, argv_.data());
  }
  app_made.set_value();
  QApplication::setApplicationName(QString::fromStdString(arg0_));
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setStyle(deferred_icon_style());
  dispatcher_ = std::make_shared<QtDispatcher>();
  quit_filter_ = std::make_unique<QuitFilter>([this] {
    if (callbacks_.quit_requested) callbacks_.quit_requested();
    else QCoreApplication::exit(0);
  });
  QCoreApplication::instance()->installEventFilter(quit_filter_.get());
  desktop_helpers_ = std::make_unique<QObject>();
}

QtPlatform::~QtPlatform() {
  fonts_ready_.wait();  // it uses the application object
  // Helpers still running end with the program, and nobody hears of them.
  for (QObject* helper : desktop_helpers_->children()) helper->disconnect();
  desktop_helpers_.reset();
  QCoreApplication::instance()->removeEventFilter(quit_filter_.get());
  instance_server_.reset();
  dispatcher_->shut_down();
  // Frames of closed windows are deleted later; let that happen while the
  // application object still exists.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void QtPlatform::run(std::function<void()> launched) {
  dispatcher_->post(std::move(launched));
  QApplication::exec();
}

void QtPlatform::quit() {
  // exit() only ends a loop that runs: post it, so a quit issued before the
  // loop starts still ends it.
  dispatcher_->post([] { QCoreApplication::exit(0); });
}

Result<std::unique_ptr<PlatformWindow>, std::string> QtPlatform::open_window(WindowId id,
                                                                             const WindowOptions& options,
                                                                             PlatformWindowCallbacks callbacks) {
  if (QGuiApplication::screens().isEmpty()) return unexpected(std::string("There is no display to show a window on."));
  fonts_ready_.wait();  // a window measures its menu bar's text at once
  auto window = std::make_unique<QtWindow>(*this, id, options, std::move(callbacks));
  windows_.push_back(window.get());
  return std::unique_ptr<PlatformWindow>(std::move(window));
}

void QtPlatform::forget(QtWindow* window) { std::erase(windows_, window); }

QtWindow* QtPlatform::window(WindowId id) const {
  for (QtWindow* w : windows_)
    if (w->id() == id) return w;
  return nullptr;
}

std::vector<Display> QtPlatform::displays() const {
  std::vector<Display> out;
  QScreen* primary = QGuiApplication::primaryScreen();
  DisplayId next = 1;
  for (QScreen* screen : QGuiApplication::screens()) {
    QRect g = screen->geometry();
    out.push_back(Display{next++,
                          Bounds{{static_cast<float>(g.x()), static_cast<float>(g.y())},
                                 {static_cast<float>(g.width()), static_cast<float>(g.height())}},
                          screen == primary});
  }
  return out;
}

void QtPlatform::activate(bool) {
  for (QtWindow* w : windows_) {
    if (w->is_active()) return;
  }
  if (!windows_.empty()) windows_.back()->activate();
}

void QtPlatform::hide() {
  for (QtWindow* w : windows_) w->minimize();
}

void QtPlatform::unhide_all() {
  for (QtWindow* w : windows_) w->restore();
}

void QtPlatform::write_to_clipboard(const ClipboardItem& item) {
  auto* data = new QMimeData;
  data->setText(QString::fromStdString(item.text()));
  if (std::optional<std::string> metadata = item.metadata())
    data->setData(kClipboardMetadataMime, QByteArray::fromStdString(*metadata));
  QGuiApplication::clipboard()->setMimeData(data);  // takes ownership
}

std::optional<ClipboardItem> QtPlatform::read_from_clipboard() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  if (!data || !data->hasText()) return std::nullopt;
  ClipboardEntry entry{data->text().toStdString(), std::nullopt};
  if (data->hasFormat(kClipboardMetadataMime)) entry.metadata = data->data(kClipboardMetadataMime).toStdString();
  return ClipboardItem{{std::move(entry)}};
}

QWidget* QtPlatform::dialog_parent() const {
  for (QtWindow* w : windows_)
    if (w->is_active()) return w->frame();
  return windows_.empty() ? nullptr : windows_.back()->frame();
}

void QtPlatform::prompt_for_paths(const OpenPanelOptions& options,
                                  std::function<void(std::optional<std::vector<std::filesystem::path>>)> answer) {
  auto* panel = new OpenPanel(dialog_parent(), options);
  panel->setAttribute(Qt::WA_DeleteOnClose);
  QObject::connect(panel, &QDialog::finished, panel, [panel, answer = std::move(answer)](int result) {
    if (result != QDialog::Accepted) {
      answer(std::nullopt);
      return;
    }
    std::vector<std::filesystem::path> paths;
    for (const QString& p : panel->selectedFiles()) paths.emplace_back(p.toStdString());
    answer(std::move(paths));
  });
  panel->open();
}

void QtPlatform::prompt_for_new_path(const SavePanelOptions& options,
                                     std::function<void(std::optional<std::filesystem::path>)> answer) {
  auto* panel = new QFileDialog(dialog_parent());
  panel->setAttribute(Qt::WA_DeleteOnClose);
  panel->setAcceptMode(QFileDialog::AcceptSave);
  panel->setFileMode(QFileDialog::AnyFile);
  if (!options.directory.empty()) panel->setDirectory(qpath(options.directory));
  if (!options.suggested_name.empty()) panel->selectFile(QString::fromStdString(options.suggested_name));
  QObject::connect(panel, &QDialog::finished, panel, [panel, answer = std::move(answer)](int result) {
    QStringList chosen = panel->selectedFiles();
    if (result != QDialog::Accepted || chosen.isEmpty()) {
      answer(std::nullopt);
      return;
    }
    answer(std::filesystem::path(chosen.front().toStdString()));
  });
  panel->open();
}

void QtPlatform::set_menus(const std::vector<Menu>& menus) {
  menus_ = menus;
  for (QtWindow* w : windows_) w->rebuild_menu_bar(menus_);
}

void QtPlatform::dispatch_menu_action(const Action& action) {
  if (callbacks_.menu_action) callbacks_.menu_action(action);
}

void QtPlatform::open_with_desktop(const std::filesystem::path& path, DesktopDone done) {
  // Started directly, without a shell, so no path is ever read as shell
  // syntax, and with the program's own standard streams. Its end is heard
  // on the event loop: nothing waits for it.
  auto* process = new QProcess(desktop_helpers_.get());
  process->setProgram(QStringLiteral("xdg-open"));
  process->setArguments({qpath(path)});
  process->setProcessChannelMode(QProcess::ForwardedChannels);
  process->setInputChannelMode(QProcess::ForwardedInputChannel);
  auto answer = [process, done = std::move(done)](Result<void, std::string> result) {
    process->disconnect();
    process->deleteLater();
    done(std::move(result));
  };
  QObject::connect(process, &QProcess::errorOccurred, process, [process, answer](QProcess::ProcessError error) {
    // A crash is heard as the end of the process.
    if (error == QProcess::FailedToStart)
      answer(unexpected("xdg-open could not be started (" + start_failure(*process) + ")"));
  });
  QObject::connect(process, &QProcess::finished, process, [answer](int code, QProcess::ExitStatus status) {
    if (status == QProcess::CrashExit) return answer(unexpected(std::string("xdg-open stopped unexpectedly")));
    if (code != 0) return answer(unexpected(xdg_open_failure(code)));
    answer({});
  });
  process->start();
}

void QtPlatform::reveal_path(const std::filesystem::path& path, DesktopDone done) {
  // Ask the desktop's file manager to show the item; when none answers,
  // open the folder that holds it.
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QString::fromStdString(file_url(path))} << QString();
  QDBusConnection bus = session_bus();
  std::filesystem::path parent = path.parent_path().empty() ? path : path.parent_path();
  if (!bus.isConnected()) return open_with_desktop(parent, std::move(done));
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), desktop_helpers_.get());
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                   [this, parent, done = std::move(done)](QDBusPendingCallWatcher* w) {
                     w->deleteLater();
                     if (w->isError())
                       open_with_desktop(parent, done);
                     else
                       done({});
                   });
}

void QtPlatform::open_with_system(const std::filesystem::path& path, DesktopDone done) {
  open_with_desktop(path, std::move(done));
}

Duration QtPlatform::double_click_interval() const {
  return std::chrono::milliseconds(QApplication::doubleClickInterval());
}

void QtPlatform::set_cursor_style(CursorStyle style) {
  for (QtWindow* w : windows_) w->set_cursor(style);
}

bool QtPlatform::serve_open_requests(const std::filesystem::path& socket_path) {
  instance_server_ = std::make_unique<InstanceServer>([this](std::vector<std::filesystem::path> paths) {
    activate(true);
    if (paths.empty() || !callbacks_.open_paths) return;
    callbacks_.open_paths(std::move(paths));
  });
  if (instance_server_->listen(socket_path)) return true;
  instance_server_.reset();
  return false;
}

}  // namespace velto::ui::qt
