#include "media/DesktopPlayers.h"

#include "media/AutomationGate.h"
#include "platform/MediaBus.h"

#include <QUrl>

namespace {

const QString kMprisNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");
// VLC gives the time of its clock, which a paused picture trails by a few
// frames: its time is treated as a slider's coarse one, so the grab matches
// the frame on screen.
constexpr double kVlcTimeStep = 0.2;

// The player's short name from its bus name: "org.mpris.MediaPlayer2.vlc"
// and a second instance's "….vlc.instance4711" are both "vlc".
QString playerSource(const QString& busName) {
  QString s = busName.mid(kMprisNamePrefix.size());
  const qsizetype dot = s.indexOf(QLatin1Char('.'));
  if (dot > 0) s.truncate(dot);
  return s.isEmpty() ? busName : s.toLower();
}

}  // namespace

std::optional<MediaInfo> playerMedia(std::int32_t pid) {
  platform::MediaBus& bus = platform::MediaBus::shared();
  for (const QString& name : bus.playersOf(pid)) {
    if (!automationAllowed(name)) continue;
    const std::optional<platform::PlayerReading> r = bus.read(name);
    // A player that shows nothing (stopped, no track) is no video.
    if (!r || !r->position || !r->url || r->status == QLatin1String("Stopped")) continue;
    MediaInfo m;
    m.source = playerSource(name);
    m.time = std::max(0.0, *r->position);
    m.duration = r->length;
    if (r->status) m.playing = *r->status == QLatin1String("Playing");
    m.via = QStringLiteral("mpris");
    if (m.source == QLatin1String("vlc")) m.step = kVlcTimeStep;
    if (const std::optional<QString> path = filePath(r->url)) m.file = *path;
    else m.url = *r->url;
    return m;
  }
  return std::nullopt;
}

std::optional<double> axDouble(const AXElement& element, const QString& attribute) {
  const platform::ax::Value v = platform::ax::attribute(element, attribute);
  if (const double* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}

std::optional<QString> axURLString(const AXElement& element, const QString& attribute) {
  const platform::ax::Value v = platform::ax::attribute(element, attribute);
  if (const QString* s = std::get_if<QString>(&v)) return *s;
  if (const QUrl* u = std::get_if<QUrl>(&v)) return u->toString(QUrl::FullyEncoded);
  return std::nullopt;
}

std::optional<QString> filePath(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QUrl u(*text);
  if (!u.isValid() || u.scheme() != QLatin1String("file")) return std::nullopt;
  const QString path = u.toLocalFile();
  if (path.isEmpty()) return std::nullopt;
  return path;
}
