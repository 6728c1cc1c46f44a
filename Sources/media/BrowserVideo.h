#pragma once

// The video in a web page under the pointer: its time slider, length and
// play state read from the browser's Accessibility tree, its source address
// from the page, and a local file for it when the page is served from this
// computer.

#include "kesp/ContextAX.h"
#include "media/MediaInfo.h"

#include <QPointF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <optional>
#include <utility>

// `kind` is the browser's kind from `mediaBrowsers`; `pid` the process that
// owns the tapped window, `windowTitle` that window's title; `page` the page
// address the snapshot found. Nothing when no video was found.
// `devToolsPortMissing` (when given) tells whether a Chromium page shows a
// video, its time read or not, while the browser has no DevTools port open.
std::optional<MediaInfo> browserMedia(const QString& kind, const QString& bundleId, std::int32_t pid,
                                      const AXElement& axApp, QPointF mouse, const std::optional<QString>& page,
                                      const QString& windowTitle = {}, bool* devToolsPortMissing = nullptr);

// How long a page's Accessibility reading may take, asking again included:
// Chromium builds a page's tree once first asked for it, so a page that
// showed no video may show it a moment later. A page shows its tree well
// within it, and the kesp waits for the look-up, so it stays short; a test
// whose browser runs on a crowded machine gives it longer. Set before
// look-ups run.
std::chrono::milliseconds& browserReadingBudget();

// A time slider's position and, when known, the video's length, in seconds.
std::optional<std::pair<double, std::optional<double>>> axSliderTime(const AXElement& slider);
// Seconds in a text such as "1:02:03", "0:42" or "12 minutes 5 seconds".
std::optional<double> parseFragment(const QString& text);
// The position and length in a slider's text: "1:02:03 / 1:30:00",
// "12 minutes 5 seconds of 1 hour", or a single time; `maximum` stands for
// the length when the text names none.
std::optional<std::pair<double, std::optional<double>>> sliderText(const QString& text,
                                                                    std::optional<double> maximum);

// The page's own `<video>`/`<source>` address of the pointed video: read from
// a local file or a page on this computer; `domId` (the player's element id)
// or `duration` choose among several.
std::optional<QString> srcFromHTML(const QString& page, const std::optional<QString>& domId,
                                   std::optional<double> duration);
// The same, from the page's text already read.
std::optional<QString> srcFromHTMLText(const QString& html, const QUrl& page, const std::optional<QString>& domId,
                                       std::optional<double> duration);
// A file on this computer for the address of a video served from this
// computer, with a note that says where it was found.
std::optional<std::pair<QString, QString>> localFileFor(const QString& url);
