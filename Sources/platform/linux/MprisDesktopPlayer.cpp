// The desktop's video player: the application the desktop opens this kind of
// file with, started on the file, then moved to the time and paused through
// its MPRIS interface on the session bus (VLC, mpv with its MPRIS plug-in,
// GNOME Videos …). A player without MPRIS, or one that cannot seek, still
// shows the file, from its start, and the caller learns so.
#include "platform/Apps.h"
#include "platform/DesktopPlayer.h"
#include "platform/MediaBus.h"
#include "platform/Run.h"
#include "platform/linux/LinuxServices.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QThread>
#include <QUrl>

#include <cmath>

namespace platform::linux_x11 {

namespace {

constexpr double kAskTimeLimit = 3.0;
// A player's first start (a GTK player's among them) may take this long to
// show its track on the bus.
constexpr int kOpenWaitMs = 15000;
constexpr int kSeekWaitMs = 5000;
constexpr int kBusCallMs = 500;
constexpr int kPollMs = 100;
constexpr double kSeekTolerance = 0.05;
constexpr int kRaiseWaitMs = 5000;
const QString kMprisPrefix = QStringLiteral("org.mpris.MediaPlayer2.");
const QString kMprisPath = QStringLiteral("/org/mpris/MediaPlayer2");
const QString kPlayerInterface = QStringLiteral("org.mpris.MediaPlayer2.Player");

// The Exec line of a desktop entry's main section.
std::optional<QString> desktopExec(const QString& desktopId) {
  const QString file = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, desktopId);
  QFile f(file);
  if (file.isEmpty() || !f.open(QIODevice::ReadOnly | QIODevice::Text)) return std::nullopt;
  bool main = false;
  while (!f.atEnd()) {
    const QString line = QString::fromUtf8(f.readLine()).trimmed();
    if (line.startsWith(QLatin1Char('['))) main = line == QLatin1String("[Desktop Entry]");
    else if (main && line.startsWith(QLatin1String("Exec="))) return line.mid(5);
  }
  return std::nullopt;
}

QVariant property(QDBusConnection& bus, const QString& service, const QString& name) {
  QDBusInterface props(service, kMprisPath, QStringLiteral("org.freedesktop.DBus.Properties"), bus);
  props.setTimeout(kBusCallMs);
  const QDBusMessage reply = props.call(QStringLiteral("Get"), kPlayerInterface, name);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
  QVariant v = reply.arguments().first();
  if (v.canConvert<QDBusVariant>()) v = v.value<QDBusVariant>().variant();
  return v;
}

QVariantMap metadata(QDBusConnection& bus, const QString& service) {
  const QVariant v = property(bus, service, QStringLiteral("Metadata"));
  if (v.canConvert<QDBusArgument>()) return qdbus_cast<QVariantMap>(v.value<QDBusArgument>());
  return v.toMap();
}

// The player on the bus that shows `file`, with its track id.
std::optional<std::pair<QString, QDBusObjectPath>> playerShowing(QDBusConnection& bus, const QString& file) {
  QDBusConnectionInterface* names = bus.interface();
  if (!names) return std::nullopt;
  const QDBusReply<QStringList> listed = names->registeredServiceNames();
  if (!listed.isValid()) return std::nullopt;
  for (const QString& service : listed.value()) {
    if (!service.startsWith(kMprisPrefix)) continue;
    const QVariantMap meta = metadata(bus, service);
    const QUrl url(meta.value(QStringLiteral("xesam:url")).toString());
    if (!url.isLocalFile() || QFileInfo(url.toLocalFile()).canonicalFilePath() != file) continue;
    const QVariant track = meta.value(QStringLiteral("mpris:trackid"));
    QDBusObjectPath id = track.value<QDBusObjectPath>();
    if (id.path().isEmpty()) id = QDBusObjectPath(track.toString());
    return std::make_pair(service, id);
  }
  return std::nullopt;
}

class MprisDesktopPlayer final : public DesktopPlayer {
 public:
  bool openAt(const QString& path, double seconds, bool* moved) override {
    const QFileInfo info(path);
    if (!info.isFile()) return false;
    const QString mime = QMimeDatabase().mimeTypeForFile(info).name();
    // `run` starts a program by its path, without looking along PATH.
    const QString xdgMime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (xdgMime.isEmpty()) return false;
    const auto desktopId =
        ::run(xdgMime, {QStringLiteral("query"), QStringLiteral("default"), mime}, kAskTimeLimit);
    if (!desktopId || desktopId->trimmed().isEmpty()) return false;
    const auto exec = desktopExec(desktopId->trimmed());
    if (!exec) return false;
    const QStringList args =
        startingAt(desktopExecArguments(*exec, info.absoluteFilePath()), info.absoluteFilePath(), seconds);
    qint64 pid = 0;
    if (args.isEmpty() || !QProcess::startDetached(args.first(), args.mid(1), {}, &pid)) return false;
    const bool there = moveTo(info.canonicalFilePath(), seconds);
    if (moved) *moved = there;
    raise(static_cast<std::int32_t>(pid));
    return true;
  }

 private:
  // Brings the started player's window to the front once it has one; a
  // player that hands the file to another process is raised through MPRIS.
  static void raise(std::int32_t pid) {
    if (pid <= 0) return;
    QDeadlineTimer waiting(kRaiseWaitMs);
    while (!Apps::shared().activate(pid) && !waiting.hasExpired()) QThread::msleep(kPollMs);
  }

  // Finds the player that opened `file`, sets its position and pauses it
  // there (the moment stays on screen), each step bounded. False when the
  // player never shows up on the bus, says it cannot seek, or does not get
  // to the time: it is left where it is.
  static bool moveTo(const QString& file, double seconds) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    std::optional<std::pair<QString, QDBusObjectPath>> player;
    QDeadlineTimer opening(kOpenWaitMs);
    while (!(player = playerShowing(bus, file)) && !opening.hasExpired()) QThread::msleep(kPollMs);
    if (!player) return false;
    // In front of the board that asked, which has the focus.
    QDBusInterface root(player->first, kMprisPath, QStringLiteral("org.mpris.MediaPlayer2"), bus);
    root.setTimeout(kBusCallMs);
    root.call(QStringLiteral("Raise"));
    const QVariant canSeek = property(bus, player->first, QStringLiteral("CanSeek"));
    if (canSeek.isValid() && !canSeek.toBool()) return false;
    QDBusInterface control(player->first, kMprisPath, kPlayerInterface, bus);
    control.setTimeout(kBusCallMs);
    const qlonglong target = std::llround(std::max(0.0, seconds) * 1e6);
    const auto there = [&] {
      const QVariant at = property(bus, player->first, QStringLiteral("Position"));
      return at.isValid() && std::abs(at.toLongLong() - target) <= kSeekTolerance * 1e6;
    };
    QDeadlineTimer seeking(kSeekWaitMs);
    bool moved = false;
    do {
      control.call(QStringLiteral("Pause"));
      control.call(QStringLiteral("SetPosition"), QVariant::fromValue(player->second), target);
      moved = there();
      if (!moved) QThread::msleep(kPollMs);
    } while (!moved && !seeking.hasExpired());
    // A player may start playing once its file is loaded, after the first pause.
    control.call(QStringLiteral("Pause"));
    return moved && there();
  }
};

// The players on the session bus, read for the video look-up: each call is
// bounded, so a hung player costs a look-up half a second at most.
class MprisMediaBus final : public MediaBus {
 public:
  std::vector<QString> playersOf(std::int32_t pid) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    std::vector<QString> found;
    if (!bus.isConnected() || pid <= 0) return found;
    QDBusInterface names(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), bus);
    names.setTimeout(kBusCallMs);
    const QDBusReply<QStringList> listed = names.call(QStringLiteral("ListNames"));
    if (!listed.isValid()) return found;
    for (const QString& service : listed.value()) {
      if (!service.startsWith(kMprisPrefix)) continue;
      const QDBusReply<uint> owner = names.call(QStringLiteral("GetConnectionUnixProcessID"), service);
      if (owner.isValid() && static_cast<std::int32_t>(owner.value()) == pid) found.push_back(service);
    }
    return found;
  }

  bool hasName(const QString& name) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return false;
    QDBusInterface names(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                         QStringLiteral("org.freedesktop.DBus"), bus);
    names.setTimeout(kBusCallMs);
    const QDBusReply<bool> has = names.call(QStringLiteral("NameHasOwner"), name);
    return has.isValid() && has.value();
  }

  std::optional<PlayerReading> read(const QString& name) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !name.startsWith(kMprisPrefix)) return std::nullopt;
    PlayerReading r;
    r.name = name;
    QDBusInterface root(name, kMprisPath, QStringLiteral("org.freedesktop.DBus.Properties"), bus);
    root.setTimeout(kBusCallMs);
    const QDBusMessage identity =
        root.call(QStringLiteral("Get"), QStringLiteral("org.mpris.MediaPlayer2"), QStringLiteral("Identity"));
    if (identity.type() == QDBusMessage::ReplyMessage && !identity.arguments().isEmpty())
      r.identity = identity.arguments().first().value<QDBusVariant>().variant().toString();
    bool ok = false;
    const QVariant position = property(bus, name, QStringLiteral("Position"));
    const qlonglong micros = position.toLongLong(&ok);
    if (position.isValid() && ok) r.position = double(micros) / 1e6;
    const QVariant status = property(bus, name, QStringLiteral("PlaybackStatus"));
    if (status.isValid() && !status.toString().isEmpty()) r.status = status.toString();
    const QVariantMap meta = metadata(bus, name);
    const QVariant length = meta.value(QStringLiteral("mpris:length"));
    const qlonglong lengthMicros = length.toLongLong(&ok);
    if (length.isValid() && ok && lengthMicros > 0) r.length = double(lengthMicros) / 1e6;
    const QString url = meta.value(QStringLiteral("xesam:url")).toString();
    if (!url.isEmpty()) r.url = url;
    if (!r.position && !r.status && !r.url) return std::nullopt;
    return r;
  }
};

}  // namespace

std::unique_ptr<MediaBus> makeMprisMediaBus() { return std::make_unique<MprisMediaBus>(); }

QStringList desktopExecArguments(const QString& exec, const QString& path) {
  QStringList out;
  bool placed = false;
  for (QString arg : QProcess::splitCommand(exec)) {
    static const QStringList fileCodes{QStringLiteral("%f"), QStringLiteral("%F"), QStringLiteral("%u"),
                                       QStringLiteral("%U")};
    if (fileCodes.contains(arg)) {
      if (!placed) out << path;
      placed = true;
      continue;
    }
    // The other field codes (icon, name, entry file) carry nothing a player
    // needs to open a file; a word made only of one is dropped.
    static const QRegularExpression code(QStringLiteral("%[a-zA-Z]"));
    arg.replace(QStringLiteral("%%"), QStringLiteral("\x01"));
    arg.remove(code);
    arg.replace(QStringLiteral("\x01"), QStringLiteral("%"));
    if (!arg.isEmpty()) out << arg;
  }
  if (!out.isEmpty() && !placed) out << path;
  return out;
}

// The player's own words for where to start, so the moment shows from the
// first picture even where no MPRIS seek follows: mpv and VLC take an
// option, a browser the media fragment of the file's address.
QStringList startingAt(QStringList args, const QString& path, double seconds) {
  if (args.isEmpty()) return args;
  const QString at = QString::number(std::max(0.0, seconds), 'f', 3);
  const QString program = QFileInfo(args.first()).fileName().toLower();
  static const QStringList vlc{QStringLiteral("vlc"), QStringLiteral("cvlc"), QStringLiteral("qvlc")};
  static const QStringList browsers{QStringLiteral("firefox"), QStringLiteral("firefox-esr"),
                                    QStringLiteral("chromium"), QStringLiteral("chromium-browser"),
                                    QStringLiteral("google-chrome"), QStringLiteral("google-chrome-stable")};
  if (program == QLatin1String("mpv")) {
    args.insert(1, QStringLiteral("--start=") + at);
  } else if (vlc.contains(program)) {
    args.insert(1, QStringLiteral("--start-time=") + at);
  } else if (browsers.contains(program)) {
    const qsizetype i = args.indexOf(path);
    if (i > 0) {
      QUrl url = QUrl::fromLocalFile(path);
      url.setFragment(QStringLiteral("t=") + at);
      args[i] = url.toString(QUrl::FullyEncoded);
    }
  }
  return args;
}

std::unique_ptr<DesktopPlayer> makeMprisDesktopPlayer() { return std::make_unique<MprisDesktopPlayer>(); }

}  // namespace platform::linux_x11
