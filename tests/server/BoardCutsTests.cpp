// A board killed at the wrong moment, or a save sent twice, leaves every
// kesp once: in one project, in one folder, and made once.

#include "BoardTestSupport.h"
#include "support/Ports.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>

#include <memory>

using namespace boardtest;

namespace {

QJsonArray listOf(const BoardProcess& board, const QString& project) {
  return board.get("/__notes/p/" + project + "/list").object().value("notes").toArray();
}

QStringList recordsIn(const QString& folder) {
  QStringList out;
  for (const char* sub : {"/notes/inbox", "/notes/done"})
    for (const QString& name : QDir(folder + sub).entryList({"*.json"}, QDir::Files)) out << QString(sub).mid(7) + "/" + name;
  return out;
}

}  // namespace

// A status move cut after the record reached done leaves it in inbox as
// well: the next start keeps one, and a move to another project afterwards
// takes the kesp out of the first project for good.
TEST(BoardCuts, AMoveToAnotherProjectAfterAStatusMoveWasCutStays) {
  Sandbox box;
  const QString from = box.folder("first"), to = box.folder("second");
  {
    BoardProcess board(box.data(), {"OSTREVIN_BOARD_FAULT=kesp-move:record"});
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", from}}).status, 200);
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", to}}).status, 200);
    ASSERT_EQ(board.post("/__notes/p/first/", {{"text", "KESP-1"}, {"image", dataUrl("picture")}}).status, 200);
    EXPECT_EQ(board.post("/__notes/p/first/status", {{"ids", QJsonArray{1}}, {"status", "done"}}).status, 0);
    EXPECT_TRUE(board.waitForEnd());
  }
  ASSERT_EQ(recordsIn(from), (QStringList{"inbox/0001.json", "done/0001.json"}));
  {
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    ASSERT_EQ(listOf(board, "first").size(), 1);
    EXPECT_EQ(recordsIn(from), QStringList{"done/0001.json"});
    const Reply moved = board.post("/__notes/p/first/move", {{"ids", QJsonArray{1}}, {"to", "second"}, {"by", "you"}});
    ASSERT_EQ(moved.status, 200) << moved.body.toStdString();
    ASSERT_TRUE(board.terminate());
  }
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  EXPECT_EQ(listOf(board, "first").size(), 0);
  const QJsonArray there = listOf(board, "second");
  ASSERT_EQ(there.size(), 1);
  EXPECT_EQ(readFile(to + "/" + there.at(0).toObject().value("shot").toString()), "picture");
  EXPECT_TRUE(recordsIn(from).isEmpty()) << recordsIn(from).join(' ').toStdString();
}

// The same when both records are left and the move runs on a board that
// kept both copies on disk: the move takes every copy with it.
TEST(BoardCuts, AMoveTakesACopyLeftInTheOtherFolderWithIt) {
  Sandbox box;
  const QString from = box.folder("first"), to = box.folder("second");
  {
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", from}}).status, 200);
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", to}}).status, 200);
    ASSERT_EQ(board.post("/__notes/p/first/", {{"text", "KESP-1"}}).status, 200);
    ASSERT_EQ(board.post("/__notes/p/first/status", {{"ids", QJsonArray{1}}, {"status", "done"}}).status, 200);
    // A second copy appears while the board runs (an older board's cut
    // move, a folder synced by hand).
    writeFile(from + "/notes/inbox/0001.json", readFile(from + "/notes/done/0001.json").replace("\"done\"", "\"todo\""));
    ASSERT_EQ(board.post("/__notes/p/first/move", {{"ids", QJsonArray{1}}, {"to", "second"}}).status, 200);
    ASSERT_TRUE(board.terminate());
  }
  EXPECT_TRUE(recordsIn(from).isEmpty()) << recordsIn(from).join(' ').toStdString();
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  EXPECT_EQ(listOf(board, "first").size(), 0);
  EXPECT_EQ(listOf(board, "second").size(), 1);
}

// A move between projects killed at each step: the kesp is afterwards in
// exactly one of them, with its picture, and the numbers stay unique.
TEST(BoardCuts, AMoveBetweenProjectsKilledAtAnyStepLeavesTheKespInOne) {
  struct Case {
    const char* step;
    const char* endsIn;
  };
  for (const Case& c : {Case{"project-move:noted", "first"}, Case{"project-move:unlink", "second"}}) {
    SCOPED_TRACE(c.step);
    Sandbox box;
    const QString from = box.folder("first"), to = box.folder("second");
    {
      BoardProcess board(box.data(), {QStringLiteral("OSTREVIN_BOARD_FAULT=") + c.step});
      ASSERT_TRUE(board.started());
      ASSERT_EQ(board.post("/__notes/projects/add", {{"path", from}}).status, 200);
      ASSERT_EQ(board.post("/__notes/projects/add", {{"path", to}}).status, 200);
      ASSERT_EQ(board.post("/__notes/p/second/", {{"text", "already there"}}).status, 200);
      ASSERT_EQ(board.post("/__notes/p/first/", {{"text", "moving"}, {"image", dataUrl("picture")}}).status, 200);
      EXPECT_EQ(board.post("/__notes/p/first/move", {{"ids", QJsonArray{1}}, {"to", "second"}}).status, 0);
      EXPECT_TRUE(board.waitForEnd());
    }
    for (int start = 0; start < 2; ++start) {
      BoardProcess board(box.data());
      ASSERT_TRUE(board.started());
      QJsonArray found;
      for (const char* project : {"first", "second"})
        for (const QJsonValue& v : listOf(board, project))
          if (v.toObject().value("text") == QJsonValue("moving")) found.append(QJsonObject{{"in", project}, {"k", v}});
      ASSERT_EQ(found.size(), 1) << QJsonDocument(found).toJson().toStdString();
      const QJsonObject k = found.at(0).toObject().value("k").toObject();
      EXPECT_EQ(found.at(0).toObject().value("in"), QJsonValue(c.endsIn));
      const QString folder = QString(c.endsIn) == "first" ? from : to;
      EXPECT_EQ(readFile(folder + "/" + k.value("shot").toString()), "picture");
      // A new kesp of the target takes a number no kesp there has.
      QSet<qint64> taken;
      for (const QJsonValue& v : listOf(board, "second")) taken.insert(v.toObject().value("id").toInteger());
      const Reply next = board.post("/__notes/p/second/", {{"text", "after"}});
      ASSERT_EQ(next.status, 200);
      EXPECT_FALSE(taken.contains(next.object().value("id").toInteger()));
      ASSERT_TRUE(board.terminate());
    }
    EXPECT_TRUE(QDir(from + "/notes").entryList({".move-*"}, QDir::Files | QDir::Hidden).isEmpty());
  }
}

// A save the board stored but could not answer (killed in between) is sent
// again with the same save id: it answers the kesp it made, and no second
// one is made; a capture attached so is attached once.
TEST(BoardCuts, ASaveSentAgainAfterItsAnswerWasLostIsStoredOnce) {
  Sandbox box;
  const QString folder = box.folder("saves");
  const QJsonObject body{{"text", "once"}, {"image", dataUrl("picture")}, {"saveId", "7a1c5e0e-0000-4000-8000-000000000001"}};
  const QJsonObject attach{{"text", "more"}, {"attachTo", 1}, {"saveId", "7a1c5e0e-0000-4000-8000-000000000002"}};
  {
    BoardProcess board(box.data(), {"OSTREVIN_BOARD_FAULT=kesp-post:stored"});
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", folder}}).status, 200);
    EXPECT_EQ(board.post("/__notes/p/saves/", body).status, 0);
    EXPECT_TRUE(board.waitForEnd());
  }
  {
    BoardProcess board(box.data(), {"OSTREVIN_BOARD_FAULT=kesp-post:stored"});
    ASSERT_TRUE(board.started());
    EXPECT_EQ(board.post("/__notes/p/saves/", attach).status, 0);
    EXPECT_TRUE(board.waitForEnd());
  }
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  for (int again = 0; again < 2; ++again) {
    const Reply r = board.post("/__notes/p/saves/", body);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    EXPECT_EQ(r.object().value("id"), QJsonValue(1));
    const Reply a = board.post("/__notes/p/saves/", attach);
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
    EXPECT_EQ(a.object(), (QJsonObject{{"id", 1}, {"attached", true}}));
  }
  const QJsonArray notes = listOf(board, "saves");
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes.at(0).toObject().value("captures").toArray().size(), 1);
  // Another save id, or none, is another kesp; a save id that is no plain text is refused.
  QJsonObject other = body;
  other["saveId"] = "7a1c5e0e-0000-4000-8000-000000000003";
  EXPECT_EQ(board.post("/__notes/p/saves/", other).object().value("id"), QJsonValue(2));
  other.remove("saveId");
  EXPECT_EQ(board.post("/__notes/p/saves/", other).object().value("id"), QJsonValue(3));
  for (const QJsonValue& bad : {QJsonValue(12), QJsonValue(""), QJsonValue("a b"), QJsonValue(QString(129, 'x'))}) {
    other["saveId"] = bad;
    EXPECT_EQ(board.post("/__notes/p/saves/", other).status, 400) << QJsonDocument(QJsonArray{bad}).toJson().toStdString();
  }
  EXPECT_EQ(listOf(board, "saves").size(), 3);
}

// A save whose answer was lost is sent again after its kesp went to another
// project: it answers where the kesp is now, also after a restart, and
// nothing is made again; a capture attached so is attached once.
TEST(BoardCuts, ASaveSentAgainAfterItsKespMovedIsNotMadeAgain) {
  Sandbox box;
  const QString from = box.folder("first"), to = box.folder("second");
  const QJsonObject body{{"text", "moved away"}, {"saveId", "7a1c5e0e-0000-4000-8000-000000000011"}};
  const QJsonObject attach{{"text", "more"}, {"attachTo", 1}, {"saveId", "7a1c5e0e-0000-4000-8000-000000000012"}};
  const auto sendAgain = [&](const BoardProcess& board) {
    const Reply again = board.post("/__notes/p/first/", body);
    ASSERT_EQ(again.status, 200) << again.body.toStdString();
    EXPECT_EQ(again.object(), (QJsonObject{{"id", 2}, {"project", "second"}}));
    const Reply attachedAgain = board.post("/__notes/p/first/", attach);
    ASSERT_EQ(attachedAgain.status, 200) << attachedAgain.body.toStdString();
    EXPECT_EQ(attachedAgain.object(), (QJsonObject{{"id", 2}, {"project", "second"}, {"attached", true}}));
    EXPECT_EQ(listOf(board, "first").size(), 0);
    const QJsonArray there = listOf(board, "second");
    ASSERT_EQ(there.size(), 2);
    for (const QJsonValue& k : there) {
      if (k.toObject().value("text") == QJsonValue("moved away")) {
        EXPECT_EQ(k.toObject().value("captures").toArray().size(), 1);
      }
    }
  };
  {
    SCOPED_TRACE("at once");
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", from}}).status, 200);
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", to}}).status, 200);
    ASSERT_EQ(board.post("/__notes/p/second/", {{"text", "already there"}}).status, 200);
    ASSERT_EQ(board.post("/__notes/p/first/", body).object().value("id"), QJsonValue(1));
    ASSERT_EQ(board.post("/__notes/p/first/", attach).status, 200);
    ASSERT_EQ(board.post("/__notes/p/first/move", {{"ids", QJsonArray{1}}, {"to", "second"}}).status, 200);
    sendAgain(board);
    ASSERT_TRUE(board.terminate());
  }
  SCOPED_TRACE("after a restart");
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  sendAgain(board);
}

// A record put into a notes folder while the board runs (by hand, by a board
// sharing the folder) is listed once it is there, not only after a restart,
// and one taken out goes from the list.
TEST(BoardCuts, RecordsPutInOrTakenFromTheFolderWhileTheBoardRunsAreListed) {
  Sandbox box;
  const QString folder = box.folder("shared");
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  ASSERT_EQ(board.post("/__notes/projects/add", {{"path", folder}}).status, 200);
  ASSERT_EQ(board.post("/__notes/p/shared/", {{"text", "mine"}}).status, 200);
  ASSERT_EQ(listOf(board, "shared").size(), 1);
  writeFile(folder + "/notes/inbox/0007.json",
            R"({"id":7,"text":"from elsewhere","status":"todo","time":"2026-01-01T00:00:00Z"})");
  EXPECT_TRUE(eventually([&] { return listOf(board, "shared").size() == 2; }));
  // Its number is not given out again, nor one below it already taken.
  EXPECT_EQ(board.post("/__notes/p/shared/", {{"text", "next"}}).object().value("id"), QJsonValue(8));
  ASSERT_TRUE(QFile::remove(folder + "/notes/inbox/0007.json"));
  EXPECT_TRUE(eventually([&] { return listOf(board, "shared").size() == 2; }));
  QStringList texts;
  for (const QJsonValue& v : listOf(board, "shared")) texts << v.toObject().value("text").toString();
  EXPECT_EQ(texts, (QStringList{"next", "mine"}));
}

// A report sent again with its save id (the agent command does so when the
// board stopped before answering) is made once: a comment, a status move
// with words, a proof.
TEST(BoardCuts, ReportsSentAgainWithTheirSaveIdAreMadeOnce) {
  Sandbox box;
  const QString folder = box.folder("agent");
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  ASSERT_EQ(board.post("/__notes/projects/add", {{"path", folder}}).status, 200);
  ASSERT_EQ(board.post("/__notes/p/agent/", {{"text", "fix it"}}).status, 200);
  const QList<std::pair<QString, QJsonObject>> reports = {
      {"comment", {{"ids", QJsonArray{1}}, {"text", "looking"}, {"by", "agent"}, {"saveId", "c-1"}}},
      {"status", {{"ids", QJsonArray{1}}, {"status", "progress"}, {"comment", "mine"}, {"by", "agent"}, {"saveId", "s-1"}}},
      {"proof", {{"id", 1}, {"text", "fixed"}, {"by", "agent"}, {"saveId", "p-1"}}},
  };
  for (int again = 0; again < 3; ++again)
    for (const auto& [path, body] : reports) {
      const Reply r = board.post("/__notes/p/agent/" + path, body);
      EXPECT_EQ(r.status, 200) << path.toStdString() << r.body.toStdString();
    }
  const QJsonObject k = listOf(board, "agent").at(0).toObject();
  EXPECT_EQ(k.value("comments").toArray().size(), 3) << QJsonDocument(k).toJson().toStdString();
  EXPECT_EQ(k.value("proofs").toArray().size(), 1);
  // The same words with another save id, or none, are another comment.
  ASSERT_EQ(board.post("/__notes/p/agent/comment", {{"ids", QJsonArray{1}}, {"text", "looking"}, {"saveId", "c-2"}}).status, 200);
  ASSERT_EQ(board.post("/__notes/p/agent/comment", {{"ids", QJsonArray{1}}, {"text", "looking"}}).status, 200);
  EXPECT_EQ(listOf(board, "agent").at(0).toObject().value("comments").toArray().size(), 5);
  EXPECT_EQ(board.post("/__notes/p/agent/comment", {{"ids", QJsonArray{1}}, {"text", "x"}, {"saveId", "no spaces"}}).status, 400);
}

// The agent command whose comment the board stored but could not answer
// (killed in between) sends it again while the board comes back: the
// comment is made once.
TEST(BoardCuts, AnAgentsCommentWhoseAnswerWasLostIsSentAgainAndMadeOnce) {
  Sandbox box;
  const QString folder = box.folder("agent");
  {
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    ASSERT_EQ(board.post("/__notes/projects/add", {{"path", folder}}).status, 200);
    ASSERT_EQ(board.post("/__notes/p/agent/", {{"text", "fix it"}}).status, 200);
    ASSERT_TRUE(board.terminate());
  }
  const int port = testsupport::freePort();
  const auto serve = [&](const QStringList& settings) {
    auto p = std::make_unique<QProcess>();
    QProcessEnvironment env = testsupport::boardEnvironment(box.data());
    for (const QString& s : settings) env.insert(s.section('=', 0, 0), s.section('=', 1));
    p->setProcessEnvironment(env);
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    p->start(boardProgram(), {"serve", "--no-open", "--port", QString::number(port)});
    return p;
  };
  const auto answers = [&] { return testsupport::request(port, "/__notes/projects").status == 200; };
  auto faulty = serve({"OSTREVIN_BOARD_FAULT=kesp-comment:stored"});
  ASSERT_TRUE(eventually(answers));
  QProcess cli;
  QProcessEnvironment env = testsupport::boardEnvironment(box.data());
  env.insert("KESP_BOARD_PORT", QString::number(port));
  cli.setProcessEnvironment(env);
  cli.setWorkingDirectory(folder);
  cli.start(boardProgram(), {"comment", "1", "looked", "at", "it"});
  ASSERT_TRUE(faulty->waitForFinished(kCliTimeoutMs)) << "the board stops once the comment is stored";
  auto healthy = serve({});
  ASSERT_TRUE(cli.waitForFinished(kCliTimeoutMs));
  EXPECT_EQ(cli.exitCode(), 0) << cli.readAllStandardError().toStdString();
  const QJsonArray notes =
      testsupport::request(port, "/__notes/p/agent/list").object().value("notes").toArray();
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes.at(0).toObject().value("comments").toArray().size(), 1)
      << QJsonDocument(notes.at(0).toObject()).toJson().toStdString();
  testsupport::stopProgram(*healthy);
}
