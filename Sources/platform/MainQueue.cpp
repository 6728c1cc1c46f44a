#include "platform/MainQueue.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

namespace platform {

namespace {

class QtScheduler final : public Scheduler {
 public:
  QtScheduler() { clock_.start(); }

  void post(std::function<void()> fn) override {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;  // no event loop: nothing would ever run it
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  }

  TimerId after(Millis delay, std::function<void()> fn) override { return start(delay, std::move(fn), true); }
  TimerId every(Millis interval, std::function<void()> fn) override { return start(interval, std::move(fn), false); }

  void cancel(TimerId id) override {
    QPointer<QTimer> timer;
    {
      std::lock_guard lock(mutex_);
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      timer = it->second;
      timers_.erase(it);
    }
    if (!timer) return;  // gone with the application
    timer->stop();
    // A timer may cancel itself from its own callback; delete it later.
    timer->deleteLater();
  }

  Millis now() const override { return Millis(clock_.elapsed()); }

 private:
  TimerId start(Millis ms, std::function<void()> fn, bool once) {
    const TimerId id = ++next_;
    // A timer still pending when the application object goes is deleted
    // with it, callback and all, instead of outliving it.
    QCoreApplication* app = QCoreApplication::instance();
    auto* timer = new QTimer(app && app->thread() == QThread::currentThread() ? app : nullptr);
    timer->setSingleShot(once);
    timer->setInterval(static_cast<int>(ms.count()));
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer, &QTimer::timeout, timer, [this, id, once, fn = std::move(fn)] {
      if (once) {
        std::function<void()> keep = fn;  // the timer and its lambda die in cancel
        cancel(id);
        keep();
      } else {
        fn();
      }
    });
    {
      std::lock_guard lock(mutex_);
      timers_[id] = timer;
    }
    timer->start();
    return id;
  }

  QElapsedTimer clock_;
  std::atomic<TimerId> next_{0};
  std::mutex mutex_;
  std::map<TimerId, QPointer<QTimer>> timers_;
};

std::atomic<Scheduler*> installed{nullptr};

}  // namespace

Scheduler& Scheduler::shared() {
  if (Scheduler* s = installed.load()) return *s;
  static QtScheduler qt;
  return qt;
}

void Scheduler::install(Scheduler* s) { installed.store(s); }

void onMain(std::function<void()> fn) { Scheduler::shared().post(std::move(fn)); }

bool isMainThread() {
  QCoreApplication* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

}  // namespace platform
