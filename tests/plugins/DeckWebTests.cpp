// Web and file decks, read from scripted page trees: the web slide editor's
// filmstrip and canvas, the web office suite's shapes and notes, deck files,
// and the look-up that chooses among the readers.
#include "plugins/DeckReaders.h"

#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QUrl>

namespace ax = platform::ax;
using platform::fake::ScopedFakeDesktop;

namespace {

constexpr std::int32_t kWebPid = 6262;
const QString kSlidesUrl =
    QStringLiteral("https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUv/edit#slide=id.p7");

// Every test starts with a fresh fake desktop holding one program and one window. The tests hang
// their page trees below `window`, while the readers are handed `app`. The program must be added
// before its element is asked for by pid. `fake` is declared first, so it is destroyed last and
// outlives both element handles.
struct DeckWebTest : ::testing::Test {
  ScopedFakeDesktop fake;
  AXElement app, window;
  DeckWebTest() {
    fake.desktop.addApp({kWebPid, QStringLiteral("Browser"), QStringLiteral("firefox"), true, {}});
    app = fake.desktop.appElement(kWebPid);
    window = add(app, "AXWindow", "Roadmap - Google Slides - Google Chrome", QRectF(0, 0, 1400, 900));
  }
  AXElement add(const AXElement& parent, const QString& role, const QString& title = {}, const QRectF& frame = {},
                std::map<QString, ax::Value> attributes = {}) {
    return fake.desktop.addElement(parent, role, title, frame, std::move(attributes));
  }
  AXElement text(const AXElement& parent, const QString& value, const QRectF& frame = {}) {
    return add(parent, "AXStaticText", {}, frame, {{"AXValue", value}});
  }
  // Builds a filmstrip thumbnail: a group with its own subrole and one word placed 10 points in
  // from its top left corner, so a frame at (10, 230) has its word at (20, 240). `AXSelected` is
  // written even when it is false.
  AXElement thumb(const AXElement& parent, const QRectF& frame, const QString& word, bool selected = false) {
    const AXElement t = add(parent, "AXGroup", {}, frame, {{"AXSubrole", "AXApplicationGroup"}, {"AXSelected", selected}});
    text(t, word, QRectF(frame.left() + 10, frame.top() + 10, 40, 8));
    return t;
  }
};

// An id is taken with or without the account part `/u/1/` in the path. One of eight characters is
// refused as too short, and a text document's address is refused although its id has the right
// form.
TEST(DeckAddresses, WebDeckAddressesAndNames) {
  EXPECT_EQ(googleSlidesId(kSlidesUrl), "1AbCdEfGhIjKlMnOpQrStUv");
  EXPECT_EQ(googleSlidesId("https://docs.google.com/presentation/u/1/d/1AbCdEfGhIjKlMnOpQrStUv/edit"),
            "1AbCdEfGhIjKlMnOpQrStUv");
  EXPECT_FALSE(googleSlidesId("https://docs.google.com/presentation/d/short123/edit"));
  EXPECT_FALSE(googleSlidesId("https://docs.google.com/document/d/1AbCdEfGhIjKlMnOpQrStUv/edit"));

  struct Case {
    const char* url;
    bool deck;
  };
  // The host alone does not decide: the same sharepoint host passes with a .pptx and fails with an
  // .xlsx. The `/:p:/` path marker is enough on a host that has nothing else to show, and a .pptx
  // name inside the query counts too.
  for (const Case& c : std::vector<Case>{
           {"https://contoso.example/:p:/r/personal/x", true},
           {"https://contoso.sharepoint.com/sites/a/Deck.pptx?web=1", true},
           {"https://contoso.sharepoint.com/sites/a/Budget.xlsx", false},
           {"https://onedrive.live.com/edit?id=1&app=PowerPoint", false},
           {"https://onedrive.live.com/view.aspx?resid=1&file=a.pptx", true},
           {"https://powerpoint.officeapps.live.com/p/PowerPointFrame.aspx", true},
           {"https://powerpoint.cloud.microsoft/open", true},
           {"https://example.com/slides", false},
       })
    EXPECT_EQ(isOfficeWebDeck(c.url), c.deck) << c.url;

  // Only the browser's part and the group part come off here, and the product name stays. The
  // short name "Q3" that the office reader reports therefore needs a further cut beyond this one.
  // The second title separates the browser with an en dash instead of a hyphen.
  EXPECT_EQ(webDeckName("Q3 - PowerPoint — Part of group Work - Google Chrome"), "Q3 - PowerPoint");
  EXPECT_EQ(webDeckName("Plan – Mozilla Firefox"), "Plan");
  EXPECT_EQ(webDeckName("Plan"), "Plan");
}

// The strip is read in order, and a number waits for the next thumbnail. "1" goes to Intro, "2" is
// replaced by "3", which goes to Budget, and the third thumbnail finds no number waiting and is
// dropped. The closing "4" has no thumbnail after it, so it raises neither the slide count nor the
// list.
TEST_F(DeckWebTest, SlidesEditorFilmstripCanvasAndNotes) {
  const AXElement page = add(window, "AXWebArea");
  // The canvas has a frame but no text below it, so the slide's words expected further down can
  // come only from the selected thumbnail.
  add(page, "AXGroup", {}, QRectF(300, 100, 800, 450), {{"AXDOMIdentifier", "canvas"}});
  const AXElement notes = add(page, "AXGroup", {}, {}, {{"AXDOMIdentifier", "speakernotes"}});
  add(notes, "AXTextArea", {}, {}, {{"AXValue", "  Say hello first \n"}});
  const AXElement strip = add(page, "AXGroup", {}, {}, {{"AXDOMIdentifier", "filmstrip"}});
  text(strip, "1");
  thumb(strip, QRectF(10, 100, 200, 112), "Intro");
  text(strip, "2");
  text(strip, "3");  // two numbers before one thumbnail: the later one counts
  const AXElement third = thumb(strip, QRectF(10, 230, 200, 112), "Budget", true);
  thumb(strip, QRectF(10, 360, 200, 112), "Unnumbered");  // its number would come after it
  text(strip, "4");

  const DeckInfo d =
      googleSlidesDeck(app, kSlidesUrl, "1AbCdEfGhIjKlMnOpQrStUv", "Roadmap - Google Slides - Google Chrome");
  EXPECT_EQ(d.source, "Google Slides");
  EXPECT_EQ(d.via, "accessibility");
  EXPECT_EQ(d.presentationId, "1AbCdEfGhIjKlMnOpQrStUv");
  // The slide id is the part after `id.` in the address's fragment, so `#slide=id.p7` gives "p7".
  EXPECT_EQ(d.slideId, "p7");
  EXPECT_EQ(d.name, "Roadmap");
  EXPECT_EQ(d.canvas, QRectF(300, 100, 800, 450));
  EXPECT_EQ(d.notes, "Say hello first");
  // Three slides, although only two thumbnails are kept: the total follows the numbers in the
  // strip, not the length of the list.
  EXPECT_EQ(d.slides, 3);
  EXPECT_EQ(d.slide, 3);
  EXPECT_EQ(d.texts, QStringList{"Budget"});
  EXPECT_EQ(d.title, "Budget");
  ASSERT_EQ(d.thumbs.size(), 2u);
  EXPECT_EQ(d.thumbs[0].n, 1);
  EXPECT_EQ(d.thumbs[1].n, 3);
  EXPECT_EQ(d.thumbs[1].words.front().text, "Budget");
  EXPECT_EQ(d.at(), "Roadmap slide 3 of 3");

  // Nothing selected: no slide, but every thumbnail stays for the screen match.
  fake.desktop.setElementAttribute(third, "AXSelected", false);
  // This address has no fragment, so there is no slide id. The title has nothing in front of the
  // product name, and the name is then unset instead of an empty string. The total of 3 does not
  // depend on a selection.
  const DeckInfo unselected = googleSlidesDeck(app, "https://docs.google.com/presentation/d/1AbCdEfGhIjKlMnOpQrStUv",
                                               "1AbCdEfGhIjKlMnOpQrStUv", " - Google Slides - Google Chrome");
  EXPECT_FALSE(unselected.slide);
  EXPECT_FALSE(unselected.slideId);
  EXPECT_FALSE(unselected.name);
  EXPECT_EQ(unselected.slides, 3);
  EXPECT_EQ(unselected.thumbs.size(), 2u);
  EXPECT_TRUE(unselected.texts.isEmpty());
}

// The selection mark sits on the holder, and thumbnail "Two" even says false for itself, yet it
// counts through its parent. The first group has the same parent but no children and is passed
// over, so the answer is 2 and not 1.
TEST_F(DeckWebTest, AThumbnailCountsAsSelectedThroughItsParentOnlyWithChildren) {
  const AXElement strip = add(window, "AXGroup", {}, {}, {{"AXDOMIdentifier", "filmstrip"}});
  const AXElement holder = add(strip, "AXGroup", {}, {}, {{"AXSelected", true}});
  text(holder, "1");
  add(holder, "AXGroup", {}, QRectF(0, 0, 100, 60), {{"AXSubrole", "AXApplicationGroup"}});  // childless
  text(holder, "2");
  thumb(holder, QRectF(0, 70, 100, 60), "Two");
  const DeckInfo d = googleSlidesDeck(app, kSlidesUrl, "x", "Deck");
  EXPECT_EQ(d.slide, 2);
}

// Shapes are the first choice for a slide's text: each element with the ShapeView class gives one
// text and one box. The total of 7 comes from the "Slide 2 of 7" text, while the canvas is the
// frame of the slide's root element.
TEST_F(DeckWebTest, OfficeWebShapesTextAreasNotesAndWords) {
  const AXElement page = add(window, "AXWebArea");
  text(page, "Slide 2 of 7");
  const AXElement slide = add(page, "AXGroup", {}, QRectF(200, 100, 1000, 500),
                              {{"AXDOMIdentifier", "SlideRootViewElement_2"}});
  // The shapes get no frame of their own, so their boxes can come only from the runs inside them.
  // The class is found among several in the list.
  const AXElement title = add(slide, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"ShapeView", "x"}}});
  // The zero width space is dropped from the result, so the expected title has plain characters
  // only.
  text(title, QStringLiteral("Quarterly\u200B plan"), QRectF(300, 150, 200, 30));
  text(title, "2027", QRectF(520, 152, 60, 30));   // within 4 points of the first: left to right
  text(title, "|", QRectF(600, 150, 1, 30));       // a cursor
  const AXElement body = add(slide, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"ShapeView"}}});
  text(body, "Revenue grows", QRectF(300, 300, 300, 30));
  const AXElement empty = add(slide, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"ShapeView"}}});
  // A shape that holds nothing but the prompt gives neither a text nor a box, which is why two
  // boxes are expected from three shapes.
  text(empty, "Click to add title", QRectF(300, 450, 300, 30));
  const AXElement notes = add(page, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"EditingNotesPanel"}}});
  text(notes, "Mention the Q2 miss");
  text(notes, "Click to add notes");

  const DeckInfo d = officeWebDeck(app, "https://x.sharepoint.com/:p:/r/Q3.pptx", "Q3 - PowerPoint - Google Chrome");
  EXPECT_EQ(d.source, "PowerPoint Online");
  EXPECT_EQ(d.name, "Q3");
  EXPECT_EQ(d.slide, 2);
  EXPECT_EQ(d.slides, 7);
  EXPECT_EQ(d.canvas, QRectF(200, 100, 1000, 500));
  // Runs of one shape are joined with line feeds even when they stand on the same row, and the
  // title is only the first of those lines.
  EXPECT_EQ(d.texts, (QStringList{"Quarterly plan\n2027", "Revenue grows"}));
  EXPECT_EQ(d.title, "Quarterly plan");
  ASSERT_EQ(d.boxes.size(), 2u);
  // Boxes are fractions of the canvas. The runs span x from 300 to 580, so the left edge is (300 -
  // 200) / 1000 = 0.1 and the right edge (580 - 200) / 1000 = 0.38. Counting the cursor at 600
  // would push the right edge to 0.401.
  EXPECT_NEAR(d.boxes[0].rect.left(), 0.1, 1e-9);
  EXPECT_NEAR(d.boxes[0].rect.right(), 0.38, 1e-9);
  EXPECT_EQ(d.notes, "Mention the Q2 miss");
  // The point is in screen coordinates. It lies at (0.2, 0.13) of the canvas, inside the first
  // box, which reaches from 0.1 to 0.38 across and from 0.1 to 0.164 down.
  EXPECT_EQ(d.pointedText(QPointF(400, 165)), "Quarterly plan\n2027");

  // Only only-prompt notes: no notes at all.
  fake.desktop.removeElement(notes);
  // This notes container is known by its identifier, where the one before was known by its class.
  // The old panel has to go first, because its real sentence would still be found.
  const AXElement prompt = add(page, "AXGroup", {}, {}, {{"AXDOMIdentifier", "NotesContentContainer"}});
  text(prompt, "Click to add notes");
  EXPECT_FALSE(officeWebDeck(app, "https://x/:p:/a", "Q3").notes);
}

// Without shapes, the titles of the accessibility text areas are used. A bare number and a lone
// prompt are left out, and a prompt at the end of real text is cut off, leaving "Agenda". The
// areas have no frames, so there are no boxes.
TEST_F(DeckWebTest, OfficeWebTextAreasAndWordsWhenThereAreNoShapes) {
  const AXElement page = add(window, "AXWebArea");
  const AXElement slide = add(page, "AXGroup", {}, QRectF(200, 100, 1000, 500),
                              {{"AXDOMIdentifier", "SlideRootViewElement"}});
  const QStringList classes{"gc2-accessibility-content"};
  add(slide, "AXTextArea", "3", {}, {{"AXDOMClassList", classes}});
  add(slide, "AXTextArea", "Agenda Click to add text", {}, {{"AXDOMClassList", classes}});
  add(slide, "AXTextArea", "Click to add title", {}, {{"AXDOMClassList", classes}});
  const DeckInfo areas = officeWebDeck(app, "https://x/:p:/a", "Deck");
  EXPECT_EQ(areas.texts, QStringList{"Agenda"});
  EXPECT_EQ(areas.title, "Agenda");
  EXPECT_TRUE(areas.boxes.empty());

  // Words on the canvas, read from the whole window.
  text(page, "Hello", QRectF(300, 200, 80, 20));
  // Starts at x 1300, beyond the canvas's right edge at 1200, so it is not a word of the slide.
  // "Hello" at 300 to 380 lies inside and now replaces "Agenda", although the text areas are still
  // in the tree.
  text(page, "Outside", QRectF(1300, 200, 80, 20));
  const DeckInfo words = officeWebDeck(app, "https://x/:p:/a", "Deck");
  EXPECT_EQ(words.texts, QStringList{"Hello"});
  EXPECT_EQ(words.words.size(), 1u);
}

// The document may be a URL value or a string, and the ending is matched in any letter case.
// Without a source from the caller, .key means Keynote and .pptx gives the general "slides". A
// PDF, a web address or no document gives no deck.
TEST_F(DeckWebTest, FileDecksByTheWindowsDocument) {
  struct Case {
    ax::Value document;
    std::optional<QString> source;
    std::optional<QString> expectSource;
    QString file;
  };
  const std::vector<Case> cases = {
      {QUrl("file:///Users/a/Talk.KEY"), std::nullopt, QStringLiteral("Keynote"), "/Users/a/Talk.KEY"},
      {QStringLiteral("file:///home/a/Plan.odp"), QStringLiteral("LibreOffice"), QStringLiteral("LibreOffice"),
       "/home/a/Plan.odp"},
      {QStringLiteral("file:///home/a/Plan.pptx"), std::nullopt, QStringLiteral("slides"), "/home/a/Plan.pptx"},
      {QStringLiteral("file:///home/a/Report.pdf"), std::nullopt, std::nullopt, {}},
      {QStringLiteral("https://x.test/a.pptx"), std::nullopt, std::nullopt, {}},
      {ax::Value(), std::nullopt, std::nullopt, {}},
  };
  text(window, "Slide 4 of 9");
  for (const Case& c : cases) {
    fake.desktop.setElementAttribute(window, "AXDocument", c.document);
    const std::optional<DeckInfo> d = fileDeck(app, c.source);
    EXPECT_EQ(d.has_value(), c.expectSource.has_value()) << c.file.toStdString();
    // A mismatch has already been reported above; going on would read an empty optional.
    if (!d || !c.expectSource) continue;
    EXPECT_EQ(d->source, *c.expectSource);
    EXPECT_EQ(d->file, c.file);
    EXPECT_EQ(d->name, c.file.section(u'/', -1));
    EXPECT_EQ(d->slide, 4);
    EXPECT_EQ(d->slides, 9);
    EXPECT_EQ(d->via, "accessibility");
  }
}

// The view and the status bar disagree on purpose, 3 of 5 against 1 of 9, so that the result shows
// which one was read. The canvas is the frame of the page shape, not that of the wider view.
TEST_F(DeckWebTest, ImpressTakesTheSlideFromItsViewAndNotesFromTheNotesPage) {
  fake.desktop.setElementAttribute(window, "AXDocument", QUrl("file:///home/a/Plan.odp"));
  text(window, "Folie 1 von 9");  // the status bar, in the language of the program's texts
  const AXElement view = add(window, "AXGroup", {}, QRectF(0, 0, 800, 600),
                             {{"AXSubrole", "AXDocumentPresentation"}, {"AXPageNumber", 3.0}, {"AXPageCount", 5.0}});
  const AXElement pageShape = add(view, "AXGroup", "PageShape: Two", QRectF(100, 100, 400, 225));
  const AXElement frame = add(view, "AXGroup", "Text Frame ", QRectF(150, 150, 200, 40));
  add(frame, "AXGroup", {}, QRectF(150, 150, 100, 20), {{"AXValue", QStringLiteral("Say hello")}});

  const std::optional<DeckInfo> slide = impressDeck(app);
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->slide, 3) << "the view's own page number wins over the status bar's text";
  EXPECT_EQ(slide->slides, 5);
  EXPECT_EQ(slide->canvas, QRectF(100, 100, 400, 225));
  EXPECT_EQ(slide->texts, QStringList{"Say hello"});
  EXPECT_FALSE(slide->notes);

  // The notes page is named after its slide, in the program's language; the
  // slide pane names the slides themselves.
  const AXElement pane = add(window, "AXWebArea", "Folienansicht");
  add(pane, "AXGroup", "Two");
  add(pane, "AXGroup", "Outlook (draft)");
  // A page is a notes page when its name, without the closing bracket part, is a slide in the
  // pane: "Two (Notizen)" leaves "Two". "Outlook (draft)" is itself a slide's name, and "Other" is
  // in no pane entry, so both stay slides.
  struct Case {
    const char* page;
    bool notesPage;
  };
  for (const Case& c : std::vector<Case>{{"PageShape: Two (Notizen)", true},
                                         {"PageShape: Two (Notes)", true},
                                         {"PageShape: Outlook (draft)", false},
                                         {"PageShape: Other (Notizen)", false}}) {
    // Only the page's title changes between the cases. The same "Say hello" must then move between
    // the notes and the slide's texts.
    fake.desktop.setElementAttribute(pageShape, "AXTitle", QString::fromUtf8(c.page));
    const std::optional<DeckInfo> d = impressDeck(app);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->slide, 3) << c.page;
    if (c.notesPage) {
      EXPECT_EQ(d->notes, "Say hello") << c.page;
      EXPECT_TRUE(d->texts.isEmpty()) << c.page;
      EXPECT_FALSE(d->title) << c.page;
      EXPECT_FALSE(d->canvas) << c.page;
    } else {
      EXPECT_FALSE(d->notes) << c.page;
      EXPECT_EQ(d->texts, QStringList{"Say hello"}) << c.page;
    }
  }

  // Without the view's numbers, the status bar's text gives them.
  fake.desktop.removeElementAttribute(view, "AXPageNumber");
  EXPECT_EQ(impressDeck(app)->slide, 1);
  // The view still has its page count of 5, but the total is 9: number and count are taken as a
  // pair from one place, never mixed.
  EXPECT_EQ(impressDeck(app)->slides, 9);
}

// The window has a document during all the look-ups but the last, so the first two show that a web
// deck's address goes before it. The program is told by the id passed in; the element is the same
// one throughout. LibreOffice, Keynote and PowerPoint give their own name as the source whatever
// the file's ending.
TEST_F(DeckWebTest, LookUpChoosesByAddressThenByProgram) {
  fake.desktop.setElementAttribute(window, "AXDocument", QUrl("file:///home/a/Plan.odp"));
  EXPECT_EQ(deckLookup("firefox", app, "Roadmap - Google Slides", kSlidesUrl)->source, "Google Slides");
  EXPECT_EQ(deckLookup("firefox", app, "Q3", QStringLiteral("https://a.sharepoint.com/x/Q3.pptx"))->source,
            "PowerPoint Online");
  EXPECT_EQ(deckLookup("libreoffice-impress", app, "Plan.odp", std::nullopt)->source, "LibreOffice");
  EXPECT_EQ(deckLookup("com.apple.iWork.Keynote", app, "Plan", std::nullopt)->source, "Keynote")
      << "the script cannot run here, so the window's document is read";
  EXPECT_EQ(deckLookup("com.microsoft.Powerpoint", app, "Plan", std::nullopt)->source, "PowerPoint");
  EXPECT_EQ(deckLookup("firefox", app, "Plan", QStringLiteral("https://example.com"))->source, "slides")
      << "an address of neither web deck falls through to the window's document";
  // With neither an address nor a document left, an ordinary program has no deck at all.
  fake.desktop.removeElementAttribute(window, "AXDocument");
  EXPECT_FALSE(deckLookup("org.gnome.TextEditor", app, "Notes", std::nullopt));
}

}  // namespace
