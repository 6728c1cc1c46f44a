#include "platform/linux/LinuxServices.h"

#include "platform/linux/AtSpi.h"
#include "platform/linux/X11Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QObject>

#include <chrono>
#include <map>
#include <mutex>

namespace platform::linux_x11 {

namespace {

using namespace std::chrono_literals;

// The desktop's switch for accessibility support, kept by the accessibility bus launcher.
constexpr auto kStatusTimeout = 500ms;
const char* const kBusService = "org.a11y.Bus";
const char* const kBusPath = "/org/a11y/bus";
const char* const kStatusInterface = "org.a11y.Status";

// Receives the bus launcher's property changes on the main thread.
class StatusWatch : public QObject {
  Q_OBJECT

 public:
  std::function<void()> changed;

 public slots:
  void onProperties(const QString&, const QVariantMap&, const QStringList&) {
    if (changed) changed();
  }
};

class LinuxPermissions final : public Permissions {
 public:
  explicit LinuxPermissions(X11Desktop* desktop) : desktop_(desktop) {
    watch_.changed = [this] { notify(); };
    if (QCoreApplication* app = QCoreApplication::instance()) watch_.moveToThread(app->thread());
    QDBusConnection::sessionBus().connect(
        kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
        &watch_, SLOT(onProperties(QString, QVariantMap, QStringList)));
  }

  bool granted(Permission p) override {
    switch (p) {
      case Permission::accessibility: return accessibilityOn();
      case Permission::screenRecording: return desktop_ && !desktop_->connection().broken();
      case Permission::microphone: return soundSourceExists();
    }
    return false;
  }

  bool request(Permission p) override {
    if (p != Permission::accessibility) return granted(p);
    QDBusMessage set = QDBusMessage::createMethodCall(kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    set << QString::fromLatin1(kStatusInterface) << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, static_cast<int>(kStatusTimeout.count()));
    return accessibilityOn();
  }

  Subscription onChange(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    listeners_[id] = std::move(fn);
    return Subscription([this, id] {
      std::lock_guard lock(mutex_);
      listeners_.erase(id);
    });
  }

 private:
  bool accessibilityOn() {
    QDBusMessage get = QDBusMessage::createMethodCall(kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString::fromLatin1(kStatusInterface) << QStringLiteral("IsEnabled");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, static_cast<int>(kStatusTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
    const bool enabled = reply.arguments().first().value<QDBusVariant>().variant().toBool();
    return enabled && atSpiAvailable();
  }

  static bool soundSourceExists() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() &&
        (QFileInfo::exists(runtime + QStringLiteral("/pulse/native")) || QFileInfo::exists(runtime + QStringLiteral("/pipewire-0")))) {
      return true;
    }
    // Capture devices of the sound cards: pcmC<card>D<device>c.
    return !QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*D*c")}, QDir::System).isEmpty();
  }

  void notify() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, fn] : listeners_) fns.push_back(fn);
    }
    for (const auto& fn : fns) fn();
  }

  X11Desktop* desktop_;
  StatusWatch watch_;
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> listeners_;
};

}  // namespace

std::unique_ptr<Permissions> makeLinuxPermissions(X11Desktop* desktop) {
  return std::make_unique<LinuxPermissions>(desktop);
}

}  // namespace platform::linux_x11

#include "LinuxPermissions.moc"
