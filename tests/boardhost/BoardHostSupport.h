#pragma once

// Shared pieces of the board-host tests: a scripted launcher, a scoped
// environment setting, a redirect of the process-wide board log, and what
// the tests read of files and processes.

#include "boardhost/BoardServerLaunch.h"
#include "platform/MainQueue.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace boardhost_test {

// How long a test waits for a program to start up and finish, with room for
// a loaded machine.
constexpr int kProgramBound = 20000;  // ms

// A file's bytes; empty when it cannot be read.
inline QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Gone, or a zombie nobody has reaped yet (it no longer runs).
inline bool processGone(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  return close < 0 || text.mid(close + 2, 1) == "Z";
}

// Sets (or unsets) an environment variable for the lifetime of the guard.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<QByteArray>& value) : name_(name) {
    if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
    if (value) qputenv(name, *value);
    else qunsetenv(name);
  }
  ~ScopedEnv() {
    if (old_) qputenv(name_, *old_);
    else qunsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<QByteArray> old_;
};

class FakeChild final : public BoardChild {
 public:
  FakeChild(qint64 pid, BoardLauncher::ExitHandler onExit) : pid_(pid), onExit_(std::move(onExit)) {}
  qint64 pid() const override { return pid_; }
  bool isRunning() override { return running_; }
  void terminate() override {
    ++terms;
    if (!ignoresTerm) end(BoardExit{15, true});
  }
  void kill() override {
    ++kills;
    end(BoardExit{9, true});
  }
  // The process ends; its end reaches the supervisor through the main queue.
  void end(BoardExit how) {
    if (!running_) return;
    running_ = false;
    auto self = self_.lock();
    platform::onMain([self, how, onExit = onExit_] {
      if (self && onExit) onExit(self, how);
    });
  }
  void setSelf(const std::shared_ptr<FakeChild>& self) { self_ = self; }

  bool ignoresTerm = false;
  int terms = 0;
  int kills = 0;

 private:
  qint64 pid_;
  bool running_ = true;
  BoardLauncher::ExitHandler onExit_;
  std::weak_ptr<FakeChild> self_;
};

class FakeLauncher final : public BoardLauncher {
 public:
  std::shared_ptr<BoardChild> launch(const BoardLaunchSpec& spec, ExitHandler onExit, QString* error) override {
    specs.push_back(spec);
    if (failWith) {
      if (error) *error = *failWith;
      return nullptr;
    }
    auto child = std::make_shared<FakeChild>(nextPid++, std::move(onExit));
    child->setSelf(child);
    children.push_back(child);
    return child;
  }
  std::shared_ptr<FakeChild> last() const { return children.empty() ? nullptr : children.back(); }

  std::vector<BoardLaunchSpec> specs;
  std::vector<std::shared_ptr<FakeChild>> children;
  std::optional<QString> failWith;
  qint64 nextPid = 4000;
};

}  // namespace boardhost_test
