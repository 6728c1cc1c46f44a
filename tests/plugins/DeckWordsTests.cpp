// Slide words: the accessibility text walk, thumbnail words, recognized words
// and the reading order of words, lines and blocks.
#include "plugins/DeckWords.h"

#include "platform/TextRecognition.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

namespace ax = platform::ax;
using platform::fake::ScopedFakeDesktop;

namespace {

constexpr std::int32_t kWordsPid = 5151;

struct DeckWordsTest : ::testing::Test {
  ScopedFakeDesktop fake;
  AXElement app;
  DeckWordsTest() {
    fake.desktop.addApp({kWordsPid, QStringLiteral("Deck"), QStringLiteral("deck.app"), true, {}});
    app = fake.desktop.appElement(kWordsPid);
  }
  AXElement text(const AXElement& parent, const QString& value, const QRectF& frame) {
    return fake.desktop.addElement(parent, "AXStaticText", {}, frame, {{"AXValue", value}});
  }
};

// Words are given by their relative rectangles.
DeckWord w(const char* t, double x, double y, double width, double height) { return {t, QRectF(x, y, width, height)}; }

// Reduces blocks to their texts, so that a table row can state content and order in one list. The
// rectangles are checked apart from it.
QStringList texts(const std::vector<DeckBlock>& blocks) {
  QStringList out;
  for (const DeckBlock& b : blocks) out << b.text;
  return out;
}

// A recognizer that answers what the test gave it.
struct WordsRecognition : platform::TextRecognition {
  std::vector<platform::RecognizedText> answer;
  // The picture is ignored, so a test may pass any image.
  std::vector<platform::RecognizedText> recognize(const QImage&) override { return answer; }
};

// Spaces alone are dropped, but a lone line feed is kept, and outer spaces are not trimmed. A text
// without a frame is left out because it has no place on the slide. The walk also goes on below a
// text element, so "child of a text" is found.
TEST_F(DeckWordsTest, TextWalkKeepsNonBlankTextsWithFramesWithinTheBudget) {
  const AXElement root = fake.desktop.addElement(app, "AXGroup");
  text(root, "Title", QRectF(10, 10, 50, 10));
  text(root, "   ", QRectF(10, 30, 50, 10));
  text(root, "\n", QRectF(10, 50, 5, 10));
  text(root, " padded ", QRectF(10, 70, 50, 10));
  text(root, "no frame", QRectF());
  const AXElement inner = text(root, "outer", QRectF(0, 0, 90, 90));
  text(inner, "child of a text", QRectF(1, 1, 20, 5));

  const std::vector<DeckText> all = deckTexts(root, 100);
  QStringList found;
  for (const auto& t : all) found << t.first;
  EXPECT_EQ(found, (QStringList{"Title", "\n", " padded ", "outer", "child of a text"}));
  EXPECT_EQ(all.front().second, QRectF(10, 10, 50, 10));
  // The budget counts elements looked at, not texts found, and the starting element is the first
  // of them. With 3, the walk sees the group, "Title" and the blank text, so one text comes back:
  // blanks use up budget too.
  EXPECT_TRUE(deckTexts(root, 0).empty());
  EXPECT_TRUE(deckTexts(root, -3).empty());
  const AXElement lone = text(app, "alone", QRectF(1, 1, 1, 1));
  EXPECT_EQ(deckTexts(lone, 1).size(), 1u);
  EXPECT_TRUE(deckTexts(root, 1).empty()) << "budget 1 looks at the element itself only";
  EXPECT_EQ(deckTexts(root, 3).size(), 1u) << "the group, then two children";
}

// Static text gives its value even when that is a single line feed. A group or heading counts only
// when its value has something other than white space, and then it is returned with its outer
// spaces. Buttons and text areas give nothing, whatever they hold.
TEST_F(DeckWordsTest, APagesBlockThatHoldsTextIsATextRun) {
  // A browser keeps a paragraph's text in the paragraph; its other elements
  // read as nothing in it.
  struct Case {
    const char* role;
    ax::Value value;
    std::optional<QString> run;
  };
  const std::vector<Case> cases = {
      {"AXStaticText", QStringLiteral("\n"), QStringLiteral("\n")},
      {"AXStaticText", ax::Value(), std::nullopt},
      {"AXGroup", QStringLiteral(" Ship it "), QStringLiteral(" Ship it ")},
      {"AXHeading", QStringLiteral("Agenda"), QStringLiteral("Agenda")},
      {"AXGroup", QStringLiteral(""), std::nullopt},
      {"AXGroup", QStringLiteral("\n "), std::nullopt},
      {"AXGroup", ax::Value(), std::nullopt},
      {"AXButton", QStringLiteral("Share"), std::nullopt},
      {"AXTextArea", QStringLiteral("typed"), std::nullopt},
  };
  for (const Case& c : cases) {
    std::map<QString, ax::Value> attributes;
    // An empty variant stands for a missing attribute, so the attribute is left out entirely
    // instead of being stored empty.
    if (!std::holds_alternative<std::monostate>(c.value)) attributes["AXValue"] = c.value;
    const AXElement e = fake.desktop.addElement(app, c.role, {}, QRectF(0, 0, 10, 10), attributes);
    EXPECT_EQ(deckRunText(e), c.run) << c.role;
  }

  // Such blocks, with the static texts inside them, in walk order.
  const AXElement shape = fake.desktop.addElement(app, "AXGroup", {}, QRectF(0, 0, 300, 100));
  const AXElement line = fake.desktop.addElement(shape, "AXGroup", {}, QRectF(0, 0, 300, 20),
                                                 {{"AXValue", QStringLiteral("Ship the ")}});
  text(line, "board", QRectF(60, 0, 40, 20));
  fake.desktop.addElement(shape, "AXGroup", {}, QRectF(0, 30, 300, 20), {{"AXValue", QStringLiteral("Fix it")}});
  QStringList found;
  for (const auto& t : deckTexts(shape, 100)) found << t.first;
  // The walk goes level by level: both lines of the shape come before "board", which sits one
  // level deeper inside the first line. A caller that needs reading order has to sort the result.
  EXPECT_EQ(found, (QStringList{"Ship the ", "Fix it", "board"}));
}

// Offsets and sizes are divided by the thumbnail's own: (150 - 100) / 200 = 0.25 across, (225 -
// 200) / 100 = 0.25 down, 50 / 200 = 0.25 wide and 10 / 100 = 0.1 high. A thumbnail without width
// gives no words, since there is nothing to divide by.
TEST_F(DeckWordsTest, ThumbnailWordsAreRelativeToTheThumbnail) {
  const AXElement thumb = fake.desktop.addElement(app, "AXGroup", {}, QRectF(100, 200, 200, 100));
  text(thumb, "Hello", QRectF(150, 225, 50, 10));
  const std::vector<DeckWord> words = thumbWords(thumb, QRectF(100, 200, 200, 100));
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], (DeckWord{"Hello", QRectF(0.25, 0.25, 0.25, 0.1)}));
  EXPECT_TRUE(thumbWords(thumb, QRectF(100, 200, 0, 100)).empty());
}

TEST_F(DeckWordsTest, RecognizedWordsTurnTheBoxTopDownAndSkipBlanks) {
  WordsRecognition canned;
  canned.answer = {{"Roadmap", QRectF(0.1, 0.7, 0.3, 0.1)}, {"  ", QRectF(0, 0, 1, 1)}, {" pad ", QRectF(0, 0, 0.5, 0.5)}};
  // The installed recognizer is a pointer to a local object. It is taken out again before the
  // first ASSERT, which could leave the test early and keep a dangling pointer installed.
  platform::TextRecognition::install(&canned);
  const std::vector<DeckWord> words = recognizedWords(QImage(10, 10, QImage::Format_RGB32));
  platform::TextRecognition::install(nullptr);
  ASSERT_EQ(words.size(), 2u);
  EXPECT_EQ(words[0].text, "Roadmap");
  EXPECT_NEAR(words[0].rel.x(), 0.1, 1e-9);
  EXPECT_NEAR(words[0].rel.y(), 0.2, 1e-9);
  EXPECT_NEAR(words[0].rel.width(), 0.3, 1e-9);
  EXPECT_NEAR(words[0].rel.height(), 0.1, 1e-9);
  EXPECT_EQ(words[1].text, " pad ") << "outer spaces stay";
}

// Words are first gathered into rows, rows are split into lines at wide gaps, and lines that lie
// close below each other and overlap sideways become one block. The blocks then come by their
// tops.
TEST(DeckBlocks, WordsLinesAndBlocksInReadingOrder) {
  struct Case {
    const char* name;
    std::vector<DeckWord> words;
    QStringList blocks;
  };
  // The gaps sit just on either side of each limit. With height 0.05, three heights are 0.15:
  // "far" is 0.16 away and "near" 0.14. For the tiny words, "b" is 0.02 from "a" and joins, while
  // "c" is 0.04 from "b" and does not. Between lines the limit is 1.2 x 0.05 = 0.06, and "Far"
  // lies 0.07 below.
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"a little higher is still the same row, left to right",
       {w("world", 0.30, 0.100, 0.1, 0.05), w("Hello", 0.10, 0.110, 0.1, 0.05)}, {"Hello world"}},
      {"a word more than three heights to the right starts a new line",
       {w("left", 0.1, 0.1, 0.1, 0.05), w("far", 0.36, 0.1, 0.1, 0.05)}, {"left", "far"}},
      {"within three heights joins", {w("left", 0.1, 0.1, 0.1, 0.05), w("near", 0.34, 0.1, 0.1, 0.05)},
       {"left near"}},
      {"tiny words join only below 0.03",
       {w("a", 0.1, 0.1, 0.05, 0.01), w("b", 0.17, 0.1, 0.05, 0.01), w("c", 0.26, 0.1, 0.05, 0.01)}, {"a b", "c"}},
      {"lines below each other make one block with line feeds",
       {w("One", 0.1, 0.1, 0.1, 0.05), w("two", 0.22, 0.1, 0.1, 0.05), w("Three", 0.1, 0.16, 0.1, 0.05)},
       {"One two\nThree"}},
      {"no horizontal overlap: two blocks", {w("Left", 0.1, 0.1, 0.1, 0.05), w("Right", 0.1 + 0.5, 0.16, 0.1, 0.05)},
       {"Left", "Right"}},
      {"more than 1.2 line heights below: a new block",
       {w("Top", 0.1, 0.1, 0.1, 0.05), w("Far", 0.1, 0.1 + 0.05 + 0.07, 0.1, 0.05)}, {"Top", "Far"}},
      {"two columns come by their tops",
       {w("LeftLow", 0.05, 0.30, 0.2, 0.05), w("RightHigh", 0.60, 0.20, 0.2, 0.05)}, {"RightHigh", "LeftLow"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(deckBlocks(c.words)), c.blocks) << c.name;

  const std::vector<DeckBlock> b = deckBlocks({w("One", 0.1, 0.1, 0.1, 0.05), w("Two", 0.1, 0.16, 0.2, 0.05)});
  ASSERT_EQ(b.size(), 1u);
  // The block's rectangle encloses both lines: the right edge comes from the wider second one, 0.1
  // + 0.2, and the bottom is 0.16 + 0.05.
  EXPECT_NEAR(b[0].rect.left(), 0.1, 1e-9);
  EXPECT_NEAR(b[0].rect.right(), 0.3, 1e-9);
  EXPECT_NEAR(b[0].rect.bottom(), 0.21, 1e-9);
}

TEST(DeckShapeOrder, TopToBottomThenLeftToRightWithinFourPoints) {
  // The tops of a and b differ by 3, so the left edge decides, 10 before 50. The top of c is 10
  // below that of a, so there the top decides and c's smaller left edge does not matter.
  const DeckText a{"a", QRectF(50, 100, 10, 10)}, b{"b", QRectF(10, 103, 10, 10)}, c{"c", QRectF(0, 110, 10, 10)};
  EXPECT_TRUE(shapeTextBefore(b, a)) << "tops within 4 points: left first";
  EXPECT_FALSE(shapeTextBefore(a, b));
  EXPECT_TRUE(shapeTextBefore(a, c));
  EXPECT_FALSE(shapeTextBefore(c, a));
  std::vector<DeckText> runs{c, a, b};
  // "Within four points" does not carry over from pair to pair: tops of 100, 103 and 106 are near
  // their neighbours, but the outer two are not near each other. Such a comparison is no strict
  // weak order, which std::sort requires, so it must not be handed to that.
  deckStableSort(runs, shapeTextBefore);
  EXPECT_EQ(runs[0].first, "b");
  EXPECT_EQ(runs[1].first, "a");
  EXPECT_EQ(runs[2].first, "c");
}

// Both numbers and a known word for a slide are needed: "Slide 3" lacks the total, and "Sheet" is
// not such a word. The separator may be a word or a slash, and text after the total does not
// matter.
TEST_F(DeckWordsTest, SlideOfTextFindsTheNumbersInManyLanguages) {
  const std::vector<std::pair<QString, std::optional<std::pair<int, int>>>> cases = {
      {"Slide 3 of 12", std::make_pair(3, 12)},    {"slide 3/12", std::make_pair(3, 12)},
      {"Folie 3 von 12", std::make_pair(3, 12)},   {"Dia 3 de 12", std::make_pair(3, 12)},
      {"Kalvo 3 / 12", std::make_pair(3, 12)},     {"Slide 3", std::nullopt},
      {"Sheet 3 of 12", std::nullopt},             {"Diapositive 10 de 40 - Français", std::make_pair(10, 40)},
  };
  for (const auto& [t, expected] : cases) EXPECT_EQ(slideNumbersIn(t), expected) << t.toStdString();

  const AXElement window = fake.desktop.addElement(app, "AXWindow", "Deck", QRectF(0, 0, 800, 600));
  const AXElement bar = fake.desktop.addElement(window, "AXGroup");
  fake.desktop.addElement(bar, "AXStaticText", {}, {}, {{"AXValue", "Zoom 100%"}});
  // The label is found in the description when the element has no value, two levels below the
  // window. The zoom text before it has a number but does not end the search.
  fake.desktop.addElement(bar, "AXStaticText", {}, {}, {{"AXDescription", "Slide 2 of 5"}});
  EXPECT_EQ(slideOfText(window), std::make_pair(2, 5));
  EXPECT_EQ(slideOfText(bar), std::make_pair(2, 5));
  EXPECT_FALSE(slideOfText(fake.desktop.addElement(app, "AXWindow", "Empty")));
}

}  // namespace
