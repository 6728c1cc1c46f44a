#pragma once

// The real ostrevin-board on an ephemeral loopback port with its own data
// folder, and plain HTTP requests to it: one launcher for every test group
// that needs the board program.

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>

namespace testsupport {

// The board program of this build.
QString boardProgram();
// The environment a board program gets: this one's, with `dataFolder` as its
// data folder and no board port or data folder of the test's own.
QProcessEnvironment boardEnvironment(const QString& dataFolder);
// A copy of the application program in `folder`, with only the modules
// named (paths below the program's folder, such as "lib/network.so"): the
// program as an install that lacks the others runs it. Its path, or nothing
// when a copy failed.
std::optional<QString> copyProgram(const QString& folder, const QStringList& modules);
// The environment the application gets on `display` beside the board on
// `boardPort` (data in `dataFolder`): its home and XDG folders below
// `userFolder`, no session bus, no first-run questions.
QProcessEnvironment programEnvironment(const QString& dataFolder, const QString& userFolder, const QString& display,
                                       int boardPort);
// Ends `p`: asked to stop, then killed when it has not within five seconds.
void stopProgram(QProcess& p);
// What the process `pid` has mapped (its /proc maps), empty once it is gone.
QByteArray mappedFiles(qint64 pid);

// The answer to one HTTP request.
struct Reply {
  int status = 0;  // 0: no answer
  std::multimap<std::string, std::string> headers;
  QByteArray body;
  bool ok() const { return status >= 200 && status < 300; }
  QString contentType() const;
  QString header(const std::string& name) const;
  QJsonObject object() const;  // the body as a JSON object, empty when it is not one
  QString error() const { return object().value(QStringLiteral("error")).toString(); }
};

// One request to 127.0.0.1:`port`, bounded in time. `body` goes with a POST
// as `contentType`; without a body the request is a GET.
Reply request(int port, const QString& target, const std::multimap<std::string, std::string>& headers = {});
Reply request(int port, const QString& target, const QByteArray& body, const QString& contentType,
              const std::multimap<std::string, std::string>& headers = {});

// A board program running on 127.0.0.1 and the port it chose, with
// `dataFolder` as its data folder (KESP_HOME). Stopped (SIGKILL, then reaped)
// when destroyed.
class BoardProcess {
 public:
  // `settings` are extra environment settings ("NAME=value").
  explicit BoardProcess(const QString& dataFolder, const QStringList& settings = {});
  ~BoardProcess();
  BoardProcess(const BoardProcess&) = delete;
  BoardProcess& operator=(const BoardProcess&) = delete;

  bool started() const { return port_ > 0; }
  int port() const { return port_; }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }
  // What the board wrote to standard error so far (all runs on this data folder).
  QString log();
  void kill();
  // Waits for the board to end by itself; true when it did within the time-out.
  bool waitForEnd();
  // Asks the board to stop (SIGTERM) and waits for it to end; true when it
  // ended by itself with status 0.
  bool terminate();

  Reply get(const QString& target, const std::multimap<std::string, std::string>& headers = {}) const;
  Reply post(const QString& target, const QJsonObject& body) const;
  Reply postRaw(const QString& target, const QByteArray& body, const QString& contentType,
                const std::multimap<std::string, std::string>& headers = {}) const;

 private:
  QProcess process_;
  int port_ = 0;
  QString errPath_;
};

}  // namespace testsupport
