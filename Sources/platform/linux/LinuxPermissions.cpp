#include "platform/linux/LinuxServices.h"

#include "platform/linux/AtSpi.h"
#include "platform/linux/X11Desktop.h"
#include "platform/SpeechModel.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>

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
  // A changed switch (with its new value when the launcher sent it) and a
  // launcher that came or went are the same news.
  std::function<void(std::optional<bool> enabled)> changed;

 public slots:
  void onProperties(const QString&, const QVariantMap& values, const QStringList&) {
    const QVariant enabled = values.value(QStringLiteral("IsEnabled"));
    if (changed) changed(enabled.isValid() ? std::optional<bool>(enabled.toBool()) : std::nullopt);
  }
  void onOwner(const QString&, const QString&, const QString&) {
    if (changed) changed(std::nullopt);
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
    watch_.changed = [this](std::optional<bool> enabled) {
      statusChanged();
      // The new value came with the news: it holds from now on.
      if (enabled) remember(generation_.load(std::memory_order_acquire), *enabled);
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
      case Permission::microphone: return linux_x11::soundSourceExists();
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
    // Asked for by the person, so the answer is read now, not remembered.
    return askNow() && atSpiAvailable();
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
  // Every tap asks, and the bus launcher may be slow or hung: the main
  // thread never waits for it. The last answer heard is kept with the
  // generation it was asked at; a change the launcher reports bumps the
  // generation and asks again in the background. An "off" is asked again
  // in the background at each use, so a switch turned on without a report
  // is seen at the next tap. Only before the first answer, or off the main
  // thread, is the launcher asked directly (bounded by `kStatusTimeout`).
  bool accessibilityOn() {
    const std::uint64_t asked = generation_.load(std::memory_order_acquire);
    const int known = known_.load(std::memory_order_acquire);
    const bool onMainThread = QThread::currentThread() == watch_.thread();
    if (known != kUnknown && (onMainThread || answeredAt_.load(std::memory_order_acquire) == asked)) {
      if (known == kOff || answeredAt_.load(std::memory_order_acquire) != asked) refreshInBackground();
      return known == kOn && atSpiAvailable();
    }
    return askNow() && atSpiAvailable();
  }

  // The launcher asked directly; a launcher that cannot answer is no "on",
  // and no answer worth keeping either.
  bool askNow() {
    const std::uint64_t asked = generation_.load(std::memory_order_acquire);
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(statusQuestion(), QDBus::Block, static_cast<int>(kStatusTimeout.count()));
    if (reply.type() == QDBusMessage::ReplyMessage) remember(asked, enabledIn(reply));
    return enabledIn(reply);
  }

  // An answer read at `asked` holds only while no change came since; a change
  // that slips in between leaves the two unequal, and the next call asks again.
  void remember(std::uint64_t asked, bool enabled) {
    known_.store(enabled ? kOn : kOff, std::memory_order_release);
    answeredAt_.store(asked, std::memory_order_release);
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
    // One question at a time for each generation: a hung launcher must not
    // collect a question for every tap.
    if (inFlightAt_ == asked) return;
    inFlightAt_ = asked;
    auto* pending = new QDBusPendingCallWatcher(
        QDBusConnection::sessionBus().asyncCall(statusQuestion(), static_cast<int>(kStatusTimeout.count())), &watch_);
    QObject::connect(pending, &QDBusPendingCallWatcher::finished, &watch_, [this, asked](QDBusPendingCallWatcher* done) {
      if (inFlightAt_ == asked) inFlightAt_ = 0;
      const QDBusMessage reply = done->reply();
      if (reply.type() == QDBusMessage::ReplyMessage) {
        const int before = known_.load(std::memory_order_acquire);
        remember(asked, enabledIn(reply));
        // Those who follow the switch read it again once the new answer is in.
        if (before != known_.load(std::memory_order_acquire)) notify();
      }
      done->deleteLater();
    });
  }

  // The speech recogniser's US-English model, as the distribution installs it.
  static bool speechModelInstalled() { return installedSpeechModel().has_value(); }

  void notify() {
    std::vector<std::function<void()>> fns;
    {
      std::lock_guard lock(mutex_);
      for (const auto& [id, fn] : listeners_) fns.push_back(fn);
    }
    for (const auto& fn : fns) fn();
  }

  X11Desktop* desktop_;
  // Bumped at every reported change; `answeredAt_` is the generation whose
  // question gave `known_` (0: none yet).
  static constexpr int kUnknown = 0, kOff = 1, kOn = 2;
  std::atomic<std::uint64_t> generation_{1};
  std::atomic<std::uint64_t> answeredAt_{0};
  std::atomic<int> known_{kUnknown};
  std::uint64_t inFlightAt_ = 0;  // main thread only
  StatusWatch watch_;
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, std::function<void()>> listeners_;
};

// Whether the servers of a PULSE_SERVER value can be there: a local socket
// that exists, or any server of another machine or container (reached over
// the network, it cannot be seen from here without asking it).
bool namedServerThere(const QString& servers) {
  for (QString entry : servers.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts)) {
    // "{machine id}" first limits an entry to that machine; it is the server that counts here.
    if (entry.startsWith(u'{')) entry = entry.mid(entry.indexOf(u'}') + 1);
    if (entry.startsWith(QLatin1String("unix:"))) {
      if (QFileInfo::exists(entry.mid(5))) return true;
    } else if (entry.startsWith(u'/')) {
      if (QFileInfo::exists(entry)) return true;
    } else if (!entry.isEmpty()) {
      return true;
    }
  }
  return false;
}

}  // namespace

bool soundSourceExists() {
  // The client library asks only the servers PULSE_SERVER names, when it names any.
  const QString named = qEnvironmentVariable("PULSE_SERVER").trimmed();
  const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
  if (!named.isEmpty()) {
    if (namedServerThere(named)) return true;
  } else if (!runtime.isEmpty() && (QFileInfo::exists(runtime + QStringLiteral("/pulse/native")) ||
                                    QFileInfo::exists(runtime + QStringLiteral("/pipewire-0")))) {
    return true;
  }
  // Capture devices of the sound cards: pcmC<card>D<device>c.
  return !QDir(QStringLiteral("/dev/snd")).entryList({QStringLiteral("pcmC*D*c")}, QDir::System).isEmpty();
}

std::unique_ptr<Permissions> makeLinuxPermissions(X11Desktop* desktop) {
  return std::make_unique<LinuxPermissions>(desktop);
}

}  // namespace platform::linux_x11

#include "LinuxPermissions.moc"
