#pragma once

#include "kesp/ContextExtras.h"

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Sheets of labelled frames cut from a clip, and a clip cut to one part of
// the screen. Every call blocks its (background) caller for a bounded time
// and gives nothing rather than an error.
namespace ClipFrames {

constexpr int kSheetWaitMs = 12000;
constexpr int kCropWaitMs = 15000;

// The frames of the MP4 `data` at `times` in a grid of four columns, each
// with its label, cell `marked` outlined; `unit` cuts every frame first.
std::optional<QImage> sheet(const QByteArray& data, const std::vector<double>& times, int marked,
                            const QStringList& labels, const std::optional<QRectF>& unit = std::nullopt);
// The last 3.5 s of a Replay clip, the last frame "now"; cut to the part of
// its display that `rect` (global top-left points) covers, when given.
std::optional<QImage> last(const ReplayClip& clip, const std::optional<QRectF>& rect = std::nullopt);
// From 3 s before `moment` to 0.5 s after it, on the clock of a video whose
// clip starts at `clipStart`.
std::optional<QImage> around(const ReplayClip& clip, double clipStart, double moment);
// The clip cut to `rect` of the screen and re-encoded.
std::optional<ReplayClip> cropped(const ReplayClip& clip, const QRectF& rect);

// The part of the display holding `rect`'s centre that `rect` covers, as
// fractions of that display; nothing when the overlap is 40 points or less.
std::optional<QRectF> cropOnDisplay(const QRectF& rect);
// The times and labels of `last` for a clip of `seconds`.
void lastTimes(double seconds, std::vector<double>& times, QStringList& labels);
void aroundTimes(double clipStart, double moment, std::vector<double>& times, QStringList& labels);

}  // namespace ClipFrames
