/*
 * Turns a kesp record into the plain values the lower half of its page shows, so that a widget has
 * little left to decide. The functions read the record and, where an age is wanted, the `now` the
 * caller passes in; they change neither, and nothing but constant tables lives on between calls.
 * The last comment and the last proof in their lists count as the newest throughout.
 * `compareOnTop` tells the proofs block that the bar already has the latest screenshot, which
 * keeps one picture from showing in both places.
 */
#include "board/window/BoardDetailReview.h"

#include <algorithm>

// The texts BoardDetailReview.h names, made once at start rather than in every file that includes it.
namespace BoardDetailReview {
// A const global is private to its file in C++ unless an earlier declaration says extern. The
// header's lines do that for these names, so a string added here needs its line there too. C++
// sets no order between the start-up of two files, so a global elsewhere should not be built from
// these.
const QString kReadyToCheck = QStringLiteral("Ready to check");
const QString kMarkedFixed = QStringLiteral("An agent marked this fixed. Try it where you found it.");
// Begins with a space because `checkFace` joins it straight to the shown name, as in "Ann moved
// this to Ready to check."
const QString kMovedForCheck = QStringLiteral(" moved this to Ready to check. Try it where you found it.");
const QString kAgentsTest = QStringLiteral("Agent's test: ");
const QString kCopyForAgent = QStringLiteral("Copy for agent");
const QString kWorks = QStringLiteral("Works, mark Done");
const QString kStillBroken = QStringLiteral("Still broken");
const QString kAgentTest = QStringLiteral("Agent test");
const QString kNoDescription = QStringLiteral("No description.");
const QString kBeforeYours = QStringLiteral("Before (your kesp)");
const QString kAfterAgent = QStringLiteral("After (agent)");
const QString kBeforeClip = QStringLiteral("Before: the seconds before the kesp");
const QString kAfterClip = QStringLiteral("After: the agent's clip");
const QString kNoScreenshot = QStringLiteral("No screenshot");
const QString kNoClip = QStringLiteral("No clip");
const QString kLoadingAgentText = QStringLiteral("Loading what the agent gets...");
const QString kAgentTextFailed = QStringLiteral("Could not load the agent's text");
const QString kAgentTextCaption =
    QStringLiteral("What your agent gets for this kesp; the pictures and the clip below are the files it opens");
const QString kActivity = QStringLiteral("Activity");
const QString kAddedThisKesp = QStringLiteral("added this kesp");
const QString kMovedTo = QStringLiteral("moved to");
const QString kCommented = QStringLiteral("commented");
const QString kSyncName = QStringLiteral("Sync");
const QString kNotAccepted = QStringLiteral("not accepted by the sync service");
const QString kLeaveAComment = QStringLiteral("Leave a comment...");
const QString kComment = QStringLiteral("Comment");
const QString kClickToInspect = QStringLiteral("Click to inspect image");
const QString kRemoveImage = QStringLiteral("Remove image");
const QString kAddTag = QStringLiteral("Add tag");
const QString kSetKind = QStringLiteral("Set kind");
const QString kAddTheme = QStringLiteral("Add theme");
const QString kUnassigned = QStringLiteral("Unassigned");
const QString kYou = QStringLiteral("You");
const QString kKeepLocalTip =
    QStringLiteral("On: this kesp never leaves this computer, also when the project is shared");
const QString kMoveToProject = QStringLiteral("Move to project \u25b8");
const QString kDeleteKesp = QStringLiteral("Delete kesp");
const QString kDelete = QStringLiteral("Delete");
const QString kKeep = QStringLiteral("Keep");
}  // namespace BoardDetailReview

namespace BoardDetailReview {

namespace {

const QString kAgent = QStringLiteral("agent");

bool isSpace(QChar c) { return c.isSpace(); }

// Cuts every kind of white space, line breaks too, unlike `themeCommit`. For "  a " the ends stop
// at 2 and 3 and one character is left; for blank text they meet and the result is empty.
QString trimmed(const QString& s) {
  qsizetype a = 0, b = s.size();
  while (a < b && isSpace(s[a])) ++a;
  while (b > a && isSpace(s[b - 1])) --b;
  return s.mid(a, b - a);
}

}  // namespace

// --- Ready-to-check bar ----------------------------------------------------------------

QString copyTip(qint64 id) { return QStringLiteral("Copy KESP-%1 as text for your agent (c)").arg(id); }
QString stillBrokenTip(qint64 id) { return QStringLiteral("Send KESP-%1 back to Todo").arg(id); }

bool showsCheckBar(const BNote& n) { return n->status == QLatin1String("review"); }

// Two passes from the newest comment back, so a later plain remark does not win over the marking.
// With an agent's "review" at index 1 and its remark at 4 the answer is 1; 4 comes out only when
// no agent comment set "review".
std::optional<int> markingComment(const BNote& n) {
  for (qsizetype i = n->comments.size() - 1; i >= 0; --i) {
    const BComment& c = n->comments[i];
    if (c.by == kAgent && c.status == std::optional<QString>(QStringLiteral("review"))) return static_cast<int>(i);
  }
  for (qsizetype i = n->comments.size() - 1; i >= 0; --i)
    if (n->comments[i].by == kAgent) return static_cast<int>(i);
  return std::nullopt;
}

// Only the last proof counts: an older one with a screenshot gives no compare when the newest has
// none.
std::optional<int> compareProof(const BNote& n) {
  if (n->more->proofs.isEmpty() || !n->more->proofs.last().shot) return std::nullopt;
  return static_cast<int>(n->more->proofs.size() - 1);
}

// The message has three sources, tried in order: the person who last moved the kesp to "review",
// the agent's marking comment, the fixed sentence. An agent's "review" at index 1 followed by a
// person's at 3 gives the person's name, although `markingComment` still answers 1.
CheckFace checkFace(const BNote& n, const QDateTime& now) {
  CheckFace f;
  f.compare = compareProof(n);
  f.large = f.compare.has_value();
  const auto marking = markingComment(n);
  // Who put the kesp up for checking: a person who moved it there is never
  // told that an agent did.
  std::optional<int> movedBy;
  for (qsizetype i = n->comments.size() - 1; i >= 0 && !movedBy; --i)
    if (n->comments[i].status == std::optional<QString>(QStringLiteral("review"))) movedBy = static_cast<int>(i);
  if (movedBy && !isAgent(n->comments[*movedBy].by)) {
    const BComment& c = n->comments[*movedBy];
    f.age = QStringLiteral("\u00b7 ") + BDate::ago(c.time, now);
    f.message = shownName(c.by, c.name) + kMovedForCheck;
    f.fallback = true;
  } else if (marking) {
    const BComment& c = n->comments[*marking];
    f.age = QStringLiteral("\u00b7 agent, ") + BDate::ago(c.time, now);
    f.message = c.text;
  } else {
    f.message = kMarkedFixed;
    f.fallback = true;
  }
  // The check for an empty list must come first, since `last()` needs an element. The test line is
  // left out when it is empty or word for word the marking comment.
  if (!n->more->proofs.isEmpty()) {
    const QString& test = n->more->proofs.last().text;
    const bool repeats = marking && n->comments[*marking].text == test;
    if (!test.isEmpty() && !repeats) f.test = test;
  }
  return f;
}

// --- Proofs ----------------------------------------------------------------------------

std::optional<ProofFace> proofFace(const BNote& n, bool compareOnTop, const QDateTime& now) {
  if (n->more->proofs.isEmpty()) return std::nullopt;
  const BProof& latest = n->more->proofs.last();
  const bool onTop = compareOnTop && latest.shot.has_value();
  const qsizetype count = n->more->proofs.size();
  // With the compare in the bar, a single proof and no clip on either side, both the grid and the
  // earlier list would be empty, so there is no block at all.
  if (onTop && !latest.clip && !n->more->clip && count == 1) return std::nullopt;
  ProofFace f;
  f.verdict = latest.verdict;
  const QString ago = BDate::ago(latest.time, now);
  f.age = count >= 2 ? QStringLiteral("attempt %1 \u00b7 ").arg(count) + ago : ago;
  f.latest = !onTop;
  // When the bar has the latest proof, only its verdict and age are set here; the text and the
  // compare index keep their defaults.
  if (f.latest) {
    f.noDescription = latest.text.isEmpty();
    f.text = f.noDescription ? kNoDescription : latest.text;
    if (latest.shot) f.compare = static_cast<int>(count - 1);
  }
  // The kesp's side prefers `shot` and falls back on `shotFull`. This row is for a proof without a
  // screenshot, so its agent cell has no path and carries "No screenshot"; a proof with one goes
  // to the compare card.
  const std::optional<QString> kespShot = n->shot ? n->shot : n->more->shotFull;
  if (!latest.shot && kespShot)
    f.grid.append({MediaCell{kBeforeYours, kespShot, false, kNoScreenshot},
                   MediaCell{kAfterAgent, latest.shot, false, kNoScreenshot}});
  // A clip on one side is enough for the row; the other cell then says "No clip".
  if (latest.clip || n->more->clip)
    f.grid.append(
        {MediaCell{kBeforeClip, n->more->clip, true, kNoClip}, MediaCell{kAfterClip, latest.clip, true, kNoClip}});
  // Stops before the last proof, which is the block's own. Three proofs list "Attempt 1" and
  // "Attempt 2" here, while the age line says "attempt 3".
  for (qsizetype i = 0; i + 1 < count; ++i) {
    const BProof& p = n->more->proofs[i];
    f.earlier.append({QStringLiteral("Attempt %1").arg(i + 1), p.verdict, p.shot, p.clip, p.text});
  }
  return f;
}

// --- Agent text ------------------------------------------------------------------------

QString agentTextKey(const BNote& n) {
  return QString::number(n->id) + QLatin1Char(' ') + (n->updated ? *n->updated : n->time);
}

QString agentTextShown(const std::optional<QString>& result) {
  if (!result) return kAgentTextFailed;
  // A result without the heading mark is shown whole rather than as an empty box.
  const qsizetype at = result->indexOf(QLatin1String("### "), 0, Qt::CaseSensitive);
  return at < 0 ? *result : result->mid(at);
}

// --- Activity --------------------------------------------------------------------------

bool isAgent(const QString& by) { return by == kAgent; }

QString shownName(const QString& by, const QString& name) {
  if (!name.isEmpty()) return name;
  return isAgent(by) ? QStringLiteral("Agent") : QStringLiteral("You");
}

QString avatarLetter(const QString& by, const QString& name) {
  // `shownName` falls back on "Agent" or "You", so the text has at least one character and
  // `shown[0]` is there to read.
  const QString shown = shownName(by, name);
  // One character as the reader sees it: a letter with its accents, or a
  // pair of surrogates, stays whole.
  qsizetype end = 1;
  // A high surrogate is half a character, so its partner comes along. The loop after it adds
  // combining marks: "e" followed by a separate accent gives an end of 2.
  if (shown.size() > 1 && shown[0].isHighSurrogate()) end = 2;
  while (end < shown.size() && shown[end].category() == QChar::Mark_NonSpacing) ++end;
  return shown.left(end).toUpper();
}

bool isTableStatus(const std::optional<QString>& status) {
  if (!status) return false;
  return std::any_of(BS::statuses().begin(), BS::statuses().end(),
                     [&](const auto& entry) { return entry.first == *status; });
}

// Keeps the order and number of the comments, one entry each, so an entry's index is also its
// comment's index, as `fixShots` expects.
QList<ActivityEntry> activityEntries(const BNote& n, const QDateTime& now) {
  QList<ActivityEntry> entries;
  for (const BComment& c : n->comments) {
    ActivityEntry e;
    e.age = BDate::ago(c.time, now);
    // Both conditions are needed: a kept comment without an event is the person's own entry that
    // was refused, and it goes on to the branches below.
    if (c.syncKept && c.event) {
      // The sync's word about a refusal is its own, never the person's comment.
      e.notice = true;
      e.name = kSyncName;
      e.middle = trimmed(c.text).isEmpty() ? *c.event : *c.event + QStringLiteral(": ") + trimmed(c.text);
      entries << e;
      continue;
    }
    // Blank text with no image makes a one-line row, not a card.
    e.card = !trimmed(c.text).isEmpty() || !c.images.isEmpty();
    e.name = shownName(c.by, c.name);
    e.refused = c.syncKept;
    // The order decides the wording: a refused move must not reach the `movedTo` branch, or it
    // would read as a move that happened. A status outside the table is passed over, and the event
    // text or "commented" stands in.
    if (e.refused && isTableStatus(c.status)) e.middle = QStringLiteral("did not move it to ") + BS::name(*c.status) +
                                                        QStringLiteral(": ") + kNotAccepted;
    else if (e.refused) e.middle = QStringLiteral("not sent: ") + kNotAccepted;
    else if (isTableStatus(c.status)) e.movedTo = c.status;
    else if (c.event) e.middle = *c.event;
    else e.middle = kCommented;
    entries << e;
  }
  return entries;
}

QList<int> fixShots(const BNote& n, int i) {
  if (i < 0 || i >= n->comments.size()) return {};
  const BComment& c = n->comments[i];
  if (!isAgent(c.by) || c.status != std::optional<QString>(QStringLiteral("review"))) return {};
  // The window is open at both ends and runs from the entry before to the entry after; the kesp's
  // own time stands in before the first comment. With neighbours at 10:00 and 11:00, a proof from
  // 10:20 belongs to the comment and one from exactly 10:00 does not. Without a later comment
  // there is no upper end.
  const QString lower = i < 1 ? n->time : n->comments[i - 1].time;
  const std::optional<QString> upper =
      i + 1 < n->comments.size() ? std::optional<QString>(n->comments[i + 1].time) : std::nullopt;
  QList<int> shots;
  for (qsizetype k = 0; k < n->more->proofs.size(); ++k) {
    const BProof& p = n->more->proofs[k];
    if (!p.shot && !p.clip) continue;
    // ISO-8601 stamps of one form sort as text in time order.
    if (!(p.time > lower)) continue;
    if (upper && !(p.time < *upper)) continue;
    shots << static_cast<int>(k);
  }
  return shots;
}

// --- Properties ------------------------------------------------------------------------

QString priorityLabel(qint64 priority) {
  static const QStringList labels = {QStringLiteral("No priority"), QStringLiteral("Urgent"), QStringLiteral("High"),
                                     QStringLiteral("Medium"), QStringLiteral("Low")};
  // The position in the list is the stored number, so the order of the labels must not change. 1
  // gives "Urgent"; 7 or -1 gives "No priority".
  return priority >= 0 && priority < labels.size() ? labels[priority] : labels[0];
}

std::optional<QString> kindLabel(const std::optional<QString>& kind) {
  if (!kind) return std::nullopt;
  if (*kind == QLatin1String("bug")) return QStringLiteral("Bug");
  if (*kind == QLatin1String("feature")) return QStringLiteral("Feature");
  if (*kind == QLatin1String("tuning")) return QStringLiteral("Tuning");
  return std::nullopt;
}

QString keepLocalText(bool keepLocal, bool projectShared) {
  // Keep local is tested first, so it wins in a shared project as well.
  if (keepLocal) return QStringLiteral("Stays on this computer");
  if (projectShared) return QStringLiteral("Shared with the project");
  return QStringLiteral("Off");
}

QList<OwnerEntry> ownerEntries(const QStringList& members, const std::optional<QString>& accountName) {
  QList<OwnerEntry> entries{{std::nullopt, kUnassigned}};
  QStringList sorted = members;
  // Sorts without regard to case, and names that differ only in case keep the order they came in.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const QString& a, const QString& b) { return a.toLower() < b.toLower(); });
  QStringList taken;
  const auto add = [&](const QString& name) {
    // Duplicates are matched with case, so "ann" and "Ann" both stay. Members bob, Ann, bob with
    // the account Cy give Unassigned, Ann, bob, Cy.
    if (taken.contains(name)) return;
    taken << name;
    entries.append({name, name});
  };
  for (const QString& name : sorted) add(name);
  // No account name adds "You", and that word is then also the value sent as owner; an account
  // with an empty name adds nothing.
  if (accountName) {
    if (!accountName->isEmpty()) add(*accountName);
  } else {
    add(kYou);
  }
  return entries;
}

bool ownerChecked(const OwnerEntry& entry, const std::optional<QString>& owner) {
  if (!entry.first) return !owner.has_value();
  return owner == entry.first;
}

std::optional<QString> themeCommit(const QString& typed, const std::optional<QString>& theme) {
  // Spaces and tabs go; a line break typed into the theme stays, as typed.
  qsizetype a = 0, b = typed.size();
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (a < b && blank(typed[a])) ++a;
  while (b > a && blank(typed[b - 1])) --b;
  const QString text = typed.mid(a, b - a);
  // A kesp without a theme compares as empty text, so leaving the field blank sends nothing.
  // Emptying the field of a kesp that has a theme does return the empty text.
  if (text == theme.value_or(QString())) return std::nullopt;
  return text;
}

QString moveTip(qint64 id) {
  return QStringLiteral("Move KESP-%1 to another project with its comments, pictures and tests (m)").arg(id);
}

QString deleteQuestion(qint64 id) { return QStringLiteral("Delete KESP-%1 and its screenshots for good?").arg(id); }

QString duplicateTitle(const QString& title) { return title.left(40); }

}  // namespace BoardDetailReview
