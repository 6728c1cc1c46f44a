#include "media/FrameGrab.h"

#include "platform/Log.h"

#include <cstdio>
#include <cstdlib>

namespace FrameGrab {

void runFromCommandLine(const QStringList&) {
  // This build cannot read video files yet; say so rather than write nothing.
  err(QStringLiteral("ostrevin --frame: reading frames from video files is not available in this build"));
  std::fflush(stdout);
  std::exit(1);
}

}  // namespace FrameGrab
