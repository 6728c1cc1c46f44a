// How fast two boards agree through the sync service.
//
//   bench_board_sync [KESPS]   (default 10000)
//
// 1. A kesp stored on board A until it is listed on board B, 200 times
//    (B asked to sync at once, as "Sync now" does), against the service's
//    own push and pull of one change in the same run.
// 2. A new member's empty board taking in a project of KESPS kesps, against
//    copying the same notes folder with rsync over loopback.

#include "BoardSyncHarness.h"
#include "../BenchLoad.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <arpa/inet.h>
#include <netinet/in.h>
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

int fail(const char* why) {
  std::fprintf(stderr, "bench_board_sync: %s\n", why);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  const int kesps = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10000;
  QTemporaryDir dir;
  Service service(dir.path(), 0);
  if (service.port() <= 0) return fail("the sync service did not start");
  const Service::Person alice = service.signIn("alice@example.org");
  const Service::Person bob = service.signIn("bob@example.org");
  const Service::Person carol = service.signIn("carol@example.org");
  Board a(dir.path() + "/a", service.url());
  Board b(dir.path() + "/b", service.url());
  if (a.port() <= 0 || b.port() <= 0) return fail("a board did not start");
  a.signedIn(alice, service.url());
  b.signedIn(bob, service.url());
  const QString pa = a.addProject("web");
  const QString pb = b.addProject("web");
  const std::string cloud = call(service.port(), "POST", "/projects", {{"name", "Web"}}, alice.token)
                                .json().value("id").toString().toStdString();
  for (const Service::Person* p : {&bob, &carol}) {
    call(service.port(), "POST", "/projects/" + cloud + "/invite", {{"email", p->email}, {"role", "member"}}, alice.token);
    call(service.port(), "POST", "/join", {{"invite", QString::fromStdString(service.lastCode("kesp://join?invite="))}},
         p->token);
  }
  a.share(pa, QString::fromStdString(cloud));
  b.share(pb, QString::fromStdString(cloud));

  // 1. One kesp across, 200 times.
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

  // 2. A new member's empty board takes in a big project.
  for (int i = 0; i < kesps; ++i) a.postKesp(pa, {{"text", QStringLiteral("bulk %1").arg(i)}, {"title", "Bulk"}});
  if (!until([&] { return a.syncNow(pa).value("pending").toInt(-1) == 0; }, [] {})) return fail("A did not send");
  const qsizetype all = a.notes(pa).size();
  Board c(dir.path() + "/c", service.url());
  c.signedIn(carol, service.url());
  const QString pc = c.addProject("web");
  QElapsedTimer t;
  t.start();
  c.share(pc, QString::fromStdString(cloud));
  if (!until([&] { return c.notes(pc).size() >= all; }, [&] { c.syncNow(pc); })) return fail("C never caught up");
  const double first = ms(t);
  std::printf("new member's first sync of %lld kesps: %.0f ms\n", static_cast<long long>(all), first);

  // The same notes folder through an rsync daemon on loopback.
  const QString conf = dir.path() + "/rsyncd.conf";
  {
    QFile f(conf);
    if (!f.open(QIODevice::WriteOnly)) return fail("cannot write the rsync configuration");
    // The daemon reads the files as their owner, as the board does.
    QTextStream(&f) << "use chroot = no\nmax connections = 4\nuid = " << ::getuid() << "\ngid = " << ::getgid()
                    << "\npid file = " << dir.path() << "/rsyncd.pid\n[notes]\npath = "
                    << dir.path() << "/a/spaces/web/notes\nread only = yes\n";
  }
  const int port = freePort();
  QProcess daemon;
  daemon.start("rsync", {"--daemon", "--no-detach", "--address=127.0.0.1", QStringLiteral("--port=%1").arg(port),
                         "--config=" + conf});
  if (!daemon.waitForStarted(5000)) {
    std::printf("rsync not found: no ratio\n");
    return 0;
  }
  // The daemon listens a moment after it starts: tried again until it answers.
  int rc = -1;
  QElapsedTimer r;
  QElapsedTimer waited;
  waited.start();
  while (rc != 0 && waited.elapsed() < 20000) {
    r.start();
    rc = QProcess::execute("rsync", {"-a", "-q", QStringLiteral("rsync://127.0.0.1:%1/notes/").arg(port),
                                     dir.path() + "/copy/"});
  }
  const double copy = ms(r);
  daemon.kill();
  daemon.waitForFinished(5000);
  if (rc != 0) return fail("rsync did not copy");
  std::printf("rsync of the same notes folder over loopback: %.0f ms\n", copy);
  std::printf("ratio first sync/rsync: %.1f (load average %.2f)\n", first / copy, loadAverage());
  return 0;
}
