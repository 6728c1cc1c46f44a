#include "BoardHttp.h"

#include "BoardEvents.h"
#include "BoardLog.h"
#include "BoardPeer.h"

#include <httplib.h>

#include <QJsonDocument>
#include <QRegularExpression>

#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

// Every open event stream holds one worker, so there are enough for several
// board windows besides the ordinary requests.
constexpr size_t kWorkers = 32;
// A comment line keeps an idle event stream alive well inside the clients'
// 60 s request time-out.
constexpr auto kKeepAlive = 15s;
constexpr size_t kFileChunk = 256 * 1024;

httplib::Server::HandlerResponse refuse(httplib::Response& res, int status, const QString& message) {
  res.status = status;
  res.set_content(QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact).toStdString(),
                  "application/json");
  return httplib::Server::HandlerResponse::Handled;
}

QByteArray header(const httplib::Request& req, const char* name) {
  return QByteArray::fromStdString(req.get_header_value(name));
}

bool hostIsThisBoard(const QByteArray& host, int port) {
  const QByteArray h = host.toLower();
  const QByteArray p = QByteArray::number(port);
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (h == QByteArray(name) + ':' + p) return true;
    if (port == 80 && h == QByteArray(name)) return true;
  }
  return false;
}

bool originIsThisBoard(const QByteArray& origin, int port) {
  const QByteArray o = origin.toLower();
  for (const char* name : {"127.0.0.1", "localhost", "[::1]"}) {
    if (o == QByteArray("http://") + name + ':' + QByteArray::number(port)) return true;
  }
  return false;
}

bool isJsonContentType(const QByteArray& contentType) {
  return contentType.split(';').first().trimmed().toLower() == "application/json";
}

QString statusSentence(int status) {
  switch (status) {
    case 400: return QStringLiteral("the request could not be read (malformed or cut short)");
    case 413: return QStringLiteral("the request is larger than %1 MB").arg(BoardHttpServer::kMaxBody / (1024 * 1024));
    case 414: return QStringLiteral("the address is too long");
    case 416: return QStringLiteral("the byte range is outside the file");
    default: return QStringLiteral("the request failed (HTTP %1)").arg(status);
  }
}

}  // namespace

RangeAsk parseRange(const QByteArray& value, qint64 size, ByteRange& range) {
  static const QRegularExpression re(QStringLiteral(R"(^\s*bytes\s*=\s*(\d{0,18})\s*-\s*(\d{0,18})\s*$)"));
  if (value.isEmpty()) return RangeAsk::whole;
  const auto m = re.match(QString::fromLatin1(value));
  if (!m.hasMatch()) return RangeAsk::whole;
  const QString a = m.captured(1), b = m.captured(2);
  if (a.isEmpty() && b.isEmpty()) return RangeAsk::whole;
  if (a.isEmpty()) {
    // The last b bytes.
    const qint64 n = b.toLongLong();
    if (n == 0 || size == 0) return RangeAsk::unsatisfiable;
    range.first = std::max<qint64>(0, size - n);
    range.last = size - 1;
    return RangeAsk::part;
  }
  range.first = a.toLongLong();
  range.last = b.isEmpty() ? size - 1 : std::min(b.toLongLong(), size - 1);
  if (!b.isEmpty() && b.toLongLong() < range.first) return RangeAsk::whole;
  if (range.first >= size) return RangeAsk::unsatisfiable;
  return RangeAsk::part;
}

struct BoardHttpServer::Impl {
  const BoardRouter& router;
  EventHub& events;
  httplib::Server server;
  int port = 0;

  Impl(const BoardRouter& r, EventHub& e) : router(r), events(e) {}

  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    // The library's own byte ranges read past the end of the content for a
    // range outside it; the board answers ranges itself (file replies).
    const_cast<httplib::Request&>(req).ranges.clear();

    const auto uid = loopbackPeerUid(QString::fromStdString(req.remote_addr), req.remote_port, port);
    if (!uid || *uid != ::geteuid())
      return refuse(res, 403, QStringLiteral("only the user who runs this board may use it"));
    if (!hostIsThisBoard(header(req, "Host"), port))
      return refuse(res, 403, QStringLiteral("the Host of the request must be this board, 127.0.0.1:%1").arg(port));
    if (req.has_header("Origin") && !originIsThisBoard(header(req, "Origin"), port))
      return refuse(res, 403, QStringLiteral("requests from web pages are refused"));
    const QByteArray site = header(req, "Sec-Fetch-Site").toLower();
    if (site == "cross-site" || site == "same-site")
      return refuse(res, 403, QStringLiteral("requests from web pages are refused"));
    if (req.method == "POST" && !isJsonContentType(header(req, "Content-Type")))
      return refuse(res, 415, QStringLiteral("the body must be JSON, sent as application/json"));
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    auto request = BoardRequest::make(QByteArray::fromStdString(req.method), QByteArray::fromStdString(req.target));
    if (!request) return write(BoardReply::error(request.error()), req, res);
    for (const auto& [name, value] : req.headers)
      request->headers.insert(QByteArray::fromStdString(name).toLower(), QByteArray::fromStdString(value));
    if (req.method == "POST") {
      QJsonParseError e;
      const QJsonDocument doc =
          QJsonDocument::fromJson(QByteArray::fromRawData(req.body.data(), static_cast<qsizetype>(req.body.size())), &e);
      if (e.error != QJsonParseError::NoError)
        return write(BoardReply::error(400, QStringLiteral("the body is not JSON: %1 at byte %2").arg(e.errorString()).arg(e.offset)),
                     req, res);
      if (!doc.isObject()) return write(BoardReply::error(400, QStringLiteral("the body must be a JSON object")), req, res);
      request->body = doc.object();
    }
    write(router.dispatch(*request), req, res);
  }

  void write(const BoardReply& reply, const httplib::Request& req, httplib::Response& res) {
    for (const auto& [name, value] : reply.headers) res.set_header(name.toStdString(), value.toStdString());
    if (reply.stream) return writeStream(reply, res);
    if (reply.file) return writeFile(reply, req, res);
    res.status = reply.status;
    std::string type = reply.contentType.toStdString();
    if (reply.contentType == "application/json") {
      res.set_header("Cache-Control", "no-store");
      // Named with its charset, which also keeps the library from spending
      // time on gzip for a reply that only crosses the loopback.
      type = "application/json; charset=utf-8";
    }
    if (reply.status >= 400 || reply.body.isEmpty()) {
      res.set_content(reply.body.constData(), static_cast<size_t>(reply.body.size()), type);
      return;
    }
    // Large lists go out from the reply's own bytes, without another copy.
    const QByteArray body = reply.body;
    res.set_content_provider(static_cast<size_t>(body.size()), type,
                             [body](size_t offset, size_t length, httplib::DataSink& sink) {
                               return sink.write(body.constData() + offset, length);
                             });
  }

  void writeFile(const BoardReply& reply, const httplib::Request& req, httplib::Response& res) {
    const std::shared_ptr<BoardFileBody> file = reply.file;
    ByteRange range{0, file->size - 1};
    const RangeAsk ask = parseRange(header(req, "Range"), file->size, range);
    res.set_header("Accept-Ranges", "bytes");
    if (ask == RangeAsk::unsatisfiable) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(file->size));
      res.set_content(QJsonDocument(QJsonObject{{QStringLiteral("error"), statusSentence(416)}})
                          .toJson(QJsonDocument::Compact)
                          .toStdString(),
                      "application/json");
      return;
    }
    if (ask == RangeAsk::whole) range = ByteRange{0, file->size - 1};
    res.status = ask == RangeAsk::part ? 206 : 200;
    if (ask == RangeAsk::part)
      res.set_header("Content-Range", "bytes " + std::to_string(range.first) + '-' + std::to_string(range.last) + '/' +
                                          std::to_string(file->size));
    const qint64 length = range.last - range.first + 1;
    if (length <= 0) {
      res.set_content("", 0, file->contentType.toStdString());
      return;
    }
    const qint64 start = range.first;
    res.set_content_provider(static_cast<size_t>(length), file->contentType.toStdString(),
                             [file, start](size_t offset, size_t wanted, httplib::DataSink& sink) {
                               std::string buffer(std::min(wanted, kFileChunk), '\0');
                               const ssize_t n = ::pread(file->fd, buffer.data(), buffer.size(),
                                                         static_cast<off_t>(start + static_cast<qint64>(offset)));
                               // A file that shrank under the reply ends it.
                               if (n <= 0) return false;
                               return sink.write(buffer.data(), static_cast<size_t>(n));
                             });
  }

  void writeStream(const BoardReply& reply, httplib::Response& res) {
    EventHub* hub = reply.stream;
    auto cursor = std::make_shared<std::uint64_t>(hub->cursor());
    auto greeted = std::make_shared<bool>(false);
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider("text/event-stream", [hub, cursor, greeted](size_t, httplib::DataSink& sink) {
      if (!*greeted) {
        *greeted = true;
        static const std::string hello = ": ostrevin board events\n\n";
        return sink.write(hello.data(), hello.size());
      }
      if (hub->stopped()) {
        sink.done();
        return true;
      }
      const std::vector<QByteArray> events = hub->waitAfter(*cursor, kKeepAlive);
      if (events.empty()) {
        if (hub->stopped()) {
          sink.done();
          return true;
        }
        static const std::string ping = ": keep-alive\n\n";
        return sink.write(ping.data(), ping.size());
      }
      std::string out;
      for (const QByteArray& e : events) out += "data: " + e.toStdString() + "\n\n";
      return sink.write(out.data(), out.size());
    });
  }
};

BoardHttpServer::BoardHttpServer(const BoardRouter& router, EventHub& events)
    : impl_(std::make_unique<Impl>(router, events)) {
  httplib::Server& s = impl_->server;
  s.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  s.set_payload_max_length(static_cast<size_t>(kMaxBody));
  // Replies go out as headers and body in separate writes; without this the
  // body of a small reply waits for the client's delayed acknowledgement.
  s.set_tcp_nodelay(true);
  Impl* impl = impl_.get();
  s.set_pre_routing_handler([impl](const httplib::Request& req, httplib::Response& res) { return impl->screen(req, res); });
  s.Get(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
  s.Post(".*", [impl](const httplib::Request& req, httplib::Response& res) { impl->handle(req, res); });
  // Refusals the library makes itself (a body over the cap, a request that
  // cannot be read) still answer with a JSON error.
  s.set_error_handler(httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
    if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
    refuse(res, res.status, statusSentence(res.status));
    return httplib::Server::HandlerResponse::Handled;
  }));
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    refuse(res, 500, QStringLiteral("the board failed on this request"));
  });
}

BoardHttpServer::~BoardHttpServer() { stop(); }

Result<int> BoardHttpServer::bind(int port) {
  httplib::Server& s = impl_->server;
  // The library would also share the port (SO_REUSEPORT): a second board
  // would then take half of the first one's connections, each answering
  // from its own data. Only a port left in TIME_WAIT may be taken again.
  s.set_socket_options([](socket_t sock) {
    const int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  if (port == 0) {
    const int bound = s.bind_to_any_port("127.0.0.1");
    if (bound <= 0) return serverFailure(QStringLiteral("cannot listen on 127.0.0.1: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    impl_->port = bound;
  } else {
    if (!s.bind_to_port("127.0.0.1", port))
      return serverFailure(QStringLiteral("cannot listen on 127.0.0.1:%1: %2").arg(port).arg(QString::fromLocal8Bit(std::strerror(errno))));
    impl_->port = port;
  }
  return impl_->port;
}

bool BoardHttpServer::run() { return impl_->server.listen_after_bind(); }

void BoardHttpServer::stop() {
  impl_->events.stop();
  if (impl_->server.is_running()) impl_->server.stop();
}
