#include "boardclient/API.h"
#include "boardclient/APIListRead.h"
#include "boardclient/APISend.h"

#include "records/BoardRecords.h"

#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "records/HeapTrim.h"
#include "records/LineBreaks.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <memory>
#include <mutex>
#include <thread>

// The texts API.h names, made once at start rather than in every file that includes it.
namespace API {
const QString kNotRunning = QStringLiteral("the board is not running: see Board in the \u25CE menu");
const QString kNoAnswerInTime = QStringLiteral("the board did not answer in time");
const QString kClosedBeforeAnswer = QStringLiteral("the board closed the connection before it answered");
const QString kNoTagLists = QStringLiteral("the server has no tag lists yet (update ostrevin)");
}  // namespace API

namespace {

const QString kDefaultBase = QStringLiteral("http://127.0.0.1:7790");

// A whole decimal number: an optional sign, then digits only, no overflow.
std::optional<qint64> wholeDecimal(const QString& text) {
  qsizetype i = 0;
  if (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) i = 1;
  if (i == text.size()) return std::nullopt;
  for (qsizetype j = i; j < text.size(); ++j)
    if (text[j] < QLatin1Char('0') || text[j] > QLatin1Char('9')) return std::nullopt;
  bool ok = false;
  const qint64 n = text.toLongLong(&ok, 10);
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

bool hasDotSegment(const QString& path) {
  const QStringList segments = path.split(QLatin1Char('/'));
  return std::any_of(segments.begin(), segments.end(),
                     [](const QString& s) { return s == QLatin1String(".") || s == QLatin1String(".."); });
}

// The failures that mean nobody answers on the board's address. A
// connection the board took and then closed is no such failure: the board
// runs, and may have stored what it was sent.
bool meansNotRunning(QNetworkReply::NetworkError e) {
  switch (e) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return true;
    default:
      return false;
  }
}

// Nothing here cancels a request but its own time-out. On the loopback
// address a board that is not there refuses at once, so a time-out means a
// board that took the request and did not answer.
bool meansTimedOut(QNetworkReply::NetworkError e) {
  return e == QNetworkReply::TimeoutError || e == QNetworkReply::OperationCanceledError;
}

// A failure of the connection itself, as opposed to an HTTP status that Qt
// also reports as an error: network and proxy failures, or any error without
// an HTTP reply.
bool isTransportError(QNetworkReply::NetworkError e, const std::optional<int>& status) {
  if (e == QNetworkReply::NoError) return false;
  if (e < QNetworkReply::ContentAccessDenied) return true;  // network-layer and proxy errors
  return !status.has_value();
}

std::optional<qint64> jsonInteger(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  const double d = v.toDouble();
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) return std::nullopt;
  return static_cast<qint64>(d);
}

// The thread that sends every board request and reads its reply, so that
// neither waits on the main thread and any thread may start a request. It is
// stopped when the application object goes away.
class ClientThread {
 public:
  static QObject* context() {
    std::lock_guard lock(mutex_);
    if (!thread_) {
      thread_ = new QThread();
      thread_->setObjectName(QStringLiteral("ostrevin.board-client"));
      context_ = new QObject();
      context_->moveToThread(thread_);
      QObject::connect(thread_, &QThread::finished, context_, &QObject::deleteLater);
      thread_->start();
      if (QCoreApplication::instance()) qAddPostRoutine(&ClientThread::stop);
    }
    return context_;
  }

 private:
  static void stop() {
    QThread* thread = nullptr;
    {
      std::lock_guard lock(mutex_);
      std::swap(thread, thread_);
      context_ = nullptr;
    }
    if (!thread) return;
    thread->quit();
    thread->wait();
    delete thread;
  }

  static inline std::mutex mutex_;
  static inline QThread* thread_ = nullptr;
  static inline QObject* context_ = nullptr;
};

}  // namespace

std::optional<Project> Project::from(const QJsonObject& o) {
  const QJsonValue id = o.value(QStringLiteral("id"));
  if (!id.isString()) return std::nullopt;
  Project p;
  p.id = id.toString();
  const QJsonValue name = o.value(QStringLiteral("name"));
  p.name = name.isString() ? name.toString() : p.id;
  p.open = jsonInteger(o.value(QStringLiteral("open"))).value_or(0);
  p.review = jsonInteger(o.value(QStringLiteral("review"))).value_or(0);
  p.suggested = jsonInteger(o.value(QStringLiteral("suggested"))).value_or(0);
  p.tags = BRead::stringList(o.value(QStringLiteral("tags")));
  return p;
}

std::optional<RecentNote> RecentNote::from(const QJsonObject& o) {
  const QJsonValue id = o.value(QStringLiteral("id"));
  if (!id.isDouble()) return std::nullopt;
  const double number = std::trunc(id.toDouble());
  // Beyond this a number is no kesp number, and would not fit.
  if (!std::isfinite(number) || std::fabs(number) > 9.0e15) return std::nullopt;
  RecentNote n;
  n.id = static_cast<std::int64_t>(number);

  const QJsonValue title = o.value(QStringLiteral("title"));
  if (title.isString()) n.title = title.toString().trimmed();
  if (n.title.isEmpty()) {
    const QJsonValue text = o.value(QStringLiteral("text"));
    if (text.isString()) {
      const QString whole = text.toString();
      const auto end = std::find_if(whole.begin(), whole.end(), isLineBreak);
      n.title = whole.left(end - whole.begin()).trimmed();
    }
  }
  if (n.title.isEmpty()) n.title = QStringLiteral("Untitled");

  const QJsonValue status = o.value(QStringLiteral("status"));
  n.status = status.isString() ? status.toString() : QStringLiteral("todo");
  return n;
}

namespace API {

QString base() {
  QString chosen;
  const std::optional<QString> port = kespEnv(QStringLiteral("BOARD_PORT"));
  if (const auto number = port ? wholeDecimal(*port) : std::nullopt) {
    chosen = QStringLiteral("http://127.0.0.1:%1").arg(*number);
  } else if (const auto server = kespEnv(QStringLiteral("SERVER"))) {
    chosen = *server;
  } else if (const auto stored = Defaults::standard().string(QStringLiteral("serverURL"))) {
    chosen = *stored;
  } else {
    chosen = kDefaultBase;
  }
  if (chosen.endsWith(QLatin1Char('/'))) chosen.chop(1);
  return chosen;
}

std::optional<QUrl> url(const QString& path, const Query& query) {
  QUrl address(base() + path, QUrl::StrictMode);
  if (!address.isValid() || hasDotSegment(address.path(QUrl::FullyEncoded))) return std::nullopt;
  QStringList items;
  for (const auto& [name, value] : query) {
    if (!value || value->isEmpty()) continue;
    items << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(*value));
  }
  if (!items.isEmpty()) address.setQuery(items.join(QLatin1Char('&')), QUrl::StrictMode);
  return address;
}

QString pathSegment(const QString& id) { return QString::fromLatin1(QUrl::toPercentEncoding(id)); }

QString projectPath(const QString& project, const QString& tail) {
  return QStringLiteral("/__notes/p/") + pathSegment(project) + tail;
}

void call(const QString& path, const Query& query, const std::optional<QJsonObject>& body,
          std::chrono::milliseconds timeout, Done done) {
  const std::optional<QUrl> address = url(path, query);
  if (!address) {
    done(APIError{QStringLiteral("bad server url ") + base()});
    return;
  }
  const auto wait = body ? std::max(timeout, kPostTimeoutFloor) : timeout;
  // The request runs as an event of the context object, so it runs only
  // while that object (and its thread) is alive.
  QObject* context = ClientThread::context();
  QMetaObject::invokeMethod(
      context,
      [context, address = *address, path, body, wait, done = std::move(done)]() mutable {
        sendRequest(context, address, body, wait, [path, done = std::move(done)](const Outcome& outcome) {
          Result<QJsonObject> result = readReply(path, outcome);
          platform::onMain([done, result = std::move(result)] { done(result); });
        });
      },
      Qt::QueuedConnection);
}

namespace {
std::atomic<bool> postReadying{false};
std::atomic<bool> postReadied{false};
}  // namespace

void readyForPost(std::size_t bytes) {
  // Below the heap's mapping threshold (HeapPolicy), so the pieces come from
  // the heap the post writes into.
  constexpr std::size_t kHeapPiece = 1024 * 1024;
  if (bytes == 0 || postReadying.exchange(true)) return;
  QObject* context = ClientThread::context();
  QMetaObject::invokeMethod(
      context,
      [bytes] {
        // Taken here, on the thread that posts; written on a thread of its
        // own, so that a request meanwhile does not wait for the pages. Not
        // on the work pool: a pool thread that allocates nothing before the
        // save's pictures land on it would meet them with an unwritten heap.
        auto pieces = std::make_shared<BoardMemory::HeapPieces>();
        pieces->take(bytes, kHeapPiece);
        std::thread([pieces] {
          pieces->writeAndFree();
          postReadied = true;
        }).detach();
      },
      Qt::QueuedConnection);
}

bool readiedForPost() { return postReadied; }

bool sendsDirect(const QUrl& address) {
  return address.scheme() == QLatin1String("http") && !address.host().isEmpty() && address.userInfo().isEmpty();
}

void callSmall(const QString& path, const Query& query, std::chrono::milliseconds timeout, Done done) {
  const std::optional<QUrl> address = url(path, query);
  QObject* app = QCoreApplication::instance();
  if (!address || !app || !platform::isMainThread() || !sendsDirect(*address))
    return call(path, query, std::nullopt, timeout, std::move(done));
  // A request that ends before it is sent (no network module) still ends
  // after this returns, as `call` promises.
  auto sent = std::make_shared<bool>(false);
  sendRequest(
      app, *address, std::nullopt, timeout,
      [path, sent, done = std::move(done)](const Outcome& outcome) {
        Result<QJsonObject> result = readReply(path, outcome);
        if (*sent) return done(std::move(result));
        platform::onMain([done, result = std::move(result)] { done(result); });
      },
      Answer::Small);
  *sent = true;
}

namespace {
// A body this large is marked (Outcome::mark) with a block that the heap
// serves from its top: larger than a hole the reply left, smaller than a
// mapping of its own; only its first page is touched.
constexpr qsizetype kMarkedBody = 1024 * 1024;
constexpr size_t kBodyMarkBytes = 96 * 1024;
}  // namespace

namespace {

// Through the network manager, gathered on the client thread.
void collectBytes(const QUrl& address, std::chrono::milliseconds timeout, std::function<void(Outcome)> done) {
  QObject* context = ClientThread::context();
  QMetaObject::invokeMethod(
      context,
      [context, address, timeout, done = std::move(done)]() mutable {
        sendRequest(context, address, std::nullopt, timeout, [done = std::move(done)](const Outcome& outcome) {
          Outcome taken = outcome;
          if (taken.body.size() >= kMarkedBody)
            taken.mark = std::shared_ptr<const void>(std::malloc(kBodyMarkBytes), std::free);
          // Handed on, not copied: the body is freed where its reader lets go.
          platform::onMain([done, taken = std::move(taken)]() mutable { done(std::move(taken)); });
        }, Answer::Collected);
      },
      Qt::QueuedConnection);
}

}  // namespace

void callBytes(const QString& path, const Query& query, std::chrono::milliseconds timeout,
               std::function<void(Outcome)> done, std::shared_ptr<BodyReader> reader) {
  const std::optional<QUrl> address = url(path, query);
  if (!address) {
    // As `call` answers it: readReply gives the same failure for no reply.
    Outcome none;
    none.error = QNetworkReply::ProtocolInvalidOperationError;
    none.errorText = QStringLiteral("bad server url ") + base();
    done(std::move(none));
    return;
  }
  if (!reader || !readsDirect(*address)) return collectBytes(*address, timeout, std::move(done));
  // Read where it arrives, and by the reader as it arrives; an answer the
  // direct read leaves alone is asked again of the network manager.
  auto shared = std::make_shared<std::function<void(Outcome)>>(std::move(done));
  platform::workPool().start([address = *address, timeout, reader = std::move(reader), shared] {
    readDirect(
        address, timeout, reader,
        [shared](Outcome outcome) {
          platform::onMain([shared, outcome = std::move(outcome)]() mutable { (*shared)(std::move(outcome)); });
        },
        [address, timeout, shared] { collectBytes(address, timeout, std::move(*shared)); });
  });
}

Result<QJsonObject> readReply(const QString& path, const Outcome& outcome) {
  if (isTransportError(outcome.error, outcome.httpStatus))
    return APIError{meansTimedOut(outcome.error)                            ? kNoAnswerInTime
                    : outcome.error == QNetworkReply::RemoteHostClosedError ? kClosedBeforeAnswer
                    : meansNotRunning(outcome.error)                        ? kNotRunning
                                                                            : outcome.errorText};
  if (!outcome.body.isEmpty()) {
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(outcome.body, &parseError);
    if (parseError.error == QJsonParseError::NoError && doc.isObject()) {
      const QJsonObject object = doc.object();
      const QJsonValue error = object.value(QStringLiteral("error"));
      if (error.isString()) return APIError{error.toString(), outcome.httpStatus == 503};
      return object;
    }
  }
  const int status = outcome.httpStatus.value_or(0);
  if (status == 404) return APIError{QStringLiteral("not found on the ostrevin server (%1)").arg(path)};
  return APIError{QStringLiteral("bad answer from the server (HTTP %1)").arg(status)};
}

ProjectList readProjects(const QJsonObject& reply) {
  ProjectList list;
  // Only a list of nothing but objects is read; one stray entry voids it.
  const auto projects = BRead::objectList(reply.value(QStringLiteral("projects")));
  for (const QJsonObject& item : projects.value_or(QList<QJsonObject>{}))
    if (auto p = Project::from(item)) list.projects.push_back(std::move(*p));
  const QJsonValue guess = reply.value(QStringLiteral("guess"));
  if (guess.isString()) list.guess = guess.toString();
  return list;
}

std::vector<RecentNote> readRecentNotes(const QJsonObject& reply) {
  std::vector<RecentNote> notes;
  const auto list = BRead::objectList(reply.value(QStringLiteral("notes")));
  for (const QJsonObject& item : list.value_or(QList<QJsonObject>{}))
    if (auto n = RecentNote::from(item)) notes.push_back(std::move(*n));
  std::stable_sort(notes.begin(), notes.end(), [](const RecentNote& a, const RecentNote& b) { return a.id > b.id; });
  return notes;
}

void projects(const ProjectsQuery& q, std::function<void(Result<ProjectList>)> done) {
  const Query query{{QStringLiteral("url"), q.url},
                    {QStringLiteral("app"), q.app},
                    {QStringLiteral("title"), q.title},
                    {QStringLiteral("cwd"), q.cwd},
                    {QStringLiteral("file"), q.file}};
  call(QStringLiteral("/__notes/projects"), query, std::nullopt, kDefaultTimeout,
       [done = std::move(done)](const Result<QJsonObject>& r) {
         if (!r.ok()) return done(r.error());
         done(readProjects(r.value()));
       });
}

void recentNotes(const QString& project, std::function<void(Result<std::vector<RecentNote>>)> done) {
  const Query query{{QStringLiteral("q"), QStringLiteral("status:open,backlog,review")}};
  call(projectPath(project, QStringLiteral("/list")), query, std::nullopt, kDefaultTimeout,
       [done = std::move(done)](const Result<QJsonObject>& r) {
         if (!r.ok()) return done(r.error());
         done(readRecentNotes(r.value()));
       });
}

void setTags(const QString& project, const QStringList& tags, std::function<void(Result<QStringList>)> done) {
  const QJsonObject body{{QStringLiteral("tags"), QJsonArray::fromStringList(tags)}};
  call(projectPath(project, QStringLiteral("/tags")), {}, body, kPostTimeoutFloor,
       [done = std::move(done)](const Result<QJsonObject>& r) {
         if (!r.ok()) return done(r.error());
         if (auto list = BRead::stringList(r.value().value(QStringLiteral("tags")))) return done(std::move(*list));
         done(APIError{kNoTagLists});
       });
}

}  // namespace API
