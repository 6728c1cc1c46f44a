#pragma once

#include <QString>

#include <optional>

// The status menu's fixed texts and the rules that title its items, kept
// apart from the widgets so they read as tables.
namespace StatusMenu {

extern const QString kNewKesp;
extern const QString kNewKespInitial;
extern const QString kNewRecording;
extern const QString kFinishRecording;
extern const QString kOpenBoard;
extern const QString kSettings;
extern const QString kHelp;
extern const QString kRestart;
extern const QString kQuit;
extern const QString kOpenSettings;
extern const QString kCheckForUpdates;
extern const QString kReplayOff;
extern const QString kScreenRecording;
extern const QString kAccessibility;
extern const QString kPermWhy;
extern const QString kCopyOnSave;
extern const QString kShareUsage;
extern const QString kReportLink;
extern const QString kHowItWorks;
extern const QString kReportProblem;
extern const QString kAcknowledgements;
extern const QString kSignInToShare;
extern const QString kSyncNotSetUp;
extern const QString kSignOut;
extern const QString kDeleteAccount;
extern const QString kScreenPermTip;
extern const QString kAxPermTip;
extern const QString kInitialTooltip;
// `how` when no tap key and no kesp shortcut start a kesp.
extern const QString kHowNone;

// What the titles read of the tap key and the global shortcuts.
struct TapUI {
  QString how = kHowNone;                 // how a kesp starts, "none" when nothing does
  std::optional<QString> recordShortcut;  // the record action's shortcut label, absent when cleared
  bool unifiedHoldDraw = false;           // holding Ctrl and moving records from anywhere
  QString drawModifierSymbol;             // "Shift", "Ctrl" or "Super"; empty when the draw modifier is off
  QString recordKeyName = QStringLiteral("R");    // the pointing record key's name
  std::optional<QString> boardShortcut;   // the board action's shortcut label, absent when cleared
};

// The keys the titles may name. Without the event tap no global shortcut is
// heard: the record and board shortcuts go, and a kesp starts by the tap key
// (its own listener) or else the fallback hot key when it was grabbed. A
// title never names a key that does nothing.
TapUI heardKeys(TapUI tap, bool tapRunning, bool howIsTapKey, const std::optional<QString>& fallbackKey);

QString newNoteTitle(const QString& how);
QString recordingTitle(const TapUI& tap, bool recOn);
QString boardTitle(const std::optional<QString>& boardShortcut);

// The status button's look: what its title shows and its tooltip.
enum class StatusLook { plain, replay, recording };
StatusLook statusLook(bool recOn, bool replayRunning, bool replayOn);
// "● REC", "●" or nothing.
QString statusTitle(StatusLook look);
QString statusTooltip(StatusLook look, const QString& how);

QString screenPermTitle(bool granted);
QString axPermTitle(bool granted);

QString versionTitle(const QString& version);

// The Replay switch and the line under it.
QString replayTitle(bool on);
QString replayWhyTitle(bool screenRecordingGranted, const std::optional<QString>& replayError, bool replayOn,
                       bool replayRunning);

// The account item's three looks.
enum class AccountLook { noSync, signedIn, signedOut };
AccountLook accountLook(bool syncConfigured, bool signedIn);
QString accountTitle(AccountLook look, const QString& email);

}  // namespace StatusMenu
