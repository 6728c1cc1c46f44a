#pragma once

#include "boardclient/API.h"

#include <QJsonObject>
#include <QObject>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

// How the board client's requests go out. The network toolkit behind them,
// with the Kerberos and proxy libraries it brings, is not needed before the
// tray icon, so the program keeps it in a module opened at the first request
// (app/NetworkModule.h); tests and tools link this code directly.
namespace API {

// How the answer to a GET is read (a POST's answer is always small).
enum class Answer {
  // By the network manager, whatever its size (a project's whole list).
  Whole,
  // As `Whole`, gathered on the calling thread as it comes, so that it is
  // this thread's memory rather than a buffer the toolkit's network thread
  // filled (see Outcome::mark).
  Collected,
  // Over a connection of our own, read on the calling thread without the
  // round trips to the manager's thread; larger than `kLargestAnswer` fails.
  Small,
};

// Sends one request (with `body`: a JSON POST) and calls `take` once, on
// `context`'s thread, with how it ended. Call on that thread, which runs an
// event loop.
void sendRequest(QObject* context, const QUrl& address, const std::optional<QJsonObject>& body,
                 std::chrono::milliseconds timeout, std::function<void(const Outcome&)> take,
                 Answer answer = Answer::Whole);

}  // namespace API
