#include "platform/linux/LinuxServices.h"

#include "platform/linux/AtSpi.h"
#include "platform/linux/X11Desktop.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QThread>

#include <atomic>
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

// Receives the bus launcher's property changes, and its coming and going,
// on the main thread.
class StatusWatch : public QObject {
  Q_OBJECT

 public:
  // A changed switch and a launcher that came or went are the same news.
  std::function<void()> changed;

 public slots:
  void onProperties(const QString&, const QVariantMap&, const QStringList&) {
    if (changed) changed();
  }
  void onOwner(const QString&, const QString&, const QString&) {
    if (changed) changed();
  }
};

QDBusMessage statusQuestion() {
  QDBusMessage get = QDBusMessage::createMethodCall(kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                    QStringLiteral("Get"));
  get << QString::fromLatin1(kStatusInterface) << QStringLiteral("IsEnabled");
  return get;
}

bool enabledIn(const QDBusMessage& reply) {
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return false;
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}

class LinuxPermissions final : public Permissions {
 public:
  explicit LinuxPermissions(X11Desktop* desktop) : desktop_(desktop) {
    watch_.changed = [this] {
      statusChanged();
      notify();
    };
    if (QCoreApplication* app = QCoreApplication::instance()) watch_.moveToThread(app->thread());
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
                &watch_, SLOT(onProperties(QString, QVariantMap, QStringList)));
    bus.connect(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"), QStringLiteral("org.freedesktop.DBus"),
                QStringLiteral("NameOwnerChanged"), {QString::fromLatin1(kBusService)}, QString(), &watch_,
                SLOT(onOwner(QString, QString, QString)));
    // The first tap should find the answer waiting.
    refreshInBackground();
  }

  bool granted(Permission p) override {
    switch (p) {
      case Permission::accessibility: return accessibilityOn();
      case Permission::screenRecording: return desktop_ && !desktop_->connection().broken();
      case Permission::microphone: return soundSourceExists();
      case Permission::speechRecognition: return speechModelInstalled();
    }
    return false;
  }

  bool request(Permission p) override {
    if (p != Permission::accessibility) return granted(p);
    QDBusMessage set = QDBusMessage::createMethodCall(kBusService, kBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    set << QString::fromLatin1(kStatusInterface) << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
    QDBusConnection::sessionBus().call(set, QDBus::Block, static_cast<int>(kStatusTimeout.count()));
    statusChanged();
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
  // Every tap asks, and a slow bus would make the person wait: an "on"
  // answer is kept until the launcher reports a change or goes away (either
  // starts a fresh question in the background). "Off" is never kept, so a
  // switch that is really off is always read from the launcher itself.
  bool accessibilityOn() {
    const std::uint64_t asked = generation_.load(std::memory_order_acquire);
    if (onAt_.load(std::memory_order_acquire) == asked) return atSpiAvailable();
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(statusQuestion(), QDBus::Block, static_cast<int>(kStatusTimeout.count()));
    const bool enabled = enabledIn(reply);
    if (enabled) remember(asked);
    return enabled && atSpiAvailable();
  }

  // An "on" read at `asked` holds only while no change came since; a change
  // that slips in between leaves the two unequal, and the next call asks again.
  void remember(std::uint64_t asked) {
    if (generation_.load(std::memory_order_acquire) == asked) onAt_.store(asked, std::memory_order_release);
  }

  void statusChanged() {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    refreshInBackground();
  }

  // On the main thread, without waiting.
  void refreshInBackground() {
    if (QThread::currentThread() != watch_.thread()) {
      QMetaObject::invokeMethod(&watch_, [this] { refreshInBackground(); }, Qt::QueuedConnection);
      return;
    }
    const std::uint64_t asked = generation_.load(std::memory_order_acquire);
    auto* pending = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(statusQuestion(), static_cast<int>(kStatusTimeout.count())), &watch_);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, &watch_, [this, asked](QDBusPendingCallWatcher* done) {
      if (enabledIn(done->reply())) remember(asked);
      done->deleteLater();
    });
  }

  // The speech recogniser's US-English model, as the distribution installs it.
  static bool speechModelInstalled() {
    for (const char* dir : {"/usr/share/pocketsphinx/model/en-us/en-us", "/usr/local/share/pocketsphinx/model/en-us/en-us"}) {
      if (QFileInfo(QString::fromLatin1(dir)).isDir()) return true;
    }
    return false;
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
  // Bumped at every reported change; `onAt_` is the generation whose
  // question answered "on" (0: none yet).
  std::atomic<std::uint64_t> generation_{1};
  std::atomic<std::uint64_t> onAt_{0};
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
