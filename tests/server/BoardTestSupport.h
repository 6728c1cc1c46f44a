#pragma once

// The server tests' sandbox, command line and raw connections around the
// shared board launcher.

#include "support/BoardProcess.h"
#include "support/HeapInUse.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <map>
#include <memory>
#include <string>

#include <unistd.h>

namespace boardtest {

// The board launcher and its requests are shared with the other test groups.
using testsupport::BoardProcess;
using testsupport::boardProgram;
using testsupport::Reply;

// A data folder and a project folder in one temporary folder.
struct Sandbox {
  QTemporaryDir dir;
  QString data() const { return dir.path() + QStringLiteral("/data"); }
  QString folder(const QString& name) const;  // made when missing
};

// How long a run of the command line may take.
inline constexpr int kCliTimeoutMs = 30000;

// Runs the board's command line in `cwd` with the data folder and board port
// given; bounded in time. Gives (exit status, standard output).
struct CliRun {
  int status = -1;
  QString out;
  QString err;
};
CliRun runCli(const QStringList& args, const QString& cwd, const QString& dataFolder, int port);

// A test with its own sandbox and a board started on it, and the calls most
// tests make: add a project, post a kesp, list a project's kesps.
class BoardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sandbox.dir.isValid());
    start();
  }
  void start() {
    board = std::make_unique<BoardProcess>(sandbox.data());
    ASSERT_TRUE(board->started()) << board->log().toStdString();
  }
  // Adds a code folder of the sandbox as a project; gives its id.
  QString addProject(const QString& name);
  // Posts a kesp; gives its number.
  qint64 postKesp(const QString& project, const QJsonObject& body);
  // The project's list, with an optional query.
  QJsonArray notes(const QString& project, const QString& q = {});

  Sandbox sandbox;
  std::unique_ptr<BoardProcess> board;
};

// A plain TCP connection to the board, for what an HTTP client library would
// not send: floods, trickles, pipelined requests. Every read is bounded by
// kRawReadTimeout.
class RawConnection {
 public:
  // Connects to 127.0.0.1:`port`, from the local address `from` when given
  // (another address of the loopback network, such as "127.0.0.2").
  explicit RawConnection(int port, const char* from = nullptr);
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;

  bool connected() const { return fd_ >= 0; }
  // False once the board has closed the connection (or reset it).
  bool send(const std::string& bytes);
  // Reads until the board closes the connection, `until` appears in what was
  // read, or the time-out passes.
  std::string read(const std::string& until = {});
  // Whether the board closed the connection without a byte of answer.
  bool closedWithoutAnswer();
  void closeWrite();

 private:
  int fd_ = -1;
};

// A request head for the board on `port`, with the extra header lines given
// (each ending in "\r\n").
std::string requestHead(const std::string& method, const std::string& target, int port, const std::string& extra = {});

// A small valid data URL of the given type.
QString dataUrl(const QByteArray& bytes, const char* mediaType = "image/jpeg");
QByteArray readFile(const QString& path);
// Writes `bytes` to `path`, making its folders; a failure fails the test.
void writeFile(const QString& path, const QByteArray& bytes);

// What stands for a JPEG picture's bytes where only its first bytes matter.
inline const QByteArray kJpeg("\xFF\xD8\xFFjpeg-bytes", 13);

// How long a test waits for a state the board reaches by itself, and how
// often it looks.
inline constexpr int kEventuallyLooks = 400;
inline constexpr useconds_t kEventuallyPause = 50 * 1000;

// Waits, bounded, until `ready` holds.
template <class Ready>
bool eventually(Ready ready) {
  for (int i = 0; i < kEventuallyLooks; ++i) {
    if (ready()) return true;
    ::usleep(kEventuallyPause);
  }
  return false;
}

// The threads of this process now.
inline qsizetype threadCount() { return QDir("/proc/self/task").entryList(QDir::Dirs | QDir::NoDotAndDotDot).size(); }

// The command line's standard output, read as a JSON object.
QJsonObject json(const CliRun& run);

using ::heapInUse;

}  // namespace boardtest
