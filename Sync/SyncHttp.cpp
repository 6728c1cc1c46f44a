#include "SyncHttp.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <chrono>
#include <thread>
#include <vector>

namespace ostsync {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

// A request head is a start line and a handful of headers.
constexpr std::uint32_t kMaxHeadBytes = 16 * 1024;
// A connection with nothing under way closes after this long; a TLS
// handshake and a request head each have this long too.
constexpr auto kIdleTimeout = 30s;
// A body of up to 64 MB on a slow line, and the reply to it.
constexpr auto kBodyTimeout = 300s;
constexpr auto kWriteTimeout = 300s;

std::string decode(std::string_view s, bool plusIsSpace) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+' && plusIsSpace) {
      out += ' ';
    } else if (c == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
               std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::map<std::string, std::string> parseQuery(std::string_view q) {
  std::map<std::string, std::string> out;
  while (!q.empty()) {
    const std::size_t amp = q.find('&');
    const std::string_view item = q.substr(0, amp);
    const std::size_t eq = item.find('=');
    const std::string key = decode(item.substr(0, eq), true);
    const std::string value = eq == std::string_view::npos ? std::string() : decode(item.substr(eq + 1), true);
    out.emplace(key, value);  // the first of each name counts
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return out;
}

std::string errorBody(const std::string& message) {
  std::string escaped;
  for (char c : message) {
    if (c == '"' || c == '\\') escaped += '\\';
    escaped += c;
  }
  return "{\"error\":\"" + escaped + "\"}";
}

}  // namespace

bool isLoopbackAddress(const std::string& address) {
  if (address == "localhost") return true;
  boost::system::error_code ec;
  const asio::ip::address a = asio::ip::make_address(address, ec);
  return !ec && a.is_loopback();
}

std::optional<std::string> refuseOptions(const HttpOptions& o) {
  if (o.certFile.empty() != o.keyFile.empty()) return "give both --tls-cert and --tls-key";
  if (o.certFile.empty() && !o.behindProxy && !isLoopbackAddress(o.address))
    return "plain HTTP is served only on a loopback address: give --tls-cert and --tls-key, or --behind-proxy "
           "when a reverse proxy ends TLS in front of the service";
  return std::nullopt;
}

struct SyncHttpServer::Impl {
  SyncService& service;
  HttpOptions options;
  std::function<void(const std::string&)> log;
  asio::io_context io;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  int port = 0;

  Impl(SyncService& s, HttpOptions o, std::function<void(const std::string&)> l)
      : service(s), options(std::move(o)), log(std::move(l)), io(options.threads) {}
  void accept();
};

namespace {

template <class Stream>
class Session : public std::enable_shared_from_this<Session<Stream>> {
 public:
  Session(SyncHttpServer::Impl& server, Stream stream) : server_(server), stream_(std::move(stream)) {}

  void start() {
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                if (!ec) self->readHead();
                              });
    } else {
      readHead();
    }
  }

 private:
  void readHead() {
    parser_.emplace();
    parser_->header_limit(kMaxHeadBytes);
    beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  void onHead(beast::error_code ec) {
    if (ec == http::error::header_limit) return refuse(431, "the request's head is too large");
    if (ec) return;  // closed, timed out or unreadable: nothing to answer
    const auto& head = parser_->get();
    const std::string target(head.target());
    path_ = target.substr(0, target.find('?'));
    parser_->body_limit(SyncService::bodyLimit(std::string(head.method_string()), path_));
    beast::get_lowest_layer(stream_).expires_after(kBodyTimeout);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(beast::error_code ec) {
    if (ec == http::error::body_limit) return refuse(413, "the request is too large");
    if (ec == http::error::end_of_stream || ec == beast::error::timeout) return;
    if (ec) return refuse(400, "the request could not be read");
    const auto& req = parser_->get();
    SyncRequest r;
    r.method = std::string(req.method_string());
    r.path = path_;
    const std::string target(req.target());
    const std::size_t q = target.find('?');
    if (q != std::string::npos) r.query = parseQuery(std::string_view(target).substr(q + 1));
    r.authorization = std::string(req[http::field::authorization]);
    r.contentType = std::string(req[http::field::content_type]);
    beast::error_code peerError;
    r.peer = beast::get_lowest_layer(stream_).socket().remote_endpoint(peerError).address().to_string();
    if (server_.options.behindProxy) {
      // The proxy appends the address it saw last; what comes before it may
      // be the client's own invention.
      const std::string forwarded(req["X-Forwarded-For"]);
      const std::size_t comma = forwarded.rfind(',');
      std::string last = comma == std::string::npos ? forwarded : forwarded.substr(comma + 1);
      while (!last.empty() && last.front() == ' ') last.erase(0, 1);
      if (!last.empty()) r.peer = last;
    }
    const bool keepAlive = req.keep_alive();
    r.body = parser_->release().body();  // `req` is spent from here on
    SyncReply reply = server_.service.handle(r);
    if (!reply.file.empty()) {
      http::file_body::value_type body;
      beast::error_code fileError;
      body.open(reply.file.c_str(), beast::file_mode::scan, fileError);
      if (!fileError) {
        auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, 11, std::move(body));
        res->set(http::field::content_type, reply.contentType);
        res->set(http::field::cache_control, "private, max-age=31536000, immutable");
        res->keep_alive(keepAlive);
        res->prepare_payload();
        return send(res);
      }
      reply.status = 404;
      reply.contentType = "application/json";
      reply.body = errorBody("the project has no such file");
    }
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), 11);
    res->set(http::field::content_type, reply.contentType + "; charset=utf-8");
    res->set(http::field::cache_control, "no-store");
    res->keep_alive(keepAlive);
    res->body() = std::move(reply.body);
    res->prepare_payload();
    send(res);
  }

  void refuse(int status, const std::string& message) {
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(status), 11);
    res->set(http::field::content_type, "application/json; charset=utf-8");
    res->keep_alive(false);
    res->body() = errorBody(message);
    res->prepare_payload();
    send(res);
  }

  template <class Response>
  void send(std::shared_ptr<Response> res) {
    beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
    http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (res->keep_alive()) return self->readHead();
      self->close();
    });
  }

  void close() {
    if constexpr (std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>) {
      beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) {});
    } else {
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
  }

  SyncHttpServer::Impl& server_;
  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::string path_;
};

}  // namespace

void SyncHttpServer::Impl::accept() {
  acceptor->async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      if (tls) {
        std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls))
            ->start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)))->start();
      }
    } else if (log) {
      log(std::string("accept: ") + ec.message());
    }
    accept();
  });
}

SyncHttpServer::SyncHttpServer(SyncService& service, HttpOptions options, std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(service, std::move(options), std::move(log))) {}

SyncHttpServer::~SyncHttpServer() { stop(); }

std::optional<std::string> SyncHttpServer::bind() {
  if (const auto why = refuseOptions(impl_->options)) return why;
  const HttpOptions& o = impl_->options;
  if (!o.certFile.empty()) {
    impl_->tls.emplace(ssl::context::tls_server);
    boost::system::error_code ec;
    impl_->tls->set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                                ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1,
                            ec);
    impl_->tls->use_certificate_chain_file(o.certFile, ec);
    if (ec) return "cannot read the certificate " + o.certFile + ": " + ec.message();
    impl_->tls->use_private_key_file(o.keyFile, ssl::context::pem, ec);
    if (ec) return "cannot read the private key " + o.keyFile + ": " + ec.message();
  }
  boost::system::error_code ec;
  const std::string address = o.address == "localhost" ? "127.0.0.1" : o.address;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  if (ec) return "not an address to listen on: " + o.address;
  tcp::endpoint endpoint(ip, static_cast<unsigned short>(o.port));
  impl_->acceptor.emplace(impl_->io);
  impl_->acceptor->open(endpoint.protocol(), ec);
  if (!ec) impl_->acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) impl_->acceptor->bind(endpoint, ec);
  if (!ec) impl_->acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + o.address + ":" + std::to_string(o.port) + ": " + ec.message();
  impl_->port = impl_->acceptor->local_endpoint().port();
  return std::nullopt;
}

int SyncHttpServer::port() const { return impl_->port; }

void SyncHttpServer::run() {
  impl_->accept();
  std::vector<std::thread> pool;
  for (int i = 1; i < impl_->options.threads; ++i) pool.emplace_back([this] { impl_->io.run(); });
  impl_->io.run();
  for (std::thread& t : pool) t.join();
}

void SyncHttpServer::stop() { impl_->io.stop(); }

}  // namespace ostsync
