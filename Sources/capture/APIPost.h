#pragma once

#include "capture/API.h"

#include <QByteArray>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>

// The board client's way of sending a body. The network manager hands a
// request body to its connection in 16 KB pieces, each after a round trip
// between two of its threads, so a kesp of a megabyte spent most of its post
// there; this sends the head and the whole body at once, over a connection of
// its own that sends small segments without delay, and reads the one answer.
namespace API {

// Whether `postDirect` sends to this address: plain HTTP without user info.
bool sendsDirect(const QUrl& address);

// POSTs `json` to `address` and calls `done` once, on the calling thread,
// with how it ended. Call on a thread with an event loop; nothing of it
// outlives `context`. The time-out counts from the last byte sent or
// received, as the network manager's transfer time-out does. An answer
// larger than `kLargestAnswer` fails.
void postDirect(QObject* context, const QUrl& address, const QByteArray& json, std::chrono::milliseconds timeout,
                std::function<void(Outcome)> done);

constexpr qsizetype kLargestAnswer = 64 * 1024 * 1024;

}  // namespace API
