// The board window on a scripted model: showing and hiding, its frame, the
// keys as the window receives them, the pickers' menus, the main menu, the
// root view's server state and toast, and the views it makes only when the
// model first asks for them.
#include "FakeBoardWindowModel.h"

#include "board/model/BoardModel.h"
#include "board/window/BoardDetail.h"
#include "board/window/BoardImages.h"
#include "board/window/BoardSheetHost.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsInbox.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardViewsSidebar.h"
#include "board/window/BoardViewsZoom.h"
#include "board/window/BoardWindow.h"
#include "board/window/SettingsSheet.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "platform/Defaults.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTemporaryDir>

namespace {

BNote kesp(qint64 id, const char* status = "todo", const char* tag = nullptr) {
  BNote n;
  n.edit().id = id;
  n.edit().status = QString::fromLatin1(status);
  if (tag) n.edit().tag = QString::fromLatin1(tag);
  return n;
}

// A controller made on a fake model, with its own defaults store.
class BoardWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Defaults::setStandard(&defaults_);
    // The settings this window opens read the tap key through this test's
    // defaults, never through a process-wide keeper made over them, which
    // later tests would find gone.
    settingsWere_ = SettingsSheet::services();
    SettingsSheet::services().tapKey = &tapKey_;
    saved_ = BoardWindowController::hooks();
    BoardWindowController::hooks() = {};
    BoardWindowController::hooks().makeModel = [this](std::optional<QString> project, std::optional<qint64> note) {
      auto m = std::make_unique<FakeBoardWindowModel>();
      m->notes_ = {kesp(3), kesp(5, "review", "ui"), kesp(8, "done")};
      m->projTags_ = {QStringLiteral("ui"), QStringLiteral("bug")};
      made = {project, note};
      model = m.get();
      return m;
    };
    BoardWindowController::hooks().gateOn = [this] { return gate; };
    BoardWindowController::hooks().releaseLaunchTables = [this] { ++released; };
  }
  void TearDown() override {
    BoardWindowController::closeShared();
    BoardWindowController::hooks() = saved_;
    SettingsSheet::services() = settingsWere_;
    Defaults::setStandard(nullptr);
  }

  BoardWindowController& open(std::optional<QString> project = std::nullopt, std::optional<qint64> note = std::nullopt) {
    BoardWindowController::show(project, note);
    return *BoardWindowController::shared();
  }

  bool key(BoardWindowController& c, int qtKey, const QString& text = {},
           Qt::KeyboardModifiers mods = Qt::NoModifier, QWidget* to = nullptr) {
    QKeyEvent press(QEvent::KeyPress, qtKey, mods, text);
    QWidget* target = to ? to : (c.window()->focusWidget() ? c.window()->focusWidget() : c.window());
    QApplication::sendEvent(target, &press);
    return press.isAccepted() && !model->calls.isEmpty();
  }

  QTemporaryDir dir_;
  Defaults defaults_{dir_.filePath(QStringLiteral("defaults.json"))};
  TapKey tapKey_{defaults_, Shortcuts::shared()};
  SettingsSheet::Services settingsWere_;
  BoardWindowController::Hooks saved_;
  FakeBoardWindowModel* model = nullptr;
  std::pair<std::optional<QString>, std::optional<qint64>> made;
  bool gate = false;
  int released = 0;  // the libraries' tables let go of
};

}  // namespace

TEST_F(BoardWindowTest, ShowMakesOneWindowThatFitsTheScreenAndComesBackAfterClosing) {
  BoardWindowController& c = open(QStringLiteral("web"), 12);
  EXPECT_EQ(made.first, QStringLiteral("web"));
  EXPECT_EQ(made.second, 12);
  EXPECT_EQ(model->calls.value(0), QStringLiteral("start"));
  EXPECT_TRUE(c.window()->isVisible());
  EXPECT_EQ(c.window()->windowTitle(), QStringLiteral("ostrevin"));
  const QRect screen = c.window()->screen()->availableGeometry();
  EXPECT_TRUE(screen.contains(c.window()->geometry())) << "the first window fits the screen";
  EXPECT_LE(c.window()->width(), 1280);
  EXPECT_EQ(c.window()->minimumSize(), QSize(680, 500));

  // Closing only hides: the model stops, the zoom and the picture caches go.
  model->zoomOpen_ = true;
  model->calls.clear();
  EXPECT_FALSE(c.window()->close());
  EXPECT_FALSE(c.window()->isVisible());
  EXPECT_EQ(model->calls, (QStringList{"stop", "closeZoom"}));
  EXPECT_EQ(BoardImages::shared().cacheCost(), 0);
  EXPECT_EQ(c.window()->menuWidget(), nullptr);
  EXPECT_EQ(BoardWindowController::shared(), &c);
  // Once the close is over, the hidden window holds no window on the display
  // and no picture to draw into.
  EXPECT_TRUE(c.window()->testAttribute(Qt::WA_WState_Created)) << "not inside the close";
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(c.window()->testAttribute(Qt::WA_WState_Created));
  EXPECT_EQ(c.window()->backingStore(), nullptr);

  // Shown again: the same window and model, restarted; a kesp alone opens it.
  model->calls.clear();
  BoardWindowController::show(std::nullopt, 12);
  EXPECT_EQ(BoardWindowController::shared(), &c);
  EXPECT_EQ(model->calls, (QStringList{"start", "openOrPending 12"}));
  EXPECT_TRUE(c.window()->isVisible());
  EXPECT_TRUE(c.window()->testAttribute(Qt::WA_WState_Created));
  EXPECT_NE(c.window()->backingStore(), nullptr);
  model->calls.clear();
  BoardWindowController::show(QStringLiteral("api"), 4);
  EXPECT_EQ(model->calls, (QStringList{"selectProject api 4"}));  // shown already: no restart
  model->calls.clear();
  BoardWindowController::show();
  EXPECT_TRUE(model->calls.isEmpty());
}

TEST_F(BoardWindowTest, TheLibrariesTablesAreLetGoOfOnceTheShownWindowSettledAndNotAfterItIsGone) {
  platform::fake::ScopedManualScheduler clock;
  const platform::Millis settle = BoardWindowController::kReleaseTablesAfterShown;
  const platform::Millis tick{1};
  BoardWindowController& c = open();
  clock.scheduler.advance(settle - tick);
  EXPECT_EQ(released, 0) << "not while the window may still be opening";
  clock.scheduler.advance(tick);
  EXPECT_EQ(released, 1);
  clock.scheduler.advance(settle * 5);
  EXPECT_EQ(released, 1) << "once for a show";

  // Shown again before it settled: once, after the last show.
  c.window()->close();
  BoardWindowController::show();
  clock.scheduler.advance(settle / 2);
  BoardWindowController::show(QStringLiteral("api"));
  clock.scheduler.advance(settle - tick);
  EXPECT_EQ(released, 1);
  clock.scheduler.advance(tick);
  EXPECT_EQ(released, 2);

  // Closed (hidden) before it settled: the tables the open read are still
  // let go of, so that the closed window's application is back near idle.
  BoardWindowController::show();
  c.window()->close();
  clock.scheduler.advance(settle);
  EXPECT_EQ(released, 3);

  // The window gone before it settled: nothing runs after it.
  BoardWindowController::show();
  BoardWindowController::closeShared();
  EXPECT_EQ(clock.scheduler.pendingTimers(), 0u) << "its timers went with it";
  clock.scheduler.advance(settle * 5);
  EXPECT_EQ(released, 3);
}

TEST_F(BoardWindowTest, TurningAwayOrHidingReleasesAConfirmationsHold) {
  BoardWindowController& c = open();
  model->releasedHolds_ = 0;
  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(c.window(), &deactivate);
  EXPECT_EQ(model->releasedHolds_, 1);
  c.window()->close();
  EXPECT_FALSE(c.window()->isVisible());
  EXPECT_GE(model->releasedHolds_, 2) << "hidden";
}

TEST_F(BoardWindowTest, TheFrameIsKeptAndTheFullSizeFollowsTheScreen) {
  EXPECT_EQ(BoardWindowController::fullFrame(QRect(0, 0, 1920, 1080)), QRect(320, 130, 1280, 820));
  EXPECT_EQ(BoardWindowController::fullFrame(QRect(0, 0, 1024, 700)), QRect(20, 20, 984, 660));
  EXPECT_EQ(BoardWindowController::compactFrame(QRect(100, 0, 1000, 800)), QRect(370, 190, 460, 420));

  BoardWindowController& c = open();
  c.window()->setGeometry(QRect(40, 50, 900, 600));
  c.window()->close();
  BoardWindowController::closeShared();
  // A new controller (as after a restart) takes the saved frame.
  BoardWindowController& again = open();
  EXPECT_EQ(again.window()->geometry(), QRect(40, 50, 900, 600));
}

TEST_F(BoardWindowTest, WithTheSignInGateTheWindowIsCompactUntilSignedIn) {
  gate = true;
  BoardWindowController& c = open();
  EXPECT_TRUE(c.compactSignIn());
  EXPECT_EQ(c.window()->size(), QSize(460, 420));
  EXPECT_EQ(c.window()->minimumSize(), QSize(440, 390));
  model->signedIn_ = true;
  c.syncSignInWindowSize(true);
  EXPECT_FALSE(c.compactSignIn());
  EXPECT_EQ(c.window()->minimumSize(), QSize(860, 520));
  EXPECT_GT(c.window()->width(), 460);
}

TEST_F(BoardWindowTest, KeysReachTheBoardOnlyFromItsOwnWindow) {
  BoardWindowController& c = open();
  model->calls.clear();
  EXPECT_TRUE(key(c, Qt::Key_J, QStringLiteral("j")));
  EXPECT_EQ(model->sel_, 1);
  key(c, Qt::Key_Down);
  EXPECT_EQ(model->sel_, 2);
  key(c, Qt::Key_K, QStringLiteral("k"));
  EXPECT_EQ(model->sel_, 1);
  key(c, Qt::Key_B, QStringLiteral("b"));
  EXPECT_EQ(model->layout_, QStringLiteral("list"));
  key(c, Qt::Key_Return);
  EXPECT_EQ(model->open_, 5);
  key(c, Qt::Key_I, QString(QChar(9)), Qt::ControlModifier);
  EXPECT_TRUE(model->detailsPanel_);
  key(c, Qt::Key_Escape);
  EXPECT_FALSE(model->open_);
  EXPECT_EQ(model->calls, (QStringList{"go 1", "go 1", "go -1", "setLayout list", "openIssue 5",
                                       "setDetailsPanel 1", "back"}));

  // A key with Shift, or in another window, does nothing.
  model->calls.clear();
  key(c, Qt::Key_J, QStringLiteral("J"), Qt::ShiftModifier);
  QWidget other;
  other.show();
  key(c, Qt::Key_J, QStringLiteral("j"), Qt::NoModifier, &other);
  EXPECT_TRUE(model->calls.isEmpty());

  // Esc in a text field takes the focus away and closes the new-item fields.
  auto* field = new QLineEdit(c.hosting());
  field->show();
  field->setFocus();
  c.window()->activateWindow();
  QApplication::setActiveWindow(c.window());
  field->setFocus();
  ASSERT_EQ(c.window()->focusWidget(), field);
  key(c, Qt::Key_J, QStringLiteral("j"));  // typing, not moving
  EXPECT_TRUE(model->calls.isEmpty());
  key(c, Qt::Key_Escape);
  EXPECT_EQ(model->calls, (QStringList{"closeNewFields"}));
  EXPECT_FALSE(field->hasFocus());

  // With the board down, the board's keys pass.
  model->calls.clear();
  model->server_ = BoardWindowModel::Server::starting;
  key(c, Qt::Key_J, QStringLiteral("j"));
  EXPECT_TRUE(model->calls.isEmpty());
}

TEST_F(BoardWindowTest, PickerMenusListTickAndAct) {
  BoardWindowController& c = open();
  std::unique_ptr<QMenu> status(c.pickerMenu(QStringLiteral("status"), 5));
  ASSERT_TRUE(status);
  const auto actions = status->actions();
  ASSERT_EQ(actions.size(), 6);
  EXPECT_EQ(actions[3]->text(), QStringLiteral("Ready to check"));
  EXPECT_TRUE(actions[3]->isChecked());
  EXPECT_EQ(actions[0]->shortcut(), QKeySequence(QStringLiteral("1")));
  model->calls.clear();
  actions[4]->trigger();
  actions[3]->trigger();  // the current status changes nothing
  EXPECT_EQ(model->calls, (QStringList{"pick status 5 done"}));

  std::unique_ptr<QMenu> prio(c.pickerMenu(QStringLiteral("priority"), 5));
  prio->actions()[1]->trigger();
  EXPECT_EQ(model->calls.last(), QStringLiteral("pickPriority 5 2"));
  std::unique_ptr<QMenu> tags(c.pickerMenu(QStringLiteral("tag"), 3));
  ASSERT_EQ(tags->actions().size(), 3);
  tags->actions()[1]->trigger();
  EXPECT_EQ(model->calls.last(), QStringLiteral("pick tag 3 bug"));
  std::unique_ptr<QMenu> move(c.pickerMenu(QStringLiteral("move"), 3));
  ASSERT_EQ(move->actions().size(), 1);
  EXPECT_EQ(move->actions()[0]->text(), QStringLiteral("No other project"));
  EXPECT_FALSE(move->actions()[0]->isEnabled());
  // A move names its project, not its place in a list that may change while
  // the menu is open, and the project the kesp was chosen in.
  model->moveTargetList_ = {{QStringLiteral("game"), QStringLiteral("Game")},
                            {QStringLiteral("docs"), QStringLiteral("Docs (shared)")}};
  std::unique_ptr<QMenu> moves(c.pickerMenu(QStringLiteral("move"), 3));
  ASSERT_EQ(moves->actions().size(), 2);
  EXPECT_EQ(moves->actions()[1]->text().section(QLatin1Char('\t'), 0, 0), QStringLiteral("Docs (shared)"));
  model->moveTargetList_ = {{QStringLiteral("docs"), QStringLiteral("Docs (shared)")}};
  moves->actions()[1]->trigger();
  EXPECT_EQ(model->calls.last(), QStringLiteral("moveTo 3 docs web"));
  // A kesp that is not loaded opens no picker.
  EXPECT_EQ(c.pickerMenu(QStringLiteral("status"), 99), nullptr);
  std::unique_ptr<QMenu> app(c.pickerMenu(QStringLiteral("filter:app"), 0));
  EXPECT_EQ(app->actions()[0]->text(), QStringLiteral("No kesp names its app yet"));

  // Menus open under their anchor, else under the kesp's row, else nowhere known.
  model->anchors_.insert(QStringLiteral("row:5"), QRectF(10, 100, 300, 40));
  EXPECT_TRUE(c.anchorPoint(QStringLiteral("status:5"), 5));
  EXPECT_FALSE(c.anchorPoint(QStringLiteral("status:7"), 7));
}

// A menu opens under the view it hangs from, at its left edge; above it when
// the screen has no room below, as desktop menus do.
TEST(BoardWindowMenuPoint, UnderTheViewElseAboveIt) {
  const QRect screen(0, 0, 1280, 800);
  const QSize menu(180, 60);
  const struct {
    const char* what;
    QRect anchor;
    QPoint at;
  } cases[] = {
      {"room below", QRect(200, 400, 24, 20), QPoint(200, 424)},
      {"just room below", QRect(200, 716, 24, 20), QPoint(200, 740)},
      {"no room below", QRect(200, 740, 24, 20), QPoint(200, 676)},
      {"no room below or above: under, where the menu is kept on the screen", QRect(200, 30, 24, 760), QPoint(200, 794)},
  };
  for (const auto& k : cases)
    EXPECT_EQ(BoardWindowController::menuPoint(k.anchor, menu, screen), k.at) << k.what;
}

TEST_F(BoardWindowTest, TheMainMenuHasTheApplicationEditAndWindowMenus) {
  BoardWindowController& c = open();
  auto* bar = qobject_cast<QMenuBar*>(c.window()->menuWidget());
  ASSERT_TRUE(bar);
  QStringList menus;
  for (QAction* a : bar->actions()) menus << a->text();
  EXPECT_EQ(menus, (QStringList{"File", "Edit", "Window"}));
  QStringList app;
  for (QAction* a : bar->actions()[0]->menu()->actions())
    if (!a->isSeparator()) app << a->text();
  // As Linux programs have them: no "Hide" item, no Ctrl+H or Ctrl+M.
  EXPECT_EQ(app, (QStringList{"Settings…", "Quit"}));
  for (QAction* menu : bar->actions())
    for (QAction* a : menu->menu()->actions())
      for (const char* mac : {"Ctrl+H", "Ctrl+M"})
        EXPECT_NE(a->shortcut(), QKeySequence(QString::fromLatin1(mac))) << a->text().toStdString();
  // Without an update feed the menu starts with "Settings…", which opens the
  // settings sheet in this window.
  QAction* settings = bar->actions()[0]->menu()->actions()[0];
  EXPECT_EQ(settings->shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
  settings->trigger();
  EXPECT_EQ(c.model().sheet(), (BoardSheet{BoardSheet::Kind::settings, {}}));
  QStringList edit;
  for (QAction* a : bar->actions()[1]->menu()->actions())
    if (!a->isSeparator()) edit << a->text() + QLatin1Char(' ') + a->shortcut().toString();
  EXPECT_EQ(edit, (QStringList{"Undo Ctrl+Z", "Redo Ctrl+Shift+Z", "Cut Ctrl+X", "Copy Ctrl+C", "Paste Ctrl+V",
                               "Select All Ctrl+A"}));
  // "Close" hides the board and the menu goes with it.
  QAction* close = bar->actions()[2]->menu()->actions()[0];
  EXPECT_EQ(close->shortcut(), QKeySequence(QStringLiteral("Ctrl+W")));
  close->trigger();
  EXPECT_FALSE(c.window()->isVisible());
  EXPECT_EQ(BoardWindowController::shared(), &c);
}

TEST(BoardRootView, ServerStateTextsAndWhatTheMainColumnHolds) {
  using S = BoardWindowModel::Server;
  const ServerStateTexts down = serverStateTexts(S::down, QStringLiteral("port 7790 is taken"));
  EXPECT_EQ(down.title, QStringLiteral("The board is not running"));
  EXPECT_EQ(down.body, QStringLiteral("ostrevin starts it by itself and keeps trying every few seconds."));
  EXPECT_EQ(down.detail, QStringLiteral("port 7790 is taken"));
  EXPECT_TRUE(down.tryAgain);
  for (S s : {S::loading, S::starting}) {
    const ServerStateTexts t = serverStateTexts(s, {});
    EXPECT_EQ(t.title, QStringLiteral("The board is starting…"));
    EXPECT_EQ(t.body, QStringLiteral("Your kesps show up here in a moment."));
    EXPECT_FALSE(t.tryAgain);
  }
  using C = BoardRoot::Content;
  EXPECT_EQ(BoardRoot::contentFor(S::down, QStringLiteral("all"), true), C::serverState);
  EXPECT_EQ(BoardRoot::contentFor(S::ok, QStringLiteral("all"), true), C::inbox);
  EXPECT_EQ(BoardRoot::contentFor(S::ok, QStringLiteral("web"), true), C::detail);
  EXPECT_EQ(BoardRoot::contentFor(S::ok, QStringLiteral("web"), false), C::main);

  FakeBoardWindowModel model;
  model.server_ = S::down;
  BoardRoot root(model);
  root.resize(800, 600);
  root.show();
  EXPECT_TRUE(root.serverState()->isVisible());
  ASSERT_TRUE(root.serverState()->tryAgainButton()->isVisible());
  root.serverState()->tryAgainButton()->onClick();
  EXPECT_EQ(model.calls.last(), QStringLiteral("refresh"));
  model.server_ = S::ok;
  emit model.changed();
  EXPECT_FALSE(root.serverState()->isVisible());
}

TEST(BoardRootView, TheToastActionHidesTheToastBeforeItRuns) {
  FakeBoardWindowModel model;
  BoardRoot root(model);
  root.resize(800, 600);
  root.show();
  EXPECT_FALSE(root.toast()->isVisible());
  model.toast(QStringLiteral("Moved KESP-3 to api as KESP-9"),
              BoardWindowModel::ToastAction{QStringLiteral("Show"), [&] { model.toast(QStringLiteral("Switched")); }});
  EXPECT_TRUE(root.toast()->isVisible());
  root.toast()->pressAction();
  EXPECT_EQ(model.toastText_, QStringLiteral("Switched"));
  EXPECT_FALSE(model.toastAction_);
  const QSizeF plain = BoardToast::cardSize(QStringLiteral("Saved"), std::nullopt);
  const QSizeF withButton = BoardToast::cardSize(QStringLiteral("Saved"), QStringLiteral("Show"));
  EXPECT_GT(withButton.width(), plain.width() + 10);
}

TEST(BoardRootView, AToastIsReadWholeInTheCompactSignInWindow) {
  // A failure's sentence as the sign-in card gets it, in the compact window and the board's.
  const QString failure = QStringLiteral(
      "Not signed in: the sync service is not answering (http://127.0.0.1:9): check the address in Settings");
  const QSizeF oneLine = BoardToast::cardSize(QStringLiteral("Saved"), std::nullopt);
  for (const int width : {460, 1280}) {
    SCOPED_TRACE(width);
    FakeBoardWindowModel model;
    BoardRoot root(model);
    root.resize(width, 420);
    root.show();
    model.toast(failure);
    QCoreApplication::processEvents();
    const QRect shown = root.toast()->geometry();
    EXPECT_GE(shown.left(), 0);
    EXPECT_LE(shown.right(), root.width() - 1);
    const QSizeF card = BoardToast::cardSize(failure, std::nullopt, width - 40);
    EXPECT_LE(card.width(), width - 40) << "the whole text inside the window";
    EXPECT_EQ(card.height() > oneLine.height(), width == 460) << "more lines only where one does not fit";
  }
  // Long enough to read: a sentence stays longer than a word, within a bound.
  EXPECT_EQ(BoardModel::toastTime(QStringLiteral("Saved")), BoardModel::kToastTime);
  EXPECT_GT(BoardModel::toastTime(failure), BoardModel::kToastTime);
  EXPECT_EQ(BoardModel::toastTime(QString(1000, u'a')), std::chrono::milliseconds(10000));
}

namespace {

// How many views of a kind the root holds.
template <class View>
qsizetype held(const BoardRoot& root) {
  return root.findChildren<View*>(Qt::FindDirectChildrenOnly).size();
}

}  // namespace

TEST(BoardRootView, ThePageInboxZoomAndSheetAreMadeWhenTheModelFirstAsksAndThenKept) {
  struct Case {
    const char* what;
    std::function<void(FakeBoardWindowModel&)> ask;
    std::function<void(FakeBoardWindowModel&)> leave;
    std::function<QWidget*(BoardRoot&)> view;
    bool wholeRoot;  // over the sidebar too, else in the main column
  };
  const QList<Case> cases{
      {"the kesp page", [](FakeBoardWindowModel& m) { m.openIssue(5); },
       [](FakeBoardWindowModel& m) {
         m.open_.reset();
         emit m.changed();
       },
       [](BoardRoot& r) -> QWidget* { return r.detail(); }, false},
      {"the inbox", [](FakeBoardWindowModel& m) { m.selectProject(QStringLiteral("all"), std::nullopt); },
       [](FakeBoardWindowModel& m) { m.selectProject(QStringLiteral("web"), std::nullopt); },
       [](BoardRoot& r) -> QWidget* { return r.inbox(); }, false},
      {"the zoom", [](FakeBoardWindowModel& m) { m.setZoom(QUrl(QStringLiteral("http://127.0.0.1:1/shot.png"))); },
       [](FakeBoardWindowModel& m) { m.closeZoom(); }, [](BoardRoot& r) -> QWidget* { return r.zoom(); }, true},
      {"the sheet", [](FakeBoardWindowModel& m) { m.setSheet(BoardSheet{BoardSheet::Kind::signIn, {}}); },
       [](FakeBoardWindowModel& m) { m.setSheet(std::nullopt); }, [](BoardRoot& r) -> QWidget* { return r.sheet(); },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeBoardWindowModel m;
    m.notes_ = {kesp(3), kesp(5, "review", "ui")};
    BoardRoot root(m);
    root.resize(900, 600);
    root.show();
    // Open on a project: the sidebar and the list, nothing else made.
    EXPECT_TRUE(root.main()->isVisible());
    EXPECT_EQ(held<BoardDetail>(root), 0);
    EXPECT_EQ(held<InboxView>(root), 0);
    EXPECT_EQ(held<ZoomOverlay>(root), 0);
    EXPECT_EQ(held<CloudSheet>(root), 0);

    c.ask(m);
    m.toast(QStringLiteral("Saved"));
    QWidget* view = c.view(root);
    ASSERT_TRUE(view);
    EXPECT_EQ(root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 5) << "only this view was made";
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->geometry(), c.wholeRoot ? root.rect() : root.mainRect());
    EXPECT_EQ(root.main()->isVisible(), c.wholeRoot) << "the page and the inbox stand in place of the list";
    // Over the list and the sidebar, and the toast over it.
    const auto at = [&](QObject* o) { return root.children().indexOf(o); };
    EXPECT_GT(at(view), at(root.main()));
    EXPECT_GT(at(view), at(root.sidebar()));
    EXPECT_GT(at(root.toast()), at(view));
    EXPECT_TRUE(root.toast()->isVisible());

    // Kept while not asked for, and the same view shows again.
    c.leave(m);
    EXPECT_FALSE(view->isVisible());
    EXPECT_TRUE(root.main()->isVisible());
    c.ask(m);
    EXPECT_EQ(c.view(root), view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(root.findChildren<QWidget*>(Qt::FindDirectChildrenOnly).size(), 5);
  }
}

TEST(BoardRootView, TheSheetStaysOverTheZoomAndTheToastOverBothWhicheverWasMadeFirst) {
  for (const bool zoomFirst : {true, false}) {
    SCOPED_TRACE(zoomFirst ? "zoom first" : "sheet first");
    FakeBoardWindowModel m;
    BoardRoot root(m);
    root.resize(900, 600);
    root.show();
    const auto zoom = [&] { m.setZoom(QUrl(QStringLiteral("http://127.0.0.1:1/shot.png"))); };
    const auto sheet = [&] { m.setSheet(BoardSheet{BoardSheet::Kind::signIn, {}}); };
    if (zoomFirst) zoom(), sheet();
    else sheet(), zoom();
    // Every change after: each view follows the model, the root's order holds.
    m.toast(QStringLiteral("Copied"));
    zoom();
    const auto at = [&](QObject* o) { return root.children().indexOf(o); };
    EXPECT_LT(at(root.zoom()), at(root.sheet()));
    EXPECT_LT(at(root.sheet()), at(root.toast()));
    EXPECT_EQ(root.children().last(), root.toast());
    QWidget* middle = root.childAt(450, 300);
    EXPECT_TRUE(middle == root.sheet() || root.sheet()->isAncestorOf(middle));
  }
}

TEST_F(BoardWindowTest, AWindowOpenedOntoAKespShowsItsPageWithTheApplicationsActions) {
  QList<std::tuple<QString, qint64, QString>> attached;
  BoardWindowController::hooks().startAttachCapture = [&](const QString& project, qint64 id, const QString& title) {
    attached.append({project, id, title});
  };
  auto makeModel = BoardWindowController::hooks().makeModel;
  BoardWindowController::hooks().makeModel = [makeModel](std::optional<QString> project, std::optional<qint64> note) {
    auto m = makeModel(project, note);
    static_cast<FakeBoardWindowModel*>(m.get())->open_ = note;
    return m;
  };
  BoardWindowController& c = open(QStringLiteral("web"), 5);
  EXPECT_EQ(c.hosting()->content(), BoardRoot::Content::detail);
  EXPECT_EQ(held<InboxView>(*c.hosting()), 0);
  EXPECT_EQ(held<ZoomOverlay>(*c.hosting()), 0);
  EXPECT_EQ(held<CloudSheet>(*c.hosting()), 0);
  ASSERT_EQ(held<BoardDetail>(*c.hosting()), 1);
  BoardDetail* page = c.hosting()->detail();
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->header()->number(), QStringLiteral("KESP-5"));
  // The page was made after the controller handed over its actions.
  static_cast<Control*>(page->header()->addCapture())->onClick();
  ASSERT_EQ(attached.size(), 1);
  EXPECT_EQ(std::get<0>(attached[0]), QStringLiteral("web"));
  EXPECT_EQ(std::get<1>(attached[0]), 5);
  // Escape goes back to the list through the model; the page is kept,
  // hidden, and shows again for the next kesp.
  if (QWidget* focus = c.window()->focusWidget()) focus->clearFocus();
  model->calls.clear();
  EXPECT_TRUE(key(c, Qt::Key_Escape));
  EXPECT_EQ(model->calls.value(0), QStringLiteral("back"));
  EXPECT_FALSE(page->isVisible());
  EXPECT_TRUE(c.hosting()->main()->isVisible());
  model->openIssue(3);
  EXPECT_EQ(c.hosting()->detail(), page);
  EXPECT_TRUE(page->isVisible());
  EXPECT_EQ(page->header()->number(), QStringLiteral("KESP-3"));
}

TEST_F(BoardWindowTest, PasteGoesToTheCommentOrBecomesANewKesp) {
  std::vector<std::optional<QString>> pasted;
  BoardWindowController::hooks().notePasted = [&](std::optional<QString> project) { pasted.push_back(project); };
  BoardWindowController& c = open();
  QImage picture(16, 16, QImage::Format_RGB32);
  picture.fill(Qt::green);
  QApplication::clipboard()->setImage(picture);

  // The comment composer has the focus flag and a kesp is open: the picture
  // joins the comment.
  model->commentFocused_ = true;
  model->open_ = 5;
  model->calls.clear();
  c.window()->onPaste();
  EXPECT_EQ(model->calls, (QStringList{"addCommentImage 5"}));
  EXPECT_TRUE(pasted.empty());

  // Otherwise the shell makes a new kesp of it in the board's project.
  model->commentFocused_ = false;
  c.window()->onPaste();
  ASSERT_EQ(pasted.size(), 1u);
  EXPECT_EQ(pasted[0], QStringLiteral("web"));
  EXPECT_TRUE(BoardMainWindow::pasteEnabled());
  QApplication::clipboard()->setText(QStringLiteral("just text"));
  EXPECT_FALSE(BoardMainWindow::pasteEnabled());
}
