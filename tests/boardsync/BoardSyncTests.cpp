// Two people on one machine: two data folders, two boards, one sync service
// on SQLite on loopback. Every wait asks a board to sync now (which answers
// when a round has run) and looks again, up to a bound.

#include "BoardSyncHarness.h"
#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QSet>
#include <QTemporaryDir>

#include <array>
#include <thread>

namespace {

using namespace boardsynctest;
using namespace std::chrono_literals;

// A small JPEG-like picture of `size` bytes, its bytes unlike any other's.
QByteArray picture(int size, char fill) {
  QByteArray bytes(size, fill);
  bytes[0] = static_cast<char>(0xFF);
  bytes[1] = static_cast<char>(0xD8);
  return bytes;
}

QString dataUrl(const QByteArray& bytes) { return "data:image/jpeg;base64," + QString::fromLatin1(bytes.toBase64()); }

// Comments and activity texts of a kesp.
QStringList texts(const QJsonObject& kesp) {
  QStringList out;
  for (const QJsonValue& c : kesp.value("comments").toArray()) out << c.toObject().value("text").toString();
  return out;
}

class BoardSync : public ::testing::Test {
 protected:
  void SetUp() override { open(cap()); }
  // The account's file allowance; 0: the service's default.
  virtual long long cap() const { return 0; }
  // The service's PostgreSQL database; empty: SQLite.
  virtual QString database() const { return {}; }

  // The service with a file allowance (0: the default), and two boards
  // signed in, A's project shared and B in it by invite.
  void open(long long cap) {
    service = std::make_unique<Service>(dir.path(), cap, database());
    ASSERT_GT(service->port(), 0);
    alice = service->signIn("alice@example.org");
    bob = service->signIn("bob@example.org");
    a = std::make_unique<Board>(dir.path() + "/a", service->url());
    b = std::make_unique<Board>(dir.path() + "/b", service->url());
    ASSERT_GT(a->port(), 0);
    ASSERT_GT(b->port(), 0);
    ASSERT_FALSE(alice.token.empty());
    ASSERT_FALSE(bob.token.empty());
    ASSERT_TRUE(a->signedIn(alice, service->url()));
    ASSERT_TRUE(b->signedIn(bob, service->url()));
    pa = a->addProject("web");
    pb = b->addProject("web-shared");
    ASSERT_FALSE(pa.isEmpty());
    ASSERT_FALSE(pb.isEmpty());
    cloud = call(service->port(), "POST", "/projects", {{"name", "Web"}}, alice.token).json().value("id").toString();
    ASSERT_FALSE(cloud.isEmpty());
    // The invite goes by mail; B joins with the code it carries.
    ASSERT_EQ(call(service->port(), "POST", "/projects/" + cloud.toStdString() + "/invite",
                   {{"email", bob.email}, {"role", "member"}}, alice.token).status, 200);
    ASSERT_EQ(call(service->port(), "POST", "/join",
                   {{"invite", QString::fromStdString(service->lastCode("kesp://join?invite="))}}, bob.token).status, 200);
  }
  void shareBoth() {
    ASSERT_TRUE(a->share(pa, cloud));
    ASSERT_TRUE(b->share(pb, cloud));
  }
  void nudge() {
    a->syncNow(pa);
    b->syncNow(pb);
  }
  bool awaitBoth(const std::function<bool()>& done) { return await(done, [this] { nudge(); }); }
  // The account file of a board.
  QString accountOf(const Board& board) const { return dir.path() + (&board == a.get() ? "/a" : "/b") + "/cloud.json"; }
  // Holds back what a board changes: its account goes away until letGo,
  // and a round run now finds none (a round begun before may still send).
  void holdBack(Board& board, const QString& project) {
    ASSERT_TRUE(QFile::rename(accountOf(board), accountOf(board) + ".away"));
    ASSERT_EQ(board.syncNow(project).value("error").toString(), "not signed in");
  }
  // The account is back, and what the board held back has gone up.
  void letGo(Board& board, const QString& project) {
    ASSERT_TRUE(QFile::rename(accountOf(board) + ".away", accountOf(board)));
    ASSERT_TRUE(await([&] { return board.syncNow(project).value("pending").toInt(-1) == 0; }, [] {}));
  }
  // What both boards held back goes up, A's before B's or B's before A's.
  void letBothGo(bool aFirst) {
    for (Board* board : aFirst ? std::array{a.get(), b.get()} : std::array{b.get(), a.get()}) {
      letGo(*board, board == a.get() ? pa : pb);
      if (::testing::Test::HasFatalFailure()) return;
    }
  }

  QTemporaryDir dir;
  std::unique_ptr<Service> service;
  Service::Person alice, bob;
  std::unique_ptr<Board> a, b;
  QString pa, pb, cloud;
};

TEST_F(BoardSync, AKespReachesBWithItsPictureAndBsCommentAndMoveComeBack) {
  // Kept local before the project is shared: it never leaves A.
  const qint64 secret = a->postKesp(pa, {{"text", "only on A"}});
  ASSERT_EQ(a->post(pa, "edit", {{"id", secret}, {"keepLocal", true}}).status, 200);
  shareBoth();
  const QByteArray shot = picture(3000, 'a');
  a->postKesp(pa, {{"text", "the button is cut off"}, {"title", "Cut button"}, {"image", dataUrl(shot)}});

  // A sends the kesp before its picture, so B may show it a round before
  // the picture comes down.
  ASSERT_TRUE(awaitBoth([&] {
    const QJsonObject k = b->byText(pb, "the button is cut off");
    return k.value("shot").isString() && b->file(pb, k.value("shot").toString()) == shot;
  })) << "on B: " << QJsonDocument(b->byText(pb, "the button is cut off")).toJson().toStdString();
  const QJsonObject onB = b->byText(pb, "the button is cut off");
  EXPECT_EQ(onB.value("title").toString(), "Cut button");

  const qint64 n = static_cast<qint64>(onB.value("id").toDouble());
  ASSERT_EQ(b->post(pb, "comment", {{"ids", QJsonArray{n}}, {"text", "seen it too"}, {"by", "you"}, {"images", QJsonArray()}}).status, 200);
  ASSERT_EQ(b->post(pb, "status", {{"ids", QJsonArray{n}}, {"status", "review"}, {"by", "you"}}).status, 200);
  ASSERT_TRUE(awaitBoth([&] {
    const QJsonObject onA = a->byText(pa, "the button is cut off");
    return onA.value("status").toString() == "review" && texts(onA).contains("seen it too");
  }));
  // Nothing came back twice, and the kept kesp stayed home.
  const QJsonObject onA = a->byText(pa, "the button is cut off");
  EXPECT_EQ(texts(onA).count("seen it too"), 1);
  EXPECT_EQ(a->notes(pa).size(), 2);
  EXPECT_TRUE(b->byText(pb, "only on A").isEmpty());
  EXPECT_EQ(b->notes(pb).size(), 1);
  const QJsonObject state = a->state(pa);
  EXPECT_TRUE(state.value("shared").toBool());
  EXPECT_EQ(state.value("pending").toInt(-1), 0);
  EXPECT_TRUE(state.value("online").toBool());
  EXPECT_FALSE(state.value("lastPush").toString().isEmpty());
  EXPECT_FALSE(state.value("lastPull").toString().isEmpty());
  EXPECT_TRUE(call(a->port(), "GET", "/__notes/p/" + pa.toStdString() + "/settings/sync").json().value("sync").toObject().value("shared").toBool());
}

TEST_F(BoardSync, OfflineEditsOfOneKespKeepBothCommentsAndTheLosingTitle) {
  shareBoth();
  const qint64 na = a->postKesp(pa, {{"text", "menu flickers"}, {"title", "Flicker"}});
  ASSERT_TRUE(awaitBoth([&] { return !b->byText(pb, "menu flickers").isEmpty(); }));
  const qint64 nb = static_cast<qint64>(b->byText(pb, "menu flickers").value("id").toDouble());

  service->stop();
  ASSERT_EQ(a->post(pa, "edit", {{"id", na}, {"title", "Flicker on hover"}}).status, 200);
  ASSERT_EQ(a->post(pa, "comment", {{"ids", QJsonArray{na}}, {"text", "A: only on hover"}, {"by", "you"}, {"images", QJsonArray()}}).status, 200);
  ASSERT_EQ(b->post(pb, "edit", {{"id", nb}, {"title", "Flicker at start"}}).status, 200);
  ASSERT_EQ(b->post(pb, "comment", {{"ids", QJsonArray{nb}}, {"text", "B: at start too"}, {"by", "you"}, {"images", QJsonArray()}}).status, 200);
  // Offline: the changes wait and say so.
  const QJsonObject waiting = a->syncNow(pa);
  EXPECT_FALSE(waiting.value("online").toBool(true));
  EXPECT_GT(waiting.value("pending").toInt(), 0);

  service->restart();
  ASSERT_GT(service->port(), 0);
  ASSERT_TRUE(awaitBoth([&] {
    const QJsonObject x = a->byText(pa, "menu flickers");
    const QJsonObject y = b->byText(pb, "menu flickers");
    return texts(x).contains("A: only on hover") && texts(x).contains("B: at start too") &&
           texts(y).contains("A: only on hover") && texts(y).contains("B: at start too") &&
           x.value("title") == y.value("title") && a->state(pa).value("pending").toInt(-1) == 0 &&
           b->state(pb).value("pending").toInt(-1) == 0;
  }));
  const QJsonObject x = a->byText(pa, "menu flickers");
  const QJsonObject y = b->byText(pb, "menu flickers");
  const QString winner = x.value("title").toString();
  ASSERT_TRUE(winner == "Flicker on hover" || winner == "Flicker at start") << winner.toStdString();
  const QString loser = winner == "Flicker on hover" ? "Flicker at start" : "Flicker on hover";
  // The title that lost is still there to read, on both boards.
  EXPECT_TRUE(texts(x).contains(loser));
  EXPECT_TRUE(texts(y).contains(loser));
  // The board whose title won names the person whose title lost as the
  // project lists them, not by their account at the service.
  const bool aLost = loser == "Flicker on hover";
  for (const QJsonValue& c : (aLost ? y : x).value("comments").toArray()) {
    if (c.toObject().value("text").toString() != loser) continue;
    EXPECT_EQ(c.toObject().value("by").toObject().value("name").toString().toStdString(),
              (aLost ? alice.email : bob.email).toStdString())
        << QJsonDocument(c.toObject()).toJson().toStdString();
  }
  EXPECT_EQ(texts(x).count("A: only on hover"), 1);
  EXPECT_EQ(texts(y).count("B: at start too"), 1);
}

TEST_F(BoardSync, AKillDuringAPushLosesNothingAndDuplicatesNothing) {
  const auto countOn = [](Board& board, const QString& project) {
    QMap<QString, int> seen;
    for (const QJsonValue& n : board.notes(project)) ++seen[n.toObject().value("text").toString()];
    return seen;
  };
  constexpr int kKesps = 120;
  const auto check = [&] {
    ASSERT_TRUE(awaitBoth([&] { return b->notes(pb).size() >= kKesps && a->state(pa).value("pending").toInt(-1) == 0; }));
    nudge();
    const QMap<QString, int> onB = countOn(*b, pb);
    const QMap<QString, int> onA = countOn(*a, pa);
    EXPECT_EQ(onB.size(), kKesps);
    EXPECT_EQ(onA.size(), kKesps);
    for (int i = 0; i < kKesps; ++i) {
      EXPECT_EQ(onB.value(QStringLiteral("kesp %1").arg(i)), 1) << i;
      EXPECT_EQ(onA.value(QStringLiteral("kesp %1").arg(i)), 1) << i;
    }
  };
  {
    SCOPED_TRACE("killed after the service took the push, before the board noted it");
    // Shared while signed out, so that nothing goes before the kill is set.
    const QString account = dir.path() + "/a/cloud.json";
    ASSERT_TRUE(QFile::rename(account, account + ".away"));
    ASSERT_TRUE(a->share(pa, cloud));
    for (int i = 0; i < kKesps / 2; ++i) a->postKesp(pa, {{"text", QStringLiteral("kesp %1").arg(i)}});
    a->kill();
    ASSERT_TRUE(QFile::rename(account + ".away", account));
    a->start("sync-push:acknowledged");
    ASSERT_TRUE(a->ended());
    a->start();
    ASSERT_GT(a->port(), 0);
  }
  {
    SCOPED_TRACE("killed from outside while it sends");
    for (int i = kKesps / 2; i < kKesps; ++i) a->postKesp(pa, {{"text", QStringLiteral("kesp %1").arg(i)}});
    await([&] { return a->state(pa).value("syncing").toBool() || a->state(pa).value("pending").toInt() > 0; }, [] {});
    a->kill();
    a->start();
    ASSERT_GT(a->port(), 0);
  }
  ASSERT_TRUE(b->share(pb, cloud));
  check();
}

TEST_F(BoardSync, AKillWhileANewMemberSavesItsFirstPullLosesNothingAndDuplicatesNothing) {
  // More kesps than one group saves at once, each with its own picture.
  constexpr int kKesps = 60;
  const auto shotOf = [](int i) { return picture(1200 + i, static_cast<char>('a' + i % 26)); };
  ASSERT_TRUE(a->share(pa, cloud));
  for (int i = 0; i < kKesps; ++i)
    a->postKesp(pa, {{"text", QStringLiteral("kesp %1").arg(i)}, {"image", dataUrl(shotOf(i))}});
  ASSERT_TRUE(await([&] { return a->syncNow(pa).value("pending").toInt(-1) == 0; }, [] {}));

  // B shares while signed out, so that nothing comes down before the kill
  // is set; then it dies right after the first group of kesps is saved.
  const QString account = dir.path() + "/b/cloud.json";
  ASSERT_TRUE(QFile::rename(account, account + ".away"));
  ASSERT_TRUE(b->share(pb, cloud));
  b->kill();
  ASSERT_TRUE(QFile::rename(account + ".away", account));
  b->start("sync-pull:group-stored");
  ASSERT_TRUE(b->ended());
  b->start();
  ASSERT_GT(b->port(), 0);

  ASSERT_TRUE(awaitBoth([&] {
    return b->notes(pb).size() >= kKesps && b->state(pb).value("pending").toInt(-1) == 0 &&
           b->state(pb).value("filesWaiting").toInt(-1) == 0;
  }));
  nudge();
  a->syncNow(pa);
  for (auto [board, project] : {std::pair{a.get(), pa}, std::pair{b.get(), pb}}) {
    SCOPED_TRACE(board == a.get() ? "on A" : "on B");
    QMap<QString, int> seen;
    const QJsonArray notes = board->notes(project);
    for (const QJsonValue& n : notes) ++seen[n.toObject().value("text").toString()];
    EXPECT_EQ(notes.size(), kKesps);
    for (int i = 0; i < kKesps; ++i) {
      const QString text = QStringLiteral("kesp %1").arg(i);
      EXPECT_EQ(seen.value(text), 1) << i;
      EXPECT_EQ(board->file(project, board->byText(project, text).value("shot").toString()), shotOf(i)) << i;
    }
  }
}

// The project B joined, as B's board made it: its local id, from the reply
// of the feedback request.
QString joinedOn(const QJsonObject& feedback, const QString& cloud) {
  for (const QJsonValue& v : feedback.value("attached").toArray())
    if (v.toObject().value("cloudProject").toString() == cloud) return v.toObject().value("id").toString();
  return {};
}

TEST_F(BoardSync, AJoinedProjectIsMadeOnTheMembersBoardWithItsKespsAndPictures) {
  ASSERT_TRUE(a->share(pa, cloud));
  const QByteArray shot = picture(2500, 'j');
  const qint64 made = a->postKesp(pa, {{"text", "made before B joined"}, {"image", dataUrl(shot)}});
  ASSERT_GT(made, 0);
  ASSERT_TRUE(await([&] { return a->syncNow(pa).value("pending").toInt(-1) == 0; }, [] {}));

  // B was invited and joined (the fixture); the app then asks B's board.
  const QJsonObject reply = call(b->port(), "POST", "/__notes/feedback", {}).json();
  const QString joined = joinedOn(reply, cloud);
  ASSERT_FALSE(joined.isEmpty()) << QJsonDocument(reply).toJson().toStdString();
  EXPECT_EQ(reply.value("why").toString(), "not a tester");
  // In its own folder under the data folder, named as the service names it.
  bool listed = false;
  for (const QJsonValue& p : call(b->port(), "GET", "/__notes/projects").json().value("projects").toArray()) {
    if (p.toObject().value("id").toString() != joined) continue;
    listed = true;
    EXPECT_EQ(p.toObject().value("name").toString(), "Web");
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(QDir(dir.path() + "/b/spaces/Web/notes").exists());
  ASSERT_TRUE(await([&] { return !b->byText(joined, "made before B joined").isEmpty(); }, [&] { b->syncNow(joined); }));
  const QJsonObject onB = b->byText(joined, "made before B joined");
  EXPECT_EQ(numberOf(onB), made);
  ASSERT_TRUE(await([&] { return b->file(joined, b->byText(joined, "made before B joined").value("shot").toString()) == shot; },
                    [&] { b->syncNow(joined); }));

  // Asked again, nothing is made twice; a project B removed stays removed.
  EXPECT_EQ(joinedOn(call(b->port(), "POST", "/__notes/feedback", {}).json(), cloud), joined);
  ASSERT_EQ(call(b->port(), "POST", "/__notes/projects/remove", {{"id", joined}}).status, 200);
  EXPECT_TRUE(joinedOn(call(b->port(), "POST", "/__notes/feedback", {}).json(), cloud).isEmpty());
}

TEST_F(BoardSync, AttachesAskedAtOnceMakeAJoinedProjectOnce) {
  // The sign-in's, the launch's and a join's attach can reach the board
  // together; each finds the joined project untied when it lists.
  constexpr int kAtOnce = 4;
  std::vector<QString> ids(kAtOnce);
  std::vector<std::thread> askers;
  for (int i = 0; i < kAtOnce; ++i)
    askers.emplace_back([&, i] { ids[i] = joinedOn(call(b->port(), "POST", "/__notes/feedback", {}).json(), cloud); });
  for (std::thread& t : askers) t.join();
  ASSERT_FALSE(ids.front().isEmpty());
  for (const QString& id : ids) EXPECT_EQ(id, ids.front());
  int named = 0;
  for (const QJsonValue& p : call(b->port(), "GET", "/__notes/projects").json().value("projects").toArray())
    named += p.toObject().value("name").toString() == "Web" ? 1 : 0;
  EXPECT_EQ(named, 1);
}

TEST_F(BoardSync, AJoinedProjectGoesInTheFolderThePersonChose) {
  ASSERT_TRUE(a->share(pa, cloud));
  ASSERT_GT(a->postKesp(pa, {{"text", "kept where B chose"}}), 0);
  ASSERT_TRUE(await([&] { return a->syncNow(pa).value("pending").toInt(-1) == 0; }, [] {}));

  // Folders B's board may not keep kesps in are refused with the reason,
  // and nothing is made.
  QFile plain(dir.path() + "/plain-file");
  ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
  plain.close();
  const struct {
    QString folder;
    int status;
    QString says;
  } refused[] = {
      {"/sys/class", 403, "may not write"},  // no one writes there, root included
      {"/sys/class/ostrevin-joined", 403, "may not write"},
      {"chosen/relative", 400, "absolute"},
      {plain.fileName(), 400, "is not a folder"},
  };
  for (const auto& r : refused) {
    const Answer answer = call(b->port(), "POST", "/__notes/feedback", {{"cloudProject", cloud}, {"folder", r.folder}});
    EXPECT_EQ(answer.status, r.status) << r.folder.toStdString() << answer.body.toStdString();
    EXPECT_TRUE(answer.json().value("error").toString().contains(r.says)) << answer.body.toStdString();
  }
  EXPECT_FALSE(QDir(dir.path() + "/b/spaces/Web").exists());

  // A folder that does not exist yet is made, with the project's notes in it.
  const QString chosen = dir.path() + "/code/web-shared";
  const QJsonObject reply =
      call(b->port(), "POST", "/__notes/feedback", {{"cloudProject", cloud}, {"folder", chosen}}).json();
  const QString joined = joinedOn(reply, cloud);
  ASSERT_FALSE(joined.isEmpty()) << QJsonDocument(reply).toJson().toStdString();
  EXPECT_TRUE(QDir(chosen + "/notes").exists());
  EXPECT_FALSE(QDir(dir.path() + "/b/spaces/Web").exists());
  ASSERT_TRUE(await([&] { return !b->byText(joined, "kept where B chose").isEmpty(); }, [&] { b->syncNow(joined); }));
  EXPECT_FALSE(QDir(chosen + "/notes/inbox").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());

  // A folder that holds a project already is refused: the kesps would mix.
  const Answer taken = call(b->port(), "POST", "/__notes/feedback", {{"cloudProject", "other"}, {"folder", chosen}});
  EXPECT_EQ(taken.status, 409) << taken.body.toStdString();

  // Removed and joined again into another chosen folder, it comes back there.
  ASSERT_EQ(call(b->port(), "POST", "/__notes/projects/remove", {{"id", joined}}).status, 200);
  const QString again = dir.path() + "/code/web-again";
  EXPECT_FALSE(joinedOn(call(b->port(), "POST", "/__notes/feedback", {{"cloudProject", cloud}, {"folder", again}}).json(),
                        cloud)
                   .isEmpty());
  EXPECT_TRUE(QDir(again + "/notes").exists());
}

TEST_F(BoardSync, ASignedInTestersReportsReachTheServicesFeedbackProject) {
  // A's project takes the feedback about ostrevin; Carol is a tester of it.
  ASSERT_TRUE(a->share(pa, cloud));
  QProcess mark;
  mark.start(OSTREVIN_SYNC_BINARY, {"feedback", cloud, "--data", dir.path() + "/service"});
  ASSERT_TRUE(mark.waitForFinished(kStartMs));
  ASSERT_EQ(mark.exitCode(), 0) << mark.readAllStandardError().toStdString();
  const Service::Person carol = service->signIn("carol@example.org");
  ASSERT_FALSE(carol.token.empty());
  ASSERT_EQ(call(service->port(), "POST", "/projects/" + cloud.toStdString() + "/invite",
                 {{"email", carol.email}, {"role", "tester"}}, alice.token).status, 200);
  ASSERT_EQ(call(service->port(), "POST", "/join",
                 {{"invite", QString::fromStdString(service->lastCode("kesp://join?invite="))}}, carol.token).status, 200);
  Board c(dir.path() + "/c", service->url());
  ASSERT_GT(c.port(), 0);

  // Signed out, the report stays on this computer.
  QJsonObject reply = call(c.port(), "POST", "/__notes/feedback", {}).json();
  EXPECT_FALSE(reply.value("shared").toBool(true));
  EXPECT_EQ(reply.value("why").toString(), "not signed in");
  ASSERT_TRUE(c.signedIn(carol, service->url()));
  reply = call(c.port(), "POST", "/__notes/feedback", {}).json();
  EXPECT_TRUE(reply.value("shared").toBool()) << QJsonDocument(reply).toJson().toStdString();
  EXPECT_EQ(reply.value("role").toString(), "tester");
  EXPECT_EQ(joinedOn(reply, cloud), "vesk-feedback");
  ASSERT_GT(c.postKesp("vesk-feedback", {{"text", "the tray menu cuts off its last item"}}), 0);
  ASSERT_TRUE(await([&] { return !a->byText(pa, "the tray menu cuts off its last item").isEmpty(); },
                    [&] {
                      c.syncNow("vesk-feedback");
                      a->syncNow(pa);
                    }));
}

// The comment of a kesp whose text is `text`.
QJsonObject commentOf(const QJsonObject& kesp, const QString& text) {
  for (const QJsonValue& c : kesp.value("comments").toArray())
    if (c.toObject().value("text").toString() == text) return c.toObject();
  return {};
}

TEST_F(BoardSync, PicturesAddedOnTwoBoardsAtOnceEachStayWithTheirOwnCommentAndProof) {
  shareBoth();
  const qint64 na = a->postKesp(pa, {{"text", "the chart is blank"}});
  ASSERT_TRUE(awaitBoth([&] { return !b->byText(pb, "the chart is blank").isEmpty(); }));
  const qint64 nb = numberOf(b->byText(pb, "the chart is blank"));

  // While the service is away both boards comment with a picture and hand
  // in a proof: each board names its files alike.
  service->stop();
  const QByteArray picA = picture(1800, 'A'), picB = picture(1900, 'B');
  const QByteArray proofA = picture(2100, 'P'), proofB = picture(2200, 'Q');
  ASSERT_EQ(a->post(pa, "comment", {{"ids", QJsonArray{na}}, {"text", "A: blank here"}, {"by", "you"},
                                    {"images", QJsonArray{dataUrl(picA)}}}).status, 200);
  ASSERT_EQ(b->post(pb, "comment", {{"ids", QJsonArray{nb}}, {"text", "B: blank here too"}, {"by", "you"},
                                    {"images", QJsonArray{dataUrl(picB)}}}).status, 200);
  ASSERT_EQ(a->post(pa, "proof", {{"id", na}, {"text", "A drew the axes"}, {"shot", dataUrl(proofA)}, {"by", "you"}}).status, 200);
  ASSERT_EQ(b->post(pb, "proof", {{"id", nb}, {"text", "B filled the data"}, {"shot", dataUrl(proofB)}, {"by", "you"}}).status, 200);
  service->restart();
  ASSERT_GT(service->port(), 0);

  const auto proofsOf = [](const QJsonObject& kesp) {
    QMap<QString, QString> shots;
    for (const QJsonValue& p : kesp.value("proofs").toArray())
      shots.insert(p.toObject().value("text").toString(), p.toObject().value("shot").toString());
    return shots;
  };
  ASSERT_TRUE(awaitBoth([&] {
    const QJsonObject x = a->byText(pa, "the chart is blank");
    const QJsonObject y = b->byText(pb, "the chart is blank");
    return !commentOf(x, "B: blank here too").isEmpty() && !commentOf(y, "A: blank here").isEmpty() &&
           proofsOf(x).size() == 2 && proofsOf(y).size() == 2 && a->state(pa).value("pending").toInt(-1) == 0 &&
           b->state(pb).value("pending").toInt(-1) == 0;
  }));
  for (auto [board, project] : {std::pair{a.get(), pa}, std::pair{b.get(), pb}}) {
    SCOPED_TRACE(board == a.get() ? "on A" : "on B");
    // Settled: another round changes nothing.
    board->syncNow(project);
    const QJsonObject kesp = board->byText(project, "the chart is blank");
    const auto picOf = [&](const QString& text) {
      return board->file(project, commentOf(kesp, text).value("images").toArray().at(0).toString());
    };
    ASSERT_TRUE(await([&] { return picOf("A: blank here") == picA && picOf("B: blank here too") == picB; },
                      [&] { nudge(); }));
    const QMap<QString, QString> proofs = proofsOf(board->byText(project, "the chart is blank"));
    ASSERT_EQ(proofs.size(), 2);
    ASSERT_TRUE(await([&] {
      const QMap<QString, QString> now = proofsOf(board->byText(project, "the chart is blank"));
      return board->file(project, now.value("A drew the axes")) == proofA &&
             board->file(project, now.value("B filled the data")) == proofB;
    }, [&] { nudge(); }));
    EXPECT_EQ(texts(board->byText(project, "the chart is blank")).count("A: blank here"), 1);
    EXPECT_EQ(texts(board->byText(project, "the chart is blank")).count("B: blank here too"), 1);
  }
}

TEST_F(BoardSync, KespsMadeRightAfterSharingHaveOneNumberOnBothBoards) {
  shareBoth();
  // The share itself brought each board its block of numbers.
  for (const QString& folder : {dir.path() + "/a/spaces/web", dir.path() + "/b/spaces/web-shared"}) {
    const QJsonObject settings = QJsonDocument::fromJson(readAll(folder + "/notes/board.json")).object();
    EXPECT_EQ(settings.value("syncNumbers").toObject().value("cloud").toString(), cloud) << folder.toStdString();
    EXPECT_FALSE(settings.value("syncNumbers").toObject().value("free").toArray().isEmpty()) << folder.toStdString();
  }
  const qint64 x = a->postKesp(pa, {{"text", "first on A"}});
  const qint64 y = b->postKesp(pb, {{"text", "first on B"}});
  ASSERT_GT(x, 0);
  ASSERT_GT(y, 0);
  EXPECT_NE(x, y);
  ASSERT_TRUE(awaitBoth([&] { return !b->byText(pb, "first on A").isEmpty() && !a->byText(pa, "first on B").isEmpty(); }));
  EXPECT_EQ(numberOf(b->byText(pb, "first on A")), x);
  EXPECT_EQ(numberOf(a->byText(pa, "first on B")), y);
}

class BoardSyncCapped : public BoardSync {
 protected:
  long long cap() const override { return 4000; }
};

TEST_F(BoardSyncCapped, AProjectPastItsStorageCapKeepsSyncingText) {
  shareBoth();
  a->postKesp(pa, {{"text", "small one"}, {"image", dataUrl(picture(1000, 's'))}});
  a->postKesp(pa, {{"text", "big one"}, {"image", dataUrl(picture(20000, 'b'))}});
  // The kesps go before their pictures: the small one's comes down a round after, maybe.
  ASSERT_TRUE(awaitBoth([&] {
    const QJsonObject small = b->byText(pb, "small one");
    return !b->byText(pb, "big one").isEmpty() && b->file(pb, small.value("shot").toString()) == picture(1000, 's');
  })) << "on B: " << QJsonDocument(b->byText(pb, "small one")).toJson().toStdString();
  const QJsonObject state = a->syncNow(pa);
  EXPECT_EQ(state.value("filesWaiting").toInt(), 1);
  EXPECT_EQ(state.value("code").toString(), "account_files_full");
  EXPECT_EQ(state.value("filesCap").toInteger(), 4000);
  EXPECT_EQ(state.value("pending").toInt(-1), 0);
  // Text keeps going while the file waits.
  const qint64 n = static_cast<qint64>(a->byText(pa, "big one").value("id").toDouble());
  ASSERT_EQ(a->post(pa, "edit", {{"id", n}, {"title", "Big picture waits"}}).status, 200);
  ASSERT_TRUE(awaitBoth([&] { return b->byText(pb, "big one").value("title").toString() == "Big picture waits"; }));
  // With room again the waiting picture goes up and comes down.
  service->setCap(1 << 20);
  service->restart();
  ASSERT_GT(service->port(), 0);
  ASSERT_TRUE(awaitBoth([&] {
    return b->file(pb, b->byText(pb, "big one").value("shot").toString()) == picture(20000, 'b') &&
           a->state(pa).value("filesWaiting").toInt(-1) == 0;
  }));
  EXPECT_FALSE(a->state(pa).contains("code"));
}

TEST_F(BoardSync, WhatTheServiceRefusesIsTakenBackWithTheWordsKeptAndHoldsUpNothingElse) {
  shareBoth();
  a->postKesp(pa, {{"text", "written by A"}, {"title", "A's words"}});
  a->postKesp(pa, {{"text", "also by A"}});
  ASSERT_TRUE(awaitBoth([&] { return !b->byText(pb, "written by A").isEmpty() && !b->byText(pb, "also by A").isEmpty(); }));
  // B becomes a reporter, who may change only their own kesps.
  ASSERT_EQ(call(service->port(), "POST", "/projects/" + cloud.toStdString() + "/role",
                 {{"userId", bob.id}, {"role", "reporter"}}, alice.token).status, 200);
  const qint64 n = numberOf(b->byText(pb, "written by A"));
  const qint64 gone = numberOf(b->byText(pb, "also by A"));
  ASSERT_EQ(b->post(pb, "edit", {{"id", n}, {"title", "B's words"}}).status, 200);
  ASSERT_EQ(b->post(pb, "delete", {{"ids", QJsonArray{gone}}}).status, 200);
  // Past what the service takes in one call: it never takes this kesp.
  const QString huge(1200 * 1000, QLatin1Char('x'));
  const qint64 big = b->postKesp(pb, {{"text", huge}, {"title", "too big"}});
  ASSERT_GT(big, 0);
  b->postKesp(pb, {{"text", "written by B"}});
  ASSERT_TRUE(awaitBoth([&] {
    return !a->byText(pa, "written by B").isEmpty() && b->byText(pb, "written by A").value("title") == "A's words" &&
           !b->byText(pb, "also by A").isEmpty() && b->state(pb).value("pending").toInt(-1) == 0;
  }));
  // The refused title is back to the service's, B's words stay in the
  // activity; the refused delete is undone under the same number.
  EXPECT_TRUE(texts(b->byText(pb, "written by A")).contains("B's words"));
  EXPECT_EQ(numberOf(b->byText(pb, "also by A")), gone);
  EXPECT_EQ(a->byText(pa, "written by A").value("title").toString(), "A's words");
  EXPECT_FALSE(texts(a->byText(pa, "written by A")).contains("B's words"));
  // The kesp the service would not take stays on B, marked as B's alone.
  const QJsonObject kept = b->byText(pb, huge);
  EXPECT_EQ(numberOf(kept), big);
  EXPECT_TRUE(kept.value("keepLocal").toBool());
  EXPECT_TRUE(a->byText(pa, huge).isEmpty());
  EXPECT_EQ(a->notes(pa).size(), 3);
}

TEST_F(BoardSync, KespNumbersMadeOnTwoBoardsNeverMeetAndNeverChangeMeaning) {
  // Made before the project was shared: each board's KESP-1.
  const qint64 a1 = a->postKesp(pa, {{"text", "A before sharing"}});
  const qint64 b1 = b->postKesp(pb, {{"text", "B before sharing"}});
  shareBoth();
  ASSERT_TRUE(awaitBoth([&] {
    return !b->byText(pb, "A before sharing").isEmpty() && !a->byText(pa, "B before sharing").isEmpty();
  }));
  // Both boards made kesps while the service was away.
  service->stop();
  QStringList made;
  for (int i = 0; i < 3; ++i) {
    made << QStringLiteral("A offline %1").arg(i) << QStringLiteral("B offline %1").arg(i);
    ASSERT_GT(a->postKesp(pa, {{"text", made.at(made.size() - 2)}}), 0);
    ASSERT_GT(b->postKesp(pb, {{"text", made.last()}}), 0);
  }
  service->restart();
  ASSERT_GT(service->port(), 0);
  ASSERT_TRUE(awaitBoth([&] {
    return a->notes(pa).size() == 8 && b->notes(pb).size() == 8 && a->state(pa).value("pending").toInt(-1) == 0 &&
           b->state(pb).value("pending").toInt(-1) == 0;
  }));
  // A number once shown keeps naming its kesp.
  EXPECT_EQ(numberOf(a->byText(pa, "A before sharing")), a1);
  EXPECT_EQ(numberOf(b->byText(pb, "B before sharing")), b1);
  // A kesp made offline has one number on both boards, and no two kesps one.
  for (const QString& text : made) EXPECT_EQ(numberOf(a->byText(pa, text)), numberOf(b->byText(pb, text))) << text.toStdString();
  for (Board* board : {a.get(), b.get()}) {
    QSet<qint64> numbers;
    for (const QJsonValue& k : board->notes(board == a.get() ? pa : pb)) numbers.insert(numberOf(k.toObject()));
    EXPECT_EQ(numbers.size(), 8);
  }
}

TEST_F(BoardSync, DeletesAndMovesReachTheOtherBoardAndALaterCommentBringsAKespBack) {
  const QString other = a->addProject("other");
  ASSERT_FALSE(other.isEmpty());
  shareBoth();
  const qint64 deleted = a->postKesp(pa, {{"text", "to delete"}});
  const qint64 moved = a->postKesp(pa, {{"text", "to move"}});
  a->postKesp(pa, {{"text", "to bring back"}});
  ASSERT_TRUE(awaitBoth([&] { return b->notes(pb).size() == 3; }));
  ASSERT_EQ(a->post(pa, "delete", {{"ids", QJsonArray{deleted}}}).status, 200);
  ASSERT_EQ(a->post(pa, "move", {{"ids", QJsonArray{moved}}, {"to", other}, {"by", "you"}}).status, 200);
  ASSERT_TRUE(awaitBoth([&] { return b->notes(pb).size() == 1; }));
  EXPECT_FALSE(b->byText(pb, "to bring back").isEmpty());
  EXPECT_FALSE(a->byText(other, "to move").isEmpty());

  // B comments while away from the service; A deletes the kesp meanwhile.
  const QString account = dir.path() + "/b/cloud.json";
  ASSERT_TRUE(QFile::rename(account, account + ".away"));
  // A round B began before the account went away still pushes what it finds;
  // one round after it makes sure the comment waits for the account's return.
  ASSERT_EQ(b->syncNow(pb).value("error").toString(), "not signed in");
  const qint64 onB = numberOf(b->byText(pb, "to bring back"));
  ASSERT_EQ(b->post(pb, "comment", {{"ids", QJsonArray{onB}}, {"text", "still happens"}, {"by", "you"}, {"images", QJsonArray()}}).status, 200);
  const qint64 onA = numberOf(a->byText(pa, "to bring back"));
  ASSERT_EQ(a->post(pa, "delete", {{"ids", QJsonArray{onA}}}).status, 200);
  ASSERT_EQ(a->syncNow(pa).value("pending").toInt(-1), 0);
  ASSERT_TRUE(QFile::rename(account + ".away", account));
  // The comment came after the delete: the kesp is back on both boards,
  // under its old number, with the comment.
  ASSERT_TRUE(awaitBoth([&] {
    return texts(a->byText(pa, "to bring back")).contains("still happens") &&
           texts(b->byText(pb, "to bring back")).contains("still happens") && b->state(pb).value("pending").toInt(-1) == 0;
  }));
  EXPECT_EQ(numberOf(a->byText(pa, "to bring back")), onA);
  EXPECT_EQ(numberOf(b->byText(pb, "to bring back")), onB);
  EXPECT_EQ(a->notes(pa).size(), 1);
  // The board that deleted it says why it is back; the note stays on it.
  const auto events = [](const QJsonObject& k) {
    QStringList out;
    for (const QJsonValue& c : k.value("comments").toArray()) out << c.toObject().value("event").toString();
    return out.join('|');
  };
  EXPECT_TRUE(events(a->byText(pa, "to bring back")).contains("deleted here")) << events(a->byText(pa, "to bring back")).toStdString();
  EXPECT_FALSE(events(b->byText(pb, "to bring back")).contains("deleted here"));
}

TEST_F(BoardSync, AKespOfADeletedAccountLeavesTheOtherBoardAtItsNextPull) {
  shareBoth();
  const QByteArray shot = picture(2000, 'b');
  b->postKesp(pb, {{"text", "bob's find"}, {"image", dataUrl(shot)}});
  a->postKesp(pa, {{"text", "alice's find"}});
  ASSERT_TRUE(awaitBoth([&] { return a->notes(pa).size() == 2 && b->notes(pb).size() == 2; }));
  httplib::Client client("127.0.0.1", service->port());
  client.set_read_timeout(70s);
  const httplib::Result deleted = client.Delete("/account", httplib::Headers{{"authorization", "Bearer " + bob.token}});
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->status, 200);
  // A pulls as it always does: bob's kesp goes, alice's stays.
  ASSERT_TRUE(await([&] { return a->notes(pa).size() == 1; }, [&] { a->syncNow(pa); }));
  EXPECT_FALSE(a->byText(pa, "alice's find").isEmpty());
  EXPECT_TRUE(a->byText(pa, "bob's find").isEmpty());
}

// Both boards restarted to reach the service through `relay`, each round
// `seconds` after the last unless something wakes it.
void throughRelay(Board& board, const Service::Person& who, const Relay& relay, const QString& seconds) {
  board.kill();
  board.setCloud(relay.url());
  board.setEnv("OSTREVIN_BOARD_SYNC_SECONDS", seconds);
  board.start();
  ASSERT_GT(board.port(), 0);
  ASSERT_TRUE(board.signedIn(who, relay.url()));
}

// A state the sync mark reads as "Synced".
bool synced(const QJsonObject& state) {
  return state.value("shared").toBool() && state.value("online").toBool() && !state.value("syncing").toBool(true) &&
         state.value("pending").toInt(-1) == 0 && state.value("filesWaiting").toInt(-1) == 0 &&
         !state.contains("error") && !state.value("limited").toBool();
}

TEST_F(BoardSync, AnIdleSharedBoardAsksTheServiceOncePerRoundAndShowsSynced) {
  Relay relay(service->port());
  ASSERT_GT(relay.port(), 0);
  // Rounds come only when the test asks for them (or the board changes):
  // every call the service hears is then one the test can account for.
  throughRelay(*a, alice, relay, "3600");
  throughRelay(*b, bob, relay, "3600");
  shareBoth();
  a->postKesp(pa, {{"text", "settles"}, {"image", dataUrl(picture(1500, 'i'))}});
  ASSERT_TRUE(awaitBoth([&] {
    return !b->byText(pb, "settles").isEmpty() && synced(a->state(pa)) && synced(b->state(pb));
  }));
  nudge();

  const qsizetype before = relay.requests().size();
  constexpr int kRounds = 5;
  for (int i = 0; i < kRounds; ++i) {
    // Each sync-now is one round of each board; between them, and while
    // they run, an idle board is seen as synced.
    EXPECT_TRUE(synced(a->syncNow(pa))) << i;
    EXPECT_TRUE(synced(b->syncNow(pb))) << i;
    EXPECT_TRUE(synced(a->state(pa))) << i;
    EXPECT_TRUE(synced(b->state(pb))) << i;
  }
  const QStringList idle = relay.requests().mid(before);
  // One pull per round, nothing more: a round that wakes the next by
  // itself shows as calls the test never asked for.
  EXPECT_LE(idle.size(), 2 * kRounds) << idle.join('\n').toStdString();
  for (const QString& r : idle) EXPECT_TRUE(r.startsWith("GET /projects/") && r.contains("/pull?")) << r.toStdString();
  EXPECT_TRUE(synced(a->state(pa)));
  EXPECT_TRUE(synced(b->state(pb)));
}

TEST_F(BoardSync, AnIdleBoardStillTakesInOthersChangesByItsOwnRounds) {
  Relay relay(service->port());
  ASSERT_GT(relay.port(), 0);
  throughRelay(*a, alice, relay, "1");
  throughRelay(*b, bob, relay, "1");
  shareBoth();
  // Nobody asks B to sync: its own rounds bring the kesp and its picture.
  const QByteArray shot = picture(1800, 'r');
  a->postKesp(pa, {{"text", "comes by itself"}, {"image", dataUrl(shot)}});
  ASSERT_TRUE(await([&] { return b->file(pb, b->byText(pb, "comes by itself").value("shot").toString()) == shot; },
                    [] {}));
  ASSERT_TRUE(await([&] { return synced(a->state(pa)) && synced(b->state(pb)); }, [] {}));
}

TEST_F(BoardSync, SharingAFullProjectSendsItsKespsBeforeThePicturesAndTellsWhatWaitsAtEachStep) {
  Relay relay(service->port());
  ASSERT_GT(relay.port(), 0);
  throughRelay(*a, alice, relay, "3600");
  throughRelay(*b, bob, relay, "3600");
  constexpr int kKesps = 30;
  std::vector<QByteArray> shots;
  for (int i = 0; i < kKesps; ++i) {
    shots.push_back(picture(1200 + i, static_cast<char>('A' + i)));
    ASSERT_GT(a->postKesp(pa, {{"text", QStringLiteral("held %1").arg(i)}, {"image", dataUrl(shots.back())}}), 0);
  }
  ASSERT_TRUE(b->share(pb, cloud));
  relay.hold("/push");
  relay.hold("PUT ");
  ASSERT_TRUE(a->share(pa, cloud));
  const auto stateIs = [&](int pending, int files) {
    const QJsonObject s = a->state(pa);
    return s.value("pending").toInt(-1) == pending && s.value("filesWaiting").toInt(-1) == files &&
           s.value("syncing").toBool();
  };
  {
    SCOPED_TRACE("nothing taken yet: every kesp and every picture waits");
    ASSERT_TRUE(await([&] { return stateIs(kKesps, kKesps); }, [] {})) << QJsonDocument(a->state(pa)).toJson().toStdString();
  }
  {
    SCOPED_TRACE("the kesps are in, the pictures still go up");
    relay.release("/push");
    ASSERT_TRUE(await([&] { return b->notes(pb).size() == kKesps; }, [&] { b->syncNow(pb); }));
    EXPECT_TRUE(stateIs(0, kKesps)) << QJsonDocument(a->state(pa)).toJson().toStdString();
    for (const QJsonValue& n : b->notes(pb)) EXPECT_TRUE(b->file(pb, n.toObject().value("shot").toString()).isEmpty());
  }
  relay.release("PUT ");
  ASSERT_TRUE(await([&] {
    for (int i = 0; i < kKesps; ++i)
      if (b->file(pb, b->byText(pb, QStringLiteral("held %1").arg(i)).value("shot").toString()) != shots[i]) return false;
    return synced(a->state(pa));
  }, [&] { nudge(); }));
  // Each kesp once on both boards.
  for (auto [board, project] : {std::pair{a.get(), pa}, std::pair{b.get(), pb}}) {
    QSet<QString> seen;
    for (const QJsonValue& n : board->notes(project)) seen.insert(n.toObject().value("text").toString());
    EXPECT_EQ(board->notes(project).size(), kKesps);
    EXPECT_EQ(seen.size(), kKesps);
  }
}

TEST_F(BoardSync, ANewMembersFirstSyncTakesEveryKespOnceWithItsFiles) {
  ASSERT_TRUE(a->share(pa, cloud));
  // Kesps of every shape a first sync takes in together: pictures of their
  // own and one picture in two kesps, a closed kesp, a comment with a
  // picture, an edit and a comment made after the kesp (so that its changes
  // meet in one pull), and a kesp deleted before the member came.
  constexpr int kKesps = 40;
  const QByteArray twice = picture(2100, 't');
  const QByteArray commentPicture = picture(1700, 'c');
  QMap<QString, QByteArray> shots;
  for (int i = 0; i < kKesps; ++i) {
    const QString text = QStringLiteral("first %1").arg(i);
    const QByteArray shot = i % 10 == 3 ? twice : picture(1000 + i, static_cast<char>('a' + i % 26));
    const qint64 n = a->postKesp(pa, {{"text", text}, {"image", dataUrl(shot)}});
    ASSERT_GT(n, 0);
    shots.insert(text, shot);
    if (i == 5) {
      ASSERT_EQ(a->post(pa, "comment", {{"ids", QJsonArray{n}}, {"text", "with a picture"}, {"by", "you"},
                                         {"images", QJsonArray{dataUrl(commentPicture)}}}).status, 200);
    }
    if (i == 7) {
      ASSERT_EQ(a->post(pa, "status", {{"ids", QJsonArray{n}}, {"status", "done"}, {"by", "you"}}).status, 200);
    }
    if (i == 9) {
      ASSERT_EQ(a->post(pa, "delete", {{"ids", QJsonArray{n}}}).status, 200);
      shots.remove(text);
    }
    // Sent between the kesp and the later change, so that both are changes of their own.
    if (i == 11 || i == 13) {
      ASSERT_EQ(a->syncNow(pa).value("pending").toInt(-1), 0);
    }
    if (i == 11) {
      ASSERT_EQ(a->post(pa, "edit", {{"id", n}, {"title", "Edited after"}}).status, 200);
    }
    if (i == 13) {
      ASSERT_EQ(a->post(pa, "comment", {{"ids", QJsonArray{n}}, {"text", "later words"}, {"by", "you"},
                                         {"images", QJsonArray()}}).status, 200);
    }
  }
  // More changes than one page of a pull holds: the pages come down one
  // while the last is saved.
  constexpr int kPlain = 520;
  std::vector<std::thread> posting;
  for (int w = 0; w < 4; ++w)
    posting.emplace_back([&, w] {
      for (int i = w; i < kPlain; i += 4) a->postKesp(pa, {{"text", QStringLiteral("plain %1").arg(i)}});
    });
  for (std::thread& t : posting) t.join();
  // A change on a later page than its kesp's, which may still be being
  // saved when that page is taken in.
  ASSERT_EQ(a->post(pa, "edit", {{"id", numberOf(a->byText(pa, "first 3"))}, {"title", "Edited a page later"}}).status, 200);
  ASSERT_TRUE(await([&] {
    const QJsonObject s = a->syncNow(pa);
    return s.value("pending").toInt(-1) == 0 && s.value("filesWaiting").toInt(-1) == 0;
  }, [] {}));
  ASSERT_EQ(a->notes(pa).size(), shots.size() + kPlain);

  ASSERT_TRUE(b->share(pb, cloud));
  ASSERT_TRUE(await([&] {
    for (auto it = shots.begin(); it != shots.end(); ++it)
      if (b->file(pb, b->byText(pb, it.key()).value("shot").toString()) != it.value()) return false;
    return synced(b->state(pb));
  }, [&] { b->syncNow(pb); }));
  ASSERT_TRUE(await([&] { return b->notes(pb).size() >= shots.size() + kPlain; }, [&] { b->syncNow(pb); }));
  QMap<QString, int> seen;
  for (const QJsonValue& n : b->notes(pb)) ++seen[n.toObject().value("text").toString()];
  EXPECT_EQ(seen.size(), shots.size() + kPlain);
  for (auto it = seen.begin(); it != seen.end(); ++it) EXPECT_EQ(it.value(), 1) << it.key().toStdString();
  EXPECT_TRUE(b->byText(pb, "first 9").isEmpty());
  EXPECT_EQ(b->byText(pb, "first 7").value("status").toString(), "done");
  EXPECT_EQ(b->byText(pb, "first 11").value("title").toString(), "Edited after");
  EXPECT_EQ(b->byText(pb, "first 3").value("title").toString(), "Edited a page later");
  EXPECT_TRUE(texts(b->byText(pb, "first 13")).contains("later words"));
  const QJsonObject withComment = b->byText(pb, "first 5");
  QString commentFile;
  for (const QJsonValue& c : withComment.value("comments").toArray())
    if (c.toObject().value("text").toString() == "with a picture") commentFile = c.toObject().value("images").toArray().at(0).toString();
  EXPECT_EQ(b->file(pb, commentFile), commentPicture);
  // The numbers are the owner's.
  for (auto it = shots.begin(); it != shots.end(); ++it)
    EXPECT_EQ(numberOf(b->byText(pb, it.key())), numberOf(a->byText(pa, it.key()))) << it.key().toStdString();
}

// A certificate made for the test: for `name`, signed by itself.
bool makeCertificate(const QString& dir, const QString& stem, const QString& name) {
  QProcess openssl;
  openssl.start("openssl", {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                            "-keyout", dir + "/" + stem + "-key.pem", "-out", dir + "/" + stem + ".pem", "-days", "1",
                            "-subj", "/CN=" + name, "-addext", "subjectAltName=DNS:" + name});
  return openssl.waitForFinished(60000) && openssl.exitStatus() == QProcess::NormalExit && openssl.exitCode() == 0;
}

TEST_F(BoardSync, AnHttpsServiceIsReachedOnlyThroughACertificateThatChecksOut) {
  ASSERT_TRUE(makeCertificate(dir.path(), "right", "localhost"));
  ASSERT_TRUE(makeCertificate(dir.path(), "wrong", "elsewhere.example"));
  shareBoth();
  // A board reaches the service at `url`, trusting the certificate `trust`.
  const auto reach = [&](Board& board, const Service::Person& who, const QString& url, const QString& trust) {
    board.kill();
    board.setCloud(url);
    board.setEnv("SSL_CERT_FILE", dir.path() + "/" + trust + ".pem");
    board.start();
    ASSERT_GT(board.port(), 0);
    ASSERT_TRUE(board.signedIn(who, url));
  };
  const struct {
    const char* what;
    const char* cert;
    const char* trust;
  } refused[] = {
      {"a certificate the board does not trust", "right", "wrong"},
      {"a trusted certificate for another name", "wrong", "wrong"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    service->useTls(dir.path() + "/" + c.cert + ".pem", dir.path() + "/" + c.cert + "-key.pem");
    service->restart();
    ASSERT_GT(service->port(), 0);
    const QString url = QStringLiteral("https://localhost:%1").arg(service->port());
    reach(*a, alice, url, c.trust);
    if (&c == &refused[0]) a->postKesp(pa, {{"text", "over https"}});
    const QJsonObject state = a->syncNow(pa);
    EXPECT_TRUE(state.value("error").toString().contains("certificate")) << state.value("error").toString().toStdString();
    EXPECT_EQ(state.value("pending").toInt(), 1);
  }
  service->useTls(dir.path() + "/right.pem", dir.path() + "/right-key.pem");
  service->restart();
  ASSERT_GT(service->port(), 0);
  const QString url = QStringLiteral("https://localhost:%1").arg(service->port());
  reach(*a, alice, url, "right");
  reach(*b, bob, url, "right");
  ASSERT_TRUE(awaitBoth([&] { return !b->byText(pb, "over https").isEmpty(); }));
  EXPECT_EQ(a->state(pa).value("pending").toInt(-1), 0);
  EXPECT_FALSE(a->state(pa).contains("error"));
}

TEST_F(BoardSync, SyncStateAndSettingsWithoutAnAccount) {
  QFile::remove(dir.path() + "/a/cloud.json");
  ASSERT_TRUE(a->share(pa, cloud));
  const QJsonObject state = a->syncNow(pa);
  EXPECT_EQ(state.value("error").toString(), "not signed in");
  // Nothing can be joined: the folder chosen for it is not made.
  const QString chosen = dir.path() + "/code/never-joined";
  const Answer joined = call(a->port(), "POST", "/__notes/feedback", {{"cloudProject", cloud}, {"folder", chosen}});
  EXPECT_EQ(joined.status, 200) << joined.body.toStdString();
  EXPECT_EQ(joined.json().value("folderWhy").toString().toStdString(), "not signed in");
  EXPECT_FALSE(QFileInfo::exists(chosen));
  // A project that is not shared has no sync state, and sharing needs the id.
  EXPECT_TRUE(b->syncNow(pb).isEmpty());
  EXPECT_EQ(a->post(pa, "settings/sync", {{"shared", true}}).status, 400);
  EXPECT_EQ(call(a->port(), "GET", "/__notes/p/" + pa.toStdString() + "/settings/sync").json().value("sync").toObject().value("project").toString(), cloud);
}

// The captures of a kesp by their words, in order of the words.
std::string captureTexts(const QJsonObject& kesp) {
  QStringList out;
  for (const QJsonValue& c : kesp.value("captures").toArray()) out << c.toObject().value("text").toString();
  out.sort();
  return out.join(", ").toStdString();
}

// The rules of merging on each engine of the service.
class BoardSyncMerge : public BoardSync, public ::testing::WithParamInterface<std::string> {
 protected:
  QString database() const override {
    return GetParam() == "Postgres" ? QString::fromStdString(synctest::PgCluster::shared().newDatabase()) : QString();
  }
};

INSTANTIATE_TEST_SUITE_P(Engines, BoardSyncMerge, ::testing::Values("Sqlite", "Postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(BoardSyncMerge, ACaptureRemovedOnOneBoardWhileTheOtherAttachesOneStaysRemovedOnBoth) {
  shareBoth();
  const struct {
    const char* what;
    bool removalFirst;  // A's removal reaches the service before B's new capture
    bool only;          // the removed capture was the kesp's only one
  } cases[] = {
      {"the removal goes up first", true, false},
      {"the new capture goes up first", false, false},
      {"the only capture is removed, the removal first", true, true},
      {"the only capture is removed, the new capture first", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString text = QStringLiteral("captures: %1").arg(c.what);
    const qint64 na = a->postKesp(pa, {{"text", text}});
    ASSERT_GT(na, 0);
    ASSERT_EQ(a->post(pa, "", {{"attachTo", na}, {"text", "removed on A"}}).status, 200);
    QStringList kept;
    if (!c.only) {
      ASSERT_EQ(a->post(pa, "", {{"attachTo", na}, {"text", "kept"}}).status, 200);
      kept << "kept";
    }
    ASSERT_TRUE(awaitBoth([&] { return b->byText(pb, text).value("captures").toArray().size() == kept.size() + 1; }));
    const qint64 nb = numberOf(b->byText(pb, text));
    QString uid;
    for (const QJsonValue& cap : a->byText(pa, text).value("captures").toArray())
      if (cap.toObject().value("text").toString() == "removed on A") uid = cap.toObject().value("uid").toString();
    ASSERT_FALSE(uid.isEmpty());

    holdBack(*a, pa);
    holdBack(*b, pb);
    ASSERT_EQ(a->post(pa, "detach", {{"id", na}, {"uid", uid}, {"by", "you"}}).status, 200);
    ASSERT_EQ(b->post(pb, "", {{"attachTo", nb}, {"text", "added on B"}}).status, 200);
    letBothGo(c.removalFirst);
    if (::testing::Test::HasFatalFailure()) return;
    QStringList all = kept;
    all << "added on B";
    all.sort();
    const std::string wanted = all.join(", ").toStdString();
    const bool settled = awaitBoth([&] {
      return captureTexts(a->byText(pa, text)) == wanted && captureTexts(b->byText(pb, text)) == wanted &&
             a->state(pa).value("pending").toInt(-1) == 0 && b->state(pb).value("pending").toInt(-1) == 0;
    });
    EXPECT_TRUE(settled) << "A: " << captureTexts(a->byText(pa, text)) << "; B: " << captureTexts(b->byText(pb, text));
    // Another round of each brings nothing back.
    nudge();
    nudge();
    EXPECT_EQ(captureTexts(a->byText(pa, text)), wanted);
    EXPECT_EQ(captureTexts(b->byText(pb, text)), wanted);
  }
}

TEST_P(BoardSyncMerge, AChangeMadeWhileAnotherBoardDeletesOrMovesTheKespKeepsItOnBothInEitherOrder) {
  const QString elsewhere = a->addProject("elsewhere");
  ASSERT_FALSE(elsewhere.isEmpty());
  shareBoth();
  const struct {
    const char* what;
    bool comment;      // B comments, else B edits the title
    bool move;         // A moves the kesp to another project, else deletes it
    bool changeFirst;  // B's change reaches the service before A's
  } cases[] = {
      {"a comment goes up before the delete", true, false, true},
      {"an edit goes up before the move", false, true, true},
      {"a comment goes up after the move", true, true, false},
      {"an edit goes up after the delete", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString text = QStringLiteral("kept: %1").arg(c.what);
    const QString words = QStringLiteral("B's words: %1").arg(c.what);
    const qint64 na = a->postKesp(pa, {{"text", text}, {"title", "as A made it"}});
    ASSERT_GT(na, 0);
    ASSERT_TRUE(awaitBoth([&] { return !b->byText(pb, text).isEmpty(); }));
    const qint64 nb = numberOf(b->byText(pb, text));

    holdBack(*a, pa);
    holdBack(*b, pb);
    if (c.comment) {
      ASSERT_EQ(b->post(pb, "comment", {{"ids", QJsonArray{nb}}, {"text", words}, {"by", "you"}, {"images", QJsonArray()}}).status, 200);
    } else {
      ASSERT_EQ(b->post(pb, "edit", {{"id", nb}, {"title", words}}).status, 200);
    }
    if (c.move) {
      ASSERT_EQ(a->post(pa, "move", {{"ids", QJsonArray{na}}, {"to", elsewhere}, {"by", "you"}}).status, 200);
    } else {
      ASSERT_EQ(a->post(pa, "delete", {{"ids", QJsonArray{na}}}).status, 200);
    }
    letBothGo(!c.changeFirst);
    if (::testing::Test::HasFatalFailure()) return;
    const auto changed = [&](const QJsonObject& k) {
      return c.comment ? texts(k).contains(words) : k.value("title").toString() == words;
    };
    // B's change is on both boards, with the kesp under its numbers.
    const bool kept = awaitBoth([&] {
      return changed(a->byText(pa, text)) && changed(b->byText(pb, text)) &&
             a->state(pa).value("pending").toInt(-1) == 0 && b->state(pb).value("pending").toInt(-1) == 0;
    });
    ASSERT_TRUE(kept) << "on A: " << !a->byText(pa, text).isEmpty() << ", on B: " << !b->byText(pb, text).isEmpty();
    EXPECT_EQ(numberOf(a->byText(pa, text)), na);
    EXPECT_EQ(numberOf(b->byText(pb, text)), nb);
    // The board that let it go says why it is back.
    QStringList events;
    for (const QJsonValue& e : a->byText(pa, text).value("comments").toArray()) events << e.toObject().value("event").toString();
    EXPECT_TRUE(events.join('|').contains("deleted here")) << events.join('|').toStdString();
  }
}


// What a deleted account leaves behind, on each engine of the service.
class BoardSyncDeletedAccount : public BoardSyncMerge {};

INSTANTIATE_TEST_SUITE_P(Engines, BoardSyncDeletedAccount, ::testing::Values("Sqlite", "Postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(BoardSyncDeletedAccount, ItsCommentsAndTheirPicturesLeaveABoardThatHoldsThemAtItsNextPull) {
  shareBoth();
  const qint64 na = a->postKesp(pa, {{"text", "the menu flickers"}});
  ASSERT_TRUE(awaitBoth([&] { return !b->byText(pb, "the menu flickers").isEmpty(); }));
  const qint64 nb = numberOf(b->byText(pb, "the menu flickers"));
  const QByteArray shot = picture(1700, 'c');
  ASSERT_EQ(b->post(pb, "comment", {{"ids", QJsonArray{nb}}, {"text", "bob: on hover only"}, {"by", "you"},
                                    {"images", QJsonArray{dataUrl(shot)}}}).status, 200);
  ASSERT_EQ(b->post(pb, "comment", {{"ids", QJsonArray{nb}}, {"text", "bob: and on focus"}, {"by", "you"},
                                    {"images", QJsonArray()}}).status, 200);
  ASSERT_EQ(a->post(pa, "comment", {{"ids", QJsonArray{na}}, {"text", "alice: seen it"}, {"by", "you"},
                                    {"images", QJsonArray()}}).status, 200);
  QString picturePath;
  ASSERT_TRUE(await([&] {
    const QJsonObject kesp = a->byText(pa, "the menu flickers");
    picturePath = commentOf(kesp, "bob: on hover only").value("images").toArray().at(0).toString();
    return !picturePath.isEmpty() && a->file(pa, picturePath) == shot && !commentOf(kesp, "bob: and on focus").isEmpty() &&
           a->state(pa).value("pending").toInt(-1) == 0;
  }, [&] { nudge(); }));

  // A board cannot take a comment out itself: only the service does.
  const QJsonObject uncomment{{"id", "x-1"}, {"kesp", "any"}, {"op", "uncomment"}, {"data", QJsonObject()}};
  const Answer pushed = call(service->port(), "POST", "/projects/" + cloud.toStdString() + "/push",
                             {{"changes", QJsonArray{uncomment}}}, alice.token);
  EXPECT_EQ(pushed.status, 400) << pushed.body.toStdString();

  httplib::Client client("127.0.0.1", service->port());
  client.set_read_timeout(70s);
  const httplib::Result deleted = client.Delete("/account", httplib::Headers{{"authorization", "Bearer " + bob.token}});
  ASSERT_TRUE(deleted);
  ASSERT_EQ(deleted->status, 200);

  // A pulls as it always does: bob's comments and his picture go, alice's
  // comment and the kesp stay, and nothing brings them back.
  const auto bobsGone = [&] {
    const QJsonObject kesp = a->byText(pa, "the menu flickers");
    return commentOf(kesp, "bob: on hover only").isEmpty() && commentOf(kesp, "bob: and on focus").isEmpty();
  };
  ASSERT_TRUE(await(bobsGone, [&] { a->syncNow(pa); }));
  a->syncNow(pa);
  EXPECT_TRUE(bobsGone());
  EXPECT_FALSE(commentOf(a->byText(pa, "the menu flickers"), "alice: seen it").isEmpty());
  EXPECT_TRUE(a->file(pa, picturePath).isEmpty());
  EXPECT_EQ(a->state(pa).value("pending").toInt(-1), 0);
}

}  // namespace
