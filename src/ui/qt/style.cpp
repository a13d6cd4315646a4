#include "ui/qt/style.h"

#include <QIcon>
#include <QIconEngine>
#include <QPainter>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleOptionMenuItem>
#include <QWidget>

#include <optional>

namespace velto::ui::qt {
namespace {

// Stands in for a standard icon of `style` until the icon is drawn or
// measured, then forwards to the real one.
class DeferredIconEngine final : public QIconEngine {
 public:
  DeferredIconEngine(QPointer<QStyle> style, QStyle::StandardPixmap which) : style_(std::move(style)), which_(which) {}

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
    icon().paint(painter, rect, Qt::AlignCenter, mode, state);
  }
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().pixmap(size, mode, state);
  }
  QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state, qreal scale) override {
    return icon().pixmap(size, scale, mode, state);
  }
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
    return icon().actualSize(size, mode, state);
  }
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
    return icon().availableSizes(mode, state);
  }
  QIconEngine* clone() const override { return new DeferredIconEngine(style_, which_); }

 private:
  const QIcon& icon() {
    if (!icon_) icon_ = style_ ? style_->standardIcon(which_) : QIcon();
    return *icon_;
  }

  QPointer<QStyle> style_;
  QStyle::StandardPixmap which_;
  std::optional<QIcon> icon_;
};

class DeferredIconStyle final : public QProxyStyle {
 public:
  QIcon standardIcon(StandardPixmap which, const QStyleOption*, const QWidget*) const override {
    return QIcon(new DeferredIconEngine(QPointer<QStyle>(baseStyle()), which));
  }

  // The Fusion style highlights a title of the menu bar only while its menu
  // is open, so a tap on Alt put the bar in charge of the keyboard with
  // nothing to show for it, and the keys typed next seemed lost. A bar holds
  // the keyboard only in that navigation: its chosen title is drawn as an
  // open one then.
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget) const override {
    const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
    if (element == CE_MenuBarItem && item && (item->state & State_Selected) && widget && widget->hasFocus()) {
      QStyleOptionMenuItem chosen = *item;
      chosen.state |= State_Sunken;
      QProxyStyle::drawControl(element, &chosen, painter, widget);
      return;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
  }
};

}  // namespace

QStyle* deferred_icon_style() { return new DeferredIconStyle(); }

}  // namespace velto::ui::qt
