// Toolkits that report extents relative to their window: which window of the
// window list shows an accessible window, where its coordinates start on the
// screen, and what its extents say about the application.
#include "platform/linux/AtSpiPlacement.h"

#include <gtest/gtest.h>

using platform::linux_x11::ClientArea;
using platform::linux_x11::Coords;
using platform::linux_x11::contentOrigin;
using platform::linux_x11::coordsFrom;
using platform::linux_x11::matchClientArea;

namespace {

ClientArea area(const QRectF& r, const QString& title, std::optional<QMarginsF> margins = std::nullopt) {
  return ClientArea{r, r.adjusted(-1, -20, 1, 1), title, margins};
}

}  // namespace

TEST(AtSpiPlacement, TheClientAreaOfAWindowIsFoundByTitleThenBySize) {
  const std::vector<ClientArea> areas{
      area(QRectF(600, 100, 300, 200), "Preferences"),  // front-most
      area(QRectF(150, 120, 800, 600), "GTK Demo"),
      area(QRectF(40, 40, 800, 600), "Other"),
  };
  struct Case {
    const char* name;
    QString title;
    QSizeF size;
    std::optional<std::size_t> expected;
  };
  const std::vector<Case> cases{
      {"title and margins of 5 on each side", "GTK Demo", QSizeF(790, 590), 1},
      {"the exact client area", "Preferences", QSizeF(300, 200), 0},
      {"no title: the closest size, front-most first", "", QSizeF(790, 590), 1},
      {"a title nobody has: by size", "Untitled", QSizeF(296, 196), 0},
      {"larger than every window", "GTK Demo", QSizeF(1000, 700), std::nullopt},
      {"far smaller than every window (a pop-up)", "GTK Demo", QSizeF(60, 40), std::nullopt},
      {"no size", "GTK Demo", QSizeF(0, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(matchClientArea(areas, c.title, c.size), c.expected);
  }
  EXPECT_FALSE(matchClientArea({}, "GTK Demo", QSizeF(790, 590)));
}

TEST(AtSpiPlacement, WindowCoordinatesStartInsideTheToolkitsMargins) {
  // Without named margins the difference in size is split evenly.
  EXPECT_EQ(contentOrigin(area(QRectF(150, 120, 800, 600), "A"), QSizeF(790, 590)), QPointF(155, 125));
  // Named margins (a shadow larger at the bottom) win when they fit the size.
  EXPECT_EQ(contentOrigin(area(QRectF(150, 120, 852, 652), "A", QMarginsF(26, 23, 26, 29)), QSizeF(800, 600)),
            QPointF(176, 143));
  // Margins that do not fit the reported size are not the toolkit's.
  EXPECT_EQ(contentOrigin(area(QRectF(150, 120, 800, 600), "A", QMarginsF(26, 23, 26, 29)), QSizeF(800, 600)),
            QPointF(150, 120));
}

TEST(AtSpiPlacement, ExtentsTellScreenFromWindowCoordinates) {
  struct Case {
    const char* name;
    QRectF screen;
    std::optional<QRectF> window;
    QPointF origin;
    Coords expected;
  };
  const std::vector<Case> cases{
      {"screen extents at the window's place", QRectF(100, 100, 480, 320), QRectF(0, 0, 480, 320), QPointF(100, 100),
       Coords::screen},
      {"the same numbers whatever was asked, elsewhere", QRectF(0, 0, 790, 590), QRectF(0, 0, 790, 590),
       QPointF(155, 125), Coords::window},
      {"a window at the screen's corner tells nothing", QRectF(0, 0, 790, 590), QRectF(0, 0, 790, 590), QPointF(0, 0),
       Coords::unknown},
      {"screen extents a pixel off the place", QRectF(101, 99, 480, 320), std::nullopt, QPointF(100, 100),
       Coords::screen},
      {"elsewhere but changing with what was asked", QRectF(300, 300, 480, 320), QRectF(0, 0, 480, 320),
       QPointF(100, 100), Coords::screen},
      {"elsewhere without window extents", QRectF(0, 0, 790, 590), std::nullopt, QPointF(155, 125), Coords::screen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coordsFrom(c.screen, c.window, c.origin), c.expected);
  }
}
