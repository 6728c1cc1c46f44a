#include "platform/Secrets.h"

#include "platform/ServiceStart.h"

#include <atomic>

namespace platform {

namespace {

// The session has no keeper: every item is kept nowhere.
class NoSecrets final : public Secrets {
 public:
  bool available() override { return false; }
  // Reports success though nothing is stored, so a session without a keeper raises no error;
  // available tells the two cases apart.
  bool keep(const Item&, QString*) override { return true; }
  void forget(const QString&, const QString&) override {}
  std::optional<QByteArray> find(const QString&, const QString&) override { return std::nullopt; }
};

std::atomic<Secrets*>& installedSecrets() {
  static std::atomic<Secrets*> slot{nullptr};
  return slot;
}

}  // namespace

Secrets& Secrets::shared() {
  if (Secrets* s = installedSecrets().load(std::memory_order_acquire)) return *s;
  startServices();
  if (Secrets* s = installedSecrets().load(std::memory_order_acquire)) return *s;
  static NoSecrets none;
  return none;
}

void Secrets::install(Secrets* secrets) { installedSecrets().store(secrets, std::memory_order_release); }

}  // namespace platform
