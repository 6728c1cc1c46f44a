// The smallest Qt tray application: an icon in the tray and nothing else.
// The start-up benchmark starts it as it starts ostrevin, as the reference
// for the time from start to the icon in the tray.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setApplicationName(QStringLiteral("bench_tray_reference"));
  app.setQuitOnLastWindowClosed(false);
  QPixmap pixmap(22, 22);
  pixmap.fill(Qt::transparent);
  {
    QPainter p(&pixmap);
    p.setBrush(Qt::black);
    p.drawEllipse(3, 3, 16, 16);
  }
  QSystemTrayIcon icon{QIcon(pixmap)};
  icon.show();
  return app.exec();
}
