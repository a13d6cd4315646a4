#include "ui/qt/menu_bar.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace velto::ui::qt {
namespace {

QString literal(const std::string& label) { return QString::fromStdString(label).replace("&", "&&"); }

void fill_menu(QMenu& menu, const std::vector<MenuItem>& items, const MenuActionHandler& on_action) {
  for (const MenuItem& item : items) {
    switch (item.kind) {
      case MenuItem::Kind::Separator:
        menu.addSeparator();
        break;
      case MenuItem::Kind::Submenu:
        fill_menu(*menu.addMenu(literal(item.label)), item.items, on_action);
        break;
      case MenuItem::Kind::System:
        break;
      case MenuItem::Kind::Action: {
        QString text = literal(item.label);
        // Text after a tab is drawn in the shortcut column without binding anything.
        if (!item.shortcut.empty()) text += "\t" + QString::fromStdString(item.shortcut);
        QAction* action = menu.addAction(text);
        action->setMenuRole(QAction::NoRole);
        QObject::connect(action, &QAction::triggered, action,
                         [on_action, act = item.action] { if (act) on_action(act); });
        break;
      }
    }
  }
}

// When a menu of the bar closes and no other opens, the keyboard goes back
// to the widget of the window that had it before the bar took it. Qt's bar
// keeps it after Escape closes a menu, in its keyboard navigation (without
// a highlight when the menu was opened with the mouse), and the keys typed
// next would reach nothing until a second Escape.
void give_keyboard_back(QMenuBar& bar, QMenu& menu) {
  auto before = std::make_shared<QPointer<QWidget>>();
  // The menu's own window is another one: what it had is never recorded.
  QObject::connect(qApp, &QApplication::focusChanged, &menu, [&bar, before](QWidget* old, QWidget* now) {
    if (now == &bar && old && old->window() == bar.window()) *before = old;
  });
  QObject::connect(&menu, &QMenu::aboutToHide, &bar, [&bar, before] {
    // The bar takes the keyboard after the menu has gone: look then.
    QTimer::singleShot(0, &bar, [&bar, before] {
      if (QApplication::activePopupWidget() || !bar.hasFocus() || !*before) return;
      // Leaving the bar ends its keyboard navigation.
      (*before)->setFocus(Qt::PopupFocusReason);
    });
  });
}

}  // namespace

void fill_menu_bar(QMenuBar& bar, const std::vector<Menu>& menus, const MenuActionHandler& on_action) {
  bar.clear();
  // The menus of an earlier fill are the bar's children; clearing leaves them alive.
  for (QMenu* old : bar.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete old;
  for (const Menu& menu : menus) {
    QMenu* top = bar.addMenu(literal(menu.title));
    fill_menu(*top, menu.items, on_action);
    give_keyboard_back(bar, *top);
  }
}

}  // namespace velto::ui::qt
