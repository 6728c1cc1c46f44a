#pragma once

// What the lower half of the kesp page shows, as pure functions of the kesp
// record: the Ready-to-check bar of a kesp an agent marked fixed, the agent's
// proofs with their verdicts, the text the agent gets, the activity with its
// comment cards, and the property rows of the side panel with their menus.
// The widgets of `BoardDetailCheck`, `BoardDetailActivity` and
// `BoardDetailSide` lay out and paint these values only.

#include "records/BoardRecords.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace BoardDetailReview {

// --- Ready-to-check bar ----------------------------------------------------------------
extern const QString kReadyToCheck;
extern const QString kMarkedFixed;
// After the name of the person who moved the kesp up for checking.
extern const QString kMovedForCheck;
extern const QString kAgentsTest;
extern const QString kCopyForAgent;
extern const QString kWorks;
extern const QString kStillBroken;
QString copyTip(qint64 id);         // "Copy KESP-12 as text for your agent (c)"
QString stillBrokenTip(qint64 id);  // "Send KESP-12 back to Todo"

// The bar shows exactly for the status "review", compared as it stands.
bool showsCheckBar(const BNote& n);
// The agent comment that marked the kesp ready (the last agent comment that
// set "review", else the last agent comment); its index in `comments`.
std::optional<int> markingComment(const BNote& n);
// The latest proof, when it has a screenshot: the one the compare shows.
std::optional<int> compareProof(const BNote& n);

struct CheckFace {
  QString age;                       // "· agent, 5 min ago", empty without a marking comment
  QString message;                   // the marking comment's text, or the fallback
  bool fallback = false;             // the message is the fallback text
  bool large = false;                // 15 points with a compare, else 13
  std::optional<int> compare;        // the proof the compare card shows
  std::optional<QString> test;       // the latest proof's text, when it adds something
  bool operator==(const CheckFace&) const = default;
};
CheckFace checkFace(const BNote& n, const QDateTime& now);

// --- Proofs ----------------------------------------------------------------------------
extern const QString kAgentTest;
extern const QString kNoDescription;
extern const QString kBeforeYours;
extern const QString kAfterAgent;
extern const QString kBeforeClip;
extern const QString kAfterClip;
extern const QString kNoScreenshot;
extern const QString kNoClip;

struct MediaCell {
  QString title;
  std::optional<QString> path;
  bool video = false;
  QString empty;
  bool operator==(const MediaCell&) const = default;
};
struct EarlierAttempt {
  QString label;  // "Attempt 1"
  QString verdict;
  std::optional<QString> shot;
  std::optional<QString> clip;
  QString text;
  bool operator==(const EarlierAttempt&) const = default;
};
struct ProofFace {
  QString verdict;                  // the latest proof's
  QString age;                      // "attempt 3 · 5 min ago", or the age alone
  bool latest = false;              // the latest attempt's text (and compare) shows here
  QString text;                     // its text, or "No description."
  bool noDescription = false;
  std::optional<int> compare;       // the compare card of the latest proof, here
  QList<std::pair<MediaCell, MediaCell>> grid;  // rows: the kesp's side, the agent's
  QList<EarlierAttempt> earlier;
  bool operator==(const ProofFace&) const = default;
};
// None when the block shows nothing: no proofs, or all it could add is in the
// bar above (`compareOnTop`).
std::optional<ProofFace> proofFace(const BNote& n, bool compareOnTop, const QDateTime& now);

// --- Agent text ------------------------------------------------------------------------
extern const QString kLoadingAgentText;
extern const QString kAgentTextFailed;
extern const QString kAgentTextCaption;
// The kesp's number and its `updated` time (else its `time`): a new key
// loads the text again.
QString agentTextKey(const BNote& n);
// What the box shows of a load's result: from the first "### " on, the
// failure line for no result.
QString agentTextShown(const std::optional<QString>& result);

// --- Activity --------------------------------------------------------------------------
extern const QString kActivity;
extern const QString kAddedThisKesp;
extern const QString kMovedTo;
extern const QString kCommented;
extern const QString kLeaveAComment;
extern const QString kComment;
extern const QString kClickToInspect;
extern const QString kRemoveImage;

// The name a person or an agent shows as: the name, else "Agent" or "You".
QString shownName(const QString& by, const QString& name);
// The badge's one letter.
QString avatarLetter(const QString& by, const QString& name);
bool isAgent(const QString& by);

// One entry of the timeline after the creation row.
struct ActivityEntry {
  bool card = false;                  // a comment card, else a one-line row
  QString name;                       // the shown name
  std::optional<QString> movedTo;     // a status of the table the comment set
  QString middle;                     // rows without a move: the event text or "commented"
  QString age;
  bool notice = false;   // a notice of the sync (a refusal), under the name "Sync"
  bool refused = false;  // the person's own entry the sync service did not accept
  bool operator==(const ActivityEntry&) const = default;
};
QList<ActivityEntry> activityEntries(const BNote& n, const QDateTime& now);
// The name the sync's own notices show under, and what a refused entry says.
extern const QString kSyncName;
extern const QString kNotAccepted;
// Whether a status is one of the seven statuses of the table, as it stands.
bool isTableStatus(const std::optional<QString>& status);

// The proofs a comment shows as the agent's fix: for the agent comment that
// set "review", those with a picture or clip made after the entry before it
// and before the entry after it; indexes into `proofs`.
QList<int> fixShots(const BNote& n, int i);

// --- Properties ------------------------------------------------------------------------
extern const QString kAddTag;
extern const QString kSetKind;
extern const QString kAddTheme;
extern const QString kUnassigned;
extern const QString kYou;
extern const QString kKeepLocalTip;
extern const QString kMoveToProject;
extern const QString kDeleteKesp;
extern const QString kDelete;
extern const QString kKeep;

QString priorityLabel(qint64 priority);
// The kind's label, none for a kind outside the table ("Set kind" shows).
std::optional<QString> kindLabel(const std::optional<QString>& kind);
QString keepLocalText(bool keepLocal, bool projectShared);
// The owner menu: (value, label); the first entry has no value.
using OwnerEntry = std::pair<std::optional<QString>, QString>;
QList<OwnerEntry> ownerEntries(const QStringList& members, const std::optional<QString>& accountName);
// Whether an entry is the kesp's owner now.
bool ownerChecked(const OwnerEntry& entry, const std::optional<QString>& owner);
// What leaving the theme field sends: the trimmed text, none when it equals
// the kesp's theme.
std::optional<QString> themeCommit(const QString& typed, const std::optional<QString>& theme);
QString moveTip(qint64 id);     // "Move KESP-12 to another project with …(m)"
QString deleteQuestion(qint64 id);  // "Delete KESP-12 and its screenshots for good?"
// "KESP-12" and the other kesp's title cut to 40 characters, when listed.
QString duplicateTitle(const QString& title);

}  // namespace BoardDetailReview
