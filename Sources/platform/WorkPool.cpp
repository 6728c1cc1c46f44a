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
QThreadPool* readers = nullptr;

void stopAtExit(QThreadPool*& shared) {
  QThreadPool* p = nullptr;
  {
    std::lock_guard lock(poolMutex);
    p = shared;
  }
  if (!p) return;
  // Jobs may still hand more jobs to the pool while it drains, so it stays
  // the shared one until it is empty.
  const bool drained = p->waitForDone(static_cast<int>(std::chrono::milliseconds(kExitDrain).count()));
  {
    std::lock_guard lock(poolMutex);
    shared = nullptr;
  }
  if (drained) delete p;
}

// Made at its first use, under the lock.
QThreadPool& made(QThreadPool*& shared, const char* name, int expiryMs, void (*stop)()) {
  if (!shared) {
    shared = new QThreadPool;
    shared->setObjectName(QString::fromLatin1(name));
    shared->setExpiryTimeout(expiryMs);
    // Without an application object no event loop hands results back and
    // nothing marks the end: the pool then lives as long as the process.
    if (QCoreApplication::instance()) qAddPostRoutine(stop);
  }
  return *shared;
}

}  // namespace

QThreadPool& workPool() {
  std::lock_guard lock(poolMutex);
  return made(pool, "ostrevin work", static_cast<int>(std::chrono::milliseconds(kIdleThreadLife).count()),
              [] { stopAtExit(pool); });
}

QThreadPool& readerPool(int count) {
  std::lock_guard lock(poolMutex);
  QThreadPool& p = made(readers, "ostrevin readers", -1, [] { stopAtExit(readers); });
  if (p.maxThreadCount() != count) p.setMaxThreadCount(count);
  return p;
}

}  // namespace platform
