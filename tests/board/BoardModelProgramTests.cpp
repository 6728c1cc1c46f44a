// The board model against the real board program on a loopback port.

#include "board/model/BoardModel.h"

#include "platform/Defaults.h"

#include "server/BoardTestSupport.h"
#include "support/LoopbackServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>

#include <functional>

using namespace boardtest;

namespace {

// How long the model may take to show what the board holds.
constexpr int kWaitMs = 10000;

// Polls a condition rather than waiting for one signal, since an edit reaches the board and the
// model by separate routes. Callers wrap it in ASSERT_TRUE or EXPECT_TRUE, so a wait that runs out
// fails the test.
bool waitFor(const std::function<bool()>& done, int ms = kWaitMs) { return testsupport::spinUntil(done, ms); }

// Runs one model against the board that BoardTest provides, with two projects, web and game. SetUp
// puts the port and the defaults in place but makes no model: a test posts its kesps first and
// then calls open(), so they are there for the first read.
class ModelProgramTest : public BoardTest {
 protected:
  void SetUp() override {
    BoardTest::SetUp();
    // The settings file lies in the sandbox folder, apart from the person's own. setStandard gets
    // a bare pointer while this fixture keeps ownership, so TearDown has to clear it before the
    // object goes.
    defaults = std::make_unique<Defaults>(sandbox.dir.path() + QStringLiteral("/defaults.json"));
    Defaults::setStandard(defaults.get());
    qputenv("KESP_BOARD_PORT", QByteArray::number(board->port()));
    project = addProject(QStringLiteral("web"));
    other = addProject(QStringLiteral("game"));
  }
  void TearDown() override {
    // The model stops and goes first, and the events it left behind run while the port variable
    // and the standard defaults are still set. Clearing those earlier would let late work run
    // without them.
    if (model) model->stop();
    model.reset();
    QCoreApplication::processEvents();
    qunsetenv("KESP_BOARD_PORT");
    Defaults::setStandard(nullptr);
  }
  BoardModel& open() {
    BoardModel::Deps deps = BoardModel::defaultDeps();
    // The parts that reach outside the test are replaced: no board counts as starting, copied text
    // lands in a list instead of the real clipboard, and appearance changes do nothing.
    deps.boardStarting = [] { return false; };
    deps.copyText = [this](const QString& t) { copied << t; };
    deps.applyAppearance = [] {};
    model = std::make_unique<BoardModel>(project, std::nullopt, std::move(deps));
    model->start();
    // An EXPECT, because gtest's ASSERT macros return without a value and can't be used in a
    // function that returns a reference.
    EXPECT_TRUE(waitFor([&] { return model->loaded() && model->server() == BoardModel::Server::ok(); }));
    return *model;
  }
  // Reads the record through the fixture's notes(), not the model, so a test sees what was really
  // written. An empty project name means web. An unknown id gives an empty object, whose fields
  // match no expected value, so a wait on it simply goes on.
  QJsonObject stored(qint64 id, const QString& in = {}) {
    for (const QJsonValue& v : notes(in.isEmpty() ? project : in))
      if (v.toObject().value("id").toInteger() == id) return v.toObject();
    return {};
  }

  std::unique_ptr<Defaults> defaults;
  std::unique_ptr<BoardModel> model;
  QString project, other;
  QStringList copied;
};

}  // namespace

TEST_F(ModelProgramTest, LoadsGroupsAndFollowsTheAgentsCommandLine) {
  // Posted as 2, 1, 0 yet expected as Urgent, High, No priority: groups follow rank, not arrival,
  // and 0 comes last although it is the smallest number.
  postKesp(project, {{"text", "Logo blurry"}, {"priority", 2}});
  postKesp(project, {{"text", "Jump floaty"}, {"priority", 1}});
  postKesp(project, {{"text", "Later"}, {"priority", 0}});
  BoardModel& m = open();
  EXPECT_EQ(m.server(), BoardModel::Server::ok());
  ASSERT_EQ(m.notes().size(), 3);
  m.setLayout("list");
  m.setGroup("priority");
  QStringList labels;
  for (const BGroup& g : m.grouped(m.visible())) labels << g.label;
  EXPECT_EQ(labels, (QStringList{"Urgent", "High", "No priority"}));
  // The stream has to be up before the command runs, so that the time printed below doesn't
  // include connecting.
  ASSERT_TRUE(waitFor([&] { return m.streamUp(); })) << "the event stream connects";

  QElapsedTimer t;
  t.start();
  const CliRun run = runCli({"review", "1", "Sharper logo"}, sandbox.folder("web"), sandbox.data(), board->port());
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  // The kesp is looked up afresh at each poll and checked for presence before its status is read.
  // The elapsed time is only printed; the one limit on it is kWaitMs.
  ASSERT_TRUE(waitFor([&] { return m.note(1) && (*m.note(1))->status == "review"; }));
  std::printf("a change made on the command line showed in the model after %lld ms\n",
              static_cast<long long>(t.elapsed()));
}

// The window closed and opened again and again, as a person does all day:
// each open's event stream connects. (A closed window's stream kept its
// connection to the board, and once the network toolkit's six connections to
// one board were all held so, the next stream waited for one for good and the
// open window read the whole list again every two seconds.)
TEST_F(ModelProgramTest, EventStreamConnectsAfterManyClosesAndOpens) {
  BoardModel& m = open();
  ASSERT_TRUE(waitFor([&] { return m.streamUp(); })) << "the event stream connects";
  constexpr int kReopens = 8;  // more than the toolkit's connections to one board
  for (int i = 1; i <= kReopens; ++i) {
    // The same model is reused, so with the first open there are nine in all. If each close kept
    // its connection, opens 1 to 6 would use up the six and the seventh, at i = 6, would fail
    // here.
    m.stop();
    m.start();
    ASSERT_TRUE(waitFor([&] { return m.streamUp(); })) << "the event stream of open " << i + 1 << " connects";
  }
}

TEST_F(ModelProgramTest, EveryEditReachesTheStoredRecord) {
  postKesp(project, {{"text", "First line\nsecond line"}});
  BoardModel& m = open();
  // The kesp was posted without a title, so its first line serves as one. Setting a title replaces
  // that line and leaves only "second line" as the text.
  m.setTitle(*m.note(1), "A real title");
  ASSERT_TRUE(waitFor([&] { return stored(1).value("title") == "A real title"; }));
  EXPECT_EQ(stored(1).value("text"), "second line");
  // The next edit is handed the model's own copy of the kesp, so the model must have caught up
  // with the new title first.
  ASSERT_TRUE(waitFor([&] { return m.note(1) && (*m.note(1))->title == "A real title"; }));
  m.setDesc(*m.note(1), "new words");
  ASSERT_TRUE(waitFor([&] { return stored(1).value("text") == "new words"; }));
  // The value's type goes with the field: a number for priority, a string for kind, tag and
  // status. Each pick is waited for before the next, so a failure points at one field.
  m.pick("priority", 1, 3);
  ASSERT_TRUE(waitFor([&] { return stored(1).value("priority") == 3; }));
  m.pick("kind", 1, QStringLiteral("feature"));
  ASSERT_TRUE(waitFor([&] { return stored(1).value("kind") == "feature"; }));
  m.pick("tag", 1, QStringLiteral("ui"));
  ASSERT_TRUE(waitFor([&] { return stored(1).value("tag") == "ui"; }));
  m.pick("status", 1, QStringLiteral("progress"));
  ASSERT_TRUE(waitFor([&] { return stored(1).value("status") == "progress"; }));
  EXPECT_TRUE(m.hold().contains(1)) << "held at its place until the list moves on";
  ASSERT_TRUE(waitFor([&] { return m.note(1) && (*m.note(1))->status == "progress"; }));
}

TEST_F(ModelProgramTest, CommentMoveAndApproveLandInTheRecords) {
  postKesp(project, {{"text", "Needs a look"}});
  postKesp(project, {{"text", "Wrong project"}});
  // The id comes from the reply; the first two kesps are addressed as 1 and 2, in the order they
  // were posted.
  const qint64 suggested = postKesp(project, {{"text", "Agent idea"}, {"status", "suggested"}});
  BoardModel& m = open();
  ASSERT_TRUE(m.note(1));

  m.openIssue(1);
  // The spaces around the draft are there to be trimmed: the stored comment is expected without
  // them.
  m.setDrafts({{1, "  Still blurry at 2x  "}});
  QImage picture(64, 48, QImage::Format_RGB32);
  picture.fill(Qt::blue);
  m.addCommentImage(1, picture);
  m.sendComment();
  ASSERT_TRUE(waitFor([&] {
    const QJsonArray comments = stored(1).value("comments").toArray();
    return !comments.isEmpty() && comments.last().toObject().value("text") == "Still blurry at 2x";
  }));
  EXPECT_FALSE(stored(1).value("comments").toArray().last().toObject().value("images").toArray().isEmpty());

  // Stays blank if game isn't among the move targets, and the ASSERT below then stops the test
  // before anything is moved.
  BProject target;
  for (const BProject& p : m.moveTargets())
    if (p.id == other) target = p;
  ASSERT_EQ(target.id, other);
  m.move({2}, target);
  ASSERT_TRUE(waitFor([&] { return m.toastText() && m.toastText()->startsWith("Moved KESP-2"); }));
  EXPECT_TRUE(stored(2).isEmpty());
  EXPECT_EQ(notes(other).size(), 1);

  const qint64 idea = suggested;
  // The model must know the kesp as suggested before it can be approved; the list may still be on
  // its way after the move.
  ASSERT_TRUE(waitFor([&] { return m.note(idea) && (*m.note(idea))->status == "suggested"; }));
  m.approve(idea);
  ASSERT_TRUE(waitFor([&] { return stored(idea).value("status") == "todo"; }));
  ASSERT_TRUE(waitFor([&] { return m.toastText() == QStringLiteral("KESP-%1 is now a Todo").arg(idea); }));
}

TEST_F(ModelProgramTest, CopyForAgentPutsTheExportOnTheClipboard) {
  postKesp(project, {{"text", "Logo blurry"}});
  BoardModel& m = open();
  m.openIssue(1);
  m.copyForAgent();
  // The export arrives some time after the call, so the test waits for the replaced copyText to
  // record it.
  ASSERT_TRUE(waitFor([&] { return !copied.isEmpty(); }));
  EXPECT_TRUE(copied.first().contains("Logo blurry"));
  EXPECT_EQ(m.toastText(), "Copied 1 kesp for your agent");
}

TEST_F(ModelProgramTest, SavedViewsAndTagsAreStoredByTheBoard) {
  BoardModel& m = open();
  // saveView stores the current query under the given name, so the query is set first. The tag
  // goes in as "Perf" and comes back in lower case.
  m.setQuery(BQuery(QStringLiteral("tag:ui")));
  ASSERT_TRUE(m.saveView("UI work"));
  ASSERT_TRUE(waitFor([&] { return !m.savedViews().isEmpty(); }));
  EXPECT_EQ(m.savedViews().last(), (BSavedView{"UI work", "tag:ui"}));
  ASSERT_TRUE(m.addTag("Perf"));
  ASSERT_TRUE(waitFor([&] { return m.projTags().contains("perf"); }));
}

// The event stream keeps a line within a bound: a line that never ends (a
// stream with no line feed) is let go rather than held whole, and the
// lines after it still arrive.
TEST(BoardStreamReader, ALineTooLongIsDroppedAndTheNextOnesArrive) {
  const std::string endless(3 * 1024 * 1024, 'x');
  testsupport::LoopbackServer server([&](const testsupport::SeenRequest&) {
    return testsupport::CannedReply{200, "text/event-stream",
                                    "data: {\"type\":\"added\"}\n" "data: " + endless + "\n" "data: {\"type\":\"moved\"}\n"};
  });
  QList<QByteArray> lines;
  bool ended = false;
  BoardStreamEvents events;
  events.line = [&](const QByteArray& line) { lines.append(line); };
  events.ended = [&] { ended = true; };
  const auto stream = boardStreamSession()(QUrl(server.base() + "/__notes/events"), events);
  // The reply is finite, so ended comes after its last line, and only then is the list of lines
  // complete. The lines are expected without their line feeds.
  ASSERT_TRUE(waitFor([&] { return ended; }));
  EXPECT_EQ(lines, (QList<QByteArray>{"data: {\"type\":\"added\"}", "data: {\"type\":\"moved\"}"}));
}
