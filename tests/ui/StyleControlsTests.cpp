/*
 * Checks the small painted controls: their sizes, mouse and hover handling, accessibility and
 * colours. Input goes to a widget as hand-made Qt events, and colours are read from single pixels
 * of a rendered image and compared with Theme colours within a tolerance. Expected widths are
 * measured text plus fixed padding, so they do not depend on which font is installed. The
 * appearance is shared by all tests, and several resolve colours for the light look, so a test
 * that switches to dark has to bring light back.
 */
#include "ui/StyleControls.h"

#include "support/StyleTestSupport.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleValueInterface>
#include <QApplication>
#include <QContextMenuEvent>
#include <QMouseEvent>

#include <cmath>

using namespace shelltest;

namespace {

// The cast drops any fraction, so expected sizes are sums of whole numbers.
int tw(const QString& text, const QFont& font) { return static_cast<int>(Theme::textWidth(text, font)); }

void sendMouse(QWidget& w, QEvent::Type type, Qt::MouseButton button, QPoint at) {
  // Qt's list of held buttons describes the state after the event: a press includes its button, a
  // release no longer does.
  QMouseEvent event(type, QPointF(at), w.mapToGlobal(QPointF(at)), button,
                    type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
  QApplication::sendEvent(&w, &event);
}

// Both events go to the same widget even when a point lies outside it, as Qt does for a widget
// that holds the mouse after a press.
void click(QWidget& w, QPoint press, QPoint release, Qt::MouseButton button = Qt::LeftButton) {
  sendMouse(w, QEvent::MouseButtonPress, button, press);
  sendMouse(w, QEvent::MouseButtonRelease, button, release);
}

void hover(QWidget& w, bool inside) {
  if (inside) {
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), w.mapToGlobal(QPointF(1, 1)));
    QApplication::sendEvent(&w, &enter);
  } else {
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&w, &leave);
  }
}

// Renders the whole widget anew on each call, so a state change made just before is already in the
// pixel.
QColor fillAt(QWidget& w, QPoint at) { return render(w).pixelColor(at); }

}  // namespace

TEST(Controls, SizesFollowTheirTexts) {
  Chip plain(QStringLiteral("bug"));
  EXPECT_EQ(plain.size(), QSize(tw("bug", Chip::font()) + 20, 24));
  Chip dotted(QStringLiteral("bug"), Theme::red);
  // The dot takes 12 more than a plain chip: 32 of padding in place of 20.
  EXPECT_EQ(dotted.size(), QSize(tw("bug", Chip::font()) + 32, 24));

  Toggle toggle(QStringLiteral("Screenshot"), true);
  EXPECT_EQ(toggle.size(), QSize(tw("Screenshot", Toggle::font()) + 36, 26));
  Toggle hinted(QStringLiteral("Screenshot"), true, QStringLiteral("Ctrl+K"));
  // A key hint adds its own text width and a gap of 7; taking it away must give back both.
  EXPECT_EQ(hinted.width(), tw("Screenshot", Toggle::font()) + 36 + tw("Ctrl+K", Toggle::keyFont()) + 7);
  hinted.setKeyHint(std::nullopt);
  EXPECT_EQ(hinted.width(), toggle.width());
  hinted.setTitle(QStringLiteral("Context"));
  EXPECT_EQ(hinted.width(), tw("Context", Toggle::font()) + 36);

  ActionButton save(QStringLiteral("Save"), true, [] {});
  EXPECT_EQ(save.size(), QSize(tw("Save", ActionButton::font()) + 24, 26));
  EXPECT_EQ(save.sizeHint(), save.size());
  save.setTitle(QStringLiteral("Save and close"));
  EXPECT_EQ(save.width(), tw("Save", ActionButton::font()) + 24);  // a new title keeps the width
  ActionButton rec(QStringLiteral("Record"), false, [] {});
  rec.setRecKey(QString());
  // An empty key still switches the record look on. Its padding is 44 and not 24, which leaves 20
  // for the sign, and only a key with text adds more.
  EXPECT_EQ(rec.width(), tw("Record", ActionButton::font()) + 44);
  rec.setRecKey(QStringLiteral("Ctrl+R"));
  EXPECT_EQ(rec.width(), tw("Record", ActionButton::font()) + 44 + tw("Ctrl+R", Toggle::keyFont()) + 7);
  // The size hint keeps to the title with the plain padding of 24 and does not grow with the
  // record look or its key.
  EXPECT_EQ(rec.sizeHint(), QSize(tw("Record", ActionButton::font()) + 24, 26));
}

TEST(Controls, ProjectChipFitsItsNameUpToAMaximum) {
  ProjectChip chip;
  EXPECT_EQ(chip.size(), QSize(160, 26));
  EXPECT_EQ(chip.name(), QStringLiteral("Loading projects..."));
  chip.move(5, 7);
  chip.set(QStringLiteral("web"), QStringLiteral("web"), QStringLiteral("3 open"));
  // The name starts at 30: the tile begins at 8 and is 16 wide, then 6 of space. The count adds
  // its own width and a gap of 8, and 24 is left at the right.
  EXPECT_EQ(chip.width(), 30 + tw("web", ProjectChip::font()) + tw("3 open", ProjectChip::small()) + 8 + 24);
  EXPECT_EQ(chip.pos(), QPoint(5, 7));
  EXPECT_EQ(chip.height(), 26);
  chip.set(QStringLiteral("web"), std::nullopt, QString());
  // Without a tile the name starts at 8, and an empty count takes its gap of 8 away with it.
  EXPECT_EQ(chip.width(), 8 + tw("web", ProjectChip::font()) + 24);
  chip.set(QString(80, QLatin1Char('W')), QStringLiteral("w"), QStringLiteral("12"));
  EXPECT_EQ(chip.width(), ProjectChip::kMaxWidth);
}

TEST(Controls, ClickCountsOnlyWhereTheButtonComesUp) {
  ActionButton button(QStringLiteral("Board"), false, [] {});
  int clicks = 0;
  button.onClick = [&] { ++clicks; };
  const QPoint inside(5, 5);
  const QPoint outside(button.width() + 10, 5);
  click(button, inside, outside);
  EXPECT_EQ(clicks, 0);
  // Only the place of the release decides: a press outside that comes up inside counts as a click,
  // though the press was never on the button.
  click(button, outside, inside);
  EXPECT_EQ(clicks, 1);
  click(button, inside, inside);
  EXPECT_EQ(clicks, 2);
  // Pressing alone does nothing.
  sendMouse(button, QEvent::MouseButtonPress, Qt::LeftButton, inside);
  EXPECT_EQ(clicks, 2);
  // Ends the press begun above, so the button is not destroyed while held down.
  sendMouse(button, QEvent::MouseButtonRelease, Qt::LeftButton, inside);
}

TEST(Controls, RightClickGoesToItsCallbackOrTheStandardHandling) {
  Chip chip(QStringLiteral("idea"));
  int leftClicks = 0;
  chip.onClick = [&] { ++leftClicks; };
  // Without a callback the event is left to the standard handling.
  QMouseEvent press(QEvent::MouseButtonPress, QPointF(3, 3), chip.mapToGlobal(QPointF(3, 3)), Qt::RightButton,
                    Qt::RightButton, Qt::NoModifier);
  QApplication::sendEvent(&chip, &press);
  // Qt creates events as accepted, so a false here means the chip itself passed the event on.
  EXPECT_FALSE(press.isAccepted());
  QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(3, 3), chip.mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(&chip, &menu);
  EXPECT_FALSE(menu.isAccepted());

  int rightClicks = 0;
  chip.onRightClick = [&](QMouseEvent* e) {
    EXPECT_EQ(e->button(), Qt::RightButton);
    ++rightClicks;
  };
  click(chip, QPoint(3, 3), QPoint(3, 3), Qt::RightButton);
  // With a callback set, the chip takes the context menu event too, but that must not run the
  // callback a second time for the same click.
  QContextMenuEvent menuAgain(QContextMenuEvent::Mouse, QPoint(3, 3), chip.mapToGlobal(QPoint(3, 3)));
  QApplication::sendEvent(&chip, &menuAgain);
  EXPECT_TRUE(menuAgain.isAccepted());
  EXPECT_EQ(rightClicks, 1);
  EXPECT_EQ(leftClicks, 0);
}

TEST(Controls, NeverTakeTheFocusAndPointWithAHand) {
  Chip chip(QStringLiteral("bug"));
  Toggle toggle(QStringLiteral("Clip"), false);
  ActionButton button(QStringLiteral("Save"), true, [] {});
  for (Control* c : std::initializer_list<Control*>{&chip, &toggle, &button}) {
    EXPECT_EQ(c->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(c->cursor().shape(), Qt::PointingHandCursor);
  }
  // The reason does two jobs: it disables the hand cursor and becomes the tooltip. Clearing it has
  // to undo both.
  toggle.setUnavailable(QStringLiteral("needs Screen capture"));
  EXPECT_EQ(toggle.cursor().shape(), Qt::ArrowCursor);
  EXPECT_EQ(toggle.toolTip(), QStringLiteral("needs Screen capture"));
  toggle.setUnavailable(std::nullopt);
  EXPECT_EQ(toggle.cursor().shape(), Qt::PointingHandCursor);
  EXPECT_TRUE(toggle.toolTip().isEmpty());
}

TEST(Controls, ToggleFlipsTellsAndRespectsItsReason) {
  Toggle toggle(QStringLiteral("Screenshot"), false);
  std::vector<bool> told;
  toggle.onChange = [&](bool v) { told.push_back(v); };
  click(toggle, QPoint(4, 4), QPoint(4, 4));
  EXPECT_TRUE(toggle.on());
  // Assigning the value it already has still tells, once.
  toggle.setOn(true);
  // One entry comes from the click and one from setOn, so onChange cannot be taken to mean that
  // the value differs from the last one.
  EXPECT_EQ(told, (std::vector<bool>{true, true}));

  toggle.setUnavailable(QStringLiteral("needs Screen capture"));
  // While a reason is set, a click neither flips the toggle nor tells anyone: the count stays at
  // 2.
  click(toggle, QPoint(4, 4), QPoint(4, 4));
  EXPECT_TRUE(toggle.on());
  EXPECT_EQ(told.size(), 2u);
}

TEST(Controls, AccessibleTitlesRolesAndActions) {
  // A bare plus sign would say little when read aloud, so this title gets a spoken name of its
  // own.
  Chip plus(QStringLiteral("+"));
  Chip tag(QStringLiteral("bug"));
  ProjectChip project;
  ActionButton button(QStringLiteral("Copy for agent"), false, [] {});
  Toggle toggle(QStringLiteral("Clip"), true);
  SymbolButton close(QStringLiteral("xmark"), QStringLiteral("Close"));
  struct Case {
    QWidget* widget;
    const char* name;
    QAccessible::Role role;
  } const cases[] = {
      {&plus, "Add a tag", QAccessible::Button},
      {&tag, "bug", QAccessible::Button},
      {&project, "Loading projects...", QAccessible::ButtonMenu},
      {&button, "Copy for agent", QAccessible::Button},
      {&toggle, "Clip", QAccessible::CheckBox},
      {&close, "Close", QAccessible::Button},
  };
  for (const Case& c : cases) {
    QAccessibleInterface* ax = QAccessible::queryAccessibleInterface(c.widget);
    ASSERT_NE(ax, nullptr) << c.name;
    EXPECT_EQ(ax->text(QAccessible::Name).toStdString(), c.name);
    EXPECT_EQ(ax->role(), c.role) << c.name;
    ASSERT_NE(ax->actionInterface(), nullptr) << c.name;
    EXPECT_TRUE(ax->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  }
  EXPECT_EQ(close.toolTip(), QStringLiteral("Close"));

  int pressed = 0;
  button.onClick = [&] { ++pressed; };
  // Pressing through accessibility must end in the same onClick as the mouse does.
  QAccessible::queryAccessibleInterface(&button)->actionInterface()->doAction(
      QAccessibleActionInterface::pressAction());
  EXPECT_EQ(pressed, 1);

  // The interface is fetched once and kept: its value and state have to follow the toggle as it
  // changes below.
  QAccessibleInterface* ax = QAccessible::queryAccessibleInterface(&toggle);
  ASSERT_NE(ax->valueInterface(), nullptr);
  EXPECT_EQ(ax->valueInterface()->currentValue().toInt(), 1);
  EXPECT_TRUE(ax->state().checked);
  EXPECT_FALSE(ax->state().disabled);
  ax->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_FALSE(toggle.on());
  EXPECT_EQ(ax->valueInterface()->currentValue().toInt(), 0);
  // With a reason: value 0 even when on, disabled, and pressing changes nothing.
  toggle.setOn(true);
  toggle.setUnavailable(QStringLiteral("needs the microphone"));
  EXPECT_EQ(ax->valueInterface()->currentValue().toInt(), 0);
  EXPECT_TRUE(ax->state().disabled);
  ax->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(toggle.on());
}

TEST(Controls, ChipColoursFollowStateAndAppearance) {
  for (const char* look : {"light", "dark"}) {
    ScopedAppearance appearance(look);
    const bool dark = Theme::isDark();
    Chip chip(QStringLiteral("feel"), Theme::purple);
    // Six in from the right edge at half height: clear of both the text and the border, so only
    // the fill is read.
    const QPoint fill(chip.width() - 6, 12);
    EXPECT_TRUE(near(fillAt(chip, fill), Theme::panel.resolve(dark))) << look;
    EXPECT_TRUE(near(fillAt(chip, QPoint(chip.width() / 2, 0)), Theme::line2.resolve(dark), 12)) << look;
    // This pixel lies on the dot. Small or thin parts such as dot and border get a wider
    // tolerance, since their edges blend with what is around them.
    EXPECT_TRUE(near(fillAt(chip, QPoint(13, 12)), Theme::purple.resolve(dark), 12)) << look;
    hover(chip, true);
    EXPECT_TRUE(chip.hovering());
    EXPECT_TRUE(near(fillAt(chip, fill), Theme::hover.resolve(dark))) << look;
    EXPECT_TRUE(near(fillAt(chip, QPoint(chip.width() / 2, 0)), Theme::lineHover.resolve(dark), 12)) << look;
    // The chip is still hovered here, so this also checks that the accent fill wins over the hover
    // fill.
    chip.setOn(true);
    EXPECT_TRUE(near(fillAt(chip, fill), Theme::accent.resolve(dark))) << look;
    EXPECT_TRUE(near(fillAt(chip, QPoint(13, 12)), Theme::onAccent.resolve(dark), 12)) << look;
    hover(chip, false);
    EXPECT_FALSE(chip.hovering());
  }
}

TEST(Controls, ButtonsAndTogglesDrawTheirLooks) {
  for (const char* look : {"light", "dark"}) {
    ScopedAppearance appearance(look);
    const bool dark = Theme::isDark();

    ActionButton primary(QStringLiteral("Save"), true, [] {});
    // Three in from the left is still within the padding, before the title begins, so no letter
    // can cover the pixel.
    EXPECT_TRUE(near(fillAt(primary, QPoint(3, 13)), Theme::accent.resolve(dark))) << look;
    hover(primary, true);
    EXPECT_TRUE(near(fillAt(primary, QPoint(3, 13)), Theme::accentHover.resolve(dark))) << look;

    ActionButton plain(QStringLiteral("Board"), false, [] {});
    EXPECT_TRUE(near(fillAt(plain, QPoint(3, 13)), Theme::panel.resolve(dark))) << look;
    EXPECT_TRUE(near(fillAt(plain, QPoint(plain.width() / 2, 0)), Theme::line2.resolve(dark), 12)) << look;

    // Recording look: a red record sign at the left.
    plain.setRecKey(QString());
    EXPECT_TRUE(near(fillAt(plain, QPoint(15, 13)), Theme::red.resolve(dark), 12)) << look;

    // A ticked toggle: tinted box with an accent border; unticked: no tint.
    Toggle on(QStringLiteral("Clip"), true);
    // The pixel sits on the top edge of the tick box, where the thin border mixes with its
    // surroundings, hence the wide tolerance of 40.
    const QColor boxEdge = fillAt(on, QPoint(15, 7));
    EXPECT_TRUE(near(boxEdge, Theme::accent.resolve(dark), 40)) << look << " " << describe(boxEdge);
    Toggle off(QStringLiteral("Clip"), false);
    EXPECT_TRUE(near(fillAt(off, QPoint(15, 13)), Theme::panel.resolve(dark))) << look;

    // Focus ring inside the bounds, 2 points in.
    off.setKeyboardFocused(true);
    const QColor ring = fillAt(off, QPoint(off.width() / 2, 2));
    // The active colour group is asked for by name, because the widget is never shown and so has
    // no active window to take it from.
    EXPECT_TRUE(near(ring, off.palette().color(QPalette::Active, QPalette::Highlight), 40)) << describe(ring);
  }
}

TEST(Controls, FreshProjectChipHasAnAccentBorderAndNoTile) {
  ProjectChip chip;
  // A fresh chip is 160 wide, so 80 is the middle of its top border, away from the rounded
  // corners.
  EXPECT_TRUE(near(fillAt(chip, QPoint(80, 0)), Theme::accent.resolve(false), 12));
  EXPECT_TRUE(near(fillAt(chip, QPoint(14, 3)), Theme::panel.resolve(false)));
  chip.set(QStringLiteral("abc"), QStringLiteral("abc"), QString());
  EXPECT_TRUE(near(fillAt(chip, QPoint(chip.width() / 2, 0)), Theme::line2.resolve(false), 12));
  // The tile sits at (8, 5, 16, 16) in the project's colour.
  EXPECT_TRUE(near(fillAt(chip, QPoint(10, 8)), Theme::projectColors[3].resolve(false), 12));
}

TEST(Controls, AppearanceChangeRedrawsWithoutAnyOtherCall) {
  // Counts the paints and passes each one on, so the chip still draws as usual.
  struct Counting : Chip {
    using Chip::Chip;
    int paints = 0;
    void paintEvent(QPaintEvent* e) override {
      ++paints;
      Chip::paintEvent(e);
    }
  };
  ScratchDefaults defaults;
  defaults->set(QStringLiteral("appearance"), QStringLiteral("light"));
  Theme::applyAppearance();
  Counting chip(QStringLiteral("bug"));
  chip.show();
  QApplication::processEvents();
  // The first paint after show() must be over before the count is taken, or it could pass for the
  // redraw this test waits for.
  const int before = chip.paints;
  defaults->set(QStringLiteral("appearance"), QStringLiteral("dark"));
  Theme::applyAppearance();
  QApplication::processEvents();
  EXPECT_GT(chip.paints, before);
  // Light is applied again while the scratch settings still exist; later tests read light colours
  // without setting them.
  defaults->set(QStringLiteral("appearance"), QStringLiteral("light"));
  Theme::applyAppearance();
}

TEST(Controls, BoxAndMarkViewPaintTheirParts) {
  Box box(QRect(0, 0, 40, 30), Theme::card, Theme::line, 8);
  EXPECT_TRUE(near(fillAt(box, QPoint(20, 15)), Theme::card.resolve(false)));
  EXPECT_TRUE(near(fillAt(box, QPoint(20, 0)), Theme::line.resolve(false), 12));
  EXPECT_EQ(fillAt(box, QPoint(0, 0)).alpha(), 0);  // the rounded corner
  Box borderless(QRect(0, 0, 40, 30), Theme::card, std::nullopt, 8);
  EXPECT_TRUE(near(fillAt(borderless, QPoint(20, 1)), Theme::card.resolve(false)));
  EXPECT_TRUE(nearRgb(fillAt(borderless, QPoint(20, 0)), Theme::card.resolve(false), 6, 100));

  MarkView mark(Theme::Mark::rec, QRect(3, 4, 20, 20));
  EXPECT_EQ(mark.geometry(), QRect(3, 4, 20, 20));
  // The pixel is in the mark's own coordinates, so (10, 10) is its centre wherever it was placed.
  EXPECT_TRUE(near(fillAt(mark, QPoint(10, 10)), Theme::red.resolve(false)));
}

TEST(Controls, SymbolButtonDrawsKnownSymbolsOnly) {
  EXPECT_TRUE(SymbolButton::hasSymbol(QStringLiteral("xmark")));
  EXPECT_TRUE(SymbolButton::hasSymbol(QStringLiteral("chevron.left")));
  EXPECT_FALSE(SymbolButton::hasSymbol(QStringLiteral("no.such.symbol")));
  SymbolButton close(QStringLiteral("xmark"), QStringLiteral("Close"));
  // The size puts the centre at (13, 14), the pixel read in both renders below.
  close.resize(26, 28);
  const QImage drawn = render(close);
  EXPECT_GT(drawn.pixelColor(13, 14).alpha(), 100);  // the cross meets in the middle
  SymbolButton unknown(QStringLiteral("no.such.symbol"), QStringLiteral("Close"));
  unknown.resize(26, 28);
  // An unknown name still makes a usable button; it just leaves the place of the symbol
  // transparent.
  EXPECT_EQ(render(unknown).pixelColor(13, 14).alpha(), 0);
}
