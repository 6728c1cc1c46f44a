/*
 * Checks the rules of the note panel as plain functions: inputs go in, a value comes out, and no
 * panel, board or event loop is needed. Most tests walk a table of cases and print the text or a
 * label when one fails, so a new rule is usually one more row. The expected numbers are written
 * out from the panel's measures, so a changed margin or width shows up here first. Key handling is
 * a single function of a key press and a state, and the Tab ring is a list of stops plus a step
 * function.
 */
#include "notepanel/NotePanelRules.h"

#include <gtest/gtest.h>

using namespace NoteRules;

namespace {

// A tag opens at the start of the text, after white space or after a bracket, so x#no gives
// nothing. Results are in lower case, in order of appearance and without repeats: #Bug and #bug
// together yield one "bug". Punctuation after the tag, as in "#layout.", is left off.
TEST(HashTags, FindsTagsAsTheTextWritesThem) {
  struct Case {
    QString text;
    QStringList tags;
  };
  // Twenty letters is the longest tag accepted. With one more letter the word gives no tag, rather
  // than a tag cut to twenty.
  const QString twenty = QStringLiteral("abcdefghijklmnopqrst");
  const std::vector<Case> cases{
      {"#Bug and #bug, (#idea) x#no #\u00FCber #a_b-c.", {"bug", "idea", "\u00FCber", "a_b-c"}},
      {"#1 ##two x#three", {}},
      {"see #layout. and (#ui)", {"layout", "ui"}},
      {"#" + twenty.toUpper(), {twenty}},
      {"#" + twenty + "u", {}},
      {"first line\n#second", {"second"}},
      {"#\u0444\u043E\u0440\u043C\u0430 \u3000#\u0662x", {"\u0444\u043E\u0440\u043C\u0430"}},  // a digit first is no tag
      {"#x\u0663\u0664", {"x\u0663\u0664"}},  // any script's numbers after the first letter
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(hashTags(c.text), c.tags) << c.text.toStdString();
}

TEST(ProjectTags, ADefaultListStandsInForAMissingOne) {
  // Project b has no tag list of its own, which differs from a list that is present: std::nullopt
  // makes the defaults apply.
  const std::vector<Project> projects{{"a", "A", 0, 0, 0, QStringList{"x"}}, {"b", "B", 0, 0, 0, std::nullopt}};
  EXPECT_EQ(projectTagList(projects, QString("a")), QStringList{"x"});
  EXPECT_EQ(projectTagList(projects, QString("b")), defaultTags());
  // An id that matches no project is treated like no project, not as an error.
  EXPECT_EQ(projectTagList(projects, QString("gone")), defaultTags());
  EXPECT_EQ(projectTagList(projects, std::nullopt), (QStringList{"bug", "idea", "ui", "text", "question"}));
}

TEST(ProjectFolderName, MakesASafeFolderName) {
  // Letters are lowered, and a run of other characters becomes one hyphen that is dropped at
  // either end: "a//b" gives a-b, and "../../etc" gives etc, so dots and slashes in a name cannot
  // lead to another folder. Accented letters stay. A name with nothing usable left becomes
  // "notes".
  const std::vector<std::pair<QString, QString>> cases{
      {"My App (beta)", "my-app-beta"},
      {"?!...", "notes"},
      {"../../etc", "etc"},
      {"\u00C9t\u00E9 2024", "\u00E9t\u00E9-2024"},
      {"a//b", "a-b"},
      {"", "notes"},
  };
  for (const auto& [name, folder] : cases) EXPECT_EQ(projectFolderName(name), folder) << name.toStdString();
}

// The panel is 620 wide, opens 18 from the point and keeps 8 from the frame. At x 1000 it would
// end at 1638, beyond 1440, so it flips to 1000 - 18 - 620 = 362.
TEST(Placement, OpensBesideThePointAndStaysOnTheVisibleFrame) {
  const QRectF v(0, 25, 1440, 875);  // a top bar of 25
  struct Case {
    const char* what;
    QPointF p;
    QRectF visible;
    double height;
    QPointF origin;
  };
  // When a frame is too small the two limits conflict, and their order decides. Across, the right
  // limit comes last: 600 - 8 - 620 = -28 beats 8. Down, the top limit comes last: 8 beats 200 - 8
  // - 224 = -32.
  const std::vector<Case> cases{
      {"right and below", {100, 100}, v, 224, {118, 118}},
      {"within 638 of the right edge: to the left", {1000, 100}, v, 224, {1000 - 18 - 620, 118}},
      {"near the bottom: above", {100, 800}, v, 224, {118, 800 - 18 - 224}},
      {"left edge kept 8 in", {630, 100}, QRectF(0, 25, 1200, 875), 224, {8, 118}},
      {"narrow frame: the right limit wins", {10, 100}, QRectF(0, 0, 600, 900), 224, {600 - 628, 118}},
      {"low frame: the top limit wins", {10, 10}, QRectF(0, 0, 1440, 200), 224, {28, 8}},
  };
  for (const Case& c : cases) EXPECT_EQ(placeNear(c.p, c.visible, c.height), c.origin) << c.what;
}

TEST(Placement, ScreenUnderThePointElseThePrimary) {
  // Both screens carry a full frame and a visible part. The first in the list serves as the
  // primary, which is what a point at x -50, on neither screen, falls back to.
  const std::vector<ScreenArea> screens{{QRectF(0, 0, 1440, 900), QRectF(0, 25, 1440, 875)},
                                        {QRectF(1440, 0, 1920, 1080), QRectF(1440, 0, 1920, 1080)}};
  EXPECT_EQ(screenAt({1500, 10}, screens)->frame.left(), 1440);
  EXPECT_EQ(screenAt({-50, 10}, screens)->frame.left(), 0);
  EXPECT_FALSE(screenAt({0, 0}, {}));
}

// Used when the height changes after opening. Unlike the first placement, here the bottom limit
// wins for a panel that is too tall: 900 - 8 - 1000 = -108.
TEST(Placement, FittingKeepsTheTopEdgeUnlessThePanelLeavesTheFrame) {
  const QRectF v(0, 0, 1440, 900);
  EXPECT_EQ(fitTop(100, 224, v), 100);
  EXPECT_EQ(fitTop(800, 224, v), 900 - 8 - 224);  // bottom kept 8 in
  EXPECT_EQ(fitTop(2, 224, v), 8);                // top kept 8 in
  EXPECT_EQ(fitTop(0, 1000, v), 900 - 8 - 1000);  // taller than the frame: the bottom stays 8 in
  EXPECT_EQ(fitTop(-40, 224, QRectF()), -40);     // no screen: unchanged
}

TEST(PanelGeometry, TagRowsWrapBefore606) {
  // Chips start at 14 with gaps of 6, so the sixth would start at 14 + 5 * 106 = 544 and end at
  // 644. It moves to a new row 30 lower.
  TagRows rows = layoutTagRow({100, 100, 100, 100, 100, 100}, 150);
  ASSERT_EQ(rows.origins.size(), 6u);
  EXPECT_EQ(rows.origins[4], QPointF(14 + 4 * 106, 150));
  EXPECT_EQ(rows.origins[5], QPointF(14, 180));  // 544 + 100 > 606
  EXPECT_EQ(rows.bottom, 212);
  // A chip that is too wide must not push itself down from an empty row, or the first row would
  // stay blank.
  rows = layoutTagRow({700, 20}, 150);  // wider than the row: alone on its row
  EXPECT_EQ(rows.origins[0], QPointF(14, 150));
  EXPECT_EQ(rows.origins[1], QPointF(14, 180));
  EXPECT_EQ(stripVisibleHeight(300, std::nullopt), 300);
  // The limit works out at 80 here. It cuts a strip of 300 but does not stretch one of 50.
  EXPECT_EQ(stripVisibleHeight(300, 20.0), 80);
  EXPECT_EQ(stripVisibleHeight(50, 20.0), 50);
}

KeyPress press(Key k, bool shift = false, bool command = false, bool repeat = false, QChar letter = {}) {
  KeyPress p;
  p.key = k;
  p.shift = shift;
  p.command = command;
  p.autoRepeat = repeat;
  p.letter = letter;
  return p;
}

// Several rows can fit one press, so their order is the rule: a held Return is swallowed before
// anything else, and an open question or name field takes its keys before the text does.
TEST(KeyTable, TheFirstRowThatAppliesWins) {
  KeyState writing;
  writing.textHasFocus = true;
  KeyState confirming = writing;
  confirming.confirming = true;
  // Focus has moved from the text into the open field, hence textHasFocus is cleared in both field
  // states.
  KeyState naming = writing;
  naming.projectNameOpen = true;
  naming.textHasFocus = false;
  KeyState tagging = writing;
  tagging.tagFieldOpen = true;
  tagging.textHasFocus = false;
  KeyState ringOnSave = writing;
  ringOnSave.controlFocused = ringOnSave.focusedControlUsable = true;
  KeyState plus = writing;
  plus.plusLit = true;
  KeyState armed = writing;
  armed.escArmed = true;
  KeyState elsewhere;
  KeyState attaching = writing;
  attaching.attaching = true;

  struct Case {
    const char* what;
    KeyPress key;
    KeyState state;
    // Compared as a whole. The flags after the action say that the press also leaves the ring or
    // disarms Escape, and a row that omits them demands that they are false.
    KeyDecision decision;
  };
  const std::vector<Case> cases{
      {"held Return repeats nothing", press(Key::returnKey, false, false, true), writing, {KeyAction::swallow}},
      {"Return sends a confirmation", press(Key::enter, true), confirming, {KeyAction::confirmSend}},
      {"Escape backs out of it", press(Key::escape), confirming, {KeyAction::confirmBack}},
      {"Space flips its switch", press(Key::space), confirming, {KeyAction::flipConfirmSkip}},
      {"letters are swallowed", press(Key::letter, false, false, false, 'q'), confirming, {KeyAction::swallow}},
      {"Escape in a project name", press(Key::escape), naming, {KeyAction::endNewProject}},
      {"Return in a project name", press(Key::returnKey), naming, {KeyAction::commitNewProject}},
      {"Escape in a new tag", press(Key::escape), tagging, {KeyAction::endAddTag}},
      {"Enter in a new tag", press(Key::enter), tagging, {KeyAction::commitAddTag}},
      {"Tab from the text", press(Key::tab), writing, {KeyAction::cycleForward}},
      {"Shift-Tab from the text", press(Key::tab, true), writing, {KeyAction::cycleBackward}},
      {"held Tab", press(Key::tab, false, false, true), writing, {KeyAction::swallow}},
      {"Tab elsewhere is the view's", press(Key::tab), elsewhere, {KeyAction::pass}},
      {"Space on the ring", press(Key::space), ringOnSave, {KeyAction::activateControl}},
      {"a letter leaves the ring", press(Key::letter, false, false, false, 'a'), ringOnSave,
       {KeyAction::pass, true}},
      {"Escape on a lit +", press(Key::escape), plus, {KeyAction::unlightPlus}},
      {"Return on a lit +", press(Key::returnKey), plus, {KeyAction::startAddTag}},
      {"Escape", press(Key::escape), writing, {KeyAction::escape}},
      {"a key disarms Escape", press(Key::letter, false, false, false, 'x'), armed, {KeyAction::pass, false, true}},
      {"Return in the text is the text's", press(Key::returnKey), writing, {KeyAction::pass}},
      {"Return elsewhere saves", press(Key::returnKey, true), elsewhere, {KeyAction::save}},
      {"Command-B", press(Key::letter, false, true, false, 'b'), writing, {KeyAction::toggleBacklog}},
      {"Command-B while attaching passes", press(Key::letter, false, true, false, 'b'), attaching,
       {KeyAction::pass}},
      {"Command-V", press(Key::letter, false, true, false, 'v'), writing, {KeyAction::paste}},
      {"Command-Shift-A", press(Key::letter, true, true, false, 'a'), writing, {KeyAction::selectAll}},
      {"Command-Z", press(Key::letter, false, true, false, 'z'), writing, {KeyAction::undo}},
      {"Command-Shift-Z", press(Key::letter, true, true, false, 'z'), writing, {KeyAction::redo}},
      {"a plain letter", press(Key::letter, false, false, false, 'k'), writing, {KeyAction::pass}},
  };
  for (const Case& c : cases) EXPECT_EQ(decideKey(c.key, c.state), c.decision) << c.what;
}

TEST(TabRing, WalksTagsThenPlusThenControlsAndWraps) {
  // Two tags, the plus and four controls make seven stops. A control's number is not its place:
  // control 0 sits at place 3.
  const auto stops = ringStops({"a", "b"}, true, {0, 1, 4, 6});
  ASSERT_EQ(stops.size(), 7u);
  EXPECT_EQ(stops[2].kind, RingStop::Kind::plus);
  // Without a current stop, forward starts at the first and backward at the last.
  EXPECT_EQ(nextStop(stops, std::nullopt, false), 0u);
  EXPECT_EQ(nextStop(stops, std::nullopt, true), 6u);
  EXPECT_EQ(nextStop(stops, stops[1], false), 2u);
  EXPECT_EQ(nextStop(stops, stops[6], false), 0u);
  EXPECT_EQ(nextStop(stops, stops[0], true), 6u);
  const auto noProject = ringStops({"a"}, false, {});
  ASSERT_EQ(noProject.size(), 1u);
  EXPECT_EQ(noProject[0].kind, RingStop::Kind::tag);
  EXPECT_FALSE(nextStop({}, std::nullopt, false));
}

}  // namespace
