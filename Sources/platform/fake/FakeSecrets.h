#pragma once

#include "platform/Secrets.h"

#include <QMap>
#include <QPair>

namespace platform::fake {

// A keeper of secrets in memory that a test inspects, or makes refuse.
class FakeSecrets : public Secrets {
 public:
  bool running = true;
  std::optional<QString> refuse;
  QMap<QPair<QString, QString>, Item> items;

  bool available() override { return running; }
  bool keep(const Item& item, QString* error = nullptr) override {
    if (!running) return true;
    if (refuse) {
      if (error) *error = *refuse;
      return false;
    }
    items.insert({item.service, item.account}, item);
    return true;
  }
  void forget(const QString& service, const QString& account) override { items.remove({service, account}); }
  std::optional<QByteArray> find(const QString& service, const QString& account) override {
    const auto it = items.constFind({service, account});
    if (it == items.cend()) return std::nullopt;
    return it->secret;
  }
};

}  // namespace platform::fake
