#pragma once

#include "keys/Shortcuts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

// What the settings sheet shows, as plain functions of its values: the
// choice tables, the storage line, which rows are there and what the
// permission rows offer.
namespace SettingsRules {

template <typename T>
struct Choice {
  QString title;
  T value;
};

// The "New kesp" row's tap-key choices, stored under `tapKey`.
const QList<Choice<QString>>& tapChoices();
// The "Old Done/Canceled media" ages in days, stored under `doneMediaDays`; 0 is never.
const QList<Choice<int>>& mediaChoices();
// The "Draw & record" modifier choices.
const QList<Choice<DrawModifier>>& drawChoices();
// The index of a stored day count among the media choices; a count that is
// none of them shows as the nearest longer age, or "Forever" past the last.
int mediaIndex(int days);

// The text under "Old Done/Canceled media".
QString storageSubtitle(const std::optional<QString>& prunedNote, qint64 bytes, qint64 doneMediaBytes,
                        qint64 projects);
// The result line of a prune.
QString prunedNote(int days, qint64 removedFiles, qint64 freedBytes);

// The reset row shows unless every shortcut is at its default and the tap key is Ctrl.
bool showResetRow(bool shortcutsAtDefault, const QString& tap);
QString drawSubtitle(const QString& tap, DrawModifier modifier);
// The General card's row titles, in order; "Update emails" only when signed in.
QStringList generalTitles(bool signedIn);
// "Current version: ostrevin " and the version.
QString updatesSubtitle(const QString& version);

// A voice permission as the sheet sees it.
enum class VoiceStatus { notDetermined, denied, authorised };
// What a permission row's control shows: "On", or its button's title.
QString restartPermControl(bool on);
QString voicePermControl(VoiceStatus status);
// The restart row stands between Accessibility and Microphone while either
// of the two restart permissions is off.
bool showRestartRow(bool shotOn, bool axOn);

// The sheet's fixed texts.
namespace Texts {
inline const QString kTitle = QStringLiteral("Settings");
inline const QString kGeneral = QStringLiteral("General");
inline const QString kShortcuts = QStringLiteral("Shortcuts");
inline const QString kPermissions = QStringLiteral("Permissions");
inline const QString kStartAtLogin = QStringLiteral("Start at login");
inline const QString kStartAtLoginSub = QStringLiteral("Open ostrevin automatically when you log in.");
inline const QString kUpdates = QStringLiteral("Updates");
inline const QString kCheckForUpdates = QStringLiteral("Check for Updates…");
inline const QString kDevBuild = QStringLiteral("Dev build");
inline const QString kUsage = QStringLiteral("Share usage numbers");
inline const QString kUsageSub = QStringLiteral("Counts only (kesps made, days used), never text or pictures.");
inline const QString kNews = QStringLiteral("Update emails");
inline const QString kNewsSub = QStringLiteral("Emails about new versions and feedback.");
inline const QString kReportLink = QStringLiteral("\u201CReport this kesp box\u201D link");
inline const QString kReportLinkSub = QStringLiteral("Show the feedback link inside the kesp box.");
inline const QString kMedia = QStringLiteral("Old Done/Canceled media");
inline const QString kCleanUp = QStringLiteral("Clean up now");
inline const QString kCleaning = QStringLiteral("Cleaning…");
inline const QString kStorageHint =
    QStringLiteral("Strip heavy clips & frames from old Done/Canceled kesps (open kesps stay untouched).");
inline const QString kNewKesp = QStringLiteral("New kesp");
inline const QString kNewKespSub = QStringLiteral("Start pointing in any app.");
inline const QString kRecordKey = QStringLiteral("Record key");
inline const QString kRecordKeySub = QStringLiteral("Press while pointing to start recording.");
inline const QString kDraw = QStringLiteral("Draw & record");
inline const QString kDrawAnywhere = QStringLiteral("Hold and move mouse from anywhere or while recording.");
inline const QString kDrawPointing = QStringLiteral("Hold and move mouse while pointing or recording.");
inline const QString kDirect = QStringLiteral("Direct recording shortcut");
inline const QString kDirectSub = QStringLiteral("Global shortcut to start or stop recording.");
inline const QString kOpenBoard = QStringLiteral("Open board");
inline const QString kOpenBoardSub = QStringLiteral("Bring the ostrevin board to the front.");
inline const QString kNone = QStringLiteral("None");
inline const QString kSetShortcut = QStringLiteral("Set shortcut");
inline const QString kReset = QStringLiteral("Reset shortcuts to defaults");
inline const QString kFootnote =
    QStringLiteral("Replay and other extras are on the Plugins page. Light or dark is at the bottom of the sidebar.");
inline const QString kClose = QStringLiteral("Close");
inline const QString kScreen = QStringLiteral("Screen Recording");
inline const QString kScreenSub = QStringLiteral("Permission for screenshots and clips.");
inline const QString kAx = QStringLiteral("Accessibility");
inline const QString kAxSub = QStringLiteral("Permission to see what you point at.");
inline const QString kMic = QStringLiteral("Microphone");
inline const QString kMicSub = QStringLiteral("Records your voice during recordings.");
inline const QString kSpeech = QStringLiteral("Speech Recognition");
inline const QString kSpeechSub = QStringLiteral("Transcribes voice recordings on this computer.");
inline const QString kRestartHint = QStringLiteral("After allowing, restart ostrevin.");
inline const QString kRestart = QStringLiteral("Restart ostrevin");
inline const QString kOn = QStringLiteral("On");
inline const QString kAllowRestart = QStringLiteral("Allow…");
inline const QString kAllow = QStringLiteral("Allow");
inline const QString kOpenSettings = QStringLiteral("Settings…");
}  // namespace Texts

}  // namespace SettingsRules
