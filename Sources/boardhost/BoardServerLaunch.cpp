#include "boardhost/BoardServerLaunch.h"

#include "platform/MainQueue.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace {

// Without a process descriptor (old kernels) the end of a board is noticed by polling.
constexpr auto kReapPoll = std::chrono::milliseconds(100);

class ProcessChild;

// Owns every started child until it has been reaped, whoever else holds it.
struct ChildRegistry {
  std::vector<std::shared_ptr<ProcessChild>> children;
};

class ProcessChild final : public BoardChild, public std::enable_shared_from_this<ProcessChild> {
 public:
  ProcessChild(pid_t pid, BoardLauncher::ExitHandler onExit, std::weak_ptr<ChildRegistry> registry)
      : pid_(pid), onExit_(std::move(onExit)), registry_(std::move(registry)) {}

  ~ProcessChild() override {
    delete notifier_;
    if (pidfd_ >= 0) ::close(pidfd_);
    if (poll_) platform::Scheduler::shared().cancel(*poll_);
  }

  void watch() {
    std::weak_ptr<ProcessChild> weak = shared_from_this();
    pidfd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    if (pidfd_ >= 0) {
      notifier_ = new QSocketNotifier(pidfd_, QSocketNotifier::Read);
      QObject::connect(notifier_, &QSocketNotifier::activated, notifier_, [weak] {
        if (auto self = weak.lock()) self->reap();
      });
    } else {
      poll_ = platform::Scheduler::shared().every(kReapPoll, [weak] {
        if (auto self = weak.lock()) self->reap();
      });
    }
  }

  qint64 pid() const override { return pid_; }

  bool isRunning() override {
    reap();
    return !reaped_;
  }

  void terminate() override {
    if (!reaped_) ::kill(pid_, SIGTERM);
  }

  void kill() override {
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

 private:
  // Reaps the child when it has ended; the end is then handed to the main queue once.
  void reap() {
    if (reaped_) return;
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return;
    reaped_ = true;
    BoardExit how;
    if (r == pid_ && WIFSIGNALED(status)) {
      how.status = WTERMSIG(status);
      how.bySignal = true;
    } else if (r == pid_ && WIFEXITED(status)) {
      how.status = WEXITSTATUS(status);
    }
    if (notifier_) notifier_->setEnabled(false);
    if (poll_) {
      platform::Scheduler::shared().cancel(*poll_);
      poll_.reset();
    }
    std::shared_ptr<ProcessChild> self = shared_from_this();
    if (auto registry = registry_.lock()) {
      auto& list = registry->children;
      list.erase(std::remove(list.begin(), list.end(), self), list.end());
    }
    platform::onMain([self, how, onExit = std::move(onExit_)] {
      if (onExit) onExit(self, how);
    });
  }

  pid_t pid_;
  BoardLauncher::ExitHandler onExit_;
  std::weak_ptr<ChildRegistry> registry_;
  int pidfd_ = -1;
  QSocketNotifier* notifier_ = nullptr;
  std::optional<platform::TimerId> poll_;
  bool reaped_ = false;
};

// What the child needs after fork, prepared before it: only async-signal-safe
// calls run between fork and exec.
struct Prepared {
  QByteArray program;
  QByteArray cwd;
  std::vector<QByteArray> argBytes;
  std::vector<QByteArray> envBytes;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

[[noreturn]] void childAfterFork(const Prepared& p, int outputFd, int errorPipe, pid_t parent) {
  // Every signal goes back to its default first: the application's own
  // SIGTERM handler (or an ignored SIGTERM) would otherwise swallow the
  // signal that tells the board its application is gone.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  // End with the application: a signal when it is gone, and at once when it
  // is gone already (it may have ended before the request was made).
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != parent) ::_exit(0);

  auto fail = [errorPipe](int code) {
    [[maybe_unused]] const ssize_t n = ::write(errorPipe, &code, sizeof code);
    ::_exit(127);
  };
  const int null = ::open("/dev/null", O_RDONLY);
  if (null < 0 || ::dup2(null, STDIN_FILENO) < 0) fail(errno);
  if (outputFd >= 0) {
    if (::dup2(outputFd, STDOUT_FILENO) < 0 || ::dup2(outputFd, STDERR_FILENO) < 0) fail(errno);
  }
  // Nothing else of the application reaches the board.
  ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
  if (::chdir(p.cwd.constData()) != 0) fail(errno);
  ::execve(p.program.constData(), p.argv.data(), p.envp.data());
  fail(errno);
  ::_exit(127);
}

class ProcessLauncher final : public BoardLauncher {
 public:
  std::shared_ptr<BoardChild> launch(const BoardLaunchSpec& spec, ExitHandler onExit, QString* error) override {
    Prepared p;
    p.program = QFile::encodeName(spec.program);
    p.cwd = QFile::encodeName(spec.workingFolder);
    p.argBytes.push_back(p.program);
    for (const QString& a : spec.arguments) p.argBytes.push_back(a.toLocal8Bit());
    for (QByteArray& a : p.argBytes) p.argv.push_back(a.data());
    p.argv.push_back(nullptr);
    for (const QString& e : spec.environment) p.envBytes.push_back(e.toLocal8Bit());
    for (QByteArray& e : p.envBytes) p.envp.push_back(e.data());
    p.envp.push_back(nullptr);

    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
      if (error) *error = QString::fromLocal8Bit(std::strerror(errno));
      return nullptr;
    }
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) childAfterFork(p, spec.outputFd, pipeFds[1], parent);
    ::close(pipeFds[1]);
    if (pid < 0) {
      const int code = errno;
      ::close(pipeFds[0]);
      if (error) *error = QString::fromLocal8Bit(std::strerror(code));
      return nullptr;
    }
    // The pipe closes at exec; anything read from it is the reason exec failed.
    int code = 0;
    ssize_t n;
    do {
      n = ::read(pipeFds[0], &code, sizeof code);
    } while (n < 0 && errno == EINTR);
    ::close(pipeFds[0]);
    if (n == static_cast<ssize_t>(sizeof code)) {
      int status;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      if (error) *error = QString::fromLocal8Bit(std::strerror(code));
      return nullptr;
    }
    auto child = std::make_shared<ProcessChild>(pid, std::move(onExit), registry_);
    registry_->children.push_back(child);
    child->watch();
    return child;
  }

 private:
  std::shared_ptr<ChildRegistry> registry_ = std::make_shared<ChildRegistry>();
};

}  // namespace

std::shared_ptr<BoardLauncher> makeProcessLauncher() { return std::make_shared<ProcessLauncher>(); }
