#pragma once

// The design tool's live scene, relayed: the plug-in inside the design tool
// posts the visible layers of the open file, and the application reads the
// latest report back at GET /vesk/figma-scene while the user points.
//
// The plug-in runs in a web page of the design tool, so its POST is the one
// request from a web page that the board takes: only at this path, only from
// the design tool's own pages (or the sandboxed plug-in frame, whose origin is
// "null"), as plain text or JSON so the page needs no preflight, and with a
// small body. What it can change is the overlay's layer list and nothing else.

#include <QByteArray>

#include <chrono>

inline constexpr char kFigmaScenePath[] = "/vesk/figma-scene";
// A report holds the visible layers of one page; thousands at most.
inline constexpr qint64 kFigmaSceneMaxBody = 4LL * 1024 * 1024;
inline constexpr qsizetype kFigmaSceneMaxNodes = 20000;
inline constexpr qsizetype kFigmaSceneMaxText = 2000;
// The plug-in repeats its report while it runs; one this old no longer
// describes the screen (the plug-in was closed or the file left).
inline constexpr auto kFigmaSceneStaleAfter = std::chrono::seconds(5);
// The FIGMA_SCENE_STALE_MS setting, when a positive number, stands in for it.
std::chrono::milliseconds figmaSceneStaleAfter();

// Whether a request target is the relay's path (no query).
bool isFigmaScenePath(const QByteArray& target);
// Whether a page of this origin may post a report.
bool isFigmaPluginOrigin(const QByteArray& origin);
// Whether a report may come with this content type.
bool isFigmaSceneContentType(const QByteArray& contentType);
