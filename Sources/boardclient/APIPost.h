#pragma once

#include "boardclient/API.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// The board client's own way of sending a request. The network manager
// hands a request body to its connection in 16 KB pieces, each after a round
// trip between two of its threads, so a kesp of a megabyte spent most of its
// post there; and every request and its answer cross to the manager's own
// thread and back, two waits on another thread's event loop that a search
// typed in the board window paid on each key. This sends the head and the
// whole body at once, over a connection of its own that sends small
// segments without delay, and reads the one answer on the calling thread.
namespace API {

// Sends a GET, or with `body` a POST of it as compact JSON (made while the
// connection is being set up), to `address` and calls `done` once, on the
// calling thread, with how it ended. Call on a thread with an
// event loop; nothing of it outlives `context`. The time-out counts from the
// last byte sent or received, as the network manager's transfer time-out
// does. An answer larger than `kLargestAnswer` fails.
void sendDirect(QObject* context, const QUrl& address, const std::optional<QJsonObject>& body,
                std::chrono::milliseconds timeout, std::function<void(Outcome)> done);

constexpr qsizetype kLargestAnswer = 64 * 1024 * 1024;
// A head of an answer is a status line and a few fields.
constexpr qsizetype kLargestAnswerHead = 64 * 1024;

// What the head of an HTTP/1 answer says of its body.
struct AnswerHead {
  int status = 0;
  // None when the head gives no length (the body then ends with the
  // connection, or with its last chunk); 0 for an answer that has no body.
  std::optional<qint64> length;
  // The body comes in chunks.
  bool chunked = false;
  // The body comes in some transfer coding, chunks or another.
  bool coded = false;
};
// Reads `head`, an answer's status line and fields without the empty line
// that ends them; nothing when it is no HTTP/1 answer head, or when it gives
// two lengths that differ, which leave the body's end in doubt.
std::optional<AnswerHead> readAnswerHead(QByteArrayView head);

// `body` as compact JSON text, byte for byte as QJsonDocument writes it. A
// kesp's pictures are data URLs of a megabyte of plain ASCII, which need no
// escaping: texts like them are copied in whole, checked sixteen bytes at a
// time, rather than escaped character by character.
QByteArray compactJson(const QJsonObject& body);

}  // namespace API
