#pragma once

#include <QStringList>

namespace FrameGrab {

// `ostrevin --frame <clip.mp4> <seconds | t0-t1> <out.png> [--count n]
// [--crop x0,y0,x1,y1]`: writes a frame or a sheet of frames as PNG and exits
// with status 0, or writes "ostrevin --frame: " and the reason to standard
// error and exits with status 1.
[[noreturn]] void runFromCommandLine(const QStringList& args);

}  // namespace FrameGrab
