#include "media/BrowserVideo.h"

#include "media/DesktopPlayers.h"
#include "media/DevToolsPage.h"
#include "platform/Permissions.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <chrono>
#include <deque>
#include <thread>

namespace ax = platform::ax;

namespace {

using BrowserClock = std::chrono::steady_clock;

// A page that showed no video is asked again after this pause.
constexpr auto kAskAgainPause = std::chrono::milliseconds(50);
constexpr std::size_t kWebAreaWalkLimit = 800;
constexpr std::size_t kSliderWalkLimit = 4000;
constexpr int kSliderAncestors = 8;
constexpr double kContainerMinHeight = 120;
constexpr double kContainerSliderHeights = 4;
constexpr double kContainerShape = 0.3;
constexpr double kContainerSliderWidth = 0.9;
constexpr std::size_t kControlCheckLimit = 400;
constexpr auto kControlCheckBudget = std::chrono::milliseconds(80);
constexpr std::size_t kPlayStateLimit = 120;
constexpr auto kPlayStateBudget = std::chrono::milliseconds(100);
// A page's time slider gives the media clock, which the picture a browser
// shows paused may lead or trail by a frame: the time is taken as coarse
// by this much, and the frame is matched against the screen.
constexpr double kPageTimeStep = 0.1;

QString lowerText(const AXElement& e, const char* attribute) {
  return axString(e, QString::fromLatin1(attribute)).value_or(QString()).toLower();
}

// Description, a space and title, lower case: what a slider or button says it is.
QString descriptionThenTitle(const AXElement& e) {
  return lowerText(e, ax::kDescription) + QLatin1Char(' ') + lowerText(e, ax::kTitle);
}

// Title when present, else description: the words a button shows.
QString buttonWords(const AXElement& e) {
  if (const auto title = axString(e, QString::fromLatin1(ax::kTitle)); title && !title->isEmpty()) return title->toLower();
  return lowerText(e, ax::kDescription);
}

// Breadth-first over `root` and what lies below it, bounded by a count and a
// deadline; `visit` returns true to stop.
template <class Visit>
void walkBreadthFirst(const AXElement& root, std::size_t limit, BrowserClock::time_point deadline, Visit visit) {
  std::deque<AXElement> queue{root};
  std::size_t visited = 0;
  while (!queue.empty() && visited < limit && BrowserClock::now() < deadline) {
    const AXElement e = queue.front();
    queue.pop_front();
    ++visited;
    if (visit(e)) return;
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
}

bool hasPlayerControl(const AXElement& container) {
  bool found = false;
  walkBreadthFirst(container, kControlCheckLimit, BrowserClock::now() + kControlCheckBudget, [&](const AXElement& e) {
    if (axString(e, ax::kRole) != QLatin1String(ax::kButtonRole)) return false;
    const QString label = lowerText(e, ax::kTitle) + QLatin1Char(' ') + lowerText(e, ax::kDescription);
    found = label.contains(QLatin1String("play")) || label.contains(QLatin1String("pause"));
    return found;
  });
  return found;
}

bool isPlayStateButton(const AXElement& e) {
  if (axString(e, ax::kRole) != QLatin1String(ax::kButtonRole)) return false;
  const QString w = buttonWords(e);
  return w == QLatin1String("play") || w == QLatin1String("pause") || w.startsWith(QLatin1String("play (")) ||
         w.startsWith(QLatin1String("pause ("));
}

struct SliderGroup {
  AXElement slider;
  AXElement container;
  QRectF frame;
};

std::optional<SliderGroup> sliderGroup(const AXElement& slider) {
  const QString label = descriptionThenTitle(slider);
  if (!label.contains(QLatin1String("seek")) && !label.contains(QLatin1String("progress"))) {
    const AXElement parent = axParent(slider);
    const std::optional<QRectF> frame = parent ? axFrame(parent) : std::nullopt;
    if (!frame) return std::nullopt;
    return SliderGroup{slider, parent, *frame};
  }
  const std::optional<QRectF> own = axFrame(slider);
  if (!own) return std::nullopt;
  const double minHeight = std::max(kContainerMinHeight, kContainerSliderHeights * own->height());
  AXElement ancestor = axParent(slider);
  for (int tried = 0; ancestor && tried < kSliderAncestors; ++tried) {
    if (const std::optional<QRectF> f = axFrame(ancestor)) {
      if (f->height() >= minHeight && f->height() >= kContainerShape * f->width() &&
          f->width() >= kContainerSliderWidth * own->width()) {
        if (!hasPlayerControl(ancestor)) return std::nullopt;
        return SliderGroup{slider, ancestor, *f};
      }
    }
    const ax::Value up = ax::attribute(ancestor, ax::kParent);
    const AXElement* next = std::get_if<AXElement>(&up);
    ancestor = next ? *next : AXElement();
  }
  return std::nullopt;
}

bool isAudioSlider(const AXElement& slider) {
  return lowerText(slider, ax::kDescription).startsWith(QLatin1String("audio"));
}

// The Accessibility reading: the pointed (or largest) video player's time
// slider and play button. `videoShown` tells whether the page shows a video
// element, also where no time can be read.
std::optional<MediaInfo> readPageAX(const QString& source, const AXElement& axApp, QPointF mouse,
                                    BrowserClock::time_point deadline, std::optional<QString>* domId,
                                    bool* videoShown) {
  const AXElement window = axFocusedWindow(axApp);
  if (!window) return std::nullopt;
  std::vector<AXElement> webAreas;
  walkBreadthFirst(window, kWebAreaWalkLimit, deadline, [&](const AXElement& e) {
    if (axString(e, ax::kRole) == QLatin1String(ax::kWebAreaRole)) webAreas.push_back(e);
    return false;
  });
  if (webAreas.empty()) return std::nullopt;
  AXElement webArea = webAreas.front();
  for (const AXElement& w : webAreas) {
    if (const auto f = axFrame(w); f && f->contains(mouse)) {
      webArea = w;
      break;
    }
  }
  // Firefox's own video controls call their time slider "Position".
  static const QStringList kTimeWords{"scrubber", "time", "timeline", "seek", "progress", "position"};
  std::vector<AXElement> sliders;
  walkBreadthFirst(webArea, kSliderWalkLimit, deadline, [&](const AXElement& e) {
    const std::optional<QString> role = axString(e, ax::kRole);
    if (!*videoShown && role == QLatin1String(ax::kGroupRole) &&
        axString(e, ax::kSubrole) == QLatin1String(ax::kVideoSubrole))
      *videoShown = true;
    if (role != QLatin1String("AXSlider")) return false;
    const QString label = descriptionThenTitle(e);
    for (const QString& w : kTimeWords)
      if (label.contains(w)) {
        sliders.push_back(e);
        break;
      }
    return false;
  });
  std::vector<SliderGroup> groups;
  for (const AXElement& s : sliders)
    if (auto g = sliderGroup(s)) groups.push_back(std::move(*g));
  const SliderGroup* chosen = nullptr;
  for (const SliderGroup& g : groups)
    if (g.frame.contains(mouse) && !isAudioSlider(g.slider)) {
      chosen = &g;
      break;
    }
  if (!chosen) {
    double largest = -1;
    for (const SliderGroup& g : groups) {
      if (isAudioSlider(g.slider)) continue;
      const double area = g.frame.width() * g.frame.height();
      if (area > largest) {
        largest = area;
        chosen = &g;
      }
    }
  }
  if (!chosen) return std::nullopt;
  auto time = axSliderTime(chosen->slider);
  if (!time) return std::nullopt;
  // Firefox's controls count their slider in milliseconds.
  if (source == QLatin1String("firefox") && descriptionThenTitle(chosen->slider).contains(QLatin1String("position")) &&
      !axString(chosen->slider, ax::kValueDescription)) {
    time->first /= 1000.0;
    if (time->second) *time->second /= 1000.0;
  }
  std::optional<bool> playing;
  walkBreadthFirst(chosen->container, kPlayStateLimit, BrowserClock::now() + kPlayStateBudget,
                   [&](const AXElement& e) {
                     if (!isPlayStateButton(e)) return false;
                     playing = buttonWords(e).startsWith(QLatin1String("pause"));
                     return true;
                   });
  if (const auto id = axString(chosen->container, ax::kDOMIdentifier); id && !id->isEmpty()) *domId = *id;
  MediaInfo m;
  m.source = source;
  m.time = time->first;
  m.duration = time->second;
  m.playing = playing;
  m.via = QStringLiteral("accessibility");
  m.step = kPageTimeStep;
  m.rect = chosen->frame;
  return m;
}

}  // namespace

std::chrono::milliseconds& browserReadingBudget() {
  static std::chrono::milliseconds budget{400};
  return budget;
}

std::optional<double> parseFragment(const QString& raw) {
  const QString text = raw.trimmed();
  static const QRegularExpression clock(QStringLiteral("(\\d+):(\\d{1,2})(?::(\\d{1,2}))?"));
  if (const QRegularExpressionMatch m = clock.match(text); m.hasMatch()) {
    const double a = m.captured(1).toDouble();
    const double b = m.captured(2).toDouble();
    if (m.lastCapturedIndex() >= 3 && !m.captured(3).isEmpty()) return a * 3600 + b * 60 + m.captured(3).toDouble();
    return a * 60 + b;
  }
  static const QRegularExpression words(QStringLiteral("(\\d+(?:\\.\\d+)?)\\s*(hour|hr|minute|min|second|sec)"),
                                        QRegularExpression::CaseInsensitiveOption);
  double sum = 0;
  bool any = false;
  for (auto it = words.globalMatch(text); it.hasNext();) {
    const QRegularExpressionMatch m = it.next();
    const QString unit = m.captured(2).toLower();
    const double n = m.captured(1).toDouble();
    sum += unit.startsWith(u'h') ? n * 3600 : unit.startsWith(u'm') ? n * 60 : n;
    any = true;
  }
  if (any) return sum;
  return std::nullopt;
}

std::optional<std::pair<double, std::optional<double>>> sliderText(const QString& text,
                                                                    std::optional<double> maximum) {
  if (text.isEmpty()) return std::nullopt;
  const QString lower = text.toLower();
  for (const QString& separator : {QStringLiteral(" of "), QStringLiteral(" / ")}) {
    const qsizetype at = lower.indexOf(separator);
    if (at < 0) continue;
    const std::optional<double> before = parseFragment(text.left(at));
    if (!before) continue;
    const std::optional<double> after = parseFragment(text.mid(at + separator.size()));
    return std::make_pair(*before, after && *after > 0 ? after : maximum);
  }
  if (const std::optional<double> t = parseFragment(text)) return std::make_pair(*t, maximum);
  return std::nullopt;
}

std::optional<std::pair<double, std::optional<double>>> axSliderTime(const AXElement& slider) {
  const std::optional<double> maxValue = axDouble(slider, ax::kMaxValue);
  const std::optional<double> maximum = maxValue && *maxValue > 0 ? maxValue : std::nullopt;
  // A slider that says its value in words ("0:05 / 0:10") says it in the
  // video's own units; some players count their slider in milliseconds.
  const std::optional<QString> described = axString(slider, ax::kValueDescription);
  if (const std::optional<double> value = axDouble(slider, ax::kValue)) {
    if (described) {
      if (const auto said = sliderText(*described, std::nullopt)) {
        const double scale = maximum && said->second && *said->second > 0 ? *maximum / *said->second : 0;
        if (scale > 500) return std::make_pair(*value / 1000.0, std::optional<double>(*maximum / 1000.0));
      }
    }
    return std::make_pair(*value, maximum);
  }
  std::optional<QString> text = axString(slider, ax::kValue);
  if (!text || text->isEmpty()) text = described;
  if (!text) return std::nullopt;
  return sliderText(*text, maximum);
}

std::optional<MediaInfo> browserMedia(const QString& kind, const QString&, std::int32_t pid, const AXElement& axApp,
                                      QPointF mouse, const std::optional<QString>& pageRead,
                                      const QString& windowTitle, bool* devToolsPortMissing) {
  if (devToolsPortMissing) *devToolsPortMissing = false;
  std::optional<QString> page = pageRead;
  const bool firefox = kind == QLatin1String("firefox");
  const QString source = firefox ? QStringLiteral("firefox") : QStringLiteral("chrome");
  std::optional<MediaInfo> result;
  std::optional<QString> domId;
  bool videoShown = false;
  if (platform::accessibilityGranted() && axApp) {
    const auto deadline = BrowserClock::now() + browserReadingBudget();
    result = readPageAX(source, axApp, mouse, deadline, &domId, &videoShown);
    // Chromium builds the page's tree once first asked for it: a tap soon
    // after the page opened, or the first since the desktop's accessibility
    // came on, may find the page still without its video.
    while (!firefox && !result && !videoShown && BrowserClock::now() + kAskAgainPause < deadline) {
      std::this_thread::sleep_for(kAskAgainPause);
      result = readPageAX(source, axApp, mouse, deadline, &domId, &videoShown);
    }
  }
  // A Chromium page's own script, through the DevTools port the person
  // opened, gives the video element's own clock and source: finer than the
  // time slider's words, and the address even when the page's HTML names none.
  if (!firefox) {
    const DevToolsReading script = chromiumPageMedia(kind, pid, mouse, windowTitle, page);
    // A browser whose tree gave no address names it through the port.
    if (!page && script.page) page = script.page;
    if (script.media) {
      if (!result) {
        result = script.media;
      } else {
        result->time = script.media->time;
        if (script.media->duration) result->duration = script.media->duration;
        if (script.media->playing) result->playing = script.media->playing;
        result->url = script.media->url;
        result->srcFrom = script.media->srcFrom;
        result->via = script.media->via;
        if (!result->rect) result->rect = script.media->rect;
      }
      // The element's clock may still lead or trail the picture shown by a
      // frame: the grab matches it against the screen.
      result->step = kPageTimeStep;
    }
    // Without the page's script the person learns why, and how to allow it.
    if (result && script.error) result->errors.append(*script.error);
    // A page that shows a video, read or not, to a browser without a port:
    // the note tells how to start it with one. A page without a known
    // video is told nothing about videos.
    if (devToolsPortMissing) *devToolsPortMissing = script.noPort && (result || videoShown);
  }
  if (!result) return std::nullopt;
  if (page && !result->url) {
    const QUrl address(*page);
    const QString ext = QFileInfo(address.path()).suffix().toLower();
    if (address.isValid() && videoExts().contains(ext)) {
      result->url = *page;
      result->srcFrom = QStringLiteral("the page is the video");
    } else if (const std::optional<QString> src = srcFromHTML(*page, domId, result->duration)) {
      result->url = *src;
      result->srcFrom = QStringLiteral("the page's HTML");
    }
  }
  if (result->url) {
    std::optional<QString> file = filePath(result->url);
    if (!file) {
      if (const auto local = localFileFor(*result->url)) {
        file = local->first;
        result->srcFrom = result->srcFrom ? *result->srcFrom + QStringLiteral(", ") + local->second : local->second;
      }
    }
    if (file && QFileInfo::exists(*file)) result->file = *file;
  }
  return result;
}
