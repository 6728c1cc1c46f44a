#pragma once

// The values the board model hands its views (columns, groups, zoom slides),
// the records of the neighbours it only stores (the compare pair, the
// account and sync records), and the two seams through which it reaches the
// board: the board client and the event stream.

#include "records/BoardQuery.h"
#include "records/BoardRecords.h"
#include "boardclient/API.h"
#include "boardclient/APIResult.h"

#include <QByteArray>
#include <QDateTime>
#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <variant>

// One column of the board layout.
struct BColumn {
  QString status;
  QList<BNote> notes;
  bool folded = false;
  bool operator==(const BColumn&) const = default;
};

// One group of the list layout.
struct BGroup {
  QString key;
  QString label;
  std::optional<QString> icon;
  std::optional<qint64> priority;
  QList<BNote> notes;
  bool operator==(const BGroup&) const = default;
};

// One picture of the zoom view's gallery.
struct ZoomSlide {
  int id = 0;
  QUrl url;
  std::optional<QString> badge;
  QString title;
  QString caption;
  bool operator==(const ZoomSlide&) const = default;
};

struct ZoomGallery {
  QList<ZoomSlide> slides;
  int index = 0;
  bool operator==(const ZoomGallery&) const = default;
};

// An agent's before-and-after pair as the compare shows it; the model only
// stores and clears it.
struct ComparePair {
  QImage before;
  QImage after;
  bool aligned = false;
  bool widened = false;
  bool operator==(const ComparePair& o) const {
    return before == o.before && after == o.after && aligned == o.aligned && widened == o.widened;
  }
};

// The records of accounts, sync and sharing. The model gives them their
// starting values; the sync features fill them.
struct BoardSheet {
  enum class Kind { share, members, signIn, plugins, settings, stats };
  Kind kind = Kind::settings;
  QString project;  // share and members only
  bool operator==(const BoardSheet&) const = default;
};
struct CloudAccount {
  QString url, token, email, name;
  std::optional<QString> id, device;
  bool operator==(const CloudAccount&) const = default;
};
struct BSyncSettings {
  bool shared = false;
  std::optional<QString> project;
  bool operator==(const BSyncSettings&) const = default;
};
struct BSyncState {
  // The summary a sync mark shows.
  enum class Kind { synced, syncing, offline, paused, error };
  bool shared = true;
  std::optional<QString> lastPush, lastPull;
  qint64 pending = 0;
  std::optional<QString> error;
  bool online = true, syncing = false, limited = false;
  std::optional<QString> code;
  qint64 filesWaiting = 0;
  std::optional<qint64> filesCap;
  bool operator==(const BSyncState&) const = default;

  Kind kind() const;
  // Pictures and clips wait because the account's or the service's file
  // storage is full.
  bool filesFull() const;
  // What to tell the user about waiting files; none when nothing waits for room.
  std::optional<QString> storageNote() const;
};
struct CloudMember {
  QString id, name;
  std::optional<QString> email;
  QString role = QStringLiteral("member");
  bool tester = false;
  bool operator==(const CloudMember&) const = default;
};
struct CloudInvite {
  QString email;
  QString role = QStringLiteral("member");
  std::optional<QDateTime> expires;
  bool operator==(const CloudInvite&) const = default;
};
struct CloudStorage {
  qint64 used = 0;
  qint64 cap = 0;
  bool operator==(const CloudStorage&) const = default;
};
// The state of the sign-in, sharing and invitation forms, one per model.
struct CloudFlow {
  QString email;
  std::optional<QString> sentTo;
  bool busy = false;
  std::optional<QString> error;
  bool shareUsage = false;
  bool emailNews = false;
  QString inviteEmail;
  QString inviteRole = QStringLiteral("member");
  // People invited from this window that the service may not list yet.
  QList<std::pair<QString, QString>> invited;
  // The sheet to show once a sign-in completes.
  std::optional<BoardSheet> then;
  bool showLeaves = false;
};

// The board client as the model uses it: the address rules and one request
// with the shared reply rules. The real one is the application's client
// (capture/API.h); tests put a scripted one in its place.
class BoardClient {
 public:
  using Query = std::map<QString, std::optional<QString>>;
  using Done = std::function<void(Result<QJsonObject>)>;
  virtual ~BoardClient() = default;
  virtual QString base() = 0;
  virtual std::optional<QUrl> url(const QString& path, const Query& query) = 0;
  // As API::call: a bad address fails at once, before this returns; any
  // other result reaches `done` later, on the main thread.
  virtual void call(const QString& path, const Query& query, const std::optional<QJsonObject>& body,
                    std::chrono::milliseconds timeout, Done done) = 0;
  // A GET whose answer is small (a search's numbers), read where it lands
  // (`API::callSmall`); a client without that way sends it as `call` does.
  virtual void callSmall(const QString& path, const Query& query, std::chrono::milliseconds timeout, Done done) {
    call(path, query, std::nullopt, timeout, std::move(done));
  }
  // A GET whose reply may come unread, as its bytes (`API::callBytes`): a
  // list too large to read on the client thread in one piece is read in
  // parts off the main thread; `reader`, when the client can, sees the
  // bytes as they arrive. A client without the bytes gives the reply read.
  using Reply = std::variant<Result<QJsonObject>, API::Outcome>;
  virtual void callBytes(const QString& path, const Query& query, std::chrono::milliseconds timeout,
                         std::function<void(Reply)> done, std::shared_ptr<API::BodyReader> reader = nullptr) {
    (void)reader;
    call(path, query, std::nullopt, timeout, [done = std::move(done)](const Result<QJsonObject>& r) { done(r); });
  }

  // The application's client.
  static std::shared_ptr<BoardClient> api();
};

// One open request on the board's event stream.
class BoardStreamRequest {
 public:
  virtual ~BoardStreamRequest() = default;
  // Ends the request at once; no handler runs afterwards.
  virtual void cancel() = 0;
};

// What an open stream reports, on the main thread, in this order: `response`
// once with the HTTP status (none when no HTTP reply came), then `line` for
// each line of the body (without its line end), then `ended` once. A
// connection that fails before any reply gives `response` with none and then
// `ended`.
struct BoardStreamEvents {
  std::function<void(std::optional<int> status)> response;
  std::function<void(const QByteArray& line)> line;
  std::function<void()> ended;
};

using OpenBoardStream = std::function<std::shared_ptr<BoardStreamRequest>(const QUrl& url, BoardStreamEvents events)>;
// The real stream: one HTTP client for every model, made at first use, with
// no cookies, cache or credentials kept, 60 s of silence allowed per request
// and 7 days per stream.
OpenBoardStream boardStreamSession();
