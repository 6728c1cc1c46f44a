// The board under load and attack: other users' connections, floods of
// header lines, compressed and oversized bodies, many event streams,
// pipelined requests, private files, and what a record's paths may show.

#include "BoardHttp.h"
#include "BoardTestSupport.h"
#include "Routes.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <arpa/inet.h>
#include <memory>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace boardtest;

namespace {

// The board's own server in this process, with a stand-in for the kernel's
// answer about whose a connection is: connections from 127.0.0.2 play
// another user.
class InProcessBoard {
 public:
  explicit InProcessBoard(const QString& data) : store_(data, &events_), board_{store_, events_} {
    addBoardRoutes(router_, board_);
    http_ = std::make_unique<BoardHttpServer>(
        router_, events_, [](std::uint32_t peer, std::uint16_t, std::uint32_t, std::uint16_t) -> std::optional<uid_t> {
          return peer == htonl(0x7F000002) ? ::geteuid() + 1 : ::geteuid();
        });
    const auto bound = http_->bind(0);
    if (bound) port_ = *bound;
    serving_ = std::thread([this] { http_->run(); });
  }
  ~InProcessBoard() {
    http_->stop();
    serving_.join();
  }
  int port() const { return port_; }

 private:
  EventHub events_;
  BoardStore store_;
  Board board_;
  BoardRouter router_;
  std::unique_ptr<BoardHttpServer> http_;
  int port_ = 0;
  std::thread serving_;
};

int statusOf(const std::string& answer) {
  if (answer.rfind("HTTP/1.1 ", 0) != 0 || answer.size() < 12) return 0;
  return std::stoi(answer.substr(9, 3));
}

std::string bodyOf(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

QString errorOf(const std::string& answer) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(bodyOf(answer))).object().value("error").toString();
}

mode_t modeOf(const QString& path) {
  struct stat st {};
  ::lstat(QFile::encodeName(path).constData(), &st);
  return st.st_mode & 0777;
}

class BoardLimits : public BoardTest {};

}  // namespace

TEST(BoardLimitsInProcess, AnotherUsersConnectionsAreClosedUnreadAndNeverDelayTheOwner) {
  QTemporaryDir dir;
  InProcessBoard board(dir.path() + "/data");
  ASSERT_GT(board.port(), 0);
  const std::string ask = requestHead("GET", "/__notes/projects", board.port(), "Connection: close\r\n");

  // Slow connections of another user, each with a byte of a head sent.
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawConnection>(board.port(), "127.0.0.2"));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->send("G");
  }
  // The owner is answered while they are open.
  RawConnection owner(board.port());
  ASSERT_TRUE(owner.send(ask));
  const std::string answer = owner.read();
  EXPECT_EQ(statusOf(answer), 200) << answer;
  EXPECT_NE(bodyOf(answer).find("\"projects\""), std::string::npos);
  // Every one of them was closed with no answer at all, whole request or not.
  for (auto& c : slow) EXPECT_TRUE(c->closedWithoutAnswer());
  RawConnection whole(board.port(), "127.0.0.2");
  whole.send(ask);
  EXPECT_TRUE(whole.closedWithoutAnswer());
}

// A board serves clients that connect for each request for as long as it
// runs: however many connections come and go (lists, searches, a change,
// event streams, refusals, connections that send nothing), its threads and
// the memory its allocator hands out stay as they were after the first few.
TEST(BoardLimitsInProcess, ManyShortConnectionsLeaveTheBoardsThreadsAndMemoryAsTheyWere) {
  constexpr int kWarmRounds = 150, kRounds = 150;
  // A leak of a few dozen bytes a connection shows; what the first requests
  // of every handler thread make and keep does not.
  constexpr double kMostGrowth = 96 * 1024;
  QTemporaryDir dir;
  const QString data = dir.path() + "/data";
  QString id;
  {
    // Listed from the index file this store leaves, as a restarted board lists.
    ASSERT_TRUE(QDir().mkpath(dir.path() + "/shop"));
    BoardStore store(data);
    id = store.registry().addProject({dir.path() + "/shop", std::nullopt})->id;
    auto p = store.registry().project(id);
    for (int i = 1; i <= 50; ++i)
      ASSERT_TRUE(store.kesps().insertKesp(*p, QJsonObject{{"id", *store.kesps().reserveNumber(*p)},
                                                             {"text", QString("login form %1 flickers").arg(i)},
                                                             {"status", "todo"}}).ok());
  }
  InProcessBoard board(data);
  ASSERT_GT(board.port(), 0);
  const std::string project = "/__notes/p/" + id.toStdString();
  const std::string edit = R"({"id":7,"text":"login form 7 flickers"})";  // as it is: nothing written
  const std::vector<std::string> asks = {
      requestHead("GET", project + "/list", board.port(), "Connection: close\r\n"),
      requestHead("GET", project + "/list?only=ids&q=login", board.port(), "Connection: close\r\n"),
      requestHead("POST", project + "/edit", board.port(),
                  "Connection: close\r\nContent-Type: application/json\r\nContent-Length: " +
                      std::to_string(edit.size()) + "\r\n") +
          edit,
      requestHead("GET", "/__notes/events", board.port()),
      requestHead("GET", "/__notes/projects", board.port(), "Connection: close\r\n"),
      requestHead("GET", "/__notes/projects", board.port() + 1, "Connection: close\r\n"),  // another Host: refused
      "NOT HTTP AT ALL\r\n\r\n",
      "",  // connects, sends nothing, leaves
  };
  const auto rounds = [&](int count) {
    for (int round = 0; round < count; ++round) {
      for (const std::string& ask : asks) {
        RawConnection c(board.port());
        ASSERT_TRUE(c.connected());
        if (ask.empty()) continue;
        ASSERT_TRUE(c.send(ask));
        // An event stream answers with its head and stays open: read that
        // much, then leave it.
        const std::string answer = c.read(ask.find("/events") != std::string::npos ? "\n\n" : "");
        ASSERT_GT(statusOf(answer), 0) << ask;
      }
    }
  };
  rounds(kWarmRounds);
  const qsizetype threads = threadCount();
  const std::size_t heap = heapInUse();
  rounds(kRounds);
  // The last connections may still be closing on the board's side, their
  // buffers held a moment: what lasts is read once they are gone. A leak
  // stays.
  const auto growth = [&] { return static_cast<double>(heapInUse()) - static_cast<double>(heap); };
  EXPECT_TRUE(testsupport::spinUntil([&] { return threadCount() == threads && growth() < kMostGrowth; }))
      << "threads " << threadCount() << " (were " << threads << "), " << growth() << " bytes more in use";
}

TEST_F(BoardLimits, HeadFloodsAreRefusedAndTheBoardGoesOn) {
  const int port = board->port();
  struct Case {
    const char* what;
    std::string head;
  };
  std::string manyLines, longLine = "X-Long: " + std::string(40 * 1024, 'a') + "\r\n";
  for (int i = 0; i < 200; ++i) manyLines += "X-" + std::to_string(i) + ": 1\r\n";
  const Case cases[] = {
      {"a header line past the head's size", requestHead("GET", "/__notes/projects", port, longLine)},
      {"more header lines than a head may have", requestHead("GET", "/__notes/projects", port, manyLines)},
  };
  for (const Case& c : cases) {
    RawConnection conn(port);
    conn.send(c.head);
    const std::string answer = conn.read();
    EXPECT_EQ(statusOf(answer), 431) << c.what << ": " << answer;
    EXPECT_FALSE(errorOf(answer).isEmpty()) << c.what;
  }

  // Millions of header lines: the board answers once the head is past its
  // size and stops reading, long before the flood is sent.
  RawConnection flood(port);
  std::string lines;
  for (int i = 0; i < 10000; ++i) lines += "X-Flood: 0123456789\r\n";
  flood.send("GET /__notes/projects HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n");
  size_t sent = 0;
  for (int i = 0; i < 150 && flood.send(lines); ++i) sent += lines.size();
  EXPECT_LT(sent, 33u * 1024 * 1024) << "the board kept reading the flood";
  EXPECT_EQ(board->get("/__notes/projects").status, 200);
}

TEST_F(BoardLimits, AHeadThatTricklesInIsCutOffAtItsDeadline) {
  // A byte every half second would keep a time-out that restarts with each
  // byte waiting for ever; the head as a whole has a deadline.
  constexpr int kTrickleBytes = 60;
  constexpr auto kTrickleEvery = std::chrono::milliseconds(500);
  RawConnection conn(board->port());
  ASSERT_TRUE(conn.send("GET /__notes/projects HTTP/1.1\r\n"));
  bool closed = false;
  for (int i = 0; i < kTrickleBytes && !closed; ++i) {
    std::this_thread::sleep_for(kTrickleEvery);
    closed = !conn.send("X");
  }
  EXPECT_TRUE(closed) << "the board still read the head after " << kTrickleBytes / 2 << " s";
  EXPECT_EQ(board->get("/__notes/projects").status, 200);
}

TEST_F(BoardLimits, CompressedAndOversizedBodiesAreRefusedWhateverTheirEncoding) {
  const QString p = addProject("bodies");
  const int port = board->port();
  const std::string target = "/__notes/p/" + p.toStdString() + "/";
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* what;
    std::string head;
    std::string body;
    int status;
  };
  const std::string small = "{\"text\":\"x\"}";
  const Case cases[] = {
      {"a gzip body", requestHead("POST", target, port, json + "Content-Encoding: gzip\r\nContent-Length: 20\r\n"),
       std::string(20, '\x1f'), 415},
      {"a gzip transfer", requestHead("POST", target, port, json + "Transfer-Encoding: gzip, chunked\r\n"),
       "5\r\n\x1f\x8b\x08\x00\x00\r\n0\r\n\r\n", 415},
      {"a length past the cap", requestHead("POST", target, port, json + "Content-Length: 70000000\r\n"), "{", 413},
  };
  for (const Case& c : cases) {
    RawConnection conn(port);
    conn.send(c.head + c.body);
    const std::string answer = conn.read();
    EXPECT_EQ(statusOf(answer), c.status) << c.what << ": " << answer;
    EXPECT_FALSE(errorOf(answer).isEmpty()) << c.what;
  }

  // A chunked body grows past the cap without announcing its length.
  {
    RawConnection conn(port);
    conn.send(requestHead("POST", target, port, json + "Transfer-Encoding: chunked\r\n"));
    const std::string chunk = "100000\r\n" + std::string(0x100000, ' ') + "\r\n";
    conn.send("1\r\n{\r\n");
    for (int i = 0; i < 70 && conn.send(chunk); ++i) {
    }
    const std::string answer = conn.read();
    EXPECT_EQ(statusOf(answer), 413) << answer.substr(0, 200);
  }
  EXPECT_TRUE(notes(p).isEmpty());

  // A chunked body within the cap, and a POST that announces no body at all,
  // are answered.
  {
    RawConnection conn(port);
    conn.send(requestHead("POST", target, port, json + "Transfer-Encoding: chunked\r\nConnection: close\r\n") +
              "c\r\n" + small + "\r\n0\r\n\r\n");
    const std::string answer = conn.read();
    EXPECT_EQ(statusOf(answer), 200) << answer;
  }
  {
    RawConnection conn(port);
    conn.send(requestHead("POST", target, port, json + "Connection: close\r\n"));
    const std::string answer = conn.read();
    EXPECT_EQ(statusOf(answer), 400) << answer;
    EXPECT_FALSE(errorOf(answer).isEmpty());
  }
  EXPECT_EQ(notes(p).size(), 1);
}

TEST_F(BoardLimits, PipelinedRequestsAreAnsweredInOrder) {
  const QString p = addProject("pipe");
  const int port = board->port();
  const std::string post = "{\"text\":\"first\"}";
  RawConnection conn(port);
  conn.send(requestHead("POST", "/__notes/p/" + p.toStdString() + "/", port,
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(post.size()) + "\r\n") +
            post + requestHead("GET", "/__notes/p/" + p.toStdString() + "/list", port) +
            requestHead("GET", "/__notes/nothing-here", port, "Connection: close\r\n"));
  const std::string answer = conn.read();
  const size_t first = answer.find("HTTP/1.1 200");
  const size_t second = answer.find("HTTP/1.1 200", first + 1);
  const size_t third = answer.find("HTTP/1.1 404");
  ASSERT_NE(first, std::string::npos) << answer;
  ASSERT_NE(second, std::string::npos) << answer;
  ASSERT_NE(third, std::string::npos) << answer;
  EXPECT_LT(second, third);
  // The list, answered after the post, holds the kesp it made.
  EXPECT_NE(answer.find("\"first\"", second), std::string::npos);
}

// A large body that comes in pieces, with the next request right behind
// it, is read whole: its pictures become their files byte for byte, a long
// data URL where no picture goes stays the text it was, and the next
// request is answered after it.
TEST_F(BoardLimits, ALargeBodyInPiecesIsReadWholeAndTheNextRequestFollows) {
  const QString p = addProject("large");
  const int port = board->port();
  QByteArray shot(600 * 1024, Qt::Uninitialized), full(700 * 1024, Qt::Uninitialized);
  std::uint32_t seed = 1;
  for (QByteArray* picture : {&shot, &full}) {
    for (char& c : *picture) c = static_cast<char>((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  const QString kept = dataUrl(full.left(5000), "image/png");
  const QByteArray body = QJsonDocument(QJsonObject{{"text", kept},
                                                    {"image", dataUrl(shot)},
                                                    {"imageFull", dataUrl(full)},
                                                    {"pasted", QJsonArray{dataUrl(shot.left(3000), "image/png")}}})
                              .toJson(QJsonDocument::Compact);
  const std::string target = "/__notes/p/" + p.toStdString() + "/";
  RawConnection conn(port);
  conn.send(requestHead("POST", target, port,
                        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n") +
            body.left(1000).toStdString());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (qsizetype at = 1000; at < body.size(); at += 256 * 1024) conn.send(body.mid(at, 256 * 1024).toStdString());
  conn.send(requestHead("GET", target + "list", port, "Connection: close\r\n"));
  const std::string answer = conn.read();
  const size_t first = answer.find("HTTP/1.1 200");
  ASSERT_NE(first, std::string::npos) << answer.substr(0, 400);
  EXPECT_NE(answer.find("{\"id\":1}", first), std::string::npos) << answer.substr(0, 400);
  EXPECT_NE(answer.find("HTTP/1.1 200", first + 1), std::string::npos);

  const QString folder = sandbox.dir.path() + "/large/notes/inbox/";
  EXPECT_EQ(readFile(folder + "0001-shot.jpg"), shot);
  EXPECT_EQ(readFile(folder + "0001-full.jpg"), full);
  EXPECT_EQ(readFile(folder + "0001-paste1.png"), shot.left(3000));
  const QJsonObject record = QJsonDocument::fromJson(readFile(folder + "0001.json")).object();
  EXPECT_EQ(record.value("text").toString(), kept);
  EXPECT_EQ(record.value("paste1").toString(), "notes/inbox/0001-paste1.png");
}

TEST_F(BoardLimits, HundredsOfEventStreamsDoNotHoldOtherRequests) {
  const QString p = addProject("streams");
  const int port = board->port();
  std::vector<std::unique_ptr<RawConnection>> streams;
  for (int i = 0; i < 200; ++i) {
    streams.push_back(std::make_unique<RawConnection>(port));
    ASSERT_TRUE(streams.back()->send(requestHead("GET", "/__notes/events", port, "Accept: text/event-stream\r\n")));
  }
  for (auto& s : streams) ASSERT_NE(s->read(": ostrevin board events").find("200 OK"), std::string::npos);
  // With every stream open, requests are answered and each stream hears of
  // the change.
  EXPECT_EQ(board->get("/__notes/projects").status, 200);
  EXPECT_EQ(postKesp(p, {{"text", "heard"}}), 1);
  for (auto& s : streams) EXPECT_NE(s->read("\"added\"").find("\"added\""), std::string::npos);
}

TEST_F(BoardLimits, TheBoardsFilesArePrivateAndOlderOnesAreMended) {
  const QString p = addProject("private");
  postKesp(p, {{"text", "secret"}, {"image", dataUrl("\xff\xd8\xff\xe0 jpeg")}});
  const QString notesDir = sandbox.dir.path() + "/private/notes";
  const QString record = notesDir + "/inbox/0001.json";
  ASSERT_TRUE(QFileInfo::exists(record));
  QStringList files = QDir(notesDir + "/inbox").entryList(QDir::Files);
  ASSERT_GE(files.size(), 2) << files.join(' ').toStdString();
  for (const QString& folder : {sandbox.data(), notesDir, notesDir + "/inbox"})
    EXPECT_EQ(modeOf(folder), 0700u) << folder.toStdString();
  for (const QString& f : files) EXPECT_EQ(modeOf(notesDir + "/inbox/" + f), 0600u) << f.toStdString();
  for (const QString& f : QDir(sandbox.data()).entryList(QDir::Files))
    EXPECT_EQ(modeOf(sandbox.data() + "/" + f), 0600u) << f.toStdString();

  // Files an earlier board left open to all are closed when a board starts.
  board.reset();
  ::chmod(QFile::encodeName(record).constData(), 0644);
  ::chmod(QFile::encodeName(notesDir).constData(), 0755);
  ::chmod(QFile::encodeName(sandbox.data()).constData(), 0755);
  start();
  // Mended while the board already answers.
  EXPECT_TRUE(eventually([&] { return modeOf(record) == 0600u && modeOf(notesDir) == 0700u && modeOf(sandbox.data()) == 0700u; }))
      << std::oct << modeOf(record) << " " << modeOf(notesDir) << " " << modeOf(sandbox.data());
  // The project's own folder is the person's, and keeps its mode.
  EXPECT_EQ(modeOf(sandbox.dir.path() + "/private") & 0700u, 0700u);
}

TEST_F(BoardLimits, BodyCountsHaveLimits) {
  const QString p = addProject("counts");
  // Written as text: building such an object in memory key by key would
  // itself take long.
  QByteArray manyKeys = "{\"text\":\"keys\"";
  for (int i = 0; i < 160000; ++i) manyKeys += ",\"k" + QByteArray::number(i) + "\":null";
  manyKeys += '}';
  QByteArray manyFrames = "{\"text\":\"frames\",\"frames\":[";
  for (int i = 0; i < 5000; ++i)
    manyFrames += (i ? "," : "") + QByteArray("{\"t\":") + QByteArray::number(i) + ",\"image\":\"" +
                  dataUrl("x").toLatin1() + "\"}";
  manyFrames += "]}";
  const struct {
    const char* what;
    QByteArray body;
  } cases[] = {{"keys", manyKeys}, {"frames", manyFrames}};
  for (const auto& c : cases) {
    const Reply r = board->postRaw("/__notes/p/" + p + "/", c.body, "application/json");
    EXPECT_EQ(r.status, 400) << c.what;
    EXPECT_TRUE(r.error().contains("at most")) << c.what << ": " << r.error().toStdString();
  }
  EXPECT_TRUE(QDir(sandbox.dir.path() + "/counts/notes/inbox").entryList(QDir::Files).isEmpty());
  // Nulls within the limit count as not sent.
  QJsonObject someNulls{{"text", "kept"}};
  for (int i = 0; i < 400; ++i) someNulls.insert(QString::number(i), QJsonValue::Null);
  postKesp(p, someNulls);
  const QJsonObject stored = notes(p).at(0).toObject();
  EXPECT_EQ(stored.value("text").toString(), "kept");
  EXPECT_FALSE(stored.contains("7"));
}

TEST_F(BoardLimits, ExportedPathsStayInsideTheProjectFolder) {
  const QString p = addProject("confined");
  const QString folder = sandbox.dir.path() + "/confined";
  QFile::link("/etc", folder + "/etc-link");
  postKesp(p, {{"text", "paths"},
               {"repro", "/etc/shadow"},
               {"frames", QJsonArray{QJsonObject{{"t", 1}, {"shot", "../../root/.bashrc"}},
                                     QJsonObject{{"t", 2}, {"shot", "etc-link/passwd"}},
                                     QJsonObject{{"t", 3}, {"shot", "etc-link/no-such-file"}},
                                     QJsonObject{{"t", 4}, {"shot", "notes/inbox/gone.jpg"}}}}});
  const Reply r = board->get("/__notes/p/" + p + "/export?ids=1&workflow=1");
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  const QString text = r.object().value("text").toString();
  for (const char* outside : {"/etc/shadow", "root/.bashrc", "etc-link/passwd", "etc-link/no-such-file"}) {
    const qsizetype at = text.indexOf(outside);
    ASSERT_GE(at, 0) << outside;
    const QString line = text.mid(at, text.indexOf('\n', at) - at);
    EXPECT_TRUE(line.contains("(refused: outside the project folder)")) << line.toStdString();
    EXPECT_FALSE(line.contains("no longer on disk")) << line.toStdString();
  }
  EXPECT_TRUE(text.contains(folder + "/notes/inbox/gone.jpg (no longer on disk)")) << text.toStdString();
}

TEST_F(BoardLimits, OneBoardPerDataFolder) {
  // A second board on the same data folder does not start, and says which
  // board holds it.
  QProcess second;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KESP_HOME", sandbox.data());
  second.setProcessEnvironment(env);
  second.start(boardProgram(), {"serve", "--no-open", "--port", "0"});
  ASSERT_TRUE(second.waitForFinished(30000));
  EXPECT_NE(second.exitCode(), 0);
  const QString said = QString::fromUtf8(second.readAllStandardError());
  EXPECT_TRUE(said.contains(QString::number(board->port()))) << said.toStdString();
  EXPECT_TRUE(said.contains("already serves")) << said.toStdString();
  const QJsonObject noted = QJsonDocument::fromJson(readFile(sandbox.data() + "/board.port")).object();
  EXPECT_EQ(noted.value("port").toInt(), board->port());

  // A command sent to a port where no board answers names that port and
  // the running board's.
  addProject("cli");
  const CliRun run = runCli({"list", "--port", "1"}, sandbox.folder("cli"), sandbox.data(), board->port());
  EXPECT_NE(run.status, 0);
  EXPECT_TRUE(run.err.contains("port 1")) << run.err.toStdString();
  EXPECT_TRUE(run.err.contains("--port " + QString::number(board->port()))) << run.err.toStdString();
}
