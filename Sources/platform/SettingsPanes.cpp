/*
 * Maps an anchor name to a desktop settings program, starts it, and finds its window on screen.
 * One candidate table serves both directions: settingsPaneCommand picks a program and its
 * arguments from it, and settingsPrograms reduces it to the names that settingsWindowIn compares
 * with window owners. The desktop implementation joins these to the executable search path and the
 * live window list, and shared() returns it unless another object is installed.
 */
#include "platform/SettingsPanes.h"

#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace platform {

namespace {

constexpr qreal kMinSettingsWidth = 400;
constexpr qreal kMinSettingsHeight = 300;

struct Candidate {
  const char* anchor;
  const char* program;
  QStringList args;
};

// In the order a desktop's own program is preferred. Screen capture on X11
// needs no grant, and the speech model is a package, not a switch: neither
// has a page.
const std::vector<Candidate>& candidates() {
  // Row order matters only among rows with the same anchor: with systemsettings and pavucontrol
  // installed but not gnome-control-center, "microphone" yields systemsettings with
  // kcm_pulseaudio.
  static const std::vector<Candidate> list{
      {"accessibility", "gnome-control-center", {QStringLiteral("universal-access")}},
      {"accessibility", "systemsettings", {QStringLiteral("kcm_access")}},
      {"accessibility", "xfce4-accessibility-settings", {}},
      {"microphone", "gnome-control-center", {QStringLiteral("sound")}},
      {"microphone", "systemsettings", {QStringLiteral("kcm_pulseaudio")}},
      {"microphone", "pavucontrol", {QStringLiteral("--tab=4")}},
  };
  return list;
}

class DesktopSettingsPanes final : public SettingsPanes {
 public:
  bool available(const QString& anchor) override { return command(anchor).has_value(); }
  bool open(const QString& anchor) override {
    const auto c = command(anchor);
    // Detached: the settings program outlives this call and is never our zombie.
    return c && QProcess::startDetached(c->program, c->args);
  }
  std::optional<QRectF> settingsWindow() override {
    return settingsWindowIn(Windows::shared().windowList(), settingsPrograms());
  }

 private:
  static std::optional<PaneCommand> command(const QString& anchor) {
    return settingsPaneCommand(anchor, [](const QString& p) { return !QStandardPaths::findExecutable(p).isEmpty(); });
  }
};

// A plain pointer without locking, so it relies on the main-thread rule; an installed object must
// stay alive until it is replaced.
SettingsPanes* installed = nullptr;

}  // namespace

SettingsPanes& SettingsPanes::shared() {
  static DesktopSettingsPanes desktop;
  return installed ? *installed : desktop;
}

void SettingsPanes::install(SettingsPanes* p) { installed = p; }

std::optional<PaneCommand> settingsPaneCommand(const QString& anchor, const std::function<bool(const QString&)>& isInstalled) {
  for (const Candidate& c : candidates()) {
    if (anchor != QLatin1String(c.anchor)) continue;
    const QString program = QString::fromLatin1(c.program);
    if (isInstalled(program)) return PaneCommand{program, c.args};
  }
  return std::nullopt;
}

QStringList settingsPrograms() {
  QStringList out;
  for (const Candidate& c : candidates()) {
    const QString p = QString::fromLatin1(c.program);
    if (!out.contains(p)) out << p;
  }
  return out;
}

std::optional<QRectF> settingsWindowIn(const std::vector<WindowInfo>& windows, const QStringList& programs) {
  std::optional<QRectF> best;
  for (const WindowInfo& w : windows) {
    // A window without bounds cannot be measured and is skipped, while one without a layer counts
    // as normal.
    if (!w.onScreen || !w.bounds || w.layer.value_or(layer::kNormal) != layer::kNormal) continue;
    // The owner name may be a path: "/usr/bin/Pavucontrol" is cut to "Pavucontrol" and matches
    // whatever its case.
    if (!programs.contains(QFileInfo(w.ownerName).fileName(), Qt::CaseInsensitive)) continue;
    if (w.bounds->width() <= kMinSettingsWidth || w.bounds->height() <= kMinSettingsHeight) continue;
    const qreal area = w.bounds->width() * w.bounds->height();
    // Strictly greater, so at 480000 each a later 600 x 800 window does not displace an 800 x 600
    // one.
    if (!best || area > best->width() * best->height()) best = *w.bounds;
  }
  return best;
}

}  // namespace platform
