#pragma once

#include "boardclient/APIResult.h"

#include <QByteArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// One board project as the kesp flow needs it.
struct Project {
  QString id;  // the board's project id, a slug
  QString name;
  std::int64_t open = 0;       // open kesps
  std::int64_t review = 0;     // kesps ready to check
  std::int64_t suggested = 0;  // suggested kesps
  std::optional<QStringList> tags;  // absent when the board sent none (not the same as empty)

  // Nothing without a text `id`; a missing name is the id, counts are 0
  // unless integers, and tags only when a list of texts.
  static std::optional<Project> from(const QJsonObject& o);
  friend bool operator==(const Project&, const Project&) = default;
};

// A kesp offered for attaching a new capture to it.
struct RecentNote {
  std::int64_t id = 0;  // the kesp's number
  QString title;
  QString status;  // a status key such as "todo"

  // Nothing without a numeric `id`; the title is `title` trimmed, else the
  // first line of `text` trimmed, else "Untitled"; the status defaults to "todo".
  static std::optional<RecentNote> from(const QJsonObject& o);
  friend bool operator==(const RecentNote&, const RecentNote&) = default;
};

// The one way the application talks to its local board. It keeps no state:
// every call reads the settings afresh, sends one request and ends in exactly
// one call of its continuation, on the main thread.
namespace API {

using Query = std::map<QString, std::optional<QString>>;  // names are sorted
using Done = std::function<void(Result<QJsonObject>)>;

constexpr std::chrono::milliseconds kDefaultTimeout{4000};
// A POST carries a kesp or a change the user made: it never waits less.
constexpr std::chrono::milliseconds kPostTimeoutFloor{30000};

extern const QString kNotRunning;
// The board took the request but did not answer within its time-out: it is
// running, and may still have done what was asked.
extern const QString kNoAnswerInTime;
// The board took the request and closed the connection before its answer
// was whole: it is running, and may have done what was asked.
extern const QString kClosedBeforeAnswer;
extern const QString kNoTagLists;

// The board's address: BOARD_PORT, else SERVER, else the `serverURL` default,
// else http://127.0.0.1:7790; one trailing "/" removed. Read at each call.
QString base();

// `base()` + `path` (which must already be a valid address path), with the
// query's present, non-empty values sorted by name and fully percent-encoded,
// so a value can never add a query item. Absent when the text is no valid
// address, or when its path holds a "." or ".." segment, which would make the
// request go elsewhere than its path says.
std::optional<QUrl> url(const QString& path, const Query& query = {});

// One id as one path segment: slugs unchanged, anything that could end the
// segment or the path ("/", "?", "#", "%", blanks) percent-encoded.
QString pathSegment(const QString& id);
// "/__notes/p/" + the encoded project id + `tail` (which starts with "/").
QString projectPath(const QString& project, const QString& tail);

// GET `path` (with `body`: POST JSON, waiting at least kPostTimeoutFloor).
// When no address can be formed, `done` gets "bad server url " + base() at
// once, before this returns, and nothing is sent; otherwise `done` runs later
// on the main thread, in the order the replies arrive. Any thread may call.
void call(const QString& path, const Query& query, const std::optional<QJsonObject>& body,
          std::chrono::milliseconds timeout, Done done);
inline void call(const QString& path, Done done) {
  call(path, {}, std::nullopt, kDefaultTimeout, std::move(done));
}

// Readies the client's heap, once a process, for a post whose body and
// request text take about `bytes`: the first kesp saved after launch then
// writes its megabyte of JSON into memory already written, as later saves do.
// In the background; any thread may call.
void readyForPost(std::size_t bytes);
// Whether that is done.
bool readiedForPost();

// GET `path` as `call` does, for an answer small enough to read where it
// lands: called on the main thread, the request goes out and its answer is
// read on the main thread, without the two waits on the client thread's
// event loop that a search typed in the board window paid for on each key.
// On another thread, or to an address `sendsDirect` does not take, it is
// `call`. As `call`, `done` runs later on the main thread.
void callSmall(const QString& path, const Query& query, std::chrono::milliseconds timeout, Done done);

// Whether the board client sends to this address on a connection of its own
// rather than through the network manager: plain HTTP without user info.
bool sendsDirect(const QUrl& address);

struct Outcome;

// Reads a body while it arrives, on the thread that receives it, so that
// the reading of a long list ends soon after its last byte rather than
// beginning there.
class BodyReader {
 public:
  virtual ~BodyReader() = default;
  // The first `have` bytes of a body of `length`, in place: they stay where
  // they are, unchanged, while `memory` is held. Called again each time more
  // came, with all of them, on one thread; never after `done` was queued.
  virtual void arrived(const char* body, qsizetype have, qsizetype length,
                       const std::shared_ptr<const void>& memory) = 0;
};

// GET `path` as `call` does, the reply handed to `done` as it came, unread:
// for a reply large enough that the caller reads it in parts, off the
// client thread. `readReply` reads it as `call` would have. With `reader`,
// a body of stated length that comes straight from the board (an address
// `sendsDirect` takes, on a numeric host) is shown to it as it arrives; a
// reader that saw less than the whole body (or nothing) has to read it from
// the outcome.
void callBytes(const QString& path, const Query& query, std::chrono::milliseconds timeout,
               std::function<void(Outcome)> done, std::shared_ptr<BodyReader> reader = nullptr);

// How a request ended, as the reply rules read it.
struct Outcome {
  QNetworkReply::NetworkError error = QNetworkReply::NoError;
  QString errorText;               // the error's own description
  std::optional<int> httpStatus;   // absent when no HTTP reply came
  QByteArray body;
  // `callBytes` only: for a large body, a block the client thread took
  // right after it, so that the body lies below it in that thread's heap.
  // Freed, the body is then free space a trim gives back, not the heap's
  // free top, which stays. To be let go after that trim.
  std::shared_ptr<const void> mark;
  // When the body lies in memory of its own rather than in the heap (a list
  // read straight from the board): that memory, which `body` only points
  // into. Hold it as long as `body` or a copy of it is used.
  std::shared_ptr<const void> bodyMemory;
};
// The reply rules: a JSON object with a text `error` fails with it, any other
// JSON object succeeds whatever the status; everything else fails by status.
// `path` is the request's path as the caller gave it.
Result<QJsonObject> readReply(const QString& path, const Outcome& outcome);

struct ProjectsQuery {
  std::optional<QString> url, app, title, cwd, file;
};
struct ProjectList {
  std::vector<Project> projects;  // in the board's order
  std::optional<QString> guess;   // the project the board picks for the query
};
void projects(const ProjectsQuery& query, std::function<void(Result<ProjectList>)> done);

// The open, backlog and ready-to-check kesps of a project, highest number first.
void recentNotes(const QString& project, std::function<void(Result<std::vector<RecentNote>>)> done);

// Replaces the project's whole tag list; `done` gets the board's list after the change.
void setTags(const QString& project, const QStringList& tags, std::function<void(Result<QStringList>)> done);

// Readers of the replies, shared with callers that fetch the same lists. A
// `projects` or `notes` value that is not a list made only of objects reads as empty.
ProjectList readProjects(const QJsonObject& reply);
std::vector<RecentNote> readRecentNotes(const QJsonObject& reply);

}  // namespace API
