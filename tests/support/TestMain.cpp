#include <gtest/gtest.h>

#include <QApplication>

#include <cstdlib>

// Every test executable has a QApplication on the main thread, on Qt's
// offscreen platform unless the environment names another, so that widget
// tests paint without a display and queued work can run.
int main(int argc, char** argv) {
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
