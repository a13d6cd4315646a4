// The application's widget style: the platform's own, except that its
// standard icons load their pictures when first drawn. Qt's menu bar asks
// the style for its overflow button's icon as it is built, and loading that
// picture loads every image format plugin, which would otherwise be part of
// opening the first window. Its menu bar also shows which title the
// keyboard is on while the bar holds the keyboard.
#pragma once

class QStyle;

namespace velto::ui::qt {

// The platform's style with deferred standard icons and a visible keyboard
// choice in the menu bar; the application takes ownership when it is set.
QStyle* deferred_icon_style();

}  // namespace velto::ui::qt
