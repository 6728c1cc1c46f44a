#pragma once

// The board's HTTP server: loopback only, and only for the same user. It
// answers a request only when its Host names this board on a loopback name,
// it carries no foreign browser Origin, its peer runs as this user, and (for
// a POST) its body is a JSON object of at most kMaxBody bytes.

#include "BoardRouter.h"
#include "BoardResult.h"

#include <memory>

class EventHub;

// What a Range header asks of a file of `size` bytes. A header that does not
// parse, or asks for several ranges, gets the whole file.
enum class RangeAsk { whole, part, unsatisfiable };
struct ByteRange {
  qint64 first = 0;
  qint64 last = -1;  // inclusive
};
RangeAsk parseRange(const QByteArray& header, qint64 size, ByteRange& range);

namespace httplib {
class Server;
}

class BoardHttpServer {
 public:
  // Big enough for a kesp with a 40 MB clip and a talk, Base64 included.
  static constexpr qint64 kMaxBody = 64LL * 1024 * 1024;

  BoardHttpServer(const BoardRouter& router, EventHub& events);
  ~BoardHttpServer();
  BoardHttpServer(const BoardHttpServer&) = delete;
  BoardHttpServer& operator=(const BoardHttpServer&) = delete;

  // Binds 127.0.0.1 and the port (0: any free one); gives the port.
  Result<int> bind(int port);
  // Serves until `stop`; false when the server could not run.
  bool run();
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};
