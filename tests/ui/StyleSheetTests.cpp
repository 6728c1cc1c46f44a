// Qt's own scroll bars and menus are drawn as the board's own controls, in
// the light and the dark appearance: a thin thumb without arrows, and menus
// on the card colour with a hairline.
#include "ui/Style.h"
#include "ui/StylePalette.h"

#include "support/StyleTestSupport.h"

#include <gtest/gtest.h>

#include <QMenu>
#include <QScrollBar>

using namespace shelltest;

namespace {

TEST(Theme, ScrollBarsAndMenusLookAsTheBoardsOwnControls) {
  for (const char* look : {"light", "dark"}) {
    SCOPED_TRACE(look);
    ScopedAppearance appearance(look);
    const bool dark = Theme::isDark();

    QScrollBar bar(Qt::Vertical);
    bar.setRange(0, 100);
    bar.setPageStep(20);
    bar.ensurePolished();
    EXPECT_EQ(bar.sizeHint().width(), kScrollBarThickness);
    bar.resize(kScrollBarThickness, 200);
    const QImage shot = bar.grab().toImage();
    // No arrow at the top: the thumb starts there, in the theme's colour.
    EXPECT_EQ(shot.pixelColor(shot.width() / 2, 12).rgb(), Theme::lineHover.resolve(dark).rgb());
    // Nor at the bottom: the track runs to the end, clear of any button.
    EXPECT_NE(shot.pixelColor(shot.width() / 2, shot.height() - 4).rgb(), Theme::lineHover.resolve(dark).rgb());

    QMenu menu;
    menu.addAction(QStringLiteral("Move to Done"));
    menu.addSeparator();
    menu.addAction(QStringLiteral("Delete"));
    menu.ensurePolished();
    menu.adjustSize();
    const QImage m = menu.grab().toImage();
    EXPECT_EQ(m.pixelColor(0, m.height() / 2).rgb(), Theme::line.resolve(dark).rgb());
    EXPECT_EQ(m.pixelColor(2, m.height() / 2).rgb(), Theme::card.resolve(dark).rgb());
  }
}

}  // namespace
