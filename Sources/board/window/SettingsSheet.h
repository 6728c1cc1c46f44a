#pragma once

#include "board/window/BoardWindowModel.h"
#include "board/window/SettingsRules.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;
class Shortcuts;
class TapKey;
namespace platform {
class Permissions;
}

// The settings page of the board window: the General, Shortcuts and
// Permissions cards. No setting belongs to the sheet: each control writes
// the user default or calls the service that owns the setting.
class SettingsSheet : public QWidget {
  Q_OBJECT

 public:
  // The services the sheet calls; the application sets those it owns. An
  // unset one does nothing (or reads as off).
  struct Services {
    std::function<bool()> startAtLogin;
    std::function<void(bool)> setStartAtLogin;
    std::function<void()> toggleUsage;
    std::function<void()> toggleReportLink;
    std::function<void(bool)> setNews;
    std::function<void()> updateTapUI;
    std::function<void()> relaunch;
    std::function<void(const QString& page)> askPermission;
    std::function<void(const QString& page)> openSettingsPage;
    std::function<void(std::function<void(qint64 bytes, qint64 doneMediaBytes, qint64 projects)>)> fetchStorage;
    struct Pruned {
      qint64 removedFiles = 0, freedBytes = 0, bytes = 0, doneMediaBytes = 0;
    };
    std::function<void(int days, std::function<void(const Pruned&)>)> prune;
    std::function<bool()> updatesEnabled;
    std::function<QString()> version;
    std::function<void()> checkForUpdates;
    // The shared shortcuts, tap key and permissions, unless a test gives others.
    Shortcuts* shortcuts = nullptr;
    TapKey* tapKey = nullptr;
    platform::Permissions* permissions = nullptr;
  };
  // The standard services, with the board's own storage calls; the
  // application adds its own.
  static Services& services();

  // What the sheet shows, read when it is made.
  struct State {
    QString tap;
    bool startAtLogin = false;
    bool usage = false;
    bool news = false;
    bool reportLink = true;
    int doneMediaDays = 30;
    qint64 storageBytes = 0, doneMediaBytes = 0, storageProjects = 0;
    bool pruning = false;
    std::optional<QString> prunedNote;
    bool shotOn = false, axOn = false;
    SettingsRules::VoiceStatus micStatus = SettingsRules::VoiceStatus::notDetermined;
    SettingsRules::VoiceStatus speechStatus = SettingsRules::VoiceStatus::notDetermined;
  };

  explicit SettingsSheet(BoardWindowModel& model, QWidget* parent = nullptr);
  ~SettingsSheet() override;

  const State& state() const { return state_; }

  // --- What the controls do ---------------------------------------------------
  void setStartAtLogin(bool on);
  void setUsage(bool on);
  void setNews(bool on);
  void setReportLink(bool on);
  // Keeps a typed sync address; false, with the field showing why, when it is none.
  bool setSyncAddress(const QString& typed);
  void setTap(const QString& value);
  void setDoneMediaDays(int days);
  void setDrawModifier(DrawModifier modifier);
  void prune();
  void resetShortcuts();
  void askVoice(bool speech);
  void close();
  // The storage figures afresh; runs when the sheet comes into view.
  void refreshStorage();
  // Everything that may change while the application is in the background.
  void activationRefresh();

  // The scrolling column's rows, made again from the values.
  void rebuild();
  QWidget* content() const { return content_; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void scheduleRebuild();
  void fitScroll();
  QWidget* generalCard();
  QWidget* shortcutsCard();
  QWidget* permissionsCard();
  SettingsRules::VoiceStatus voiceStatus(bool speech, SettingsRules::VoiceStatus was) const;

  BoardWindowModel& m_;
  Services s_;
  State state_;
  QScrollArea* scroll_ = nullptr;
  QWidget* content_ = nullptr;
  bool rebuildQueued_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
