#pragma once

// How sign-in and invite links reach people: through an SMTP relay the
// operator names, or, in development on loopback only, the service's log.

#include <functional>
#include <memory>
#include <string>

namespace ostsync {

struct Mail {
  std::string to;
  std::string subject;
  std::string text;
};

class Mailer {
 public:
  virtual ~Mailer() = default;
  // False with `error` when the mail was not handed over.
  virtual bool send(const Mail& mail, std::string* error) = 0;
};

// Writes each mail to the log: for a service that only its own machine can
// reach, where the person reading the log is the one signing in.
class LogMailer final : public Mailer {
 public:
  explicit LogMailer(std::function<void(const std::string&)> log) : log_(std::move(log)) {}
  bool send(const Mail& mail, std::string* error) override;

 private:
  std::function<void(const std::string&)> log_;
};

// Plain SMTP to a relay (on this machine or a trusted network): EHLO, MAIL,
// RCPT, DATA, QUIT, each step bounded in time.
class SmtpMailer final : public Mailer {
 public:
  SmtpMailer(std::string host, int port, std::string from);
  bool send(const Mail& mail, std::string* error) override;

 private:
  std::string host_;
  int port_;
  std::string from_;
};

// A mail address the service accepts: one "@", a dot after it, no blanks or
// line breaks (which would let an address write its own mail headers), at
// most 254 characters. Kept in lower case.
bool plausibleEmail(const std::string& address);

}  // namespace ostsync
