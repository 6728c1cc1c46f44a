#pragma once

#include "platform/Windows.h"

#include <QRectF>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace platform {

// The desktop's own settings pages that stand in for the privacy panes
// ("accessibility", "screen-capture", "microphone",
// "speech-recognition"): the accessibility settings of GNOME, KDE and
// XFCE, and the sound settings. Main thread.
class SettingsPanes {
 public:
  virtual ~SettingsPanes() = default;
  // Whether this desktop has a page for the anchor.
  virtual bool available(const QString& anchor) = 0;
  // Opens it; false when there is none (the caller explains the switch instead).
  virtual bool open(const QString& anchor) = 0;
  // The frame of the settings window now on screen, largest first, in
  // global top-left points; nothing when none is open.
  virtual std::optional<QRectF> settingsWindow() = 0;

  static SettingsPanes& shared();
  // Installs `p` (not owned); nullptr restores the desktop's.
  static void install(SettingsPanes* p);
};

// The program and arguments that open the page for `anchor`; nothing when
// no such program is installed (`installed` answers that) or the anchor is
// not one of the four.
struct PaneCommand {
  QString program;
  QStringList args;
};
std::optional<PaneCommand> settingsPaneCommand(const QString& anchor, const std::function<bool(const QString&)>& installed);
// Every program that shows a settings page of ours, for finding its window.
QStringList settingsPrograms();
// Of `windows`, the settings window to dock beside: a normal window of one
// of `programs`, wider than 400 and taller than 300 points, the largest
// (the first of equal ones).
std::optional<QRectF> settingsWindowIn(const std::vector<WindowInfo>& windows, const QStringList& programs);

}  // namespace platform
