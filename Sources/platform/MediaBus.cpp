// The installed media bus, and the empty one that stands in until then.
#include "platform/MediaBus.h"

#include "platform/ServiceStart.h"

#include <atomic>

namespace platform {

namespace {

class NoMediaBus final : public MediaBus {
 public:
  std::vector<QString> playersOf(std::int32_t) override { return {}; }
  bool hasName(const QString&) override { return false; }
  std::optional<PlayerReading> read(const QString&) override { return std::nullopt; }
};

// A static inside a function is set up on first use, so installing works even during another
// file's static initialisation.
std::atomic<MediaBus*>& installedMediaBus() {
  static std::atomic<MediaBus*> b{nullptr};
  return b;
}

}  // namespace

MediaBus& MediaBus::shared() {
  static NoMediaBus none;
  MediaBus* b = installedMediaBus().load(std::memory_order_acquire);
  // startServices may install a bus, hence the second load. While the slot stays empty, every call
  // comes through here again.
  if (!b) {
    startServices();
    b = installedMediaBus().load(std::memory_order_acquire);
  }
  return b ? *b : none;
}

// Pairs with the acquire loads: a thread that sees the pointer also sees the object built before
// it was stored.
void MediaBus::install(MediaBus* b) { installedMediaBus().store(b, std::memory_order_release); }

}  // namespace platform
