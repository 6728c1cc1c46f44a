/*
 * Starts the board program as a child process, learns its port from its output and sends it HTTP
 * requests, and prepares environments and program copies for tests that run the programs
 * themselves. A BoardProcess has its port once its constructor has read the address line; get and
 * post then go through request, which makes a client, sends and turns the result into a Reply. A
 * request without an answer gives a default Reply and no exception. The environments are built on
 * boardEnvironment, which keeps the board settings of the person running the tests out. The
 * process is killed at the latest when its object is destroyed.
 */
#include "support/BoardProcess.h"

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <chrono>

namespace testsupport {

namespace {
// Bounds the wait for the address line as well as the waits for the process to end.
constexpr int kStartTimeoutMs = 15000;
constexpr auto kHttpTimeout = std::chrono::seconds(30);

httplib::Headers toHeaders(const std::multimap<std::string, std::string>& h) {
  httplib::Headers out;
  for (const auto& [k, v] : h) out.emplace(k, v);
  return out;
}

Reply fromResult(const httplib::Result& r) {
  Reply reply;
  // No answer at all, such as a refused connection or a time-out, leaves the Reply at its
  // defaults.
  if (!r) return reply;
  reply.status = r->status;
  for (const auto& [k, v] : r->headers) reply.headers.emplace(k, v);
  reply.body = QByteArray::fromStdString(r->body);
  return reply;
}

// Made anew for each request, so no connection is kept open from one request to the next.
httplib::Client client(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(kHttpTimeout);
  c.set_read_timeout(kHttpTimeout);
  c.set_write_timeout(kHttpTimeout);
  return c;
}

}  // namespace

QString boardProgram() { return QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board"); }

// Starts from the environment of the test run, so PATH and the like still work, and removes the
// home and port variables under three prefixes. KESP_HOME is among those removed, so it has to be
// inserted after the loop.
QProcessEnvironment boardEnvironment(const QString& dataFolder) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* prefix : {"KESP_", "VESK_", "GRAVINELS_"}) {
    env.remove(QLatin1String(prefix) + QStringLiteral("HOME"));
    env.remove(QLatin1String(prefix) + QStringLiteral("BOARD_PORT"));
  }
  env.insert(QStringLiteral("KESP_HOME"), dataFolder);
  return env;
}

// Gives up at the first step that fails and leaves what was already copied. QFile::copy does not
// overwrite, so a folder that already holds the program makes the call fail.
std::optional<QString> copyProgram(const QString& folder, const QStringList& modules) {
  const QString bundle = QStringLiteral(OSTREVIN_BUNDLE_DIR);
  const QString program = folder + QStringLiteral("/ostrevin");
  if (!QDir().mkpath(folder) || !QFile::copy(bundle + QStringLiteral("/ostrevin"), program) ||
      !QFile::setPermissions(program, QFile::ReadOwner | QFile::ExeOwner))
    return std::nullopt;
  for (const QString& module : modules) {
    // A module may be a relative path: "a/b.so" first makes folder/a, then copies the file into
    // it.
    const QString copy = folder + QLatin1Char('/') + module;
    if (!QDir().mkpath(QFileInfo(copy).path()) || !QFile::copy(bundle + QLatin1Char('/') + module, copy))
      return std::nullopt;
  }
  return program;
}

// Asks the program to end and kills it if it has not done so in 5 seconds; with the second wait
// this takes at most about 10 seconds.
void stopProgram(QProcess& p) {
  constexpr int kStopBound = 5000;  // ms for a program to end
  if (p.state() == QProcess::NotRunning) return;
  p.terminate();
  if (!p.waitForFinished(kStopBound)) {
    p.kill();
    p.waitForFinished(kStopBound);
  }
}

// Reads the Linux list of a process's memory mappings, which names the libraries and files it has
// loaded. A process that is gone gives an empty result.
QByteArray mappedFiles(qint64 pid) {
  QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
  return maps.open(QIODevice::ReadOnly) ? maps.readAll() : QByteArray();
}

QProcessEnvironment programEnvironment(const QString& dataFolder, const QString& userFolder, const QString& display,
                                       int boardPort) {
  // Comes first because it removes the board port, which is set again below.
  QProcessEnvironment env = boardEnvironment(dataFolder);
  for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
    env.insert(QString::fromLatin1(name), userFolder + QLatin1Char('/') + QString::fromLatin1(name));
  env.insert(QStringLiteral("DISPLAY"), display);
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
  env.insert(QStringLiteral("KESP_BOARD_PORT"), QString::number(boardPort));
  env.insert(QStringLiteral("KESP_NO_PROMPT"), QStringLiteral("1"));
  // Points to a socket path inside the test's own folder, which keeps the program off the session
  // bus of the desktop it runs on.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=") + userFolder + QStringLiteral("/no-bus"));
  return env;
}

QString Reply::contentType() const { return header("Content-Type"); }

// Header names are compared without regard to case, as HTTP asks. The first match is returned, and
// an absent header gives a null string.
QString Reply::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (QString::fromStdString(k).compare(QString::fromStdString(name), Qt::CaseInsensitive) == 0)
      return QString::fromStdString(v);
  }
  return {};
}

QJsonObject Reply::object() const { return QJsonDocument::fromJson(body).object(); }

Reply request(int port, const QString& target, const std::multimap<std::string, std::string>& headers) {
  auto c = client(port);
  return fromResult(c.Get(target.toStdString(), toHeaders(headers)));
}

Reply request(int port, const QString& target, const QByteArray& body, const QString& contentType,
              const std::multimap<std::string, std::string>& headers) {
  auto c = client(port);
  return fromResult(c.Post(target.toStdString(), toHeaders(headers), body.toStdString(), contentType.toStdString()));
}

// Blocks until the board has printed its address. If the program does not start, ends early or
// prints no address in time, the constructor just returns, so a test has to check started() first.
BoardProcess::BoardProcess(const QString& dataFolder, const QStringList& settings) {
  QProcessEnvironment env = boardEnvironment(dataFolder);
  // Splits at the first equals sign, so a value may hold more of them: "A=b=c" sets A to "b=c".
  // Coming last, a setting can also override what boardEnvironment put in.
  for (const QString& setting : settings)
    env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
  process_.setProcessEnvironment(env);
  // Standard error goes to a file so that a chatty board never blocks on a
  // full pipe.
  errPath_ = dataFolder + QStringLiteral(".stderr.log");
  // Appending keeps the messages of an earlier board when a test starts a second one on the same
  // data folder.
  process_.setStandardErrorFile(errPath_, QIODevice::Append);
  // Port 0 lets the system pick a free port, so boards of several tests can run side by side. The
  // real number is known only from the output.
  process_.start(boardProgram(), {QStringLiteral("serve"), QStringLiteral("--no-open"), QStringLiteral("--port"), QStringLiteral("0")});
  if (!process_.waitForStarted(kStartTimeoutMs)) return;
  QByteArray out;
  QElapsedTimer t;
  t.start();
  static const QRegularExpression re(QStringLiteral(R"(listening on http://127\.0\.0\.1:(\d+))"));
  while (t.elapsed() < kStartTimeoutMs) {
    // A false result may just mean 200 ms of silence, so the loop ends early only if the process
    // is no longer running. A board that fails at its start then does not cost the full 15
    // seconds.
    if (!process_.waitForReadyRead(200) && process_.state() != QProcess::Running) break;
    out += process_.readAllStandardOutput();
    if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) {
      port_ = m.captured(1).toInt();
      return;
    }
  }
}

BoardProcess::~BoardProcess() { kill(); }

// True only if the board was running, ended in time and returned 0. Dying from the signal counts
// as a crash, so the board has to handle the request to end.
bool BoardProcess::terminate() {
  if (process_.state() == QProcess::NotRunning) return false;
  process_.terminate();
  if (!process_.waitForFinished(kStartTimeoutMs)) {
    kill();
    return false;
  }
  return process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
}

// Does not ask the board to end, and is also true if it already has.
bool BoardProcess::waitForEnd() {
  return process_.state() == QProcess::NotRunning || process_.waitForFinished(kStartTimeoutMs);
}

void BoardProcess::kill() {
  if (process_.state() != QProcess::NotRunning) {
    process_.kill();
    process_.waitForFinished(kStartTimeoutMs);
  }
}

// Reads the file anew on each call, so it works while the board runs as well as after it has
// ended.
QString BoardProcess::log() {
  QFile f(errPath_);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

Reply BoardProcess::get(const QString& target, const std::multimap<std::string, std::string>& headers) const {
  return request(port_, target, headers);
}

Reply BoardProcess::post(const QString& target, const QJsonObject& body) const {
  return postRaw(target, QJsonDocument(body).toJson(QJsonDocument::Compact), QStringLiteral("application/json"));
}

Reply BoardProcess::postRaw(const QString& target, const QByteArray& body, const QString& contentType,
                            const std::multimap<std::string, std::string>& headers) const {
  return request(port_, target, body, contentType, headers);
}

}  // namespace testsupport
