#pragma once

// The board's client of the sync service: one request, one reply, bounded in
// time and size. The account's token travels only to an https address whose
// certificate checks out, or to a plain http one on this machine's loopback.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <string>

struct SyncAnswer {
  int status = 0;     // 0: no answer (not reachable, timed out, refused address)
  QByteArray body;
  QString problem;    // why there was no answer
  bool tlsFailed = false;  // the service's certificate did not check out, or no TLS came
  // The reply's JSON object; empty when the body is not one.
  QJsonObject object() const;
  // The reply's `error` text, else a sentence from the status.
  QString message() const;
};

class SyncClient {
 public:
  // `base`: the sync address, "http://127.0.0.1:7000" (a trailing "/" is
  // dropped). `token`: the account's session.
  SyncClient(QString base, QString token);

  // Whether the address may carry the token; `why` says why not.
  bool usable(QString* why) const;

  SyncAnswer call(const QByteArray& method, const QString& path, const QByteArray& body,
                  const QByteArray& contentType = "application/json",
                  std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
  SyncAnswer json(const QByteArray& method, const QString& path, const QJsonObject& body = {}) const;

  // The longest reply read: a file of the largest size the service keeps.
  static constexpr std::uint64_t kMaxReply = 80ull * 1024 * 1024;

 private:
  // An https call, through the TLS module: `request` is the whole request.
  SyncAnswer callOverTls(std::string request, std::chrono::milliseconds timeout) const;
  QString unknownHost() const;
  static QString noAnswer();

  QString scheme_;
  QString host_;
  int port_ = 0;
  QString prefix_;  // a path the address carries, without its trailing "/"
  QString token_;
  QString invalid_;
};
