/*
 * Talks to the sync service and keeps the sign-in on this computer. Requests go through call,
 * which takes the address from base, and judgeReply turns what comes back into a JSON object or an
 * APIError. The account lives in a JSON file that account reads afresh each time, with a copy of
 * the token in the keyring; it counts only while its address matches the current one. Signing in
 * runs startSignIn, then finishSignIn, which saves the account before ensureName reads it back.
 * The last functions turn project replies into members, testers, invites and storage.
 */
#include "cloud/Cloud.h"

#include "board/model/BoardModel.h"
#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Secrets.h"
#include "records/BoardRecords.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>

#include <cmath>
#include <memory>
#include <pwd.h>
#include <unistd.h>

// The texts Cloud.h names, made once at start rather than in every file that includes it.
namespace Cloud {
const QString kNotSetUp = QStringLiteral("sync is not set up yet");
// The %1 is filled by the caller: the sync address here and in kNeedsHttps, the HTTP status in
// kBadAnswer, the keyring's reason in kNotKept, the file path in kNotWritten. kSignInAgain has no
// %1 and is put in front of the service's own text.
const QString kNotAnswering = QStringLiteral("the sync service is not answering (%1)");
const QString kBadAnswer = QStringLiteral("bad answer from the sync service (HTTP %1)");
const QString kSignInAgain = QStringLiteral("sign in again: ");
const QString kNeedsHttps = QStringLiteral("the sync address must use https (%1)");
const QString kLinkNotComplete = QStringLiteral("that sign-in link is not complete");
const QString kBadAnswerPlain = QStringLiteral("bad answer from the sync service");
const QString kNotKept = QStringLiteral("could not keep the sign-in in the Secret Service (%1)");
const QString kNotWritten = QStringLiteral("could not write %1");
const QString kAccountService = QStringLiteral("org.ostrevin.cloud");
// Nothing is stored under this name here; forgetSecrets clears it together with the current one.
const QString kRetiredService = QStringLiteral("app.ostrevin.cloud");
const QString kSecretLabel = QStringLiteral("ostrevin sync");
const QString kContactAddress = QStringLiteral("sync@ostrevin.org");
}  // namespace Cloud

namespace Cloud {

namespace {

constexpr int kFeedbackTries = 3;

const QString kCloudKey = QStringLiteral("CLOUD");
const QString kCloudURLKey = QStringLiteral("cloudURL");
const QString kNoSignInKey = QStringLiteral("NO_SIGNIN");
// Set by a sign-out (or a deleted account) on this computer, cleared by the
// next sign-in: the card greets a first run, and never stands between a
// person who chose to leave and the kesps this computer keeps.
const QString kSignedOutKey = QStringLiteral("signedOutHere");

// Used for comparing addresses, not for building them: "/a//" becomes "a", so two spellings that
// differ in outer slashes count as the same service.
QString withoutSlashes(QString text) {
  while (text.startsWith(QLatin1Char('/'))) text.remove(0, 1);
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  return text;
}

// A missing key, a null and a value of another type all give nullopt, while an empty string is
// returned as a value.
std::optional<QString> optString(const QJsonObject& o, const QString& key) {
  const QJsonValue v = o.value(key);
  if (!v.isString()) return std::nullopt;
  return v.toString();
}

// Empty when the user has no password entry or no comment field. A field such as "First Last,Room
// 4" gives "First Last".
QString defaultFullName() {
  const passwd* pw = ::getpwuid(::getuid());
  if (!pw || !pw->pw_gecos) return {};
  // The first field of the comment is the person's name.
  return QString::fromLocal8Bit(pw->pw_gecos).section(QLatin1Char(','), 0, 0);
}

}  // namespace

// One shared set, built on first use and returned by reference so the rest of the program can fill
// or replace its entries. ensureFeedback, updateAccountUI and boardModel get no default here, so
// callers test a hook before they call it.
Hooks& hooks() {
  static Hooks h = [] {
    Hooks d;
    d.fullName = defaultFullName;
    d.deviceName = [] { return QSysInfo::machineHostName(); };
    d.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    return d;
  }();
  return h;
}

// The environment wins over the stored setting, so an environment value of "off" disables sync
// even when an address is stored. A value that is blank, not a valid URL or without a scheme also
// gives nullopt, which the rest of this code takes as sync being off.
std::optional<QString> base() {
  QString value;
  if (const auto env = kespEnv(kCloudKey)) {
    value = *env;
  } else if (const auto stored = Defaults::standard().string(kCloudURLKey)) {
    value = *stored;
  } else {
    // No built-in service: sync stays off until an address is named.
    return std::nullopt;
  }
  if (value == QLatin1String("off")) return std::nullopt;
  value = trimBlanks(value);
  if (value.isEmpty()) return std::nullopt;
  const QUrl url(value, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  // The paths given to call begin with a slash, so one left here would be doubled.
  if (value.endsWith(QLatin1Char('/'))) value.chop(1);
  return value;
}

// The sign-in card needs an address, no NO_SIGNIN in the environment and no earlier sign-out here.
// An argument that starts with "--" also turns it off; counting from 1 skips the program name.
bool gateOn(const QStringList& args) {
  if (!base()) return false;
  if (kespEnv(kNoSignInKey)) return false;
  if (Defaults::standard().boolean(kSignedOutKey)) return false;
  for (qsizetype i = 1; i < args.size(); ++i)
    if (args.at(i).startsWith(QLatin1String("--"))) return false;
  return true;
}

// The order of the checks decides the message. A transport failure comes first, since there is no
// real answer to judge; then a body that is not an object; then the service's own error text,
// which counts as a refusal even with status 200; and the bare status last. A 401 with the error
// "expired" reads "sign in again: expired", and a 500 with an object but no error text gives the
// HTTP 500 message.
Result<QJsonObject> judgeReply(int status, const QByteArray& body, const std::optional<QString>& transport,
                               bool unreachable, const QString& base) {
  const QJsonDocument doc = QJsonDocument::fromJson(body);
  if (transport) {
    if (unreachable) return APIError{kNotAnswering.arg(base)};
    return APIError{*transport};
  }
  if (!doc.isObject()) return APIError{kBadAnswer.arg(status)};
  const QJsonObject o = doc.object();
  if (const QJsonValue e = o.value(QStringLiteral("error")); e.isString()) {
    APIError refused{status == 401 ? kSignInAgain + e.toString() : e.toString()};
    // Marks a refusal the service itself worded. The other errors made here leave the field at its
    // default.
    refused.answered = true;
    return refused;
  }
  if (status < 200 || status > 299) return APIError{kBadAnswer.arg(status)};
  return o;
}

// Sends one request and hands the judged reply to done. With no usable address done runs before
// call returns, so a caller must have its state ready beforehand; the https refusal is queued on
// the main queue instead.
void call(const QString& method, const QString& path, const std::optional<QJsonObject>& body,
          const std::optional<QString>& token, Done done) {
  const std::optional<QString> b = base();
  const QUrl url(b.value_or(QString()) + path, QUrl::StrictMode);
  if (!b || !url.isValid() || url.host().isEmpty()) {
    done(APIError{kNotSetUp});
    return;
  }
  if (!carriesToken(url)) {
    // Refused before anything leaves, on the main queue as any answer.
    platform::onMain([done, why = kNeedsHttps.arg(*b)] { done(APIError{why}); });
    return;
  }
  std::optional<QByteArray> data;
  // A body passed along with GET is dropped.
  if (body && method != QLatin1String("GET")) data = QJsonDocument(*body).toJson(QJsonDocument::Compact);
  // The address is copied into the callback, so a "not answering" message names the service that
  // was asked even if the setting changes meanwhile.
  sendRequest(method, url, token, data,
              [done, base = *b](int status, const QByteArray& bytes, const std::optional<QString>& transport,
                                bool unreachable) { done(judgeReply(status, bytes, transport, unreachable, base)); });
}

QString accountFile() { return boardDataFolder() + QStringLiteral("/cloud.json"); }

namespace {

// A missing file, broken JSON and JSON that is not an object all read as no account. A file longer
// than the limit is cut off there and normally fails to parse.
std::optional<QJsonObject> readAccountObject() {
  QFile f(accountFile());
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  // An account file is a few hundred bytes; anything far larger is not one.
  const QByteArray bytes = f.read(64 * 1024);
  const QJsonDocument doc = QJsonDocument::fromJson(bytes);
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

// Clears the entry under both service names, so a token stored under the retired name goes too.
void forgetSecrets(const QString& account) {
  platform::Secrets& secrets = platform::Secrets::shared();
  secrets.forget(kAccountService, account);
  secrets.forget(kRetiredService, account);
}

}  // namespace

// Names the keyring entry. signOut builds the same text by hand from the file, so the two must
// change together or a sign-out will miss the entry.
QString secretAccount(const CloudAccount& a) { return a.email + QLatin1Char(' ') + a.url; }

// Needs an address, a token and an e-mail address in the file; the rest is optional. Nothing is
// cached, so a change to the file or to the address shows at the next call.
std::optional<CloudAccount> account() {
  const std::optional<QString> b = base();
  if (!b) return std::nullopt;
  const std::optional<QJsonObject> o = readAccountObject();
  if (!o) return std::nullopt;
  const auto url = optString(*o, QStringLiteral("url"));
  const auto token = optString(*o, QStringLiteral("token"));
  const auto email = optString(*o, QStringLiteral("email"));
  if (!url || !token || !email) return std::nullopt;
  // An account made with another service is hidden, not deleted: it counts again when that address
  // is set again.
  if (withoutSlashes(*url) != withoutSlashes(*b)) return std::nullopt;
  CloudAccount a;
  a.url = *url;
  a.token = *token;
  a.email = *email;
  // A name equal to the address therefore means no real name is known, which ensureName tests for.
  a.name = optString(*o, QStringLiteral("name")).value_or(*email);
  a.id = optString(*o, QStringLiteral("id"));
  a.device = optString(*o, QStringLiteral("device"));
  return a;
}

// Returns nullopt on success and an error when the account file could not be written. A keyring
// that refuses is logged and does not fail the save.
std::optional<APIError> save(const CloudAccount& a) {
  // The keeper's item is named by the e-mail address and the sync address
  // and holds the token: a save that changes none of them (the profile name
  // that follows a sign-in) leaves it alone. Touching it again would have a
  // desktop keyring ask once more for the password of a keyring the person
  // made, or declined, moments before in the same sign-in.
  const std::optional<QJsonObject> stored = readAccountObject();
  const bool sameItem = stored && optString(*stored, QStringLiteral("email")) == a.email &&
                        optString(*stored, QStringLiteral("url")) == a.url &&
                        optString(*stored, QStringLiteral("token")) == a.token;
  const QString who = secretAccount(a);
  if (!sameItem) {
    // account still reads the previous file here, so this has to run before the write below. After
    // it, the old address and e-mail, which name the old keyring entry, would be gone.
    if (const auto old = account(); old && (old->email != a.email || old->url != a.url)) {
      forgetSecrets(secretAccount(*old));
    }
    forgetSecrets(who);
  }
  QJsonObject o{{QStringLiteral("email"), a.email},
                {QStringLiteral("name"), a.name},
                {QStringLiteral("token"), a.token},
                {QStringLiteral("url"), a.url}};
  if (a.id) o.insert(QStringLiteral("id"), *a.id);
  if (a.device) o.insert(QStringLiteral("device"), *a.device);
  const QString path = accountFile();
  if (!QDir().mkpath(boardDataFolder())) return APIError{kNotWritten.arg(path)};
  QString problem;
  // Mode 0600 because the file holds the token: its owner can read and write it, others cannot.
  // The write is atomic, so a reader meets the old file or the new one and not half of one.
  if (!platform::writeFileAtomically(path, QJsonDocument(o).toJson(QJsonDocument::Indented), &problem, 0600)) {
    return APIError{kNotWritten.arg(path)};
  }
  // Cleared after the write has succeeded, so a failed save leaves the signed-out mark in place.
  Defaults::standard().remove(kSignedOutKey);
  if (sameItem) return std::nullopt;
  // The account file is the sign-in the board and this program read; a
  // keeper that refuses (its prompt cancelled, the keyring locked) loses
  // the copy it would hold, never the sign-in the link was spent on.
  QString refused;
  if (!platform::Secrets::shared().keep({kAccountService, who, kSecretLabel, a.token.toUtf8()}, &refused))
    err(QStringLiteral("ostrevin: cloud: ") + kNotKept.arg(refused) + QStringLiteral("; the sign-in stays in ") + path);
  return std::nullopt;
}

// Reads the raw file and not account, which gives nothing when sync is off or another address is
// set; signing out has to work then too. The keyring entry goes first, because its name comes from
// the file removed next.
void signOut() {
  if (const std::optional<QJsonObject> o = readAccountObject()) {
    const auto url = optString(*o, QStringLiteral("url"));
    const auto email = optString(*o, QStringLiteral("email"));
    if (url && email) forgetSecrets(*email + QLatin1Char(' ') + *url);
  }
  QFile::remove(accountFile());
  // Makes gateOn answer false until a later save removes the mark.
  Defaults::standard().set(kSignedOutKey, true);
}

// Shows a size with at most one decimal in units of 1024: 1610612736 bytes is "1.5 GB", 5242880 is
// "5 MB". Anything below a tenth of a megabyte, zero included, shows as "0.1 MB".
QString sizeText(qint64 bytes) {
  const double x = static_cast<double>(bytes);
  const double gb = x / 1073741824.0;
  const auto shortText = [](double v) {
    const double tenths = std::round(v * 10.0) / 10.0;  // half away from zero
    // Whole values are printed as integers, so 2.04 becomes "2" and not "2.0".
    if (tenths == std::floor(tenths)) return QString::number(static_cast<qint64>(tenths));
    return QString::number(tenths, 'g', 15);
  };
  if (gb >= 1) return shortText(gb) + QStringLiteral(" GB");
  double mb = x / 1048576.0;
  if (mb <= 0.1) mb = 0.1;
  return shortText(mb) + QStringLiteral(" MB");
}

void emailForStorage() {
  const QUrl url(QStringLiteral("mailto:") + kContactAddress + QStringLiteral("?subject=More%20ostrevin%20storage"));
  if (!url.isValid()) return;
  if (hooks().openUrl) hooks().openUrl(url);
}

// Strips spaces and tabs and leaves line breaks, unlike QString::trimmed. For text made of blanks
// alone, begin reaches end and the result is empty.
QString trimBlanks(const QString& text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (begin < end && blank(text.at(begin))) ++begin;
  while (end > begin && blank(text.at(end - 1))) --end;
  return text.mid(begin, end - begin);
}

// The whole text must be 64 lower-case hex digits; capitals or one digit more fail. finishSignIn
// relies on this when it appends the token to a query without escaping it.
bool isCode(const QString& text) {
  static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-f]{64}")));
  return hex.match(text).hasMatch();
}

QString inviteFile() { return boardDataFolder() + QStringLiteral("/invite.json"); }

std::optional<QString> pendingInvite() {
  const std::optional<QString> b = base();
  if (!b) return std::nullopt;
  QFile f(inviteFile());
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  const QJsonDocument doc = QJsonDocument::fromJson(f.read(64 * 1024));
  if (!doc.isObject()) return std::nullopt;
  // An invite belongs to the service that sent it: it waits while another
  // address is set and counts again when that one returns. One opened
  // before any address was set goes with the first one set.
  const QJsonObject o = doc.object();
  const QString code = o.value(QStringLiteral("invite")).toString();
  const QString url = o.value(QStringLiteral("url")).toString();
  // The code is checked on reading, as keepInvite writes what it is given. The address must match
  // exactly, since keepInvite stored it as base gave it.
  if ((!url.isEmpty() && url != *b) || !isCode(code)) return std::nullopt;
  return code;
}

// With no address set the url is stored empty, which pendingInvite accepts for whichever service
// is set later. A second invite replaces the first, as there is one file.
std::optional<APIError> keepInvite(const QString& code) {
  const QString path = inviteFile();
  if (!QDir().mkpath(boardDataFolder())) return APIError{kNotWritten.arg(path)};
  const QJsonObject o{{QStringLiteral("invite"), code}, {QStringLiteral("url"), base().value_or(QString())}};
  QString problem;
  if (!platform::writeFileAtomically(path, QJsonDocument(o).toJson(QJsonDocument::Indented), &problem, 0600))
    return APIError{kNotWritten.arg(path)};
  return std::nullopt;
}

void dropInvite(const QString& code) {
  // Removes the file if this code is still the pending one. An invite kept since then, or one
  // waiting for another address, stays.
  if (pendingInvite() == code) QFile::remove(inviteFile());
}

// Asks the service to begin a sign-in and carries no token, as there is none yet. done gets
// nullopt on success and the error otherwise.
void startSignIn(const QString& email, bool news, std::function<void(std::optional<APIError>)> done) {
  QString device = hooks().deviceName ? hooks().deviceName() : QString();
  // The service is sent some device name even when the hook is unset or returns nothing.
  if (device.isEmpty()) device = QStringLiteral("computer");
  call(QStringLiteral("POST"), QStringLiteral("/auth/start"),
       QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("device"), device}, {QStringLiteral("news"), news}},
       std::nullopt, [done = std::move(done)](const Result<QJsonObject>& r) {
         if (r.ok()) done(std::nullopt);
         else done(r.error());
       });
}

// Trades the token from the sign-in link for a session and stores it. Both early checks report
// through done without sending anything.
void finishSignIn(const QString& token, std::function<void(const Result<CloudAccount>&)> done) {
  const std::optional<QString> b = base();
  if (!b) return done(APIError{kNotSetUp});
  if (!isCode(token)) return done(APIError{kLinkNotComplete});
  // The address is captured now, so the account is tied to the service that issued the session
  // even if the setting changes before the reply.
  call(QStringLiteral("GET"), QStringLiteral("/auth/finish?token=") + token, std::nullopt, std::nullopt,
       [done, url = *b](const Result<QJsonObject>& r) {
         if (!r.ok()) return done(r.error());
         const QJsonObject& o = r.value();
         const auto session = optString(o, QStringLiteral("token"));
         const QJsonValue user = o.value(QStringLiteral("user"));
         const auto email = user.isObject() ? optString(user.toObject(), QStringLiteral("email")) : std::nullopt;
         if (!session || !email) return done(APIError{kBadAnswerPlain});
         CloudAccount a;
         a.url = url;
         a.token = *session;
         a.email = *email;
         a.name = optString(user.toObject(), QStringLiteral("name")).value_or(*email);
         a.id = optString(user.toObject(), QStringLiteral("id"));
         a.device = optString(o, QStringLiteral("device"));
         // Saving comes before the steps below, since ensureName reads the account from the file.
         // If it fails, the sign-in is reported as failed.
         if (const auto failure = save(a)) return done(*failure);
         // An invite waiting for this sign-in is joined next, and that join's
         // own attach ties the feedback project too. Attaching here as well
         // would race it: a plain attach that lists the service's projects
         // after the join would make the joined project under the data
         // folder beside the one in the folder the person chose.
         if (hooks().ensureFeedback && !pendingInvite())
           hooks().ensureFeedback(kFeedbackTries, {}, [](const Result<QJsonObject>&) {});
         ensureName();
         // Does not wait for ensureName, so the account handed over may still carry the e-mail
         // address as its name; a later name reaches the board through setAccount.
         done(a);
       });
}

// Sends up to two requests: one fetches the person's flags, the other offers this computer's full
// name when the account has no real one.
void ensureName() {
  if (const auto a = account()) {
    call(QStringLiteral("GET"), QStringLiteral("/me"), std::nullopt, a->token, [](const Result<QJsonObject>& r) {
      if (!r.ok()) return;
      const QJsonObject o = r.value();
      // The user defaults are written on the main queue after the reply's own hop.
      platform::onMain([o] {
        Defaults& d = Defaults::standard();
        // A missing or non-boolean flag is stored as false, so an earlier admin or tester mark
        // does not outlive a reply without it. The news choice below is left as it was in that
        // case.
        const auto flag = [&](const QString& key) { return o.value(key).isBool() && o.value(key).toBool(); };
        d.set(QStringLiteral("veskAdmin"), flag(QStringLiteral("admin")));
        d.set(QStringLiteral("veskTester"), flag(QStringLiteral("tester")));
        if (o.value(QStringLiteral("news")).isBool())
          d.set(QStringLiteral("emailNews"), o.value(QStringLiteral("news")).toBool());
        if (hooks().updateAccountUI) hooks().updateAccountUI();
      });
    });
  }
  const auto a = account();
  if (!a) return;
  const QStringList pieces = a->email.split(QLatin1Char('@'), Qt::SkipEmptyParts);
  if (pieces.isEmpty()) return;
  // A name that is neither the whole address nor the part before the @ was chosen by somebody and
  // is not replaced.
  if (a->name != a->email && a->name != pieces.first()) return;
  const QString full = trimBlanks(hooks().fullName ? hooks().fullName() : QString());
  if (full.isEmpty() || full == a->name) return;
  call(QStringLiteral("POST"), QStringLiteral("/me"), QJsonObject{{QStringLiteral("name"), full}}, a->token,
       [sent = *a](const Result<QJsonObject>& r) {
         if (!r.ok()) return;
         const auto name = optString(r.value(), QStringLiteral("name"));
         if (!name) return;
         CloudAccount named = sent;
         // The service's version of the name is kept, not the one sent. E-mail address, url and
         // token stay as they were, so save finds the same item and leaves the keyring alone.
         named.name = *name;
         // save returns an error on failure, so a true value here means the name was not stored,
         // and the board is not told of it.
         if (save(named)) return;
         if (BoardModel* m = hooks().boardModel ? hooks().boardModel() : nullptr) m->setAccount(named);
       });
}

// The local choice is written first and holds without an account. The reply is ignored; the next
// ensureName stores whatever the service then reports.
void setNews(bool on) {
  Defaults::standard().set(QStringLiteral("emailNews"), on);
  if (const auto a = account()) {
    call(QStringLiteral("POST"), QStringLiteral("/me"), QJsonObject{{QStringLiteral("news"), on}}, a->token,
         [](const Result<QJsonObject>&) {});
  }
}

namespace {

// One person of a project reply; none without a string `id`.
std::optional<CloudMember> personOf(const QJsonValue& v) {
  if (!v.isObject()) return std::nullopt;
  const QJsonObject o = v.toObject();
  const auto id = optString(o, QStringLiteral("id"));
  if (!id) return std::nullopt;
  CloudMember m;
  m.id = *id;
  // The id stands in for a missing name, and a missing role reads as "member", so the lists have
  // text to show for each person.
  m.name = optString(o, QStringLiteral("name")).value_or(*id);
  m.email = optString(o, QStringLiteral("email"));
  m.role = optString(o, QStringLiteral("role")).value_or(QStringLiteral("member"));
  m.tester = o.value(QStringLiteral("tester")).toBool(false);
  return m;
}

}  // namespace

// A missing or malformed list gives an empty result, and entries without an id are skipped.
QList<CloudMember> members(const QJsonObject& project) {
  QList<CloudMember> out;
  for (const QJsonValue& v : project.value(QStringLiteral("members")).toArray())
    if (auto m = personOf(v)) out.append(*m);
  return out;
}

// nullopt and an empty list differ: nullopt means the project is not marked as feedback or sent no
// list, empty means a feedback project without testers. The mark must be a JSON true; a 1 or the
// text "true" does not count.
std::optional<QList<CloudMember>> testers(const QJsonObject& project) {
  if (project.value(QStringLiteral("feedback")) != QJsonValue(true)) return std::nullopt;
  const QJsonValue list = project.value(QStringLiteral("testers"));
  if (!list.isArray()) return std::nullopt;
  QList<CloudMember> out;
  for (const QJsonValue& v : list.toArray()) {
    auto m = personOf(v);
    if (!m) continue;
    // Overwrites whatever role the entry carried, since being in this list is what makes the
    // person a tester.
    m->role = QStringLiteral("tester");
    m->tester = true;
    out.append(*m);
  }
  return out;
}

QList<CloudInvite> invites(const QJsonObject& project) {
  QList<CloudInvite> out;
  for (const QJsonValue& v : project.value(QStringLiteral("invites")).toArray()) {
    if (!v.isObject()) continue;
    const QJsonObject o = v.toObject();
    const auto email = optString(o, QStringLiteral("email"));
    // Without an address there is nothing to show or to cancel by.
    if (!email) continue;
    CloudInvite i;
    i.email = *email;
    i.role = optString(o, QStringLiteral("role")).value_or(QStringLiteral("member"));
    i.expires = BDate::date(optString(o, QStringLiteral("expires")));
    out.append(i);
  }
  return out;
}

std::optional<CloudStorage> storageOf(const QJsonValue& value) {
  if (!value.isObject()) return std::nullopt;
  const QJsonObject o = value.toObject();
  const QJsonValue used = o.value(QStringLiteral("used"));
  const QJsonValue cap = o.value(QStringLiteral("cap"));
  if (!used.isDouble() || !cap.isDouble()) return std::nullopt;
  const auto capBytes = static_cast<qint64>(cap.toDouble());
  // Tested after the cut to whole bytes, so a cap of 0.5 is refused like 0. A returned cap is at
  // least 1 and can be divided by.
  if (capBytes < 1) return std::nullopt;
  return CloudStorage{static_cast<qint64>(used.toDouble()), capBytes};
}

// Unknown roles read as "Member", in line with the default personOf and invites give.
QString roleLabel(const QString& role) {
  if (role == QLatin1String("owner")) return QStringLiteral("Owner");
  if (role == QLatin1String("reporter")) return QStringLiteral("Reporter");
  if (role == QLatin1String("tester")) return QStringLiteral("Tester");
  return QStringLiteral("Member");
}

}  // namespace Cloud
