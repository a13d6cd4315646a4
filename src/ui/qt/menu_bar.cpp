#include "ui/qt/menu_bar.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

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

}  // namespace

void fill_menu_bar(QMenuBar& bar, const std::vector<Menu>& menus, const MenuActionHandler& on_action) {
  bar.clear();
  // The menus of an earlier fill are the bar's children; clearing leaves them alive.
  for (QMenu* old : bar.findChildren<QMenu*>(Qt::FindDirectChildrenOnly)) delete old;
  for (const Menu& menu : menus) fill_menu(*bar.addMenu(literal(menu.title)), menu.items, on_action);
}

}  // namespace velto::ui::qt
