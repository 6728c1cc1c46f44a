#include "media/DesktopPlayers.h"

#include "media/AutomationGate.h"
#include "media/BrowserVideo.h"
#include "platform/MediaBus.h"
#include "platform/Permissions.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <deque>

namespace {

const QString kMprisNamePrefix = QStringLiteral("org.mpris.MediaPlayer2.");

// The player's short name from its bus name: "org.mpris.MediaPlayer2.vlc"
// and a second instance's "….vlc.instance4711" are both "vlc".
QString playerSource(const QString& busName) {
  QString s = busName.mid(kMprisNamePrefix.size());
  const qsizetype dot = s.indexOf(QLatin1Char('.'));
  if (dot > 0) s.truncate(dot);
  return s.isEmpty() ? busName : s.toLower();
}

// A player without MPRIS is read through Accessibility: this many elements
// of its window at most.
constexpr int kSliderWalkBudget = 2000;

// The video file the process has open whose name its window title shows:
// a player that names nothing else at least keeps the file open.
std::optional<QString> openVideoNamed(std::int32_t pid, const QString& title) {
  const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
  for (const QFileInfo& fd : fds.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = fd.symLinkTarget();
    const QFileInfo file(target);
    if (target.isEmpty() || !file.isFile() || !videoExts().contains(file.suffix().toLower())) continue;
    if (title.contains(file.fileName())) return file.absoluteFilePath();
  }
  return std::nullopt;
}

// The time of a player that offers no MPRIS: its window's slider (the
// value interface), spanning the video whose name the window title gives.
std::optional<MediaInfo> sliderMedia(std::int32_t pid) {
  if (!platform::accessibilityGranted()) return std::nullopt;
  const AXElement app = platform::ax::applicationElement(pid);
  if (!app) return std::nullopt;
  const AXElement window = axFocusedWindow(app);
  if (!window) return std::nullopt;
  const std::optional<QString> file = openVideoNamed(pid, axString(window, platform::ax::kTitle).value_or(QString()));
  if (!file) return std::nullopt;
  std::deque<AXElement> queue{window};
  for (int seen = 0; !queue.empty() && seen < kSliderWalkBudget; ++seen) {
    const AXElement e = queue.front();
    queue.pop_front();
    if (axString(e, platform::ax::kRole) == QLatin1String("AXSlider")) {
      const auto time = axSliderTime(e);
      const QString path = *file;
      const std::optional<MediaFileFacts> facts =
          time ? blocking(kMediaFactsTimeout, [path] { return mediaFileInfo(path); }) : std::nullopt;
      // A volume slider or one that does not span the video is no timeline.
      if (time && time->second && *time->second > 0 && facts && facts->duration && *facts->duration > 0) {
        MediaInfo m;
        m.source = QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).canonicalFilePath().section(u'/', -1);
        m.file = *file;
        m.duration = facts->duration;
        m.time = std::clamp(time->first / *time->second, 0.0, 1.0) * *facts->duration;
        // As fine as one step of the slider; the grab matches a coarser one against the screen.
        m.step = *facts->duration / *time->second;
        m.via = QStringLiteral("accessibility");
        return m;
      }
    }
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return std::nullopt;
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
  return sliderMedia(pid);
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
