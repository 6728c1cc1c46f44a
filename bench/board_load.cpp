// The board under load, printed as figures (not a Google Benchmark table):
//
// 1. One poster alone, then 50 posters, each run with 200 event-stream
//    listeners, for BOARD_LOAD_SECONDS (30 by default): saves per second, p50
//    and p99 latency of a save, events each listener received, failed
//    requests and kesps lost (saved but not listed); and the p99 of the 50
//    posters against the single poster's, as a ratio (goal: p99 <= 500 ms
//    and <= 5 times the single poster's).
// 2. The same with 40 slow-header connections of another user open, each
//    sending a byte every 3 s and opening again when the board closes it. As
//    root they run as "nobody"; otherwise they run as this user (the board
//    then holds them by its head deadlines rather than refusing them), and
//    the output says so. The owner's p99 against run 1, as a ratio.
// 3. GET /__notes/projects with 10,000 other sockets open on the machine
//    against the same request on a quiet machine: the ratio of the medians.

#include "BenchBoard.h"
#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStartTimeoutMs = 15000;
constexpr int kPosters = 50;
constexpr int kListeners = 200;
constexpr int kSlowConnections = 40;
constexpr auto kSlowByteEvery = 3s;
constexpr auto kSlowReconnectPause = 100ms;
constexpr int kOtherSockets = 10000;
constexpr int kProjectSamples = 200;
constexpr auto kRequestTimeout = 60s;
constexpr int kReadTimeoutSeconds = 5;
constexpr uid_t kNobody = 65534;
// The streams open before the first save, and the last events reach them
// before they are counted.
constexpr auto kStreamsSettle = 500ms;
constexpr auto kEventsSettle = 1s;


int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const timeval tv{kReadTimeoutSeconds, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

struct LoadFigures {
  double savesPerSecond = 0, p50 = 0, p99 = 0;
  long saves = 0, failures = 0, lost = 0;
  long eventsMin = 0, eventsMax = 0;
};

// Posters and listeners against one project for `seconds`.
LoadFigures load(int port, const std::string& project, int seconds, int posterCount = kPosters) {
  std::atomic<bool> stop{false};
  std::atomic<long> failures{0};
  std::vector<long> events(kListeners, 0);
  std::vector<std::thread> listeners;
  for (int i = 0; i < kListeners; ++i) {
    listeners.emplace_back([&, i] {
      const int fd = connectTo(port);
      if (fd < 0) {
        ++failures;
        return;
      }
      const std::string ask = "GET /__notes/events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nAccept: text/event-stream\r\n\r\n";
      ::send(fd, ask.data(), ask.size(), MSG_NOSIGNAL);
      std::string carry;
      char buffer[16384];
      while (!stop) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n == 0) break;
        if (n < 0) continue;  // the read time-out: look at `stop` again
        carry.append(buffer, static_cast<size_t>(n));
        for (size_t at; (at = carry.find("\n\n")) != std::string::npos; carry.erase(0, at + 2)) {
          if (carry.compare(0, 5, "data:") == 0) ++events[static_cast<size_t>(i)];
        }
      }
      ::close(fd);
    });
  }
  std::this_thread::sleep_for(kStreamsSettle);

  std::mutex m;
  std::vector<double> latencies;
  std::atomic<long> saves{0};
  std::vector<std::thread> posters;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < posterCount; ++i) {
    posters.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", port);
      c.set_keep_alive(true);
      c.set_read_timeout(kRequestTimeout);
      c.set_write_timeout(kRequestTimeout);
      std::vector<double> mine;
      const std::string body =
          QJsonDocument(QJsonObject{{"text", QStringLiteral("poster %1: the button does nothing").arg(i)},
                                    {"screen", "Firefox"},
                                    {"area", "Editor"},
                                    {"url", "http://localhost:3000/edit"}})
              .toJson(QJsonDocument::Compact)
              .toStdString();
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        auto r = c.Post("/__notes/p/" + project + "/", body, "application/json");
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
        if (r && r->status == 200) {
          ++saves;
          mine.push_back(ms);
        } else {
          ++failures;
        }
      }
      std::lock_guard lock(m);
      latencies.insert(latencies.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : posters) t.join();
  std::this_thread::sleep_for(kEventsSettle);
  stop = true;
  for (auto& t : listeners) t.join();

  LoadFigures f;
  f.saves = saves;
  f.failures = failures;
  f.savesPerSecond = static_cast<double>(saves) / seconds;
  f.p50 = percentile(latencies, 0.50);
  f.p99 = percentile(latencies, 0.99);
  f.eventsMin = *std::min_element(events.begin(), events.end());
  f.eventsMax = *std::max_element(events.begin(), events.end());
  return f;
}

long listed(int port, const std::string& project) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(kRequestTimeout);
  auto r = c.Get("/__notes/p/" + project + "/list");
  if (!r) return -1;
  return QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value("notes").toArray().size();
}

void print(const char* title, const LoadFigures& f, long lost) {
  std::printf("%s\n  saves/s %.1f  p50 %.1f ms  p99 %.1f ms  saves %ld  failed %ld  lost %ld  events/listener %ld..%ld\n",
              title, f.savesPerSecond, f.p50, f.p99, f.saves, f.failures, lost, f.eventsMin, f.eventsMax);
  std::fflush(stdout);
}

// The slow connections, in a child process (as "nobody" when it can be).
pid_t startSlowClients(int port, bool& foreign) {
  foreign = ::geteuid() == 0;
  const pid_t child = ::fork();
  if (child != 0) return child;
  if (foreign && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(3);
  std::vector<int> fds(kSlowConnections, -1);
  const std::string head = "GET /__notes/projects HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  std::vector<size_t> sent(kSlowConnections, 0);
  for (;;) {
    for (int i = 0; i < kSlowConnections; ++i) {
      if (fds[i] < 0) {
        fds[i] = connectTo(port);
        sent[i] = 0;
      }
      if (fds[i] < 0) continue;
      const char byte = sent[i] < head.size() ? head[sent[i]] : 'X';
      if (::send(fds[i], &byte, 1, MSG_NOSIGNAL) != 1) {
        ::close(fds[i]);
        fds[i] = -1;
      }
      ++sent[i];
    }
    // A connection the board closed opens again soon; the rest trickle on.
    const auto until = Clock::now() + kSlowByteEvery;
    while (Clock::now() < until) {
      std::this_thread::sleep_for(kSlowReconnectPause);
      for (int i = 0; i < kSlowConnections; ++i) {
        char c;
        if (fds[i] >= 0 && ::recv(fds[i], &c, 1, MSG_DONTWAIT) == 0) {
          ::close(fds[i]);
          fds[i] = connectTo(port);
          sent[i] = 0;
        }
      }
    }
  }
}

double medianProjectsMs(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_keep_alive(false);
  c.set_read_timeout(kRequestTimeout);
  std::vector<double> ms;
  for (int i = 0; i < kProjectSamples; ++i) {
    const auto t0 = Clock::now();
    auto r = c.Get("/__notes/projects");
    if (r && r->status == 200) ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  return percentile(ms, 0.5);
}

}  // namespace

int main() {
  std::signal(SIGPIPE, SIG_IGN);
  if (!QFileInfo::exists(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board")) {
    std::fprintf(stderr, "build the ostrevin-board target first\n");
    return 1;
  }
  const int seconds = qEnvironmentVariableIntValue("BOARD_LOAD_SECONDS") > 0 ? qEnvironmentVariableIntValue("BOARD_LOAD_SECONDS") : 30;
  QTemporaryDir dir;
  BenchBoard board(dir.path() + "/data", kStartTimeoutMs);
  if (!board.port()) {
    std::fprintf(stderr, "the board did not start\n");
    return 1;
  }
  const int port = board.port();
  httplib::Client c("127.0.0.1", port);
  for (const char* name : {"alone", "quiet", "attacked"}) {
    const QString folder = dir.path() + "/" + name;
    QDir().mkpath(folder);
    c.Post("/__notes/projects/add", QJsonDocument(QJsonObject{{"path", folder}}).toJson().toStdString(), "application/json");
  }

  const LoadFigures alone = load(port, "alone", seconds, 1);
  print("1 poster, 200 listeners:", alone, alone.saves - listed(port, "alone"));
  const LoadFigures quiet = load(port, "quiet", seconds);
  print("50 posters, 200 listeners:", quiet, quiet.saves - listed(port, "quiet"));
  std::printf("  p99 of 50 posters / of 1 poster: %.2f (goal: p99 <= 500 ms and ratio <= 5)\n",
              alone.p99 > 0 ? quiet.p99 / alone.p99 : 0.0);

  bool foreign = false;
  const pid_t slow = startSlowClients(port, foreign);
  std::this_thread::sleep_for(kSlowByteEvery);
  const LoadFigures attacked = load(port, "attacked", seconds);
  ::kill(slow, SIGKILL);
  ::waitpid(slow, nullptr, 0);
  print(foreign ? "the same, with 40 slow-header connections of another user (nobody):"
                : "the same, with 40 slow-header connections of this user (no second user could be made):",
        attacked, attacked.saves - listed(port, "attacked"));
  std::printf("  owner's p99 with them / without: %.2f\n", quiet.p99 > 0 ? attacked.p99 / quiet.p99 : 0.0);

  const double calm = medianProjectsMs(port);
  // 10,000 sockets: 5,000 loopback connections, both ends open.
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kOtherSockets + 1024);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, SOMAXCONN);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  std::vector<int> open;
  for (int i = 0; i < kOtherSockets / 2; ++i) {
    const int a = connectTo(ntohs(addr.sin_port));
    if (a < 0) break;
    const int b = ::accept(listener, nullptr, nullptr);
    open.push_back(a);
    if (b >= 0) open.push_back(b);
  }
  const double busy = medianProjectsMs(port);
  std::printf("GET /__notes/projects, median of %d: quiet %.3f ms, with %zu other sockets %.3f ms, ratio %.2f\n",
              kProjectSamples, calm, open.size(), busy, calm > 0 ? busy / calm : 0.0);
  for (int fd : open) ::close(fd);
  ::close(listener);
  const bool ok = alone.failures == 0 && quiet.failures == 0 && attacked.failures == 0 &&
                  alone.saves == listed(port, "alone") && quiet.saves == listed(port, "quiet") &&
                  attacked.saves == listed(port, "attacked");
  std::printf("%s\n", ok ? "no error, no lost kesp" : "ERRORS OR LOST KESPS");
  return ok ? 0 : 1;
}
