// The shared Accessibility readers, over element trees of the fake desktop.
#include "kesp/ContextAX.h"
#include "support/QStringPrint.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

#include <map>

namespace ax = platform::ax;
using platform::fake::ScopedFakeDesktop;

namespace {

// Ties the registered application, the element handle made from it and the response delay set
// later to one process; a different number in one of those calls would leave them speaking of
// different applications.
constexpr std::int32_t kPid = 4242;

// Fixture for all the tests here. It registers one application without windows in a fake desktop
// and keeps that application's element as the root under which a test builds its tree with add().
// GoogleTest makes a new fixture for every test, so elements, attributes and delays from one test
// do not reach the next.
class ContextAX : public testing::Test {
 protected:
  ContextAX() {
    fake.desktop.addApp({kPid, QStringLiteral("Browser"), QStringLiteral("org.mozilla.firefox"), true, {}});
    app = fake.desktop.appElement(kPid);
  }
  // Attributes come by value, so a table case can hand over its map and keep it, while a temporary
  // map is moved along. A title left out is a null QString, which is not the same as "": the path
  // test relies on that difference.
  AXElement add(const AXElement& parent, const QString& role, const QString& title = {}, const QRectF& frame = {},
                std::map<QString, ax::Value> attributes = {}) {
    return fake.desktop.addElement(parent, role, title, frame, std::move(attributes));
  }
  // Declared before app, so it is constructed first and destroyed last; the constructor's body
  // needs it, and the element handle is gone before the desktop goes.
  ScopedFakeDesktop fake;
  AXElement app;
};

TEST_F(ContextAX, TextTakesAtMostTwoDistinctTrimmedTextsAndCutsAt120) {
  const QString long130(130, u'a');
  struct Case {
    const char* name;
    std::map<QString, ax::Value> attributes;
    QString expected;
  };
  // Texts are taken in the order title, description, value, help. A repeat does not use up one of
  // the two places: "Add  item", "add item" and "7" give "Add  item / 7", in the first spelling
  // met. The limit of 120 includes the dots, so 130 letters become 117 + 3. In the last case 118
  // letters and three emoji make 121 characters, one too many, though each emoji is four UTF-16
  // units in the QString.
  const std::vector<Case> cases = {
      {"title equal to description, once", {{"AXTitle", "Save"}, {"AXDescription", "Save"}}, "Save"},
      {"the same words in other case and spacing, once",
       {{"AXTitle", "Add  item"}, {"AXDescription", "add item"}, {"AXValue", "7"}}, "Add  item / 7"},
      {"the same number quoted and spaced, once", {{"AXTitle", "7"}, {"AXDescription", " '7 ' "}, {"AXValue", "\u201C7\u201D"}}, "7"},
      {"title and a different value", {{"AXTitle", "Name"}, {"AXDescription", " Name\n"}, {"AXValue", "Ada"}}, "Name / Ada"},
      {"stops after two", {{"AXTitle", "a"}, {"AXDescription", "b"}, {"AXValue", "c"}, {"AXHelp", "d"}}, "a / b"},
      {"a number as its decimal text", {{"AXValue", 42.0}, {"AXHelp", 0.5}}, "42 / 0.5"},
      {"inner line feeds become spaces", {{"AXValue", "two\nlines"}}, "two lines"},
      {"blank texts are passed over", {{"AXTitle", "  "}, {"AXPlaceholderValue", "Search"}}, "Search"},
      {"other kinds of value are absent", {{"AXTitle", QUrl("https://x.test")}, {"AXValue", QStringList{"a"}}}, ""},
      {"130 characters", {{"AXTitle", long130}}, QString(117, u'a') + "..."},
      {"120 characters stay", {{"AXTitle", QString(120, u'b')}}, QString(120, u'b')},
      {"emoji count as one character each", {{"AXTitle", QString(118, u'c') + "👍🏽👍🏽👍🏽"}},
       QString(117, u'c') + "..."},
  };
  // Each case gets an element of its own, so no attribute is carried over from the case before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(axText(add(app, "AXStaticText", QString(), {}, c.attributes)), c.expected);
  }
}

TEST_F(ContextAX, LabelIsTheRoleWithTheQuotedText) {
  EXPECT_EQ(axLabel(add(app, "AXButton", "OK")), "AXButton 'OK'");
  EXPECT_EQ(axLabel(add(app, "AXGroup")), "AXGroup");
  const AXElement noRole = add(app, "AXGroup", "Panel");
  // add() gives every element a role, so an element without one has to be made by taking the
  // attribute away afterwards.
  fake.desktop.removeElementAttribute(noRole, ax::kRole);
  EXPECT_EQ(axLabel(noRole), "AXUnknown 'Panel'");
  EXPECT_EQ(axLabel(AXElement()), "AXUnknown");
}

TEST_F(ContextAX, FramesNeedPositionAndSizeWithArea) {
  EXPECT_EQ(axFrame(add(app, "AXGroup", {}, QRectF(10, 20, 30, 40))), QRectF(10, 20, 30, 40));
  // The frame argument stays null and position and size are given as plain attributes, so that one
  // can be wrong at a time: here a width of 0, then no size at all, then a position that is text
  // and not a point.
  EXPECT_FALSE(axFrame(add(app, "AXGroup", {}, {}, {{"AXPosition", QPointF(1, 1)}, {"AXSize", QSizeF(0, 5)}})));
  EXPECT_FALSE(axFrame(add(app, "AXGroup", {}, {}, {{"AXPosition", QPointF(1, 1)}})));
  EXPECT_FALSE(axFrame(add(app, "AXGroup", {}, {}, {{"AXPosition", "1,1"}, {"AXSize", QSizeF(5, 5)}})));
}

TEST_F(ContextAX, ChainStopsBeforeTheApplicationAndAtForty) {
  const AXElement window = add(app, "AXWindow", "Doc");
  AXElement e = window;
  for (int i = 0; i < 3; ++i) e = add(e, "AXGroup");
  // Innermost first: three groups and the window make four, and the application above the window
  // is not counted.
  const std::vector<AXElement> chain = axChain(e);
  ASSERT_EQ(chain.size(), 4u);
  EXPECT_EQ(chain.front(), e);
  EXPECT_EQ(chain.back(), window);

  // Goes on from the innermost group, so 64 elements now lie below the application and the limit,
  // not the top of the tree, ends the chain.
  for (int i = 0; i < 60; ++i) e = add(e, "AXGroup");
  EXPECT_EQ(axChain(e).size(), kAXChainLimit);
}

TEST_F(ContextAX, PathNamesEachPartFromTheOutsideAndKeepsTheEightInnermost) {
  const AXElement window = add(app, "AXWindow", "Doc");
  // The title is null here, not "", so the description names the group; the group with an empty
  // title further down shows the other outcome.
  const AXElement group = add(window, "AXGroup", {}, {}, {{"AXDescription", "toolbar"}});
  const AXElement button = add(group, "AXButton", "OK");
  const std::vector<AXElement> chain = axChain(button);
  // The chain runs from the inside out and the path from the outside in, so axPath has to turn the
  // order round.
  EXPECT_EQ(axPath(chain), "AXWindow 'Doc' > AXGroup 'toolbar' > AXButton 'OK'");

  // A title that reads, even empty, wins over the description; a long name is cut.
  const AXElement emptyTitle = add(window, "AXGroup", "", {}, {{"AXDescription", "hidden"}});
  const AXElement longName = add(emptyTitle, "AXLink", QString(45, u'x'));
  fake.desktop.removeElementAttribute(longName, ax::kRole);
  // A missing role reads "?" in a path, where axLabel says "AXUnknown". The name of 45 characters
  // is cut to 37 and three dots, 40 in all.
  EXPECT_EQ(axPath(axChain(longName)), "AXWindow 'Doc' > AXGroup > ? '" + QString(37, u'x') + "...'");

  AXElement e = window;
  // The window and eleven groups make twelve parts. The eight innermost are groups 4 to 11, and
  // the leading "..." stands for the window and groups 1 to 3.
  for (int i = 1; i <= 11; ++i) e = add(e, "AXGroup", QString::number(i));
  const std::vector<AXElement> run = axChain(e);
  ASSERT_EQ(run.size(), 12u);
  EXPECT_EQ(axPath(run), "... > AXGroup '4' > AXGroup '5' > AXGroup '6' > AXGroup '7' > AXGroup '8' > AXGroup '9' > "
                         "AXGroup '10' > AXGroup '11'");
  EXPECT_EQ(axPath(std::span<const AXElement>()), "");
}

TEST_F(ContextAX, DomNameIsIdentifierAndFirstFourClasses) {
  struct Case {
    const char* name;
    std::map<QString, ax::Value> attributes;
    std::optional<QString> expected;
  };
  // Spaces are trimmed before the identifier is judged, so one made of spaces counts as none and
  // gives no bare "#". Empty classes go before the four are counted: from a, "", b, c, d, e the
  // fourth kept is d, not c.
  const std::vector<Case> cases = {
      {"identifier and classes", {{"AXDOMIdentifier", "login"}, {"AXDOMClassList", QStringList{"form", "wide"}}},
       "#login.form.wide"},
      {"identifier of spaces only", {{"AXDOMIdentifier", "   "}}, std::nullopt},
      {"tabs trimmed", {{"AXDOMIdentifier", "\tnav "}}, "#nav"},
      {"classes only, empty ones dropped, four at most",
       {{"AXDOMClassList", QStringList{"a", "", "b", "c", "d", "e"}}}, ".a.b.c.d"},
      {"nothing", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(axDomName(add(app, "AXGroup", {}, {}, c.attributes)), c.expected);
  }
}

TEST_F(ContextAX, DomComponentNeedsAWebAreaAndNamesTheEnclosingComponents) {
  const AXElement window = add(app, "AXWindow", "Page");
  // Outside any web area nothing is said, whatever the element's identifier.
  const AXElement native = add(window, "AXButton", "Go", {}, {{"AXDOMIdentifier", "go"}});
  EXPECT_FALSE(axDomComponent(axChain(native)));

  const AXElement web = add(window, "AXWebArea", {}, {}, {{"AXDOMIdentifier", "page"}});
  const AXElement app1 = add(web, "AXGroup", {}, {}, {{"AXDOMIdentifier", "app"}});
  const AXElement shell = add(app1, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"shell"}}});
  const AXElement main = add(shell, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"main"}}});
  const AXElement card = add(main, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"card"}}});
  const AXElement plain = add(card, "AXGroup");
  // The quoted words come from this button although the name comes from the card two levels up:
  // the element asked about supplies the text, its nearest named ancestor the component.
  const AXElement button = add(plain, "AXButton", "Buy now");
  // The innermost element has no DOM name: the first outer one becomes the
  // component; three outer names are kept, the web area's own is never read.
  EXPECT_EQ(axDomComponent(axChain(button)), ".card \"Buy now\" in .main < .shell < #app");

  // An identifier among the first outer names ends the walk at three.
  const AXElement form = add(main, "AXGroup", {}, {}, {{"AXDOMIdentifier", "form"}});
  const AXElement row = add(form, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"row"}}});
  const AXElement field = add(row, "AXTextField", {}, {}, {{"AXDOMClassList", QStringList{"input"}}});
  // The field has a DOM name, so it is the component itself. It has neither a text nor children,
  // so the quoted part is left out.
  EXPECT_EQ(axDomComponent(axChain(field)), ".input in .row < #form < .main");

  // Without a text of its own, the component's first heading names it.
  const AXElement section = add(web, "AXGroup", {}, {}, {{"AXDOMClassList", QStringList{"section"}}});
  // Puts the words and the heading one level below the section, so that looking at its direct
  // children would find neither.
  const AXElement body = add(section, "AXGroup");
  add(body, "AXStaticText", {}, {}, {{"AXValue", "first words"}});
  // The heading has no text itself; its words are in a child, as the expected "Pricing" shows. The
  // plain text before it is passed over because it is not in a heading.
  const AXElement heading = add(body, "AXHeading");
  add(heading, "AXStaticText", {}, {}, {{"AXValue", "Pricing"}});
  const AXElement icon = add(section, "AXImage");
  EXPECT_EQ(axDomComponent(axChain(icon)), ".section \"Pricing\"");

  // Long texts are cut to 67 characters and "...".
  const AXElement note = add(web, "AXGroup", QString(80, u'n'), {}, {{"AXDOMIdentifier", "note"}});
  EXPECT_EQ(axDomComponent(axChain(note)), "#note \"" + QString(67, u'n') + "...\"");
}

TEST_F(ContextAX, WindowMatchesWithinFivePointsAndFocusedFallsBackToTheFirstWindow) {
  const AXElement first = add(app, "AXWindow", "First", QRectF(0, 0, 300, 200));
  const AXElement second = add(app, "AXWindow", "Second", QRectF(100, 100, 800, 600));
  // All four numbers are off by exactly 5, x and width upwards, y and height downwards, so the
  // tolerance includes its bound. The next check moves x alone by 6 and must fail.
  EXPECT_EQ(axWindow(app, QRectF(105, 95, 805, 595)), second);
  EXPECT_FALSE(axWindow(app, QRectF(106, 100, 800, 600)));
  EXPECT_FALSE(axWindow(app, std::nullopt));
  EXPECT_FALSE(axWindow(app, QRectF(100, 100, 0, 600)));

  // No focused window has been set yet, so the first window added is the answer; once the
  // attribute is set it takes precedence.
  EXPECT_EQ(axFocusedWindow(app), first);
  fake.desktop.setElementAttribute(app, ax::kFocusedWindow, second);
  EXPECT_EQ(axFocusedWindow(app), second);
  EXPECT_FALSE(axFocusedWindow(AXElement()));
}

TEST_F(ContextAX, SlowApplicationsReadAsAbsent) {
  const AXElement window = add(app, "AXWindow", "Doc", QRectF(0, 0, 100, 100));
  platform::ax::Accessibility::shared().setMessagingTimeout(app, std::chrono::milliseconds(250));
  // A reply after 400 ms overruns the 250 ms timeout, so the reads below get no answer. The chain
  // still holds one element, because the window's handle is already in hand and it is the parent
  // that cannot be read.
  fake.desktop.setResponseDelay(kPid, std::chrono::milliseconds(400));
  EXPECT_FALSE(axFocusedWindow(app));
  EXPECT_EQ(axText(window), "");
  EXPECT_EQ(axChain(window).size(), 1u);
}

class ContextAXItems : public ContextAX {
 protected:
  // A labelled 6 × 6 point element centred on each point, straight under the
  // application (no window), so only the grid samples can find them.
  void dots(const std::vector<QPointF>& centres, const QString& prefix) {
    // Numbers follow the order of the given points, so a label tells which point its element was
    // placed on, and the order of the results can be checked by label.
    int n = 0;
    for (const QPointF& c : centres)
      add(app, "AXStaticText", prefix + QString::number(n++), QRectF(c.x() - 3, c.y() - 3, 6, 6));
  }
};

TEST_F(ContextAXItems, SamplesAGridOfTwoOrFourColumnsAndTwoOrThreeRows) {
  // 300 × 200: 4 × 3 cells; 100 × 60: 2 × 2 cells.
  std::vector<QPointF> grid43, grid22;
  // Row by row, the order in which the items are expected back. The first centre is (37.5, 33.3),
  // with steps of 75 across and 66.7 down.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 4; ++c) grid43.push_back({(c + 0.5) * 300 / 4, (r + 0.5) * 200 / 3});
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) grid22.push_back({500 + (c + 0.5) * 100 / 2, 500 + (r + 0.5) * 60 / 2});
  dots(grid43, "big");
  dots(grid22, "small");
  // These lie more than their half width of 3 points from every centre of the 4 × 3 grid, so a
  // coarser grid would find them and the right one does not. The count of 12 below would show the
  // difference.
  dots({{75, 50}, {225, 150}}, "off");  // centres of a 2 × 2 grid over the big rectangle

  // The window is passed as null, so there is no tree to walk and the items come from the samples
  // alone.
  const std::vector<AXItem> big = axItems(QRectF(0, 0, 300, 200), app, {}, 1.0);
  ASSERT_EQ(big.size(), 12u);
  EXPECT_EQ(big.front().label, "AXStaticText 'big0'");
  EXPECT_EQ(big.back().label, "AXStaticText 'big11'");
  EXPECT_EQ(big.front().frame, QRectF(37.5 - 3, 200.0 / 6 - 3, 6, 6));
  const std::vector<AXItem> small = axItems(QRectF(500, 500, 100, 60), app, {}, 1.0);
  ASSERT_EQ(small.size(), 4u);
  EXPECT_EQ(small[3].label, "AXStaticText 'small3'");
}

TEST_F(ContextAXItems, WalksTheWindowKeepsThirtyAndDropsDuplicatesAndGiants) {
  const AXElement window = add(app, "AXWindow", "Doc", QRectF(0, 0, 1000, 1000));
  const AXElement list = add(window, "AXList", {}, QRectF(0, 0, 1000, 1000));
  // The last row ends at 10 + 49 * 12 + 10 = 608, inside the area's height of 700, so all fifty
  // rows qualify and it is the limit that stops the list.
  for (int i = 0; i < 50; ++i) add(list, "AXStaticText", QStringLiteral("row %1").arg(i), QRectF(10, 10 + i * 12, 200, 10));
  const std::vector<AXItem> many = axItems(QRectF(0, 0, 300, 700), app, window, 1.0);
  EXPECT_EQ(many.size(), kAXItemsLimit);

  // Placed off the sample points of the 4 × 3 grid, so that the walk meets them in order.
  const AXElement other = add(app, "AXWindow", "Other", QRectF(2000, 0, 400, 400));  // more than 1.25 × the area
  add(other, "AXButton", "Same", QRectF(2010.2, 10.2, 50, 20));
  // Widened outwards to whole points, this frame and the one before both span 2010 to 2061 across
  // and 10 to 31 down. Rounding each number would not make them equal, since 2010.2 gives 2010 and
  // 2010.7 gives 2011.
  add(other, "AXButton", "Copy", QRectF(2010.7, 10.9, 49.6, 19.5));                  // same whole points
  add(other, "AXStaticText", {}, QRectF(2100, 120, 40, 10), {{"AXValue", "Same"}});  // a held label ends with 'Same'
  add(other, "AXGroup", "Huge", QRectF(2000, 0, 260, 200));                          // 1.3 × the area
  add(other, "AXButton", "Edge", QRectF(2190, 50, 40, 20));                          // centre outside
  add(other, "AXButton", {}, QRectF(2020, 150, 40, 20));                             // no text
  const std::vector<AXItem> items = axItems(QRectF(2000, 0, 200, 200), app, other, 1.0);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "AXButton 'Same'");
  // The item keeps the first button's own frame, fractions included; whole points serve the
  // comparison and are not what is reported.
  EXPECT_EQ(items[0].frame, QRectF(2010.2, 10.2, 50, 20));
}

TEST_F(ContextAXItems, NoBudgetNoItems) {
  const AXElement window = add(app, "AXWindow", "Doc", QRectF(0, 0, 100, 100));
  add(window, "AXButton", "OK", QRectF(10, 10, 20, 20));
  // A budget of zero or less gives nothing at all, not even what the grid samples would meet.
  EXPECT_TRUE(axItems(QRectF(0, 0, 100, 100), app, window, 0).empty());
  EXPECT_TRUE(axItems(QRectF(0, 0, 100, 100), app, window, -1).empty());
  // The window is exactly as large as the area, below the 1.25 times at which an element is too
  // big, so it is listed as an item beside its button.
  const std::vector<AXItem> items = axItems(QRectF(0, 0, 100, 100), app, window, 0.5);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].label, "AXWindow 'Doc'");  // in reading order, whatever found them
  EXPECT_EQ(items[1].label, "AXButton 'OK'");
}

// A form's check box sits beside the words that name it; whichever is met
// first, the item is the check box, and the list reads top to bottom.
TEST_F(ContextAXItems, AControlWinsOverTheWordsThatNameItAndItemsReadTopToBottom) {
  // The window and the form are 800 × 600, over five times the 300 × 300 area asked for, so
  // neither appears among the items.
  const AXElement window = add(app, "AXWindow", "Form", QRectF(0, 0, 800, 600));
  const AXElement form = add(window, "AXGroup", {}, QRectF(0, 0, 800, 600));
  add(form, "AXStaticText", "Remember me", QRectF(140, 300, 100, 20));  // met first by the walk
  add(form, "AXButton", "Sign up", QRectF(20, 400, 80, 30));
  add(form, "AXTextField", "Email", QRectF(20, 200, 200, 24));
  add(form, "AXCheckBox", "Remember me", QRectF(20, 300, 110, 20));
  const std::vector<AXItem> items = axItems(QRectF(10, 150, 300, 300), app, window, 1.0);
  std::vector<QString> labels;
  for (const AXItem& item : items) labels.push_back(item.label);
  // The elements were added as words, button, field, check box. The result follows their top edges
  // instead, 200, 300 and 400, and the check box stands where the words of the same name would
  // have been.
  EXPECT_EQ(labels, (std::vector<QString>{"AXTextField 'Email'", "AXCheckBox 'Remember me'", "AXButton 'Sign up'"}));
}

}  // namespace
