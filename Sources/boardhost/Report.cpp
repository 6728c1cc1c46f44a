/*
 * Supplies the parts of a problem report: the state of the feedback project, one line naming the
 * version and system, the masked end of the log, a window of the application to show, and a
 * picture of a display. ensure asks for the feedback project, retries failures, and leaves the
 * last good answer in feedbackShared. Log text passes through maskLogLine before logTailOf returns
 * it. frontWindow and windowUnderMouse share one listing and one filter, so they agree on which
 * windows count. The id of the user's own notes project is kept in Defaults under a single key.
 */
#include "boardhost/Report.h"

#include "boardhost/BoardServer.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSysInfo>
#include <QWidget>

#include <algorithm>

// The texts Report.h names, made once at start rather than in every file that includes it.
namespace KespReport {
// These strings are built during static initialisation, whose order across source files is not
// fixed, so another file's global initialiser must not read them.
const QString kFeedbackProject = QStringLiteral("vesk-feedback");
const QString kOwnNotesKey = QStringLiteral("veskOwnNotesProject");
const QString kMaskedNote =
    QStringLiteral("Tokens, invite codes, e-mail addresses and your home folder are masked in these lines.");
}  // namespace KespReport

namespace KespReport {

namespace {

const QString kOsRelease = QStringLiteral("/etc/os-release");
const QString kScreenshotFailed = QStringLiteral("menu report: screenshot failed: ");
const QString kMasked = QStringLiteral("[masked]");
const QString kMaskedEmail = QStringLiteral("[e-mail]");
// Windows of ours parked this far left are off screen on purpose.
constexpr double kParkedLeft = -3000;
// The comparison in counts is strict: a window exactly 80 wide or high is left out.
constexpr double kSmallestWindow = 80;

}  // namespace

// ---- The feedback project ----

QString feedbackLogLine(const QJsonObject& reply) {
  const QString prefix = QStringLiteral("ostrevin feedback: ");
  // A missing or non-boolean "shared" counts as not shared. A reply with shared true and role
  // "owner" gives "ostrevin feedback: shared (owner)"; without a string role the brackets hold
  // "?".
  if (reply.value(QStringLiteral("shared")).toBool(false)) {
    const QJsonValue role = reply.value(QStringLiteral("role"));
    return prefix + QStringLiteral("shared (") + (role.isString() ? role.toString() : QStringLiteral("?")) + ')';
  }
  const QJsonValue why = reply.value(QStringLiteral("why"));
  return prefix + QStringLiteral("on this computer only (") + (why.isString() ? why.toString() : QStringLiteral("not signed in")) +
         ')';
}

const QString kTurnOnReports =
    QStringLiteral("the sync service's operator turns reports on with: ostrevin-sync feedback <project id>");

// Empty until ensure first succeeds, so "not known yet" stays distinct from "not shared". A later
// failure leaves the earlier answer standing. The reference is to one static without a lock, so
// callers must not touch it from several threads at once.
std::optional<bool>& feedbackShared() {
  static std::optional<bool> shared;
  return shared;
}

// tries counts all attempts, the first included: 3 means at most two retries, and 1 or less still
// asks once. An intermediate failure is not reported; done, which may be empty, gets either the
// first success or the last failure.
void ensure(int tries, std::function<void(const Result<QJsonObject>&)> done, const QJsonObject& body) {
  API::call(QStringLiteral("/__notes/feedback"), {}, body, kEnsureTimeout,
            [tries, body, done = std::move(done)](const Result<QJsonObject>& r) mutable {
              if (r.ok()) {
                BoardServer::log(feedbackLogLine(r.value()));
                feedbackShared() = r.value().value(QStringLiteral("shared")).toBool(false);
                if (done) done(r);
                return;
              }
              if (tries >= 2) {
                // The board may still be starting: ask again a little later.
                platform::Scheduler::shared().after(kEnsureRetryDelay, [tries, body, done = std::move(done)]() mutable {
                  // done is moved along from attempt to attempt, which is why both lambdas are
                  // mutable; this closure must not use it afterwards.
                  ensure(tries - 1, std::move(done), body);
                });
                return;
              }
              if (done) done(r);
            });
}

// ---- The version line ----

namespace {

// One value of os-release: quotes and the escapes of its shell-like syntax removed.
QString osReleaseValue(const QString& text, const QString& key) {
  for (const QString& raw : text.split('\n')) {
    const QString line = raw.trimmed();
    // The '=' belongs to the match: without it, the key VERSION would also accept a VERSION_ID
    // line. The first matching line wins, even when its value is empty.
    if (!line.startsWith(key + '=')) continue;
    QString v = line.mid(key.size() + 1).trimmed();
    // The length test keeps a lone quote character, which is both front and back, from being
    // treated as a pair.
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.mid(1, v.size() - 2);
    v.replace(QStringLiteral("\\\""), QStringLiteral("\"")).replace(QStringLiteral("\\\\"), QStringLiteral("\\"));
    // A line of text, whatever the file holds.
    v.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    return v.trimmed();
  }
  return {};
}

}  // namespace

// Empty parts drop out with their separators. For version "1.2", an empty os-release, kernel
// "6.1", session "wayland" and desktop "a:b" the result is "ostrevin 1.2, Linux (Linux 6.1),
// Wayland a/b".
QString versionLineFrom(const QString& appVersion, const QString& osRelease, const QString& kernel,
                        const QString& sessionType, const QString& desktop) {
  const QString app =
      appVersion.trimmed().isEmpty() ? QStringLiteral("ostrevin dev build") : QStringLiteral("ostrevin ") + appVersion.trimmed();
  QString system = osReleaseValue(osRelease, QStringLiteral("NAME"));
  if (system.isEmpty()) system = QStringLiteral("Linux");
  const QString version = osReleaseValue(osRelease, QStringLiteral("VERSION_ID"));
  if (!version.isEmpty()) system += ' ' + version;
  if (!kernel.trimmed().isEmpty()) system += QStringLiteral(" (Linux ") + kernel.trimmed() + ')';
  QStringList session;
  const QString type = sessionType.trimmed().toLower();
  if (type == QLatin1String("x11")) {
    session << QStringLiteral("X11");
  } else if (type == QLatin1String("wayland")) {
    session << QStringLiteral("Wayland");
  } else if (!type.isEmpty() && type != QLatin1String("tty")) {
    // An unknown session type is shown in its own spelling, not the lower-cased copy used for
    // comparing; "tty" adds nothing.
    session << sessionType.trimmed();
  }
  if (!desktop.trimmed().isEmpty()) session << desktop.trimmed().split(':', Qt::SkipEmptyParts).join('/');
  QString line = app + QStringLiteral(", ") + system;
  if (!session.isEmpty()) line += QStringLiteral(", ") + session.join(' ');
  return line;
}

QString versionLine() {
  QFile f(kOsRelease);
  // The read is capped, and a file that cannot be opened gives empty text, which versionLineFrom
  // turns into plain "Linux".
  const QString osRelease = f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.read(16384)) : QString();
  return versionLineFrom(QStringLiteral(OSTREVIN_VERSION), osRelease, QSysInfo::kernelVersion(),
                         qEnvironmentVariable("XDG_SESSION_TYPE"), qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
}

// ---- The log tail ----

QString maskLogLine(const QString& line, const QString& home) {
  QString out = line;
  // Key and value pairs that carry secrets, in addresses, JSON and plain text.
  static const QRegularExpression kKeyed(
      QStringLiteral("\\b((?:access_token|refresh_token|id_token|token|invite|invite_code|invitecode|secret|password|passwd|"
                     "api_key|apikey)\"?\\s*[=:]\\s*\"?)([^\\s\"&,;)}\\]]+)"),
      QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kBearer(QStringLiteral("\\b(Bearer|Basic)\\s+[A-Za-z0-9._~+/=-]+"),
                                          QRegularExpression::CaseInsensitiveOption);
  static const QRegularExpression kEmail(QStringLiteral("[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,}"));
  // This must run before the keyed rule. In "token: Bearer abc" the keyed rule would take "Bearer"
  // as the value, and the remaining "abc" would no longer be recognised.
  out.replace(kBearer, QStringLiteral("\\1 ") + kMasked);
  // The first group keeps the key, separator and opening quote, so JSON keeps its shape:
  // "token":"abc" becomes "token":"[masked]".
  out.replace(kKeyed, QStringLiteral("\\1") + kMasked);
  out.replace(kEmail, kMaskedEmail);
  // The home folder last: a secret above may hold it, but it names the person.
  const QString h = QDir::cleanPath(home);
  // A home of "/" is skipped, since replacing it would garble other paths. cleanPath drops a
  // trailing slash, and the lookahead wants the name to end there: with home /home/u, "/home/u/x"
  // becomes "~/x" while "/home/u2/x" stays.
  if (!home.isEmpty() && h != QLatin1String("/")) {
    out.replace(QRegularExpression(QRegularExpression::escape(h) + QStringLiteral("(?=/|\\b|$)")), QStringLiteral("~"));
  }
  return out;
}

QStringList logTailOf(const QString& path, int n, const QString& home) {
  QFile f(path);
  if (n <= 0 || !f.open(QIODevice::ReadOnly)) return {};
  const qint64 size = std::max<qint64>(0, f.size());
  const qint64 from = size > kLogTailBytes ? size - kLogTailBytes : 0;
  QByteArray bytes;
  if (f.seek(from)) bytes = f.read(kLogTailBytes);
  // Blank lines do not count towards n. A multi-byte character cut by the seek can only spoil the
  // first line, which is dropped below.
  QStringList lines = QString::fromUtf8(bytes).split('\n', Qt::SkipEmptyParts);
  // Read from the middle of the file, the first line may be cut.
  if (size > kLogTailBytes && !lines.isEmpty()) lines.removeFirst();
  if (lines.size() > n) lines = lines.mid(lines.size() - n);
  // Masking comes after trimming, so the expressions run over at most n lines.
  for (QString& line : lines) line = maskLogLine(line, home);
  return lines;
}

QStringList logTail(int n) { return logTailOf(BoardServer::logURL(), n, QDir::homePath()); }

// ---- Our own windows ----

namespace {

bool counts(const QWidget* w) {
  // Qt still calls a minimised window visible, hence the second test.
  if (!w->isVisible() || w->isMinimized()) return false;
  const Qt::WindowType type = w->windowType();
  if (type == Qt::Popup || type == Qt::Tool || type == Qt::ToolTip || type == Qt::SplashScreen) return false;
  const QRect f = w->frameGeometry();
  return f.width() > kSmallestWindow && f.height() > kSmallestWindow && w->windowOpacity() > 0;
}

// ostrevin's windows, the active one first.
std::vector<QWidget*> ownWindows() {
  std::vector<QWidget*> out;
  if (QWidget* active = QApplication::activeWindow()) out.push_back(active);
  // The active window is usually among the top-level widgets too; skipping it here avoids listing
  // it twice.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w != QApplication::activeWindow()) out.push_back(w);
  return out;
}

}  // namespace

// Only the active window has a known rank. After it the order is that of Qt's list, which is not a
// stacking order.
QWidget* frontWindow() {
  for (QWidget* w : ownWindows())
    if (counts(w) && w->frameGeometry().left() > kParkedLeft) return w;
  return nullptr;
}

QWidget* windowUnderMouse() {
  const QPoint mouse = QCursor::pos();
  // Where windows overlap under the pointer, the active one wins because it is listed first.
  for (QWidget* w : ownWindows())
    if (counts(w) && w->frameGeometry().contains(mouse)) return w;
  return frontWindow();
}

// done runs later on the main queue, with either a picture and its display's frame, or no picture
// and an empty rectangle.
void captureScreen(QPointF point, std::function<void(std::optional<QImage>, QRectF)> done) {
  // Handed to the main queue so that the caller's own step ends first, as
  // a picture taken asynchronously would.
  platform::onMain([point, done = std::move(done)] {
    const std::vector<platform::DisplayInfo> displays = platform::Windows::shared().displays();
    if (displays.empty()) return done(std::nullopt, QRectF());
    auto it = std::find_if(displays.begin(), displays.end(), [&](const auto& d) { return d.frame.contains(point); });
    // A point outside all displays falls back to the first one; the list is known not to be empty
    // here.
    const platform::DisplayInfo& display = it != displays.end() ? *it : displays.front();
    // The frame times the scale gives pixels, and the cast drops fractions: 1707 wide at 1.5 is
    // 2560.5, so 2560.
    const QSize pixels(static_cast<int>(display.frame.width() * display.scale),
                       static_cast<int>(display.frame.height() * display.scale));
    const platform::Shot shot = platform::Screenshots::shared().shootDisplay(display.id, {}, pixels);
    if (!shot.ok()) {
      BoardServer::log(kScreenshotFailed + (shot.error ? shot.error->message : QStringLiteral("no picture")));
      return done(std::nullopt, QRectF());
    }
    done(shot.image, display.frame);
  });
}

bool onKesp(const std::vector<Project>& projects, bool signedIn) {
  if (!signedIn) return false;
  return std::any_of(projects.begin(), projects.end(), [](const Project& p) { return p.id == kFeedbackProject; });
}

std::optional<QString> ownNotesProject() {
  std::optional<QString> id = Defaults::standard().string(kOwnNotesKey);
  // An empty stored id reads as none, so callers need not test for it.
  if (id && id->isEmpty()) return std::nullopt;
  return id;
}

void rememberOwnNotes(const QString& id) {
  // The feedback project is not remembered as the user's own notes; passing its id also forgets
  // the project stored before.
  if (id == kFeedbackProject) {
    Defaults::standard().remove(kOwnNotesKey);
  } else {
    Defaults::standard().set(kOwnNotesKey, id);
  }
}

}  // namespace KespReport
