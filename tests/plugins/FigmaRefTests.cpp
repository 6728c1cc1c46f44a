// Design-tool links and the canvas found in a window's accessibility tree.
#include "plugins/FigmaRef.h"

#include "support/QStringPrint.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

namespace ax = platform::ax;
using platform::fake::ScopedFakeDesktop;

namespace {

TEST(FigmaRefLinks, FileKeyAndNodeFromLinks) {
  // An empty fileKey means that the link is refused. For an accepted link, an empty optional in
  // "node" means no node, which is not the same as a node that is an empty string.
  struct Case {
    const char* url;
    std::optional<QString> fileKey;
    std::optional<QString> node;
  };
  // In a branch link the branch's key replaces the file's, but only if one follows the word
  // "branch". The first node-id wins over later ones, its dash becomes a colon, and 0:1 counts as
  // no node in either spelling. "node-id=" gives an empty node while a bare "node-id" gives none.
  // The host must match exactly, letter case included, so names that merely begin or end with it
  // are refused.
  const Case cases[] = {
      {"https://www.figma.com/design/AbC123/Plan", "AbC123", std::nullopt},
      {"https://figma.com/design/AbC123/Plan", "AbC123", std::nullopt},
      {"https://www.figma.com/design/AbC123/branch/XyZ789/Plan", "XyZ789", std::nullopt},
      {"https://www.figma.com/design/AbC123/branch", "AbC123", std::nullopt},
      {"https://www.figma.com/file/AbC123/Plan?node-id=12-34", "AbC123", "12:34"},
      {"https://www.figma.com/proto/AbC123/Plan?t=x&node-id=12-34&node-id=5-6", "AbC123", "12:34"},
      {"https://www.figma.com/design/AbC123/Plan?node-id=0-1", "AbC123", std::nullopt},
      {"https://www.figma.com/design/AbC123/Plan?node-id=0:1", "AbC123", std::nullopt},
      {"https://www.figma.com/design/AbC123/Plan?node-id=", "AbC123", ""},
      {"https://www.figma.com/design/AbC123/Plan?node-id", "AbC123", std::nullopt},
      {"https://www.figma.com/community/AbC123", std::nullopt, std::nullopt},
      {"https://www.figma.com/file", std::nullopt, std::nullopt},
      {"https://figma.com.evil.test/design/AbC123/Plan", std::nullopt, std::nullopt},
      {"https://notfigma.com/design/AbC123/Plan", std::nullopt, std::nullopt},
      {"https://www.FIGMA.com/design/AbC123/Plan", std::nullopt, std::nullopt},
      {"not a link", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto ref = FigmaRef::from(QString::fromLatin1(c.url));
    // Must hold before either optional is read. As an ASSERT it ends the whole test, not just this
    // round.
    ASSERT_EQ(ref.has_value(), c.fileKey.has_value());
    if (!ref) continue;
    EXPECT_EQ(ref->fileKey, *c.fileKey);
    EXPECT_EQ(ref->node, c.node);
  }
  EXPECT_FALSE(FigmaRef::from(std::nullopt));
}

TEST(FigmaRefLinks, NodeIdInALabel) {
  // The id is taken from the last pair of brackets and has to be digits, a colon and digits. Thus
  // "Card (a) (12:34)" gives 12:34, while a single number, a missing closing bracket or the form
  // I12:34:56 gives nothing. In ") (" the closing bracket comes before the opening one, so the
  // text between them has no valid length.
  const std::pair<const char*, std::optional<QString>> cases[] = {
      {"Button in Card (12:34)", "12:34"}, {"Card (a) (12:34)", "12:34"},  {"Icon (12)", std::nullopt},
      {"Icon (12:34", std::nullopt},       {"Logo (I12:34:56)", std::nullopt}, {"x (12:345)", "12:345"},
      {") (", std::nullopt},
  };
  for (const auto& [label, node] : cases) EXPECT_EQ(FigmaRef::nodeId(QString::fromUtf8(label)), node) << label;
}

TEST(FigmaRefLinks, NodeWrittenIntoALinkAndDesktopLinks) {
  // The old node-id is removed and the new one goes to the front of the query, with its colon
  // written as a dash; other parameters follow it.
  EXPECT_EQ(FigmaRef::withNode("12:34", QString("https://www.figma.com/design/AbC/Plan?t=abc&node-id=1-2")),
            "https://www.figma.com/design/AbC/Plan?node-id=12-34&t=abc");
  // The query has to be put before the fragment, because anything after "#" would belong to the
  // fragment.
  EXPECT_EQ(FigmaRef::withNode("12:34", QString("https://www.figma.com/design/AbC/Plan#top")),
            "https://www.figma.com/design/AbC/Plan?node-id=12-34#top");
  EXPECT_EQ(FigmaRef::withNode("12:34", std::nullopt), std::nullopt);
  // Text that is no usable link comes back unchanged, so the caller keeps what it had.
  EXPECT_EQ(FigmaRef::withNode("12:34", QString("::nonsense")), "::nonsense");

  const auto desktop = FigmaRef::desktopURL(QString("https://www.figma.com/design/AbC123/Plan?node-id=12-34"));
  ASSERT_TRUE(desktop);
  // The web host disappears and "design" moves into its place after the slashes. The key keeps its
  // capitals and the node its dash.
  EXPECT_EQ(desktop->toString(), "figma://design/AbC123/Plan?node-id=12-34");
  EXPECT_EQ(desktop->scheme(), "figma");
  // The desktop form is made for the design tool's own links alone, although this path has the
  // same shape.
  EXPECT_FALSE(FigmaRef::desktopURL(QString("https://example.com/design/AbC123/Plan")));
  EXPECT_FALSE(FigmaRef::desktopURL(std::nullopt));
}

// A simulated browser with one window, to which each test adds web areas and panels. The layout
// search starts at the application element and finds them through their accessibility attributes.
class FigmaCanvas : public testing::Test {
 protected:
  FigmaCanvas() {
    fake.desktop.addApp({kPid, "Browser", "firefox", true, {}});
    app = fake.desktop.appElement(kPid);
    window = fake.desktop.addElement(app, ax::kWindowRole, "Plan – Figma", QRectF(0, 0, 1440, 900));
  }
  // The link is stored as a URL value on the web area; this is what marks the page as the design
  // tool's.
  AXElement web(const AXElement& parent, const QString& url, const QRectF& frame) {
    return fake.desktop.addElement(parent, ax::kWebAreaRole, {}, frame, {{ax::kURL, QUrl(url)}});
  }
  AXElement panel(const AXElement& parent, const QRectF& frame, QStringList classes, const QString& id = {}) {
    // The identifier is added only when given, so that a panel without one lacks the attribute
    // instead of holding an empty text.
    std::map<QString, ax::Value> attributes{{ax::kDOMClassList, classes}};
    if (!id.isEmpty()) attributes[ax::kDOMIdentifier] = id;
    return fake.desktop.addElement(parent, ax::kGroupRole, {}, frame, attributes);
  }
  static constexpr std::int32_t kPid = 300;
  // Declared before the element handles, so it is built first and destroyed last.
  ScopedFakeDesktop fake;
  AXElement app;
  AXElement window;
};

TEST_F(FigmaCanvas, InnerFrameLiesBetweenTheSidePanels) {
  const AXElement area = web(window, "https://www.figma.com/design/AbC/Plan", QRectF(0, 60, 1440, 840));
  const AXElement body = fake.desktop.addElement(area, ax::kGroupRole, {}, QRectF(0, 60, 1440, 840));
  panel(body, QRectF(0, 60, 300, 840), {"left_panel_container--abc"});
  const AXElement right = panel(body, QRectF(1200, 60, 240, 840), {"properties_panel--panelPosition--x"});

  // The inner frame runs from the left panel's right edge, 0 + 300 = 300, to the right panel's
  // left edge at 1200, so it is 900 wide. Top and height come from the web area.
  auto layout = figmaWebLayout(app, QRectF(0, 0, 1440, 900));
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->webFrame, QRectF(0, 60, 1440, 840));
  EXPECT_EQ(layout->innerFrame, QRectF(300, 60, 900, 840));
  // The body is large enough to be the canvas; the panels are not.
  EXPECT_EQ(layout->extraFrames, std::vector<QRectF>{QRectF(0, 60, 1440, 840)});

  // A right panel starting at 480 leaves 180 points: no inner frame.
  fake.desktop.setElementAttribute(right, ax::kPosition, QPointF(480, 60));
  layout = figmaWebLayout(app, std::nullopt);
  ASSERT_TRUE(layout);
  EXPECT_FALSE(layout->innerFrame);

  // The comments layer wins over the panels.
  panel(body, QRectF(320, 100, 800, 700), {"comments_view--viewContainer"});
  layout = figmaWebLayout(app, std::nullopt);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->innerFrame, QRectF(320, 100, 800, 700));
}

TEST_F(FigmaCanvas, NegativeScreenCoordinatesCountLikeAnyOthers) {
  // Places the window on a screen to the left of the main one, where x is negative.
  fake.desktop.setElementAttribute(window, ax::kPosition, QPointF(-1440, 0));
  const AXElement area = web(window, "https://www.figma.com/design/AbC/Plan", QRectF(-1440, 0, 1440, 900));
  // This panel is recognised by its identifier, as its class list is empty. With no right panel
  // the frame reaches the web area's right edge: from -1440 + 300 = -1140 to 0, which is 1140
  // wide.
  panel(area, QRectF(-1440, 0, 300, 900), {}, "left-panel-container");
  const auto layout = figmaWebLayout(app, std::nullopt);
  ASSERT_TRUE(layout);
  EXPECT_EQ(layout->innerFrame, QRectF(-1140, 0, 1140, 900));
}

TEST_F(FigmaCanvas, NoLayoutWithoutADesignLinkOrBeyondTheSearch) {
  web(window, "https://example.com/design/AbC/Plan", QRectF(0, 60, 1440, 840));
  EXPECT_FALSE(figmaWebLayout(app, std::nullopt));

  // 800 elements ahead of the design tool's web area in the search order.
  const AXElement crowd = fake.desktop.addElement(window, ax::kGroupRole);
  for (int i = 0; i < 800; ++i) fake.desktop.addElement(crowd, ax::kGroupRole);
  const AXElement deep = fake.desktop.addElement(fake.desktop.addElement(window, ax::kGroupRole), ax::kGroupRole);
  web(fake.desktop.addElement(deep, ax::kGroupRole), "https://www.figma.com/design/AbC/Plan", QRectF(0, 60, 1440, 840));
  // The link is a good one this time, so the missing result is due to the limit on the search.
  EXPECT_FALSE(figmaWebLayout(app, std::nullopt));
}

}  // namespace
