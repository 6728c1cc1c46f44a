#include "media/CodecLibs.h"

#include "platform/LateLibraries.h"

namespace media::codecs {

namespace {

using Loaded = platform::LateTable<Table>;

#define OSTREVIN_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
// Opened once and kept for the life of the process: the libraries the
// headers were built against, by their exact names.
Loaded open() {
  Loaded loaded;
  platform::LateLibraries libraries{
      OSTREVIN_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),     OSTREVIN_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
      OSTREVIN_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),   OSTREVIN_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
      OSTREVIN_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
  };
#define OSTREVIN_CODEC_FIND(name) loaded.table.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  OSTREVIN_CODEC_FUNCTIONS(OSTREVIN_CODEC_FIND)
#undef OSTREVIN_CODEC_FIND
  if (!libraries.error().isEmpty()) loaded.error = QStringLiteral("the video libraries ") + libraries.error();
  return loaded;
}
#undef OSTREVIN_SONAME

const Loaded& loadedOnce() {
  static const Loaded loaded = open();
  return loaded;
}

}  // namespace

bool ready(QString* error) { return loadedOnce().ready(error); }

const Table& table() { return loadedOnce().calls(); }

}  // namespace media::codecs
