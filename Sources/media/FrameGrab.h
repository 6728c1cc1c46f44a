#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace FrameGrab {

// `ostrevin --frame <clip.mp4> <seconds | t0-t1> <out.png> [--count n]
// [--crop x0,y0,x1,y1]`: writes a frame or a sheet of frames as PNG and exits
// with status 0, or writes "ostrevin --frame: " and the reason to standard
// error and exits with status 1.
[[noreturn]] void runFromCommandLine(const QStringList& args);

// What the command does, without ending the process: the line for standard
// output and status 0, or the message (without the prefix) and status 1.
struct Outcome {
  int status = 0;
  QString line;
};
Outcome run(const QStringList& args);

extern const QString kUsage;

// The parts, for tests.
struct Grabbed {
  QImage image;
  double time = 0;
};
QImage sheet(const std::vector<Grabbed>& frames);
// " m:ss.t " of a time in seconds.
QString label(double seconds);
// The count of "--count": 2 to 24, else 6.
int countOption(const QStringList& args);
// The crop box of "--crop" as fractions, or nothing.
std::optional<QRectF> cropOption(const QStringList& args);
// A number as the messages write it: shortest exact form, at least one decimal.
QString number(double v);

}  // namespace FrameGrab
