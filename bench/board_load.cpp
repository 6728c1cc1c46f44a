// The board under load, printed as figures (not a Google Benchmark table):
//
// 1. One poster alone, then 50 posters, each run with 200 event-stream
//    listeners, for BOARD_LOAD_SECONDS (30 by default): saves per second, p50
//    and p99 latency of a save, events each listener received, failed
//    requests, kesps lost (saved but not listed) and listeners that missed an
//    event (each save is one); and the p99 of the 50
//    posters against the single poster's, as a ratio (goal: p99 <= 500 ms
//    and <= 5 times the single poster's).
// 2. The same with 40 slow-header connections of another user open, each
//    sending a byte every 3 s and opening again when the board closes it. As
//    root they run as "nobody"; otherwise they run as this user (the board
//    then holds them by its head deadlines rather than refusing them), and
//    the output says so. The owner's p99 against run 1, as a ratio.
// 3. GET /__notes/projects with 10,000 other sockets open on the machine
//    against the same request on a quiet machine: the ratio of the medians.
// 4. Saves of a 5 MB picture each: one poster, then 50, each with 200
//    listeners, each poster its own picture, for BOARD_LOAD_PICTURE_SECONDS
//    (10 by default) in two halves,
//    in turn with the floor: as many plain loops writing and flushing the
//    same bytes to new files. The 50 posters' p99 against its goal (<= 1 s
//    and <= 5 times the single poster's, no save failed: a busy board makes
//    a save wait, never refuses it) and against the 50 plain loops'.
// The load average is printed beside each run; a run that saved nothing, or
// a list that comes back empty, fails the benchmark loudly.

#include "BenchBoard.h"
#include "BenchLoad.h"
#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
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
// The picture of a save under load: a screenshot's size, bytes that do not
// compress.
constexpr int kPictureBytes = 5 * 1024 * 1024;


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
  long deaf = 0;  // listeners that missed an event
  std::vector<double> latencies;  // of each save, ms
};

// Posters and listeners against one project for `seconds`.
// A kesp of poster `i`: a line of text, and with `picture` (Base64) that
// picture, put in as it is rather than through a JSON writer, so that fifty
// bodies of megabytes are ready before the clock starts.
std::string kespBody(int i, const std::string& picture) {
  QJsonObject o{{"text", QStringLiteral("poster %1: the button does nothing").arg(i)},
                {"screen", "Firefox"},
                {"area", "Editor"},
                {"url", "http://localhost:3000/edit"}};
  std::string body = QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
  if (!picture.empty()) {
    body.pop_back();  // the closing brace
    body += ",\"image\":\"data:image/jpeg;base64,";
    body += picture;
    body += "\"}";
  }
  return body;
}

// With `pictures`, poster `i` saves the picture `i` (each poster its own, so
// no save is cheaper for bytes the board has seen).
LoadFigures load(int port, const std::string& project, int seconds, int posterCount = kPosters,
                 const std::vector<std::string>& pictures = {}) {
  std::vector<std::string> bodies;
  for (int i = 0; i < posterCount; ++i)
    bodies.push_back(kespBody(i, pictures.empty() ? std::string() : pictures[static_cast<size_t>(i) % pictures.size()]));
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
      const std::string& body = bodies[static_cast<size_t>(i)];
      // The body goes out from where it lies: handed a string, the client
      // would first copy it into fresh memory, and with a picture of
      // megabytes that copy's page faults cost the poster more than the
      // board's whole save (a person's client sends the body it built).
      const httplib::ContentProvider fromBody = [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body.data() + offset, length);
      };
      while (Clock::now() < end) {
        const auto t0 = Clock::now();
        auto r = c.Post("/__notes/p/" + project + "/", body.size(), fromBody, "application/json");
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
  // Each save is one event, which every listener must hear.
  f.deaf = std::count_if(events.begin(), events.end(), [&](long n) { return n < f.saves; });
  f.latencies = std::move(latencies);
  return f;
}

// The floor of a save under load: `loops` threads, loop `i` writing
// `pictures[i]` to a new file and flushing it, for `seconds`; the time of
// each write and flush.
std::vector<double> plainWrites(const QString& folder, const std::vector<QByteArray>& pictures, int loops, int seconds) {
  std::mutex m;
  std::vector<double> all;
  std::vector<std::thread> threads;
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  for (int i = 0; i < loops; ++i) {
    threads.emplace_back([&, i] {
      const QByteArray& bytes = pictures[static_cast<size_t>(i) % pictures.size()];
      std::vector<double> mine;
      QByteArray last;
      for (int n = 0; Clock::now() < end; ++n) {
        const QByteArray path = QFile::encodeName(folder + QString("/%1-%2").arg(i).arg(n));
        const auto t0 = Clock::now();
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const bool ok = fd >= 0 && ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size() &&
                        ::fsync(fd) == 0;
        if (fd >= 0) ::close(fd);
        if (!ok) break;
        mine.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        // The floor keeps one file a loop, so that the disk does not fill.
        if (!last.isEmpty()) ::unlink(last.constData());
        last = path;
      }
      if (!last.isEmpty()) ::unlink(last.constData());
      std::lock_guard lock(m);
      all.insert(all.end(), mine.begin(), mine.end());
    });
  }
  for (auto& t : threads) t.join();
  return all;
}

long listed(int port, const std::string& project) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(kRequestTimeout);
  auto r = c.Get("/__notes/p/" + project + "/list");
  const long n = r ? QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object().value("notes").toArray().size() : -1;
  if (n <= 0) std::printf("  THE LIST OF %s CAME BACK %s\n", project.c_str(), n < 0 ? "WITH NO ANSWER" : "EMPTY");
  return n;
}

void print(const char* title, const LoadFigures& f, long lost);

// Runs `a` and `b` in turn, `rounds` times each, each for `seconds` /
// `rounds`: both meet the same disk and the same load.
template <typename A, typename B>
void inTurn(int rounds, A&& a, B&& b) {
  for (int r = 0; r < rounds; ++r) {
    a(r);
    b(r);
  }
}

// Run 4: saves of a 5 MB picture, one poster and then 50, in turn with the
// same number of plain write-and-flush loops of the picture's bytes.
bool pictureRuns(int port, httplib::Client& c, const QString& root, int seconds) {
  // Each poster (and each plain loop) its own picture.
  std::vector<QByteArray> pictures;
  std::vector<std::string> base64;
  QRandomGenerator rng(73);
  for (int i = 0; i < kPosters; ++i) {
    QByteArray picture(kPictureBytes, Qt::Uninitialized);
    rng.fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);
    base64.push_back(picture.toBase64().toStdString());
    pictures.push_back(std::move(picture));
  }
  const QString floorFolder = root + "/floor";
  QDir().mkpath(floorFolder);
  constexpr int kRounds = 2;
  const int half = std::max(1, seconds / kRounds);
  bool ok = true;
  for (const int posters : {1, kPosters}) {
    const std::string project = posters == 1 ? "picture-alone" : "picture-busy";
    const QString folder = root + "/" + QString::fromStdString(project);
    QDir().mkpath(folder);
    c.Post("/__notes/projects/add", QJsonDocument(QJsonObject{{"path", folder}}).toJson().toStdString(), "application/json");
  }
  double aloneP99 = 0, aloneFloorP99 = 0;
  for (const int posters : {1, kPosters}) {
    const std::string project = posters == 1 ? "picture-alone" : "picture-busy";
    LoadFigures board;
    std::vector<double> floor;
    const double loadBefore = loadAverage();
    inTurn(
        kRounds,
        [&](int) {
          LoadFigures f = load(port, project, half, posters, base64);
          board.saves += f.saves;
          board.failures += f.failures;
          board.deaf = std::max(board.deaf, f.deaf);
          board.latencies.insert(board.latencies.end(), f.latencies.begin(), f.latencies.end());
          // Each listener's events over the rounds lie between these sums.
          board.eventsMin += f.eventsMin;
          board.eventsMax += f.eventsMax;
        },
        [&](int) {
          const std::vector<double> w = plainWrites(floorFolder, pictures, posters, half);
          floor.insert(floor.end(), w.begin(), w.end());
        });
    board.savesPerSecond = static_cast<double>(board.saves) / (half * kRounds);
    board.p50 = percentile(board.latencies, 0.50);
    board.p99 = percentile(board.latencies, 0.99);
    const long lost = board.saves - listed(port, project);
    const std::string title = std::to_string(posters) + (posters == 1 ? " poster" : " posters") +
                              " of a 5 MB picture, 200 listeners, in turn with the floor (load average before " +
                              QString::number(loadBefore, 'f', 1).toStdString() + "):";
    print(title.c_str(), board, lost);
    const double floorP99 = percentile(floor, 0.99);
    std::printf("  floor: %d plain loops writing and flushing the picture's bytes: %zu writes, p50 %.1f ms, p99 %.1f ms; "
                "board p99 / floor p99 %.2f\n",
                posters, floor.size(), percentile(floor, 0.5), floorP99, floorP99 > 0 ? board.p99 / floorP99 : 0.0);
    if (floor.empty()) std::printf("  THE FLOOR WROTE NOTHING\n");
    ok = ok && board.saves > 0 && board.failures == 0 && lost == 0 && board.deaf == 0 && !floor.empty();
    if (posters == 1) {
      aloneP99 = board.p99;
      aloneFloorP99 = floorP99;
    } else {
      const double ratio = aloneP99 > 0 ? board.p99 / aloneP99 : 0.0;
      std::printf("  p99 of 50 posters of pictures %.0f ms (goal <= 1000), / of 1 poster %.2f (goal <= 5), failed %ld "
                  "(goal 0): %s\n",
                  board.p99, ratio, board.failures,
                  board.saves > 0 && board.p99 <= 1000 && ratio <= 5 && board.failures == 0 ? "met" : "NOT MET");
      // The ratio goal holds the board to what the disk gives one writer;
      // where fifty plain loops alone already spread further than that, the
      // goal is beyond this disk, and the board's part is its p99 against
      // the loops'.
      const double floorRatio = aloneFloorP99 > 0 ? floorP99 / aloneFloorP99 : 0.0;
      std::printf("  the disk alone, without a board: 50 plain loops' p99 / 1 loop's %.2f: %s\n", floorRatio,
                  floorRatio > 5 ? "the <= 5x goal is beyond this disk even without a board"
                                 : "the <= 5x goal is within this disk's reach");
      std::printf("  the board's part at 50 posters: board p99 / 50 plain loops' p99 %.2f (%.0f ms over them)\n",
                  floorP99 > 0 ? board.p99 / floorP99 : 0.0, board.p99 - floorP99);
    }
    std::fflush(stdout);
  }
  return ok;
}

void print(const char* title, const LoadFigures& f, long lost) {
  std::printf("%s (load average %.1f)\n  saves/s %.1f  p50 %.1f ms  p99 %.1f ms  saves %ld  failed %ld  lost %ld  "
              "events/listener %ld..%ld  listeners that missed an event %ld of %d\n",
              title, loadAverage(), f.savesPerSecond, f.p50, f.p99, f.saves, f.failures, lost, f.eventsMin, f.eventsMax,
              f.deaf, kListeners);
  if (f.deaf > 0) std::printf("  A LISTENER MISSED EVENTS: every save is an event every listener must hear\n");
  if (f.saves == 0) std::printf("  NO SAVE WAS ANSWERED: the figures above mean nothing\n");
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

  const int pictureSeconds = qEnvironmentVariableIntValue("BOARD_LOAD_PICTURE_SECONDS") > 0
                                 ? qEnvironmentVariableIntValue("BOARD_LOAD_PICTURE_SECONDS")
                                 : 10;
  std::printf("load average %.1f at the start\n", loadAverage());
  // BOARD_LOAD_ONLY=pictures runs the picture saves alone.
  if (qEnvironmentVariable("BOARD_LOAD_ONLY") == "pictures") {
    const bool ok = pictureRuns(port, c, dir.path(), pictureSeconds);
    std::printf("%s\n", ok ? "no error, no lost kesp, no missed event" : "ERRORS, LOST KESPS OR MISSED EVENTS");
    return ok ? 0 : 1;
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
  const bool picturesOk = pictureRuns(port, c, dir.path(), pictureSeconds);
  const bool ok = picturesOk && alone.failures == 0 && quiet.failures == 0 && attacked.failures == 0 &&
                  alone.deaf == 0 && quiet.deaf == 0 && attacked.deaf == 0 &&
                  alone.saves == listed(port, "alone") && quiet.saves == listed(port, "quiet") &&
                  attacked.saves == listed(port, "attacked");
  std::printf("%s\n", ok ? "no error, no lost kesp, no missed event" : "ERRORS, LOST KESPS OR MISSED EVENTS");
  return ok ? 0 : 1;
}
