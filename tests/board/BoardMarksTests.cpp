// The board's palette, drawn marks, chips, buttons and spotlight ring.
#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"

#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

namespace {

// Draws in one appearance while it lives, with a defaults store of its own.
class Appearance {
 public:
  // The store is installed as the standard one and given its value before the theme is applied,
  // since applying with the old store in place would leave the earlier appearance active.
  explicit Appearance(const char* which) : defaults_(dir_.filePath(QStringLiteral("defaults.json"))) {
    Defaults::setStandard(&defaults_);
    defaults_.set(QStringLiteral("appearance"), QString::fromLatin1(which));
    Theme::applyAppearance();
  }
  // Light is applied while this store is still installed, so later tests start from that look. The
  // standard pointer is cleared last, before the member it points to is destroyed.
  ~Appearance() {
    defaults_.set(QStringLiteral("appearance"), QStringLiteral("light"));
    Theme::applyAppearance();
    Defaults::setStandard(nullptr);
  }

 private:
  // Declared before the store because the store's path is built from it. Members are destroyed in
  // reverse, so the directory also outlives the store that uses it.
  QTemporaryDir dir_;
  Defaults defaults_;
};

// Compares channel by channel, alpha included, and a difference equal to the tolerance still
// passes.
bool nearColor(const QColor& a, const QColor& b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// The colour at grid point (x, y) of a mark rendered at `size`.
QColor at(const QImage& image, qreal size, qreal gx, qreal gy) {
  // Marks are laid out on a grid of 14 units, so one unit is size / 14 pixels. At size 28, grid x
  // 2.25 becomes 4.5 and is cut down to pixel 4.
  const qreal u = size / 14;
  return image.pixelColor(static_cast<int>(gx * u), static_cast<int>(gy * u));
}

}  // namespace

// The hash starts at 7 and for each scalar multiplies by 31 and adds it; the remainder by 8 picks
// the colour. "a" gives 7 * 31 + 97 = 314, index 2, and "é" gives 217 + 233 = 450, also index 2.
// An empty tag keeps the start value 7.
TEST(BoardPalette, TagColoursFollowTheFixedTableOrTheHash) {
  struct Case {
    const char* tag;
    // Left empty where only the resulting colour matters; the hash check is then skipped.
    std::optional<quint32> hash;
    Theme::DynamicColor color;
  };
  const Case cases[] = {
      {"abc", 304891u, Theme::orange},   // index 3
      {"a", std::nullopt, Theme::blue},  // index 2
      {"perf", std::nullopt, Theme::red},  // index 0
      {"", 7u, Theme::accent},           // index 7, the last colour
      {"é", 450u, Theme::blue},          // by Unicode scalar, not bytes
      {"bug", std::nullopt, Theme::red},
      {"ui", std::nullopt, Theme::green},
      {"text", std::nullopt, Theme::orange},
      {"question", std::nullopt, Theme::blue},
  };
  for (const Case& c : cases) {
    const QString tag = QString::fromUtf8(c.tag);
    if (c.hash) {
      EXPECT_EQ(BC::tagHash(tag), *c.hash) << c.tag;
    }
    EXPECT_EQ(BC::tag(tag).light, c.color.light) << c.tag;
    EXPECT_EQ(BC::tag(tag).dark, c.color.dark) << c.tag;
  }
  // "Bug" is no fixed tag: it takes its hashed colour.
  EXPECT_FALSE(BC::tagFixed(QStringLiteral("Bug")));
  // The table lookup is case-sensitive. "Bug" hashes to 275693, which leaves 5 when divided by 8,
  // so the expected colour is the sixth in the cycle.
  EXPECT_EQ(BC::tag(QStringLiteral("Bug")).light, BC::tagCycle[BC::tagHash(QStringLiteral("Bug")) % 8].light);
  // A text outside the Basic Multilingual Plane counts as one scalar.
  EXPECT_EQ(BC::tagHash(QString::fromUtf8("\xF0\x9F\x90\x9B")), 7u * 31u + 0x1F41Bu);
}

// Verdict keys match exactly: "Pass" with a capital is as unknown as "maybe", and both fall back
// to the dim colour, as does an empty string.
TEST(BoardPalette, VerdictsHaveTheirColoursAndEverythingElseIsDim) {
  EXPECT_EQ(BC::verdict(QStringLiteral("pass")).light, Theme::green.light);
  EXPECT_EQ(BC::verdict(QStringLiteral("fail")).light, Theme::red.light);
  EXPECT_EQ(BC::verdict(QStringLiteral("partial")).light, Theme::amber.light);
  for (const char* other : {"Pass", "not-reproduced", "", "maybe"})
    EXPECT_EQ(BC::verdict(QString::fromLatin1(other)).light, Theme::dim.light) << other;
  // The one fixed colour.
  EXPECT_EQ(BC::video.light, BC::video.dark);
}

TEST(BoardMarks, PriorityGlyphsAndColours) {
  struct Case {
    qint64 p;
    QString text;
    Theme::DynamicColor color;
  };
  // Only 1 to 4 have glyphs of their own. Zero, negative and larger numbers share one faint middle
  // dot (0xB7), so a priority out of range still draws something.
  const Case cases[] = {{1, "!!!", Theme::red},          {2, "!!", BC::prioHigh},          {3, "!", BC::prioMedium},
                        {4, "-", BC::prioLow},           {0, QString(QChar(0xB7)), Theme::faint},
                        {7, QString(QChar(0xB7)), Theme::faint}, {-1, QString(QChar(0xB7)), Theme::faint}};
  for (const Case& c : cases) {
    const auto [text, color] = BoardMarks::prioText(c.p);
    EXPECT_EQ(text, c.text) << c.p;
    EXPECT_EQ(color.light, c.color.light) << c.p;
  }
  const QImage urgent = BoardMarks::renderPrio(1);
  EXPECT_EQ(urgent.size(), QSize(22, 14));
  // Only the urgent glyph sits on a tinted ground.
  EXPECT_GT(urgent.pixelColor(1, 7).alpha(), 0);
  // Pixel (1, 7) lies at the left edge at half height, where paint shows the ground rather than
  // the glyph. For priority 2 it has to stay fully transparent.
  EXPECT_EQ(BoardMarks::renderPrio(2).pixelColor(1, 7).alpha(), 0);
}

TEST(BoardMarks, MarksDrawOnTheGridAtEverySizeInBothAppearances) {
  struct Probe {
    BMark mark;
    qreal gx, gy;  // a grid point the mark paints
    Theme::DynamicColor color;
  };
  const Probe probes[] = {
      {BMark::status(QStringLiteral("todo")), 2.25, 7, BC::stTodo},
      {BMark::status(QStringLiteral("review")), 7, 7, Theme::accent},
      {BMark::status(QStringLiteral("progress")), 9.5, 9.5, Theme::amber},
      {BMark::status(QStringLiteral("suggested")), 7, 7, Theme::purple},
      {BMark::status(QStringLiteral("canceled")), 2.25, 7, BC::stOff},
      {BMark::status(QStringLiteral("Todo")), 2.25, 7, BC::stOff},  // keys are exact
      {BMark::kind(QStringLiteral("feature")), 7, 7, Theme::purple},
      {BMark::kind(QStringLiteral("bug")), 7, 8, Theme::red},
      {BMark::list(), 7, 7, Theme::dim},
      {BMark::board(), 3.4, 7, Theme::dim},
      {BMark::filter(true), 7, 2.6, Theme::accent},
      {BMark::filter(false), 7, 2.6, Theme::dim},
  };
  for (const char* look : {"light", "dark"}) {
    // Built inside the loop, so each look is undone before the next one starts. It must exist
    // before anything is rendered, as the marks take their colours from the active theme.
    Appearance appearance(look);
    const bool dark = std::string(look) == "dark";
    // These sizes make a grid unit exactly 1, 2 and 4 pixels. The point 2.25 thus reads pixel 2, 4
    // and 9.
    for (const qreal size : {14.0, 28.0, 56.0}) {
      for (const Probe& probe : probes) {
        const QImage image = BoardMarks::render(probe.mark, size);
        const QColor expected = probe.color.resolve(dark);
        // Colour and coverage are judged apart: the sampled colour is rebuilt without its alpha
        // for the comparison, and the alpha only has to exceed 90.
        const QColor got = at(image, size, probe.gx, probe.gy);
        // Antialiasing leaves thin strokes partly covered at the smallest size.
        EXPECT_TRUE(nearColor(QColor(got.red(), got.green(), got.blue()),
                              QColor(expected.red(), expected.green(), expected.blue()), 40) &&
                    got.alpha() > 90)
            << look << " " << size << " mark " << static_cast<int>(probe.mark.what) << " "
            << probe.mark.key.value_or(QString()).toStdString() << ": " << got.name(QColor::HexArgb).toStdString()
            << " vs " << expected.name().toStdString();
        // The corners of the grid stay empty.
        EXPECT_EQ(image.pixelColor(0, static_cast<int>(size) - 1).alpha(), 0) << size;
      }
    }
  }
}

// The grid takes the shorter side, here 14, and is centred along the longer one: (28 - 14) / 2
// leaves 7 empty pixels on each side.
TEST(BoardMarks, AWideRectangleCentresTheGridAndThinLinesKeepOnePoint) {
  QImage image(28, 14, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so without the fill the checks for empty margins would
  // read garbage.
  image.fill(Qt::transparent);
  {
    // The inner block ends the painter before the image is read.
    QPainter p(&image);
    BoardMarks::draw(p, BMark::list(), QRectF(0, 0, 28, 14));
  }
  // u = 1: the square runs from x 7 to 21.
  for (int y = 0; y < 14; ++y) {
    EXPECT_EQ(image.pixelColor(3, y).alpha(), 0);
    EXPECT_EQ(image.pixelColor(24, y).alpha(), 0);
  }
  EXPECT_GT(image.pixelColor(14, 3).alpha(), 0);  // the first bar at y 2.6 to 4
  // Below 15.5 points the stroke stays one point wide: the todo box is still seen.
  const QImage tiny = BoardMarks::render(BMark::status(QStringLiteral("todo")), 10);
  int painted = 0;
  // Row 5 crosses the left and right sides of the box. Each should leave at least one pixel above
  // alpha 60, though a grid unit is only about 0.71 points at size 10.
  for (int x = 0; x < 10; ++x) painted += tiny.pixelColor(x, 5).alpha() > 60 ? 1 : 0;
  EXPECT_GE(painted, 2);
}

TEST(BoardMarks, AMarkViewRepaintsOnlyWhenItsMarkChangesAndTakesNoClicks) {
  BMarkView view;
  view.setMark(BMark::status(QStringLiteral("todo")));
  // Counted after the first mark is set, so the checks below don't depend on whether that first
  // call asks for a repaint.
  const int asked = view.repaintsAsked();
  view.setMark(BMark::status(QStringLiteral("todo")));
  EXPECT_EQ(view.repaintsAsked(), asked);
  view.setMark(BMark::status(QStringLiteral("done")));
  EXPECT_EQ(view.repaintsAsked(), asked + 1);
  EXPECT_TRUE(view.testAttribute(Qt::WA_TransparentForMouseEvents));
  // Two kinds without a key compare equal, which lets an unchanged empty kind skip its repaint.
  // The on flag of a filter takes part in the comparison.
  EXPECT_EQ(BMark::kind(std::nullopt), BMark::kind(std::nullopt));
  EXPECT_NE(BMark::filter(true), BMark::filter(false));
}

TEST(BoardMarks, IconsAndTheAppIcon) {
  EXPECT_FALSE(BoardMarks::image(BMark::logo(), 14).pixmap(14, 14).isNull());
  // Centred in 14 points, a 7-point dot spans 3.5 to 10.5, so x 7 is inside and x 1 outside.
  const QImage dot = BoardMarks::dotImage(BC::tag(QStringLiteral("bug")), 14).pixmap(14, 14).toImage();
  // A 7-point dot, whatever the image size.
  EXPECT_GT(dot.pixelColor(7, 7).alpha(), 200);
  EXPECT_EQ(dot.pixelColor(1, 7).alpha(), 0);
  const QImage icon = BoardMarks::appIconImage();
  EXPECT_EQ(icon.size(), QSize(512, 512));
  // The drawing leaves a clear margin at its sides: x 20 is still outside the plate, x 80 is on
  // its plain ground.
  EXPECT_EQ(icon.pixelColor(20, 256).alpha(), 0);
  EXPECT_TRUE(nearColor(icon.pixelColor(80, 256), QColor(0xF6, 0xF1, 0xE7), 2));
  // The window's icon is the same drawing at the sizes a window system asks.
  for (const int side : {512, 64}) {
    SCOPED_TRACE(side);
    const QImage shown = BoardMarks::cachedAppIcon().pixmap(side, side).toImage();
    // QIcon may return a pixmap smaller than asked, so the size is settled before pixels are read.
    // The sample points scale with it: at 64, x 20 becomes 2 and x 80 becomes 10.
    ASSERT_EQ(shown.size(), QSize(side, side));
    EXPECT_EQ(shown.pixelColor(side * 20 / 512, side / 2).alpha(), 0);
    EXPECT_TRUE(nearColor(shown.pixelColor(side * 80 / 512, side / 2), QColor(0xF6, 0xF1, 0xE7), 2));
  }
}

// The dot colour depends on the name alone, so a tag and an owner called the same get the same
// dot. Passing true as the second argument gives tighter padding.
TEST(BoardChips, ChipsShareTheirLooksAndNameColours) {
  const ChipLook tag = tagChip(QStringLiteral("checkout"), false);
  const ChipLook owner = ownerChip(QStringLiteral("checkout"), false);
  EXPECT_EQ(tag.dot, owner.dot);
  EXPECT_EQ(tag.padH, 8);
  EXPECT_EQ(tag.padV, 2);
  EXPECT_EQ(tagChip(QStringLiteral("x"), true).padH, 7);
  EXPECT_EQ(ownerChip(QStringLiteral("x"), true).padV, 1.5);
  EXPECT_EQ(ownerChip(QStringLiteral("x"), false).padH, 9);
  EXPECT_FALSE(plainChip(QStringLiteral("x"), false).dot);
  // The chip is as wide as padding, dot, gap and text.
  const QSizeF size = chipSize(tag);
  // Padding, dot and gap make 28 points before any text. Only a lower bound is checked because the
  // text's width depends on the installed font.
  EXPECT_GE(size.width(), 2 * 8 + 7 + 5);
  EXPECT_GT(size.height(), 4);

  // A known verdict gets a readable label, while an unknown one shows its raw text. Both use the
  // dim colour.
  const ChipLook notReproduced = verdictPill(QStringLiteral("not-reproduced"));
  EXPECT_EQ(notReproduced.text, QStringLiteral("Not reproduced"));
  EXPECT_EQ(notReproduced.textColor, QColor(Theme::dim));
  const ChipLook unknown = verdictPill(QStringLiteral("flaky"));
  EXPECT_EQ(unknown.text, QStringLiteral("flaky"));
  EXPECT_EQ(unknown.textColor, QColor(Theme::dim));
  EXPECT_FALSE(unknown.outline);
}

TEST(BoardChips, PenButtonColoursFontsAndWidths) {
  using S = PenButton::Style;
  struct Case {
    S style;
    bool hover;
    Theme::DynamicColor fg, bg, border;
  };
  // Hovering changes only the ground of plain and primary buttons and nothing on ok ones. A bad
  // button looks plain at rest and turns its text and border red under the pointer.
  const Case cases[] = {
      {S::plain, false, Theme::ink, Theme::field, BC::line2},
      {S::plain, true, Theme::ink, Theme::hover, BC::line2},
      {S::primary, false, Theme::onAccent, Theme::accent, Theme::accent},
      {S::primary, true, Theme::onAccent, Theme::accentHover, Theme::accent},
      {S::ok, false, BC::onOk, Theme::ok, Theme::ok},
      {S::ok, true, BC::onOk, Theme::ok, Theme::ok},
      {S::bad, false, Theme::ink, Theme::field, BC::line2},
      {S::bad, true, Theme::red, Theme::hover, Theme::red},
  };
  for (const Case& c : cases) {
    const auto got = PenButton::colors(c.style, c.hover);
    EXPECT_EQ(got.fg.light, c.fg.light) << static_cast<int>(c.style) << c.hover;
    EXPECT_EQ(got.bg.light, c.bg.light) << static_cast<int>(c.style) << c.hover;
    EXPECT_EQ(got.border.light, c.border.light) << static_cast<int>(c.style) << c.hover;
  }
  // The first flag gives the tightest padding, the second the roomiest, and with neither set the
  // middle size applies. The fonts below follow the same order with 12, 14 and 13 points.
  EXPECT_EQ(PenButton::padding(true, false), QSizeF(10, 3));
  EXPECT_EQ(PenButton::padding(false, true), QSizeF(14, 8));
  EXPECT_EQ(PenButton::padding(false, false), QSizeF(10, 5));
  EXPECT_EQ(PenButton::font(true, false), Theme::font(12, QFont::Medium));
  EXPECT_EQ(PenButton::font(false, true), Theme::font(14, QFont::Medium));
  EXPECT_EQ(PenButton::font(false, false), Theme::font(13, QFont::Medium));

  int clicks = 0;
  PenButton small(QStringLiteral("Try again"), S::plain, true, false, [&] { ++clicks; });
  PenButton large(QStringLiteral("Try again"), S::plain, false, true, [] {});
  EXPECT_EQ(small.sizePolicy().horizontalPolicy(), QSizePolicy::Expanding);
  EXPECT_EQ(large.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
  // The handler is called directly, so the callback is tested without showing the button or
  // sending mouse events.
  small.onClick();
  EXPECT_EQ(clicks, 1);
}

TEST(BoardChips, AnchorKeyKeepsTheViewsFrameInTheWindow) {
  QWidget window;
  window.resize(400, 300);
  QWidget* panel = new QWidget(&window);
  panel->setGeometry(20, 30, 200, 200);
  QWidget* chip = new QWidget(panel);
  chip->setGeometry(10, 15, 50, 24);
  QObject owner;
  BoardAnchors anchors;
  new AnchorKey(&owner, &anchors, QStringLiteral("filter:tag"), chip);
  // Qt holds back move events for hidden widgets, so the window has to be shown before the later
  // move can be noticed.
  window.show();
  // The frame is in window coordinates, the sum of the offsets up the parent chain: 20 + 10 across
  // and 30 + 15 down.
  EXPECT_EQ(anchors.value(QStringLiteral("filter:tag")), QRectF(30, 45, 50, 24));
  // No event loop runs before the next check, so the stored frame must be updated during the move
  // itself: 30 + 115 gives 145.
  chip->move(10, 115);  // as a scroll moves it
  EXPECT_EQ(anchors.value(QStringLiteral("filter:tag")), QRectF(30, 145, 50, 24));
}

TEST(BoardChips, TheSpotRingSitsInsideARowAndOutsideACardAndPulses) {
  // Without an inset the ring takes the row look, 6 points in at the sides and 3 at top and
  // bottom, so 300 by 40 shrinks to 288 by 34. A negative inset grows the ring: -4 adds 8 to both
  // width and height.
  EXPECT_EQ(SpotRingLook::ringRect(QRectF(0, 0, 300, 40), std::nullopt), QRectF(6, 3, 288, 34));
  EXPECT_EQ(SpotRingLook::ringRect(QRectF(0, 0, 200, 100), -4.0), QRectF(-4, -4, 208, 108));
  // The phase goes from rest at 0 to full at 0.8 seconds and back to rest at 1.6. A time that is
  // not a number counts as rest.
  EXPECT_NEAR(SpotRingLook::phaseAt(0), 0, 1e-9);
  EXPECT_NEAR(SpotRingLook::phaseAt(0.8), 1, 1e-9);
  EXPECT_NEAR(SpotRingLook::phaseAt(1.6), 0, 1e-9);
  EXPECT_NEAR(SpotRingLook::phaseAt(0.4), 0.5, 1e-9);
  EXPECT_EQ(SpotRingLook::phaseAt(std::nan("")), 0);

  QWidget parent;
  QWidget* card = new QWidget(&parent);
  card->setGeometry(50, 50, 200, 100);
  SpotRing ring(12, -4.0, card);
  EXPECT_TRUE(ring.testAttribute(Qt::WA_TransparentForMouseEvents));
  // The geometry is in the coordinates of the card's parent: 50 - 4 = 46, and 200 by 100 grows to
  // 208 by 108. The ring widget may be larger, to leave room for its stroke.
  EXPECT_TRUE(ring.geometry().contains(QRect(46, 46, 208, 108)));
}

namespace {
// A view that paints a spotlight ring through a pulse, as the list rows and
// cards do, while `ringShown` is on.
class PulsingView : public QWidget {
 public:
  SpotPulse pulse;
  bool ringShown = true;
  // A real phase is never negative, so -1 means no ring has been painted since the last reset.
  qreal lastPhase = -1;
  // Keeps the peak, as a wait that polls only the latest phase could miss the short moment near 1.
  qreal highest = 0;

 protected:
  // Asking for the phase during a paint is what keeps the pulse alive. Returning early skips that
  // call, and the pulse then stops by itself.
  void paintEvent(QPaintEvent*) override {
    if (!ringShown) return;
    lastPhase = pulse.phase(this, 7, QRectF(10, 10, 100, 30));
    highest = std::max(highest, lastPhase);
  }
};
}  // namespace

TEST(BoardChips, TheSpotlightOnAPaintedRowPulsesWhileShownAndStartsAtRestEachTime) {
  PulsingView view;
  view.resize(200, 80);
  view.show();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.lastPhase >= 0; }, 5000));
  // Some time may pass between the first paint and this check, so a low phase is accepted instead
  // of exactly 0.
  EXPECT_LT(view.lastPhase, 0.2);  // resting when first shown
  EXPECT_TRUE(view.pulse.running());
  // The pulse repaints the ring by itself and reaches its full look.
  EXPECT_TRUE(QTest::qWaitFor([&] { return view.highest > 0.9; }, 5000));

  // A paint that no longer draws the ring lets the pulse stop.
  view.ringShown = false;
  // The pulse learns that the ring is gone only from a paint that doesn't ask for a phase, so one
  // is requested here.
  view.update();
  EXPECT_TRUE(QTest::qWaitFor([&] { return !view.pulse.running(); }, 5000));

  // Shown anew, the ring starts from rest again.
  view.ringShown = true;
  // Reset so that the wait below sees a new paint and not the phase left over from the first
  // showing.
  view.lastPhase = -1;
  view.update();
  ASSERT_TRUE(QTest::qWaitFor([&] { return view.lastPhase >= 0; }, 5000));
  EXPECT_LT(view.lastPhase, 0.2);
}
