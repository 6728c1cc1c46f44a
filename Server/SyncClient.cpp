/*
 * Sends one HTTP request at a time to the sync service and hands back a SyncAnswer, blocking the
 * calling thread meanwhile. The constructor takes the base address apart once; call then checks it
 * with usable, builds the request and picks the way out. Plain http runs here on Beast, while
 * https goes as finished bytes to a module loaded at run time. Each plain call opens its own
 * connection. A status of 0 is read as no reply at all, with the reason in `problem`; any HTTP
 * status, errors included, counts as an answer.
 */
#include "SyncClient.h"

#include "SyncTls.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QUrl>

#include <dlfcn.h>
#include <sstream>

// A body that is not JSON, or is a JSON array, gives an empty object, so callers cannot tell it
// from "{}".
QJsonObject SyncAnswer::object() const {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  return doc.isObject() ? doc.object() : QJsonObject();
}

// Takes the most telling text there is: the connection problem, then the service's own "error"
// text, then the bare status. A 503 with an HTML body ends as "the sync service answered HTTP
// 503".
QString SyncAnswer::message() const {
  if (status == 0) return problem.isEmpty() ? QStringLiteral("the sync service does not answer") : problem;
  const QJsonValue error = object().value(QStringLiteral("error"));
  if (error.isString() && !error.toString().isEmpty()) return error.toString();
  return QStringLiteral("the sync service answered HTTP %1").arg(status);
}

// Trailing slashes go first because call joins prefix and path as they stand: a base path "/api/"
// is kept as "/api", and "/x" then becomes "/api/x". A bad address is only noted in invalid_, and
// each call reports it through usable.
SyncClient::SyncClient(QString base, QString token) : token_(std::move(token)) {
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QUrl url(base, QUrl::StrictMode);
  scheme_ = url.scheme().toLower();
  host_ = url.host();
  port_ = url.port(scheme_ == QLatin1String("https") ? 443 : 80);
  prefix_ = url.path(QUrl::FullyEncoded);
  if (!url.isValid() || host_.isEmpty() || (scheme_ != QLatin1String("http") && scheme_ != QLatin1String("https")))
    invalid_ = QStringLiteral("the sync address %1 is not an http address").arg(base);
}

// `why` may be null; otherwise it is always written, and is empty when the address can be used.
bool SyncClient::usable(QString* why) const {
  QString problem = invalid_;
  if (problem.isEmpty() && scheme_ == QLatin1String("http")) {
    // A token sent in clear over a network could be read on the way.
    boost::system::error_code bad;
    // Only parses a literal address and looks nothing up, so any name but "localhost" counts as
    // not loopback, whatever it resolves to.
    const auto address = boost::asio::ip::make_address(host_.toStdString(), bad);
    const bool loopback = host_ == QLatin1String("localhost") || (!bad && address.is_loopback());
    if (!loopback) problem = QStringLiteral("the sync address must use https");
  }
  if (why) *why = problem;
  return problem.isEmpty();
}

namespace {

// The https exchange, from the module beside this program, loaded at the
// first https call and kept; `problem` says why it could not be.
struct SyncTlsModuleLoad {
  SyncTlsExchange exchange = nullptr;
  QString problem;
};

// The static is set up once, even with several threads calling. A failed load is kept as well, so
// a module put in place later is found only after a restart. The handle stays open because
// `exchange` points into the module.
const SyncTlsModuleLoad& syncTlsModule() {
  static const SyncTlsModuleLoad loaded = [] {
    SyncTlsModuleLoad m;
    // Finds the folder of the running program itself, whatever the working directory is.
    const QString folder = QFileInfo(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget()).absolutePath();
    const QString path = folder + QLatin1Char('/') + QLatin1String(kSyncTlsModule);
    // RTLD_NOW makes a missing symbol fail here, where it can be reported, rather than in the
    // middle of an exchange.
    void* const handle = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (handle) m.exchange = reinterpret_cast<SyncTlsExchange>(::dlsym(handle, kSyncTlsEntry));
    // Covers a failed dlopen and a failed dlsym alike, as dlerror tells of the latest failure.
    if (!m.exchange) m.problem = QString::fromLocal8Bit(::dlerror());
    return m;
  }();
  return loaded;
}

// The bytes read from the connection at once, at most.
constexpr std::size_t kReadRoom = 64 * 1024;

// Writes `req` and reads the reply into `parser` on `stream`, all within the
// stream's deadline; true when a reply came.
template <typename Stream>
bool syncExchange(boost::asio::io_context& io, Stream& stream,
                  boost::beast::http::request<boost::beast::http::string_body>& req,
                  boost::beast::http::response_parser<boost::beast::http::string_body>& parser) {
  namespace http = boost::beast::http;
  boost::beast::flat_buffer buffer;
  // Room for large reads: a buffer that starts small is read into a few
  // hundred bytes at a time, and a reply of files took thousands of reads.
  buffer.reserve(kReadRoom);
  bool answered = false;
  // The handlers refer to locals of this function, which holds because run returns only after they
  // are done. A failed write starts no read and leaves `answered` false.
  http::async_write(stream, req, [&](boost::beast::error_code ec, std::size_t) {
    if (ec) return;
    http::async_read(stream, buffer, parser, [&](boost::beast::error_code ec2, std::size_t) { answered = !ec2; });
  });
  // The run that made the connection left the context stopped; without a restart the next run
  // would return at once with nothing sent.
  io.restart();
  io.run();
  return answered;
}

}  // namespace

SyncAnswer SyncClient::call(const QByteArray& method, const QString& path, const QByteArray& body,
                            const QByteArray& contentType, std::chrono::milliseconds timeout) const {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  SyncAnswer answer;
  if (!usable(&answer.problem)) return answer;
  // Names must come in capitals: anything but these three goes out as GET.
  const http::verb verb = method == "POST"   ? http::verb::post
                          : method == "PUT"  ? http::verb::put
                          : method == "DELETE" ? http::verb::delete_
                                               : http::verb::get;
  // The path goes into the request line unchanged, so callers must encode it first. 11 is Beast's
  // way of writing HTTP/1.1.
  http::request<http::string_body> req(verb, (prefix_ + path).toStdString(), 11);
  req.set(http::field::host, QStringLiteral("%1:%2").arg(host_).arg(port_).toStdString());
  req.set(http::field::connection, "close");
  req.set(http::field::accept, "application/json");
  if (!token_.isEmpty()) req.set(http::field::authorization, ("Bearer " + token_).toStdString());
  // A body given with GET or DELETE is not sent. prepare_payload sets the length header from the
  // body, so it has to follow the assignment.
  if (verb == http::verb::post || verb == http::verb::put) {
    req.set(http::field::content_type, contentType.toStdString());
    req.body().assign(body.constData(), static_cast<std::size_t>(body.size()));
    req.prepare_payload();
  }
  if (scheme_ == QLatin1String("https")) {
    std::ostringstream request;
    request << req;
    return callOverTls(std::move(request).str(), timeout);
  }
  http::response_parser<http::string_body> parser;
  // A longer reply fails the read and is reported as no answer.
  parser.body_limit(kMaxReply);
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::error_code resolveError;
  const auto endpoints = resolver.resolve(host_.toStdString(), std::to_string(port_), resolveError);
  if (resolveError) {
    answer.problem = unknownHost();
    return answer;
  }
  beast::tcp_stream stream(io);
  // Set once, so connecting, writing and reading share one allowance: of 10 seconds, a connect
  // that takes 4 leaves 6 for the rest.
  stream.expires_after(timeout);
  bool connected = false;
  stream.async_connect(endpoints, [&](beast::error_code ec, const asio::ip::tcp::endpoint&) { connected = !ec; });
  io.run();
  if (!connected || !syncExchange(io, stream, req, parser)) {
    answer.problem = noAnswer();
    return answer;
  }
  auto& res = parser.get();
  answer.status = static_cast<int>(res.result_int());
  answer.body = QByteArray(res.body().data(), static_cast<qsizetype>(res.body().size()));
  return answer;
}

SyncAnswer SyncClient::callOverTls(std::string request, std::chrono::milliseconds timeout) const {
  SyncAnswer answer;
  const SyncTlsModuleLoad& tls = syncTlsModule();
  // Counts as a TLS failure too, which lets callers tell a module that did not load from a service
  // that is silent.
  if (!tls.exchange) {
    answer.tlsFailed = true;
    answer.problem = QStringLiteral("no secure connection to the sync service (%1)").arg(tls.problem);
    return answer;
  }
  SyncTlsCall call;
  call.host = host_.toStdString();
  call.port = std::to_string(port_);
  call.request = std::move(request);
  call.timeout = timeout;
  call.maxReply = kMaxReply;
  SyncTlsReply reply;
  tls.exchange(&call, &reply);
  // Only `answered` fills in the status and body; the other outcomes leave a problem text instead.
  switch (reply.outcome) {
    case SyncTlsReply::Outcome::unknownHost:
      answer.problem = unknownHost();
      break;
    case SyncTlsReply::Outcome::noAnswer:
      answer.problem = noAnswer();
      break;
    case SyncTlsReply::Outcome::tlsFailed:
      answer.tlsFailed = true;
      // A certificate problem is named ahead of a handshake problem when the module reports both.
      answer.problem = !reply.certificateProblem.empty()
                           ? QStringLiteral("the sync service's certificate is not trusted (%1)")
                                 .arg(QString::fromStdString(reply.certificateProblem))
                           : QStringLiteral("no secure connection to the sync service (%1)")
                                 .arg(QString::fromStdString(reply.handshakeProblem));
      break;
    case SyncTlsReply::Outcome::answered:
      answer.status = reply.status;
      answer.body = QByteArray::fromStdString(reply.body);
      break;
  }
  return answer;
}

QString SyncClient::unknownHost() const {
  return QStringLiteral("the sync service's address %1 is not known").arg(host_);
}

QString SyncClient::noAnswer() { return QStringLiteral("the sync service does not answer"); }

// Content type and timeout are the defaults of call. With GET or DELETE the JSON is built but not
// sent.
SyncAnswer SyncClient::json(const QByteArray& method, const QString& path, const QJsonObject& body) const {
  return call(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}
