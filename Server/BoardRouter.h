#pragma once

// The board's requests and replies, independent of the HTTP library, and the
// one router that sends each request to its group's handler. The HTTP server
// and the command line (working on the data directly) both go through it.

#include "BoardResult.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class BodyDataUrls;

struct BoardRequest {
  QByteArray method;                      // "GET" or "POST"
  QString path;                           // the path as sent, still percent-encoded
  QStringList segments;                   // the path's segments, each decoded
  QHash<QString, QString> query;          // decoded query items (the first of each name)
  QHash<QByteArray, QByteArray> headers;  // names in lower case
  QJsonObject body;                       // a POST's JSON object
  // Set when `body` stands in for long data URLs it held (JsonBody); only a
  // route added with postWithDataUrls sees it, the others get the body whole.
  std::shared_ptr<const BodyDataUrls> dataUrls;
  QHash<QString, QString> captures;       // filled by the router: {name} and {name*} parts
  QStringList rest;                       // the decoded segments a {name*} part took

  // Splits a request target ("/a/b%20c?x=1") into path, segments and query;
  // fails on a malformed percent sign.
  static Result<BoardRequest> make(const QByteArray& method, const QByteArray& target);

  QString capture(const QString& name) const { return captures.value(name); }
  std::optional<QString> queryItem(const QString& name) const;
  QByteArray header(const QByteArray& lowerName) const { return headers.value(lowerName); }
};

// An open file to send, or a part of it.
struct BoardFileBody {
  int fd = -1;
  qint64 size = 0;
  QByteArray contentType;
  ~BoardFileBody();
};

class EventHub;

// A body of several byte arrays sent one after the other as they are, never
// joined into one: a list goes out from the bytes the index holds.
struct BoardBodyParts {
  std::vector<QByteArray> parts;
  // What parts made by QByteArray::fromRawData point into, kept until the
  // body is sent.
  std::vector<std::shared_ptr<const QByteArray>> keep;
  qsizetype size() const;
  QByteArray joined() const;
};

struct BoardReply {
  int status = 200;
  QByteArray contentType = "application/json";
  QByteArray body;
  std::shared_ptr<const BoardBodyParts> parts;  // set: the body, in place of `body`
  QList<std::pair<QByteArray, QByteArray>> headers;
  std::shared_ptr<BoardFileBody> file;  // set: the file's bytes, with byte ranges
  EventHub* stream = nullptr;           // set: a server-sent event stream of this hub

  static BoardReply json(const QJsonObject& object, int status = 200);
  // A refusal: a JSON object whose `error` is the message.
  static BoardReply error(const BoardError& e);
  static BoardReply error(int status, const QString& message) { return error(BoardError{status, message}); }
  // An unknown path: 404 with a body that is not JSON, so that clients say
  // the request is not known to this board.
  static BoardReply unknownPath(const QString& path);
  // Reads a JSON reply's object back (the command line uses this).
  QJsonObject object() const;
  // The body's bytes, whichever way it is held.
  QByteArray bytes() const { return parts ? parts->joined() : body; }
};

using BoardHandler = std::function<BoardReply(const BoardRequest&)>;

class BoardRouter {
 public:
  // Patterns are paths whose segments are literal, "{name}" (one non-empty
  // segment) or, last, "{name*}" (the rest, one segment or more, joined by
  // "/"). A trailing "/" on the path or the pattern does not count.
  void get(const QString& pattern, BoardHandler handler);
  void post(const QString& pattern, BoardHandler handler);
  // A POST route whose handler reads long data URLs through
  // request.dataUrls, straight from the bytes that came.
  void postWithDataUrls(const QString& pattern, BoardHandler handler);

  BoardReply dispatch(BoardRequest& request) const;
  // Runs as each request comes to the router (the serving board's
  // housekeeping wakes on it); unset, nothing runs.
  std::function<void()> onRequest;

 private:
  struct Route {
    QByteArray method;
    QStringList parts;
    BoardHandler handler;
    bool takesDataUrls = false;
  };
  static bool match(const QStringList& parts, const QStringList& segments, QHash<QString, QString>& captures,
                    QStringList& rest);
  QList<Route> routes_;
};
