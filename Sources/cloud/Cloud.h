#pragma once

// The application's client of the sync service and its account store: where
// the service is, whether the first-run sign-in gate applies, one request
// with the shared reply rules, and the signed-in account, kept in the
// account file the board program reads and in the desktop's Secret Service.
// Nothing is kept in memory but an invite waiting for a sign-in.

#include "board/model/BoardModelTypes.h"
#include "boardclient/APIResult.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

class BoardModel;

namespace Cloud {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kRequestTimeout = 20s;

// The fixed sentences of the client.
extern const QString kNotSetUp;
extern const QString kNotAnswering;
extern const QString kBadAnswer;
extern const QString kSignInAgain;
extern const QString kNeedsHttps;
extern const QString kLinkNotComplete;
extern const QString kBadAnswerPlain;
extern const QString kNotKept;
extern const QString kNotWritten;

// The Secret Service items: written under the account service; the retired
// service's items are only ever removed.
extern const QString kAccountService;
extern const QString kRetiredService;
extern const QString kSecretLabel;
// Where requests for more storage go.
extern const QString kContactAddress;

// What the client reaches outside itself; tests replace parts.
struct Hooks {
  // The user's full name as the system knows it.
  std::function<QString()> fullName;
  // This computer's name, sent with a sign-in request.
  std::function<QString()> deviceName;
  // Opens an address (the mail message asking for storage).
  std::function<void(const QUrl&)> openUrl;
  // Refreshes the tray's account item.
  std::function<void()> updateAccountUI;
  // Tells the application shell that a sign-in has completed.
  std::function<void()> signedInNow;
  // The open board window's model, when a window exists.
  std::function<BoardModel*()> boardModel;
  // Asks the board to set up its feedback project; its reply lists the
  // local projects tied to sync projects (`attached`). `body` may name the
  // folder chosen for a project just joined.
  std::function<void(int tries, const QJsonObject& body, std::function<void(const Result<QJsonObject>&)>)>
      ensureFeedback;
  // Asks where a joined project goes, naming it (its id when it has no
  // name): a folder the person chose, or none for the default one under the
  // data folder.
  std::function<std::optional<QString>(const QString& project)> chooseJoinFolder;
};
Hooks& hooks();

// The sync address without its trailing "/", or none when sync is not set up.
std::optional<QString> base();
// Whether the first-run sign-in gate applies for a launch with `args`.
bool gateOn(const QStringList& args = QCoreApplication::arguments());

// Whether a request may go to `url`: https, or plain http to this machine's
// loopback, so that a token never crosses a network in clear.
bool carriesToken(const QUrl& url);

// How a request goes out, over the network toolkit that the program keeps in
// its network module (capture/APISend.h says why): `body` is JSON (none for
// a request without one), and `done` gets, on the main queue, the HTTP
// status (0 for none), at most 4 MiB of the reply, and what `judgeReply`
// reads of a failed transfer. Call on the main thread.
using Sent = std::function<void(int status, const QByteArray& bytes, const std::optional<QString>& transport,
                                bool unreachable)>;
void sendRequest(const QString& method, const QUrl& url, const std::optional<QString>& token,
                 const std::optional<QByteArray>& body, Sent done);

// One request: JSON in and out, 20 s, the bearer token when given. `done`
// runs on the main queue, except when sync is not set up (or the address
// cannot be formed), when it runs at once.
using Done = std::function<void(const Result<QJsonObject>&)>;
void call(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
          const std::optional<QString>& token, Done done);

// The reply rules: `transport` is a failure of the transfer itself (none for
// an HTTP reply), `unreachable` whether it is one of those that mean the
// service does not answer.
Result<QJsonObject> judgeReply(int status, const QByteArray& body, const std::optional<QString>& transport,
                               bool unreachable, const QString& base);

// The account file, "cloud.json" in the data folder.
QString accountFile();
// The stored account when it belongs to the current sync address.
std::optional<CloudAccount> account();
// Stores the account in the Secret Service and the account file; the
// failure's sentence otherwise.
std::optional<APIError> save(const CloudAccount& account);
// Forgets the stored account, whatever address it was made for.
void signOut();
QString secretAccount(const CloudAccount& account);

// A storage amount as short text ("1.5 MB", "5 GB").
QString sizeText(qint64 bytes);
// Opens a new mail asking for more storage.
void emailForStorage();

// E-mail sign-in, profile and joining.
void startSignIn(const QString& email, bool news, std::function<void(std::optional<APIError>)> done);
void finishSignIn(const QString& token, std::function<void(const Result<CloudAccount>&)> done);
void ensureName();
void setNews(bool on);
// An invite code kept on disk while nobody is signed in, for the sync
// address it came from, until the service has answered its join.
std::optional<QString> pendingInvite();
std::optional<APIError> keepInvite(const QString& code);
// Forgets the waiting invite when it is still `code`.
void dropInvite(const QString& code);
// 64 lower-case hexadecimal digits: a sign-in token or an invite code.
bool isCode(const QString& text);
// A typed text without the spaces and tabs at its ends (line breaks stay).
QString trimBlanks(const QString& text);

// The replies of a project's people.
QList<CloudMember> members(const QJsonObject& project);
std::optional<QList<CloudMember>> testers(const QJsonObject& project);
QList<CloudInvite> invites(const QJsonObject& project);
std::optional<CloudStorage> storageOf(const QJsonValue& value);

// What the pages show of a role: "Owner", "Member", "Reporter", "Tester".
QString roleLabel(const QString& role);

}  // namespace Cloud
