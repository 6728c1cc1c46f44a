/*
 * Reads an address of the application's schemes into a BoardAddress and carries it out through one
 * process-wide set of hooks. parse() only classifies and extracts; open() switches on the kind and
 * calls the hooks, and addressArgument() finds such an address among launch arguments. Work put on
 * the main queue looks the hooks up when it runs, so it sees those set by then, and it takes the
 * address's parts by value because the parsed address is gone once open() returns.
 */
#include "board/window/BoardWindowURL.h"

#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <QUrlQuery>

// The texts BoardWindowURL.h names, made once at start rather than in every file that includes it.
const QString BoardURLHandler::kUnknownPrefix = QStringLiteral("ostrevin: unknown url ");
const QString BoardURLHandler::kNotSignedIn = QStringLiteral("Not signed in: ");
const QString BoardURLHandler::kNotJoined = QStringLiteral("Not joined: ");
const QString BoardURLHandler::kSyncNotSetUp = QStringLiteral("sync is not set up yet");

const QSet<QString>& BoardURLHandler::schemes() {
  static const QSet<QString> set{QStringLiteral("kesp"), QStringLiteral("vesk")};
  return set;
}

// Trims blanks, drops one prefix, then wants nothing but an optional sign and digits: " kesp-12 "
// becomes "kesp-12", then "12", then 12. A sign is kept, so "-7" gives -7 and callers can't assume
// a positive number.
std::optional<qint64> BoardURLHandler::noteNumber(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(text.at(begin))) ++begin;
  while (end > begin && blank(text.at(end - 1))) --end;
  QString rest = text.mid(begin, end - begin);
  static const QRegularExpression prefix(QStringLiteral("^(KESP|VESK|GV)-"),
                                         QRegularExpression::CaseInsensitiveOption);
  rest.remove(prefix);
  static const QRegularExpression decimal(QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
  // toLongLong() would skip white space by itself; this match makes "KESP- 12" give nothing.
  if (!decimal.match(rest).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 n = rest.toLongLong(&ok, 10);
  // Digits beyond the range of 64 bits pass the pattern and fail here.
  if (!ok) return std::nullopt;
  return n;
}

namespace {

// The first value of each name; an item without a value counts as empty.
std::optional<QString> firstValue(const QUrl& url, const QString& name) {
  const QUrlQuery query(url);
  // Names are compared after percent-decoding and with their case.
  for (const auto& [key, value] : query.queryItems(QUrl::FullyDecoded)) {
    if (key == name) return value;
  }
  return std::nullopt;
}

}  // namespace

BoardAddress BoardURLHandler::parse(const QString& address) {
  BoardAddress out;
  const QUrl url(address, QUrl::StrictMode);
  if (!url.isValid()) return out;
  const QString scheme = url.scheme().toLower();
  if (!schemes().contains(scheme)) return out;
  const QString target = url.host(QUrl::FullyDecoded) + url.path(QUrl::FullyDecoded);

  if (target.startsWith(QLatin1String("auth"))) {
    out.kind = BoardAddress::Kind::auth;
    out.token = firstValue(url, QStringLiteral("token")).value_or(QString());
    return out;
  }
  if (target.startsWith(QLatin1String("join"))) {
    out.kind = BoardAddress::Kind::join;
    out.invite = firstValue(url, QStringLiteral("invite")).value_or(QString());
    return out;
  }
  // An empty target counts as the board, so "kesp:?note=5" opens note 5.
  if (!target.isEmpty() && !target.startsWith(QLatin1String("board"))) {
    out.kind = BoardAddress::Kind::unknown;
    out.logged = scheme + QStringLiteral("://") + target;
    return out;
  }
  out.kind = BoardAddress::Kind::board;
  if (auto project = firstValue(url, QStringLiteral("project")); project && !project->isEmpty()) {
    out.project = *project;
  }
  // A note that can't be read as a number leaves this empty, and the address still opens the
  // board.
  if (auto note = firstValue(url, QStringLiteral("note"))) out.note = noteNumber(*note);
  return out;
}

BoardURLHandler::Hooks& BoardURLHandler::hooks() {
  static Hooks h;
  return h;
}

void BoardURLHandler::open(const QString& address) {
  const BoardAddress a = parse(address);
  switch (a.kind) {
    case BoardAddress::Kind::ignore:
      return;
    case BoardAddress::Kind::unknown:
      err(kUnknownPrefix + a.logged);
      return;
    case BoardAddress::Kind::auth: {
      // Captures nothing, so a sign-in may keep it and call it long after open() has returned. The
      // board is shown before the toast, which needs its window.
      const auto done = [](std::optional<QString> failure) {
        Hooks& h = hooks();
        if (h.show) h.show(std::nullopt, std::nullopt);
        if (failure && h.toast) h.toast(kNotSignedIn + *failure);
        if (h.updateAccountUI) h.updateAccountUI();
      };
      if (hooks().finishSignIn) {
        hooks().finishSignIn(a.token, done);
      } else {
        // No sync service: the failure still arrives on the main queue, as a
        // sync client's answer would.
        platform::onMain([done] { done(kSyncNotSetUp); });
      }
      return;
    }
    case BoardAddress::Kind::join:
      platform::onMain([code = a.invite] {
        Hooks& h = hooks();
        if (h.show) h.show(std::nullopt, std::nullopt);
        if (h.joinInvite) h.joinInvite(code);
        else if (h.toast) h.toast(kNotJoined + kSyncNotSetUp);
      });
      return;
    case BoardAddress::Kind::board:
      platform::onMain([project = a.project, note = a.note] {
        if (hooks().show) hooks().show(project, note);
      });
      return;
  }
}

std::optional<QString> addressArgument(const QStringList& args) {
  // Starts at 1 because the first argument is the program itself.
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& arg = args.at(i);
    const qsizetype colon = arg.indexOf(QLatin1Char(':'));
    // Skips arguments with no colon or with nothing before it.
    if (colon <= 0) continue;
    if (BoardURLHandler::schemes().contains(arg.left(colon).toLower())) return arg;
  }
  return std::nullopt;
}
