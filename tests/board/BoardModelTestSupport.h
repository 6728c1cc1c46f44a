#pragma once

// A scripted board client and event stream, a manual clock and a private
// defaults store, for driving a BoardModel without a board.

#include "board/model/BoardModel.h"

#include "platform/Defaults.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <deque>
#include <memory>

// Readable failures.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace boardmodel_test {

// A board that answers from what a test put in it: projects, and per project
// a list reply. Requests wait until the test serves them.
class FakeBoard final : public BoardClient {
 public:
  struct Request {
    QString path;
    Query query;
    std::optional<QJsonObject> body;
    std::chrono::milliseconds timeout{0};
    Done done;
  };

  QString base() override { return QStringLiteral("http://127.0.0.1:7790"); }
  std::optional<QUrl> url(const QString& path, const Query& query) override {
    if (badUrl) return std::nullopt;
    QUrl u(base() + path);
    QStringList items;
    for (const auto& [k, v] : query)
      if (v && !v->isEmpty()) items << k + QLatin1Char('=') + *v;
    if (!items.isEmpty()) u.setQuery(items.join(QLatin1Char('&')));
    return u;
  }
  void call(const QString& path, const Query& query, const std::optional<QJsonObject>& body,
            std::chrono::milliseconds timeout, Done done) override {
    if (badUrl) {
      done(APIError{QStringLiteral("bad server url ") + base()});
      return;
    }
    log.append(Request{path, query, body, timeout, {}});
    pending.push_back(Request{path, query, body, timeout, std::move(done)});
  }

  // The reply the board gives to a request, from its state; a test may
  // set `answer` to reply otherwise.
  Result<QJsonObject> reply(const Request& r) const {
    if (answer)
      if (auto a = answer(r)) return *a;
    if (down) return APIError{API_NOT_RUNNING};
    if (r.path == QLatin1String("/__notes/projects")) {
      QJsonObject o{{QStringLiteral("projects"), projects}};
      if (!defaultProject.isEmpty()) o.insert(QStringLiteral("default"), defaultProject);
      return o;
    }
    for (auto it = lists.cbegin(); it != lists.cend(); ++it) {
      if (r.path != QStringLiteral("/__notes/p/") + it.key() + QStringLiteral("/list")) continue;
      const auto item = [&](const char* name) -> std::optional<QString> {
        const auto found = r.query.find(QString::fromLatin1(name));
        return found == r.query.end() ? std::nullopt : found->second;
      };
      if (const auto wanted = item("ids")) {
        // The kesps asked for by number, as a board sends them.
        QSet<qint64> numbers;
        for (const QString& n : wanted->split(QLatin1Char(','))) numbers.insert(n.toLongLong());
        QJsonArray some;
        QJsonObject batches;
        const QJsonObject allBatches = it.value().value(QStringLiteral("batchOf")).toObject();
        for (const QJsonValue& n : it.value().value(QStringLiteral("notes")).toArray()) {
          const qint64 id = n.toObject().value(QStringLiteral("id")).toInteger();
          if (!numbers.contains(id)) continue;
          some.append(n);
          if (allBatches.contains(QString::number(id))) batches.insert(QString::number(id), allBatches.value(QString::number(id)));
        }
        return QJsonObject{{QStringLiteral("notes"), some}, {QStringLiteral("batchOf"), batches}};
      }
      if (item("q")) {
        QJsonArray matched;
        for (const QJsonValue& n : it.value().value(QStringLiteral("notes")).toArray()) {
          const qint64 id = n.toObject().value(QStringLiteral("id")).toInteger();
          if (matchIds.contains(id)) matched.append(item("only") ? QJsonValue(id) : n);
        }
        return QJsonObject{{item("only") ? QStringLiteral("ids") : QStringLiteral("notes"), matched}};
      }
      return it.value();
    }
    if (r.body) return QJsonObject{{QStringLiteral("ok"), true}};
    return APIError{QStringLiteral("not found on the ostrevin server (%1)").arg(r.path)};
  }

  // Serves the oldest waiting request; false when none waits.
  bool serveOne() {
    if (pending.empty()) return false;
    Request r = std::move(pending.front());
    pending.pop_front();
    r.done(reply(r));
    return true;
  }
  // Serves the newest waiting request first (replies that overtake).
  bool serveNewest() {
    if (pending.empty()) return false;
    Request r = std::move(pending.back());
    pending.pop_back();
    r.done(reply(r));
    return true;
  }
  QList<Request> sentTo(const QString& tail) const {
    QList<Request> out;
    for (const Request& r : log)
      if (r.path.endsWith(tail)) out.append(r);
    return out;
  }

  static inline const QString API_NOT_RUNNING = QStringLiteral("the board is not running: see Board in the \u25CE menu");

  bool badUrl = false;
  bool down = false;
  QJsonArray projects;
  QString defaultProject;
  QMap<QString, QJsonObject> lists;  // project id → list reply
  QSet<qint64> matchIds;             // what a filtered list matches
  std::function<std::optional<Result<QJsonObject>>(const Request&)> answer;
  std::deque<Request> pending;
  QList<Request> log;
};

// Event streams that the test opens, feeds and closes.
class FakeStreams {
 public:
  struct Stream : BoardStreamRequest {
    BoardStreamEvents events;
    bool cancelled = false;
    void cancel() override { cancelled = true; }
  };
  OpenBoardStream opener() {
    return [this](const QUrl&, BoardStreamEvents events) {
      auto s = std::make_shared<Stream>();
      s->events = std::move(events);
      opened.append(s);
      return s;
    };
  }
  std::shared_ptr<Stream> last() const { return opened.isEmpty() ? nullptr : opened.last(); }
  QList<std::shared_ptr<Stream>> opened;
};

// Counts the model's change notices while it lives.
class ChangeSpy {
 public:
  explicit ChangeSpy(BoardModel& m)
      : connection_(QObject::connect(&m, &BoardModel::changed, &m, [this](BoardModel::Field f) { fields << f; })) {}
  ~ChangeSpy() { QObject::disconnect(connection_); }
  qsizetype count() const { return fields.size(); }
  QList<BoardModel::Field> fields;

 private:
  QMetaObject::Connection connection_;
};

QJsonObject kespJson(qint64 id, const QString& status, qint64 priority = 0, const QString& extra = {});
// A list reply of the fixture: kesps in every status, with the lenient-read
// cases (a string id, a missing id, a boolean priority, a wrong-typed title).
QJsonObject fixtureList();
QJsonArray projectsJson(const QStringList& ids);

class ModelTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A model as the window makes it, on `project`, with a kesp to open.
  BoardModel& make(std::optional<QString> project = QStringLiteral("web"), std::optional<qint64> note = std::nullopt);
  // Serves every request and runs posted work until the model is quiet.
  void settle();
  // The model loaded with `list` for project "web".
  BoardModel& loaded(const QJsonObject& list);
  QList<qint64> ids(const QList<BNote>& notes) const;
  QString lastToast() const { return toasts.isEmpty() ? QString() : toasts.last(); }
  QStringList toasts;

  platform::fake::ScopedManualScheduler clock;
  QTemporaryDir dir;
  std::unique_ptr<Defaults> defaults;
  std::shared_ptr<FakeBoard> board = std::make_shared<FakeBoard>();
  FakeStreams streams;
  QStringList copied;
  bool boardStarting = false;
  std::optional<QString> typedName;
  std::optional<QString> chosenFolder;
  std::unique_ptr<BoardModel> model;
};

}  // namespace boardmodel_test
