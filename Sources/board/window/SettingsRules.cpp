/*
 * The decisions behind the settings sheet, kept apart from its widgets: the tables its choices
 * come from, the wording of its status lines, the conditions for its optional rows and the check
 * of a typed sync address. Results depend on the arguments and on constant tables and texts alone.
 * Some functions lean on the tables' contents: the row conditions compare with the stored value
 * "control", and mediaIndex needs the ages in rising order with "Forever" last.
 */
#include "board/window/SettingsRules.h"

#include "boardhost/Retention.h"

#include <QUrl>

// The texts SettingsRules.h names, made once at start rather than in every file that includes it.
namespace SettingsRules::Texts {
// A const at namespace scope is private to its source file unless declared extern before, so these
// can be linked from elsewhere only because the header is included above. The order of such
// initialisations between source files is not fixed, so static initialisers in other files must
// not read them.
const QString kSyncAddress = QStringLiteral("Sync address");
const QString kSyncAddressSub =
    QStringLiteral("The sync service shared projects go through: an https address, or empty for none. "
                   "The board syncs there from ostrevin's next start.");
const QString kSyncAddressFromEnv = QStringLiteral("Set by the environment (KESP_CLOUD): ");
const QString kSyncAddressPlaceholder = QStringLiteral("https://sync.example.org");
const QString kSyncAddressBad = QStringLiteral("Type an address such as https://sync.example.org, or leave it empty");
const QString kTitle = QStringLiteral("Settings");
const QString kGeneral = QStringLiteral("General");
const QString kShortcuts = QStringLiteral("Shortcuts");
const QString kPermissions = QStringLiteral("Permissions");
const QString kStartAtLogin = QStringLiteral("Start at login");
const QString kStartAtLoginSub = QStringLiteral("Open ostrevin automatically when you log in.");
const QString kUpdates = QStringLiteral("Updates");
const QString kCheckForUpdates = QStringLiteral("Check for Updates…");
const QString kDevBuild = QStringLiteral("Dev build");
const QString kUsage = QStringLiteral("Share usage numbers");
const QString kUsageSub = QStringLiteral("Counts only (kesps made, days used), never text or pictures.");
// Also part of a widget name: the sheet looks for "row." plus this text to learn whether the row
// is there. A row named in another way would make it rebuild on model changes while signed in.
const QString kNews = QStringLiteral("Update emails");
const QString kNewsSub = QStringLiteral("Emails about new versions and feedback.");
const QString kReportLink = QStringLiteral("\u201CReport this kesp box\u201D link");
const QString kReportLinkSub = QStringLiteral("Show the feedback link inside the kesp box.");
const QString kMedia = QStringLiteral("Old Done/Canceled media");
const QString kCleanUp = QStringLiteral("Clean up now");
const QString kCleaning = QStringLiteral("Cleaning…");
const QString kStorageHint =
    QStringLiteral("Strip heavy clips & frames from old Done/Canceled kesps (open kesps stay untouched).");
const QString kNewKesp = QStringLiteral("New kesp");
const QString kNewKespSub = QStringLiteral("Start pointing in any app.");
const QString kRecordKey = QStringLiteral("Record key");
const QString kRecordKeySub = QStringLiteral("Press while pointing to start recording.");
const QString kDraw = QStringLiteral("Draw & record");
// drawSubtitle picks between this and kDrawPointing.
const QString kDrawAnywhere = QStringLiteral("Hold and move mouse from anywhere or while recording.");
const QString kDrawPointing = QStringLiteral("Hold and move mouse while pointing or recording.");
const QString kRecordFromAnywhere = QStringLiteral("Record from anywhere");
const QString kRecordFromAnywhereSub =
    QStringLiteral("Holding Ctrl and moving the mouse in any program records the screen and the microphone. "
                   "Off, Ctrl-click, Ctrl-scroll and Ctrl-drag stay the programs' own.");
const QString kDirect = QStringLiteral("Direct recording shortcut");
const QString kDirectSub = QStringLiteral("Global shortcut to start or stop recording.");
const QString kOpenBoard = QStringLiteral("Open board");
const QString kOpenBoardSub = QStringLiteral("Bring the ostrevin board to the front.");
const QString kNone = QStringLiteral("None");
const QString kSetShortcut = QStringLiteral("Set shortcut");
const QString kReset = QStringLiteral("Reset shortcuts to defaults");
const QString kFootnote =
    QStringLiteral("Replay and other extras are on the Plugins page. Light or dark is at the bottom of the sidebar.");
const QString kClose = QStringLiteral("Close");
const QString kScreen = QStringLiteral("Screen capture");
const QString kScreenSub = QStringLiteral("Screenshots and clips, read from the X display: on whenever ostrevin runs on X11.");
const QString kAx = QStringLiteral("Accessibility");
const QString kAxSub = QStringLiteral("Permission to see what you point at.");
const QString kMic = QStringLiteral("Microphone");
const QString kMicSub = QStringLiteral("Records your voice during recordings.");
const QString kSpeech = QStringLiteral("Speech Recognition");
const QString kSpeechSub = QStringLiteral("Transcribes voice recordings on this computer.");
const QString kRestartHint = QStringLiteral("After allowing, restart ostrevin.");
const QString kRestart = QStringLiteral("Restart ostrevin");
const QString kOn = QStringLiteral("On");
// Differs from kAllow by the ellipsis: this one is for the permissions that need a restart, kAllow
// for the voice permissions.
const QString kAllowRestart = QStringLiteral("Allow…");
const QString kAllow = QStringLiteral("Allow");
const QString kOpenSettings = QStringLiteral("Settings…");
}  // namespace SettingsRules::Texts

namespace SettingsRules {

// Built on the first call and kept until the program ends, so the reference stays valid. The
// second text of each pair is the one stored: a title can be reworded freely, but a changed value
// would no longer match settings already saved.
const QList<Choice<QString>>& tapChoices() {
  static const QList<Choice<QString>> table = {
      {QStringLiteral("Tap Ctrl"), QStringLiteral("control")},
      {QStringLiteral("Tap left Alt"), QStringLiteral("left")},
      {QStringLiteral("Tap right Alt"), QStringLiteral("right")},
      {QStringLiteral("Tap either Alt"), QStringLiteral("tap")},
      {QStringLiteral("Custom shortcut"), QStringLiteral("off")},
  };
  return table;
}

// Keep the ages rising and the 0 last: mediaIndex takes the first age that is long enough and
// treats the last entry as "Forever".
const QList<Choice<int>>& mediaChoices() {
  static const QList<Choice<int>> table = {
      {QStringLiteral("7 days"), 7},
      {QStringLiteral("30 days"), 30},
      {QStringLiteral("90 days"), 90},
      {QStringLiteral("Forever"), 0},
  };
  return table;
}

const QList<Choice<DrawModifier>>& drawChoices() {
  static const QList<Choice<DrawModifier>> table = {
      {QStringLiteral("Shift"), DrawModifier::shift},
      {QStringLiteral("Ctrl"), DrawModifier::control},
      {QStringLiteral("Super"), DrawModifier::command},
      {QStringLiteral("Off"), DrawModifier::off},
  };
  return table;
}

// Examples: 30 gives index 1, an exact match; 10 also gives 1, since 7 is too short and 30 is the
// first age to reach it; 120 passes every age and gives 3, "Forever". Zero and negative counts
// give 3 as well.
int mediaIndex(int days) {
  const auto& t = mediaChoices();
  if (days < 1) return static_cast<int>(t.size()) - 1;
  // The 0 of "Forever" can't match in this loop, as days is at least 1 here.
  for (int i = 0; i < t.size(); ++i)
    if (t[i].value >= days) return i;
  return static_cast<int>(t.size()) - 1;
}

// The note of a finished prune goes before everything else, then the hint when there are no
// projects, then the figures. One project reads "across 1 project (", two read "across 2 projects
// (".
QString storageSubtitle(const std::optional<QString>& prunedNote, qint64 bytes, qint64 doneMediaBytes,
                        qint64 projects) {
  if (prunedNote) return *prunedNote;
  if (projects < 1) return Texts::kStorageHint;
  return QStringLiteral("Using ") + Retention::byteCount(bytes) + QStringLiteral(" across ") +
         QString::number(projects) + QStringLiteral(" project") + (projects == 1 ? QString() : QStringLiteral("s")) +
         QStringLiteral(" (") + Retention::byteCount(doneMediaBytes) + QStringLiteral(" in Done/Canceled media).");
}

QString prunedNote(int days, qint64 removedFiles, qint64 freedBytes) {
  // The number of files decides, not the bytes: with none removed and 30 days it reads "Nothing
  // older than 30d", whatever freedBytes holds.
  if (removedFiles < 1) return QStringLiteral("Nothing older than ") + QString::number(days) + QStringLiteral("d");
  return QStringLiteral("Freed ") + Retention::byteCount(freedBytes);
}

// Either difference is enough: default shortcuts with the tap value "left" still show the row.
bool showResetRow(bool shortcutsAtDefault, const QString& tap) {
  return !(shortcutsAtDefault && tap == QStringLiteral("control"));
}

bool showRecordFromAnywhere(const QString& tap, DrawModifier modifier) {
  return tap == QStringLiteral("control") && modifier == DrawModifier::control;
}

QString drawSubtitle(const QString& tap, DrawModifier modifier, bool recordFromAnywhere) {
  // The stored switch counts only while its row applies. With the tap value "left",
  // recordFromAnywhere may be true and the text is still kDrawPointing.
  return showRecordFromAnywhere(tap, modifier) && recordFromAnywhere ? Texts::kDrawAnywhere : Texts::kDrawPointing;
}

QStringList generalTitles(bool signedIn) {
  QStringList t{Texts::kStartAtLogin, Texts::kUpdates, Texts::kUsage};
  if (signedIn) t << Texts::kNews;
  t << Texts::kReportLink << Texts::kSyncAddress << Texts::kMedia;
  return t;
}

QString updatesSubtitle(const QString& version) { return QStringLiteral("Current version: ostrevin ") + version; }

QString restartPermControl(bool on) { return on ? Texts::kOn : Texts::kAllowRestart; }

QString voicePermControl(VoiceStatus status) {
  // There is no default case, so a compiler can warn when a status is added without a text. The
  // return after the switch serves values outside the enum.
  switch (status) {
    case VoiceStatus::authorised: return Texts::kOn;
    case VoiceStatus::notDetermined: return Texts::kAllow;
    // A refused permission is not asked for again by the sheet, whose askVoice opens the settings
    // page instead; the button's title follows that.
    case VoiceStatus::denied: return Texts::kOpenSettings;
  }
  return Texts::kAllow;
}

bool showRestartRow(bool shotOn, bool axOn) { return !(shotOn && axOn); }

}  // namespace SettingsRules

namespace SettingsRules {

// Saved addresses are found under this string, so changing it would leave them unread.
const QString kSyncAddressKey = QStringLiteral("cloudURL");

// `problem` may be null and is written only on a refusal, so a caller should pass in an empty
// string.
std::optional<QString> syncAddressValue(const QString& typed, QString* problem) {
  QString text = typed.trimmed();
  // "off" is matched exactly after trimming. "OFF" goes on to the URL check and is refused there
  // for having no scheme.
  if (text.isEmpty() || text == QLatin1String("off")) return text;
  // Strict mode refuses malformed input, where Qt's default mode would try to repair it.
  const QUrl url(text, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  // A port and a path are allowed. A missing host, a query, a fragment or a user name is not, nor
  // is a bare host name, which has no http or https scheme.
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")) || url.host().isEmpty() ||
      url.hasQuery() || url.hasFragment() || !url.userInfo().isEmpty()) {
    if (problem) *problem = Texts::kSyncAddressBad;
    return std::nullopt;
  }
  while (text.endsWith(QLatin1Char('/'))) text.chop(1);
  // The typed text itself, less outer spaces and all trailing slashes; the lower-cased scheme
  // served only for the comparison. The loop can't eat into the "//" after the scheme, because a
  // host is known to follow it.
  return text;
}

}  // namespace SettingsRules
