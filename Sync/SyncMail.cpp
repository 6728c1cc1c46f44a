#include "SyncMail.h"

#include "SyncCrypto.h"
#include "platform/UniqueFd.h"

#include <QByteArray>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace ostsync {

namespace {

// Each reply of the relay comes within this time, or the mail is not sent.
constexpr int kSmtpStepSeconds = 15;
constexpr std::size_t kMaxReplyBytes = 64 * 1024;
// SMTP's longest line without its CRLF.
constexpr std::size_t kMaxLineBytes = 998;
// A plain header value up to this long stays as it is; longer or other
// text goes as encoded words of this many bytes each.
constexpr std::size_t kMaxPlainHeader = 900;
constexpr std::size_t kWordBytes = 45;

class SmtpSession {
 public:
  bool connect(const std::string& host, int port, std::string* error) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || !found) {
      *error = "the mail relay " + host + " is not known";
      return false;
    }
    for (addrinfo* a = found; a && !fd_; a = a->ai_next) {
      fd_.reset(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
      if (!fd_) continue;
      timeval tv{kSmtpStepSeconds, 0};
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
      if (::connect(fd_.get(), a->ai_addr, a->ai_addrlen) != 0) fd_.reset(-1);
    }
    ::freeaddrinfo(found);
    if (!fd_) {
      *error = "the mail relay does not answer";
      return false;
    }
    return expect(220, error);
  }

  // Sends one command (or the mail's text) and waits for its reply.
  bool step(const std::string& line, int wanted, std::string* error) {
    std::size_t sent = 0;
    while (sent < line.size()) {
      const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = "the mail relay closed the connection";
        return false;
      }
      sent += static_cast<std::size_t>(n);
    }
    return expect(wanted, error);
  }

 private:
  // Reads one reply, possibly of several lines ("250-…" then "250 …").
  bool expect(int wanted, std::string* error) {
    for (;;) {
      const std::size_t eol = buffer_.find("\r\n");
      if (eol != std::string::npos) {
        const std::string line = buffer_.substr(0, eol);
        buffer_.erase(0, eol + 2);
        if (line.size() >= 4 && line[3] == '-') continue;
        if (line.size() >= 3 && std::atoi(line.substr(0, 3).c_str()) == wanted) return true;
        *error = "the mail relay refused: " + line.substr(0, 200);
        return false;
      }
      if (buffer_.size() > kMaxReplyBytes) {
        *error = "the mail relay answered too much";
        return false;
      }
      char chunk[4096];
      const ssize_t n = ::recv(fd_.get(), chunk, sizeof chunk, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = "the mail relay did not answer in time";
        return false;
      }
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  platform::UniqueFd fd_;
  std::string buffer_;
};

// The mail's text with CRLF line ends and leading dots doubled, as DATA
// needs; nothing when a line holds what SMTP cannot carry (a lone CR, a
// NUL, more than 998 bytes), which could end the mail early or start
// another.
std::optional<std::string> dataText(const std::string& text) {
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() > kMaxLineBytes || line.find('\r') != std::string::npos || line.find('\0') != std::string::npos)
      return std::nullopt;
    if (!line.empty() && line.front() == '.') out += '.';
    out += line + "\r\n";
    start = end + 1;
  }
  return out;
}

// A header's value as RFC 2047 encoded words when it is not plain printable
// ASCII: a line break in it can then never start a header or a command.
// Control characters become blanks first.
std::string headerValue(const std::string& text) {
  std::string clean;
  bool plain = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    clean += u < 0x20 || u == 0x7f ? ' ' : c;
    if (u < 0x20 || u >= 0x7f) plain = false;
  }
  if (plain && clean.size() <= kMaxPlainHeader) return clean;
  std::string out;
  std::size_t at = 0;
  while (at < clean.size()) {
    // Whole UTF-8 sequences per word, so that each word decodes alone.
    std::size_t end = std::min(clean.size(), at + kWordBytes);
    while (end < clean.size() && end > at && (static_cast<unsigned char>(clean[end]) & 0xc0) == 0x80) --end;
    if (end == at) end = std::min(clean.size(), at + kWordBytes);
    if (!out.empty()) out += "\r\n ";
    out += "=?UTF-8?B?" + QByteArray::fromStdString(clean.substr(at, end - at)).toBase64().toStdString() + "?=";
    at = end;
  }
  return out;
}

std::string mailDate() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace

bool plausibleEmail(const std::string& address) {
  if (address.empty() || address.size() > 254) return false;
  const std::size_t at = address.find('@');
  if (at == 0 || at == std::string::npos || address.find('@', at + 1) != std::string::npos) return false;
  const std::size_t dot = address.find('.', at);
  if (dot == std::string::npos || dot == at + 1 || dot + 1 == address.size()) return false;
  for (unsigned char c : address) {
    if (c <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',' || c == ';' || c == '"' || c == '\\') return false;
  }
  return true;
}

bool LogMailer::send(const Mail& mail, std::string*) {
  log_("mail to " + mail.to + " (" + mail.subject + "):\n" + mail.text);
  return true;
}

SmtpMailer::SmtpMailer(std::string host, int port, std::string from)
    : host_(std::move(host)), port_(port), from_(std::move(from)) {}

bool SmtpMailer::send(const Mail& mail, std::string* error) {
  std::string ignored;
  std::string& why = error ? *error : ignored;
  if (!plausibleEmail(mail.to)) {
    why = "not a mail address";
    return false;
  }
  const std::optional<std::string> text = dataText(mail.text);
  if (!text) {
    why = "the mail holds a line that SMTP cannot carry";
    return false;
  }
  const std::size_t at = from_.find('@');
  const std::string domain = at == std::string::npos ? "@ostrevin-sync.invalid" : from_.substr(at);
  const std::string head = "From: " + from_ + "\r\nTo: " + mail.to + "\r\nSubject: " + headerValue(mail.subject) +
                           "\r\nDate: " + mailDate() + "\r\nMessage-ID: <" + randomHex(16) + domain +
                           ">\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n"
                           "Content-Transfer-Encoding: 8bit\r\n\r\n";
  SmtpSession s;
  return s.connect(host_, port_, &why) && s.step("EHLO ostrevin-sync\r\n", 250, &why) &&
         s.step("MAIL FROM:<" + from_ + ">\r\n", 250, &why) && s.step("RCPT TO:<" + mail.to + ">\r\n", 250, &why) &&
         s.step("DATA\r\n", 354, &why) && s.step(head + *text + ".\r\n", 250, &why) &&
         s.step("QUIT\r\n", 221, &why);
}

}  // namespace ostsync
