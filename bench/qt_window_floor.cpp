// The floors of the start-up benchmark: the least a Qt program does to show
// a window of 1200 × 780, painted one colour; and, with `--text FILE ...`,
// the least it does to show what the editor's first frame must show: the
// names of the files given, in the application's font, and the first lines
// of the last one, in the system's fixed-pitch font, drawn with
// QPainter::drawText. The files are read before the window is shown. It
// writes "painted" to standard error when its first paint is done and keeps
// running until it is killed, as the editor does.
#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QStringList>
#include <QWidget>

#include <cstdio>

namespace {

constexpr int kLines = 45;

class Floor final : public QWidget {
 public:
  Floor(QStringList names, QStringList lines) : names_(std::move(names)), lines_(std::move(lines)) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x1e, 0x1e, 0x1e));
    if (!names_.isEmpty()) paint_text(painter);
    if (!painted_) {
      painted_ = true;
      std::fputs("painted\n", stderr);
      std::fflush(stderr);
    }
  }

 private:
  void paint_text(QPainter& painter) {
    painter.setPen(QColor(0xd4, 0xd4, 0xd4));
    int x = 240;
    for (const QString& name : names_) {
      painter.drawText(x, 24, name);
      x += painter.fontMetrics().horizontalAdvance(name) + 40;
    }
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setPixelSize(14);
    painter.setFont(fixed);
    int y = 60;
    for (const QString& line : lines_) {
      painter.drawText(300, y, line);
      y += 21;
    }
  }

  QStringList names_;
  QStringList lines_;
  bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QStringList names, lines;
  QStringList args = QApplication::arguments();
  if (args.size() > 2 && args[1] == "--text") {
    for (qsizetype i = 2; i < args.size(); ++i) names << QFileInfo(args[i]).fileName();
    QFile last(args.last());
    if (last.open(QIODevice::ReadOnly)) lines = QString::fromUtf8(last.readAll()).split('\n').mid(0, kLines);
  }
  Floor window(std::move(names), std::move(lines));
  window.resize(1200, 780);
  window.show();
  return QApplication::exec();
}
