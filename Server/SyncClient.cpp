#include "SyncClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <QJsonDocument>
#include <QUrl>

QJsonObject SyncAnswer::object() const {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  return doc.isObject() ? doc.object() : QJsonObject();
}

QString SyncAnswer::message() const {
  if (status == 0) return problem.isEmpty() ? QStringLiteral("the sync service does not answer") : problem;
  const QJsonValue error = object().value(QStringLiteral("error"));
  if (error.isString() && !error.toString().isEmpty()) return error.toString();
  return QStringLiteral("the sync service answered HTTP %1").arg(status);
}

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

bool SyncClient::usable(QString* why) const {
  QString problem = invalid_;
  if (problem.isEmpty() && scheme_ == QLatin1String("http")) {
    // A token sent in clear over a network could be read on the way.
    boost::system::error_code bad;
    const auto address = boost::asio::ip::make_address(host_.toStdString(), bad);
    const bool loopback = host_ == QLatin1String("localhost") || (!bad && address.is_loopback());
    if (!loopback) problem = QStringLiteral("the sync address must use https");
  }
  if (why) *why = problem;
  return problem.isEmpty();
}

namespace {

// The TLS settings of every https call: the system's certificate
// authorities (or those SSL_CERT_FILE and SSL_CERT_DIR name), a certificate
// that must check out, TLS 1.2 or later. Made once: reading the authorities
// is the slow part.
boost::asio::ssl::context& syncTlsContext() {
  using boost::asio::ssl::context;
  static context tls = [] {
    context c(context::tls_client);
    c.set_options(context::default_workarounds | context::no_sslv2 | context::no_sslv3 | context::no_tlsv1 |
                  context::no_tlsv1_1);
    boost::system::error_code ignored;
    c.set_default_verify_paths(ignored);
    c.set_verify_mode(boost::asio::ssl::verify_peer);
    return c;
  }();
  return tls;
}

// Writes `req` and reads the reply into `parser` on `stream`, all within the
// stream's deadline; true when a reply came.
template <typename Stream>
bool syncExchange(boost::asio::io_context& io, Stream& stream,
                  boost::beast::http::request<boost::beast::http::string_body>& req,
                  boost::beast::http::response_parser<boost::beast::http::string_body>& parser) {
  namespace http = boost::beast::http;
  boost::beast::flat_buffer buffer;
  bool answered = false;
  http::async_write(stream, req, [&](boost::beast::error_code ec, std::size_t) {
    if (ec) return;
    http::async_read(stream, buffer, parser, [&](boost::beast::error_code ec2, std::size_t) { answered = !ec2; });
  });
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
  const http::verb verb = method == "POST"   ? http::verb::post
                          : method == "PUT"  ? http::verb::put
                          : method == "DELETE" ? http::verb::delete_
                                               : http::verb::get;
  http::request<http::string_body> req(verb, (prefix_ + path).toStdString(), 11);
  req.set(http::field::host, QStringLiteral("%1:%2").arg(host_).arg(port_).toStdString());
  req.set(http::field::connection, "close");
  req.set(http::field::accept, "application/json");
  if (!token_.isEmpty()) req.set(http::field::authorization, ("Bearer " + token_).toStdString());
  if (verb == http::verb::post || verb == http::verb::put) {
    req.set(http::field::content_type, contentType.toStdString());
    req.body().assign(body.constData(), static_cast<std::size_t>(body.size()));
    req.prepare_payload();
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxReply);
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::error_code resolveError;
  const auto endpoints = resolver.resolve(host_.toStdString(), std::to_string(port_), resolveError);
  if (resolveError) {
    answer.problem = QStringLiteral("the sync service's address %1 is not known").arg(host_);
    return answer;
  }
  const auto connect = [&](beast::tcp_stream& tcp) {
    tcp.expires_after(timeout);
    bool connected = false;
    tcp.async_connect(endpoints, [&](beast::error_code ec, const asio::ip::tcp::endpoint&) { connected = !ec; });
    io.run();
    return connected;
  };
  bool answered = false;
  if (scheme_ == QLatin1String("https")) {
    beast::ssl_stream<beast::tcp_stream> stream(io, syncTlsContext());
    // The name (or address) the certificate must be for; a name also goes to
    // the service, so that it shows the certificate for that name.
    const std::string host = host_.toStdString();
    boost::system::error_code notAddress;
    asio::ip::make_address(host, notAddress);
    if (notAddress) {
      SSL_set_tlsext_host_name(stream.native_handle(), host.c_str());
      SSL_set1_host(stream.native_handle(), host.c_str());
    } else {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), host.c_str());
    }
    if (connect(beast::get_lowest_layer(stream))) {
      beast::error_code handshake;
      stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) { handshake = ec; });
      io.restart();
      io.run();
      if (handshake) {
        answer.tlsFailed = true;
        const long verified = SSL_get_verify_result(stream.native_handle());
        answer.problem = verified != X509_V_OK
                             ? QStringLiteral("the sync service's certificate is not trusted (%1)")
                                   .arg(QString::fromUtf8(X509_verify_cert_error_string(verified)))
                             : QStringLiteral("no secure connection to the sync service (%1)")
                                   .arg(QString::fromStdString(handshake.message()));
        return answer;
      }
      answered = syncExchange(io, stream, req, parser);
    }
  } else {
    beast::tcp_stream stream(io);
    if (connect(stream)) answered = syncExchange(io, stream, req, parser);
  }
  if (!answered) {
    answer.problem = QStringLiteral("the sync service does not answer");
    return answer;
  }
  auto& res = parser.get();
  answer.status = static_cast<int>(res.result_int());
  answer.body = QByteArray(res.body().data(), static_cast<qsizetype>(res.body().size()));
  return answer;
}

SyncAnswer SyncClient::json(const QByteArray& method, const QString& path, const QJsonObject& body) const {
  return call(method, path, QJsonDocument(body).toJson(QJsonDocument::Compact));
}
