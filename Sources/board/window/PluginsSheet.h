#pragma once

#include "board/window/BoardWindowModel.h"
#include "plugins/Plugins.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
class QScrollArea;
class PenButton;

// The plug-ins sheet: a switch for each of the seven plug-ins, and the set-up
// of the two that need something outside the application.
namespace PluginsTexts {
extern const QString kTitle;
extern const QString kIntro;
extern const QString kClose;
extern const QString kLooking;
extern const QString kNoAddonPage;
extern const QString kCopySetup;
extern const QString kCopied;
extern const QString kViewSetup;
extern const QString kHideSetup;
extern const QString kWorking;
extern const QString kStartInFigma;
extern const QString kInstallAndStart;
extern const QString kInstallRestarts;
}  // namespace PluginsTexts

// The set-up text for a coding agent that adds the three.js add-on to a
// project. `addonFolder` is the bundle's add-on folder (none without a
// resources folder); `kespFileThere` whether it holds "kesp-three.js".
QString threeSetupPromptFor(const std::optional<QString>& addonFolder, bool kespFileThere);
// The same for this application's bundle.
QString threeSetupPrompt();
// "● Live · 3 layers".
QString figmaLiveText(int layers);
// The design-tool button's title: while it works, once the plug-in is
// registered, when a registration is found or the design tool is not running,
// else the restarting install.
QString figmaButtonTitle(bool busy, bool registered, bool registeredNow, bool figmaRunning);

// What the sheet needs of the design-tool installer and of the three.js
// look-up, which their own features set. Left empty: no design tool is
// installed, no live layers, and no page with the add-on is open.
struct PluginsSheetHooks {
  // Whether a page with the three.js add-on is open, within a budget in seconds. Any thread.
  std::function<bool(double)> threeAddonOpen;
  std::function<bool()> figmaDesktopInstalled;
  std::function<bool()> figmaRegisteredToStablePath;
  std::function<bool()> figmaDesktopRunning;
  // The live layers' count, none when the plug-in is not live. Any thread.
  std::function<std::optional<int>()> figmaLiveLayerCount;
  // False when the person cancels the design tool's restart. Main thread.
  std::function<bool()> figmaConfirmRestartIfNeeded;
  // Installs and starts the plug-in: progress texts, then (success, text). Both on the main thread.
  std::function<void(std::function<void(QString)>, std::function<void(bool, QString)>)> figmaInstallAndLaunch;

  static PluginsSheetHooks& shared();
};

// One plug-in's row: its texts, its switch and, for the design tool and
// three.js, their controls.
class PluginRow : public QWidget {
  Q_OBJECT

 public:
  // How long after a change the switch shows the stored value again, and
  // how long "Copied" stays.
  static constexpr int kSettleMs = 600;
  static constexpr int kCopiedMs = 3000;
  static constexpr double kAddonBudgetSeconds = 2;

  explicit PluginRow(Plugin p, QWidget* parent = nullptr);

  const Plugin p;
  bool on() const { return on_; }
  bool checking() const { return checking_; }
  const std::optional<QString>& why() const { return why_; }
  bool copied() const { return copied_; }
  bool showSetup() const { return showSetup_; }
  QAbstractButton* toggle() const { return switch_; }
  // The user flips the switch (or a correction sets it).
  void setOn(bool on);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void changed(bool on);
  void refresh();
  void copySetup();
  void figmaPressed();
  void fetchLiveCount();

  bool on_;
  bool copied_ = false;
  bool showSetup_ = false;
  bool checking_ = false;
  std::optional<QString> why_;
  bool figmaBusy_ = false;
  std::optional<QString> figmaStatus_;
  std::optional<int> figmaLiveCount_;
  bool figmaRegistered_ = false;

  QAbstractButton* switch_ = nullptr;
  QLabel* checkingLabel_ = nullptr;
  QLabel* whyLabel_ = nullptr;
  QWidget* figma_ = nullptr;
  QLabel* figmaLive_ = nullptr;
  PenButton* figmaButton_ = nullptr;
  QLabel* figmaStatusLabel_ = nullptr;
  PenButton* copyButton_ = nullptr;
  PenButton* viewButton_ = nullptr;
  QWidget* threeBox_ = nullptr;
  QScrollArea* setupBox_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class PluginsSheet : public QWidget {
  Q_OBJECT

 public:
  explicit PluginsSheet(BoardWindowModel& model, QWidget* parent = nullptr);
  QList<PluginRow*> rows() const { return rows_; }

 private:
  BoardWindowModel& m_;
  QList<PluginRow*> rows_;
};
