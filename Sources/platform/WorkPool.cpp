#include "platform/WorkPool.h"

#include <QCoreApplication>

#include <chrono>
#include <mutex>

namespace platform {

namespace {

using namespace std::chrono_literals;

// How long an idle thread is kept: long enough that taps a few minutes
// apart find their threads, short enough that a quiet application holds no
// thread it has not needed for a while.
constexpr auto kIdleThreadLife = 10min;
// How long the application's end waits for jobs still running. A job past
// it (a look-up that hangs) leaves the pool in place rather than holding
// the exit.
constexpr auto kExitDrain = 5s;

std::mutex poolMutex;
QThreadPool* pool = nullptr;

void stopAtExit() {
  QThreadPool* p = nullptr;
  {
    std::lock_guard lock(poolMutex);
    p = pool;
  }
  if (!p) return;
  // Jobs may still hand more jobs to the pool while it drains, so it stays
  // the shared one until it is empty.
  const bool drained = p->waitForDone(static_cast<int>(std::chrono::milliseconds(kExitDrain).count()));
  {
    std::lock_guard lock(poolMutex);
    pool = nullptr;
  }
  if (drained) delete p;
}

}  // namespace

QThreadPool& workPool() {
  std::lock_guard lock(poolMutex);
  if (!pool) {
    pool = new QThreadPool;
    pool->setObjectName(QStringLiteral("ostrevin work"));
    pool->setExpiryTimeout(static_cast<int>(std::chrono::milliseconds(kIdleThreadLife).count()));
    // Without an application object no event loop hands results back and
    // nothing marks the end: the pool then lives as long as the process.
    if (QCoreApplication::instance()) qAddPostRoutine(stopAtExit);
  }
  return *pool;
}

}  // namespace platform
