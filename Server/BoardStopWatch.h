#pragma once

// What ends a serving board from outside: a stop signal (SIGTERM, SIGINT),
// or the program that started it going away. One thread sleeps on both at
// once and wakes for nothing else, so an idle board uses no processor time
// for them.

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

#include <sys/types.h>

class BoardStopWatch {
 public:
  enum class Why { asked, parentGone };

  // `stopSignals` must already be blocked in every thread of the program.
  // `parent` is the program to outlive no longer (1: none). `onStop` runs
  // once, on the watch's own thread, unless `end` comes first.
  BoardStopWatch(const sigset_t& stopSignals, pid_t parent, std::function<void(Why)> onStop);
  // Ends the watch (as `end` does) and waits for its thread.
  ~BoardStopWatch();
  BoardStopWatch(const BoardStopWatch&) = delete;
  BoardStopWatch& operator=(const BoardStopWatch&) = delete;

  // The board ends for another reason: the watch stops without calling onStop.
  void end();

 private:
  void run(sigset_t stopSignals, pid_t parent);

  std::function<void(Why)> onStop_;
  std::atomic<bool> ended_{false};
  int endFd_ = -1;
  std::thread thread_;
};
