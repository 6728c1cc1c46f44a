// A small application with known windows and widgets, for tests of the X11
// and accessibility backend. It prints what happens to it on standard
// output, one line each, and takes commands on standard input:
//   title <text>   retitles the main window
//   label <text>   changes the label's text
//   dialog         opens a dialog titled "Test Dialog"
//   crowd <n>      fills the panel at (340, 200, 120, 100) with n labels
//                  ("item 0" first) and says "crowded"
//   focus          raises and activates the main window
//   quit           exits
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <string>

namespace {

void say(const QString& line) {
  std::fputs((line + '\n').toUtf8().constData(), stdout);
  std::fflush(stdout);
}

// Reports every key press of the application, once: where it first
// arrives (the focus widget, else the active window), not again as it
// travels up to the parents.
class KeyLog : public QObject {
 public:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
    QWidget* first = QApplication::focusWidget() ? QApplication::focusWidget() : QApplication::activeWindow();
    const auto* k = static_cast<QKeyEvent*>(event);
    if (watched == first && !k->isAutoRepeat()) {
      say(QStringLiteral("key %1").arg(QKeySequence(k->keyCombination()).toString(QKeySequence::PortableText)));
    }
    return false;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("ostrevin-testapp"));
  KeyLog keys;
  app.installEventFilter(&keys);

  QWidget window;
  window.setWindowTitle(QStringLiteral("Ostrevin Test Window"));
  window.setFixedSize(480, 320);
  window.move(100, 100);

  auto* swatch = new QWidget(&window);
  swatch->setObjectName(QStringLiteral("swatch"));
  swatch->setGeometry(20, 20, 120, 80);
  swatch->setAutoFillBackground(true);
  QPalette pal = swatch->palette();
  pal.setColor(QPalette::Window, QColor(200, 30, 40));
  swatch->setPalette(pal);

  auto* button = new QPushButton(QStringLiteral("Press Me"), &window);
  button->setGeometry(200, 30, 120, 40);
  QObject::connect(button, &QPushButton::clicked, [] { say(QStringLiteral("clicked")); });

  auto* edit = new QLineEdit(&window);
  edit->setGeometry(20, 140, 200, 30);
  edit->setPlaceholderText(QStringLiteral("Type here"));

  auto* label = new QLabel(QStringLiteral("Hello label"), &window);
  label->setGeometry(240, 140, 200, 30);

  auto* check = new QCheckBox(QStringLiteral("Check me"), &window);
  check->setGeometry(20, 200, 150, 30);

  auto* crowd = new QWidget(&window);
  crowd->setGeometry(340, 200, 120, 100);

  QDialog dialog(&window);
  dialog.setWindowTitle(QStringLiteral("Test Dialog"));
  dialog.setFixedSize(300, 200);
  auto* ok = new QPushButton(QStringLiteral("OK"), &dialog);
  ok->setGeometry(100, 80, 100, 40);

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[512];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (n <= 0) {
      app.quit();  // the test is gone
      return;
    }
    for (const QString& line : QString::fromUtf8(buffer, int(n)).split('\n', Qt::SkipEmptyParts)) {
      if (line.startsWith(QLatin1String("title "))) {
        window.setWindowTitle(line.mid(6));
      } else if (line.startsWith(QLatin1String("label "))) {
        label->setText(line.mid(6));
      } else if (line.startsWith(QLatin1String("crowd "))) {
        const int n = line.mid(6).toInt();
        for (int i = 0; i < n; ++i) {
          auto* item = new QLabel(QStringLiteral("item %1").arg(i), crowd);
          item->setGeometry(0, i % 10 * 10, 120, 10);
          item->show();
        }
        say(QStringLiteral("crowded"));
      } else if (line.startsWith(QLatin1String("player "))) {
        // A player that offers only a time slider: "player <value> <maximum> <file>"
        // keeps the file open, names it in the title and shows the slider.
        const QStringList words = line.mid(7).split(u' ');
        if (words.size() < 3) continue;
        auto* file = new QFile(words.mid(2).join(u' '), &window);
        if (!file->open(QIODevice::ReadOnly)) continue;
        window.setWindowTitle(file->fileName().section(u'/', -1) + QStringLiteral(" - Test Player"));
        auto* slider = new QSlider(Qt::Horizontal, &window);
        slider->setAccessibleName(QStringLiteral("Position"));
        slider->setRange(0, words[1].toInt());
        slider->setValue(words[0].toInt());
        slider->setGeometry(20, 250, 300, 24);
        slider->show();
        say(QStringLiteral("playing"));
      } else if (line == QLatin1String("dialog")) {
        dialog.show();
      } else if (line == QLatin1String("focus")) {
        window.raise();
        window.activateWindow();
      } else if (line == QLatin1String("quit")) {
        app.quit();
      }
    }
  });

  window.show();
  window.activateWindow();
  // Ready once the window is on screen and painted.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    if (!window.windowHandle() || !window.windowHandle()->isExposed()) return;
    poll.stop();
    QTimer::singleShot(100, [&] { say(QStringLiteral("ready %1").arg(window.winId())); });
  });
  poll.start(20);
  return app.exec();
}
