#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace platform {

// The desktop's keeper of secrets, holding small items named by a service and
// an account (the Secret Service on Linux). Main thread only.
class Secrets {
 public:
  struct Item {
    QString service;
    QString account;
    QString label;
    QByteArray secret;
  };

  virtual ~Secrets() = default;
  // Whether a keeper runs in this session at all. Without one, nothing is
  // kept and nothing is refused.
  virtual bool available() = 0;
  // Adds the item, replacing one of the same service and account. False,
  // with the keeper's reason in `error` when given, when it refused.
  virtual bool keep(const Item& item, QString* error = nullptr) = 0;
  // Removes the items of that service and account; nothing when none is there.
  virtual void forget(const QString& service, const QString& account) = 0;
  virtual std::optional<QByteArray> find(const QString& service, const QString& account) = 0;

  // The installed keeper; until one is installed, none (not available).
  static Secrets& shared();
  static void install(Secrets* secrets);
};

}  // namespace platform
