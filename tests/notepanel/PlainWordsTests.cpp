/*
 * Checks the exact wording the note panel derives from raw element names. The first half feeds
 * MomentRow a moment's lists and kind and compares the sentence, the optional headline and the
 * cleaned element name. The second half builds a RegionSummary from a list of items, which sorts
 * them into groups, and then reads its counts, sections, subline and headline from those groups.
 * The cases are mostly tables of input and expected text, and no state passes from one to the
 * next.
 */
#include "notepanel/MomentRow.h"
#include "notepanel/RegionSummary.h"

#include <gtest/gtest.h>

namespace {

// The first list supplies the subject, and its further entries are only counted, as in "+2 more".
// When it is empty the second list is used, except for a "used ..." entry, which is passed over;
// then the kind alone decides, giving "The screen" or "Said".
TEST(MomentRowPlain, SaysWhatHappenedInPlainWords) {
  struct Case {
    MomentWords moment;
    QString plain;
  };
  const std::vector<Case> cases{
      {{{"button Save at x 120, y 40"}, {}, "click"}, "Clicked button Save"},
      {{{"circled"}, {}, "ink"}, "Circled on the screen"},
      {{{""}, {}, "ink"}, "Drew on the screen"},
      {{{"circled x 1-2, y 3-4"}, {}, "click"}, "Circled"},
      {{{"marked it"}, {}, "click"}, "Marked it"},
      {{{"box over Safari: button 'Save', text field 'Name'"}, {}, "drag"}, "Boxed Safari: Save, Name"},
      {{{"box"}, {}, "drag"}, "Boxed a region"},
      {{{"button A", "b", "c"}, {}, "click"}, "Clicked button A +2 more"},
      {{{"link Home (web: nav > a)"}, {}, "other"}, "Link Home"},
      {{{"a   b"}, {}, "other"}, "A  b"},  // one pass: three spaces become two
      {{{"\u00DFtrasse"}, {}, "other"}, "SStrasse"},
      {{{}, {"used Safari"}, "start"}, "The screen"},
      {{{}, {"used Safari"}, "talk"}, "Said"},
      {{{}, {"scrolled down"}, "talk"}, "Scrolled down"},
      {{{}, {}, "start"}, "The screen"},
  };
  for (const Case& c : cases) EXPECT_EQ(MomentRow::plain(c.moment), c.plain) << c.plain.toStdString();
}

// A phrase that would fit any moment of its kind yields no headline, even with a count behind it.
// A named element is what makes one worth showing.
TEST(MomentRowPlain, AHeadlineOnlyWhenTheWordsSaySomething) {
  EXPECT_FALSE(MomentRow::usefulHeadline({{"", "x"}, {}, "ink"}));  // "Drew on the screen +1 more"
  EXPECT_FALSE(MomentRow::usefulHeadline({{}, {}, "talk"}));
  EXPECT_FALSE(MomentRow::usefulHeadline({{"box"}, {}, "drag"}));
  EXPECT_EQ(MomentRow::usefulHeadline({{"button Save", "x"}, {}, "click"}), QString("Clicked button Save +1 more"));
}

// A known role becomes plain words, so AXPopUpButton turns into "menu button", and a role with no
// name is kept as its word. Trailing brackets, places and outer spaces are cut.
TEST(MomentRowPlain, ElementNamesDropTheirRolePrefixAndPlaces) {
  const std::vector<std::pair<QString, QString>> cases{
      {"AXButton Save (web: main > form)", "button Save"},
      {"AXSlider Volume", "slider Volume"},
      {"AXPopUpButton 'Size' at x 1, y 2", "menu button 'Size'"},
      {"AXStaticText 'Hello' (nothing readable in it)", "text 'Hello'"},
      {"  plain words (path: /a/b) ", "plain words"},
      {"AXCheckBox", "checkbox"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(MomentRow::plainName(in), out) << in.toStdString();
}

TEST(RegionSummary, GroupsDeduplicatesAndCounts) {
  const RegionSummary none(QStringList{});
  EXPECT_EQ(none.rawCount, 0);
  EXPECT_EQ(none.countsLine(), "");
  EXPECT_EQ(none.compactSubline(), "");
  EXPECT_TRUE(none.sections().empty());
  EXPECT_EQ(none.headline(1), "Selected area");

  // The two lengths sit on either side of the limit for a text: 90 letters stay whole, 91 become
  // 87 and an ellipsis.
  const QString ninety(90, 'a'), ninetyOne(91, 'b');
  // Four of the ten items reach no group: the second "save", equal but for its case, the list
  // marker, the scroll bar and the text made only of dots. The link keeps its name because
  // duplicates are dropped within a group, not across groups. rawCount still says 10.
  const RegionSummary s({"AXButton 'Save'", "AXButton 'save'", "AXLink 'Save'", "AXListMarker '1.'",
                         "AXScrollBar 'x'", "AXStaticText '  ...  '", "AXStaticText '" + ninety + "'",
                         "AXStaticText '" + ninetyOne + "'", "AXTextField 'Name'", "loose words"});
  EXPECT_EQ(s.rawCount, 10);
  EXPECT_EQ(s.buttons, QStringList{"Save"});
  EXPECT_EQ(s.links, QStringList{"Save"});
  EXPECT_EQ(s.fields, QStringList{"Name"});
  ASSERT_EQ(s.texts.size(), 2);
  EXPECT_EQ(s.texts[0], ninety);
  EXPECT_EQ(s.texts[1], QString(87, 'b') + "\u2026");
  EXPECT_EQ(s.other, QStringList{"loose words"});
  EXPECT_EQ(s.countsLine(), "1 button \u00B7 1 link \u00B7 1 input \u00B7 2 text snippets \u00B7 1 element");
  // The order is buttons, links, fields, texts, other, so index 3 is the text section. The size is
  // asserted first because the next line indexes into the result.
  ASSERT_EQ(s.sections().size(), 5u);
  EXPECT_EQ(s.sections()[3].first, "Text");
  EXPECT_EQ(s.headline(3), "Selected 3 areas");
}

TEST(RegionSummary, TheShortTextsTable) {
  struct Case {
    QStringList items;
    QString compact, headline;
  };
  // The subline names up to three elements and counts the rest, with texts as a number; when there
  // are only texts, the first is quoted. The headline names one or two items and turns general
  // from three on. Long names are cut separately for each: 23 letters and an ellipsis in the
  // subline, 25 in the headline.
  const std::vector<Case> cases{
      {{"AXButton 'Save'", "AXButton 'Cancel'", "AXButton 'Help'", "AXLink 'Docs'", "AXStaticText 'a'",
        "AXStaticText 'b'"},
       "Save, Cancel, Help +1 \u00B7 2 text", "Selected area"},
      {{"AXButton 'Save'"}, "Save", "Selected Save"},
      {{"AXButton 'One'", "AXButton 'Two'", "AXButton 'Three'", "AXButton 'Four'"}, "One, Two, Three +1",
       "Selected area"},
      {{"AXStaticText 'Hello'", "AXStaticText 'World'", "AXStaticText 'Again'"},
       "\u201CHello\u201D \u00B7 +2 more", "Selected area"},
      {{"AXStaticText 'Hello'"}, "\u201CHello\u201D", "Selected Hello"},
      {{"AXButton '" + QString(30, 'x') + "'"}, QString(23, 'x') + "\u2026", "Selected " + QString(25, 'x') + "\u2026"},
      {{"AXGroup 'A'", "AXStaticText 'B'"}, "\u201CA\u201D \u00B7 +1 more", "Selected A, B"},
  };
  for (const Case& c : cases) {
    const RegionSummary s(c.items);
    EXPECT_EQ(s.compactSubline(), c.compact) << c.items.join(",").toStdString();
    EXPECT_EQ(s.headline(1), c.headline) << c.items.join(",").toStdString();
  }
  // The counts line has no limit of three, so all four buttons are in the number.
  EXPECT_EQ(RegionSummary({"AXButton 'A'", "AXButton 'B'", "AXButton 'C'", "AXButton 'D'"}).countsLine(), "4 buttons");
}

}  // namespace
