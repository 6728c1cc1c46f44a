// Two people on one machine: two data folders, two boards, one sync service
// on SQLite on loopback. Every wait asks a board to sync now (which answers
// when a round has run) and looks again, up to a bound.

#include <gtest/gtest.h>

#include <httplib.h>

#include <QByteArray>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace {

using namespace std::chrono_literals;

constexpr int kStartMs = 20000;
constexpr auto kAwait = 60s;

struct Answer {
  int status = 0;
  QByteArray body;
  QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

Answer call(int port, const std::string& method, const std::string& path, const QJsonObject& body = {},
            const std::string& token = {}) {
  httplib::Client c("127.0.0.1", port);
  c.set_connection_timeout(5s);
  c.set_read_timeout(70s);
  c.set_write_timeout(10s);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("authorization", "Bearer " + token);
  const std::string bytes = QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString();
  httplib::Result r = method == "GET" ? c.Get(path, headers) : c.Post(path, headers, bytes, "application/json");
  Answer a;
  if (!r) return a;
  a.status = r->status;
  a.body = QByteArray::fromStdString(r->body);
  return a;
}

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Runs until `done` holds or the bound passes; `nudge` runs between looks.
bool await(const std::function<bool()>& done, const std::function<void()>& nudge) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < std::chrono::duration_cast<std::chrono::milliseconds>(kAwait).count()) {
    if (done()) return true;
    nudge();
  }
  return done();
}

// The sync service as a program; sign-in links and invites land in its log.
class Service {
 public:
  Service(const QString& dir, long long cap) : dir_(dir), cap_(cap) { start(0); }
  ~Service() { stop(); }

  void start(int port) {
    process_ = std::make_unique<QProcess>();
    process_->setStandardErrorFile(dir_ + "/service.log", QIODevice::Append);
    QStringList args{"serve", "--data", dir_ + "/service", "--port", QString::number(port), "--threads", "4"};
    if (cap_ > 0) args << "--cap" << QString::number(cap_);
    process_->start(OSTREVIN_SYNC_BINARY, args);
    QElapsedTimer t;
    t.start();
    QByteArray out;
    static const QRegularExpression re(R"(listening http://127\.0\.0\.1:(\d+))");
    while (t.elapsed() < kStartMs && process_->state() != QProcess::NotRunning) {
      process_->waitForReadyRead(200);
      out += process_->readAllStandardOutput();
      if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) {
        port_ = m.captured(1).toInt();
        return;
      }
    }
    port_ = 0;
  }
  void stop() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->terminate();
      if (!process_->waitForFinished(kStartMs)) process_->kill();
      process_->waitForFinished(kStartMs);
    }
  }
  void restart() {
    const int port = port_;
    stop();
    start(port);
  }
  int port() const { return port_; }
  QString url() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

  // The last code in the log after `marker` ("kesp://auth?token=").
  std::string lastCode(const QString& marker) {
    const QString log = QString::fromUtf8(readAll(dir_ + "/service.log"));
    const qsizetype at = log.lastIndexOf(marker);
    return at < 0 ? std::string() : log.mid(at + marker.size(), 64).toStdString();
  }

  struct Person {
    std::string token;
    QString id;
    QString email;
  };
  Person signIn(const QString& email) {
    EXPECT_EQ(call(port_, "POST", "/auth/start", {{"email", email}}).status, 200);
    const Answer a = call(port_, "GET", "/auth/finish?token=" + lastCode("kesp://auth?token="));
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    return {a.json().value("token").toString().toStdString(),
            a.json().value("user").toObject().value("id").toString(), email};
  }

 private:
  QString dir_;
  long long cap_;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

// One person's board with its own data folder and account file.
class Board {
 public:
  Board(const QString& data, const QString& cloud) : data_(data), cloud_(cloud) {
    QDir().mkpath(data);
    start();
  }
  ~Board() { kill(); }

  // `fault`: the step where the board kills itself (none: it runs on).
  void start(const QString& fault = {}) {
    process_ = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("OSTREVIN_BOARD_FAULT");
    if (!fault.isEmpty()) env.insert("OSTREVIN_BOARD_FAULT", fault);
    for (const char* prefix : {"KESP_", "VESK_", "GRAVINELS_"}) {
      env.remove(QLatin1String(prefix) + QStringLiteral("HOME"));
      env.remove(QLatin1String(prefix) + QStringLiteral("BOARD_PORT"));
    }
    env.insert("KESP_HOME", data_);
    env.insert("KESP_CLOUD_DEFAULT", cloud_);
    process_->setProcessEnvironment(env);
    process_->setStandardErrorFile(data_ + ".log", QIODevice::Append);
    process_->start(OSTREVIN_BOARD_BINARY, {"serve", "--no-open", "--port", "0"});
    QElapsedTimer t;
    t.start();
    QByteArray out;
    static const QRegularExpression re(R"(listening on http://127\.0\.0\.1:(\d+))");
    port_ = 0;
    while (t.elapsed() < kStartMs && process_->state() != QProcess::NotRunning) {
      process_->waitForReadyRead(200);
      out += process_->readAllStandardOutput();
      if (const auto m = re.match(QString::fromUtf8(out)); m.hasMatch()) {
        port_ = m.captured(1).toInt();
        return;
      }
    }
  }
  // Waits for the board to end by itself; true when it did.
  bool ended() { return process_->state() == QProcess::NotRunning || process_->waitForFinished(kStartMs); }
  void kill() {
    if (process_ && process_->state() != QProcess::NotRunning) {
      process_->kill();
      process_->waitForFinished(kStartMs);
    }
  }
  int port() const { return port_; }

  // The account file the application writes after a sign-in.
  void signedIn(const Service::Person& p, const QString& url) {
    const QJsonObject account{{"email", p.email}, {"id", p.id}, {"name", p.email},
                              {"token", QString::fromStdString(p.token)}, {"url", url}};
    QFile f(data_ + "/cloud.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(account).toJson());
  }

  QString addProject(const QString& name) {
    const Answer a = call(port_, "POST", "/__notes/projects/add", {{"path", data_ + "/spaces/" + name}, {"name", name}});
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    return a.json().value("id").toString();
  }
  void share(const QString& project, const QString& cloud) {
    const Answer a = call(port_, "POST", "/__notes/p/" + project.toStdString() + "/settings/sync",
                          {{"shared", true}, {"project", cloud}});
    ASSERT_EQ(a.status, 200) << a.body.toStdString();
  }
  Answer post(const QString& project, const std::string& what, const QJsonObject& body) {
    return call(port_, "POST", "/__notes/p/" + project.toStdString() + "/" + what, body);
  }
  qint64 postKesp(const QString& project, const QJsonObject& body) {
    const Answer a = post(project, "", body);
    EXPECT_EQ(a.status, 200) << a.body.toStdString();
    return static_cast<qint64>(a.json().value("id").toDouble());
  }
  QJsonArray notes(const QString& project) {
    return call(port_, "GET", "/__notes/p/" + project.toStdString() + "/list").json().value("notes").toArray();
  }
  // The kesp whose text is `text`; empty when there is none.
  QJsonObject byText(const QString& project, const QString& text) {
    for (const QJsonValue& n : notes(project))
      if (n.toObject().value("text").toString() == text) return n.toObject();
    return {};
  }
  QJsonObject syncNow(const QString& project) {
    return call(port_, "POST", "/vesk/sync/now", {{"project", project}}).json().value("projects").toObject().value(project).toObject();
  }
  QJsonObject state(const QString& project) {
    return call(port_, "GET", "/vesk/sync").json().value("projects").toObject().value(project).toObject();
  }
  QByteArray file(const QString& project, const QString& path) {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(10s);
    auto r = c.Get("/__notes/p/" + project.toStdString() + "/file/" + QString(path).remove(QRegularExpression("^notes/")).toStdString());
    return r && r->status == 200 ? QByteArray::fromStdString(r->body) : QByteArray();
  }

 private:
  QString data_;
  QString cloud_;
  std::unique_ptr<QProcess> process_;
  int port_ = 0;
};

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

  // The service with a file allowance (0: the default), and two boards
  // signed in, A's project shared and B in it by invite.
  void open(long long cap) {
    service = std::make_unique<Service>(dir.path(), cap);
    ASSERT_GT(service->port(), 0);
    alice = service->signIn("alice@example.org");
    bob = service->signIn("bob@example.org");
    a = std::make_unique<Board>(dir.path() + "/a", service->url());
    b = std::make_unique<Board>(dir.path() + "/b", service->url());
    ASSERT_GT(a->port(), 0);
    ASSERT_GT(b->port(), 0);
    a->signedIn(alice, service->url());
    b->signedIn(bob, service->url());
    pa = a->addProject("web");
    pb = b->addProject("web-shared");
    cloud = call(service->port(), "POST", "/projects", {{"name", "Web"}}, alice.token).json().value("id").toString();
    ASSERT_FALSE(cloud.isEmpty());
    // The invite goes by mail; B joins with the code it carries.
    ASSERT_EQ(call(service->port(), "POST", "/projects/" + cloud.toStdString() + "/invite",
                   {{"email", bob.email}, {"role", "member"}}, alice.token).status, 200);
    ASSERT_EQ(call(service->port(), "POST", "/join",
                   {{"invite", QString::fromStdString(service->lastCode("kesp://join?invite="))}}, bob.token).status, 200);
  }
  void shareBoth() {
    a->share(pa, cloud);
    b->share(pb, cloud);
  }
  void nudge() {
    a->syncNow(pa);
    b->syncNow(pb);
  }
  bool awaitBoth(const std::function<bool()>& done) { return await(done, [this] { nudge(); }); }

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

  ASSERT_TRUE(awaitBoth([&] { return !b->byText(pb, "the button is cut off").isEmpty(); }));
  const QJsonObject onB = b->byText(pb, "the button is cut off");
  EXPECT_EQ(onB.value("title").toString(), "Cut button");
  ASSERT_TRUE(onB.value("shot").isString());
  EXPECT_EQ(b->file(pb, onB.value("shot").toString()), shot);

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
    a->share(pa, cloud);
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
  b->share(pb, cloud);
  check();
}

TEST_F(BoardSync, SyncStateAndSettingsWithoutAnAccount) {
  QFile::remove(dir.path() + "/a/cloud.json");
  a->share(pa, cloud);
  const QJsonObject state = a->syncNow(pa);
  EXPECT_EQ(state.value("error").toString(), "not signed in");
  // A project that is not shared has no sync state, and sharing needs the id.
  EXPECT_TRUE(b->syncNow(pb).isEmpty());
  EXPECT_EQ(a->post(pa, "settings/sync", {{"shared", true}}).status, 400);
  EXPECT_EQ(call(a->port(), "GET", "/__notes/p/" + pa.toStdString() + "/settings/sync").json().value("sync").toObject().value("project").toString(), cloud);
}

}  // namespace
