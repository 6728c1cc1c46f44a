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
QString drawSubtitle(const QString& tap, DrawModifier modifier, bool recordFromAnywhere);
// The "Record from anywhere" row shows where it applies: Ctrl taps and Ctrl draws.
bool showRecordFromAnywhere(const QString& tap, DrawModifier modifier);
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
extern const QString kTitle;
extern const QString kGeneral;
extern const QString kShortcuts;
extern const QString kPermissions;
extern const QString kStartAtLogin;
extern const QString kStartAtLoginSub;
extern const QString kUpdates;
extern const QString kCheckForUpdates;
extern const QString kDevBuild;
extern const QString kUsage;
extern const QString kUsageSub;
extern const QString kNews;
extern const QString kNewsSub;
extern const QString kReportLink;
extern const QString kReportLinkSub;
extern const QString kMedia;
extern const QString kCleanUp;
extern const QString kCleaning;
extern const QString kStorageHint;
extern const QString kNewKesp;
extern const QString kNewKespSub;
extern const QString kRecordKey;
extern const QString kRecordKeySub;
extern const QString kDraw;
extern const QString kDrawAnywhere;
extern const QString kDrawPointing;
extern const QString kRecordFromAnywhere;
extern const QString kRecordFromAnywhereSub;
extern const QString kDirect;
extern const QString kDirectSub;
extern const QString kOpenBoard;
extern const QString kOpenBoardSub;
extern const QString kNone;
extern const QString kSetShortcut;
extern const QString kReset;
extern const QString kFootnote;
extern const QString kClose;
extern const QString kScreen;
extern const QString kScreenSub;
extern const QString kAx;
extern const QString kAxSub;
extern const QString kMic;
extern const QString kMicSub;
extern const QString kSpeech;
extern const QString kSpeechSub;
extern const QString kRestartHint;
extern const QString kRestart;
extern const QString kOn;
extern const QString kAllowRestart;
extern const QString kAllow;
extern const QString kOpenSettings;
extern const QString kSyncAddress;
extern const QString kSyncAddressSub;
extern const QString kSyncAddressFromEnv;
extern const QString kSyncAddressPlaceholder;
extern const QString kSyncAddressBad;
}  // namespace Texts

// The defaults key of the sync address.
extern const QString kSyncAddressKey;

// The sync address as the settings keep it (`cloudURL`): "" (none: sync is
// off, the default), "off", or an http or https address without its
// trailing "/"; nothing, with `problem` set, for anything else typed.
std::optional<QString> syncAddressValue(const QString& typed, QString* problem);

}  // namespace SettingsRules
