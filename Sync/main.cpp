// ostrevin-sync: the sync service for shared ostrevin projects.
//
//   ostrevin-sync serve [--data DIR | --db postgresql://…] [options]
//   ostrevin-sync feedback PROJECT-ID [--data DIR | --db postgresql://…]

#include "SyncDb.h"
#include "SyncFiles.h"
#include "SyncHttp.h"
#include "SyncMail.h"
#include "SyncService.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <pthread.h>
#include <algorithm>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

using namespace ostsync;

namespace {

// Runs either the long-lived sync server or a one-off change to one project, chosen by the first
// argument. The parser fills one options record, which is checked and given its defaults before a
// folder or the database is touched. Both commands then prepare the private folders and open the
// database; the feedback command makes its one update there and exits. Serving goes on to pick a
// mailer, build the service over database, files and mailer, clear leftovers, bind, and block in
// the server's run call until a signal stops it. A refusal along the way ends the process with
// status 2.
const char* const kUsage =
    "usage: ostrevin-sync serve [--data DIR | --db postgresql://...] [--files DIR]\n"
    "                           [--listen ADDRESS] [--port N] [--tls-cert FILE --tls-key FILE]\n"
    "                           [--behind-proxy] [--smtp HOST:PORT --mail-from ADDRESS]\n"
    "                           [--cap BYTES] [--threads N] [--address URL]\n"
    "       ostrevin-sync feedback PROJECT-ID [--data DIR | --db postgresql://...]\n";

std::mutex logMutex;

// Builds the stamp in local buffers, with gmtime_r rather than the shared result of gmtime, so
// only the write needs the lock and lines from different threads don't mix. The stamp is UTC, such
// as 2025-03-04T10:20:30Z: 20 characters, well within the buffer.
void logLine(const std::string& line) {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  std::lock_guard lock(logMutex);
  std::cerr << stamp << " " << line << std::endl;
}

int fail(const std::string& why) {
  std::cerr << "ostrevin-sync: " << why << "\n";
  return 2;
}

struct Options {
  std::string command;
  std::string project;
  std::string data;
  std::string db;
  std::string files;
  std::string smtp;
  std::string mailFrom;
  std::string address;
  // 1 << 30 is 1,073,741,824 bytes (1 GiB), the account cap unless --cap replaces it.
  long long cap = 1LL << 30;
  HttpOptions http;
};

// Returns nothing on success, else the message to print. Options may come in any order and a
// repeated one takes its last value; defaults that depend on other options are filled in after the
// loop.
std::optional<std::string> parse(int argc, char** argv, Options& o) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return std::string(kUsage);
  o.command = args[0];
  std::size_t i = 1;
  if (o.command == "feedback") {
    if (args.size() < 2) return std::string(kUsage);
    o.project = args[1];
    i = 2;
  } else if (o.command != "serve") {
    return std::string(kUsage);
  }
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Moves i onto the value, so the loop's own step then goes past it: with "serve --port 80", i
    // goes from 1 to 2 here and to 3 in the loop. The name a still refers to the option, not to
    // its value.
    const auto value = [&]() -> std::optional<std::string> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    const auto number = [&](long long& out) {
      const auto v = value();
      if (!v) return false;
      try {
        std::size_t used = 0;
        out = std::stoll(*v, &used);
        // The whole text must be a number: "80x" stops after two of three characters and is
        // refused. Text without digits, or a number too large for long long, makes stoll throw,
        // which is refused as well.
        return used == v->size() && out >= 0;
      } catch (const std::exception&) {
        return false;
      }
    };
    long long n = 0;
    std::optional<std::string> v;
    if (a == "--behind-proxy") {
      o.http.behindProxy = true;
    } else if (a == "--port" || a == "--threads" || a == "--cap") {
      if (!number(n)) return a + " needs a number";
      if (a == "--port") o.http.port = static_cast<int>(n);
      if (a == "--threads") o.http.threads = std::max(1, static_cast<int>(n));
      if (a == "--cap") o.cap = n;
    } else if (!(v = value())) {
      return a + " needs a value\n" + kUsage;
    } else if (a == "--data") {
      o.data = *v;
    } else if (a == "--db") {
      o.db = *v;
    } else if (a == "--files") {
      o.files = *v;
    } else if (a == "--listen") {
      o.http.address = *v;
    } else if (a == "--tls-cert") {
      o.http.certFile = *v;
    } else if (a == "--tls-key") {
      o.http.keyFile = *v;
    } else if (a == "--smtp") {
      o.smtp = *v;
    } else if (a == "--mail-from") {
      o.mailFrom = *v;
    } else if (a == "--address") {
      // Goes into mails as it is: one plain http(s) address, nothing else.
      const bool web = v->rfind("https://", 0) == 0 || v->rfind("http://", 0) == 0;
      // The unsigned parameter keeps the bytes of UTF-8 letters above 0x7f; as negative chars they
      // would count as control characters.
      if (!web || std::any_of(v->begin(), v->end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        return std::string("--address takes an http:// or https:// address");
      o.address = *v;
    } else {
      return "unknown option " + a + "\n" + kUsage;
    }
  }
  if (!o.db.empty() && o.db.rfind("postgresql://", 0) != 0 && o.db.rfind("postgres://", 0) != 0)
    return std::string("--db takes a postgresql:// address");
  if (o.data.empty()) {
    const char* home = std::getenv("HOME");
    o.data = std::string(home && *home ? home : ".") + "/.local/share/ostrevin-sync";
  }
  // Must follow the default for data: with HOME=/home/me and neither option given, files go to
  // /home/me/.local/share/ostrevin-sync/files.
  if (o.files.empty()) o.files = o.data + "/files";
  return std::nullopt;
}

// Each connection takes a file descriptor: the soft limit (often 1,024)
// goes up to the hard one the operator allows.
void raiseFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) logLine("cannot raise the open-file limit");
}

// A folder that already exists is no error, and its mode is narrowed too, which the umask alone
// would not do. Sets why only on failure.
bool makePrivateFolder(const std::string& folder, std::string* why) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    *why = "cannot make " + folder + ": " + ec.message();
    return false;
  }
  ::chmod(folder.c_str(), 0700);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (const auto why = parse(argc, argv, o)) return fail(*why);
  if (o.command == "serve") {
    if (const auto refused = refuseOptions(o.http)) return fail(*refused);
  }
  // What the service writes is its users' alone.
  ::umask(077);
  std::string why;
  // With --db there is no SQLite file to hold, so the data folder is not prepared for its own
  // sake. The files folder is needed either way.
  if (o.db.empty() && !makePrivateFolder(o.data, &why)) return fail(why);
  if (!makePrivateFolder(o.files, &why)) return fail(why);

  std::unique_ptr<Db> db;
  try {
    db = Db::open(DbPlace{o.db, o.data + "/sync.sqlite"}, o.command == "serve" ? o.http.threads : 1,
                  o.command == "serve" ? databaseConnections(o.http) : 1);
  } catch (const DbError& e) {
    return fail(e.what());
  }

  if (o.command == "feedback") {
    bool found = false;
    db->transaction([&](DbConnection& c) {
      // RETURNING gives back a row only when the id matched, so an empty result means there is no
      // such project.
      found = !c.query("UPDATE projects SET feedback = 1 WHERE id = $1 RETURNING id", {o.project}).empty();
    });
    if (!found) return fail("no project " + o.project);
    std::cout << "project " << o.project << " now takes feedback about ostrevin\n";
    return 0;
  }

  std::unique_ptr<Mailer> mailer;
  if (!o.smtp.empty()) {
    // Splits at the last colon, so "[::1]:587" gives host "[::1]" and port 587. Without a colon
    // the port stays 25; a port that is not a number reads as 0 and is refused below.
    const std::size_t colon = o.smtp.rfind(':');
    int port = 25;
    std::string host = o.smtp;
    if (colon != std::string::npos) {
      host = o.smtp.substr(0, colon);
      port = std::atoi(o.smtp.c_str() + colon + 1);
    }
    if (host.empty() || port <= 0 || port > 65535) return fail("--smtp takes HOST:PORT");
    if (!plausibleEmail(o.mailFrom)) return fail("--smtp needs --mail-from with the address mails come from");
    mailer = std::make_unique<SmtpMailer>(host, port, o.mailFrom);
  } else if (isLoopbackAddress(o.http.address) && !o.http.behindProxy) {
    // Links in the log sign anyone in who reads it, so this is only for a
    // service that serves its own machine.
    mailer = std::make_unique<LogMailer>(logLine);
  } else {
    return fail("name a mail relay with --smtp and --mail-from: sign-in links go to the log only when the service "
                "listens on a loopback address");
  }

  FolderFileStore files(o.files);
  SyncConfig config;
  config.accountCap = o.cap;
  config.log = logLine;
  SyncService service(*db, files, *mailer, config);
  // Uploads a killed process left half-written, and files it kept without
  // charging them to anyone, go before serving.
  service.sweepFiles();
  raiseFileLimit();
  SyncHttpServer server(service, o.http, logLine);
  if (const auto refused = server.bind()) return fail(*refused);

  // SIGINT and SIGTERM end the service; every other thread keeps them
  // blocked so that this one alone takes them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  // Threads started from here on inherit this mask, so it must be set before the stopper and
  // before run; sigwait also needs the signals blocked.
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // Writing to a connection the other side has closed then fails with an error instead of ending
  // the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::thread stopper([&] {
    int signal = 0;
    sigwait(&stopSignals, &signal);
    server.stop();
  });
  stopper.detach();

  const std::string scheme = o.http.certFile.empty() ? "http" : "https";
  // Without --address, the address it listens on, when that is one a
  // person can reach: not a wildcard, not one behind a proxy.
  const bool wildcard = o.http.address == "0.0.0.0" || o.http.address == "::" || o.http.address == "[::]";
  if (!o.address.empty())
    service.setAddress(o.address);
  else if (!wildcard && !o.http.behindProxy)
    service.setAddress(scheme + "://" + o.http.address + ":" + std::to_string(server.port()));
  std::cout << "listening " << scheme << "://" << o.http.address << ":" << server.port() << " ("
            << db->engineName() << ")" << std::endl;
  logLine("serving with " + std::string(db->engineName()));
  server.run();
  logLine("stopped");
  return 0;
}
