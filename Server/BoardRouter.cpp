/*
 * Turns a raw request target into decoded segments and query items, finds the route that fits, and
 * builds the replies handlers send back. A request is made with BoardRequest::make and then given
 * to dispatch, which fills its captures and rest before the handler reads them. Routes are tried
 * in the order they were added and the first with a fitting pattern and method answers, so a
 * literal route must be added before a wildcard that would also take its path. The route list has
 * no lock, so routes have to be in place before several threads dispatch.
 */
#include "BoardRouter.h"

#include "BoardMedia.h"

#include <QJsonDocument>

#include <unistd.h>

namespace {

// Strict percent-decoding: "%" must be followed by two hex digits. "+" stays
// "+" (the clients encode a space as %20).
std::optional<QString> percentDecoded(const QByteArray& raw) {
  QByteArray out;
  out.reserve(raw.size());
  for (qsizetype i = 0; i < raw.size(); ++i) {
    const char c = raw.at(i);
    if (c != '%') {
      out.append(c);
      continue;
    }
    // Both digits must exist: "%4" has size 2, and 0 + 2 >= 2 refuses it, while "%41" has size 3
    // and passes.
    if (i + 2 >= raw.size()) return std::nullopt;
    const auto hex = [](char h) -> int {
      if (h >= '0' && h <= '9') return h - '0';
      if (h >= 'a' && h <= 'f') return h - 'a' + 10;
      if (h >= 'A' && h <= 'F') return h - 'A' + 10;
      return -1;
    };
    const int hi = hex(raw.at(i + 1)), lo = hex(raw.at(i + 2));
    if (hi < 0 || lo < 0) return std::nullopt;
    out.append(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // UTF-8 is read only once all bytes are gathered, since one character may span several escapes:
  // "%C3%A9" is a single letter.
  return QString::fromUtf8(out);
}

// "/a/b/" splits into "a", "b" and "", and loses the last. The root path gives one empty part,
// which stays, so that "/" still has a segment to match.
QStringList withoutTrailingEmpty(QStringList parts) {
  if (parts.size() > 1 && parts.last().isEmpty()) parts.removeLast();
  return parts;
}

}  // namespace

Result<BoardRequest> BoardRequest::make(const QByteArray& method, const QByteArray& target) {
  BoardRequest r;
  r.method = method;
  const qsizetype q = target.indexOf('?');
  const QByteArray rawPath = q < 0 ? target : target.left(q);
  r.path = QString::fromUtf8(rawPath);
  if (!rawPath.startsWith('/')) return badRequest(QStringLiteral("bad address %1").arg(r.path));
  // The path is split before it is decoded, so "%2F" becomes a slash inside one segment and does
  // not start a new one.
  for (const QByteArray& piece : rawPath.mid(1).split('/')) {
    auto decoded = percentDecoded(piece);
    if (!decoded) return badRequest(QStringLiteral("bad address %1").arg(r.path));
    r.segments.append(*decoded);
  }
  if (q >= 0) {
    for (const QByteArray& item : target.mid(q + 1).split('&')) {
      if (item.isEmpty()) continue;
      const qsizetype eq = item.indexOf('=');
      auto name = percentDecoded(eq < 0 ? item : item.left(eq));
      // An item without "=" gets an empty value, which queryItem still tells apart from a name
      // that was not sent.
      auto value = percentDecoded(eq < 0 ? QByteArray() : item.mid(eq + 1));
      if (!name || !value) return badRequest(QStringLiteral("bad query in %1").arg(r.path));
      if (!r.query.contains(*name)) r.query.insert(*name, *value);
    }
  }
  return r;
}

std::optional<QString> BoardRequest::queryItem(const QString& name) const {
  const auto it = query.constFind(name);
  if (it == query.cend()) return std::nullopt;
  return it.value();
}

BoardFileBody::~BoardFileBody() {
  if (fd >= 0) ::close(fd);
}

BoardReply BoardReply::json(const QJsonObject& object, int status) {
  BoardReply r;
  r.status = status;
  r.body = QJsonDocument(object).toJson(QJsonDocument::Compact);
  return r;
}

BoardReply BoardReply::error(const BoardError& e) {
  return json(QJsonObject{{QStringLiteral("error"), e.message}}, e.status);
}

BoardReply BoardReply::unknownPath(const QString& path) {
  BoardReply r;
  r.status = 404;
  r.contentType = "text/plain; charset=utf-8";
  r.body = QStringLiteral("not found: %1\n").arg(path).toUtf8();
  return r;
}

QJsonObject BoardReply::object() const {
  if (!contentType.startsWith("application/json")) return {};
  return QJsonDocument::fromJson(bytes()).object();
}

qsizetype BoardBodyParts::size() const {
  qsizetype n = 0;
  for (const QByteArray& p : parts) n += p.size();
  return n;
}

QByteArray BoardBodyParts::joined() const {
  QByteArray out;
  out.reserve(size());
  for (const QByteArray& p : parts) out.append(p);
  return out;
}

void BoardRouter::get(const QString& pattern, BoardHandler handler) {
  routes_.append(Route{"GET", withoutTrailingEmpty(pattern.mid(1).split(QLatin1Char('/'))), std::move(handler)});
}

void BoardRouter::post(const QString& pattern, BoardHandler handler) {
  routes_.append(Route{"POST", withoutTrailingEmpty(pattern.mid(1).split(QLatin1Char('/'))), std::move(handler)});
}

void BoardRouter::postWithDataUrls(const QString& pattern, BoardHandler handler) {
  routes_.append(Route{"POST", withoutTrailingEmpty(pattern.mid(1).split(QLatin1Char('/'))), std::move(handler), true});
}

bool BoardRouter::match(const QStringList& parts, const QStringList& segments, QHash<QString, QString>& captures,
                        QStringList& rest) {
  captures.clear();
  rest.clear();
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QString& part = parts.at(i);
    if (part.startsWith(QLatin1Char('{')) && part.endsWith(QStringLiteral("*}"))) {
      // A rest part fits only as the last part of a pattern and needs at least one segment left to
      // take.
      if (i != parts.size() - 1 || segments.size() <= i) return false;
      rest = segments.mid(i);
      // The 3 characters cut are "{" and "*}": "{path*}" has size 7 and gives "path". `rest` keeps
      // the segments apart because a decoded one may itself hold a slash, which the joined text
      // cannot show.
      captures.insert(part.mid(1, part.size() - 3), rest.join(QLatin1Char('/')));
      return true;
    }
    if (i >= segments.size()) return false;
    if (part.startsWith(QLatin1Char('{')) && part.endsWith(QLatin1Char('}'))) {
      if (segments.at(i).isEmpty()) return false;
      captures.insert(part.mid(1, part.size() - 2), segments.at(i));
      continue;
    }
    if (part != segments.at(i)) return false;
  }
  // Segments left over after the last part mean that the path is longer than the pattern.
  return parts.size() == segments.size();
}

BoardReply BoardRouter::dispatch(BoardRequest& request) const {
  if (onRequest) onRequest();
  const QStringList segments = withoutTrailingEmpty(request.segments);
  bool otherMethod = false;
  for (const Route& route : routes_) {
    QHash<QString, QString> captures;
    QStringList rest;
    if (!match(route.parts, segments, captures, rest)) continue;
    if (route.method != request.method) {
      // The path is known but not for this method. The search goes on, as a later route may answer
      // it; if none does, the reply is 405 and not 404.
      otherMethod = true;
      continue;
    }
    request.captures = captures;
    request.rest = rest;
    if (request.dataUrls && !route.takesDataUrls) {
      // The body is made whole only once the route is known, so routes that read data URLs
      // themselves skip that work.
      request.body = request.dataUrls->restored(request.body);
      request.dataUrls.reset();
    }
    return route.handler(request);
  }
  if (otherMethod)
    return BoardReply::error(405, QStringLiteral("%1 is not answered to %2").arg(request.path,
                                                                                QString::fromLatin1(request.method)));
  return BoardReply::unknownPath(request.path);
}
