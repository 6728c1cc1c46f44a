// The board's command line, on the data directly and through a running board.

#include "BoardTestSupport.h"
#include "media/VideoFixture.h"
#include "support/Ports.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QThread>

#include <csignal>
#include <memory>
#include <vector>

using namespace boardtest;

namespace {

// A port where no board answers.

}  // namespace

TEST(BoardCli, WorksOnTheDataWhenNoBoardAnswers) {
  Sandbox box;
  const QString folder = box.folder("Shop Front");
  const testsupport::ClosedPort noBoard;
  const int port = noBoard.port();

  CliRun run = runCli({"init"}, folder, box.data(), port);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("shop-front")) << run.out.toStdString();
  EXPECT_TRUE(QFileInfo(folder + "/notes/inbox").isDir());

  run = runCli({"projects", "--json"}, box.dir.path(), box.data(), port);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(json(run).value("projects").toArray().at(0).toObject().value("id").toString(), "shop-front");

  // Kesps written by a board earlier are read from disk.
  {
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    board.post("/__notes/p/shop-front/", {{"text", "Logo is blurry\nOn retina screens"}, {"tag", "ui"}, {"priority", 2},
                                          {"image", dataUrl("jpeg")}, {"pasted", QJsonArray{"", dataUrl("png", "image/png")}}});
    board.post("/__notes/p/shop-front/", {{"text", "Old idea"}, {"status", "backlog"}});
    // A note of one endless line.
    board.post("/__notes/p/shop-front/", {{"text", QString(100000, u'x')}, {"status", "backlog"}});
  }
  run = runCli({"list"}, folder + "/notes", box.data(), port);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const QStringList lines = run.out.trimmed().split('\n');
  ASSERT_EQ(lines.size(), 3) << run.out.left(400).toStdString();
  EXPECT_EQ(lines.at(0), "KESP-3  Backlog  " + QString(120, u'x') + QChar(0x2026)) << "cut, one line";
  EXPECT_EQ(lines.at(1), "KESP-2  Backlog  Old idea");
  EXPECT_EQ(lines.at(2), "KESP-1  Todo  high  #ui  Logo is blurry");

  run = runCli({"list", "tag:ui", "--json"}, folder, box.data(), port);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(json(run).value("notes").toArray().size(), 1);

  run = runCli({"show", "KESP-1"}, folder, box.data(), port);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.startsWith("KESP-1 · Todo · high · #ui\nLogo is blurry\n\nOn retina screens")) << run.out.toStdString();
  const QString shot = QFileInfo(folder).canonicalFilePath() + "/notes/inbox/0001-shot.jpg";
  EXPECT_TRUE(run.out.contains("Screenshot: " + shot)) << run.out.toStdString();
  // A pasted picture taken out of the note names no file.
  EXPECT_EQ(run.out.count("Pasted: "), 1) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("Pasted: " + QFileInfo(folder).canonicalFilePath() + "/notes/inbox/0001-paste2.png\n"));

  run = runCli({"show", "1", "--json"}, folder, box.data(), port);
  ASSERT_EQ(run.status, 0);
  EXPECT_EQ(json(run).value("kesp").toObject().value("shot").toString(), "notes/inbox/0001-shot.jpg");
  EXPECT_EQ(json(run).value("folder").toString(), QFileInfo(folder).canonicalFilePath());
}

TEST(BoardCli, TalksToARunningBoardAndExplainsFailures) {
  Sandbox box;
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  const QString folder = box.folder("api");

  // Added through the board: it knows the project at once.
  CliRun run = runCli({"add", folder, "--name", "API server", "--json"}, box.dir.path(), box.data(), board.port());
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(json(run).value("id").toString(), "api-server");
  EXPECT_EQ(board.get("/__notes/projects").object().value("projects").toArray().size(), 1);
  board.post("/__notes/p/api-server/", {{"text", "500 on login"}});
  run = runCli({"list", "--project", "api-server"}, box.dir.path(), box.data(), board.port());
  EXPECT_EQ(run.out.trimmed(), "KESP-1  Todo  500 on login");
  run = runCli({"list"}, box.folder("api/src/deep"), box.data(), board.port());
  EXPECT_EQ(run.out.trimmed(), "KESP-1  Todo  500 on login") << run.err.toStdString();

  // Outside every project folder, the board's only project is the one.
  run = runCli({"list"}, box.dir.path(), box.data(), board.port());
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(run.out.trimmed(), "KESP-1  Todo  500 on login");

  // With a second project, a terminal saved from above every project taught
  // the board a guess for the person's saves; an agent outside any project
  // folder still gets none.
  ASSERT_EQ(runCli({"add", box.folder("web")}, box.dir.path(), box.data(), board.port()).status, 0);
  ASSERT_EQ(board.post("/__notes/projects/remember", {{"id", "api-server"}, {"app", "terminal"}, {"cwd", box.dir.path()}})
                .status,
            200);

  struct Case {
    QStringList args;
    int status;
    const char* says;
  };
  const Case cases[] = {
      {{"list"}, 1, "no project holds"},
      {{"show", "7", "--project", "api-server"}, 1, "there is no KESP-7 in project api-server"},
      {{"show", "seven", "--project", "api-server"}, 2, "is not a kesp number"},
      {{"list", "--project", "nope"}, 1, "there is no project nope"},
      {{"add", box.dir.path() + "/missing"}, 1, "not added: there is no folder"},
      {{"frobnicate"}, 2, "unknown command"},
      {{"list", "--bogus"}, 2, "unknown option --bogus"},
  };
  for (const Case& c : cases) {
    run = runCli(c.args, box.dir.path(), box.data(), board.port());
    EXPECT_EQ(run.status, c.status) << c.args.join(' ').toStdString();
    EXPECT_TRUE(run.err.contains(QLatin1String(c.says))) << c.args.join(' ').toStdString() << ": " << run.err.toStdString();
  }
}

// The board keeps every kesp in memory and rewrites a kesp from that copy, so
// a command that cannot reach it must not write beside it: the change would
// be lost at the board's next change of the kesp.
TEST(BoardCli, RefusesTheDataWhileItsBoardRunsWithoutAnswering) {
  Sandbox box;
  const QString folder = box.folder("shop");
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started()) << board.log().toStdString();
  ASSERT_EQ(board.post("/__notes/projects/add", {{"path", folder}}).status, 200);
  board.post("/__notes/p/shop/", {{"text", "Cart total is wrong"}});
  const testsupport::ClosedPort elsewhere;

  for (const QStringList& args : {QStringList{"comment", "1", "looked at it"}, QStringList{"progress", "1"},
                                  QStringList{"list"}}) {
    const CliRun run = runCli(args, folder, box.data(), elsewhere.port());
    EXPECT_EQ(run.status, 1) << args.join(' ').toStdString();
    // It names the port it tried and the one where the board runs.
    EXPECT_TRUE(run.err.contains(QStringLiteral("no board answers on port %1").arg(elsewhere.port())))
        << args.join(' ').toStdString() << ": " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("--port %1").arg(board.port())))
        << args.join(' ').toStdString() << ": " << run.err.toStdString();
  }
  board.post("/__notes/p/shop/comment", {{"id", 1}, {"text", "from the board"}, {"by", "you"}});
  const QJsonObject kesp = board.get("/__notes/p/shop/list").object().value("notes").toArray().at(0).toObject();
  EXPECT_EQ(kesp.value("status").toString(), "todo");
  ASSERT_EQ(kesp.value("comments").toArray().size(), 1);
  EXPECT_EQ(kesp.value("comments").toArray().at(0).toObject().value("text").toString(), "from the board");

  // Once that board is gone, the data is the command line's again.
  board.kill();
  const CliRun run = runCli({"comment", "1", "looked at it"}, folder, box.data(), elsewhere.port());
  EXPECT_EQ(run.status, 0) << run.err.toStdString();
}

// Two boards on one port would each answer part of the requests from their
// own data; the second one must not start.
TEST(BoardCli, ServeRefusesAPortAnotherBoardListensOn) {
  Sandbox box;
  BoardProcess first(box.data());
  ASSERT_TRUE(first.started()) << first.log().toStdString();

  const CliRun second = runCli({"serve", "--no-open", "--port", QString::number(first.port())}, box.dir.path(),
                               box.dir.path() + "/other-data", first.port());
  EXPECT_EQ(second.status, 1) << second.out.toStdString();
  EXPECT_TRUE(second.err.contains(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(first.port())))
      << second.err.toStdString();
  EXPECT_EQ(first.get("/__notes/projects").status, 200);
}

// Agents may report at the same moment while no board runs: each command
// works on the data alone, so none rewrites the kesp from an older copy.
TEST(BoardCli, CommandsOnTheDataAtOnceKeepEveryChange) {
  Sandbox box;
  const QString folder = box.folder("shop");
  const testsupport::ClosedPort noBoard;
  ASSERT_EQ(runCli({"init"}, folder, box.data(), noBoard.port()).status, 0);
  {
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    board.post("/__notes/p/shop/", {{"text", "Cart total is wrong"}});
  }

  constexpr int kAgents = 8;
  std::vector<std::unique_ptr<QProcess>> agents;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("KESP_HOME", box.data());
  env.insert("KESP_BOARD_PORT", QString::number(noBoard.port()));
  for (int i = 0; i < kAgents; ++i) {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(env);
    p->setWorkingDirectory(folder);
    p->start(boardProgram(), {"comment", "1", QStringLiteral("note %1").arg(i)});
    agents.push_back(std::move(p));
  }
  for (auto& p : agents) {
    ASSERT_TRUE(p->waitForFinished(30000));
    EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
  }

  const CliRun shown = runCli({"show", "1", "--json"}, folder, box.data(), noBoard.port());
  const QJsonArray comments =
      QJsonDocument::fromJson(shown.out.toUtf8()).object().value("kesp").toObject().value("comments").toArray();
  EXPECT_EQ(comments.size(), kAgents) << shown.out.toStdString();
}

// A serving board sleeps on what ends it: its starter going away, and a stop
// signal, each ends it cleanly (the port file removed, status 0).
TEST(BoardCli, ServeEndsWhenItsStarterIsGoneAndWhenAskedToStop) {
  constexpr int kBound = 20000;  // ms: start-up and end, with room for a loaded machine
  const auto gone = [](qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    return text.mid(text.lastIndexOf(')') + 2, 1) == "Z";
  };
  for (const bool starterGoes : {true, false}) {
    Sandbox box;
    // A starter that ends when its input closes, leaving the board behind.
    QProcess starter;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("KESP_HOME", box.data());
    starter.setProcessEnvironment(env);
    const QString output = box.dir.path() + "/board.out";
    starter.start("/bin/sh", {"-c", "\"$0\" serve --no-open --port 0 >\"$1\" 2>&1 & echo $!; read line", boardProgram(),
                              output});
    ASSERT_TRUE(starter.waitForStarted(kBound));
    ASSERT_TRUE(starter.waitForReadyRead(kBound));
    const qint64 board = starter.readLine().trimmed().toLongLong();
    ASSERT_GT(board, 0);
    const auto out = [&] {
      QFile f(output);
      return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    };
    QElapsedTimer up;
    up.start();
    while (!out().contains("ostrevin-board listening on") && up.elapsed() < kBound) QThread::msleep(10);
    ASSERT_TRUE(out().contains("ostrevin-board listening on")) << out().toStdString();
    const QString portFile = box.data() + "/board.port";
    if (starterGoes) {
      starter.closeWriteChannel();
      ASSERT_TRUE(starter.waitForFinished(kBound));
    } else {
      ::kill(static_cast<pid_t>(board), SIGTERM);
    }
    QElapsedTimer t;
    t.start();
    while (!gone(board) && t.elapsed() < kBound) QThread::msleep(10);
    EXPECT_TRUE(gone(board)) << (starterGoes ? "its starter is gone" : "SIGTERM");
    if (!gone(board)) ::kill(static_cast<pid_t>(board), SIGKILL);
    EXPECT_TRUE(out().contains(starterGoes ? "the program that started the board is gone: stopping"
                                           : "asked to stop: stopping"))
        << out().toStdString();
    EXPECT_FALSE(QFileInfo::exists(portFile)) << "the port file outlived the board";
    starter.closeWriteChannel();
    starter.waitForFinished(kBound);
  }
}

// What an agent reads of a kesp, from `ostrevin show` and from the export
// behind "Copy for agent", uses this desktop's words: roles as a person reads
// them, pixels, and the stored context keys in words. The records keep their
// stored names.
TEST(BoardCli, ShowAndTheAgentExportReadInThisDesktopsWords) {
  Sandbox box;
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  const QString folder = box.folder("calc");
  ASSERT_EQ(board.post("/__notes/projects/add", {{"path", folder}}).status, 200);
  const QJsonObject kesp{{"text", "Copy does nothing"},
                         {"element", "AXTextField 'Email'"},
                         {"items", QJsonArray{"AXMenuItem 'Copy'"}},
                         {"rect", QJsonObject{{"x", 10}, {"y", 20}, {"w", 300}, {"h", 40}}},
                         {"point", QJsonObject{{"x", 15}, {"y", 25}, {"vw", 800}, {"vh", 600}}},
                         {"context", QJsonObject{{"bundleId", "org.gnome.Calculator"}, {"cwd", "/code/calc"}}}};
  ASSERT_EQ(board.post("/__notes/p/calc/", kesp).status, 200);

  const CliRun show = runCli({"show", "1"}, folder, box.data(), board.port());
  ASSERT_EQ(show.status, 0) << show.err.toStdString();
  const QJsonObject exported =
      board.get("/__notes/p/calc/export?workflow=1&ids=1").object();
  const QString agent = exported.value("text").toString();
  struct Case {
    const char* reader;
    QString text;
    QStringList says;
  };
  const Case cases[] = {
      {"show", show.out, {"Element: text field 'Email'", "Item: menu item 'Copy'", "application id: org.gnome.Calculator"}},
      {"export", agent,
       {"- Element: text field 'Email'", "- Text there: menu item 'Copy'", "x 10, y 20, 300 × 40 pixels",
        "- Window size: 800 × 600 pixels", "- application id: org.gnome.Calculator"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reader);
    for (const QString& part : c.says) EXPECT_TRUE(c.text.contains(part)) << part.toStdString() << "\n" << c.text.toStdString();
    for (const char* code : {"AXTextField", "AXMenuItem", "bundleId", " points"})
      EXPECT_FALSE(c.text.contains(QLatin1String(code))) << code << "\n" << c.text.toStdString();
  }
  const QJsonObject stored = board.get("/__notes/p/calc/list").object().value("notes").toArray().at(0).toObject();
  EXPECT_EQ(stored.value("element").toString(), "AXTextField 'Email'") << "the record keeps its stored form";
}

// An agent names a kesp instead of a file: the frame command takes the
// kesp's clip, and says why when it cannot.
TEST(BoardCli, TheFrameCommandTakesAKespsNumberForItsClip) {
  Sandbox box;
  const QString folder = box.folder("Clips");
  const testsupport::ClosedPort noBoard;
  const int port = noBoard.port();
  ASSERT_EQ(runCli({"init"}, folder, box.data(), port).status, 0);
  const QString video = box.dir.filePath("numbers.mp4");
  ASSERT_TRUE(fixture::makeNumberedVideo(video, 75, 25, QSize(160, 90)));
  QFile made(video);
  ASSERT_TRUE(made.open(QIODevice::ReadOnly));
  {
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    board.post("/__notes/p/clips/", {{"text", "The number flickers"}, {"clip", dataUrl(made.readAll(), "video/mp4")}});
    board.post("/__notes/p/clips/", {{"text", "No video here"}});
  }
  const QString out = folder + "/out.png";
  CliRun run = runCli({"--frame", "KESP-1", "1.5", out}, folder, box.data(), port);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.startsWith(out + ": the frame at 1.480 s of 3.000 s")) << run.out.toStdString();
  EXPECT_EQ(pattern::read(QImage(out)), 37) << "the clip's frame at 1.5 s";

  struct Case {
    const char* kesp;
    QString said;
  } const cases[] = {
      {"KESP-2", "ostrevin --frame: KESP-2 has no clip and names no video file\n"},
      {"#9", "ostrevin --frame: there is no KESP-9 in project clips\n"},
  };
  for (const Case& c : cases) {
    run = runCli({"--frame", c.kesp, "1", out}, folder, box.data(), port);
    EXPECT_EQ(run.status, 1) << c.kesp;
    EXPECT_EQ(run.err, c.said);
  }
}
