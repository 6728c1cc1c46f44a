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
inline const QString kReadyToCheck = QStringLiteral("Ready to check");
inline const QString kMarkedFixed = QStringLiteral("An agent marked this fixed. Try it where you found it.");
inline const QString kAgentsTest = QStringLiteral("Agent's test: ");
inline const QString kCopyForAgent = QStringLiteral("Copy for agent");
inline const QString kWorks = QStringLiteral("Works, mark Done");
inline const QString kStillBroken = QStringLiteral("Still broken");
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
inline const QString kAgentTest = QStringLiteral("Agent test");
inline const QString kNoDescription = QStringLiteral("No description.");
inline const QString kBeforeYours = QStringLiteral("Before (your kesp)");
inline const QString kAfterAgent = QStringLiteral("After (agent)");
inline const QString kBeforeClip = QStringLiteral("Before: the seconds before the kesp");
inline const QString kAfterClip = QStringLiteral("After: the agent's clip");
inline const QString kNoScreenshot = QStringLiteral("No screenshot");
inline const QString kNoClip = QStringLiteral("No clip");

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
inline const QString kLoadingAgentText = QStringLiteral("Loading what the agent gets...");
inline const QString kAgentTextFailed = QStringLiteral("Could not load the agent's text");
inline const QString kAgentTextCaption =
    QStringLiteral("What your agent gets for this kesp; the pictures and the clip below are the files it opens");
// The kesp's number and its `updated` time (else its `time`): a new key
// loads the text again.
QString agentTextKey(const BNote& n);
// What the box shows of a load's result: from the first "### " on, the
// failure line for no result.
QString agentTextShown(const std::optional<QString>& result);

// --- Activity --------------------------------------------------------------------------
inline const QString kActivity = QStringLiteral("Activity");
inline const QString kAddedThisKesp = QStringLiteral("added this kesp");
inline const QString kMovedTo = QStringLiteral("moved to");
inline const QString kCommented = QStringLiteral("commented");
inline const QString kLeaveAComment = QStringLiteral("Leave a comment...");
inline const QString kComment = QStringLiteral("Comment");
inline const QString kClickToInspect = QStringLiteral("Click to inspect image");
inline const QString kRemoveImage = QStringLiteral("Remove image");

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
  bool operator==(const ActivityEntry&) const = default;
};
QList<ActivityEntry> activityEntries(const BNote& n, const QDateTime& now);
// Whether a status is one of the seven statuses of the table, as it stands.
bool isTableStatus(const std::optional<QString>& status);

// The proofs a comment shows as the agent's fix: for the agent comment that
// set "review", those with a picture or clip made after the entry before it
// and before the entry after it; indexes into `proofs`.
QList<int> fixShots(const BNote& n, int i);

// --- Properties ------------------------------------------------------------------------
inline const QString kAddTag = QStringLiteral("Add tag");
inline const QString kSetKind = QStringLiteral("Set kind");
inline const QString kAddTheme = QStringLiteral("Add theme");
inline const QString kUnassigned = QStringLiteral("Unassigned");
inline const QString kYou = QStringLiteral("You");
inline const QString kKeepLocalTip =
    QStringLiteral("On: this kesp never leaves this computer, also when the project is shared");
inline const QString kMoveToProject = QStringLiteral("Move to project \u25b8");
inline const QString kDeleteIssue = QStringLiteral("Delete issue");
inline const QString kDelete = QStringLiteral("Delete");
inline const QString kKeep = QStringLiteral("Keep");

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
