// Where the guide's card goes: its home on the screen with the tray, out of
// the note panel's way, and beside the board window at the hand-off.
#include "onboarding/CoachPlace.h"

#include <gtest/gtest.h>

using namespace CoachPlace;

namespace {

// A 1280 × 800 screen with a 28-point panel at the top, and a second one to its right.
const Screen kLeft{{0, 0, 1280, 800}, {0, 28, 1280, 772}};
// The first rectangle is the whole screen, the second the part that panels leave free: here 40
// points are taken at the bottom. Both screens share one coordinate space, so this one starts at x
// = 1280.
const Screen kRight{{1280, 0, 1920, 1080}, {1280, 0, 1920, 1040}};
const QSizeF kCard(396, 120);

}  // namespace

TEST(CoachPlace, HomeIsLowRightOfTheMiddleOfTheScreenWithTheTray) {
  struct Case {
    const char* name;
    std::vector<Screen> screens;
    std::optional<QRectF> tray;
    std::optional<QString> spot;
    std::optional<QPointF> home;
  };
  // Home lies at 0.68 of the width, and above the visible bottom by 0.16 of the visible height:
  // (870.4, 676.48) on the left screen, (2585.6, 873.6) on the right one. A usable remembered spot
  // wins over the tray, even when the tray is on another screen; (1280.5, 400) counts though half
  // a point past the edge.
  const Case cases[] = {
      {"one screen, tray at the top", {kLeft}, QRectF(1200, 2, 24, 24), std::nullopt,
       QPointF(0.68 * 1280, 800 - 0.16 * 772)},
      {"tray on the second screen's bottom panel", {kLeft, kRight}, QRectF(3100, 1050, 24, 24), std::nullopt,
       QPointF(1280 + 0.68 * 1920, 1040 - 0.16 * 1040)},
      {"no tray: the first screen", {kLeft, kRight}, std::nullopt, std::nullopt, QPointF(0.68 * 1280, 800 - 0.16 * 772)},
      {"a tray off every screen: the first screen", {kLeft}, QRectF(5000, 5000, 24, 24), std::nullopt,
       QPointF(0.68 * 1280, 800 - 0.16 * 772)},
      {"the remembered spot", {kLeft, kRight}, QRectF(3100, 1050, 24, 24), QStringLiteral("{400, 300}"), QPointF(400, 300)},
      {"a spot on the visible edge still counts", {kLeft}, std::nullopt, QStringLiteral("{1280.5, 400}"), QPointF(1280.5, 400)},
      {"a spot on no screen is ignored", {kLeft}, std::nullopt, QStringLiteral("{5000, 300}"),
       QPointF(0.68 * 1280, 800 - 0.16 * 772)},
      {"a spot that is not a point is ignored", {kLeft}, std::nullopt, QStringLiteral("here"),
       QPointF(0.68 * 1280, 800 - 0.16 * 772)},
      {"no screens", {}, QRectF(0, 0, 24, 24), QStringLiteral("{1, 1}"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto home = homeCorner(c.spot, c.screens, c.tray);
    // This must stop the test on a mismatch, as the lines below read both optionals.
    ASSERT_EQ(home.has_value(), c.home.has_value());
    if (home) {
      EXPECT_DOUBLE_EQ(home->x(), c.home->x());
      EXPECT_DOUBLE_EQ(home->y(), c.home->y());
    }
  }
  // Half the card's width goes off x, 500 - 198 = 302, and its full height off y, 700 - 120 = 580.
  EXPECT_EQ(originForHome(QPointF(500, 700), kCard), QPointF(302, 580)) << "the home is the card's bottom centre";
  // Text and back must keep fractions and negative coordinates, which occur with screens left of
  // or above the first.
  EXPECT_EQ(spotFrom(spotText(QPointF(12.5, -3))), QPointF(12.5, -3));
}

TEST(CoachPlace, TheCardKeepsClearOfTheNotePanel) {
  struct Case {
    const char* name;
    QRectF card;
    QRectF panel;
    std::optional<QPointF> to;
  };
  // A gap of 12 is kept to the panel: the first card ends at 220 and the panel starts at 232, so
  // nothing moves. Below is tried before above: 350 + 12 = 362, and where that leaves no room, 560
  // - 12 - 120 = 428. An x kept on screen stops 8 points short of the edge, at 876.
  const Case cases[] = {
      {"12 points away: stays", QRectF(100, 100, 396, 120), QRectF(100, 232, 300, 200), std::nullopt},
      {"overlapping: below the panel, left-aligned", QRectF(100, 100, 396, 120), QRectF(100, 150, 300, 200),
       QPointF(100, 362)},
      {"near the bottom: above it", QRectF(300, 600, 396, 120), QRectF(300, 560, 300, 200), QPointF(300, 428)},
      {"near the right edge: the x is kept on screen", QRectF(900, 100, 396, 120), QRectF(1100, 150, 170, 200),
       QPointF(1280 - 396 - 8, 362)},
      {"a panel filling the height: beside it", QRectF(100, 100, 396, 120), QRectF(100, 40, 300, 740), QPointF(412, 40)},
      {"a panel filling the screen: nowhere", QRectF(100, 100, 396, 120), QRectF(0, 28, 1280, 772), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(avoid(c.card, c.panel, {kLeft}), c.to);
  }
}

TEST(CoachPlace, AtTheHandOffTheCardGoesBesideTheBoardWindow) {
  struct Case {
    const char* name;
    QRectF row;
    QRectF window;
    std::optional<QPointF> to;
  };
  // Right of the window comes first, 800 + 16 = 816, then left, 600 - 16 - 396 = 188, then inside.
  // The card's top is 20 above the row's, kept between 40 below the window's top and 20 above its
  // bottom: a row at 110 gives 140 instead of 90, and one at 580 gives 460 instead of 560.
  const Case cases[] = {
      {"room on the right", QRectF(120, 300, 500, 40), QRectF(100, 100, 700, 500), QPointF(816, 280)},
      {"the window at the right edge: left of it", QRectF(620, 300, 500, 40), QRectF(600, 100, 680, 500), QPointF(188, 280)},
      {"no room either side: inside its right edge", QRectF(20, 300, 500, 40), QRectF(0, 40, 1280, 700),
       QPointF(1280 - 24 - 396, 280)},
      {"a row near the top: kept under the title bar", QRectF(120, 110, 500, 40), QRectF(100, 100, 700, 500), QPointF(816, 140)},
      {"a row near the bottom: kept inside", QRectF(120, 580, 500, 40), QRectF(100, 100, 700, 500),
       QPointF(816, 600 - 120 - 20)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(firstFit(handoffCandidates(c.row, c.window, kCard), kCard, {kLeft}), c.to);
  }
}

TEST(CoachPlace, ADraggedCardStaysWhollyOnTheVisiblePartOfItsScreen) {
  struct Case {
    const char* name;
    QPointF wanted;
    QPointF origin;
  };
  // The middle of the card picks the screen: dragged to x = 1000 its middle is at 1198, still left
  // of 1280, so it is pushed back to 884 on the left screen. A middle on no screen falls to the
  // nearest one.
  const Case cases[] = {
      {"inside: where it was dragged", {300, 300}, {300, 300}},
      {"past the bottom edge", {300, 760}, {300, 800 - 120}},
      {"under the top panel", {300, 5}, {300, 28}},
      {"past the left edge", {-200, 300}, {0, 300}},
      {"over the edge between the screens: the screen its middle is over", {1000, 300}, {1280 - 396, 300}},
      {"on the second screen, past its bottom", {1500, 1100}, {1500, 1040 - 120}},
      {"below every screen: the nearest", {100, 2000}, {100, 800 - 120}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(keepOnScreen(QRectF(c.wanted, kCard), {kLeft, kRight}), c.origin);
  }
  EXPECT_EQ(keepOnScreen(QRectF(QPointF(5, 5), kCard), {}), QPointF(5, 5)) << "no screens: as asked";
}
