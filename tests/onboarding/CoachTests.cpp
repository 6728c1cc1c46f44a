// The guide's card on screen: how it opens, how it is filled for a state,
// how its buttons act, and how it goes.
#include "onboarding/Coach.h"

#include "onboarding/Setup.h"
#include "ui/Style.h"
#include "ui/StyleControls.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeSettingsPanes.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>

using namespace std::chrono_literals;
using CoachRules::StateKind;

namespace {

// Handed to the guide as a function, so the tests never read the shortcuts of the machine they run
// on.
CoachKeys::Setting controlSetting() {
  CoachKeys::Setting s;
  s.tapLabel = QStringLiteral("tap \u2303");
  s.tapSetting = QStringLiteral("control");
  s.kesp = QStringList{QStringLiteral("\u2325"), QStringLiteral("F9")};
  s.kespLabel = QStringLiteral("\u2325F9");
  s.record = QStringList{QStringLiteral("\u2303"), QStringLiteral("R")};
  s.recordLabel = QStringLiteral("\u2303R");
  s.boardLabel = QStringLiteral("left \u2325+B");
  s.drawSymbol = QStringLiteral("\u2303");
  s.recordKeyName = QStringLiteral("R");
  s.unifiedHoldDraw = true;
  return s;
}

struct CoachFixture : ::testing::Test {
  CoachFixture() : defaults(dir.filePath(QStringLiteral("defaults.json"))) {
    Defaults::setStandard(&defaults);
    platform::SettingsPanes::install(&panes);
  }
  ~CoachFixture() override {
    platform::SettingsPanes::install(nullptr);
    Defaults::setStandard(nullptr);
  }
  // The pair says whether screen capture and accessibility are allowed, in that order. The
  // callbacks are set before start() is called, and closed counts how often the guide ends.
  std::unique_ptr<Coach> make(std::optional<std::pair<bool, bool>> perms) {
    auto c = std::make_unique<Coach>(perms);
    c->keySetting = controlSetting;
    c->onClose = [this] { ++closed; };
    return c;
  }
  // A label that is not there reads as empty text, so a test fails on the comparison instead of
  // crashing.
  static QString text(const Coach& c, const char* name) {
    const auto* l = c.root()->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->text() : QString();
  }
  // Qt returns children in the order they were added, not as they stand on screen; sorting by x
  // makes the first entry the leftmost button.
  static std::vector<ActionButton*> buttons(const Coach& c) {
    std::vector<ActionButton*> out;
    for (auto* b : c.root()->findChildren<ActionButton*>(QString(), Qt::FindDirectChildrenOnly)) out.push_back(b);
    std::sort(out.begin(), out.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
    return out;
  }
  // The order of these members matters: the folder has to exist before defaults is given a path in
  // it, and it is removed only after defaults is gone.
  QTemporaryDir dir;
  Defaults defaults;
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  platform::FakeSettingsPanes panes;
  int closed = 0;
};

}  // namespace

TEST_F(CoachFixture, WithEverythingAllowedTheCardOpensOnTheFirstStep) {
  auto coach = make(std::make_pair(true, true));
  coach->start();
  // No set-up window may exist when nothing is missing, since the card and the set-up take turns
  // on screen.
  EXPECT_FALSE(coach->setup());
  EXPECT_TRUE(coach->panel()->isVisible());
  EXPECT_EQ(coach->state(), StateKind::tryIt);
  EXPECT_EQ(text(*coach, "coachTitle"), "Make a quick kesp");
  EXPECT_EQ(text(*coach, "coachStep"), "1 of 3");
  EXPECT_EQ(text(*coach, "coachBody"), "Tap \u2303 in any app, click what should change, and write a short note.");
}

TEST_F(CoachFixture, AMissingPermissionOpensTheSetUpFirstAndItsEndShowsTheCard) {
  auto coach = make(std::make_pair(true, false));
  coach->start();
  ASSERT_TRUE(coach->setup());
  EXPECT_TRUE(coach->setup()->window()->isVisible());
  EXPECT_FALSE(coach->panel()->isVisible());
  coach->setup()->confirmClose();  // Accessibility is on in the fake: ends normally
  // Deferred deletes are normally delivered by a running event loop, which this test does not
  // have, so they are sent by hand before checking that the set-up is gone.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(coach->setup());
  EXPECT_TRUE(coach->panel()->isVisible());
  // Ending the set-up at launch leads on to the card and must not count as closing the guide.
  EXPECT_EQ(closed, 0);
}

// Where prompts are off (KESP_NO_PROMPT), a missing permission opens no
// set-up window, which would take the keyboard: the card comes at once.
TEST_F(CoachFixture, WithPromptsOffAMissingPermissionOpensNoSetUp) {
  // The environment belongs to the whole process, so the old value is put back for later tests.
  // isNull() tells a variable that was unset from one set to an empty string.
  const QByteArray saved = qgetenv("KESP_NO_PROMPT");
  qputenv("KESP_NO_PROMPT", "1");
  auto coach = make(std::make_pair(true, false));
  coach->start();
  EXPECT_FALSE(coach->setup());
  EXPECT_TRUE(coach->panel()->isVisible());
  if (saved.isNull()) {
    qunsetenv("KESP_NO_PROMPT");
  } else {
    qputenv("KESP_NO_PROMPT", saved);
  }
}

TEST_F(CoachFixture, TheSavedCardWithoutScreenCaptureLaysOutTwoButtonsFromTheRight) {
  auto coach = make(std::make_pair(false, true));
  coach->start();
  coach->pointing();
  coach->writing(std::nullopt);
  // The card without screen capture comes from the permissions given to make(), not from this
  // false: the same value with both allowed leads to "Skip to board" in a later test.
  coach->saved({QStringLiteral("shop"), QStringLiteral("Shop"), 7}, false);
  EXPECT_EQ(text(*coach, "coachTitle"), "Saved to your board");
  const auto b = buttons(*coach);
  ASSERT_EQ(b.size(), 2U);
  EXPECT_EQ(b[0]->title(), "Add screenshots");
  EXPECT_EQ(b[1]->title(), "Show on board");
  // The buttons are placed from the right: the last ends at x = 380 and the other stops 8 points
  // before it, so a longer title grows to the left.
  EXPECT_EQ(b[1]->x() + b[1]->width(), 380);
  EXPECT_EQ(b[0]->x() + b[0]->width(), b[1]->x() - 8);

  // "Add screenshots" hides the card for the set-up; its end closes the guide.
  b[0]->onClick();
  ASSERT_TRUE(coach->setup());
  EXPECT_FALSE(coach->panel()->isVisible());
  // The same call that leads on to the card at launch ends the guide here, because the tour was
  // already over when the set-up opened.
  coach->setup()->confirmClose();
  EXPECT_EQ(closed, 1);
}

TEST_F(CoachFixture, ACardWithoutButtonsEndsBelowItsBodyAndARefillKeepsTheBottomEdge) {
  auto coach = make(std::make_pair(true, true));
  coach->start();
  // Taken as y plus height, as QRect::bottom() is one less than that.
  const int bottom = coach->panel()->y() + coach->panel()->height();
  coach->pointing();
  // Looked up after the refill, so that it is the label of the card now shown.
  const auto* body = coach->root()->findChild<QLabel*>(QStringLiteral("coachBody"));
  ASSERT_TRUE(body);
  EXPECT_TRUE(buttons(*coach).empty());
  // With no button row the body is the last thing on the card, followed by a 16-point margin.
  EXPECT_EQ(coach->panel()->height(), body->y() + body->height() + 16);
  EXPECT_EQ(coach->panel()->y() + coach->panel()->height(), bottom) << "the card grows and shrinks at the top";
}

TEST_F(CoachFixture, AWrongKeyShakesTheCardAndTheHandOffShowsTheAgentCommands) {
  auto coach = make(std::make_pair(true, true));
  coach->start();
  coach->wrongKey(QStringLiteral("right Alt"));
  EXPECT_EQ(text(*coach, "coachTitle"), "That was right Alt");
  EXPECT_EQ(coach->state(), StateKind::cancelled);
  // The clock stands still until moved; a second gives the timed shake room to end before the card
  // is filled again.
  clock.scheduler.advance(1s);

  QString spotProject;
  // The callback that would return the two rectangles is never called, so the hand-off card has to
  // appear without waiting for the board to say where the row is.
  coach->onSpot = [&](const QString& project, std::optional<qint64>, std::function<void(QRectF, QRectF)>) { spotProject = project; };
  // A wrong key leaves the guide in the cancelled state, and pointing must still be taken from
  // there.
  coach->pointing();
  coach->writing(std::nullopt);
  coach->saved({QStringLiteral("shop"), QStringLiteral("Shop"), 3}, false);
  const auto skip = buttons(*coach);
  ASSERT_EQ(skip.size(), 1U);
  EXPECT_EQ(skip[0]->title(), "Skip to board");
  skip[0]->onClick();
  EXPECT_EQ(coach->state(), StateKind::handoff);
  EXPECT_EQ(spotProject, "shop");
  QStringList commands;
  // All labels at any depth are searched, because the commands need not be direct children as the
  // buttons are. The two expected texts differ only in their first character.
  for (auto* l : coach->root()->findChildren<QLabel*>())
    if (l->text().contains(QStringLiteral("kesp shop"))) commands << l->text();
  EXPECT_EQ(commands, (QStringList{QStringLiteral("/kesp shop"), QStringLiteral("$kesp shop")}));
  // Skipping in the hand-off closes at once.
  coach->skipped();
  EXPECT_EQ(closed, 1);
}

TEST_F(CoachFixture, AfterASkipTheFarewellStaysAndEventsChangeNothing) {
  auto coach = make(std::make_pair(true, true));
  coach->start();
  coach->skipped();
  EXPECT_TRUE(coach->leaving());
  EXPECT_EQ(text(*coach, "coachTitle"), CoachRules::kGuideClosed);
  // After the first skip the farewell is up: a second skip, an event and a wrong key must all
  // leave its text alone. The state stays at the first step because leaving is kept apart from it.
  coach->skipped();
  coach->pointing();
  coach->wrongKey(QStringLiteral("Alt"));
  EXPECT_EQ(text(*coach, "coachTitle"), CoachRules::kGuideClosed);
  EXPECT_EQ(coach->state(), StateKind::tryIt);
}

TEST_F(CoachFixture, TheTrayHintComesFirstOnceAndItsClosingShowsTheCard) {
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  // A 24-point square near the top right corner stands for the tray icon. The fixture gives no
  // such place by default, which is why the other tests open directly on the card.
  const auto tray = [screen] { return std::optional<QRectF>(QRectF(screen.right() - 40, screen.top() + 2, 24, 24)); };
  auto coach = make(std::make_pair(true, true));
  coach->trayGeometry = tray;
  coach->start();
  ASSERT_TRUE(coach->menuHint());
  EXPECT_TRUE(coach->menuHint()->isVisible());
  // The card's window may not have been made yet at this point, so the pointer is tested before it
  // is asked.
  EXPECT_FALSE(coach->panel() && coach->panel()->isVisible()) << "the card showed beside the tray hint";

  // The tray menu opened: the hint has done its work and the card takes over.
  coach->closeHint();
  EXPECT_FALSE(coach->menuHint());
  ASSERT_TRUE(coach->panel());
  EXPECT_TRUE(coach->panel()->isVisible());
  EXPECT_EQ(coach->state(), StateKind::tryIt);
  // Closing a hint that is already gone must do nothing; above all it must not disturb the card.
  coach->closeHint();  // nothing left to close
  EXPECT_TRUE(coach->panel()->isVisible());
  coach->close();

  // The hint is shown once: the next guide opens on its card.
  auto next = make(std::make_pair(true, true));
  next->trayGeometry = tray;
  next->start();
  EXPECT_FALSE(next->menuHint());
  EXPECT_TRUE(next->panel()->isVisible());
}

// The card's words follow the appearance: a card filled in the light one
// and shown on in the dark one draws its title light on dark.
TEST_F(CoachFixture, TheCardsWordsFollowTheAppearance) {
  // Set outright, so that the first colours do not depend on the appearance of the machine.
  defaults.set(QStringLiteral("appearance"), QStringLiteral("light"));
  Theme::applyAppearance();
  // The theme is shared by the whole process, so light is put back even when an assertion leaves
  // the test early. The guard runs before the fixture's destructor, while these settings are still
  // the standard ones.
  const auto restore = qScopeGuard([this] {
    defaults.set(QStringLiteral("appearance"), QStringLiteral("light"));
    Theme::applyAppearance();
  });
  auto coach = make(std::make_pair(true, true));
  coach->start();
  // A missing label gives an invalid colour, which matches none of the theme's.
  const auto ink = [&](const char* name) {
    const auto* l = coach->root()->findChild<QLabel*>(QString::fromLatin1(name));
    return l ? l->palette().color(QPalette::WindowText) : QColor();
  };
  EXPECT_EQ(ink("coachTitle"), Theme::ink.resolve(false));
  defaults.set(QStringLiteral("appearance"), QStringLiteral("dark"));
  Theme::applyAppearance();
  // grab() draws the card at once without an event loop, so the palettes below are read after a
  // drawing in the dark appearance.
  coach->root()->grab();
  EXPECT_EQ(ink("coachTitle"), Theme::ink.resolve(true));
  EXPECT_EQ(ink("coachBody"), Theme::dim.resolve(true));
  EXPECT_EQ(ink("coachStep"), Theme::faint.resolve(true));
  EXPECT_EQ(coach->panel()->grab().toImage().pixelColor(0, 0), Theme::box.resolve(true)) << "beneath a rounded corner";
}

// The card dragged by its background past the screen's bottom edge stops
// where it is still wholly on screen.
TEST_F(CoachFixture, TheCardDraggedPastTheScreensEdgeStaysOnScreen) {
  auto coach = make(std::make_pair(true, true));
  coach->start();
  // Whatever is timed in the opening has to be over before the card's place is measured, or the
  // drag would start from a moving card.
  clock.scheduler.advance(1s);
  QWidget* card = coach->panel();
  ASSERT_TRUE(card->isVisible());
  const QRect screen = card->screen()->availableGeometry();
  // Six points in from the left edge, at half height, to take hold of the background and not a
  // button.
  const QPoint from = card->pos() + QPoint(6, card->height() / 2);
  // The card's position is read anew for each event, so the local point stays right after an
  // earlier event has moved the card.
  const auto send = [&](QEvent::Type type, QPoint global, Qt::MouseButtons held) {
    QMouseEvent e(type, QPointF(global - card->pos()), QPointF(global), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(card, &e);
  };
  const int x = card->x();
  send(QEvent::MouseButtonPress, from, Qt::LeftButton);
  // Only y changes, so the card must keep its x while it is stopped at the bottom, although the
  // pointer goes 300 points beyond it.
  send(QEvent::MouseMove, QPoint(from.x(), screen.bottom() + 300), Qt::LeftButton);
  // Qt leaves the released button out of the held ones in a release event, hence no button here.
  send(QEvent::MouseButtonRelease, QPoint(from.x(), screen.bottom() + 300), Qt::NoButton);
  // Both sides use QRect::bottom(), which is one less than y plus height, so the edges compare
  // exactly.
  EXPECT_EQ(card->geometry().bottom(), screen.bottom());
  EXPECT_EQ(card->x(), x);
}
