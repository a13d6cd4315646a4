// The floor of the start-up benchmark: the least a Qt program does to show
// a window, a 1200 × 780 widget painted one colour. It writes "painted" to
// standard error when its first paint is done and keeps running until it
// is killed, as the editor does.
#include <QApplication>
#include <QPainter>
#include <QWidget>

#include <cstdio>

namespace {

class Empty final : public QWidget {
 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1e, 0x1e, 0x1e));
    if (!painted_) {
      painted_ = true;
      std::fputs("painted\n", stderr);
      std::fflush(stderr);
    }
  }

 private:
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  Empty window;
  window.resize(1200, 780);
  window.show();
  return QApplication::exec();
}
