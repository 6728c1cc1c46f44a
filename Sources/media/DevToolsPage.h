#pragma once

// The video in a Chromium page read by the page's own script, through the
// DevTools port that the person opened when starting the browser. Only this
// computer's loopback address is ever spoken to, and only a port that the
// tapped browser process itself listens on; the port comes from the profile's
// "DevToolsActivePort" file or the browser's own command line, never from the
// page.

#include "media/MediaInfo.h"

#include <QByteArray>
#include <QJsonObject>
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

// The command that starts the browser `program` (as typed: "chromium",
// "google-chrome") with a DevTools port, as that sentence says it: Google
// Chrome opens one only for a profile folder of its own.
QString devToolsStartCommand(const QString& program);

struct DevToolsPort {
  quint16 port = 0;
  QByteArray browserPath;  // "/devtools/browser/…"
  bool operator==(const DevToolsPort&) const = default;
};

// The port and browser path a "DevToolsActivePort" file names; nothing when
// the text is not two such lines.
std::optional<DevToolsPort> parseDevToolsActivePort(const QByteArray& text);

// The port a browser's command line (its /proc "cmdline": arguments ended by
// NUL, or one title joined by spaces) opens with --remote-debugging-port;
// nothing for none or 0 (the browser then picks one and writes it to its file).
std::optional<quint16> remoteDebuggingPort(const QByteArray& cmdline);

// The browser path out of a /json/version answer's "webSocketDebuggerUrl";
// nothing unless it is a loopback address on `port` naming such a path.
std::optional<QByteArray> browserPathFromVersion(const QByteArray& json, quint16 port);

// Whether a DevTools target is the page the tapped window shows: a page
// whose title is the one the window's title begins with, and whose address
// is the page address read from the window when one was read. Another
// tab's script is never asked, so it cannot claim to be the one shown.
bool targetShowsTappedPage(const QJsonObject& target, const QString& windowTitle, const std::optional<QString>& page);

// A page may name a file on this computer as its video only when it is a
// file itself: the address and file of any other page's `file:` video go.
void keepPagesOwnOrigin(MediaInfo& media, const QString& pageUrl);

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
// window (whose title is `windowTitle`, and whose address `page` when the
// accessibility tree gave one), the address of that page, or the sentence
// that says why it could not be read. Which page is shown is told by the
// window and the pointer, not by the page's visibility, which our own
// overlay over the browser changes.
struct DevToolsReading {
  std::optional<MediaInfo> media;
  std::optional<QString> page;
  std::optional<QString> error;
  // The browser listens on no DevTools port at all: starting it again with
  // one is what would have the page read.
  bool noPort = false;
};
DevToolsReading chromiumPageMedia(const QString& kind, std::int32_t pid, QPointF mouse, const QString& windowTitle,
                                  const std::optional<QString>& page);

// The address of the page the tapped window shows, through the browser's
// DevTools port when it has one open; nothing otherwise. Bounded by kDevToolsWait.
std::optional<QString> chromiumPageAddress(const QString& kind, std::int32_t pid, const QString& windowTitle);
