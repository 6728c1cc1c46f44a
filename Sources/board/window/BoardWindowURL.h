#pragma once

#include <QSet>
#include <QString>

#include <functional>
#include <optional>

// The application's address schemes, kesp: and vesk:, which links in mails,
// agent output and pages use to reach it: a sign-in link, an invite link, and
// a board link that opens the board on a project and a kesp.

// What one address asks for.
struct BoardAddress {
  enum class Kind { ignore, auth, join, board, unknown };
  Kind kind = Kind::ignore;
  QString token;                   // auth: the first `token` value, else empty
  QString invite;                  // join: the first `invite` value, else empty
  std::optional<QString> project;  // board: a non-empty `project`
  std::optional<qint64> note;      // board: `note` read as a kesp number
  // unknown: what is logged of it, the scheme and the target only; the query
  // may carry a sign-in token and never reaches a log.
  QString logged;

  bool operator==(const BoardAddress&) const = default;
};

class BoardURLHandler {
 public:
  // Accepted schemes, compared in lower case.
  static const QSet<QString>& schemes();
  static BoardAddress parse(const QString& address);
  // "KESP-12", "kesp-12", "VESK-12", "GV-12" and "12" all name kesp 12;
  // spaces and tabs around it are ignored.
  static std::optional<qint64> noteNumber(const QString& text);

  // What carrying out an address reaches. Unset hooks fall back: a sign-in
  // or invite link without a sync service says that sync is not set up.
  struct Hooks {
    // Opens the board, optionally on a project and a kesp.
    std::function<void(std::optional<QString> project, std::optional<qint64> note)> show;
    // A toast in the board window (which `show` has brought up).
    std::function<void(const QString& text)> toast;
    // Completes an e-mail sign-in; `done` gets the failure's sentence, or
    // nothing on success.
    std::function<void(const QString& token, std::function<void(std::optional<QString> failure)> done)>
        finishSignIn;
    // Joins the shared project of an invite code (after the board is shown).
    std::function<void(const QString& code)> joinInvite;
    // Refreshes the status menu's account item.
    std::function<void()> updateAccountUI;
  };
  static Hooks& hooks();

  // Carries out an address. The board and invite forms run on the main queue
  // after this returns; nothing is reported to whoever sent the address.
  static void open(const QString& address);

  static const QString kUnknownPrefix;
  static const QString kNotSignedIn;
  static const QString kNotJoined;
  static const QString kSyncNotSetUp;
};

// The address among a launch's arguments, if one names a scheme of ours.
std::optional<QString> addressArgument(const QStringList& args);
