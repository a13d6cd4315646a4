// The main window on the Qt backend, offscreen, driven by key events sent
// to its widget as a user's keys arrive: the workspace's commands must be
// reached from their keys wherever the focus is in the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/config/actions.h"
#include "app/workspace/launch.h"
#include "app/workspace/workspace.h"
#include "integration/qt_fixture.h"
#include "ui/frame.h"
#include "ui/qt/window.h"

namespace velto::ui::qt {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::QtAppTest;
using testing::read_file;
using testing::spin_until;


class QtWorkspaceTest : public QtAppTest {
 protected:
  void SetUp() override {
    project_ = home_.root() / "project";
    fs::create_directories(project_);
    file_ = project_ / "a.txt";
    std::ofstream(file_) << "alpha\n";
    actions::register_all(app_->actions());
    auto [tx, rx] = unbounded<std::vector<fs::path>>();
    app_->update([&, rx = std::move(rx)](App& app) mutable {
      launch::launched(app, {{"project", "project/a.txt"}, home_.root(), session::default_path()}, std::move(rx));
    });
    for (WindowId id : app_->windows())
      if (app_->window(id)->root<Workspace>()) window_ = id;
    ASSERT_NE(window_, 0u);
    canvas_ = platform_->window(window_)->canvas();
    app_->observe_keystrokes([this](const KeystrokeEvent& e, Window&, App&) {
      if (e.action) actions_.push_back(std::string(e.action->name()));
    }).detach();
    QApplication::processEvents();
  }

  void press(int key, Qt::KeyboardModifiers modifiers, const QString& text = {}) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
    QApplication::sendEvent(canvas_, &event);
    QApplication::processEvents();
  }
  const Workspace& ws() { return app_->window(window_)->root<Workspace>()->read(*app_); }
  const Editor& editor(size_t i) { return ws().editors.at(i).read(*app_); }
  std::string text(size_t i) { return editor(i).document.rope.to_string(); }

  fs::path project_, file_;
  WindowId window_ = 0;
  QWidget* canvas_ = nullptr;
  std::vector<std::string> actions_;
};

TEST_F(QtWorkspaceTest, TheWorkspaceCommandsAnswerTheirKeys) {
  press(Qt::Key_X, Qt::NoModifier, "x");
  press(Qt::Key_S, Qt::ControlModifier, "\x13");
  ASSERT_TRUE(spin_until([&] { return read_file(file_) == "xalpha\n"; }));

  fs::path copy = project_ / "copy.txt";
  press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier, "\x13");
  QFileDialog* panel = nullptr;
  ASSERT_TRUE(spin_until([&] {
    for (QWidget* w : QApplication::topLevelWidgets())
      if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) panel = d;
    return panel != nullptr;
  }));
  EXPECT_EQ(panel->directory().absolutePath().toStdString(), project_.string());
  // The name typed into the panel's name field.
  auto* name = panel->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  name->setText("copy.txt");
  ASSERT_EQ(panel->selectedFiles().value(0).toStdString(), copy.string());
  static_cast<QDialog*>(panel)->done(QDialog::Accepted);
  ASSERT_TRUE(spin_until([&] { return read_file(copy) == "xalpha\n"; }));
  EXPECT_EQ(ws().editors.at(0).read(*app_).path, copy);

  // Close Editor and Quick Open resolve to the workspace's commands from
  // the editor; the saved tab closes without a question.
  press(Qt::Key_W, Qt::ControlModifier, "\x17");
  EXPECT_TRUE(ws().editors.empty());
  press(Qt::Key_P, Qt::ControlModifier, "\x10");
  EXPECT_EQ(actions_, (std::vector<std::string>{"workspace::Save", "workspace::SaveAs", "workspace::CloseEditor",
                                                "workspace::QuickOpen"}));

  bool quit = false;
  app_->on_app_quit([&quit](App&) {
    quit = true;
    return Task<void>();
  }).detach();
  press(Qt::Key_Q, Qt::ControlModifier, "\x11");
  ASSERT_TRUE(spin_until([&] { return quit; }));
  EXPECT_TRUE(ws().departed);
  auto saved = session::parse(read_file(*session::default_path()));
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(saved->folder, project_);
  EXPECT_TRUE(saved->files.empty());
}

// A user's Ctrl is the Control key: Qt reports it as ControlModifier, and the
// default keys are the ones a Linux user already knows.
TEST_F(QtWorkspaceTest, LinuxKeysReachTheirCommands) {
  auto editor = [&](size_t i) -> const Editor& { return ws().editors.at(i).read(*app_); };
  auto caret = [&] { return editor(0).document.selections.primary().head; };
  press(Qt::Key_X, Qt::NoModifier, "x");
  press(Qt::Key_Space, Qt::NoModifier, " ");
  press(Qt::Key_End, Qt::NoModifier);
  ASSERT_EQ(caret(), 7u);  // "x alpha|"
  press(Qt::Key_Left, Qt::ControlModifier);
  EXPECT_EQ(caret(), 2u) << "Ctrl+Left moves a word";
  press(Qt::Key_Down, Qt::NoModifier);
  press(Qt::Key_Home, Qt::ControlModifier);
  EXPECT_EQ(caret(), 0u) << "Ctrl+Home moves to the top";

  press(Qt::Key_H, Qt::ControlModifier, "\x08");
  ASSERT_TRUE(editor(0).find_bar.has_value()) << "Ctrl+H opens the find bar";
  EXPECT_TRUE(editor(0).find_bar->show_replace);
  EXPECT_TRUE(platform_->window(window_)->frame()->isVisible()) << "and does not hide the window";

  press(Qt::Key_G, Qt::ControlModifier, "\x07");
  ASSERT_TRUE(ws().picker.has_value()) << "Ctrl+G opens go to line, even from the find bar";
  EXPECT_EQ(ws().picker->read(*app_).query.read(*app_).text, ":");
  press(Qt::Key_Escape, Qt::NoModifier, "\x1b");
  EXPECT_FALSE(ws().picker.has_value());

  press(Qt::Key_N, Qt::ControlModifier, "\x0e");
  ASSERT_EQ(ws().editors.size(), 2u);
  ASSERT_EQ(ws().active, 1u);
  press(Qt::Key_Tab, Qt::ControlModifier, "\t");
  EXPECT_EQ(ws().active, 0u) << "Ctrl+Tab moves to the next tab";
  press(Qt::Key_PageDown, Qt::ControlModifier);
  EXPECT_EQ(ws().active, 1u) << "so does Ctrl+PageDown";

  EXPECT_EQ(actions_, (std::vector<std::string>{"editor::MoveToLineEnd", "editor::MoveWordLeft", "editor::MoveDown",
                                                "editor::MoveToStart", "editor::Replace", "workspace::GoToLine",
                                                "text_field::Cancel", "workspace::NewFile", "workspace::NextEditor",
                                                "workspace::NextEditor"}));
}

// On Linux Alt is a command modifier and AltGr is not Alt: an Alt chord
// that binds nothing types nothing, with or without Shift, in the editor
// and in the fields; a character typed with AltGr (Qt's group switch, as
// X11 reports ISO_Level3_Shift) is typed.
TEST_F(QtWorkspaceTest, AnUnboundAltChordTypesNothingWhileAltGrTypes) {
  press(Qt::Key_Right, Qt::ShiftModifier);
  press(Qt::Key_End, Qt::ShiftModifier);  // "alpha" selected
  press(Qt::Key_X, Qt::AltModifier, "x");
  press(Qt::Key_X, Qt::AltModifier | Qt::ShiftModifier, "X");
  press(Qt::Key_Q, Qt::AltModifier, "q");
  press(Qt::Key_Period, Qt::AltModifier, ".");
  EXPECT_EQ(text(0), "alpha\n");
  press(Qt::Key_At, Qt::GroupSwitchModifier, "@");
  press(0x20ac, Qt::GroupSwitchModifier, "\u20ac");
  EXPECT_EQ(text(0), "@\u20ac\n");

  press(Qt::Key_F, Qt::ControlModifier, "\x06");
  ASSERT_TRUE(editor(0).find_bar.has_value());
  press(Qt::Key_F, Qt::AltModifier, "f");
  press(Qt::Key_At, Qt::GroupSwitchModifier, "@");
  EXPECT_EQ(editor(0).find_bar->query_field.read(*app_).text, "@");
  press(Qt::Key_Escape, Qt::NoModifier, "\x1b");

  press(Qt::Key_P, Qt::ControlModifier, "\x10");
  ASSERT_TRUE(ws().picker.has_value());
  press(Qt::Key_X, Qt::AltModifier, "x");
  press(Qt::Key_A, Qt::NoModifier, "a");
  EXPECT_EQ(ws().picker->read(*app_).query.read(*app_).text, "a");
}

// An option turned on is outlined, and nothing in the find bar moves for it
// (the bar stands against the right edge: a wider button would push it
// left). Bound Alt chords act and type nothing.
TEST_F(QtWorkspaceTest, TurningFindOptionsOnMovesNothingInTheBar) {
  press(Qt::Key_F, Qt::ControlModifier, "\x06");
  ASSERT_TRUE(editor(0).find_bar.has_value());
  auto places = [&] {
    std::vector<std::optional<Bounds>> out;
    for (const char* id : {"find-bar", "find-expand", "find-query", "find-case", "find-word", "find-regex",
                           "find-status", "find-previous", "find-next", "find-close"})
      out.push_back(app_->window(window_)->frame().bounds_of(id));
    return out;
  };
  std::vector<std::optional<Bounds>> off = places();
  ASSERT_TRUE(off.front().has_value());
  for (int key : {Qt::Key_C, Qt::Key_W, Qt::Key_R}) {
    press(key, Qt::AltModifier, QString(QChar(key).toLower()));
    EXPECT_EQ(places(), off) << "after Alt+" << static_cast<char>(key);
  }
  const FindBar& bar = *editor(0).find_bar;
  EXPECT_TRUE(bar.case_sensitive && bar.whole_word && bar.regex);
  EXPECT_EQ(bar.query_field.read(*app_).text, "");
}

// A menu opened with the mouse and closed with Escape leaves the keyboard
// where it was: the next key reaches the editor, not the menu bar.
TEST_F(QtWorkspaceTest, KeysReachTheEditorAfterAMenuClosesWithEscape) {
  QMenuBar* bar = platform_->window(window_)->frame()->menuBar();
  QMenu* edit = nullptr;
  for (QAction* a : bar->actions())
    if (a->text() == "Edit") edit = a->menu();
  ASSERT_NE(edit, nullptr);
  ASSERT_EQ(QApplication::focusWidget(), canvas_);
  auto click_title = [&] {
    QPointF at = bar->actionGeometry(edit->menuAction()).center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
      Qt::MouseButtons held = type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton;
      QMouseEvent event(type, at, bar->mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
      QApplication::sendEvent(bar, &event);
    }
    // The offscreen platform gives an open menu's window the focus, later.
    return spin_until([&] { return edit->isVisible() && QGuiApplication::focusWindow() == edit->windowHandle(); });
  };
  auto focused = [] {
    QWidget* w = QApplication::focusWidget();
    return w ? w->metaObject()->className() : "nothing";
  };
  auto type_where_focused = [&](int key, const QString& typed) {
    QKeyEvent event(QEvent::KeyPress, key, Qt::NoModifier, typed);
    QApplication::sendEvent(QApplication::focusWidget(), &event);
    QApplication::processEvents();
  };

  ASSERT_TRUE(click_title());
  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(edit, &escape);
  auto back_on_canvas = [&] {
    return spin_until([&] { return !edit->isVisible() && QApplication::focusWidget() == canvas_; });
  };
  ASSERT_TRUE(back_on_canvas()) << "the keyboard stayed on " << focused();
  type_where_focused(Qt::Key_Z, "z");
  EXPECT_EQ(text(0), "zalpha\n");

  // Closed by a second click on its title, too.
  ASSERT_TRUE(click_title());
  // The open menu grabs the pointer: the press reaches it, outside its own area.
  QPointF global = bar->mapToGlobal(bar->actionGeometry(edit->menuAction()).center());
  QMouseEvent press(QEvent::MouseButtonPress, edit->mapFromGlobal(global), global, Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(edit, &press);
  ASSERT_TRUE(back_on_canvas()) << "the keyboard stayed on " << focused();
  type_where_focused(Qt::Key_Y, "y");
  EXPECT_EQ(text(0), "zyalpha\n");
}

TEST_F(QtWorkspaceTest, AnAltTapShowsWhichMenuTheKeyboardIsOn) {
  QMenuBar* bar = platform_->window(window_)->frame()->menuBar();
  ASSERT_FALSE(bar->actions().isEmpty());
  QRect first = bar->actionGeometry(bar->actions().front());
  QImage before = bar->grab(first).toImage();
  for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease}) {
    QKeyEvent event(type, Qt::Key_Alt, type == QEvent::KeyPress ? Qt::AltModifier : Qt::NoModifier);
    QApplication::sendEvent(canvas_, &event);
  }
  QApplication::processEvents();
  // The bar takes the keyboard after a tap; whoever holds it must show it.
  ASSERT_TRUE(bar->hasFocus());
  EXPECT_NE(bar->grab(first).toImage(), before);

  QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(bar, &escape);
  ASSERT_TRUE(spin_until([&] { return QApplication::focusWidget() == canvas_; }));
  EXPECT_EQ(bar->grab(first).toImage(), before);
}

}  // namespace
}  // namespace velto::ui::qt
