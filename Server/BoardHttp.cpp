#include "BoardHttp.h"
#include "FigmaRelay.h"

#include "BoardEvents.h"
#include "BoardLog.h"
#include "BoardMedia.h"
#include "BoardPeer.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <QJsonDocument>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <deque>
#include <cstdlib>
#include <sys/socket.h>
#include <sys/uio.h>
#include <mutex>
#include <thread>
#include <vector>
#include <unistd.h>

using namespace std::chrono_literals;

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// Handlers wait on the disk (fsync) more than on the processor: saves that
// flush together reach the disk together, so many posters' saves take
// enough of them that the disk, not the pool, sets the pace.
constexpr int kHandlerThreads = 16;
// Connections are spread over this many loops, each on a thread of its own:
// taking a large body in copies every byte of it once, and fifty posters'
// pictures at once are more than one thread copies in time on a busy
// machine. Each connection stays on its loop from start to end.
constexpr int kNetworkThreads = 4;
// A request head is a start line and a handful of headers; a browser's
// stays well under 8 KB.
constexpr std::uint32_t kMaxHeadBytes = 32 * 1024;
constexpr std::size_t kMaxHeaderLines = 100;
// What a connection may hold unparsed besides the body: one head and what a
// read brings beyond it.
constexpr std::size_t kMaxBuffered = 2 * kMaxHeadBytes + 64 * 1024;
// A connection with no request under way, and a request body whose bytes
// stop coming, end after this long without a byte.
constexpr auto kIdleTimeout = 30s;
// A request head, once its first byte came, is complete within this time
// however its bytes trickle in.
constexpr auto kHeadDeadline = 10s;
// A reply (or a part of a file or of an event stream) that the client does
// not take within this time ends its connection.
constexpr auto kWriteTimeout = 60s;
// After a refusal the rest of the request is read and dropped for a moment,
// so that the client reads the refusal instead of a reset connection.
// A refused head may be followed by a flood, so the drop is bounded in bytes
// too, beyond what the request announced as its body.
constexpr auto kDrainTime = 1s;
constexpr std::uint64_t kDrainBytes = 1024 * 1024;
constexpr std::size_t kDrainChunk = 64 * 1024;
// A comment line keeps an idle event stream alive well inside the clients'
// 60 s request time-out.
constexpr auto kKeepAlive = 15s;
// A stream whose reader lags this far behind gets one catch-up event in
// place of what it missed, since any event only means "reload".
constexpr std::size_t kStreamBacklog = 256 * 1024;
// Out of descriptors, accepting again waits a moment instead of spinning.
constexpr auto kAcceptRetry = 100ms;
constexpr std::size_t kFileChunk = 256 * 1024;
// A chunked request body is read this much at a time at most.
constexpr std::size_t kBodyRead = 64 * 1024;
// A request body, however its bytes trickle in, is whole within this time:
// the largest one takes about a second on the loopback. The tests that show
// the deadline set a shorter one (OSTREVIN_BOARD_BODY_SECONDS).
std::chrono::seconds bodyDeadline() {
  static const std::chrono::seconds deadline = [] {
    const char* set = std::getenv("OSTREVIN_BOARD_BODY_SECONDS");
    const long seconds = set ? std::strtol(set, nullptr, 10) : 0;
    return seconds > 0 && seconds < 60 ? std::chrono::seconds(seconds) : std::chrono::seconds(60);
  }();
  return deadline;
}
// What the bodies being read and handled take together at most; a body that
// would go beyond it waits, unread, until there is room: its client's
// sending stops at the socket's buffers meanwhile.
constexpr qint64 kBodiesInFlight = 3 * BoardHttpServer::kMaxBody;
// A body that found no room within this long is refused, to be sent again:
// well inside the clients' 30 s time-out for a save.
constexpr auto kRoomWait = 20s;

QByteArray errorJson(const QString& message) {
  return QJsonDocument(QJsonObject{{QStringLiteral("error"), message}}).toJson(QJsonDocument::Compact);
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
    case 416: return QStringLiteral("the byte range is outside the file");
    case 431:
      return QStringLiteral("the request's head is larger than %1 KB or has more than %2 lines")
          .arg(kMaxHeadBytes / 1024)
          .arg(kMaxHeaderLines);
    default: return QStringLiteral("the request failed (HTTP %1)").arg(status);
  }
}

QByteArray field(const http::request_parser<http::string_body>::value_type& req, http::field name) {
  const auto v = req[name];
  return QByteArray(v.data(), static_cast<qsizetype>(v.size()));
}

// What the pool hands back to the connection: the reply and what its writer
// needs of the request.
struct Answer {
  BoardReply reply;
  QByteArray range;
  std::uint64_t cursor = 0;  // for an event stream: where it starts
};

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

class Connection;

struct BoardHttpServer::Impl {
  const BoardRouter& router;
  EventHub& events;
  PeerUid peerUid;
  // The loop that accepts (run on the caller's thread), and the others;
  // each runs its connections' reading and writing. The others are declared
  // first so that they go last: an accept still pending on `io` holds a
  // socket made on one of them, and that socket goes with `io`.
  std::vector<std::unique_ptr<asio::io_context>> otherLoops;
  asio::io_context io{1};
  std::atomic<std::size_t> nextLoop{0};
  tcp::acceptor acceptor{io};
  asio::steady_timer acceptRetry{io};
  asio::thread_pool pool{kHandlerThreads};
  int port = 0;
  // Bytes of the request bodies being read or handled (BodyTicket).
  std::atomic<qint64> bodiesInFlight{0};
  // The connections whose bodies wait for room, first come first, with the
  // room each needs.
  std::mutex waitingMutex;
  std::deque<std::pair<std::weak_ptr<Connection>, qint64>> waitingBodies;
  std::atomic<bool> ending{false};

  Impl(const BoardRouter& r, EventHub& e, PeerUid uid) : router(r), events(e), peerUid(std::move(uid)) {
    if (!peerUid) peerUid = loopbackPeerUid;
    for (int i = 1; i < kNetworkThreads; ++i) otherLoops.push_back(std::make_unique<asio::io_context>(1));
  }
  ~Impl() {
    ending = true;
    // Handlers under way finish (a save is written whole); their replies
    // go nowhere once the loop has stopped.
    pool.join();
  }

  // Any thread: bodies gave their room back, so waiting ones may come in.
  void bodiesFreed() {
    if (!ending) asio::post(io, [this] { admitBodies(); });
  }
  // Any thread: waiting bodies that fit now are let in, first come first.
  void admitBodies();
  // Takes `bytes` of the bound; false (taking nothing) when they do not fit.
  bool takeRoom(qint64 bytes) {
    if (bodiesInFlight.fetch_add(bytes) + bytes > kBodiesInFlight) {
      bodiesInFlight -= bytes;
      return false;
    }
    return true;
  }
  // The loop the next connection goes to.
  asio::io_context& loopForNext() {
    const std::size_t n = nextLoop++ % static_cast<std::size_t>(kNetworkThreads);
    return n == 0 ? io : *otherLoops[n - 1];
  }

  void accept();
  bool allowed(tcp::socket& socket) const;
  Answer answer(const QByteArray& method, const QByteArray& target, QHash<QByteArray, QByteArray> headers,
                QByteArray body, std::shared_ptr<char> storage) const;
};

// The share of kBodiesInFlight one request body holds, given back when the
// body is gone (read and handled, or dropped).
class BodyTicket {
 public:
  explicit BodyTicket(BoardHttpServer::Impl& server) : server_(server), total_(server.bodiesInFlight) {}
  ~BodyTicket() {
    if (bytes_ == 0) return;
    total_ -= bytes_;
    server_.bodiesFreed();
  }
  BodyTicket(const BodyTicket&) = delete;
  BodyTicket& operator=(const BodyTicket&) = delete;
  // Holds `bytes` in all; false (holding what it held) when that would go
  // beyond the bound.
  bool holdUpTo(qint64 bytes) {
    if (bytes <= bytes_) return true;
    if (!server_.takeRoom(bytes - bytes_)) return false;
    bytes_ = bytes;
    return true;
  }
  // Holds `bytes` more that were already taken for it (takeRoom).
  void adopt(qint64 bytes) { bytes_ += bytes; }

 private:
  BoardHttpServer::Impl& server_;
  std::atomic<qint64>& total_;
  qint64 bytes_ = 0;
};

// One client connection: its requests one after the other, in the order they
// came (pipelined ones included), each reply written before the next request
// is read.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(BoardHttpServer::Impl& server, tcp::socket socket)
      : server_(server), socket_(std::move(socket)), deadline_(socket_.get_executor()),
        keepAlive_(socket_.get_executor()), buffer_(kMaxBuffered) {}
  ~Connection() {
    if (listener_) server_.events.unlisten(listener_);
  }

  void start() { readRequest(); }

 private:
  using Request = http::request_parser<http::string_body>;

  // --- Deadlines ---
  // One timer per connection: when it fires, the socket closes and whatever
  // waits on it ends with an error.
  void armDeadline(Clock::time_point at) {
    deadline_.expires_at(at);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec) self->close();
    });
  }

  void close() {
    boost::system::error_code ignored;
    giveUpRoom();
    deadline_.cancel();
    keepAlive_.cancel();
    if (listener_) {
      server_.events.unlisten(listener_);
      listener_ = 0;
    }
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
  }

  // --- Reading a request ---
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(kMaxHeadBytes);
    parser_->body_limit(static_cast<std::uint64_t>(BoardHttpServer::kMaxBody));
    if (buffer_.size() > 0) return readHead();
    // Between requests the connection may idle; once the first byte of a
    // head is there, the whole head has its own, shorter deadline, however
    // its bytes trickle in.
    armDeadline(Clock::now() + kIdleTimeout);
    socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec) return self->close();
      self->readHead();
    });
  }

  void readHead() {
    armDeadline(Clock::now() + kHeadDeadline);
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(const beast::error_code& ec) {
    if (ec) return failedRead(ec);
    const auto& req = parser_->get();
    if (static_cast<std::size_t>(std::distance(req.begin(), req.end())) > kMaxHeaderLines)
      return refuse(431, statusSentence(431));
    if (const auto problem = screen()) return refuse(problem->first, problem->second);
    // A chunked scene report is held to the same small bound as one of known length.
    if (req.method() == http::verb::post &&
        isFigmaScenePath(QByteArray(req.target().data(), static_cast<qsizetype>(req.target().size()))))
      parser_->body_limit(static_cast<std::uint64_t>(kFigmaSceneMaxBody));
    if (parser_->is_done()) return dispatch();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      // The client waits for this before it sends the body.
      continue_ = "HTTP/1.1 100 Continue\r\n\r\n";
      armDeadline(Clock::now() + kWriteTimeout);
      return asio::async_write(socket_, asio::buffer(continue_),
                               [self = shared_from_this()](const beast::error_code& e, std::size_t) {
                                 if (e) return self->close();
                                 self->readBody();
                               });
    }
    readBody();
  }

  // Why the request is refused before its body is read: nothing when it may
  // go on.
  std::optional<std::pair<int, QString>> screen() const {
    const auto& req = parser_->get();
    const int port = server_.port;
    // Two of them could each be read by a different part of the way here.
    if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1)
      return std::pair{400, QStringLiteral("a request carries one Host header and at most one Origin header")};
    if (!hostIsThisBoard(field(req, http::field::host), port))
      return std::pair{403, QStringLiteral("the Host of the request must be this board, 127.0.0.1:%1").arg(port)};
    // The design tool's plug-in posts its scene from the tool's own pages.
    const bool figmaReport = req.method() == http::verb::post && isFigmaScenePath(QByteArray(
                                                                     req.target().data(), static_cast<qsizetype>(req.target().size())));
    const bool pluginPage = figmaReport && isFigmaPluginOrigin(field(req, http::field::origin));
    if (req.find(http::field::origin) != req.end() && !originIsThisBoard(field(req, http::field::origin), port) &&
        !pluginPage)
      return std::pair{403, QStringLiteral("requests from web pages are refused")};
    const QByteArray site = QByteArray(req["Sec-Fetch-Site"].data(), static_cast<qsizetype>(req["Sec-Fetch-Site"].size()))
                                .toLower();
    if ((site == "cross-site" || site == "same-site") && !pluginPage)
      return std::pair{403, QStringLiteral("requests from web pages are refused")};
    if (figmaReport) {
      if (const auto length = parser_->content_length(); length && *length > static_cast<std::uint64_t>(kFigmaSceneMaxBody))
        return std::pair{413, QStringLiteral("a scene report is larger than %1 MB").arg(kFigmaSceneMaxBody / (1024 * 1024))};
      if (!isFigmaSceneContentType(field(req, http::field::content_type)))
        return std::pair{415, QStringLiteral("the body must be JSON, sent as application/json or text/plain")};
    }
    // The board never unpacks a body: a small compressed one could unpack
    // to far more than the board takes.
    const QByteArray encoding = field(req, http::field::content_encoding).trimmed().toLower();
    const QByteArray transfer = field(req, http::field::transfer_encoding).trimmed().toLower();
    if ((!encoding.isEmpty() && encoding != "identity") || (!transfer.isEmpty() && transfer != "chunked"))
      return std::pair{415, QStringLiteral("compressed request bodies are not taken: send the body as plain JSON")};
    if (req.method() == http::verb::post && !figmaReport && !isJsonContentType(field(req, http::field::content_type)))
      return std::pair{415, QStringLiteral("the body must be JSON, sent as application/json")};
    return std::nullopt;
  }

  void readBody() {
    bodyDeadline_ = Clock::now() + bodyDeadline();
    ticket_ = std::make_shared<BodyTicket>(server_);
    // A body of known length is read straight into one buffer, in pieces as
    // large as the socket has, and handed on as it is.
    if (const auto length = parser_->content_length(); length && !parser_->chunked()) return startBody(*length);
    readChunks();
  }

  // Between two reads of a body: its bytes stop coming, or the whole takes
  // too long.
  void armBodyDeadline() { armDeadline(std::min(Clock::now() + kIdleTimeout, bodyDeadline_)); }

  void readChunks() {
    // A chunked body goes through the parser, with room for large reads.
    buffer_.reserve(kBodyRead);
    armBodyDeadline();
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return self->failedRead(ec);
      if (!self->ticket_->holdUpTo(static_cast<qint64>(self->parser_->get().body().capacity())))
        return self->refuse(503, busySentence());
      if (!self->parser_->is_done()) return self->readChunks();
      self->dispatch();
    });
  }

  static QString busySentence() {
    return QStringLiteral("the board is taking other large requests: send this one again in a moment");
  }

  void startBody(std::uint64_t length) {
    // The parser refuses a longer one when it reads the head.
    if (length > static_cast<std::uint64_t>(BoardHttpServer::kMaxBody)) return refuse(413, statusSentence(413));
    bodyLength_ = length;
    // A busy board makes the body wait its turn, behind those that came
    // before it, rather than turn it away.
    bool now = false;
    {
      std::lock_guard lock(server_.waitingMutex);
      now = server_.waitingBodies.empty() && ticket_->holdUpTo(static_cast<qint64>(length));
      if (!now) {
        room_ = Room::waiting;
        server_.waitingBodies.emplace_back(weak_from_this(), static_cast<qint64>(length));
      }
    }
    if (now) return takeBody();
    deadline_.expires_at(Clock::now() + kRoomWait);
    deadline_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (!ec && self->giveUpRoom()) self->refuse(503, busySentence());
    });
    // Those ahead of it may have gone meanwhile.
    server_.admitBodies();
  }

  // The body stops waiting for room; false when it was let in meanwhile
  // (admitted() is then on its way) or was not waiting.
  bool giveUpRoom() {
    Room expected = Room::waiting;
    return room_.compare_exchange_strong(expected, Room::gone);
  }

 public:
  // Any thread, with the waiting list held: the waiting body was given
  // `bytes` of room (takeRoom); false, giving them back, when it no longer
  // waits. Its reading starts on its own loop.
  bool letIn(qint64 bytes) {
    Room expected = Room::waiting;
    if (!room_.compare_exchange_strong(expected, Room::in)) {
      server_.bodiesInFlight -= bytes;
      return false;
    }
    asio::post(socket_.get_executor(), [self = shared_from_this(), bytes] { self->admitted(bytes); });
    return true;
  }

  bool waiting() const { return room_ == Room::waiting; }

 private:
  void admitted(qint64 bytes) {
    room_ = Room::none;
    // The room is the body's from here on, and goes back with its ticket.
    if (!ticket_) {
      server_.bodiesInFlight -= bytes;
      return server_.bodiesFreed();
    }
    ticket_->adopt(bytes);
    if (!socket_.is_open()) return;
    deadline_.cancel();
    bodyDeadline_ = Clock::now() + bodyDeadline();
    takeBody();
  }

  void takeBody() {
    const std::uint64_t length = bodyLength_;
    bodyStorage_ = reusableBuffer(static_cast<qsizetype>(length));
    body_ = QByteArray::fromRawData(bodyStorage_.get(), static_cast<qsizetype>(length));
    // What the read of the head brought beyond it is the body's start (and
    // may hold the next request after it).
    const std::size_t have = std::min<std::size_t>(buffer_.size(), length);
    asio::buffer_copy(asio::buffer(bodyStorage_.get(), have), buffer_.data());
    buffer_.consume(have);
    bodyRead_ = static_cast<qsizetype>(have);
    readBodyBytes();
  }

  void readBodyBytes() {
    if (bodyRead_ == body_.size()) return dispatch();
    armBodyDeadline();
    socket_.async_read_some(asio::buffer(bodyStorage_.get() + bodyRead_, static_cast<std::size_t>(body_.size() - bodyRead_)),
                            [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
                              if (ec) return self->failedRead(ec);
                              self->bodyRead_ += static_cast<qsizetype>(n);
                              self->readBodyBytes();
                            });
  }

  void failedRead(const beast::error_code& ec) {
    if (ec == http::error::header_limit || ec == http::error::buffer_overflow) return refuse(431, statusSentence(431));
    if (ec == http::error::body_limit) return refuse(413, statusSentence(413));
    // A client that left, went quiet or was cut off gets no answer; one
    // that sent something other than HTTP is told so.
    if (ec == http::error::end_of_stream || ec == http::error::partial_message || ec == asio::error::eof ||
        ec == asio::error::operation_aborted || ec == asio::error::connection_reset || ec == asio::error::bad_descriptor ||
        !socket_.is_open())
      return close();
    refuse(400, statusSentence(400));
  }

  // --- Handing the request to the router ---
  void dispatch() {
    deadline_.cancel();
    auto& req = parser_->get();
    keep_ = req.keep_alive();
    QByteArray method(req.method_string().data(), static_cast<qsizetype>(req.method_string().size()));
    QByteArray target(req.target().data(), static_cast<qsizetype>(req.target().size()));
    QHash<QByteArray, QByteArray> headers;
    for (const auto& h : req) {
      headers.insert(QByteArray(h.name_string().data(), static_cast<qsizetype>(h.name_string().size())).toLower(),
                     QByteArray(h.value().data(), static_cast<qsizetype>(h.value().size())));
    }
    QByteArray body = std::move(body_);
    body_ = QByteArray();
    std::shared_ptr<char> storage = std::move(bodyStorage_);
    if (body.isEmpty() && !req.body().empty()) {
      // A chunked body, read by the parser.
      body = QByteArray(req.body().data(), static_cast<qsizetype>(req.body().size()));
      req.body() = std::string();
      buffer_.shrink_to_fit();
    }
    // The body's share of the bound goes with it to the handler.
    asio::post(server_.pool, [self = shared_from_this(), method = std::move(method), target = std::move(target),
                              headers = std::move(headers), body = std::move(body), storage = std::move(storage),
                              ticket = std::move(ticket_)]() mutable {
      // The streams hear of what the handler changed once its answer is
      // queued on its loop, ahead of their writes.
      const EventHub::HeldWakes held(self->server_.events);
      auto answer = std::make_shared<Answer>(
          self->server_.answer(method, target, std::move(headers), std::move(body), std::move(storage)));
      asio::post(self->socket_.get_executor(), [self, answer] { self->write(std::move(*answer)); });
    });
  }

  // --- Writing replies ---
  static std::string head(int status, const BoardReply& reply, const QByteArray& contentType,
                          std::optional<qint64> length, bool keep) {
    std::string out = "HTTP/1.1 " + std::to_string(status) + ' ' +
                      std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n";
    const auto add = [&out](const QByteArray& name, const QByteArray& value) {
      out.append(name.constData(), static_cast<size_t>(name.size()));
      out += ": ";
      out.append(value.constData(), static_cast<size_t>(value.size()));
      out += "\r\n";
    };
    for (const auto& [name, value] : reply.headers) add(name, value);
    add("Content-Type", contentType);
    if (length) add("Content-Length", QByteArray::number(*length));
    add("Connection", keep ? "keep-alive" : "close");
    out += "\r\n";
    return out;
  }

  void write(Answer answer) {
    if (!socket_.is_open()) return;
    reply_ = std::move(answer.reply);
    if (reply_.stream) return startStream(answer.cursor);
    if (reply_.file) return startFile(answer.range);
    QByteArray type = reply_.contentType;
    if (type == "application/json") {
      reply_.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-store"));
      type = "application/json; charset=utf-8";
    }
    if (reply_.parts) return writeParts(type);
    head_ = head(reply_.status, reply_, type, reply_.body.size(), keep_);
    const std::array<asio::const_buffer, 2> out{
        asio::buffer(head_), asio::buffer(reply_.body.constData(), static_cast<size_t>(reply_.body.size()))};
    armDeadline(Clock::now() + kWriteTimeout);
    asio::async_write(socket_, out, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      self->written(ec);
    });
  }

  // A body of parts goes out straight from them, gathered by the system up
  // to IOV_MAX parts a call (Asio's own writes gather at most 64, which for
  // a list of small records means many more calls).
  void writeParts(const QByteArray& type) {
    head_ = head(reply_.status, reply_, type, reply_.parts->size(), keep_);
    partAt_ = 0;
    partOffset_ = 0;
    boost::system::error_code ec;
    socket_.native_non_blocking(true, ec);
    if (ec) return close();
    armDeadline(Clock::now() + kWriteTimeout);
    sendParts();
  }

  void sendParts() {
    const std::vector<QByteArray>& parts = reply_.parts->parts;
    // Piece 0 is the head, then the parts.
    const auto piece = [&](size_t i) {
      return i == 0 ? iovec{head_.data(), head_.size()}
                    : iovec{const_cast<char*>(parts[i - 1].constData()), static_cast<size_t>(parts[i - 1].size())};
    };
    const size_t pieces = parts.size() + 1;
    std::array<iovec, IOV_MAX> window;
    while (partAt_ < pieces) {
      size_t n = 0;
      for (size_t i = partAt_; i < pieces && n < window.size(); ++i) {
        window[n] = piece(i);
        if (i == partAt_) {
          window[n].iov_base = static_cast<char*>(window[n].iov_base) + partOffset_;
          window[n].iov_len -= partOffset_;
        }
        if (window[n].iov_len > 0) ++n;
      }
      msghdr message{};
      message.msg_iov = window.data();
      message.msg_iovlen = n;
      const ssize_t sent = n == 0 ? 0 : ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL);
      if (sent < 0 && errno == EINTR) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        socket_.async_wait(tcp::socket::wait_write, [self = shared_from_this()](const boost::system::error_code& e) {
          if (e) return self->close();
          self->sendParts();
        });
        return;
      }
      if (sent < 0) return close();
      // Past what went out, and past empty parts.
      for (auto left = static_cast<size_t>(sent); partAt_ < pieces;) {
        const size_t rest = piece(partAt_).iov_len - partOffset_;
        if (left < rest) {
          partOffset_ += left;
          break;
        }
        left -= rest;
        ++partAt_;
        partOffset_ = 0;
      }
    }
    written({});
  }

  void written(const beast::error_code& ec) {
    reply_ = {};
    if (ec || !keep_) return close();
    readRequest();
  }

  // A refusal before the request was taken: the connection ends after it,
  // since the rest of the request was not read.
  void refuse(int status, const QString& message) {
    keep_ = false;
    body_ = QByteArray();
    bodyStorage_.reset();
    if (parser_) parser_->get().body() = std::string();
    ticket_.reset();
    // A client that sends its whole body before it reads (most do) would
    // otherwise find the connection reset and never see the refusal.
    drainLeft_ = kDrainBytes;
    if (parser_) {
      bool ok = false;
      const qint64 announced = field(parser_->get(), http::field::content_length).toLongLong(&ok);
      if (ok && announced > 0) drainLeft_ += static_cast<std::uint64_t>(std::min(announced, 2 * BoardHttpServer::kMaxBody));
    }
    reply_ = BoardReply::error(status, message);
    head_ = head(status, reply_, "application/json; charset=utf-8", reply_.body.size(), false);
    const std::array<asio::const_buffer, 2> out{
        asio::buffer(head_), asio::buffer(reply_.body.constData(), static_cast<size_t>(reply_.body.size()))};
    armDeadline(Clock::now() + kWriteTimeout);
    asio::async_write(socket_, out, [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return self->close();
      boost::system::error_code ignored;
      self->socket_.shutdown(tcp::socket::shutdown_send, ignored);
      self->armDeadline(Clock::now() + kDrainTime);
      self->drain();
    });
  }

  void drain() {
    scratch_.resize(kDrainChunk);
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](const beast::error_code& ec, std::size_t n) {
      if (ec || n >= self->drainLeft_) return self->close();
      self->drainLeft_ -= n;
      self->drain();
    });
  }

  void startFile(const QByteArray& rangeHeader) {
    const std::shared_ptr<BoardFileBody> file = reply_.file;
    ByteRange range{0, file->size - 1};
    RangeAsk ask = parseRange(rangeHeader, file->size, range);
    reply_.headers.append(std::pair<QByteArray, QByteArray>("Accept-Ranges", "bytes"));
    // Several ranges get the whole file; a Range that reads as no byte range
    // at all is refused, as the board always has.
    const bool unreadable = ask == RangeAsk::whole && !rangeHeader.trimmed().isEmpty() &&
                            !(rangeHeader.trimmed().toLower().startsWith("bytes") && rangeHeader.contains(','));
    if (unreadable || ask == RangeAsk::unsatisfiable) {
      if (!unreadable)
        reply_.headers.append(std::pair<QByteArray, QByteArray>("Content-Range", "bytes */" + QByteArray::number(file->size)));
      reply_.status = 416;
      reply_.file.reset();
      reply_.contentType = "application/json";
      reply_.body = errorJson(statusSentence(416));
      return write(Answer{std::move(reply_), {}, 0});
    }
    if (ask == RangeAsk::whole) range = ByteRange{0, file->size - 1};
    if (ask == RangeAsk::part)
      reply_.headers.append(std::pair<QByteArray, QByteArray>("Content-Range", "bytes " + QByteArray::number(range.first) + '-' +
                                                  QByteArray::number(range.last) + '/' + QByteArray::number(file->size)));
    const qint64 length = std::max<qint64>(0, range.last - range.first + 1);
    fileNext_ = range.first;
    fileEnd_ = range.first + length;
    head_ = head(ask == RangeAsk::part ? 206 : 200, reply_, file->contentType, length, keep_);
    armDeadline(Clock::now() + kWriteTimeout);
    asio::async_write(socket_, asio::buffer(head_), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return self->close();
      self->nextFileChunk();
    });
  }

  // The file is read on the pool, a chunk at a time, and written from here.
  void nextFileChunk() {
    if (fileNext_ >= fileEnd_) return written({});
    deadline_.cancel();
    const int fd = reply_.file->fd;
    const qint64 offset = fileNext_;
    const auto want = static_cast<size_t>(std::min<qint64>(static_cast<qint64>(kFileChunk), fileEnd_ - fileNext_));
    asio::post(server_.pool, [self = shared_from_this(), fd, offset, want] {
      auto chunk = std::make_shared<std::string>(want, '\0');
      const ssize_t n = ::pread(fd, chunk->data(), want, static_cast<off_t>(offset));
      asio::post(self->socket_.get_executor(), [self, chunk, n] {
        // A file that shrank under the reply ends it, and its connection
        // with it, since the length was promised.
        if (n <= 0 || !self->socket_.is_open()) return self->close();
        chunk->resize(static_cast<size_t>(n));
        self->fileNext_ += n;
        self->armDeadline(Clock::now() + kWriteTimeout);
        asio::async_write(self->socket_, asio::buffer(*chunk),
                          [self, chunk](const beast::error_code& ec, std::size_t) {
                            if (ec) return self->close();
                            self->nextFileChunk();
                          });
      });
    });
  }

  // --- Event streams ---
  // A stream costs its connection and nothing else: the hub wakes it, and it
  // writes what is new when the client has taken what came before.
  void startStream(std::uint64_t cursor) {
    keep_ = false;
    cursor_ = cursor;
    EventHub& hub = *reply_.stream;
    reply_.headers.append(std::pair<QByteArray, QByteArray>("Cache-Control", "no-cache"));
    pending_ = head(200, reply_, "text/event-stream", std::nullopt, false) + ": ostrevin board events\n\n";
    std::weak_ptr<Connection> weak = weak_from_this();
    auto executor = socket_.get_executor();
    // One wake on its way at a time: a burst of saves costs each stream one
    // turn of the loop, not one a save.
    auto woken = wakePending_;
    listener_ = hub.listen([weak, executor, woken] {
      if (woken->exchange(true)) return;
      asio::post(executor, [weak, woken] {
        woken->store(false);
        if (auto self = weak.lock()) self->takeEvents();
      });
    });
    // Events raised while the handler ran are taken now.
    takeEvents();
    armKeepAlive();
    watchClient();
  }

  void takeEvents() {
    if (!socket_.is_open()) return;
    EventHub& hub = *reply_.stream;
    if (hub.stopped()) return close();
    for (const QByteArray& e : hub.takeAfter(cursor_)) {
      pending_ += "data: ";
      pending_.append(e.constData(), static_cast<size_t>(e.size()));
      pending_ += "\n\n";
    }
    if (pending_.size() > kStreamBacklog) pending_ = "data: {\"type\":\"resync\"}\n\n";
    flush();
  }

  void flush() {
    if (writing_ || pending_.empty() || !socket_.is_open()) return;
    writing_ = true;
    inflight_.swap(pending_);
    pending_.clear();
    armDeadline(Clock::now() + kWriteTimeout);
    asio::async_write(socket_, asio::buffer(inflight_), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      self->writing_ = false;
      self->inflight_.clear();
      if (ec) return self->close();
      self->deadline_.cancel();
      self->flush();
    });
  }

  void armKeepAlive() {
    keepAlive_.expires_after(kKeepAlive);
    keepAlive_.async_wait([self = shared_from_this()](const boost::system::error_code& ec) {
      if (ec || !self->socket_.is_open()) return;
      if (!self->writing_ && self->pending_.empty()) self->pending_ = ": keep-alive\n\n";
      self->flush();
      self->armKeepAlive();
    });
  }

  // A stream's client sends nothing more; its leaving ends the stream.
  void watchClient() {
    scratch_.resize(kDrainChunk);
    socket_.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](const beast::error_code& ec, std::size_t) {
      if (ec) return self->close();
      self->watchClient();
    });
  }

  BoardHttpServer::Impl& server_;
  tcp::socket socket_;
  asio::steady_timer deadline_;
  asio::steady_timer keepAlive_;
  beast::flat_buffer buffer_;
  std::optional<Request> parser_;
  QByteArray body_;  // over bodyStorage_
  std::shared_ptr<char> bodyStorage_;
  qsizetype bodyRead_ = 0;
  std::shared_ptr<BodyTicket> ticket_;
  std::uint64_t bodyLength_ = 0;
  // Whether the body waits for room: set on the connection's loop, let in
  // from any thread.
  enum class Room { none, waiting, in, gone };
  std::atomic<Room> room_{Room::none};
  Clock::time_point bodyDeadline_{};
  bool keep_ = false;
  std::string continue_;
  std::string head_;
  BoardReply reply_;
  size_t partAt_ = 0;      // a body of parts: the piece being sent (0: the head)
  size_t partOffset_ = 0;  // and how much of it went out
  std::string scratch_;
  std::uint64_t drainLeft_ = 0;
  qint64 fileNext_ = 0;
  qint64 fileEnd_ = 0;
  std::uint64_t listener_ = 0;
  std::shared_ptr<std::atomic<bool>> wakePending_ = std::make_shared<std::atomic<bool>>(false);
  std::uint64_t cursor_ = 0;
  std::string pending_;
  std::string inflight_;
  bool writing_ = false;
};

void BoardHttpServer::Impl::admitBodies() {
  // A connection let go here may be the last hold on it: it ends after the
  // list is let go, since its ending gives its room back, which comes here.
  std::vector<std::shared_ptr<Connection>> seen;
  std::lock_guard lock(waitingMutex);
  while (!waitingBodies.empty()) {
    const auto& [weak, bytes] = waitingBodies.front();
    std::shared_ptr<Connection> next = weak.lock();
    if (next && next->waiting()) {
      if (!takeRoom(bytes)) return;
      next->letIn(bytes);
    }
    seen.push_back(std::move(next));
    waitingBodies.pop_front();
  }
}

bool BoardHttpServer::Impl::allowed(tcp::socket& socket) const {
  boost::system::error_code ec1, ec2;
  const tcp::endpoint peer = socket.remote_endpoint(ec1);
  const tcp::endpoint local = socket.local_endpoint(ec2);
  if (ec1 || ec2 || !peer.address().is_v4() || !local.address().is_v4()) return false;
  const auto uid = peerUid(htonl(peer.address().to_v4().to_uint()), htons(peer.port()),
                           htonl(local.address().to_v4().to_uint()), htons(local.port()));
  return uid && *uid == ::geteuid();
}

void BoardHttpServer::Impl::accept() {
  acceptor.async_accept(loopForNext(), [this](const boost::system::error_code& ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
    if (ec) {
      // Out of descriptors or memory: connections wait in the backlog.
      acceptRetry.expires_after(kAcceptRetry);
      acceptRetry.async_wait([this](const boost::system::error_code& e) {
        if (!e) accept();
      });
      return;
    }
    // Another user's connection is closed before anything of it is read:
    // it costs the board no memory and no time beyond this look-up.
    if (allowed(socket)) {
      boost::system::error_code ignored;
      // Replies go out as head and body in separate writes; without this the
      // body of a small reply waits for the client's delayed acknowledgement.
      socket.set_option(tcp::no_delay(true), ignored);
      // Started here, not posted to its loop: a save on a connection of its
      // own would otherwise wait one more turn of another thread. Starting
      // only registers the first wait with the loop, which runs everything
      // after it; nothing here touches the connection once it is registered.
      std::make_shared<Connection>(*this, std::move(socket))->start();
    } else {
      boost::system::error_code ignored;
      socket.close(ignored);
    }
    accept();
  });
}

Answer BoardHttpServer::Impl::answer(const QByteArray& method, const QByteArray& target,
                                     QHash<QByteArray, QByteArray> headers, QByteArray body,
                                     std::shared_ptr<char> storage) const {
  Answer out;
  out.range = headers.value("range");
  auto request = BoardRequest::make(method, target);
  if (!request) {
    out.reply = BoardReply::error(request.error());
    return out;
  }
  request->headers = std::move(headers);
  if (method == "POST") {
    QJsonParseError e;
    JsonBody parsed = JsonBody::parse(body, &e, std::move(storage));
    body = QByteArray();  // the data URLs keep what they need of it
    if (!parsed.refused.isEmpty()) {
      out.reply = BoardReply::error(400, parsed.refused);
      return out;
    }
    if (e.error != QJsonParseError::NoError) {
      out.reply = BoardReply::error(
          400, QStringLiteral("the body is not JSON: %1 at byte %2").arg(e.errorString()).arg(e.offset));
      return out;
    }
    if (!parsed.document.isObject()) {
      out.reply = BoardReply::error(400, QStringLiteral("the body must be a JSON object"));
      return out;
    }
    request->body = parsed.document.object();
    request->dataUrls = std::move(parsed.dataUrls);
  }
  try {
    out.reply = router.dispatch(*request);
  } catch (const std::exception&) {
    out.reply = BoardReply::error(500, QStringLiteral("the board failed on this request"));
  }
  if (out.reply.stream) out.cursor = out.reply.stream->cursor();
  return out;
}

BoardHttpServer::BoardHttpServer(const BoardRouter& router, EventHub& events, PeerUid peerUid)
    : impl_(std::make_unique<Impl>(router, events, std::move(peerUid))) {}

BoardHttpServer::~BoardHttpServer() { stop(); }

Result<int> BoardHttpServer::bind(int port) {
  tcp::acceptor& a = impl_->acceptor;
  boost::system::error_code ec;
  const tcp::endpoint at(asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port));
  a.open(at.protocol(), ec);
  // Only a port left in TIME_WAIT may be taken again; the port is never
  // shared (SO_REUSEPORT), or a second board would take half of the first
  // one's connections, each answering from its own data.
  if (!ec) a.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) a.bind(at, ec);
  if (!ec) a.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    boost::system::error_code ignored;
    a.close(ignored);
    return serverFailure(port == 0 ? QStringLiteral("cannot listen on 127.0.0.1: %1").arg(QString::fromStdString(ec.message()))
                                   : QStringLiteral("cannot listen on 127.0.0.1:%1: %2")
                                         .arg(port)
                                         .arg(QString::fromStdString(ec.message())));
  }
  impl_->port = a.local_endpoint().port();
  return impl_->port;
}

bool BoardHttpServer::run() {
  if (!impl_->acceptor.is_open()) return false;
  std::vector<std::thread> threads;
  for (const auto& loop : impl_->otherLoops) {
    threads.emplace_back([loop = loop.get()] {
      // Without a connection a loop would end at once.
      const auto work = asio::make_work_guard(*loop);
      loop->run();
    });
  }
  impl_->accept();
  impl_->io.run();
  for (const auto& loop : impl_->otherLoops) loop->stop();
  for (std::thread& t : threads) t.join();
  return true;
}

void BoardHttpServer::stop() {
  impl_->events.stop();
  impl_->io.stop();
  for (const auto& loop : impl_->otherLoops) loop->stop();
}
