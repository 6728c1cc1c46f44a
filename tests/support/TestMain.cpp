#include "platform/linux/LinuxPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>

#include <csignal>
#include <cstdlib>
#include <memory>

// Every test executable has a QApplication on the main thread, on Qt's
// offscreen platform unless the environment names another, so that widget
// tests paint without a display and queued work can run.
// A test that writes to a board which has already closed the connection (an
// oversized body, say) gets EPIPE, as the board program itself does, rather
// than the whole test executable dying of SIGPIPE.
namespace {

// When a run is split into shards, GoogleTest has read its shard from the
// environment by the time the program starts; a test that starts this
// program again as a helper must not pass the shard on, or the helper would
// run only its share of the tests it was asked for.
class ShardLeavesTheEnvironment : public ::testing::EmptyTestEventListener {
  void OnTestProgramStart(const ::testing::UnitTest&) override {
    ::unsetenv("GTEST_TOTAL_SHARDS");
    ::unsetenv("GTEST_SHARD_INDEX");
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // As the application runs its loop: tests read other programs over the
  // accessibility bus on its thread too.
  auto offGlib = std::make_unique<platform::linux_x11::MainLoopOffGlib>();
  QApplication app(argc, argv);
  offGlib.reset();
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::UnitTest::GetInstance()->listeners().Append(new ShardLeavesTheEnvironment);
  return RUN_ALL_TESTS();
}
