#pragma once

#include "app/AppDelegateMenu.h"
#include "boardclient/API.h"
#include "platform/MainQueue.h"
#include "platform/Subscription.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <vector>

class QAction;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// The one application object: it owns the tray icon and its menu, the toast
// slot, the kesp flow's windows and the recording state; it runs the launch
// sequence and the shut-down. Main thread only.
class AppDelegate : public QObject {
  Q_OBJECT

 public:
  // What the delegate asks of the subsystems around it, one group per
  // subsystem, so a test fills only the group it needs. The launch sequence
  // and the menu call these; one that is not set does nothing (or answers
  // false / nothing), so the shell runs before every subsystem is in place.
  struct Hooks {
    // The launch's background services: start at login (switched on once on
    // the first launch), the speech model, the daily clean-up of old media
    // and talk folders, the agent files.
    struct Launch {
      std::function<void()> ensureLoginItem;
      std::function<void()> prepareSpeech;
      std::function<void()> startRetention;
      std::function<void()> runAgentSetup;
    } launch;

    // The board: its status line, shown under "Open board"; its refresh and
    // start at launch; its stop on quit (bounded, about 1 s); its address,
    // the project list, the usage switch, and making sure the feedback
    // project exists (with so many tries, then `done`).
    struct Board {
      std::function<QAction*()> statusItem;
      std::function<void()> updateMenu;
      std::function<void()> start;
      std::function<void()> stop;
      std::function<QString()> base;
      std::function<void(std::function<void(std::optional<std::vector<Project>>)>)> fetchProjects;
      std::function<void(bool off)> postUsage;
      std::function<void(int tries, std::function<void()> done)> ensureFeedbackProject;
    } board;

    // The tap key and the global shortcuts: wiring their callbacks to the
    // delegate, starting them (answers whether the global shortcuts run),
    // what the titles read of them, and the hot-key fallback. Calls the given
    // function on the main thread after every change of the accessibility
    // permission, for as long as the subscription is kept.
    struct Shortcuts {
      std::function<void(AppDelegate&)> wire;
      std::function<bool()> start;
      std::function<StatusMenu::TapUI()> tapUI;
      std::function<void()> updateF9;
      std::function<platform::Subscription(std::function<void()>)> observeAccessibility;
    } shortcuts;

    // The sync service: whether an address is set, the signed-in e-mail,
    // whether the first-run sign-in gate is on, the profile name, an invite
    // kept while signed out and joined once signed in, and the account
    // actions. Deleting the account asks the person first
    // (`confirmDeletion`, given the e-mail address), then `sendDeletion`
    // reports none or the failure's sentence.
    struct Sync {
      std::function<bool()> configured;
      std::function<std::optional<QString>()> signedInEmail;
      std::function<bool()> signInGateOn;
      std::function<void()> ensureCloudName;
      std::function<void()> joinWaitingInvite;
      std::function<void()> signIn;
      std::function<void()> signOut;
      std::function<bool(const QString& email)> confirmDeletion;
      std::function<void(std::function<void(std::optional<QString> failure)>)> sendDeletion;
    } sync;

    // The board window: shown with no project and no kesp; with its settings
    // sheet; put out of sight when it is up (the guide then opens alone).
    struct Windows {
      std::function<void()> showBoard;
      std::function<void()> showSettingsSheet;
      std::function<void()> hideBoard;
    } windows;

    // The onboarding guide: starts a new one (and answers true), closes the
    // shown one; the permission guide beside the desktop's settings.
    struct Guide {
      std::function<bool()> start;
      std::function<void()> close;
      std::function<void(const QString& anchor)> askPermission;
      // What the shown guide follows: its set-up window, the kesp flow, a
      // wrong modifier tap, and changed keys.
      std::function<void()> openSetup;
      std::function<void()> pointing;
      std::function<void()> recording;
      std::function<void(const QRectF& notePanel)> writing;
      std::function<void(const QRectF& notePanel)> avoid;
      std::function<void(const QString& project, const QString& projectName, std::optional<qint64> id, bool withRecording)>
          saved;
      std::function<void()> cancelled;
      std::function<void(const QString& key)> wrongKey;
      std::function<void()> refreshKeys;
      // The tray menu opened: the guide's hint pointing at the tray has done its work.
      std::function<void()> trayMenuOpened;
    } guide;

    // Replay: running now, start, switch; and a video's sound that a
    // recording muted, restored on quit.
    struct Replay {
      std::function<bool()> running;
      std::function<void()> start;
      std::function<void(const std::optional<QString>& reason)> stop;
      // Wires the recorder's state reports (running, and why not) to the delegate.
      std::function<void(std::function<void(bool, const std::optional<QString>&)>)> observe;
      std::function<void()> unmuteRecordedVideo;
    } replay;

    // The kesp flow: a trigger, the menu's "New kesp", a recording, a kesp
    // about ostrevin itself, bringing a note panel back, laying it out again.
    struct Kesp {
      std::function<void(bool fromMenus)> optionTap;
      std::function<void()> startNote;
      std::function<void()> newRecording;
      std::function<void()> reportProblem;
      std::function<void(QWidget* note)> revealOpenNote;
      std::function<void()> relayoutNote;
      // Offers the kesps the board did not take earlier.
      std::function<void()> offerDrafts;
    } kesp;

    // Permissions and the desktop; tests replace these.
    struct Desktop {
      std::function<bool()> accessibilityGranted;
      std::function<bool()> screenRecordingGranted;
      std::function<bool()> trayAvailable;
      std::function<void(const QString& path)> openFile;
      std::function<void(const QUrl& url)> openUrl;
      std::function<void()> terminate;
      std::function<void()> relaunch;
      // Right after the icon is shown: sends it to the tray at once rather
      // than when the launch sequence is over, then starts the desktop
      // services the rest of the launch uses.
      std::function<void()> iconShown;
    } desktop;
  };

  // The real services: permissions from the platform, the board client, the
  // desktop's opener, quitting the event loop.
  static Hooks defaultHooks();

  explicit AppDelegate(Hooks hooks = defaultHooks(), QObject* parent = nullptr);
  ~AppDelegate() override;

  Hooks hooks;

  // --- State (main thread) ---------------------------------------------------
  std::unique_ptr<QSystemTrayIcon> status;  // made by the launch sequence
  std::vector<Project> projects;            // as last fetched by refreshProjects
  bool busy = false;                        // a kesp or a recording is under way
  QPointer<QWidget> overlay;                // the one pointing overlay
  QPointer<QWidget> note;                   // the one note panel
  QPointer<QWidget> toastWindow;            // the toast or the after-save bar
  QAction* replayItem = nullptr;
  QAction* newNoteItem = nullptr;
  QAction* newRecordingItem = nullptr;
  QAction* openBoardItem = nullptr;
  QAction* usageItem = nullptr;
  QAction* accountItem = nullptr;
  QMenu* accountMenu = nullptr;
  QAction* replayWhy = nullptr;
  std::optional<QString> replayError;
  QAction* copyOnSaveItem = nullptr;
  bool guideShown = false;  // the onboarding guide is on screen
  int replayRestarts = 0;
  QAction* screenPermItem = nullptr;
  QAction* axPermItem = nullptr;
  QAction* permWhy = nullptr;
  QAction* reportLinkItem = nullptr;
  bool menuOpen = false;             // the status menu is open
  QPointer<QMenu> popupMenu;         // a board popup menu that is tracking
  bool recOn = false;                // recording mode
  bool recVideoMuted = false;        // a video's sound is muted for the recording
  bool recAutoMuted = false;         // the automatic mute at the start was tried
  struct PendingAttach {
    QString project;
    qint64 id = 0;
    QString title;
  };
  std::optional<PendingAttach> pendingAttach;  // the kesp the next capture joins

  QMenu* statusMenu() const { return statusMenu_.get(); }
  QMenu* settingsMenu() const { return settingsMenu_; }
  QMenu* helpMenu() const { return helpMenu_; }
  // The Settings submenu's update item (absent when updates are off) and the Help one.
  QAction* settingsUpdatesItem() const { return settingsUpdatesItem_; }
  QAction* helpUpdatesItem() const { return helpUpdatesItem_; }
  // The tray icon's title ("● REC", "●" or nothing) and tooltip.
  QString statusTitle() const { return statusTitle_; }
  QString statusTooltip() const { return statusTooltip_; }
  // Whether the global shortcuts run (the launch sequence's answer).
  bool shortcutsRunning() const { return shortcutsRunning_; }

  // --- The application ------------------------------------------------------
  void applicationDidFinishLaunching();
  // Opened again while running: the board window.
  bool applicationShouldHandleReopen();
  // The shut-down: a muted video gets its sound back, the board stops.
  void applicationWillTerminate();
  // Before a menu opens (the status menu or one of its submenus).
  void menuNeedsUpdate(QMenu* menu);
  // Pops the status menu up at the pointer, as a click on the tray icon does.
  void popUpStatusMenu();

  // --- Menu actions ------------------------------------------------------------
  void newNote();
  void newRecording();
  void openBoard();
  void openSettingsSheet();
  void showTutorialMenu();
  void reportProblem();
  void openAcknowledgements();
  void openPermission(QAction* sender);
  void toggleCopyOnSave();
  void toggleUsage();
  void toggleReportLink();
  void openStats();
  void signIn();
  void signOut();
  void deleteAccount();
  void toggleReplay();
  // Replay's state report: a restart after the system stopped it, or the reason shown.
  void replayChanged(bool running, const std::optional<QString>& reason);
  void restart();
  void quit();

  // --- Offered to the other subsystems --------------------------------------------
  void refreshProjects();
  // The guide, asked for by the person, opens alone: an open board window is
  // closed first. A guide the launch opens on its own leaves a board window
  // the person opened (a kesp link, the tray) where it is.
  enum class CoachBoard { close, keep };
  void showCoach(CoachBoard board = CoachBoard::close);
  void revealOpenNote(QWidget* notePanel);
  void updateTapUI();
  void updateStatusBar();
  void updatePermUI();
  void updateReplayUI();
  void updateAccountUI();
  void optionTap(bool fromMenus);
  void updateF9();
  // Shows `text` near the bottom of the screen under the pointer for 2.6 s;
  // `ok` picks the ok or the error mark.
  void toast(const QString& text, bool ok);
  // Puts `window` in the toast slot, ordering out what was there.
  void showInToastSlot(QWidget* window);
  // `copyOnSave`: true unless a Boolean false is stored.
  bool copyOnSave() const;
  // Whether holding Control and moving may start a recording now.
  bool holdToDrawAllowed(bool unifiedHoldDraw, bool recorderCapturing) const;

  // The bundle's acknowledgements file, when there is one.
  static std::optional<QString> acknowledgementsPath();

 private:
  void buildStatusMenu();
  QMenu* makeSettingsMenu();
  void buildHelpMenu();
  void insertBoardStatusItem();
  void createStatusItem();
  void refreshTrayIcon();
  void earlyGuideForMissingPermission();
  void firstRunWindow();
  // The guide the launch opens on its own, once the person is neither
  // pointing nor writing a note.
  void showCoachWhenFree();
  bool signInGateBlocks() const;

  // A delayed step on the main queue; cancelled when the application ends.
  void later(platform::Millis delay, std::function<void()> fn);
  void cancelPendingTimers();

  std::unique_ptr<QMenu> statusMenu_;
  QMenu* settingsMenu_ = nullptr;
  QMenu* helpMenu_ = nullptr;
  QAction* settingsUpdatesItem_ = nullptr;
  QAction* helpUpdatesItem_ = nullptr;
  QString statusTitle_;
  QString statusTooltip_ = StatusMenu::kInitialTooltip;
  bool shortcutsRunning_ = false;
  bool launched_ = false;
  bool terminated_ = false;
  platform::Subscription accessibilityWatch_;
  std::set<platform::TimerId> pendingTimers_;
};
