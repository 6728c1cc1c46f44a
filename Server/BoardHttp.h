#pragma once

// The board's HTTP server: loopback only, and only for the same user. A
// connection whose peer runs as another user is closed when it is accepted,
// before anything of it is read. A request is answered only when its Host
// names this board on a loopback name, it carries no foreign browser Origin,
// and (for a POST) its body is a JSON object of at most kMaxBody bytes, sent
// as it is rather than compressed.
//
// A few threads run the connections' reading and writing, each connection
// on one of them; route handlers, which read and write the disk, run on a
// pool of their own, so that neither slow clients nor open event streams
// hold anything another request needs.

#include "BoardRouter.h"
#include "BoardResult.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <sys/types.h>

class EventHub;

// What a Range header asks of a file of `size` bytes. A header that does not
// parse, or asks for several ranges, gets the whole file.
enum class RangeAsk { whole, part, unsatisfiable };
struct ByteRange {
  qint64 first = 0;
  qint64 last = -1;  // inclusive
};
RangeAsk parseRange(const QByteArray& header, qint64 size, ByteRange& range);

class BoardHttpServer {
 public:
  // Big enough for a kesp with a 40 MB clip and a talk, Base64 included.
  static constexpr qint64 kMaxBody = 64LL * 1024 * 1024;

  // Whose a connection is: the peer's and the board's IPv4 address and port,
  // in network byte order. loopbackPeerUid by default; tests hand in their
  // own to play another user.
  using PeerUid = std::function<std::optional<uid_t>(std::uint32_t peerAddress, std::uint16_t peerPort,
                                                     std::uint32_t boardAddress, std::uint16_t boardPort)>;

  BoardHttpServer(const BoardRouter& router, EventHub& events, PeerUid peerUid = {});
  ~BoardHttpServer();
  BoardHttpServer(const BoardHttpServer&) = delete;
  BoardHttpServer& operator=(const BoardHttpServer&) = delete;

  // Binds 127.0.0.1 and the port (0: any free one); gives the port.
  Result<int> bind(int port);
  // Serves on the calling thread until `stop`; false when the server could
  // not run.
  bool run();
  // Any thread may stop the server.
  void stop();

  // The server's state, shared with its connections.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};
