/*
 * Hands out the installed microphone service, starting the platform's services when none is there
 * yet and falling back to one without a source. Callers thus always get a usable reference.
 */
#include "platform/Microphones.h"

#include "platform/ServiceStart.h"

#include <atomic>

namespace platform {

namespace {

class NoMicrophones final : public Microphones {
 public:
  std::optional<Format> inputFormat() override { return std::nullopt; }
  std::unique_ptr<VoiceStream> start(int, BufferSink, QString* error) override {
    // The null stream is the failure signal; the text is extra, for callers that passed a place
    // for it.
    if (error) *error = QStringLiteral("no sound source");
    return nullptr;
  }
};

std::atomic<Microphones*>& installedMicrophones() {
  static std::atomic<Microphones*> m{nullptr};
  return m;
}

}  // namespace

Microphones& Microphones::shared() {
  static NoMicrophones none;
  Microphones* m = installedMicrophones().load(std::memory_order_acquire);
  if (!m) {
    startServices();
    m = installedMicrophones().load(std::memory_order_acquire);
  }
  return m ? *m : none;
}

void Microphones::install(Microphones* m) { installedMicrophones().store(m, std::memory_order_release); }

}  // namespace platform
