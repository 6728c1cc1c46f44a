// The note panel and the guide as the running program wires them, with a
// real tap on Xvfb and openbox (this test process draws its own widgets off
// screen): a tap or the guide with a note open brings that note back rather
// than starting a second kesp; the guide's card keeps clear of a panel the
// person moves over it; the guide opened with no note puts the board
// window out of sight; and the tray's switch of the report link shows at
// once in an open note.
#include "StandInOverlay.h"
#include "board/FakeBoardWindowModel.h"
#include "support/X11Session.h"

#include "app/AppDelegate.h"
#include "app/AppDelegateGuide.h"
#include "app/AppDelegateKesp.h"
#include "board/window/BoardSheetHost.h"
#include "board/window/BoardWindow.h"
#include "capture/KespFlow.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "notepanel/NotePanel.h"
#include "notepanel/NotePanelRules.h"
#include "onboarding/Coach.h"
#include "onboarding/CoachRules.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/Windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QMenu>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWidget>

using namespace testx11;

namespace {

// A note opens after a snapshot and the look-ups, which a crowded machine
// can stretch to seconds.
constexpr auto kNoteShows = std::chrono::milliseconds(30000);

// The session's accessibility switch, set over D-Bus as a desktop does: the
// guide opens on its first step only with it on.
void accessibilityOn() {
  QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                    QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
  set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(true));
  QDBusConnection::sessionBus().call(set, QDBus::Block, 2000);
}

bool tapControl() { return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}); }

bool pointAt(QPointF p) {
  return runTool(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QString::number(qRound(p.x())), QString::number(qRound(p.y()))});
}

QWidget* guideCard() {
  Coach* coach = currentCoach();
  return coach ? coach->panel() : nullptr;
}

// The program as main wires it, with an overlay that only ends when told to.
class GuideAndNote : public AppOnDesktop {
 protected:
  void SetUp() override {
    AppOnDesktop::SetUp();
    if (HasFatalFailure()) return;
    Defaults::setStandard(&defaults);
    qputenv("KESP_NO_PROMPT", "1");
    accessibilityOn();
    ASSERT_TRUE(waitUntil([] { return platform::accessibilityGranted(); }));
    // The guide's set-up asks for nothing this desk cannot give.
    defaults.set(QStringLiteral("coachSkippedScreen"), true);
    defaults.set(QStringLiteral("coachSkippedVoice"), true);
    savedBoardHooks = BoardWindowController::hooks();
    BoardWindowController::hooks().makeModel = [](std::optional<QString>, std::optional<qint64>) {
      return std::make_unique<FakeBoardWindowModel>();
    };
    AppDelegate::Hooks hooks;
    hooks.windows = AppDelegate::defaultHooks().windows;
    delegate = std::make_unique<AppDelegate>(std::move(hooks));
    KespFlow::Env env = kespFlowServices();
    env.makeOverlay = [](std::shared_ptr<Snap>, bool, std::function<void(std::optional<Picked>)> done) {
      return std::make_unique<StandInOverlay>(std::move(done));
    };
    flow = std::make_unique<KespFlow>(std::move(env));
    wireKespFlow(*delegate, *flow, tapKey, shortcuts);
    wireGuide(*delegate);
    delegate->hooks.shortcuts.wire(*delegate);
    tapKey.start();
  }
  void TearDown() override {
    if (Coach* c = currentCoach()) c->close();
    if (flow && flow->note) flow->note->close();
    flow.reset();
    delegate.reset();
    BoardWindowController::closeShared();
    BoardWindowController::hooks() = savedBoardHooks;
    Defaults::setStandard(nullptr);
    qunsetenv("KESP_NO_PROMPT");
  }

  // A tap over the test application and a whole-window pick: the note panel.
  QWidget* openNote() {
    const QRectF frame = *platform::Windows::shared().window(app->windowId())->bounds;
    if (!pointAt(frame.center()) || !tapControl()) return nullptr;
    if (!waitUntil([&] { return flow->overlay != nullptr; })) return nullptr;
    Picked pick;
    pick.kind = Picked::Kind::window;
    pick.element = QStringLiteral("whole window");
    flow->overlay->complete(pick);
    if (!waitUntil([&] { return flow->note && flow->note->window() && flow->note->window()->isVisible(); }, kNoteShows))
      return nullptr;
    return flow->note->window();
  }

  QTemporaryDir dir;
  Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
  Shortcuts shortcuts{defaults};
  TapKey tapKey{defaults, shortcuts};
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<KespFlow> flow;
  BoardWindowController::Hooks savedBoardHooks;
};

}  // namespace

TEST_F(GuideAndNote, ATapWithANoteOpenBringsThatNoteBackInsteadOfStartingAnotherKesp) {
  QWidget* panel = openNote();
  ASSERT_TRUE(panel);
  // The note went out of sight (another window over it, say).
  panel->hide();
  ASSERT_TRUE(tapControl());
  EXPECT_TRUE(waitUntil([&] { return panel->isVisible() && QApplication::activeWindow() == panel; }))
      << "the tap did not bring the note back";
  EXPECT_EQ(flow->note ? flow->note->window() : nullptr, panel);
  EXPECT_FALSE(flow->overlay) << "a second kesp started";
}

TEST_F(GuideAndNote, TheGuideOpenedOverAnOpenNoteBringsTheNoteBackAndKeepsItsCardClearOfTheMovedPanel) {
  QWidget* panel = openNote();
  ASSERT_TRUE(panel);
  panel->hide();

  // "How ostrevin works" from the tray menu.
  delegate->showTutorialMenu();
  ASSERT_TRUE(delegate->guideShown);
  EXPECT_TRUE(waitUntil([&] { return panel->isVisible(); })) << "the open note was not brought back";
  EXPECT_EQ(flow->note ? flow->note->window() : nullptr, panel) << "a second note was opened";
  EXPECT_EQ(currentCoach()->state(), CoachRules::StateKind::writing);
  ASSERT_TRUE(waitUntil([] { return guideCard() && guideCard()->isVisible(); }));

  // The person moves the panel onto the card: the card moves out of its way.
  const QRect cardBefore = guideCard()->frameGeometry();
  const QPoint onCard = cardBefore.topLeft();
  const bool moved = waitUntil(
      [&] {
        // Moved again while the panel is still being placed, which keeps it where it opened.
        if (panel->pos() != onCard) panel->move(onCard);
        return guideCard() && guideCard()->frameGeometry() != cardBefore;
      },
      std::chrono::milliseconds(15000));
  EXPECT_TRUE(moved) << "the card stayed under the moved panel";
  EXPECT_TRUE(waitUntil([&] { return guideCard() && !guideCard()->frameGeometry().intersects(panel->frameGeometry()); }));
}

TEST_F(GuideAndNote, TheGuideOpenedWithNoNotePutsTheBoardOutOfSight) {
  BoardWindowController::show();
  BoardWindowController* board = BoardWindowController::shared();
  ASSERT_TRUE(board && board->window());
  ASSERT_TRUE(waitUntil([&] { return board->window()->isVisible(); }));
  delegate->showTutorialMenu();
  ASSERT_TRUE(delegate->guideShown);
  EXPECT_TRUE(waitUntil([&] { return !board->window()->isVisible(); })) << "the board stayed in front of the guide";
}

TEST_F(GuideAndNote, TheTraysReportLinkSwitchShowsAtOnceInAnOpenNote) {
  ASSERT_TRUE(openNote());
  NotePanel* panel = notePanelOf(flow->note.get());
  ASSERT_TRUE(panel);
  // A signed-in person with the feedback project on the board, writing into another project.
  panel->canSend = [] { return true; };
  Project own;
  own.id = QStringLiteral("shop");
  own.name = QStringLiteral("Shop");
  Project feedback;
  feedback.id = NoteRules::kFeedbackProject;
  feedback.name = QStringLiteral("ostrevin feedback");
  panel->setProjects({own, feedback}, own.id);
  ASSERT_TRUE(panel->reportLink->isVisibleTo(panel->panel)) << "the link is not offered to begin with";

  delegate->toggleReportLink();
  EXPECT_FALSE(panel->reportLink->isVisibleTo(panel->panel)) << "the open note kept the link the tray switched off";
  delegate->toggleReportLink();
  EXPECT_TRUE(panel->reportLink->isVisibleTo(panel->panel)) << "the open note did not take the link back";
}

// "Keep going" points again by itself after a Save; after a kesp of an item
// of the tray menu it does not: that menu opens again instead.
TEST_F(GuideAndNote, KeepGoingPointsAgainAfterASaveButNotAfterAKespOfTheTrayMenu) {
  defaults.set(QStringLiteral("keepGoing"), true);
  // The keep-going wait has passed once a timer set after the Save for as long has fired.
  const auto keepGoingWaitPassed = [] {
    auto passed = std::make_shared<bool>(false);
    platform::Scheduler::shared().after(KespFlow::kKeepGoingDelay, [passed] { *passed = true; });
    return passed;
  };
  NoteInput input;
  input.project = QStringLiteral("shop");
  input.text = QStringLiteral("Pay button does nothing");

  // A kesp of the test application.
  ASSERT_TRUE(openNote());
  flow->note->onSave(input);
  EXPECT_TRUE(waitUntil([&] { return flow->overlay != nullptr; })) << "Keep going did not point again";
  ASSERT_TRUE(flow->overlay);
  flow->overlay->done(std::nullopt);
  ASSERT_TRUE(waitUntil([&] { return !flow->overlay && !flow->busy; }));

  // A kesp of the tray menu's item: signed in, with the feedback project.
  Project feedback;
  feedback.id = QStringLiteral("vesk-feedback");
  feedback.name = QStringLiteral("ostrevin feedback");
  delegate->projects = {feedback};
  delegate->hooks.sync.signedInEmail = [] { return std::optional<QString>(QStringLiteral("tester@example.com")); };
  QMenu* menu = delegate->statusMenu();
  ASSERT_TRUE(menu);
  // The menu's items come with the launch, which this test leaves out: one stands in.
  if (menu->actions().isEmpty()) menu->addAction(QStringLiteral("New kesp"));
  const QRectF frame = *platform::Windows::shared().window(app->windowId())->bounds;
  menu->popup(frame.center().toPoint());
  ASSERT_TRUE(waitUntil([&] { return menu->isVisible(); }));
  delegate->menuOpen = true;  // as the menu's showing says
  menu->setActiveAction(menu->actions().first());
  ASSERT_TRUE(tapControl());
  ASSERT_TRUE(waitUntil([&] { return flow->note && flow->note->window() && flow->note->window()->isVisible(); }, kNoteShows))
      << "the tap over the tray menu opened no note";
  delegate->menuOpen = false;
  flow->note->onSave(input);
  const auto passed = keepGoingWaitPassed();
  ASSERT_TRUE(waitUntil([&] { return *passed; }));
  EXPECT_FALSE(flow->overlay) << "Keep going pointed again after a kesp of the tray menu";
  EXPECT_TRUE(waitUntil([&] { return menu->isVisible(); })) << "the tray menu did not open again";
  menu->hide();
}

namespace {

// The guide from the tray menu, its card shown and done moving into place.
QWidget* openGuide(AppDelegate& delegate) {
  delegate.showTutorialMenu();
  if (!waitUntil([] { return guideCard() && guideCard()->isVisible() && guideCard()->windowOpacity() == 1.0; }))
    return nullptr;
  return guideCard();
}

}  // namespace

// Settings opened from the tray while the guide shows: the card leaves the
// sheet, whose right column it would cover (out of sight where no place on
// the screen is clear of it), and comes back when the sheet goes.
TEST_F(GuideAndNote, TheGuideCardKeepsClearOfTheBoardsSettingsSheet) {
  QWidget* card = openGuide(*delegate);
  ASSERT_TRUE(card);
  delegate->openSettingsSheet();
  BoardWindowController* board = BoardWindowController::shared();
  ASSERT_TRUE(board && board->window());
  CloudSheet* host = nullptr;
  ASSERT_TRUE(waitUntil([&] {
    host = board->window()->findChild<CloudSheet*>();
    return board->window()->isVisible() && host && host->isVisible() && host->card()->isVisible();
  }));
  const auto sheetOnScreen = [&] { return QRect(host->card()->mapToGlobal(QPoint(0, 0)), host->card()->size()); };
  EXPECT_TRUE(waitUntil([&] { return !card->isVisible() || !card->frameGeometry().intersects(sheetOnScreen()); }))
      << "the card stays over the sheet";
  host->clickVeil();
  EXPECT_TRUE(waitUntil([&] { return card->isVisible(); })) << "the card did not come back after the sheet";
}
