// What the lower half of the kesp page shows, as tables over kesp records:
// the Ready-to-check bar, the proofs, the agent's text, the activity with
// the fix pictures of a comment, and the property rows.
#include "board/window/BoardDetailReview.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace BoardDetailReview;

namespace {

// These tests feed small kesp records to the plain functions behind the review part of the page
// and compare the values that come back, so no window and no running board is needed. The builders
// below make comments, proofs and a kesp; a test then fills the record through edit() and hands it
// over together with a clock. That clock is fixed at noon UTC, and the expected ages are counted
// back from it, so moving it would break the "min ago" and "h ago" texts. Most faces are compared
// as whole structs, which means a new field in one of them also needs a value here.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);

// The name is left empty for the agent and is "Ana" for any other author, "you" and "member"
// alike, which is why expected texts say "Ana" for both. Leaving out the status means the comment
// moved nothing, which differs from carrying a status the page does not know.
BComment comment(const QString& by, const QString& time, const QString& text,
                 std::optional<QString> status = std::nullopt) {
  BComment c;
  c.by = by;
  c.name = by == QLatin1String("agent") ? QString() : QStringLiteral("Ana");
  c.time = time;
  c.text = text;
  c.status = std::move(status);
  return c;
}

// The picture comes before the clip in the arguments, so a proof with a clip alone has to pass
// std::nullopt for the picture first.
BProof proof(const QString& time, const QString& text, std::optional<QString> shot = std::nullopt,
             std::optional<QString> clip = std::nullopt, const QString& verdict = QStringLiteral("pass")) {
  BProof p;
  p.time = time;
  p.text = text;
  p.shot = std::move(shot);
  p.clip = std::move(clip);
  p.verdict = verdict;
  return p;
}

// Writing goes through edit() and reading through the arrow. The id 12 and the time 10:00 turn up
// again in the expected text key, and 10:00 lies before the comments and proofs that most tests
// add, so a test that needs an earlier start sets its own time.
BNote kesp(const QString& status = QStringLiteral("review")) {
  BNote n;
  n.edit().id = 12;
  n.edit().status = status;
  n.edit().time = QStringLiteral("2026-03-10T10:00:00Z");
  return n;
}

}  // namespace

TEST(CheckBarFace, MarkingCommentMessageAndTest) {
  // The face is written by position: age, message, whether the message is the page's own wording
  // instead of the agent's, a flag set in the row with a picture in its last proof, the index of
  // the proof to compare, and the test line.
  struct Case {
    const char* name;
    QList<BComment> comments;
    QList<BProof> proofs;
    CheckFace face;
  };
  // Against the noon clock the first time gives "1 h ago" and the second "10 min ago", so the age
  // in a row also tells which comment was chosen.
  const QString t1 = QStringLiteral("2026-03-10T11:00:00Z"), t2 = QStringLiteral("2026-03-10T11:50:00Z");
  // The choice goes by who set the status to review, not by who wrote last: in the second row the
  // agent's 11:00 comment beats its own 11:50 one, because the later one has no status. When a
  // person set review last, the agent's words give way to the moved-for-checking text. Proofs
  // count by the last one alone, so a.png on the first of two proofs yields no compare when the
  // second has no picture.
  const QList<Case> cases = {
      {"no agent comment", {comment("you", t1, "hm")}, {}, {"", kMarkedFixed, true, false, std::nullopt, std::nullopt}},
      {"the comment that set review wins over a later one",
       {comment("agent", t1, "Fixed the padding", "review"), comment("agent", t2, "also ran the tests")},
       {},
       {"\u00b7 agent, 1 h ago", "Fixed the padding", false, false, std::nullopt, std::nullopt}},
      {"else the last agent comment", {comment("agent", t1, "first"), comment("agent", t2, "second")}, {},
       {"\u00b7 agent, 10 min ago", "second", false, false, std::nullopt, std::nullopt}},
      {"a last proof with a picture: compare, large text, test line",
       {comment("agent", t2, "Fixed", "review")},
       {proof(t1, "old", "a.png"), proof(t2, "Clicked Pay at 1280", "b.png")},
       {"\u00b7 agent, 10 min ago", "Fixed", false, true, 1, QStringLiteral("Clicked Pay at 1280")}},
      {"an earlier picture is never taken", {}, {proof(t1, "old", "a.png"), proof(t2, "")},
       {"", kMarkedFixed, true, false, std::nullopt, std::nullopt}},
      {"a person moved it up for checking", {comment("agent", t1, "looked at it"), comment("you", t2, "", "review")}, {},
       {"\u00b7 10 min ago", "Ana" + kMovedForCheck, true, false, std::nullopt, std::nullopt}},
      {"a person after the agent's mark", {comment("agent", t1, "Fixed", "review"), comment("member", t2, "", "review")},
       {}, {"\u00b7 10 min ago", "Ana" + kMovedForCheck, true, false, std::nullopt, std::nullopt}},
      {"a test equal to the message is left out", {comment("agent", t2, "Same words", "review")},
       {proof(t2, "Same words")}, {"\u00b7 agent, 10 min ago", "Same words", false, false, std::nullopt, std::nullopt}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh kesp for each row keeps comments and proofs of one case out of the next.
    BNote n = kesp();
    n.edit().comments = c.comments;
    // Proofs live one level deeper than comments, inside the part called more, which has to be
    // opened for writing by its own edit().
    n.edit().more.edit().proofs = c.proofs;
    EXPECT_EQ(checkFace(n, kNow), c.face);
  }
  // The status is matched exactly: a capital letter or a trailing blank is enough to keep the bar
  // away.
  for (const char* status : {"review", "Review", "review ", "todo"}) {
    SCOPED_TRACE(status);
    EXPECT_EQ(showsCheckBar(kesp(QString::fromLatin1(status))), QLatin1String(status) == QLatin1String("review"));
  }
}

// One record is changed step by step here, so a later check depends on what earlier steps left in
// it. The second argument of proofFace says whether the bar is on the page; with it true, the
// block holds back what the bar already shows.
TEST(ProofBlockFace, WhatShowsBesideTheBar) {
  const QString t1 = QStringLiteral("2026-03-10T11:00:00Z"), t2 = QStringLiteral("2026-03-10T11:50:00Z"),
                t3 = QStringLiteral("2026-03-10T11:55:00Z");
  BNote n = kesp();
  EXPECT_FALSE(proofFace(n, true, kNow)) << "no proofs";
  n.edit().more.edit().proofs = {proof(t2, "Fixed", "after.png")};
  EXPECT_FALSE(proofFace(n, true, kNow)) << "all of it is in the bar";

  // Not in review: header, text and compare.
  auto face = proofFace(n, false, kNow);
  // The face is optional and is dereferenced right after, so the test has to stop here if it is
  // empty.
  ASSERT_TRUE(face);
  EXPECT_TRUE(face->latest);
  EXPECT_EQ(face->text, "Fixed");
  // This is the index of the proof, not a count. An empty optional does not equal 0, so the line
  // also proves that there is a compare.
  EXPECT_EQ(face->compare, 0);
  EXPECT_EQ(face->age, "10 min ago");
  EXPECT_TRUE(face->grid.isEmpty());

  // No agent picture, the kesp has one: the pictures row; an empty text.
  n.edit().more.edit().shotFull = QStringLiteral("notes/full.png");
  // The new proof has neither picture nor words while the kesp now has a whole-screen picture, so
  // the row keeps its right-hand cell with no path and a placeholder text.
  n.edit().more.edit().proofs = {proof(t2, "")};
  face = proofFace(n, true, kNow);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->text, kNoDescription);
  EXPECT_TRUE(face->noDescription);
  EXPECT_FALSE(face->compare);
  ASSERT_EQ(face->grid.size(), 1);
  EXPECT_EQ(face->grid[0].first, (MediaCell{kBeforeYours, QStringLiteral("notes/full.png"), false, kNoScreenshot}));
  EXPECT_EQ(face->grid[0].second, (MediaCell{kAfterAgent, std::nullopt, false, kNoScreenshot}));

  // Only the kesp has a clip: the clips row; three attempts with earlier lines.
  n.edit().more.edit().shotFull.reset();
  n.edit().more.edit().clip = QStringLiteral("notes/clip.mp4");
  // The attempts differ on purpose: the last has a picture and no clip, the second a clip and no
  // picture. The clip row therefore shows an empty cell after the kesp's own clip; 2.mp4 is not
  // borrowed from the earlier attempt and appears in that attempt's line instead.
  n.edit().more.edit().proofs = {proof(t1, "one", "1.png", std::nullopt, "fail"),
                                 proof(t2, "two", std::nullopt, "2.mp4", "partial"),
                                 proof(t3, "three", "3.png", std::nullopt, "weird")};
  face = proofFace(n, true, kNow);
  ASSERT_TRUE(face);
  // Three proofs make the last one attempt 3, and 11:55 against noon gives the 5 minutes.
  EXPECT_EQ(face->age, "attempt 3 \u00b7 5 min ago");
  EXPECT_FALSE(face->latest) << "the bar shows the compare and the test";
  ASSERT_EQ(face->grid.size(), 1);
  EXPECT_EQ(face->grid[0].first.path, "notes/clip.mp4");
  EXPECT_EQ(face->grid[0].second, (MediaCell{kAfterClip, std::nullopt, true, kNoClip}));
  ASSERT_EQ(face->earlier.size(), 2);
  EXPECT_EQ(face->earlier[0], (EarlierAttempt{"Attempt 1", "fail", QStringLiteral("1.png"), std::nullopt, "one"}));
  EXPECT_EQ(face->earlier[1], (EarlierAttempt{"Attempt 2", "partial", std::nullopt, QStringLiteral("2.mp4"), "two"}));
  // A verdict outside the usual words is passed on unchanged.
  EXPECT_EQ(face->verdict, "weird");
}

TEST(AgentTextShown, FromTheFirstHeading) {
  // An absent text means it could not be loaded and gives the failure words, while an empty one
  // stays empty. The cut is made at the first "### " with its blank, wherever it stands in a line:
  // "#### four" matches from its second character and becomes "### four", and "###no blank" is
  // passed over.
  const QList<std::pair<std::optional<QString>, QString>> cases = {
      {std::nullopt, kAgentTextFailed},
      {QStringLiteral(""), QStringLiteral("")},
      {QStringLiteral("Intro\nmore\n### KESP-12\nbody"), QStringLiteral("### KESP-12\nbody")},
      {QStringLiteral("no heading at all"), QStringLiteral("no heading at all")},
      {QStringLiteral("#### four"), QStringLiteral("### four")},
      {QStringLiteral("###no blank\n### yes"), QStringLiteral("### yes")},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(agentTextShown(in), out);
  BNote n = kesp();
  // The key joins the id with the time of the last update, or with the creation time while there
  // was no update, so an updated kesp gets a new key.
  EXPECT_EQ(agentTextKey(n), "12 2026-03-10T10:00:00Z");
  n.edit().updated = QStringLiteral("2026-03-10T11:00:00Z");
  EXPECT_EQ(agentTextKey(n), "12 2026-03-10T11:00:00Z");
}

TEST(ActivityEntries, CardsRowsAndTheirWords) {
  BNote n = kesp();
  // Text made of blanks counts as no text, so this comment becomes a plain row with its move and
  // not a card.
  BComment blankDone = comment("you", "2026-03-10T11:00:00Z", "  \n ", "done");
  // The status is not one the table knows, so it is no move and the event supplies the words.
  BComment eventOnly = comment("you", "2026-03-10T11:01:00Z", "", "nope");
  eventOnly.event = QStringLiteral("renamed the kesp");
  BComment eventAndStatus = comment("you", "2026-03-10T11:02:00Z", "", "todo");
  eventAndStatus.event = QStringLiteral("ignored");
  BComment bare = comment("agent", "2026-03-10T11:03:00Z", "", "weird");
  // A time that cannot be parsed leaves the age empty and does not drop the entry.
  BComment picture = comment("you", "bad time", " ");
  picture.images = {QStringLiteral("notes/c1.png")};
  n.edit().comments = {blankDone, eventOnly, eventAndStatus, bare, picture};
  const QList<ActivityEntry> entries = activityEntries(n, kNow);
  ASSERT_EQ(entries.size(), 5);
  EXPECT_EQ(entries[0], (ActivityEntry{false, "Ana", QStringLiteral("done"), "", "1 h ago"}));
  EXPECT_EQ(entries[1].middle, "renamed the kesp");
  EXPECT_EQ(entries[2].movedTo, QStringLiteral("todo")) << "a status of the table wins over an event";
  EXPECT_EQ(entries[3], (ActivityEntry{false, "Agent", std::nullopt, kCommented, "57 min ago"}));
  EXPECT_TRUE(entries[4].card) << "pictures without words make a card";
  EXPECT_EQ(entries[4].age, "");

  // Without a name the letter comes from the kind of author. The last pair spells its first letter
  // as e plus a combining accent: both code points must be kept and raised together, since taking
  // one QChar would lose the accent.
  const QList<std::tuple<QString, QString, QString>> avatars = {
      {"agent", "", "A"}, {"you", "", "Y"}, {"member", "bob", "B"}, {"you", QStringLiteral("\u00e9lodie"), "\u00c9"},
      {"you", QStringLiteral("e\u0301mile"), QStringLiteral("E\u0301")}};
  for (const auto& [by, name, letter] : avatars) EXPECT_EQ(avatarLetter(by, name), letter) << name.toStdString();
}

TEST(ActivityEntries, WhatTheSyncServiceRefusedNeverLooksDone) {
  // Entries as the board keeps them after the service refused a change of a
  // reporter's: the sync's own notes, and the person's refused words.
  struct Case {
    // The entry is raw JSON so that the row also runs through BComment::parse, including its
    // syncKept field.
    const char* what;
    QByteArray entry;
    ActivityEntry shown;
  };
  // With syncKept set, an event marks the sync's own note, shown under "Sync" with event and text
  // joined by a colon, although the author is stored as "you". Without an event it is the person's
  // own refused words or move. The refused move to done has no movedTo, so nothing can show it as
  // done; the last row is the same entry without syncKept and does move.
  const QList<Case> cases = {
      {"the sync's note of the refusal",
       R"({"by":{"kind":"you"},"time":"2026-03-10T11:00:00Z","text":"reporters may not change the status",)"
       R"("event":"not accepted by the sync service","syncKept":true})",
       {false, "Sync", std::nullopt, "not accepted by the sync service: reporters may not change the status", "1 h ago",
        true, false}},
      {"words it kept of a refused field",
       R"({"by":{"kind":"you"},"time":"2026-03-10T11:00:00Z","text":"New title","event":"title not accepted by the sync service","syncKept":true})",
       {false, "Sync", std::nullopt, "title not accepted by the sync service: New title", "1 h ago", true, false}},
      {"a refused status change",
       R"({"by":{"kind":"you"},"time":"2026-03-10T11:00:00Z","status":"done","syncKept":true})",
       {false, "You", std::nullopt, "did not move it to Done: not accepted by the sync service", "1 h ago", false, true}},
      {"a refused comment",
       R"({"by":{"kind":"you"},"time":"2026-03-10T11:00:00Z","text":"looks fine now","syncKept":true})",
       {true, "You", std::nullopt, "not sent: not accepted by the sync service", "1 h ago", false, true}},
      {"a status change that went",
       R"({"by":{"kind":"you"},"time":"2026-03-10T11:00:00Z","status":"done"})",
       {false, "You", QStringLiteral("done"), "", "1 h ago", false, false}},
  };
  for (const Case& c : cases) {
    BNote n = kesp();
    n.edit().comments = {BComment::parse(QJsonDocument::fromJson(c.entry).object())};
    const QList<ActivityEntry> entries = activityEntries(n, kNow);
    ASSERT_EQ(entries.size(), 1) << c.what;
    EXPECT_EQ(entries[0], c.shown) << c.what << ": " << entries[0].name.toStdString() << " / "
                                   << entries[0].middle.toStdString();
  }
}

TEST(CommentFixShots, ProofsStrictlyBetweenTheNeighbours) {
  BNote n = kesp();
  // The creation time is put before the first proof at 09:30, because it serves as the lower bound
  // for the first comment.
  n.edit().time = QStringLiteral("2026-03-10T09:00:00Z");
  n.edit().more.edit().proofs = {proof("2026-03-10T09:30:00Z", "before the previous", "p0.png"),
                                 proof("2026-03-10T10:00:00Z", "at the previous", "p1.png"),
                                 proof("2026-03-10T10:30:00Z", "between", "p2.png"),
                                 proof("2026-03-10T10:40:00Z", "no files"),
                                 proof("2026-03-10T12:00:00Z", "after the next", std::nullopt, "p4.mp4")};
  const BComment previous = comment("you", "2026-03-10T10:00:00Z", "try again");
  const BComment marking = comment("agent", "2026-03-10T10:45:00Z", "Fixed", "review");
  const BComment next = comment("you", "2026-03-10T11:00:00Z", "thanks");
  n.edit().comments = {previous, marking, next};
  // The argument is an index into the comments and the result lists indexes into the proofs.
  // Between 10:00 and 11:00 lies proof 2 at 10:30; proof 1 falls exactly on the previous comment
  // and is left out, and proof 3 has no file to show.
  EXPECT_EQ(fixShots(n, 1), QList<int>{2});
  n.edit().comments = {previous, marking};
  EXPECT_EQ(fixShots(n, 1), (QList<int>{2, 4})) << "the last comment has no upper bound";
  n.edit().comments = {marking, next};
  EXPECT_EQ(fixShots(n, 0), (QList<int>{0, 1, 2})) << "the first is bounded by the kesp's own time";
  // The comment must both come from the agent and set review: here the status differs, and below
  // the author does.
  n.edit().comments = {previous, comment("agent", "2026-03-10T10:45:00Z", "Done", "done")};
  EXPECT_TRUE(fixShots(n, 1).isEmpty());
  n.edit().comments = {previous, comment("you", "2026-03-10T10:45:00Z", "Fixed", "review")};
  EXPECT_TRUE(fixShots(n, 1).isEmpty());
}

TEST(PropertyRows, LabelsOwnersAndTheme) {
  EXPECT_EQ(priorityLabel(0), "No priority");
  EXPECT_EQ(priorityLabel(1), "Urgent");
  EXPECT_EQ(priorityLabel(4), "Low");
  EXPECT_EQ(kindLabel(QStringLiteral("tuning")), QStringLiteral("Tuning"));
  // Kinds are matched in their stored lower-case form, so "Bug" has no label.
  EXPECT_EQ(kindLabel(QStringLiteral("Bug")), std::nullopt);
  EXPECT_EQ(kindLabel(QString()), std::nullopt);
  EXPECT_EQ(keepLocalText(true, false), "Stays on this computer");
  EXPECT_EQ(keepLocalText(false, true), "Shared with the project");
  EXPECT_EQ(keepLocalText(false, false), "Off");

  const auto labels = [](const QList<OwnerEntry>& entries) {
    QStringList out;
    for (const auto& e : entries) out << e.second;
    return out;
  };
  struct Case {
    const char* name;
    QStringList members;
    // Three states matter: no value means not signed in and offers "You", a name offers that name,
    // and an empty name offers no entry for oneself.
    std::optional<QString> account;
    QStringList labels;
  };
  const QList<Case> cases = {
      {"not signed in, no members", {}, std::nullopt, {"Unassigned", "You"}},
      {"signed in", {}, QStringLiteral("Ana"), {"Unassigned", "Ana"}},
      {"signed in without a name", {}, QStringLiteral(""), {"Unassigned"}},
      {"sorted without case, listed once", {"carl", "Alice", "bob", "Alice"}, QStringLiteral("bob"),
       {"Unassigned", "Alice", "bob", "carl"}},
      {"names differing in case both stay", {"ann", "Ann"}, std::nullopt, {"Unassigned", "ann", "Ann", "You"}},
      {"a member named You", {"You"}, std::nullopt, {"Unassigned", "You"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(labels(ownerEntries(c.members, c.account)), c.labels);
  }
  // With no members and no account the list is Unassigned followed by "You", which the two indexes
  // below rely on.
  const auto entries = ownerEntries({}, std::nullopt);
  EXPECT_TRUE(ownerChecked(entries[0], std::nullopt));
  EXPECT_FALSE(ownerChecked(entries[1], std::nullopt));
  EXPECT_TRUE(ownerChecked(entries[1], QStringLiteral("You")));

  // No value means there is nothing to send, while an empty string is a real change that clears
  // the theme. Blanks are trimmed before the comparison, so "  Menus" with a tab equals the stored
  // "Menus".
  EXPECT_EQ(themeCommit(QStringLiteral("  Menus\t"), QStringLiteral("Menus")), std::nullopt);
  EXPECT_EQ(themeCommit(QStringLiteral(""), std::nullopt), std::nullopt);
  EXPECT_EQ(themeCommit(QStringLiteral(" "), QStringLiteral("Menus")), QStringLiteral(""));
  EXPECT_EQ(themeCommit(QStringLiteral(" Cart "), std::nullopt), QStringLiteral("Cart"));
}
