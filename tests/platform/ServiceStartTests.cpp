#include "platform/MainQueue.h"
#include "platform/ServiceStart.h"
#include "platform/TextRecognition.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <atomic>
#include <thread>

namespace {

class OneWordText final : public platform::TextRecognition {
 public:
  std::vector<platform::RecognizedText> recognize(const QImage&) override { return {{QStringLiteral("word"), {}}}; }
};

// Each test leaves the service empty and nothing deferred.
class ServiceStart : public ::testing::Test {
 protected:
  void TearDown() override {
    platform::startServices();
    platform::TextRecognition::install(nullptr);
  }
  OneWordText text;
};

// A launch starts the services after its icon; whoever asks for one before
// then must get the real service, not the empty stand-in, and the start
// must run once whoever comes first.
TEST_F(ServiceStart, AServiceAskedForBeforeTheStartStartsThemOnceAndGetsTheInstalledOne) {
  int runs = 0;
  bool emptyWhileStarting = false;
  platform::deferServices([&] {
    ++runs;
    // A service that another one asks for while they start is what is
    // installed so far: no second start, no hang.
    emptyWhileStarting = platform::TextRecognition::shared().recognize(QImage()).empty();
    platform::TextRecognition::install(&text);
  });
  EXPECT_EQ(runs, 0) << "deferring starts nothing";

  EXPECT_EQ(&platform::TextRecognition::shared(), &text);
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(emptyWhileStarting);

  platform::startServices();
  EXPECT_EQ(runs, 1) << "the start at the icon finds it done";
  EXPECT_EQ(&platform::TextRecognition::shared(), &text);
}

// A worker that asks first (a background job the launch began) waits for
// the main thread to start the services and then gets them.
TEST_F(ServiceStart, AServiceAskedForOnAnotherThreadWaitsForTheStartOnTheMainThread) {
  std::atomic<bool> startedOnMain{false};
  platform::deferServices([&] {
    startedOnMain = platform::isMainThread();
    platform::TextRecognition::install(&text);
  });
  std::atomic<platform::TextRecognition*> got{nullptr};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    got = &platform::TextRecognition::shared();
    done = true;
  });
  QElapsedTimer bound;
  bound.start();
  while (!done && bound.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  worker.join();
  EXPECT_EQ(got.load(), &text);
  EXPECT_TRUE(startedOnMain);
}

TEST_F(ServiceStart, WithNothingDeferredTheEmptyServiceAnswersAtOnce) {
  platform::startServices();
  EXPECT_TRUE(platform::TextRecognition::shared().recognize(QImage()).empty());
}

}  // namespace
