// Coding agents on the board's command line: reading kesps, claiming one,
// reporting a fix with a proof picture, and the person's answer, seen in
// `list`, `show`, the kesp's activity and the event stream; the same commands
// on the data folder when no board runs; and the installed `ostrevin` shell
// command reaching them.

#include "BoardEventReader.h"
#include "BoardTestSupport.h"
#include "support/Ports.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

using namespace boardtest;

namespace {

// Eight bytes of PNG signature and 13 of plain text, 21 in all: no picture could be decoded from
// it, but the tests need only that the commands take it as a picture and store it byte for byte.
// The length is given by hand, so it must change with the text.
const QByteArray kPng("\x89PNG\r\n\x1a\nafter-the-fix", 21);

// The first line of `list` about one kesp.
QString listLine(const CliRun& run, qint64 id) {
  // The space after the number belongs to the prefix: without it, KESP-1 would also match the line
  // of KESP-10.
  for (const QString& line : run.out.split('\n'))
    if (line.startsWith(QString("KESP-%1 ").arg(id))) return line;
  // With no such line the result is an empty string, which then fails the caller's comparison. The
  // run's status is not looked at here, so a failed `list` shows up the same way.
  return {};
}

}  // namespace

// Follows one kesp through two reports, a rejection and an approval. The agent's steps go through
// the command line and the person's through the board's HTTP interface, so each side is checked by
// what the other one wrote. The steps build on each other: file names, activity entries and events
// are numbered by all that came before.
TEST(BoardAgent, RoundTripFromClaimToApprovalShowsInListActivityAndEvents) {
  Sandbox box;
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started()) << board.log().toStdString();
  // Paths printed by the commands are compared as text further down, so symbolic links in the
  // temporary path are resolved first. The result is empty for a folder that does not exist, so it
  // has to be there by now.
  const QString folder = QFileInfo(box.folder("game")).canonicalFilePath();
  const auto cli = [&](const QStringList& args) { return runCli(args, folder, box.data(), board.port()); };
  ASSERT_EQ(cli({"init"}).status, 0);
  const QJsonObject kesp{{"text", "Logo is blurry\nOn the title screen"}, {"image", dataUrl("jpeg")}};
  // The first kesp of a fresh project gets number 1, and every later command and file name in this
  // test counts on it.
  ASSERT_EQ(board.post("/__notes/p/game/", kesp).object().value("id"), QJsonValue(1));
  // Opened only after the project and the kesp exist, so that the events counted at the end begin
  // with the agent's claim.
  EventReader events(board.port());
  ASSERT_TRUE(events.opened());

  // The agent reads what is open, then claims it.
  CliRun run = cli({"list"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(listLine(run, 1), "KESP-1  Todo  Logo is blurry");
  run = cli({"progress", "KESP-1"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(run.out.trimmed(), "KESP-1 is In Progress: it is yours now");
  EXPECT_EQ(listLine(cli({"list"}), 1), "KESP-1  In Progress  Logo is blurry");

  // It reports a fix with a picture of the result.
  writeFile(folder + "/after.png", kPng);
  // The loose words are joined with spaces into the entry's text, "Sharper logo asset", while the
  // --test words go to the proof. The relative picture path is found from the project folder,
  // where the command runs.
  run = cli({"review", "1", "Sharper", "logo", "asset", "--picture", "after.png", "--test", "opened the title screen at 2x"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(listLine(cli({"list"}), 1), "KESP-1  Ready to check  Logo is blurry");
  run = cli({"show", "1"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  // The name holds the kesp's number padded to four digits and the proof's own number, so the
  // first proof of kesp 1 is 0001-proof1.
  const QString proofShot = folder + "/notes/inbox/0001-proof1-shot.png";
  // No --verdict was given, so this also pins Pass as the default.
  EXPECT_TRUE(run.out.contains("Proof (Pass, ")) << run.out.toStdString();
  EXPECT_TRUE(run.out.contains("  " + proofShot)) << run.out.toStdString();
  EXPECT_EQ(readFile(proofShot), kPng);

  // The person tries it: still broken, with a comment and a picture.
  Reply r = board.post("/__notes/p/game/status", {{"ids", QJsonArray{1}}, {"status", "todo"}, {"by", "you"},
                                                  {"comment", "Still blurry in the pause menu"},
                                                  {"images", QJsonArray{dataUrl("pause", "image/jpeg")}}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(listLine(cli({"list"}), 1), "KESP-1  Todo  Logo is blurry");
  run = cli({"show", "1"});
  EXPECT_TRUE(run.out.contains("moved to Todo: Still blurry in the pause menu")) << run.out.toStdString();
  // Comment pictures are named by the entry's place in the activity and then by their place in the
  // entry: the claim is 1, the report 2 and this answer 3, so its first picture is comment3-1.
  EXPECT_TRUE(run.out.contains(folder + "/notes/inbox/0001-comment3-1.jpg")) << run.out.toStdString();

  // A question, a second attempt, and the person approves.
  ASSERT_EQ(cli({"comment", "1", "Is the pause menu the only other place?"}).status, 0);
  // A partial verdict is stored with the proof only; the kesp still goes back to review, as the
  // activity below shows.
  run = cli({"review", "1", "Pause menu uses the new asset too", "--picture", "after.png", "--verdict", "partial"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  r = board.post("/__notes/p/game/status", {{"ids", QJsonArray{1}}, {"status", "done"}, {"by", "you"}});
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(listLine(cli({"list", "status:done"}), 1), "KESP-1  Done  Logo is blurry");

  // The activity tells who did what, in order.
  run = cli({"show", "1", "--json"});
  const QJsonObject record = json(run).value("kesp").toObject();
  struct Step {
    const char* kind;
    const char* status;  // "" when the entry set none
    const char* text;
  };
  // One row for each change made above, in the order it was made. The proofs have no rows of their
  // own: each report leaves one entry here and one in the proofs list.
  const Step steps[] = {{"agent", "progress", ""},
                        {"agent", "review", "Sharper logo asset"},
                        {"you", "todo", "Still blurry in the pause menu"},
                        {"agent", "", "Is the pause menu the only other place?"},
                        {"agent", "review", "Pause menu uses the new asset too"},
                        {"you", "done", ""}};
  const QJsonArray activity = record.value("comments").toArray();
  // Has to stop the test on a mismatch, since the loop indexes steps by the activity's length and
  // would read past its end.
  ASSERT_EQ(activity.size(), std::size(steps));
  for (qsizetype i = 0; i < activity.size(); ++i) {
    const QJsonObject e = activity.at(i).toObject();
    EXPECT_EQ(e.value("by").toObject().value("kind").toString(), steps[i].kind) << i;
    EXPECT_EQ(e.value("status").toString(), steps[i].status) << i;
    EXPECT_EQ(e.value("text").toString(), steps[i].text) << i;
  }
  const QJsonArray proofs = record.value("proofs").toArray();
  ASSERT_EQ(proofs.size(), 2);
  EXPECT_EQ(proofs.at(0).toObject().value("text").toString(), "opened the title screen at 2x");
  EXPECT_EQ(proofs.at(0).toObject().value("verdict").toString(), "pass");
  EXPECT_EQ(proofs.at(1).toObject().value("verdict").toString(), "partial");
  // Done: the proof pictures moved with the kesp.
  EXPECT_EQ(proofs.at(1).toObject().value("shot").toString(), "notes/done/0001-proof2-shot.png");
  // The picture must arrive whole in the done folder, not just be renamed in the record.
  EXPECT_EQ(readFile(folder + "/notes/done/0001-proof2-shot.png"), kPng);
  // Each proof lies between the activity entries around the report that
  // handed it over, so the page shows it with that report.
  EXPECT_GT(proofs.at(0).toObject().value("time").toString(), activity.at(0).toObject().value("time").toString());
  // Entry 0 is the claim and entry 2 the person's answer; the report itself is entry 1. The proof
  // is held only against the neighbours, because it may carry the same time as its own report.
  EXPECT_LT(proofs.at(0).toObject().value("time").toString(), activity.at(2).toObject().value("time").toString());

  // One event per change, each naming the kesp.
  ASSERT_TRUE(events.waitFor(6));
  // A report sends a single proof event and no status event beside it, though it also changes the
  // status. So claim, report, answer, question, second report and approval make six events, not
  // eight.
  EXPECT_EQ(events.types(), QStringList({"status", "proof", "status", "comment", "proof", "status"}));
  for (const QJsonObject& e : events.events()) {
    EXPECT_EQ(e.value("project").toString(), "game");
    EXPECT_EQ(e.value("id"), QJsonValue(1));
  }
}

// Reports that follow each other at once are the hard case for matching proofs to entries by time
// alone. The test posts them straight to the board and then applies the page's rule to the stored
// times.
TEST(BoardAgent, ReportsInARowEachShowOnlyTheirOwnProofs) {
  Sandbox box;
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started()) << board.log().toStdString();
  board.post("/__notes/projects/add", {{"path", box.folder("app")}});
  board.post("/__notes/p/app/", {{"text", "Menu flickers"}});
  // Three reports with nothing between them, then the person's answer and one more.
  const QJsonObject reports[] = {
      {{"id", 1}, {"by", "agent"}, {"text", "first"}, {"shot", dataUrl("one", "image/png")}},
      {{"id", 1}, {"by", "agent"}, {"text", "second"}, {"shot", dataUrl("two", "image/png")}},
      {{"id", 1}, {"by", "agent"}, {"text", "third"}, {"clip", dataUrl("three", "video/mp4")}},
  };
  // Nothing waits between the posts, so they may fall within one tick of the clock; the board
  // still has to give their entries different times.
  for (const QJsonObject& body : reports) ASSERT_EQ(board.post("/__notes/p/app/proof", body).status, 200);
  ASSERT_EQ(board.post("/__notes/p/app/status", {{"ids", QJsonArray{1}}, {"status", "todo"}, {"comment", "no"}}).status, 200);
  ASSERT_EQ(board.post("/__notes/p/app/proof", {{"id", 1}, {"by", "agent"}, {"text", "fourth"},
                                                {"shot", dataUrl("four", "image/png")}})
                .status,
            200);

  const QJsonObject k = board.get("/__notes/p/app/list").object().value("notes").toArray().at(0).toObject();
  const QJsonArray comments = k.value("comments").toArray();
  const QJsonArray proofs = k.value("proofs").toArray();
  // Three reports, the person's answer and the fourth report: each posted proof also adds an
  // activity entry, while the answer adds no proof.
  ASSERT_EQ(comments.size(), 5);
  ASSERT_EQ(proofs.size(), 4);
  // Entry times follow each other strictly, after the kesp's own.
  QString previous = k.value("time").toString();
  for (const QJsonValue& c : comments) {
    const QString t = c.toObject().value("time").toString();
    // The rule below uses strict bounds, so two entries with equal times would leave no room for a
    // proof between them.
    EXPECT_LT(previous, t);
    previous = t;
  }
  // The page shows with an agent's report the proofs whose time lies strictly
  // between the entries around it (texts compared as texts).
  const auto shownWith = [&](qsizetype i) {
    // The first entry has no entry before it, so the kesp's own time is its lower bound.
    const QString lower = i < 1 ? k.value("time").toString() : comments.at(i - 1).toObject().value("time").toString();
    // The last entry has no upper bound, which the empty string stands for in the test below.
    const QString upper = i + 1 < comments.size() ? comments.at(i + 1).toObject().value("time").toString() : QString();
    QStringList texts;
    for (const QJsonValue& v : proofs) {
      const QJsonObject p = v.toObject();
      const QString t = p.value("time").toString();
      if ((p.contains("shot") || p.contains("clip")) && lower < t && (upper.isEmpty() || t < upper))
        texts.append(p.value("text").toString());
    }
    return texts;
  };
  // Indexed by activity entry; the empty one belongs to the person's answer, which the loop skips.
  // The ranges of neighbouring reports overlap, so this is strict: "second" must not show at entry
  // 0, hence not be earlier than entry 1, nor show at entry 2, hence not be later than entry 1.
  // Its time must equal that of its own entry.
  const QStringList expected[] = {{"first"}, {"second"}, {"third"}, {}, {"fourth"}};
  for (qsizetype i = 0; i < comments.size(); ++i) {
    const QJsonObject c = comments.at(i).toObject();
    if (c.value("status").toString() != "review") continue;
    // Joined into one text so that a proof too many, as in "first, second", can be read in the
    // failure message.
    EXPECT_EQ(shownWith(i).join(", ").toStdString(), expected[i].join(", ").toStdString()) << i;
  }
}

// Without a board the commands change the files themselves, so they have to refuse bad input on
// their own and leave records that a later board can read.
TEST(BoardAgent, CommandsWorkOnTheDataWhenNoBoardRunsAndRefuseBadInput) {
  Sandbox box;
  const QString folder = QFileInfo(box.folder("tool")).canonicalFilePath();
  {
    // Limited to this block, because commands refuse the data while a board is running on it.
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    board.post("/__notes/projects/add", {{"path", folder}});
    board.post("/__notes/p/tool/", {{"text", "Crash on save"}});
  }
  const testsupport::ClosedPort noBoard;
  const auto cli = [&](const QStringList& args) { return runCli(args, folder, box.data(), noBoard.port()); };
  writeFile(folder + "/after.png", kPng);
  // Exists and can be read, so it is refused for what it is and not for being absent, which
  // missing.png covers.
  writeFile(folder + "/notes.txt", "not a picture");

  struct Refusal {
    QStringList args;
    // 2 goes with arguments that are missing or are not a number, 1 with those that were
    // understood but refused, such as an absent kesp, an unfit file or an unknown verdict.
    int status;
    const char* says;
  };
  const Refusal refusals[] = {
      {{"progress"}, 2, "progress needs a kesp number"},
      {{"progress", "one"}, 2, "one is not a kesp number"},
      {{"progress", "9"}, 1, "KESP-9 is not in project tool"},
      {{"review", "1"}, 2, "review needs a few words"},
      {{"review", "1", "fixed", "--picture", "notes.txt"}, 1, "notes.txt is not a picture"},
      {{"review", "1", "fixed", "--picture", "missing.png"}, 1, "cannot read missing.png"},
      {{"review", "1", "fixed", "--clip", "after.png"}, 1, "after.png is not a clip"},
      {{"review", "1", "fixed", "--verdict", "great"}, 1, "verdict great is not one of"},
      {{"review", "1", "fixed", "--picture"}, 2, "--picture needs a value"},
      {{"comment", "1"}, 2, "comment needs a text or a picture"},
  };
  for (const Refusal& r : refusals) {
    const CliRun run = cli(r.args);
    EXPECT_EQ(run.status, r.status) << r.args.join(' ').toStdString() << ": " << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(r.says)) << r.args.join(' ').toStdString() << ": " << run.err.toStdString();
  }
  CliRun run = cli({"show", "1", "--json"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(json(run).value("kesp").toObject().value("status").toString(), "todo");
  // No refusal may leave half a change behind: a review with a bad picture must neither move the
  // kesp nor add an entry.
  EXPECT_TRUE(json(run).value("kesp").toObject().value("comments").toArray().isEmpty());

  ASSERT_EQ(cli({"progress", "1"}).status, 0);
  run = cli({"review", "1", "Saves again", "--picture", "after.png", "--json"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_EQ(json(run).value("status").toString(), "review");
  // Still proof1: the refused reviews above used up no number.
  EXPECT_EQ(json(run).value("proof").toObject().value("shot").toString(), "notes/inbox/0001-proof1-shot.png");

  // A board started afterwards reads what the agent wrote.
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  const QJsonObject k = board.get("/__notes/p/tool/list").object().value("notes").toArray().at(0).toObject();
  EXPECT_EQ(k.value("status").toString(), "review");
  // The claim and the report, and nothing from the refused commands.
  EXPECT_EQ(k.value("comments").toArray().size(), 2);
  EXPECT_EQ(k.value("comments").toArray().at(1).toObject().value("by").toObject().value("kind").toString(), "agent");
}

TEST(BoardAgent, ShowAndReportsTellTheActivityAsTheKespPageDoes) {
  Sandbox box;
  const QString folder = QFileInfo(box.folder("tool")).canonicalFilePath();
  {
    BoardProcess board(box.data());
    ASSERT_TRUE(board.started());
    board.post("/__notes/projects/add", {{"path", folder}});
    board.post("/__notes/p/tool/", {{"text", "Crash on save"}});
  }
  // An entry written by another board: a status this board does not know,
  // with the words it said.
  const QString recordPath = folder + "/notes/inbox/0001.json";
  // Edited on disk while no board runs; a running board keeps its own copy in memory and would not
  // go by this change.
  QJsonObject record = QJsonDocument::fromJson(readFile(recordPath)).object();
  // The text is left empty, so `show` has only the event's words to tell. The kesp's own time is
  // reused to give the entry a time in the stored form.
  record.insert("comments", QJsonArray{QJsonObject{{"by", "you"}, {"time", record.value("time")}, {"text", ""},
                                                   {"status", "archived"}, {"event", "put it in the archive"}}});
  writeFile(recordPath, QJsonDocument(record).toJson());
  const testsupport::ClosedPort noBoard;
  const auto cli = [&](const QStringList& args) { return runCli(args, folder, box.data(), noBoard.port()); };
  CliRun run = cli({"show", "1"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  EXPECT_TRUE(run.out.contains("put it in the archive")) << run.out.toStdString();
  // An unknown status must not be told as a move to some column.
  EXPECT_FALSE(run.out.contains("moved to")) << run.out.toStdString();

  // A report with a picture and how it was tested, but no words of its own,
  // says how it was tested.
  writeFile(folder + "/after.png", kPng);
  run = cli({"review", "1", "--picture", "after.png", "--test", "ran the save test"});
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  run = cli({"show", "1", "--json"});
  const QJsonObject k = json(run).value("kesp").toObject();
  // The last one, since the entry written by hand above comes first.
  const QJsonObject report = k.value("comments").toArray().last().toObject();
  EXPECT_EQ(report.value("status").toString(), "review");
  EXPECT_EQ(report.value("text").toString(), "ran the save test");
  EXPECT_EQ(k.value("proofs").toArray().last().toObject().value("text").toString(), "ran the save test");
}

// Runs the real setup in a throwaway home, then takes the command names out of the installed agent
// file and tries each through the installed shell command. A command renamed on one side only
// would fail here.
TEST(BoardAgent, TheInstalledShellCommandAndAgentFilesReachTheseCommands) {
  const QString app = QStringLiteral(OSTREVIN_BUNDLE_DIR "/ostrevin");
  if (!QFileInfo(app).isExecutable()) GTEST_SKIP() << "the application is not built in this build tree: " << app.toStdString();
  Sandbox box;
  const QString home = box.folder("home");
  QDir().mkpath(home + "/.claude");
  QProcess setup;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("HOME", home);
  // The home is replaced, but an inherited CODEX_HOME could still point the setup at a folder
  // outside the sandbox.
  env.remove("CODEX_HOME");
  setup.setProcessEnvironment(env);
  setup.start(app, {"--setup-agents", "--home", home});
  ASSERT_TRUE(setup.waitForFinished(30000));
  ASSERT_EQ(setup.exitCode(), 0) << setup.readAllStandardError().toStdString();
  const QString shim = home + "/.local/bin/ostrevin";
  ASSERT_TRUE(QFileInfo(shim).isExecutable()) << setup.readAllStandardOutput().toStdString();

  // Every command the agent file names is one the board's command line knows.
  const QString command = QString::fromUtf8(readFile(home + "/.claude/commands/kesp.md"));
  // Takes the lower-case word after the program's name, with or without a closing quote between
  // them: `ostrevin-board' list` gives list. An option such as --frame does not match, so it is
  // checked separately below.
  static const QRegularExpression named(QStringLiteral(R"(ostrevin-board'? ([a-z]+))"));
  QStringList words;
  for (auto it = named.globalMatch(command); it.hasNext();) {
    const QString word = it.next().captured(1);
    if (!words.contains(word)) words.append(word);
  }
  // Also guards the loop further down, which would pass without running anything if the pattern
  // found no words.
  for (const char* expected : {"list", "show", "progress", "review", "comment"})
    EXPECT_TRUE(words.contains(expected)) << expected << " in " << command.toStdString();
  EXPECT_TRUE(command.contains(" --frame <video> <seconds | t0-t1> <out.png>")) << command.toStdString();
  const QString folder = QFileInfo(box.folder("proj")).canonicalFilePath();
  const testsupport::ClosedPort noBoard;
  const int port = noBoard.port();
  for (const QString& word : words) {
    // Starts the installed shell command instead of the board program, and is a lambda so that a
    // timeout can kill the process and leave early with no exit code filled in.
    const CliRun run = [&] {
      QProcess p;
      QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
      e.insert("KESP_HOME", box.data());
      e.insert("KESP_BOARD_PORT", QString::number(port));
      p.setProcessEnvironment(e);
      p.setWorkingDirectory(folder);
      p.start(shim, {word});
      CliRun out;
      if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished(30000);
        return out;
      }
      out.status = p.exitCode();
      out.out = QString::fromUtf8(p.readAllStandardOutput());
      out.err = QString::fromUtf8(p.readAllStandardError());
      return out;
    }();
    EXPECT_GE(run.status, 0) << word.toStdString();
    // The words run without arguments in a folder that was never added as a project, so many may
    // fail with good reason; only a name the program does not know counts as an error.
    EXPECT_FALSE(run.err.contains("unknown command")) << word.toStdString() << ": " << run.err.toStdString();
  }
  // The frame command reaches the application through the same shell command.
  QProcess frame;
  const QString missing = folder + "/missing.mp4";
  frame.start(shim, {"--frame", missing, "1", folder + "/out.png"});
  ASSERT_TRUE(frame.waitForFinished(30000));
  EXPECT_EQ(frame.exitCode(), 1);
  // Compared whole, as this wording shows that the arguments passed through the shell command
  // unchanged and reached the frame command.
  EXPECT_EQ(QString::fromUtf8(frame.readAllStandardError()), "ostrevin --frame: no file " + missing + "\n");
}

TEST(BoardAgent, FindsTheRunningBoardWithoutBeingToldItsPort) {
  Sandbox box;
  BoardProcess board(box.data());
  ASSERT_TRUE(board.started());
  const QString folder = QFileInfo(box.folder("site")).canonicalFilePath();
  board.post("/__notes/projects/add", {{"path", folder}});
  board.post("/__notes/p/site/", {{"text", "Menu jumps"}});
  EventReader events(board.port());
  ASSERT_TRUE(events.opened());

  // No port setting at all: the command finds the board by what it noted in
  // the data folder, so its change reaches the board (and its event stream)
  // instead of the files behind the board's back.
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A port left in the tester's own environment could lead the command to a board without any
  // search, so each variable is taken out.
  for (const char* prefix : {"KESP_", "VESK_", "GRAVINELS_"}) env.remove(QString(prefix) + "BOARD_PORT");
  env.insert("KESP_HOME", box.data());
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(folder);
  // Started by hand because runCli is given a port, which is just what must be missing here.
  p.start(boardProgram(), {"progress", "1"});
  ASSERT_TRUE(p.waitForFinished(30000));
  ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  ASSERT_TRUE(events.waitFor(1));
  EXPECT_EQ(events.types(), QStringList({"status"}));
  // Asked of the board and not read from disk, so the status seen is the one the running board
  // holds.
  EXPECT_EQ(board.get("/__notes/p/site/list").object().value("notes").toArray().at(0).toObject().value("status").toString(),
            "progress");
}
