#include "media/CodecLibs.h"

#include <dlfcn.h>

#include <array>
#include <cstdlib>

namespace media::codecs {

namespace {

#define OSTREVIN_SONAME(lib, major) "lib" #lib ".so." AV_STRINGIFY(major)
// The libraries the headers were built against, by their exact names.
constexpr std::array kCodecLibraries{
    OSTREVIN_SONAME(avutil, LIBAVUTIL_VERSION_MAJOR),
    OSTREVIN_SONAME(swresample, LIBSWRESAMPLE_VERSION_MAJOR),
    OSTREVIN_SONAME(swscale, LIBSWSCALE_VERSION_MAJOR),
    OSTREVIN_SONAME(avcodec, LIBAVCODEC_VERSION_MAJOR),
    OSTREVIN_SONAME(avformat, LIBAVFORMAT_VERSION_MAJOR),
};
#undef OSTREVIN_SONAME

struct Loaded {
  Table table;
  QString error;  // empty when every function was found
};

// Opened once and kept for the life of the process.
Loaded open() {
  Loaded loaded;
  std::array<void*, kCodecLibraries.size()> handles{};
  for (std::size_t i = 0; i < kCodecLibraries.size(); ++i) {
    handles[i] = ::dlopen(kCodecLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (!handles[i]) {
      loaded.error = QStringLiteral("the video libraries could not be loaded: ") + QString::fromLocal8Bit(::dlerror());
      return loaded;
    }
  }
  const auto find = [&](const char* name) -> void* {
    for (void* handle : handles)
      if (void* symbol = ::dlsym(handle, name)) return symbol;
    if (loaded.error.isEmpty())
      loaded.error = QStringLiteral("the video libraries lack %1").arg(QString::fromLatin1(name));
    return nullptr;
  };
#define OSTREVIN_CODEC_FIND(name) loaded.table.name = reinterpret_cast<decltype(&::name)>(find(#name));
  OSTREVIN_CODEC_FUNCTIONS(OSTREVIN_CODEC_FIND)
#undef OSTREVIN_CODEC_FIND
  return loaded;
}

const Loaded& loadedOnce() {
  static const Loaded loaded = open();
  return loaded;
}

}  // namespace

bool ready(QString* error) {
  const Loaded& loaded = loadedOnce();
  if (!loaded.error.isEmpty() && error) *error = loaded.error;
  return loaded.error.isEmpty();
}

const Table& table() {
  const Loaded& loaded = loadedOnce();
  // A call without a yes from `ready` is a fault of the toolkit itself.
  if (!loaded.error.isEmpty()) std::abort();
  return loaded.table;
}

}  // namespace media::codecs
