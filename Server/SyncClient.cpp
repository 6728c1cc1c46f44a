#include "SyncClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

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
  if (problem.isEmpty() && scheme_ == QLatin1String("https"))
    problem = QStringLiteral("this board reaches the sync service over plain http on this machine only");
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
  asio::io_context io;
  beast::tcp_stream stream(io);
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
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  parser.body_limit(kMaxReply);
  beast::error_code failed;
  bool answered = false;
  asio::ip::tcp::resolver resolver(io);
  beast::error_code resolveError;
  const auto endpoints = resolver.resolve(host_.toStdString(), std::to_string(port_), resolveError);
  if (resolveError) {
    answer.problem = QStringLiteral("the sync service's address %1 is not known").arg(host_);
    return answer;
  }
  stream.expires_after(timeout);
  stream.async_connect(endpoints, [&](beast::error_code ec, const asio::ip::tcp::endpoint&) {
    if (ec) return void(failed = ec);
    http::async_write(stream, req, [&](beast::error_code ec2, std::size_t) {
      if (ec2) return void(failed = ec2);
      http::async_read(stream, buffer, parser, [&](beast::error_code ec3, std::size_t) {
        if (ec3) return void(failed = ec3);
        answered = true;
      });
    });
  });
  io.run();
  if (!answered || failed) {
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
