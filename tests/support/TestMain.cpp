#include <gtest/gtest.h>

#include <QApplication>

#include <csignal>
#include <cstdlib>

// Every test executable has a QApplication on the main thread, on Qt's
// offscreen platform unless the environment names another, so that widget
// tests paint without a display and queued work can run.
// A test that writes to a board which has already closed the connection (an
// oversized body, say) gets EPIPE, as the board program itself does, rather
// than the whole test executable dying of SIGPIPE.
int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
