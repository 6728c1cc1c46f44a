#pragma once

// The video in a Chromium page read by the page's own script, through the
// DevTools port that the person opened when starting the browser. Only this
// computer's loopback address is ever spoken to; the port comes from the
// profile's "DevToolsActivePort" file, never from the page.

#include "media/MediaInfo.h"

#include <QByteArray>
#include <QPointF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>

// The whole page reading, from the port's file to the script's answer.
inline constexpr auto kDevToolsWait = std::chrono::milliseconds(1500);
// Page tabs asked at most, and the largest message taken from the port.
inline constexpr int kDevToolsPagesLimit = 24;
inline constexpr std::size_t kDevToolsMessageLimit = 4 * 1024 * 1024;

// The kesp's sentence when the browser has no DevTools port open.
extern const QString kDevToolsNoPort;

struct DevToolsPort {
  quint16 port = 0;
  QByteArray browserPath;  // "/devtools/browser/…"
  bool operator==(const DevToolsPort&) const = default;
};

// The port and browser path a "DevToolsActivePort" file names; nothing when
// the text is not two such lines.
std::optional<DevToolsPort> parseDevToolsActivePort(const QByteArray& text);

// The profile folder of the Chromium process `pid`: its --user-data-dir, else
// the kind's folder under the user's configuration folder.
QString chromiumProfileDir(const QString& kind, std::int32_t pid);

// The script that finds the pointed (else the largest) visible video in a page
// and answers one line of JSON: the page's visibility, focus and whether the
// pointer lies in its view, and the video's time, length, source, paused
// state and box on the screen.
QString pageVideoScript(QPointF mouse);

// One page's answer to that script.
struct PageVideoAnswer {
  bool visible = false;
  bool focused = false;
  bool pointerInside = false;
  std::optional<MediaInfo> media;  // source "chrome", via "javascript"
};
std::optional<PageVideoAnswer> parsePageVideoAnswer(const QString& json);

// What the page scripting found: the video of the page shown in the tapped
// window, or the sentence that says why it could not be read.
struct DevToolsReading {
  std::optional<MediaInfo> media;
  std::optional<QString> error;
};
DevToolsReading chromiumPageMedia(const QString& kind, std::int32_t pid, QPointF mouse);
