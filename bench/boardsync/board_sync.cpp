// How fast two boards agree through the sync service, and what an idle
// shared board costs.
//
//   bench_board_sync [KESPS] [IDLE_SECONDS] [MEMBERS]   (defaults 10000, 60 and 3)
//
// IDLE_SECONDS 0 leaves out 1 and 2.
//
// 1. Two boards idle on a shared project for IDLE_SECONDS, reaching the
//    service through a relay that counts the calls: calls per minute and CPU
//    per board, the service's CPU, and how often the sync mark would read
//    "Synced"; then the service's CPU with 200 idle boards' polling (each a
//    pull every round, as an idle board asks).
// 2. A kesp stored on board A until it is listed on board B, 200 times
//    (B asked to sync at once, as "Sync now" does), against the service's
//    own push and pull of one change in the same run.
// 3. A project of KESPS kesps, each with a picture, shared by its owner
//    until a member's board lists every kesp (and holds every picture);
//    then MEMBERS new members' empty boards taking it all in, one after the
//    other, each followed by copying the same notes folder with cp and with
//    rsync over loopback (so that the machine's load falls alike on the
//    sync and its reference); and the boards' CPU while they idle holding it.

#include "BoardSyncHarness.h"
#include "../BenchLoad.h"
#include "../BenchResident.h"

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

using namespace boardsynctest;

namespace {

double ms(const QElapsedTimer& t) { return static_cast<double>(t.nsecsElapsed()) / 1e6; }

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// A big project takes minutes, not the tests' bound.
bool until(const std::function<bool()>& done, const std::function<void()>& nudge) {
  return await(done, nudge, std::chrono::minutes(20));
}

// A loopback port nobody listens on now, for the rsync daemon.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  int port = 0;
  if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) == 0)
    port = ntohs(a.sin_port);
  if (fd >= 0) ::close(fd);
  return port;
}

// The CPU time a process has used so far, in seconds.
double cpuOf(qint64 pid) {
  const auto f = statFields(pid);
  if (!f) return 0;
  return (f->at(11).toDouble() + f->at(12).toDouble()) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// The CPU time of the children waited for so far, in seconds.
double childrenCpu() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Bytes unlike any other picture's, shaped as a JPEG's start.
QByteArray pictureBytes(int i, int size) {
  QByteArray bytes(size, 0);
  quint32 x = 2166136261u ^ static_cast<quint32>(i);
  for (int k = 0; k < size; ++k) {
    x = x * 1664525u + 1013904223u;
    bytes[k] = static_cast<char>(x >> 24);
  }
  bytes[0] = static_cast<char>(0xFF);
  bytes[1] = static_cast<char>(0xD8);
  return bytes;
}

// The pictures (every file but the records) in a notes folder.
qsizetype picturesIn(const QString& notes) {
  qsizetype n = 0;
  for (const char* sub : {"/inbox", "/done"})
    for (const QString& f : QDir(notes + sub).entryList(QDir::Files))
      n += f.endsWith(".json") ? 0 : 1;
  return n;
}

int fail(const char* why) {
  std::fprintf(stderr, "bench_board_sync: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int kesps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  const int idleSeconds = argc > 2 ? std::max(0, std::atoi(argv[2])) : 60;
  const int members = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
  QTemporaryDir dir;
  Service service(dir.path(), 0);
  if (service.port() <= 0) return fail("the sync service did not start");
  const Service::Person alice = service.signIn("alice@example.org");
  const Service::Person bob = service.signIn("bob@example.org");
  const Service::Person carol = service.signIn("carol@example.org");
  // The new members of the big project, one per first sync.
  std::vector<Service::Person> newcomers;
  for (int i = 0; i < members; ++i) newcomers.push_back(service.signIn(QStringLiteral("new%1@example.org").arg(i)));
  // A and B reach the service through a relay that counts their calls.
  Relay relay(service.port());
  if (relay.port() <= 0) return fail("the relay did not start");
  Board a(dir.path() + "/a", relay.url());
  Board b(dir.path() + "/b", relay.url());
  if (a.port() <= 0 || b.port() <= 0) return fail("a board did not start");
  a.signedIn(alice, relay.url());
  b.signedIn(bob, relay.url());
  const QString pa = a.addProject("web");
  const QString pb = b.addProject("web");
  const auto makeProject = [&](const QString& name, std::vector<const Service::Person*> invited) {
    const std::string cloud = call(service.port(), "POST", "/projects", {{"name", name}}, alice.token)
                                  .json().value("id").toString().toStdString();
    for (const Service::Person* p : invited) {
      call(service.port(), "POST", "/projects/" + cloud + "/invite", {{"email", p->email}, {"role", "member"}}, alice.token);
      call(service.port(), "POST", "/join", {{"invite", QString::fromStdString(service.lastCode("kesp://join?invite="))}},
           p->token);
    }
    return cloud;
  };
  const std::string cloud = makeProject("Web", {&bob, &carol});
  a.share(pa, QString::fromStdString(cloud));
  b.share(pb, QString::fromStdString(cloud));
  std::printf("load average %.2f at the start\n", loadAverage());

  if (idleSeconds > 0) {
    // 1. Idle.
    a.postKesp(pa, {{"text", "settled"}, {"image", "data:image/jpeg;base64," + QString::fromLatin1(pictureBytes(-1, 4000).toBase64())}});
    if (!until([&] {
          const QJsonObject x = a.syncNow(pa), y = b.syncNow(pb);
          return !b.byText(pb, "settled").isEmpty() && x.value("pending").toInt(-1) == 0 &&
                 x.value("filesWaiting").toInt(-1) == 0 && y.value("pending").toInt(-1) == 0;
        }, [] {}))
      return fail("the boards did not settle");
    const auto shownSynced = [](const QJsonObject& s) {
      return s.value("online").toBool() && !s.value("syncing").toBool(true) && s.value("pending").toInt(-1) == 0 &&
             !s.contains("error") && !s.value("limited").toBool();
    };
    {
      const qsizetype calls0 = relay.requests().size();
      const double cpuA0 = cpuOf(a.pid()), cpuB0 = cpuOf(b.pid()), cpuS0 = cpuOf(service.pid());
      int looks = 0, synced = 0;
      QElapsedTimer t;
      t.start();
      // Looks as the board window does, once a second.
      while (t.elapsed() < idleSeconds * 1000LL) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        for (Board* board : {&a, &b}) {
          ++looks;
          synced += shownSynced(board->state(board == &a ? pa : pb)) ? 1 : 0;
        }
      }
      const double seconds = ms(t) / 1000;
      const QStringList calls = relay.requests().mid(calls0);
      const double perMinute = static_cast<double>(calls.size()) / 2 / seconds * 60;
      const double steady = 60.0 / 2.0;  // one pull per round, a round every 2 s
      const double cpuA = (cpuOf(a.pid()) - cpuA0) / seconds * 100, cpuB = (cpuOf(b.pid()) - cpuB0) / seconds * 100;
      const double cpuS = (cpuOf(service.pid()) - cpuS0) / seconds * 100;
      int pulls = 0;
      for (const QString& c : calls) pulls += c.contains("/pull?") ? 1 : 0;
      std::printf("two boards idle on a shared project for %.0f s: %lld calls to the service (%d pulls), "
                  "%.1f calls a minute per board (the steady polling: %.0f)\n",
                  seconds, static_cast<long long>(calls.size()), pulls, perMinute, steady);
      std::printf("  CPU: board A %.2f %%, board B %.2f %%, the service %.2f %%; the sync mark read Synced %d of %d looks\n",
                  cpuA, cpuB, cpuS, synced, looks);
      std::printf("  %s: at most the steady polling %s, each board under 1 %% CPU %s, Synced throughout %s\n",
                  perMinute <= steady * 1.05 && cpuA < 1 && cpuB < 1 && synced == looks ? "MET" : "NOT MET",
                  perMinute <= steady * 1.05 ? "yes" : "no", cpuA < 1 && cpuB < 1 ? "yes" : "no",
                  synced == looks ? "yes" : "no");
    }
    {
      // 200 idle boards: each pulls once a round, as an idle board does.
      constexpr int kBoards = 200;
      constexpr int kThreads = 8;
      const int seconds = std::max(10, idleSeconds / 2);
      const std::string path = "/projects/" + cloud + "/pull?after=";
      const long long cursor = call(service.port(), "GET", path + "0&limit=1000", {}, alice.token).json().value("cursor").toInteger();
      std::atomic<long long> answered{0}, refused{0};
      const double cpu0 = cpuOf(service.pid());
      const auto start = std::chrono::steady_clock::now();
      const auto end = start + std::chrono::seconds(seconds);
      std::vector<std::thread> pollers;
      for (int w = 0; w < kThreads; ++w) {
        pollers.emplace_back([&, w] {
          // Board i pulls at i × 10 ms into each 2 s round.
          for (auto round = start; round < end; round += std::chrono::seconds(2)) {
            for (int i = w; i < kBoards; i += kThreads) {
              const auto at = round + std::chrono::milliseconds(i * 2000 / kBoards);
              if (at >= end) break;
              std::this_thread::sleep_until(at);
              const Service::Person& who = i % 3 == 0 ? alice : i % 3 == 1 ? bob : carol;
              const int status = call(service.port(), "GET", path + std::to_string(cursor) + "&limit=500", {}, who.token).status;
              ++(status == 200 ? answered : refused);
            }
          }
        });
      }
      for (std::thread& t : pollers) t.join();
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      std::printf("the service with %d idle boards' polling for %.0f s: %.1f %% CPU, %lld pulls answered, %lld not "
                  "(load average %.2f)\n",
                  kBoards, took, (cpuOf(service.pid()) - cpu0) / took * 100, answered.load(), refused.load(), loadAverage());
    }

  }

  // Directly to the service from here on, without the relay.
  for (auto [board, who] : {std::pair{&a, &alice}, std::pair{&b, &bob}}) {
    board->kill();
    board->setCloud(service.url());
    board->start();
    if (board->port() <= 0) return fail("a board did not start again");
    board->signedIn(*who, service.url());
  }

  if (idleSeconds > 0) {
    // 2. One kesp across, 200 times.
    constexpr int kRuns = 200;
    std::vector<double> across, service1;
    for (int i = 0; i < kRuns; ++i) {
      const QString text = QStringLiteral("across %1").arg(i);
      QElapsedTimer t;
      t.start();
      a.postKesp(pa, {{"text", text}});
      if (!until([&] { return !b.byText(pb, text).isEmpty(); }, [&] { b.syncNow(pb); })) return fail("a kesp never arrived");
      across.push_back(ms(t));
    }
    const std::string base = "/projects/" + cloud;
    long long cursor = call(service.port(), "GET", base + "/pull?after=0&limit=1000", {}, alice.token)
                           .json().value("cursor").toInteger();
    for (int i = 0; i < kRuns; ++i) {
      QElapsedTimer t;
      t.start();
      const QJsonObject change{{"id", QStringLiteral("bench-%1").arg(i)}, {"kesp", QStringLiteral("bench-%1").arg(i)},
                               {"op", "create"}, {"data", QJsonObject{{"record", QJsonObject{{"text", "x"}}}}}};
      call(service.port(), "POST", base + "/push", {{"changes", QJsonArray{change}}}, carol.token);
      for (;;) {
        const QJsonObject r = call(service.port(), "GET", base + "/pull?after=" + std::to_string(cursor), {}, alice.token).json();
        cursor = r.value("cursor").toInteger();
        if (!r.value("changes").toArray().isEmpty()) break;
      }
      service1.push_back(ms(t));
    }
    std::printf("load average %.2f\n", loadAverage());
    std::printf("kesp from board to board (%d runs): median %.1f ms, p99 %.1f ms\n", kRuns, percentile(across, 0.5),
                percentile(across, 0.99));
    std::printf("service push then pull of one change:  median %.1f ms, p99 %.1f ms\n", percentile(service1, 0.5),
                percentile(service1, 0.99));
    std::printf("ratio board/service: median %.2f, p99 %.2f\n", percentile(across, 0.5) / percentile(service1, 0.5),
                percentile(across, 0.99) / percentile(service1, 0.99));
  }

  // 3. A big project, each kesp with its own picture, made before it is shared.
  const QString big = a.addProject("big");
  const QString bigB = b.addProject("big");
  std::vector<const Service::Person*> bigMembers{&bob};
  for (const Service::Person& p : newcomers) bigMembers.push_back(&p);
  const std::string bigCloud = makeProject("Big", bigMembers);
  {
    QElapsedTimer t;
    t.start();
    std::atomic<int> next{0};
    std::vector<std::thread> posters;
    for (int w = 0; w < 8; ++w)
      posters.emplace_back([&] {
        for (int i = next++; i < kesps; i = next++)
          a.postKesp(big, {{"text", QStringLiteral("bulk %1").arg(i)}, {"title", "Bulk"},
                           {"image", "data:image/jpeg;base64," + QString::fromLatin1(pictureBytes(i, 6000).toBase64())}});
      });
    for (std::thread& p : posters) p.join();
    std::printf("%d kesps with a picture each made on A in %.0f ms\n", kesps, ms(t));
  }
  const qsizetype all = a.notes(big).size();
  const QString notesA = dir.path() + "/a/spaces/big/notes";
  b.share(bigB, QString::fromStdString(bigCloud));
  QElapsedTimer shared;
  shared.start();
  a.share(big, QString::fromStdString(bigCloud));
  if (!until([&] { return b.notes(bigB).size() >= all; }, [&] { b.syncNow(bigB); })) return fail("B never listed them all");
  const double listed = ms(shared);
  if (!until([&] { return picturesIn(dir.path() + "/b/spaces/big/notes") >= all; }, [&] { b.syncNow(bigB); }))
    return fail("B never had every picture");
  const double pictured = ms(shared);
  if (!until([&] {
        const QJsonObject s = a.syncNow(big);
        return s.value("pending").toInt(-1) == 0 && s.value("filesWaiting").toInt(-1) == 0;
      }, [] {}))
    return fail("A did not send");
  std::printf("sharing a project of %lld kesps: the other board lists every kesp after %.0f ms, holds every picture "
              "after %.0f ms\n", static_cast<long long>(all), listed, pictured);

  // The reference copies read A's notes folder, as the new members' boards
  // take in what A shared: rsync through its daemon on loopback.
  const QString conf = dir.path() + "/rsyncd.conf";
  {
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return fail("cannot write the rsync configuration");
    // The daemon reads the files as their owner, as the board does.
    QTextStream(&f) << "use chroot = no\nmax connections = 4\nuid = " << ::getuid() << "\ngid = " << ::getgid()
                    << "\npid file = " << dir.path() << "/rsyncd.pid\n[notes]\npath = " << notesA << "\nread only = yes\n";
  }
  const int port = freePort();
  QProcess daemon;
  daemon.start("rsync", {"--daemon", "--no-detach", "--address=127.0.0.1", QStringLiteral("--port=%1").arg(port),
                         "--config=" + conf});
  const bool withRsync = daemon.waitForStarted(5000);
  const auto stopDaemon = qScopeGuard([&] {
    if (daemon.state() == QProcess::NotRunning) return;
    daemon.kill();
    daemon.waitForFinished(5000);
  });
  if (!withRsync) std::printf("rsync not found: no ratio to rsync\n");
  // One copy with rsync into `to`, in ms; -1 when it did not copy. The
  // daemon listens a moment after it starts: tried again until it answers.
  const auto rsyncInto = [&](const QString& to) {
    int rc = -1;
    QElapsedTimer r, waited;
    waited.start();
    while (rc != 0 && waited.elapsed() < 20000) {
      QProcess rsync;
      // The tries before the daemon listens say so on stderr.
      rsync.setStandardErrorFile(QProcess::nullDevice());
      r.start();
      rsync.start("rsync", {"-a", "-q", QStringLiteral("rsync://127.0.0.1:%1/notes/").arg(port), to + "/"});
      rc = rsync.waitForFinished(600000) && rsync.exitStatus() == QProcess::NormalExit ? rsync.exitCode() : -1;
    }
    return rc == 0 ? ms(r) : -1.0;
  };
  if (withRsync && rsyncInto(dir.path() + "/rsync-ready") < 0) return fail("rsync did not copy");

  // New members' empty boards take it all in, one after the other, each
  // followed by the copies of the same notes folder.
  std::vector<std::unique_ptr<Board>> newBoards;
  std::vector<double> toCp, toRsync;
  for (int m = 0; m < members; ++m) {
    const QString home = dir.path() + QStringLiteral("/new%1").arg(m);
    auto& c = *newBoards.emplace_back(std::make_unique<Board>(home, service.url()));
    if (c.port() <= 0) return fail("a new member's board did not start");
    c.signedIn(newcomers[static_cast<std::size_t>(m)], service.url());
    const QString pc = c.addProject("big");
    const double load = loadAverage();
    const double cpu0 = cpuOf(c.pid()), serviceCpu0 = cpuOf(service.pid());
    QElapsedTimer t;
    t.start();
    c.share(pc, QString::fromStdString(bigCloud));
    if (!until([&] { return picturesIn(home + "/spaces/big/notes") >= all && c.notes(pc).size() >= all; },
               [&] { c.syncNow(pc); }))
      return fail("a new member never caught up");
    const double first = ms(t);
    const double cpu = cpuOf(c.pid()) - cpu0, serviceCpu = cpuOf(service.pid()) - serviceCpu0;
    // cp flushes nothing to the disk.
    QElapsedTimer cpTime;
    const double cpCpu0 = childrenCpu();
    cpTime.start();
    if (QProcess::execute("cp", {"-r", notesA, home + "-cp"}) != 0) return fail("cp did not copy");
    const double cpMs = ms(cpTime);
    const double cpCpu = childrenCpu() - cpCpu0;
    toCp.push_back(first / cpMs);
    std::printf("new member %d's first sync of %lld kesps with their pictures: %.0f ms (load average %.2f; CPU: "
                "the board %.2f s, the service %.2f s); cp -r of the same notes folder %.0f ms (%.1fx; CPU %.2f s)",
                m + 1, static_cast<long long>(all), first, load, cpu, serviceCpu, cpMs, first / cpMs, cpCpu);
    if (withRsync) {
      const double copy = rsyncInto(home + "-rsync");
      if (copy < 0) return fail("rsync did not copy");
      toRsync.push_back(first / copy);
      std::printf(", rsync over loopback %.0f ms (%.1fx)", copy, first / copy);
    }
    std::printf("\n");
  }
  {
    // Idle again, each board now holding the big project.
    Board& c = *newBoards.front();
    const double a0 = cpuOf(a.pid()), b0 = cpuOf(b.pid()), c0 = cpuOf(c.pid());
    QElapsedTimer idle;
    idle.start();
    std::this_thread::sleep_for(std::chrono::seconds(std::max(10, idleSeconds / 3)));
    const double s = ms(idle) / 1000;
    std::printf("idle boards holding the %lld-kesp project for %.0f s: CPU A %.2f %%, B %.2f %%, a new member's %.2f %%\n",
                static_cast<long long>(all), s, (cpuOf(a.pid()) - a0) / s * 100, (cpuOf(b.pid()) - b0) / s * 100,
                (cpuOf(c.pid()) - c0) / s * 100);
  }
  const double byCp = percentile(toCp, 0.5);
  std::printf("ratio first sync/cp: median %.1f of %d", byCp, members);
  if (withRsync) std::printf(", first sync/rsync: median %.1f", percentile(toRsync, 0.5));
  std::printf(" (load average %.2f)\n", loadAverage());
  std::printf("first sync at most 5x a plain copy: %s against rsync over loopback, %s against cp\n",
              !withRsync ? "not measured" : percentile(toRsync, 0.5) <= 5 ? "MET" : "NOT MET",
              byCp <= 5 ? "MET" : "NOT MET");
  return 0;
}
