// The Secret Service's C library comes first: its headers name a member
// `signals`, which Qt's headers turn into a keyword. The library is opened at
// the first kept, found or forgotten secret rather than at launch: with GIO
// and what that pulls in it is a handful of shared libraries that a start
// would load for nothing.
#include <libsecret/secret.h>

#include "platform/LateLibraries.h"
#include "platform/Log.h"
#include "platform/linux/LinuxServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QStringList>

namespace platform::linux_x11 {

namespace {

const QString kSecretBusName = QStringLiteral("org.freedesktop.secrets");
constexpr const char* kSecretLibrary = "libsecret-1.so.0";

#define OSTREVIN_SECRET_FUNCTIONS(X) \
  X(secret_password_store_sync) X(secret_password_clear_sync) X(secret_password_lookup_sync) X(secret_password_free)

// The library's functions, found once; when it or one of them is missing,
// `error` says why (written to the log once) and no secret is kept or found.
struct SecretFunctions {
#define OSTREVIN_SECRET_POINTER(name) decltype(&::name) name = nullptr;
  OSTREVIN_SECRET_FUNCTIONS(OSTREVIN_SECRET_POINTER)
#undef OSTREVIN_SECRET_POINTER
  QString error;
};

const SecretFunctions& secretLibrary() {
  static const SecretFunctions found = [] {
    SecretFunctions f;
    LateLibraries library{kSecretLibrary};
#define OSTREVIN_SECRET_FIND(name) f.name = reinterpret_cast<decltype(&::name)>(library.find(#name));
    OSTREVIN_SECRET_FUNCTIONS(OSTREVIN_SECRET_FIND)
#undef OSTREVIN_SECRET_FIND
    if (!library.error().isEmpty()) {
      f.error = QStringLiteral("the Secret Service library %1 %2").arg(QString::fromLatin1(kSecretLibrary), library.error());
      err(QStringLiteral("ostrevin: ") + f.error);
    }
    return f;
  }();
  return found;
}

// Items are found by the two attributes alone, whichever program made them.
const SecretSchema* ostrevinSecretSchema() {
  static const SecretSchema schema = {
      "org.ostrevin.Secret",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

QString takeSecretError(GError* error) {
  if (!error) return QStringLiteral("the Secret Service refused");
  const QString text = QString::fromUtf8(error->message);
  g_error_free(error);
  return text;
}

class SecretServiceStore final : public Secrets {
 public:
  bool available() override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected() || !bus.interface()) return false;
    if (bus.interface()->isServiceRegistered(kSecretBusName).value()) return true;
    // A keeper the bus starts on demand counts too.
    const QDBusReply<QStringList> names = bus.interface()->call(QStringLiteral("ListActivatableNames"));
    return names.isValid() && names.value().contains(kSecretBusName);
  }

  bool keep(const Item& item, QString* error) override {
    if (!available()) return true;
    const SecretFunctions& lib = secretLibrary();
    if (!lib.error.isEmpty()) {
      if (error) *error = lib.error;
      return false;
    }
    GError* failure = nullptr;
    const QByteArray service = item.service.toUtf8();
    const QByteArray account = item.account.toUtf8();
    const QByteArray label = item.label.toUtf8();
    const bool ok = lib.secret_password_store_sync(ostrevinSecretSchema(), SECRET_COLLECTION_DEFAULT, label.constData(),
                                               item.secret.constData(), nullptr, &failure, "service",
                                               service.constData(), "account", account.constData(), nullptr);
    if (ok) return true;
    const QString why = takeSecretError(failure);
    if (error) *error = why;
    return false;
  }

  void forget(const QString& service, const QString& account) override {
    if (!available()) return;
    const SecretFunctions& lib = secretLibrary();
    if (!lib.error.isEmpty()) return;
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* failure = nullptr;
    lib.secret_password_clear_sync(ostrevinSecretSchema(), nullptr, &failure, "service", s.constData(), "account",
                               a.constData(), nullptr);
    if (failure) g_error_free(failure);
  }

  std::optional<QByteArray> find(const QString& service, const QString& account) override {
    if (!available()) return std::nullopt;
    const SecretFunctions& lib = secretLibrary();
    if (!lib.error.isEmpty()) return std::nullopt;
    const QByteArray s = service.toUtf8();
    const QByteArray a = account.toUtf8();
    GError* failure = nullptr;
    gchar* secret = lib.secret_password_lookup_sync(ostrevinSecretSchema(), nullptr, &failure, "service", s.constData(),
                                                "account", a.constData(), nullptr);
    if (failure) g_error_free(failure);
    if (!secret) return std::nullopt;
    QByteArray out(secret);
    lib.secret_password_free(secret);
    return out;
  }
};

}  // namespace

std::unique_ptr<Secrets> makeSecretServiceStore() { return std::make_unique<SecretServiceStore>(); }

}  // namespace platform::linux_x11
