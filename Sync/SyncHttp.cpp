#include "SyncHttp.h"
#include "SyncTimes.h"

#include <pthread.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <boost/range/iterator_range.hpp>

#include <array>
#include <cerrno>
#include <chrono>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>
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
// The reply to a call, up to a 64 MB file, on a slow line.
constexpr auto kWriteTimeout = 300s;
// A refused request's body is read and dropped for at most this long and
// this much before the connection closes.
constexpr auto kLingerTimeout = 10s;
constexpr std::size_t kLingerBytes = 2 * SyncService::kMaxFileBody;
// When accepting fails (no file descriptors left), this many idle
// connections close and the next try waits this long.
constexpr std::size_t kShedAtOnce = 16;
constexpr auto kAcceptPause = 100ms;
constexpr const char* kTls12Ciphers = "ECDHE+AESGCM:ECDHE+CHACHA20:!aNULL";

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

int databaseConnections(const HttpOptions& options) {
  return options.threads + SyncService::kCommitThreads + kUploadConnections;
}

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

// A connection that waits for a request head with nothing under way, reads
// the body of someone not signed in, or drops a refused request's body;
// when the process runs out of file descriptors the oldest of these are
// closed first, so that new clients and signed-in calls are answered.
class Sheddable {
 public:
  virtual ~Sheddable() = default;
  virtual void shed() = 0;
};

struct SyncHttpServer::Impl {
  SyncService& service;
  HttpOptions options;
  std::function<void(const std::string&)> log;
  // Before the io_context: sessions that go with it leave this list.
  std::mutex idleMutex;
  std::map<std::uint64_t, std::weak_ptr<Sheddable>> idle;  // by when each went idle
  std::uint64_t nextIdle = 1;
  // Bodies read now for clients not signed in, by client address.
  std::mutex bodiesMutex;
  std::map<std::string, int> unsignedBodies;
  asio::io_context io;
  std::optional<ssl::context> tls;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> acceptPause;
  bool acceptFailing = false;
  int port = 0;
  // Uploads flush their bytes and are stored on threads of their own, so
  // that a burst of them, each waiting for the disk, leaves the handler
  // threads to the other calls.
  asio::thread_pool uploads{kUploadThreads};

  Impl(SyncService& s, HttpOptions o, std::function<void(const std::string&)> l)
      : service(s), options(std::move(o)), log(std::move(l)), io(options.threads) {}
  void accept();

  std::uint64_t markIdle(std::weak_ptr<Sheddable> session) {
    std::lock_guard lock(idleMutex);
    idle.emplace(nextIdle, std::move(session));
    return nextIdle++;
  }
  void unmarkIdle(std::uint64_t key) {
    if (!key) return;
    std::lock_guard lock(idleMutex);
    idle.erase(key);
  }
  // One more body read for someone not signed in at `peer`, held until
  // the result goes; nothing when the address has its fill.
  std::shared_ptr<void> takeBodySlot(const std::string& peer) {
    std::lock_guard lock(bodiesMutex);
    int& reading = unsignedBodies[peer];
    if (reading >= options.unsignedBodiesPerAddress) {
      if (reading == 0) unsignedBodies.erase(peer);
      return nullptr;
    }
    ++reading;
    // The pointer only marks the slot as taken; the deleter gives it back.
    return std::shared_ptr<void>(static_cast<void*>(&unsignedBodies), [this, peer](void*) {
      std::lock_guard held(bodiesMutex);
      const auto it = unsignedBodies.find(peer);
      if (it != unsignedBodies.end() && --it->second <= 0) unsignedBodies.erase(it);
    });
  }
  // Closes up to `count` of the connections idle longest.
  void shedIdle(std::size_t count) {
    std::vector<std::shared_ptr<Sheddable>> victims;
    {
      std::lock_guard lock(idleMutex);
      for (auto it = idle.begin(); it != idle.end() && victims.size() < count;) {
        if (auto s = it->second.lock()) victims.push_back(std::move(s));
        it = idle.erase(it);
      }
    }
    for (const auto& s : victims) s->shed();
  }
};

namespace {

template <class Stream>
class Session : public Sheddable, public std::enable_shared_from_this<Session<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, beast::ssl_stream<beast::tcp_stream>>;

 public:
  Session(SyncHttpServer::Impl& server, Stream stream) : server_(server), stream_(std::move(stream)) {}
  ~Session() override {
    server_.unmarkIdle(idleKey_);
    dropUpload();
  }

  void start() {
    if constexpr (kTls) {
      beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
      goIdle();
      stream_.async_handshake(ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code ec) {
                                self->leaveIdle();
                                if (!ec) self->readHead();
                              });
    } else {
      readHead();
    }
  }

  void shed() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      beast::get_lowest_layer(self->stream_).close();
    });
  }

 private:
  void goIdle() {
    leaveIdle();
    idleKey_ = server_.markIdle(this->weak_from_this());
  }
  void leaveIdle() {
    server_.unmarkIdle(idleKey_);
    idleKey_ = 0;
  }

  void readHead() {
    head_.emplace();
    head_->header_limit(kMaxHeadBytes);
    // The head alone is read here: the body's limit is the call's, set
    // once the head names the call.
    head_->body_limit(std::numeric_limits<std::uint64_t>::max());
    request_ = SyncRequest();
    unread_ = false;
    beast::get_lowest_layer(stream_).expires_after(kIdleTimeout);
    goIdle();
    http::async_read_header(stream_, buffer_, *head_,
                            [self = this->shared_from_this()](beast::error_code ec, std::size_t) { self->onHead(ec); });
  }

  // Whether `ec` only says the peer went away or was too slow, rather
  // than that what it sent is not HTTP.
  static bool gone(const beast::error_code& ec) {
    const beast::error_code endOfStream = http::error::end_of_stream;
    return ec == http::error::end_of_stream || ec == http::error::partial_message ||
           ec.category() != endOfStream.category();
  }

  void onHead(beast::error_code ec) {
    leaveIdle();
    if (ec == http::error::header_limit) return refuse(431, "the request's head is too large");
    if (ec && gone(ec)) return;  // closed, timed out or unreadable: nothing to answer
    if (ec) return refuse(400, "the request could not be read");
    const auto& head = head_->get();
    const std::string target(head.target());
    request_.method = std::string(head.method_string());
    request_.path = target.substr(0, target.find('?'));
    const std::size_t q = target.find('?');
    if (q != std::string::npos) request_.query = parseQuery(std::string_view(target).substr(q + 1));
    request_.authorization = std::string(head[http::field::authorization]);
    request_.contentType = std::string(head[http::field::content_type]);
    request_.peer = peerOf(head);
    keepAlive_ = head.keep_alive();
    unread_ = !head_->is_done();

    const std::size_t limit = SyncService::bodyLimit(request_.method, request_.path);
    const boost::optional<std::uint64_t> length = head_->content_length();
    if (length && *length > limit) return refuse(413, "the request is too large");
    if (!SyncService::streamsBody(request_.method, request_.path)) {
      parser_.emplace(std::move(*head_));
      parser_->body_limit(limit);
      if (!parser_->is_done() && !server_.service.knowsSession(request_.authorization)) {
        // A body from someone not signed in: a few at once from one
        // address, and among the first connections to close when the
        // descriptors run short.
        bodySlot_ = server_.takeBodySlot(request_.peer);
        if (!bodySlot_) return refuse(429, "too many requests from this address at once: try again shortly");
        goIdle();
      }
      return readBody(*parser_);
    }
    // A file upload: who sends it and whether it fits is known from the
    // head, so nobody unknown makes the service hold or write a byte.
    std::optional<unsigned long long> declared;
    if (length) declared = *length;
    if (std::optional<SyncReply> refused = server_.service.admit(request_, declared, &room_))
      return reply(std::move(*refused));
    StoreError why;
    const std::optional<Upload> upload = server_.service.files().newUpload(&why);
    if (!upload) {
      if (server_.log) server_.log("upload not started: " + why.why);
      if (why.full) return refuse(507, kStorageFull);
      return refuse(503, "the sync service could not store the file");
    }
    uploadPath_ = upload->path;
    upload_.emplace(std::move(*head_));
    upload_->body_limit(std::min(limit, room_.limit));
    beast::file file;
    file.native_handle(upload->fd);
    beast::error_code fileError;
    upload_->get().body().reset(std::move(file), fileError);
    if (fileError) return refuse(503, "the sync service could not store the file");
    if (beast::iequals(upload_->get()[http::field::expect], "100-continue")) {
      // The client waits for this before it sends the bytes.
      auto go = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
      beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
      return http::async_write(stream_, *go, [self = this->shared_from_this(), go](beast::error_code ec, std::size_t) {
        if (!ec) self->readBody(*self->upload_);
      });
    }
    readBody(*upload_);
  }

  template <class Parser>
  void readBody(Parser& parser) {
    bodyStarted_ = std::chrono::steady_clock::now();
    bodyRead_ = 0;
    readSomeBody(parser);
  }
  // The body's time runs out unless its bytes come at the least rate: each
  // read moves the end on by what the bytes read so far earn.
  template <class Parser>
  void readSomeBody(Parser& parser) {
    if (parser.is_done()) return onBody({});
    const std::size_t rate = std::max<std::size_t>(1, server_.options.bodyLeastRate);
    const auto earned = std::chrono::milliseconds(static_cast<long long>(bodyRead_ * 1000 / rate));
    beast::get_lowest_layer(stream_).expires_at(bodyStarted_ + server_.options.bodyGrace + earned);
    http::async_read_some(stream_, buffer_, parser,
                          [self = this->shared_from_this(), &parser](beast::error_code ec, std::size_t n) {
                            self->bodyRead_ += n;
                            if (ec) return self->onBody(ec);
                            self->readSomeBody(parser);
                          });
  }

  // The client's address. Behind the operator's proxy it is the last
  // X-Forwarded-For entry, which that proxy adds; whatever comes before it,
  // in the same line or in lines of the client's own, may be invented.
  template <class Fields>
  std::string peerOf(const Fields& head) const {
    beast::error_code peerError;
    const std::string socketPeer =
        beast::get_lowest_layer(stream_).socket().remote_endpoint(peerError).address().to_string();
    if (!server_.options.behindProxy) return socketPeer;
    std::string forwarded;
    for (const auto& line : boost::make_iterator_range(head.equal_range("X-Forwarded-For")))
      forwarded += "," + std::string(line.value());
    std::string last = forwarded.substr(forwarded.rfind(',') + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.erase(0, 1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.pop_back();
    boost::system::error_code ec;
    const asio::ip::address address = asio::ip::make_address(last, ec);
    return ec ? socketPeer : address.to_string();
  }

  void onBody(beast::error_code ec) {
    leaveIdle();
    bodySlot_.reset();
    const bool roomOutgrown = upload_ && room_.limit < SyncService::kMaxFileBody;
    // An upload cut short lets go of its file and its room before the
    // refusal goes out.
    if (ec && upload_) dropUpload();
    if (ec == http::error::body_limit && roomOutgrown) {
      // An upload of no declared size outgrew its account's room.
      keepAlive_ = false;
      return reply(SyncService::filesFullReply());
    }
    if (ec == http::error::body_limit) return refuse(413, "the request is too large");
    if (ec == boost::system::errc::no_space_on_device) return refuse(507, kStorageFull);
    if (ec && gone(ec)) return;
    if (ec) {
      unread_ = false;  // what follows is not HTTP either
      return refuse(400, "the request could not be read");
    }
    unread_ = false;
    if (upload_) {
      // Nothing else of this connection runs until the reply is posted back.
      return asio::post(server_.uploads, [self = this->shared_from_this()] { self->storeUpload(); });
    }
    request_.body = parser_->release().body();
    parser_.reset();
    // A push is answered once its group is committed, from the thread that
    // committed it; this thread goes on serving others meanwhile.
    server_.service.handle(request_, [self = this->shared_from_this()](SyncReply r) {
      asio::post(self->stream_.get_executor(),
                 [self, r = std::move(r)]() mutable { self->reply(std::move(r)); });
    });
  }

  // On an upload thread: the bytes reach the disk before the file may be
  // kept; the reply goes back to the connection's own executor.
  void storeUpload() {
    SyncReply r;
    int failed = 0;  // the flush's errno
    {
      PhaseTimer flushing(Phase::fileFlush);
      if (::fsync(upload_->get().body().file().native_handle()) != 0) failed = errno;
    }
    if (failed != 0) {
      const bool full = failed == ENOSPC;
      keepAlive_ = false;
      r.status = full ? 507 : 503;
      r.body = errorBody(full ? kStorageFull : "the sync service could not store the file");
    } else {
      request_.bodyFile = uploadPath_;
      request_.upload = room_.hold;
      r = server_.service.handle(request_);
    }
    dropUpload();
    asio::post(stream_.get_executor(), [self = this->shared_from_this(), r = std::move(r)]() mutable {
      self->reply(std::move(r));
    });
  }

  // The upload's file, unless the store took it.
  void dropUpload() {
    upload_.reset();
    if (!uploadPath_.empty()) ::unlink(uploadPath_.c_str());
    uploadPath_.clear();
    request_.upload.reset();
    room_ = UploadRoom();
  }

  void reply(SyncReply reply) {
    if (!reply.file.empty()) {
      http::file_body::value_type body;
      beast::error_code fileError;
      body.open(reply.file.c_str(), beast::file_mode::scan, fileError);
      if (!fileError) {
        auto res = std::make_shared<http::response<http::file_body>>(http::status::ok, 11, std::move(body));
        res->set(http::field::content_type, reply.contentType);
        res->set(http::field::cache_control, "private, max-age=31536000, immutable");
        res->keep_alive(keepAlive_ && !unread_);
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
    res->keep_alive(keepAlive_ && !unread_);
    res->body() = std::move(reply.body);
    res->prepare_payload();
    send(res);
  }

  void refuse(int status, const std::string& message) {
    keepAlive_ = false;
    SyncReply r;
    r.status = status;
    r.body = errorBody(message);
    reply(std::move(r));
  }

  template <class Response>
  void send(std::shared_ptr<Response> res) {
    beast::get_lowest_layer(stream_).expires_after(kWriteTimeout);
    http::async_write(stream_, *res, [self = this->shared_from_this(), res](beast::error_code ec, std::size_t) {
      if (ec) return;
      if (res->keep_alive()) return self->readHead();
      if (self->unread_) return self->drain();
      self->close();
    });
  }

  // A refused request's body is still on its way: it is read and dropped
  // for a while, so that a client which sends all of it before reading
  // hears the refusal instead of a reset connection.
  void drain() {
    if constexpr (!kTls) {
      // The reply is all there is: the client sees the end of it at once.
      beast::error_code ec;
      stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    }
    beast::get_lowest_layer(stream_).expires_after(kLingerTimeout);
    goIdle();
    drainSome();
  }
  void drainSome() {
    stream_.async_read_some(asio::buffer(scratch_), [self = this->shared_from_this()](beast::error_code ec,
                                                                                     std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kLingerBytes) return self->close();
      self->drainSome();
    });
  }

  void close() {
    if constexpr (kTls) {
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
  std::optional<http::request_parser<http::empty_body>> head_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::optional<http::request_parser<http::file_body>> upload_;
  std::string uploadPath_;
  UploadRoom room_;  // what the upload under way holds of its account's cap
  std::chrono::steady_clock::time_point bodyStarted_;
  std::size_t bodyRead_ = 0;        // bytes of the body read so far
  std::shared_ptr<void> bodySlot_;  // a body read for someone not signed in
  SyncRequest request_;
  bool keepAlive_ = false;
  bool unread_ = false;  // a body the service did not read follows the head
  std::uint64_t idleKey_ = 0;
  std::array<char, 16 * 1024> scratch_{};
  std::size_t drained_ = 0;
};

}  // namespace

void SyncHttpServer::Impl::accept() {
  acceptor->async_accept(asio::make_strand(io), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      if (acceptFailing && log) log("accepting connections again");
      acceptFailing = false;
      if (tls) {
        std::make_shared<Session<beast::ssl_stream<beast::tcp_stream>>>(
            *this, beast::ssl_stream<beast::tcp_stream>(beast::tcp_stream(std::move(socket)), *tls))
            ->start();
      } else {
        std::make_shared<Session<beast::tcp_stream>>(*this, beast::tcp_stream(std::move(socket)))->start();
      }
      return accept();
    }
    // A client that left before it was taken is no trouble of ours.
    const bool outOfResources = ec == asio::error::no_descriptors ||
                                ec == boost::system::errc::too_many_files_open_in_system ||
                                ec == asio::error::no_buffer_space || ec == asio::error::no_memory;
    if (!outOfResources) return accept();
    // Out of descriptors (or memory) the waiting connection stays queued:
    // trying again at once would only spin. Idle connections make room,
    // and the next try comes after a pause; the log hears of it once.
    if (!acceptFailing && log) log("accept: " + ec.message() + ": closing idle connections and trying again");
    acceptFailing = true;
    shedIdle(kShedAtOnce);
    acceptPause->expires_after(kAcceptPause);
    acceptPause->async_wait([this](beast::error_code waitError) {
      if (!waitError) accept();
    });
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
    // TLS 1.2 with forward secrecy and authenticated encryption only (TLS
    // 1.3's suites all have both).
    SSL_CTX_set_options(impl_->tls->native_handle(), SSL_OP_CIPHER_SERVER_PREFERENCE);
    if (SSL_CTX_set_cipher_list(impl_->tls->native_handle(), kTls12Ciphers) != 1)
      return std::string("the TLS library offers none of the ciphers the service uses");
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
  impl_->acceptPause.emplace(impl_->io);
  return std::nullopt;
}

int SyncHttpServer::port() const { return impl_->port; }

void SyncHttpServer::run() {
  impl_->accept();
  std::vector<std::thread> pool;
  for (int i = 1; i < impl_->options.threads; ++i)
    pool.emplace_back([this] {
      pthread_setname_np(pthread_self(), "sync-http");
      impl_->io.run();
    });
  impl_->io.run();
  for (std::thread& t : pool) t.join();
}

void SyncHttpServer::stop() { impl_->io.stop(); }

}  // namespace ostsync
