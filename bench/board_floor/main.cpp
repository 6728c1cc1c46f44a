// The floor under the board window's memory: the smallest Qt application
// that shows the same kesps' titles, a plain list in a window of the board
// window's size, and nothing else. The board window's memory benchmark
// starts it beside ostrevin and measures it the same way, so that a reader
// sees how much of the window's memory any Qt window of that size with that
// list costs (its picture in the X server's shared memory, the toolkit's
// code and fonts, the titles) and how much is ostrevin's own.
//
// Usage: bench_board_floor <titles file> <width> <height>
//   The titles file holds one title a line, as UTF-8. Each SIGUSR1 opens the
//   window, reading the titles as it opens (as the board window reads its
//   list); the window manager's close closes it, letting go of the window,
//   its list and the titles.

#include <QApplication>
#include <QFile>
#include <QListView>
#include <QPointer>
#include <QSocketNotifier>
#include <QStringList>
#include <QStringListModel>

#include <cerrno>
#include <csignal>
#include <cstdio>

#include <unistd.h>

namespace {

int wakeFds[2] = {-1, -1};

// Only a write is safe in a signal handler: the event loop does the rest.
void onOpenSignal(int) {
  const int saved = errno;
  const char byte = 1;
  (void)!::write(wakeFds[1], &byte, 1);
  errno = saved;
}

QStringList readTitles(const QString& path) {
  QFile f(path);
  QStringList titles;
  if (!f.open(QIODevice::ReadOnly)) return titles;
  while (!f.atEnd()) titles << QString::fromUtf8(f.readLine()).chopped(1);
  return titles;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  app.setQuitOnLastWindowClosed(false);
  if (argc != 4 || ::pipe(wakeFds) != 0) {
    std::fprintf(stderr, "usage: %s <titles file> <width> <height>\n", argv[0]);
    return 2;
  }
  const QString titlesPath = QString::fromLocal8Bit(argv[1]);
  const QSize size(QByteArray(argv[2]).toInt(), QByteArray(argv[3]).toInt());

  QPointer<QListView> window;
  QSocketNotifier wake(wakeFds[0], QSocketNotifier::Read);
  QObject::connect(&wake, &QSocketNotifier::activated, [&] {
    char byte = 0;
    (void)!::read(wakeFds[0], &byte, 1);
    if (window) return;
    window = new QListView;
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The benchmark finds the board window by its title.
    window->setWindowTitle(QStringLiteral("ostrevin"));
    window->setModel(new QStringListModel(readTitles(titlesPath), window));
    window->resize(size);
    window->show();
  });
  struct sigaction action {};
  action.sa_handler = onOpenSignal;
  ::sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGUSR1, &action, nullptr);
  std::printf("ready\n");
  std::fflush(stdout);
  return app.exec();
}
