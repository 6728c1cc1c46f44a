#pragma once

#include <QString>

#include <optional>

// The status menu's fixed texts and the rules that title its items, kept
// apart from the widgets so they read as tables.
namespace StatusMenu {

inline const QString kNewKesp = QStringLiteral("New kesp");
inline const QString kNewKespInitial = QStringLiteral("New kesp (tap Alt)");
inline const QString kNewRecording = QStringLiteral("New recording");
inline const QString kFinishRecording = QStringLiteral("Finish recording");
inline const QString kOpenBoard = QStringLiteral("Open board");
inline const QString kSettings = QStringLiteral("Settings");
inline const QString kHelp = QStringLiteral("Help");
inline const QString kRestart = QStringLiteral("Restart ostrevin");
inline const QString kQuit = QStringLiteral("Quit ostrevin");
inline const QString kOpenSettings = QStringLiteral("Open Settings\u2026");
inline const QString kCheckForUpdates = QStringLiteral("Check for Updates\u2026");
inline const QString kReplayOff = QStringLiteral("Replay: Off");
inline const QString kScreenRecording = QStringLiteral("Screen Recording");
inline const QString kAccessibility = QStringLiteral("Accessibility");
inline const QString kPermWhy = QStringLiteral("After allowing, use Restart ostrevin");
inline const QString kCopyOnSave = QStringLiteral("Copy each kesp when saved");
inline const QString kShareUsage = QStringLiteral("Share usage numbers");
inline const QString kReportLink = QStringLiteral("Show \u201CReport this kesp box\u201D link");
inline const QString kHowItWorks = QStringLiteral("How ostrevin works");
inline const QString kReportProblem = QStringLiteral("Report a problem with ostrevin");
inline const QString kAcknowledgements = QStringLiteral("Acknowledgements");
inline const QString kSignInToShare = QStringLiteral("Sign in to share projects\u2026");
inline const QString kSyncNotSetUp = QStringLiteral("Sign in: sync is not set up yet");
inline const QString kSignOut = QStringLiteral("Sign out");
inline const QString kDeleteAccount = QStringLiteral("Delete my account\u2026");
inline const QString kScreenPermTip =
    QStringLiteral("For the screenshot and clips. Opens the desktop's privacy settings.");
inline const QString kAxPermTip =
    QStringLiteral("To see what you point at. Opens the desktop's accessibility settings.");
inline const QString kInitialTooltip = QStringLiteral("ostrevin: tap Alt for a kesp");
// `how` when no tap key and no kesp shortcut start a kesp.
inline const QString kHowNone = QStringLiteral("none");

// What the titles read of the tap key and the global shortcuts.
struct TapUI {
  QString how = kHowNone;                 // how a kesp starts, "none" when nothing does
  std::optional<QString> recordShortcut;  // the record action's shortcut label, absent when cleared
  bool unifiedHoldDraw = false;           // tap key and draw modifier are both Ctrl
  QString drawModifierSymbol;             // "Shift", "Ctrl" or "Super"; empty when the draw modifier is off
  QString recordKeyName = QStringLiteral("R");    // the pointing record key's name
  std::optional<QString> boardShortcut;   // the board action's shortcut label, absent when cleared
};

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
