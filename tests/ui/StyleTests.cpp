/*
 * Checks the theme by its results: colours in both appearances, the hash that picks a project's
 * colour, the rule that decides between light and dark, fonts, settings commands and painted
 * marks. Colours are read in two ways: resolve(bool) asks for a given appearance, while converting
 * to QColor takes the one in force. That one is shared by the whole process, like the
 * application's palette and style sheet, so tests that change it end in light, and tests that
 * compare with resolve(false) count on that. Drawing tests paint on a transparent image and probe
 * single pixels or the bounds of the drawing.
 */
#include "ui/Style.h"
#include "ui/StylePalette.h"

#include "support/StyleTestSupport.h"

#include <gtest/gtest.h>

#include "platform/Appearance.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

using namespace shelltest;

namespace {

struct NamedColor {
  const char* name;
  // A reference, so a row reads the theme's own object and not a copy of it.
  const Theme::DynamicColor& color;
  const char* light;  // #AARRGGBB
  const char* dark;
};

}  // namespace

TEST(Theme, NamedColoursResolveToTheirLightAndDarkValues) {
  const NamedColor table[] = {
      {"paper", Theme::paper, "#fff4efe4", "#ff17161a"},
      {"card", Theme::card, "#fffbf8f2", "#ff211f24"},
      {"field", Theme::field, "#fffffdf9", "#ff27252b"},
      {"bg", Theme::bg, "#fffffdf9", "#ff27252b"},
      {"panel", Theme::panel, "#fffffdf9", "#ff27252b"},
      {"box", Theme::box, "#fff4efe4", "#ff17161a"},
      {"hover", Theme::hover, "#fff1ebde", "#ff2e2b32"},
      {"sel", Theme::sel, "#ffe9e1d0", "#ff36333a"},
      {"line", Theme::line, "#ffddd4c3", "#ff35322e"},
      {"line2", Theme::line2, "#ffddd4c3", "#ff35322e"},
      {"lineHover", Theme::lineHover, "#ffc5b9a3", "#ff4d4840"},
      {"ink", Theme::ink, "#ff1b1d24", "#ffece6d8"},
      {"dim", Theme::dim, "#ff7a7769", "#ff9b9485"},
      {"faint", Theme::faint, "#ff8e8a7c", "#ff7f796d"},
      {"accent", Theme::accent, "#ff2b4fa8", "#ff7d9be6"},
      {"accentHover", Theme::accentHover, "#ff23438f", "#ff95aeee"},
      {"onAccent", Theme::onAccent, "#ffffffff", "#ff111a33"},
      {"glow", Theme::glow, "#292b4fa8", "#387d9be6"},
      {"tint", Theme::tint, "#1a2b4fa8", "#2e7d9be6"},
      {"selection", Theme::selection, "#2e2b4fa8", "#527d9be6"},
      {"ok", Theme::ok, "#ff3d7a4a", "#ff7fbf8f"},
      {"amber", Theme::amber, "#ffc27a12", "#ffe0a33a"},
      {"red", Theme::red, "#ffb23a2e", "#ffe07a6b"},
      {"orange", Theme::orange, "#ffc0601c", "#ffe0905a"},
      {"green", Theme::green, "#ff3d7a4a", "#ff7fbf8f"},
      {"blue", Theme::blue, "#ff2f78b7", "#ff74aee0"},
      {"purple", Theme::purple, "#ff7a52b3", "#ffb294e3"},
  };
  // HexArgb puts alpha first and writes lower-case digits, so the table has to be spelled that
  // way. The translucent rows are an opaque colour with another alpha: glow in light is the accent
  // 2b4fa8 at 0x29, which is 41 of 255 or about 0.16.
  for (const NamedColor& c : table) {
    EXPECT_EQ(c.color.resolve(false).name(QColor::HexArgb).toStdString(), c.light) << c.name;
    EXPECT_EQ(c.color.resolve(true).name(QColor::HexArgb).toStdString(), c.dark) << c.name;
  }
  // The aliases are the very objects they name.
  EXPECT_EQ(&Theme::bg, &Theme::field);
  // Addresses are compared, not values: two separate objects with equal colours would pass the
  // table above and fail here.
  EXPECT_EQ(&Theme::panel, &Theme::field);
  EXPECT_EQ(&Theme::box, &Theme::paper);
  EXPECT_EQ(&Theme::line2, &Theme::line);
  EXPECT_EQ(&Theme::green, &Theme::ok);
}

// The expected numbers follow from h starting at 7 and becoming h * 31 + scalar for each scalar,
// with the index being h modulo 8. For "a" that is 7 * 31 + 97 = 314, and 314 mod 8 = 2. An empty
// key leaves h at 7, hence index 7.
TEST(Theme, ProjectColourHashesUnicodeScalars) {
  struct Case {
    QString key;
    int index;
  } const cases[] = {
      {QString(), 7},
      {QStringLiteral("abc"), 3},  // h = 304891
      {QStringLiteral("a"), 2},    // h = 314
      {QString(QChar(0x00C4)), 5},  // one scalar: h = 413, not its UTF-8 bytes
      // One scalar outside the basic plane: 7*31 + 0x1F600 = 128729 -> 1; its two UTF-16 units would give 2.
      {QString::fromUcs4(U"\U0001F600"), 1},
      // Wraps modulo 2^32 on a long key without going negative.
      {QString(200, QLatin1Char('z')), -1},
  };
  for (const Case& c : cases) {
    const int index = Theme::projectColorIndex(c.key);
    // An expected index of -1 marks a key for which only the range is checked; the long key uses
    // it.
    if (c.index >= 0) {
      EXPECT_EQ(index, c.index) << c.key.toStdString();
    }
    EXPECT_GE(index, 0);
    EXPECT_LT(index, 8);
  }
  // The colour comes back as a reference into projectColors, so the same element is expected and
  // not just an equal colour.
  EXPECT_EQ(&Theme::projectColor(QStringLiteral("abc")), &Theme::projectColors[3]);
  EXPECT_EQ(Theme::projectColors[0].resolve(false), QColor(0xA0, 0x7A, 0x2C));
  EXPECT_EQ(Theme::projectColors[7].resolve(true), QColor(0xC9, 0xB4, 0x5A));
}

TEST(Theme, AppearanceRule) {
  using A = Theme::Appearance;
  // The three inputs are ranked: an exact "light" or "dark" setting wins, then the desktop's
  // stated preference if there is one, and the palette last. "auto" with a dark desktop and a
  // light palette therefore gives dark, and an empty setting with a light desktop and a dark
  // palette gives light.
  struct Case {
    std::optional<QString> setting;
    std::optional<bool> desktopDark;
    bool paletteDark;
    A expected;
  } const cases[] = {
      {QStringLiteral("light"), true, true, A::light},
      {QStringLiteral("dark"), false, false, A::dark},
      // Exact and case-sensitive: anything else follows the desktop.
      {QStringLiteral("Dark"), std::nullopt, false, A::light},
      {QStringLiteral("auto"), true, false, A::dark},
      {QString(), false, true, A::light},
      {QStringLiteral("system"), std::nullopt, true, A::dark},
      {std::nullopt, std::nullopt, false, A::light},
      {std::nullopt, true, false, A::dark},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Theme::resolveAppearance(c.setting, c.desktopDark, c.paletteDark), c.expected)
        << c.setting.value_or(QStringLiteral("<absent>")).toStdString();
  }
}

TEST(Theme, ApplyAppearanceFollowsTheSettingAndColoursFollowIt) {
  {
    // Lives only for the inner block; the checks after it expect light to be in force again once
    // it is destroyed.
    ScopedAppearance dark("dark");
    EXPECT_TRUE(Theme::isDark());
    // The conversion to QColor takes no appearance argument, so this shows that a named colour
    // follows the switch by itself.
    EXPECT_EQ(QColor(Theme::ink), QColor(0xEC, 0xE6, 0xD8));
  }
  EXPECT_FALSE(Theme::isDark());
  EXPECT_EQ(QColor(Theme::ink), QColor(0x1B, 0x1D, 0x24));
}

TEST(Theme, SystemAppearanceFollowsTheDesktopPaletteWithoutAPortal) {
  // A preference stated by the desktop ranks above the palette, so the palette changes below would
  // have no effect and the test could not tell anything.
  if (platform::desktopColorScheme()) GTEST_SKIP() << "a desktop portal states the appearance here";
  const QPalette original = QGuiApplication::palette();
  // Changes the Window colour alone and keeps the rest of the original palette, so a switch
  // between light and dark can only come from that colour.
  const auto withWindow = [&](QColor window) {
    QPalette p = original;
    p.setColor(QPalette::Window, window);
    return p;
  };
  {
    ScratchDefaults defaults;  // nothing stored: the desktop decides
    QApplication::setPalette(withWindow(QColor(0xF0, 0xF0, 0xF0)));
    Theme::applyAppearance();
    ASSERT_FALSE(Theme::isDark());
    // The desktop switches to a dark palette; nobody calls anything else.
    QApplication::setPalette(withWindow(QColor(0x20, 0x20, 0x22)));
    // Lets anything the palette change has queued run before the appearance is read;
    // applyAppearance is deliberately not called here.
    QApplication::processEvents();
    EXPECT_TRUE(Theme::isDark());
    EXPECT_EQ(QColor(Theme::ink), QColor(0xEC, 0xE6, 0xD8));
    QApplication::setPalette(withWindow(QColor(0xF0, 0xF0, 0xF0)));
    QApplication::processEvents();
    EXPECT_FALSE(Theme::isDark());
    // A chosen appearance is not overruled by the palette.
    defaults->set(QStringLiteral("appearance"), QStringLiteral("dark"));
    // Storing a setting is followed by an explicit apply; the light palette set next must then
    // leave dark in force.
    Theme::applyAppearance();
    QApplication::setPalette(withWindow(QColor(0xF8, 0xF8, 0xF8)));
    QApplication::processEvents();
    EXPECT_TRUE(Theme::isDark());
    // Light is stored before the original palette returns, and applied after it. Whatever that
    // palette looks like, the process is then left in light for the tests that follow, which is
    // checked once the scratch settings are gone.
    defaults->set(QStringLiteral("appearance"), QStringLiteral("light"));
    QApplication::setPalette(original);
    Theme::applyAppearance();
  }
  EXPECT_FALSE(Theme::isDark());
}

TEST(Theme, AHeldStyleSheetWaitsWhileTheAppearanceIsDecidedAtOnce) {
  ScratchDefaults defaults;
  defaults->set(QStringLiteral("appearance"), QStringLiteral("light"));
  Theme::applyAppearance();
  // The starting point must be the light sheet, or finding it unchanged under the hold would prove
  // nothing.
  ASSERT_EQ(qApp->styleSheet(), themeStyleSheet(false));
  // While held, applyAppearance still switches isDark() but leaves the application's sheet alone.
  // Releasing the hold sets the sheet for the appearance in force at that moment, with no further
  // call to applyAppearance.
  Theme::holdStyleSheet(true);
  defaults->set(QStringLiteral("appearance"), QStringLiteral("dark"));
  Theme::applyAppearance();
  EXPECT_TRUE(Theme::isDark());
  EXPECT_EQ(qApp->styleSheet(), themeStyleSheet(false)) << "the sheet is held";
  Theme::holdStyleSheet(false);
  EXPECT_EQ(qApp->styleSheet(), themeStyleSheet(true)) << "letting go sets the sheet of the appearance now";
  // Besides going back to light, this shows that the hold is over: the sheet changes directly with
  // the appearance again.
  defaults->set(QStringLiteral("appearance"), QStringLiteral("light"));
  Theme::applyAppearance();
  EXPECT_EQ(qApp->styleSheet(), themeStyleSheet(false));
}

TEST(Theme, FontsAndTextWidth) {
  // Without Geist the system's general font stands in, and the weight asked for must survive that.
  // The sizes and widths below are checked with either font.
  if (!Theme::hasGeist()) {
    const QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    for (const auto weight : {QFont::Normal, QFont::Medium, QFont::Bold}) {
      const QFont f = Theme::font(12, weight);
      EXPECT_EQ(f.family(), system.family());
      EXPECT_EQ(f.weight(), weight);
    }
  }
  // A design point is one logical pixel.
  EXPECT_EQ(QFontInfo(Theme::font(12)).pixelSize(), 12);
  EXPECT_EQ(QFontInfo(Theme::font(13)).pixelSize(), 13);

  EXPECT_EQ(Theme::textWidth(QString(), Theme::font(12)), 0);
  for (const QString& text : {QStringLiteral("i"), QStringLiteral("New kesp"), QStringLiteral("W W W W W")}) {
    const QFont f = Theme::font(12);
    const qreal raw = QFontMetricsF(f).horizontalAdvance(text);
    const qreal w = Theme::textWidth(text, f);
    // Three checks together pin the width to the advance rounded up: it is whole, not below the
    // raw advance and less than one above it. An advance of 37.2 has to give 38, which leaves room
    // for the whole text.
    EXPECT_EQ(w, std::ceil(w)) << text.toStdString();
    EXPECT_GE(w, raw);
    EXPECT_LT(w - raw, 1.0);
  }
}

TEST(Theme, PrivacyPaneCommandsUseWhatIsInstalled) {
  const auto only = [](QStringList installed) {
    return [installed](const QString& program) { return installed.contains(program); };
  };
  const auto all = only({"gnome-control-center", "systemsettings", "pavucontrol"});
  // Several candidates are installed here, so the result also shows which one is preferred. The
  // microphone case below has only the last of them and must fall through to it.
  auto ax = Theme::privacyPaneCommand(QStringLiteral("accessibility"), all);
  ASSERT_TRUE(ax);
  EXPECT_EQ(ax->program, QStringLiteral("gnome-control-center"));
  EXPECT_EQ(ax->args, QStringList{QStringLiteral("universal-access")});
  auto mic = Theme::privacyPaneCommand(QStringLiteral("microphone"), only({"pavucontrol"}));
  ASSERT_TRUE(mic);
  EXPECT_EQ(mic->program, QStringLiteral("pavucontrol"));
  // Nothing to grant on this desktop, nothing installed, or no such pane.
  EXPECT_FALSE(Theme::privacyPaneCommand(QStringLiteral("screen-capture"), all));
  EXPECT_FALSE(Theme::privacyPaneCommand(QStringLiteral("speech-recognition"), all));
  EXPECT_FALSE(Theme::privacyPaneCommand(QStringLiteral("accessibility"), only({})));
  // A string that is no pane name gives no command at all; it is not passed on as a program or an
  // argument.
  EXPECT_FALSE(Theme::privacyPaneCommand(QStringLiteral("x; rm -rf ~"), all));
}

// --- Marks ---------------------------------------------------------------------

namespace {

QImage canvas(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  // A new QImage holds uninitialised memory, so without the fill the checks for empty pixels would
  // read garbage.
  image.fill(Qt::transparent);
  return image;
}

// Joins a one-pixel rect for each pixel of at least minAlpha; uniting with the empty starting rect
// simply yields the first hit. An image without such a pixel gives an empty rect. A higher
// minAlpha leaves out the faint fringe of smoothed edges, and the coordinates are those of the
// image passed in.
QRect opaqueBounds(const QImage& image, int minAlpha = 1) {
  QRect bounds;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) >= minAlpha) bounds |= QRect(x, y, 1, 1);
    }
  }
  return bounds;
}

}  // namespace

TEST(ThemeMarks, TickIsTheSameShapeFlippedOrNot) {
  const QRectF r(10, 20, 40, 30);
  const QPainterPath down = Theme::tick(r, true);
  const QPainterPath up = Theme::tick(r, false);
  // One element for the move and three for each curve. The counts are asserted because the loop
  // reads both paths by the same index.
  ASSERT_EQ(down.elementCount(), 7);  // a move and two cubic curves
  ASSERT_EQ(up.elementCount(), down.elementCount());
  // Flipping mirrors the shape about the rect's horizontal middle line: x stays, and each pair of
  // y values adds up to top + bottom = 20 + 50 = 70. The first point is at y = 35.6 one way and
  // 34.4 the other.
  for (int i = 0; i < down.elementCount(); ++i) {
    EXPECT_DOUBLE_EQ(down.elementAt(i).x, up.elementAt(i).x);
    EXPECT_DOUBLE_EQ(down.elementAt(i).y + up.elementAt(i).y, r.top() + r.bottom());
  }
  EXPECT_DOUBLE_EQ(down.elementAt(0).x, 10 + 0.12 * 40);
  EXPECT_DOUBLE_EQ(down.elementAt(0).y, 20 + 0.52 * 30);
  EXPECT_DOUBLE_EQ(down.currentPosition().x(), 10 + 0.92 * 40);
  EXPECT_DOUBLE_EQ(down.currentPosition().y(), 20 + 0.10 * 30);
}

TEST(ThemeMarks, MarksDrawInTheirColoursInBothAppearances) {
  // Both looks run through the same probes; only the expected colour changes, by way of
  // resolve(dark).
  for (const char* look : {"light", "dark"}) {
    ScopedAppearance appearance(look);
    const bool dark = Theme::isDark();
    const auto draw = [](Theme::Mark m) {
      QImage img = canvas(40, 40);
      QPainter p(&img);
      Theme::drawMark(p, m, QRectF(0, 0, 40, 40), true);
      return img;
    };
    // rec: a solid dot inside a translucent halo.
    QImage rec = draw(Theme::Mark::rec);
    EXPECT_TRUE(near(rec.pixelColor(20, 20), Theme::red.resolve(dark))) << look;
    // One pixel below the top edge, in the halo only: its alpha shows the translucency without the
    // dot beneath it.
    EXPECT_NEAR(rec.pixelColor(20, 1).alphaF(), 0.24, 0.03) << look;
    // error: the cross meets in the middle, corners of the inset stay empty.
    QImage error = draw(Theme::Mark::error);
    EXPECT_TRUE(near(error.pixelColor(20, 20), Theme::red.resolve(dark))) << look;
    EXPECT_EQ(error.pixelColor(20, 2).alpha(), 0) << look;
    // warn: an amber ring and a 2.5-point dot, empty between them.
    QImage warn = draw(Theme::Mark::warn);
    // A dot of radius 1.25 around (20, 20) does not reach the far corner of this pixel, which is
    // 1.41 away. Smoothing can therefore leave it partly covered, and the tolerance of 40 makes
    // room for that.
    EXPECT_TRUE(near(warn.pixelColor(20, 20), Theme::amber.resolve(dark), 40)) << look;
    EXPECT_TRUE(nearRgb(warn.pixelColor(20, 0), Theme::amber.resolve(dark))) << look;
    EXPECT_EQ(warn.pixelColor(20, 10).alpha(), 0) << look;
    // ok: the tick passes through its lowest point at (0.40, 0.80) of the inset rect.
    QImage ok = draw(Theme::Mark::ok);
    // The rect is inset by half a point on each side, so it starts at 0.5 and is 39 across. The
    // point is (16.1, 31.7), which falls in pixel (16, 31).
    const QPointF low(0.5 + 0.40 * 39, 0.5 + 0.80 * 39);
    const QPoint lowPixel(static_cast<int>(low.x()), static_cast<int>(low.y()));
    EXPECT_TRUE(nearRgb(ok.pixelColor(lowPixel), Theme::ok.resolve(dark))) << look;
    EXPECT_EQ(ok.pixelColor(3, 3).alpha(), 0) << look;
  }
}

TEST(ThemeMarks, MarksStretchInAWideRectButTheWarnDotStaysRound) {
  QImage img = canvas(60, 20);
  QPainter p(&img);
  Theme::drawMark(p, Theme::Mark::warn, QRectF(0, 0, 60, 20), true);
  p.end();
  // The ring is an oval: it reaches both ends of the long side.
  EXPECT_GT(img.pixelColor(1, 10).alpha(), 100);
  EXPECT_GT(img.pixelColor(58, 10).alpha(), 100);
  // The dot is 2.5 across, whatever the rect.
  const QRect dot = opaqueBounds(img.copy(20, 5, 20, 10), 128);
  EXPECT_LE(dot.width(), 3);
  EXPECT_LE(dot.height(), 3);
}

TEST(ThemeMarks, TileInitial) {
  // Spaces and tabs are trimmed, then the first whole character is taken in upper case, which can
  // be more than one QChar: "e" with its accent stays two units long. When nothing is left the
  // initial is a question mark.
  struct Case {
    QString name;
    QString initial;
  } const cases[] = {
      {QStringLiteral("  mission"), QStringLiteral("M")},
      {QString(), QStringLiteral("?")},
      {QStringLiteral(" \t "), QStringLiteral("?")},
      {QStringLiteral("\u00e9cole"), QStringLiteral("\u00c9")},
      // A combining accent stays with its letter.
      {QStringLiteral("e\u0301t\u00e9"), QStringLiteral("E\u0301")},
      // Line breaks are not trimmed.
      {QStringLiteral("\nabc"), QStringLiteral("\n")},
      {QStringLiteral("\tzeta "), QStringLiteral("Z")},
  };
  for (const Case& c : cases) EXPECT_EQ(Theme::tileInitial(c.name), c.initial) << c.name.toStdString();
}

TEST(ThemeMarks, TileTakesItsColourFromTheIdElseTheName) {
  // Paints a tile and reads its background colour. With an id the name must not matter; without
  // one the name is hashed instead.
  const auto tileColor = [](const QString& name, const std::optional<QString>& id) {
    QImage img = canvas(16, 16);
    QPainter p(&img);
    Theme::drawProjectTile(p, name, id, QRectF(0, 0, 16, 16));
    p.end();
    return img.pixelColor(3, 3);  // a corner of the tile, clear of the initial
  };
  // "abc" hashes to 3, "a" to 2.
  EXPECT_TRUE(near(tileColor(QStringLiteral("Zed"), QStringLiteral("abc")), Theme::projectColors[3].resolve(false)));
  EXPECT_TRUE(near(tileColor(QStringLiteral("a"), std::nullopt), Theme::projectColors[2].resolve(false)));
  // Renaming a project with an id keeps its colour.
  EXPECT_EQ(tileColor(QStringLiteral("Old"), QStringLiteral("abc")), tileColor(QStringLiteral("New"), QStringLiteral("abc")));
  // The initial is drawn in white near the middle.
  QImage img = canvas(32, 32);
  QPainter p(&img);
  Theme::drawProjectTile(p, QStringLiteral("Mission"), std::nullopt, QRectF(0, 0, 32, 32));
  p.end();
  // The exact shape of the letter depends on the font, so a 12 x 12 window in the middle is
  // searched and one nearly white pixel is enough.
  bool white = false;
  for (int y = 10; y < 22; ++y) {
    for (int x = 10; x < 22; ++x) white |= near(img.pixelColor(x, y), Qt::white, 30);
  }
  EXPECT_TRUE(white);
}

TEST(ThemeMarks, RollLogoFillsAndCentresInItsRect) {
  Theme::drawKespRoll(nullptr, QRectF(0, 0, 40, 40), true, true);  // no painter: nothing, no failure
  {
    QPainter inactive;
    // This painter was never begun on a device; the call has to return without drawing.
    Theme::drawKespRoll(&inactive, QRectF(0, 0, 40, 20), true, false);
  }
  for (const bool flipped : {true, false}) {
    QImage img = canvas(40, 20);
    QPainter p(&img);
    Theme::drawKespRoll(&p, QRectF(0, 0, 40, 20), flipped, false);
    p.end();
    // The short side sets the scale, here 20 points for the 74 units of the design, so the wide
    // rect leaves space left and right. Alpha 64 keeps faint edge pixels from widening the bounds.
    const QRect drawn = opaqueBounds(img, 64);
    // 20/74 points per unit: about 19 x 17 points, inside and centred.
    EXPECT_TRUE(QRect(0, 0, 40, 20).contains(drawn)) << flipped;
    EXPECT_NEAR(drawn.width(), 19, 2) << flipped;
    EXPECT_NEAR(drawn.height(), 17, 2) << flipped;
    // QRect::center() works in whole pixels and rounds down, so even a perfectly centred drawing
    // can read up to one less; the tolerance covers that.
    EXPECT_NEAR(drawn.center().x(), 20, 2) << flipped;
    EXPECT_NEAR(drawn.center().y(), 10, 1.5) << flipped;
  }
}

TEST(ThemeMarks, RollLogoColoursAndCore) {
  // At this size one design unit is one pixel, so design coordinates can be probed after a plain
  // shift.
  const qreal u = 74.0 / 74.0;  // a 74-point square: one point per unit
  QImage img = canvas(74, 74);
  QPainter p(&img);
  Theme::drawKespRoll(&p, QRectF(0, 0, 74, 74), true, false);
  p.end();
  // Design (x, y) lands at (x - 50 + 37, y - 50 + 37).
  const auto at = [&](qreal x, qreal y) { return img.pixelColor(QPointF((x - 13) * u, (y - 13) * u).toPoint()); };
  // Design (43, 25) becomes pixel (30, 12). The middle of the design, (50, 50), lands on the
  // middle of the image, (37, 37).
  EXPECT_TRUE(near(at(43, 25), QColor(0x2B, 0x4F, 0xA8)));  // the face's ring
  EXPECT_EQ(at(43, 50).alpha(), 0);                          // the core stays empty
  EXPECT_TRUE(near(at(80, 50), QColor(0x1B, 0x34, 0x75)));  // the body's curved end
}

TEST(ThemeMarks, TemplateLogoHasATranslucentBodyAndAnOpaqueFace) {
  const QImage mark = Theme::targetMark(74, 1, QColor(Qt::black));
  ASSERT_EQ(mark.size(), QSize(74, 74));
  // Half a point lower than centred; look at the face ring and the body's end.
  EXPECT_GT(mark.pixelColor(42 - 13, 25 - 13 + 1).alpha(), 240);
  EXPECT_NEAR(mark.pixelColor(83 - 13, 50 - 13).alphaF(), 0.45, 0.05);
  // The gap around the face lets the background through.
  EXPECT_EQ(mark.pixelColor(71 - 13, 50 - 13).alpha(), 0);
  // A tint keeps the shape and changes the colour.
  const QImage white = Theme::targetMark(74, 1, Qt::white);
  const QColor face = white.pixelColor(42 - 13, 25 - 13 + 1);
  EXPECT_TRUE(near(face, Qt::white, 10)) << describe(face);
  // The image follows the display's scale.
  const QImage sharp = Theme::targetMark(18, 2);
  // 18 points at scale 2 need 36 pixels. The ratio stored in the image makes it draw at 18 points
  // again instead of at double size.
  EXPECT_EQ(sharp.size(), QSize(36, 36));
  EXPECT_EQ(sharp.devicePixelRatio(), 2);
}

// Qt's own parts (menus, scroll bars, tooltips) draw with the application's
// palette: it follows the appearance, not Qt's light defaults.
TEST(Theme, QtsOwnMenusScrollBarsAndTooltipsFollowTheAppearance) {
  {
    ScopedAppearance dark("dark");
    const QPalette p = QGuiApplication::palette();
    // The palette takes its roles from the named colours: paper for Window, field for Base, card
    // for the tooltip and accent for Highlight.
    EXPECT_EQ(p.color(QPalette::Window), QColor(0x17, 0x16, 0x1A));
    EXPECT_EQ(p.color(QPalette::Base), QColor(0x27, 0x25, 0x2B));
    EXPECT_EQ(p.color(QPalette::ToolTipBase), QColor(0x21, 0x1F, 0x24));
    // Text is checked by lightness alone: the dark look's ink, ece6d8, has (236 + 216) / 2 = 226,
    // while the light one's has about 31.
    EXPECT_GT(p.color(QPalette::WindowText).lightness(), 200);
    EXPECT_EQ(p.color(QPalette::Highlight), QColor(0x7D, 0x9B, 0xE6));
  }
  const QPalette p = QGuiApplication::palette();
  EXPECT_EQ(p.color(QPalette::Window), QColor(0xF4, 0xEF, 0xE4));
  EXPECT_LT(p.color(QPalette::WindowText).lightness(), 60);
  // Asks for the dark palette directly while light is in force; disabled text takes the dark value
  // of faint.
  EXPECT_EQ(themePalette(true).color(QPalette::Disabled, QPalette::Text), QColor(0x7F, 0x79, 0x6D));
}
