#include "platform/LateLibraries.h"

#include <dlfcn.h>

namespace platform {

LateLibraries::LateLibraries(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      error_ = QStringLiteral("could not be loaded: ") + QString::fromLocal8Bit(::dlerror());
      handles_.clear();  // all or none: nothing is found in a part of the set
      return;
    }
    handles_.push_back(handle);
  }
}

void* LateLibraries::find(const char* name) {
  for (void* handle : handles_)
    if (void* symbol = ::dlsym(handle, name)) return symbol;
  if (error_.isEmpty()) error_ = QStringLiteral("lack %1").arg(QString::fromLatin1(name));
  return nullptr;
}

}  // namespace platform
