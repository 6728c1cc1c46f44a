// The module the board loads for its https calls to the sync service: the
// only part of the board that links OpenSSL.

#include "../SyncTls.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <type_traits>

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

void exchange(const SyncTlsCall& call, SyncTlsReply& reply) {
  namespace asio = boost::asio;
  namespace beast = boost::beast;
  namespace http = beast::http;
  using Outcome = SyncTlsReply::Outcome;
  asio::io_context io;
  asio::ip::tcp::resolver resolver(io);
  beast::error_code resolveError;
  const auto endpoints = resolver.resolve(call.host, call.port, resolveError);
  if (resolveError) {
    reply.outcome = Outcome::unknownHost;
    return;
  }
  beast::ssl_stream<beast::tcp_stream> stream(io, syncTlsContext());
  // The name (or address) the certificate must be for; a name also goes to
  // the service, so that it shows the certificate for that name.
  boost::system::error_code notAddress;
  asio::ip::make_address(call.host, notAddress);
  if (notAddress) {
    SSL_set_tlsext_host_name(stream.native_handle(), call.host.c_str());
    SSL_set1_host(stream.native_handle(), call.host.c_str());
  } else {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(stream.native_handle()), call.host.c_str());
  }
  beast::tcp_stream& tcp = beast::get_lowest_layer(stream);
  tcp.expires_after(call.timeout);
  bool connected = false;
  tcp.async_connect(endpoints, [&](beast::error_code ec, const asio::ip::tcp::endpoint&) { connected = !ec; });
  io.run();
  reply.outcome = Outcome::noAnswer;
  if (!connected) return;
  beast::error_code handshake;
  stream.async_handshake(asio::ssl::stream_base::client, [&](beast::error_code ec) { handshake = ec; });
  io.restart();
  io.run();
  if (handshake) {
    reply.outcome = Outcome::tlsFailed;
    const long verified = SSL_get_verify_result(stream.native_handle());
    if (verified != X509_V_OK) reply.certificateProblem = X509_verify_cert_error_string(verified);
    reply.handshakeProblem = handshake.message();
    return;
  }
  http::response_parser<http::string_body> parser;
  parser.body_limit(call.maxReply);
  beast::flat_buffer buffer;
  bool answered = false;
  asio::async_write(stream, asio::buffer(call.request), [&](beast::error_code ec, std::size_t) {
    if (ec) return;
    http::async_read(stream, buffer, parser, [&](beast::error_code ec2, std::size_t) { answered = !ec2; });
  });
  io.restart();
  io.run();
  if (!answered) return;
  reply.outcome = Outcome::answered;
  reply.status = static_cast<int>(parser.get().result_int());
  reply.body = std::move(parser.get().body());
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void ostrevinSyncTlsExchange(const SyncTlsCall* call,
                                                                              SyncTlsReply* reply) {
  exchange(*call, *reply);
}

static_assert(std::is_same_v<decltype(&ostrevinSyncTlsExchange), SyncTlsExchange>);
