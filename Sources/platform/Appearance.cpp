#include "platform/Appearance.h"

#include "platform/MainQueue.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>

#include <chrono>
#include <mutex>

namespace platform {

namespace {

using namespace std::chrono_literals;

// A portal that is slow to start must not hold up anything: the answer is
// awaited in the background and applied when it comes.
constexpr auto kPortalReadTimeout = 2000ms;

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceNamespace = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

std::mutex stateMutex;
std::optional<ColorScheme> lastScheme;
std::function<void()> changeCallback;

// The portal wraps the value in one or two variants, depending on its version.
std::optional<unsigned> unwrapNumber(QVariant v) {
  for (int depth = 0; depth < 3 && v.canConvert<QDBusVariant>(); ++depth) v = v.value<QDBusVariant>().variant();
  bool ok = false;
  const unsigned n = v.toUInt(&ok);
  if (!ok) return std::nullopt;
  return n;
}

void store(ColorScheme scheme) {
  std::function<void()> callback;
  {
    std::lock_guard lock(stateMutex);
    if (lastScheme == scheme) return;
    lastScheme = scheme;
    callback = changeCallback;
  }
  if (callback) callback();
}

class PortalListener : public QObject {
  Q_OBJECT

 public slots:
  void settingChanged(const QString& ns, const QString& key, const QDBusVariant& value) {
    if (ns != kAppearanceNamespace || key != kColorSchemeKey) return;
    if (auto n = unwrapNumber(QVariant::fromValue(value))) store(colorSchemeFromPortal(*n));
  }
};

void startWatching() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  static auto* listener = new PortalListener();
  bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), listener,
              SLOT(settingChanged(QString, QString, QDBusVariant)));

  QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                     QStringLiteral("Read"));
  read << kAppearanceNamespace << kColorSchemeKey;
  auto* watcher = new QDBusPendingCallWatcher(
      bus.asyncCall(read, static_cast<int>(std::chrono::milliseconds(kPortalReadTimeout).count())), listener);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, listener, [](QDBusPendingCallWatcher* w) {
    w->deleteLater();
    const QDBusMessage reply = w->reply();
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
    if (auto n = unwrapNumber(reply.arguments().first())) store(colorSchemeFromPortal(*n));
  });
}

}  // namespace

ColorScheme colorSchemeFromPortal(unsigned value) {
  switch (value) {
    case 1: return ColorScheme::PreferDark;
    case 2: return ColorScheme::PreferLight;
    default: return ColorScheme::NoPreference;
  }
}

std::optional<ColorScheme> desktopColorScheme() {
  std::lock_guard lock(stateMutex);
  return lastScheme;
}

void watchDesktopColorScheme(std::function<void()> onChange) {
  static bool started = false;
  {
    std::lock_guard lock(stateMutex);
    changeCallback = std::move(onChange);
  }
  if (started) return;
  started = true;
  // Connecting to the session bus takes a moment that a launch spends before
  // its tray icon; the answer comes in the background anyway, so the asking
  // waits for the next turn of the main queue.
  onMain([] { startWatching(); });
}

}  // namespace platform

#include "Appearance.moc"
