// The slide record: its label and kesp fields, the text under a point or in
// a region, the current slide matched on the screen and the words read from it.
#include "plugins/DeckInfo.h"
#include "plugins/DeckReaders.h"

#include "platform/TextRecognition.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QPainter>

using platform::fake::ScopedFakeDesktop;

namespace {

// Builds the record most tests start from: a browser deck with a source, a way it was read and a
// name, but no slide, canvas or texts. Passing nullopt leaves the name out, so the label has to
// fall back to the source.
DeckInfo web(std::optional<QString> name = QStringLiteral("Roadmap")) {
  DeckInfo d;
  d.source = QStringLiteral("Google Slides");
  d.via = QStringLiteral("accessibility");
  d.name = std::move(name);
  return d;
}

// A canvas of 1000 × 500 points at (100, 100) with two blocks.
DeckInfo withBoxes() {
  DeckInfo d = web();
  d.canvas = QRectF(100, 100, 1000, 500);
  // Block rectangles are fractions of the canvas, not points. Title covers x 200 to 500 and y 150
  // to 200 on the screen, Body the same x range and y 300 to 400.
  d.boxes = {{"Title", QRectF(0.1, 0.1, 0.3, 0.1)}, {"Body", QRectF(0.1, 0.4, 0.3, 0.2)}};
  return d;
}

// A pick of a bare point. The accessibility element stays unset, so withShape has just the
// position to work with until a test adds an element.
Picked pointPick(QPointF p) {
  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = p;
  return pick;
}

// Ignores the picture and returns the stored answer, which makes the expected blocks exact. The
// call count lets a test prove that the recognizer was not asked at all.
struct CannedRecognition : platform::TextRecognition {
  std::vector<platform::RecognizedText> answer;
  int calls = 0;
  std::vector<platform::RecognizedText> recognize(const QImage&) override {
    ++calls;
    return answer;
  }
};

TEST(DeckRecord, LabelNamesTheSlideTheIdOrOnlyTheDeck) {
  DeckInfo d = web();
  d.slide = 3;
  d.slides = 12;
  EXPECT_EQ(d.at(), "Roadmap slide 3 of 12");
  d.slides.reset();
  d.name.reset();
  d.source = QStringLiteral("Keynote");
  EXPECT_EQ(d.at(), "Keynote slide 3");
  // With no slide number set, the slide's id takes its place in the label, marked "id." to tell it
  // from a number.
  DeckInfo id = web();
  id.slideId = QStringLiteral("p7");
  EXPECT_EQ(id.at(), "Roadmap slide id.p7");
  EXPECT_EQ(web().at(), "Roadmap");
  EXPECT_EQ(web(std::nullopt).at(), "Google Slides");
}

TEST(DeckRecord, FieldsLeaveOutEmptyOnesAndCutLongOnes) {
  DeckInfo d = web();
  // Title and notes are set here but hold empty strings. dict() must drop them just like fields
  // that were never set.
  d.title = QString();
  d.notes = QString();
  EXPECT_EQ(d.dict(), (QJsonObject{{"source", "Google Slides"}, {"via", "accessibility"}, {"name", "Roadmap"}}));

  d.file = QStringLiteral("/a/b.odp");
  d.url = QStringLiteral("https://x.test");
  d.presentationId = QStringLiteral("abc");
  d.slide = 2;
  d.slides = 9;
  d.slideId = QStringLiteral("p2");
  d.title = QStringLiteral("Plan");
  // The limit of 2000 counts an emoji with its skin tone as one character. After 1990 letters ten
  // emoji still fit, although each takes four UTF-16 units, so a cut by QString length would keep
  // fewer or split one.
  d.notes = QString(1990, u'n') + QStringLiteral("👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽");
  // Fifty texts of 400 characters pass both limits at once: 40 texts are kept, each checked one
  // cut to 300. The letter changes with the index, so texts[0] also shows that the list is cut at
  // its end.
  for (int i = 0; i < 50; ++i) d.texts << QString(400, QChar(u'a' + i % 26));
  d.shape = QJsonObject{{"text", "x"}, {"how", "y"}};
  d.canvas = QRectF(0, 0, 10, 10);
  const QJsonObject j = d.dict();
  // The canvas is set above yet has no key here: it serves to place points and stays out of the
  // fields. QJsonObject returns its keys sorted, so the order says nothing about how they were
  // added.
  EXPECT_EQ(j.keys(), (QStringList{"file", "name", "notes", "presentationId", "shape", "slide", "slideId", "slides",
                                   "source", "texts", "title", "url", "via"}));
  EXPECT_EQ(j["slide"].toInt(), 2);
  EXPECT_EQ(j["notes"].toString(), QString(1990, u'n') + QStringLiteral("👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽👍🏽"))
      << "2000 characters, no emoji split";
  const QJsonArray texts = j["texts"].toArray();
  ASSERT_EQ(texts.size(), 40);
  EXPECT_EQ(texts[0].toString(), QString(300, u'a'));
  EXPECT_EQ(texts[39].toString().size(), 300);
}

TEST(DeckRecord, PointedTextIsTheNearestBlockWithinReach) {
  const DeckInfo d = withBoxes();
  // The title block's right edge is at x = 100 + 0.4 × 1000 = 500.
  EXPECT_EQ(d.pointedText(QPointF(200, 160)), "Title");
  // Reach is measured in canvas widths: 530 is 30 points past the edge at 500, and 30 / 1000 =
  // 0.03. The next check, at 50 / 1000 = 0.05, is already too far, so the limit lies between the
  // two.
  EXPECT_EQ(d.pointedText(QPointF(530, 160)), "Title") << "0.03 canvas widths off";
  EXPECT_EQ(d.pointedText(QPointF(550, 160)), std::nullopt) << "0.05 off";
  EXPECT_EQ(d.pointedText(QPointF(50, 160)), std::nullopt) << "outside the canvas";
  DeckInfo flat = d;
  // A canvas without width cannot turn a point into a fraction, as that would divide by zero. The
  // answer is none, even for a point on its left edge.
  flat.canvas = QRectF(100, 100, 0, 500);
  EXPECT_EQ(flat.pointedText(QPointF(100, 160)), std::nullopt);
  DeckInfo noCanvas = d;
  noCanvas.canvas.reset();
  EXPECT_EQ(noCanvas.pointedText(QPointF(200, 160)), std::nullopt);

  // Between two blocks at equal distance the earlier one wins.
  DeckInfo twins = web();
  // A side of 128 and fractions made of powers of two keep the tie exact in floating point. A ends
  // at x = 48 and B begins at 52, so the point at 50 is 2 away from both. Rounder decimal numbers
  // could tip the tie by a rounding error.
  twins.canvas = QRectF(0, 0, 128, 128);
  twins.boxes = {{"A", QRectF(0.25, 0.125, 0.125, 0.125)}, {"B", QRectF(0.40625, 0.125, 0.09375, 0.125)}};
  EXPECT_EQ(twins.pointedText(QPointF(50, 24)), "A");

  // Without boxes the words' blocks serve.
  DeckInfo words = web();
  words.canvas = QRectF(0, 0, 100, 100);
  words.words = {{"Hello", QRectF(0.1, 0.1, 0.2, 0.05)}, {"there", QRectF(0.32, 0.1, 0.2, 0.05)}};
  // The point is at (0.4, 0.12), inside "there". The answer is still the whole line, because the
  // words are grouped into blocks first and the small gap of 0.02 does not part them.
  EXPECT_EQ(words.pointedText(QPointF(40, 12)), "Hello there");
}

TEST(DeckRecord, RegionGivesTheBlocksItMeets) {
  const DeckInfo d = withBoxes();
  // The region spans x 150 to 250, while both blocks run from 200 to 500. Overlapping a part of a
  // block is enough, and its full text is returned.
  EXPECT_EQ(d.textIn(QRectF(150, 150, 100, 300)), (QStringList{"Title", "Body"}));
  // This region lies on the canvas but over no block. The result is an empty list, the same as for
  // one off the canvas.
  EXPECT_EQ(d.textIn(QRectF(800, 150, 100, 100)), QStringList{});
  EXPECT_EQ(d.textIn(QRectF(1200, 150, 100, 100)), QStringList{}) << "off the canvas";
}

TEST(DeckRecord, ShapeFromRegionPointOrElement) {
  // Stands in for the desktop while it is in scope, so that the accessibility elements below have
  // texts the test chooses.
  ScopedFakeDesktop fake;
  fake.desktop.addApp({77, QStringLiteral("PowerPoint"), QStringLiteral("com.microsoft.Powerpoint"), true, {}});
  const AXElement app = fake.desktop.appElement(77);

  DeckInfo d = withBoxes();
  Picked region;
  region.kind = Picked::Kind::region;
  region.rect = QRectF(150, 150, 100, 300);
  EXPECT_EQ(d.withShape(region).shape,
            (QJsonObject{{"text", "Title\nBody"}, {"how", "the slide's words in the dragged region"}}));
  d.shape = QJsonObject{{"name", "Kept"}};
  region.rect = QRectF(800, 150, 10, 10);
  EXPECT_EQ(d.withShape(region).shape, d.shape) << "a region that meets nothing keeps the reader's shape";

  // The record still holds the shape named "Kept", but the result has no name: words found on the
  // canvas replace the reader's shape instead of being merged into it.
  EXPECT_EQ(d.withShape(pointPick(QPointF(200, 160))).shape,
            (QJsonObject{{"text", "Title"}, {"how", "the slide's words under the pointer"}}));

  // A PowerPoint record: no canvas, a selected shape, an element under the pointer.
  DeckInfo pp;
  pp.source = QStringLiteral("PowerPoint");
  pp.via = QStringLiteral("applescript");
  pp.shape = QJsonObject{{"name", "Title 1"}, {"how", "selected in PowerPoint"}};
  Picked onElement = pointPick(QPointF(10, 10));
  // The blanks and the newline around the value must be trimmed, as the expected text shows.
  onElement.axElement = fake.desktop.addElement(app, "AXStaticText", "  Quarterly plan \n");
  // Without a canvas the element's text is used. Here it is added to the selected shape: the name
  // stays, and "how" tells both origins.
  EXPECT_EQ(pp.withShape(onElement).shape,
            (QJsonObject{{"name", "Title 1"},
                         {"text", "Quarterly plan"},
                         {"how", "selected in PowerPoint, and the text under the pointer"}}));
  DeckInfo plain = pp;
  plain.shape.reset();
  EXPECT_EQ(plain.withShape(onElement).shape,
            (QJsonObject{{"text", "Quarterly plan"}, {"how", "the text under the pointer"}}));
  // An overlong value is refused, not cut as long notes are, and the selected shape is left as it
  // was, its "how" included.
  onElement.axElement = fake.desktop.addElement(app, "AXStaticText", {}, {}, {{"AXValue", QString(2000, u'x')}});
  EXPECT_EQ(pp.withShape(onElement).shape, pp.shape) << "a value of 2000 characters is too long";
}

// A screen with a canvas showing slide 2's picture and two thumbnails.
struct ScreenDeck {
  QImage shot{400, 300, QImage::Format_RGB32};
  DeckInfo deck = web();
  ScreenDeck() {
    shot.fill(Qt::white);
    QPainter p(&shot);
    const auto slide = [&](const QRectF& r, bool second) {
      // The two slides differ in background and in where the black bar stands: left for the first,
      // right for the second. Everything is drawn in fractions of the rectangle, so the small
      // thumbnail and the large canvas show the same picture at different sizes.
      p.fillRect(r, second ? QColor(20, 20, 160) : QColor(240, 200, 40));
      p.fillRect(QRectF(r.left() + r.width() * (second ? 0.6 : 0.1), r.top() + r.height() * 0.2, r.width() * 0.3,
                        r.height() * 0.6),
                 Qt::black);
    };
    slide(QRectF(10, 10, 60, 40), false);   // thumbnail 1
    slide(QRectF(10, 60, 60, 40), true);    // thumbnail 2
    slide(QRectF(100, 10, 280, 200), true);  // the canvas shows slide 2
    deck.canvas = QRectF(100, 10, 280, 200);
    // A thumbnail holds its slide number, its frame in screen points and its blocks in fractions
    // of that frame. The texts let a match bring the slide's words along with its number.
    deck.thumbs = {{1, QRectF(10, 10, 60, 40), {{"First", QRectF(0.1, 0.1, 0.5, 0.1)}}},
                   {2, QRectF(10, 60, 60, 40), {{"Second", QRectF(0.1, 0.1, 0.5, 0.1)}}}};
  }
};

TEST(DeckRecord, CurrentSlideIsTheThumbnailThatLooksLikeTheCanvas) {
  ScreenDeck s;
  DeckInfo d = s.deck;
  // The rectangle is the part of the screen the picture covers, in points. At 400 × 300 for a
  // picture of that size, a point is one pixel. A match fills slide, texts and title and adds a
  // note to "via".
  d.matchCurrent(s.shot, QRectF(0, 0, 400, 300));
  EXPECT_EQ(d.slide, 2);
  EXPECT_EQ(d.texts, QStringList{"Second"});
  EXPECT_EQ(d.title, "Second");
  EXPECT_EQ(d.via, "accessibility, current slide matched on screen");

  DeckInfo known = s.deck;
  known.slide = 1;
  known.matchCurrent(s.shot, QRectF(0, 0, 400, 300));
  EXPECT_EQ(known.slide, 1) << "a known slide is kept";
  EXPECT_EQ(known.via, "accessibility");

  // A thumbnail that only half lies on the screenshot is not compared.
  DeckInfo half = s.deck;
  // The frame now runs from x = -30 to 30, so half of it is missing from the picture. That leaves
  // slide 1 as the sole candidate, and being the best of one must not be enough: it also has to
  // resemble the canvas.
  half.thumbs[1].frame = QRectF(-30, 60, 60, 40);
  half.matchCurrent(s.shot, QRectF(0, 0, 400, 300));
  EXPECT_FALSE(half.slide) << "slide 1 looks nothing like the canvas";

  // Twice the pixels per point: the same match.
  DeckInfo retina = s.deck;
  // 800 pixels for 400 points gives a scale of 2, so the canvas at x = 100 begins at pixel 200.
  // Using points as pixels would compare the wrong areas.
  retina.matchCurrent(s.shot.scaled(800, 600), QRectF(0, 0, 400, 300));
  EXPECT_EQ(retina.slide, 2);
}

TEST(DeckRecord, ReadWordsLabelsRecognizedWordsWithKnownTexts) {
  ScreenDeck s;
  CannedRecognition canned;
  platform::TextRecognition::install(&canned);
  // The recognizer measures y from the bottom of the picture, the record from the top. A bottom
  // edge at 0.8 and a height of 0.1 become a top of 1 - 0.8 - 0.1 = 0.1. Without the flip "Revenue
  // grows" would come first and be taken as the title.
  canned.answer = {{"Quarterly", QRectF(0.1, 0.8, 0.3, 0.1)},  // top row
                   {"plan", QRectF(0.45, 0.8, 0.2, 0.1)},
                   {"Revenue", QRectF(0.1, 0.4, 0.3, 0.1)},  // lower
                   {"grows", QRectF(0.45, 0.4, 0.2, 0.1)}};

  DeckInfo unknown = s.deck;
  unknown.thumbs.clear();
  unknown.readWords(s.shot, QRectF(0, 0, 400, 300));
  EXPECT_EQ(unknown.texts, (QStringList{"Quarterly plan", "Revenue grows"}));
  EXPECT_EQ(unknown.title, "Quarterly plan");
  ASSERT_EQ(unknown.boxes.size(), 2u);
  // Once the words are grouped into boxes, they are not kept a second time as loose words.
  EXPECT_TRUE(unknown.words.empty());
  // The point is (156, 40), which is (0.2, 0.15) on the canvas and inside the top row, at 0.1 to
  // 0.2 after the flip.
  EXPECT_EQ(unknown.pointedText(QPointF(100 + 0.2 * 280, 10 + 0.15 * 200)), "Quarterly plan");

  // With known texts each word is labelled with the text it half shares.
  DeckInfo known = s.deck;
  // The first text has two words, "for" and "2027", that the recognizer did not read. The box
  // still gets the full known text, since recognition supplies the position and the deck the
  // wording.
  known.texts = {"Quarterly plan for 2027", "Revenue grows"};
  known.title = QStringLiteral("Kept title");
  known.readWords(s.shot, QRectF(0, 0, 400, 300));
  ASSERT_EQ(known.boxes.size(), 2u);
  EXPECT_EQ(known.boxes[0].text, "Quarterly plan for 2027");
  EXPECT_NEAR(known.boxes[0].rect.left(), 0.1, 1e-9);
  // The right edge is that of "plan": 0.45 + 0.2 = 0.65.
  EXPECT_NEAR(known.boxes[0].rect.right(), 0.65, 1e-9) << "the union of its words";
  EXPECT_EQ(known.texts, (QStringList{"Quarterly plan for 2027", "Revenue grows"}));
  EXPECT_EQ(known.title, "Kept title");

  // Nothing to do without a canvas, or with words already known.
  DeckInfo keynote;
  keynote.source = QStringLiteral("Keynote");
  const int before = canned.calls;
  keynote.readWords(s.shot, QRectF(0, 0, 400, 300));
  // This record has a canvas, so the words it already holds are what stops the recognizer from
  // being called.
  DeckInfo withWords = s.deck;
  withWords.words = {{"x", QRectF(0, 0, 0.1, 0.1)}};
  withWords.readWords(s.shot, QRectF(0, 0, 400, 300));
  EXPECT_EQ(canned.calls, before);
  EXPECT_TRUE(keynote.boxes.empty());
  // The installed recognizer is a local of this test, so it has to be removed before it goes out
  // of scope.
  platform::TextRecognition::install(nullptr);
}

TEST(DeckRecord, TokensAndFirstLines) {
  // Tokens are lower case and lose their punctuation, while digits and letters beyond ASCII stay.
  // Being a set, they carry no order or repeats.
  EXPECT_EQ(deckTokens("Q3 plan, für 2027!"), (QSet<QString>{"q3", "plan", "für", "2027"}));
  EXPECT_EQ(deckFirstLine("one\r\ntwo"), "one");
  // U+2028 is Unicode's line separator and ends a line like a newline does.
  EXPECT_EQ(deckFirstLine(QStringLiteral("a\u2028b")), "a");
  EXPECT_EQ(deckFirstLine("single"), "single");
}

}  // namespace

// A running show's slide is the one of the deck file with the words shown:
// one slide by far the most alike, or none.
TEST(DeckRecord, TheSlideShowingIsTheOneSlideWithTheWordsShown) {
  const std::vector<QStringList> deck{{"Roadmap Alpha", "Ship the login page"}, {"Budget Beta"}, {"Thanks"}};
  struct Case {
    const char* name;
    std::vector<QStringList> slides;
    QStringList shown;
    std::optional<int> slide;
  };
  // Slides are counted from 1, so "Budget Beta" at index 1 gives 2. The edited slide still shares
  // two of its three shown words with slide 2 and none with the others. With two identical slides
  // neither stands out, and no answer is better than a guess.
  const Case cases[] = {
      {"the second slide", deck, {"Budget Beta"}, 2},
      {"the first slide, its boxes in another order", deck, {"Ship the login page", "Roadmap Alpha"}, 1},
      {"a word edited since the file was saved", deck, {"Budget Beta 2027"}, 2},
      {"two slides with the same words", {{"Budget Beta"}, {"Budget Beta"}}, {"Budget Beta"}, std::nullopt},
      {"words of no slide", deck, {"Something else entirely"}, std::nullopt},
      {"no words shown", deck, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slideShowing(c.slides, c.shown), c.slide);
  }
}
