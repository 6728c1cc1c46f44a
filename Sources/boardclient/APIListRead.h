#pragma once

#include "boardclient/API.h"

#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

// A long answer read straight from the board's socket on a thread of the
// work pool, into memory of its own, and shown to a reader as it arrives.
// Through the network manager a list of 10,000 kesps crossed between its
// network thread and the client thread in 128 KB pieces, each a wait on
// another thread's event loop, and was read only once it was whole.
namespace API {

// Whether `readDirect` takes this address: plain HTTP to a numeric host
// (the board's own address), so that no name has to be looked up.
bool readsDirect(const QUrl& address);

// GETs `address` and calls `done` once, on the reading thread, with how it
// ended; a body of stated length lies in memory of its own (Outcome::
// bodyMemory) and is shown to `reader` as it arrives. An answer it does not
// read itself (no stated length, a body sent in chunks, a redirect, one past
// `kLargestAnswer`) calls `elsewhere` instead, on the same thread, before
// anything reached `reader`: the caller then asks again another way. The
// time-out counts from the last byte sent or received.
void readDirect(const QUrl& address, std::chrono::milliseconds timeout, std::shared_ptr<BodyReader> reader,
                std::function<void(Outcome)> done, std::function<void()> elsewhere);

}  // namespace API
