// Signing in, sharing and the people of a shared project, from the board
// window, against the real sync service (SQLite, mail through a sink) and
// the real board program: the mailed link opened through a second launch,
// a project shared and a reporter invited, the invite joined from another
// computer, a role changed, a tester removed, and signing out.
#include "CloudTestSupport.h"

#include "app/AppDelegate.h"
#include "app/AppDelegateCloud.h"
#include "app/MainEntry.h"
#include "board/window/BoardSheetHost.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsSidebar.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowURL.h"
#include "cloud/CloudSheetPages.h"
#include "cloud/CloudSheetViews.h"
#include "board/LiveBoard.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QApplication>
#include <QScopeGuard>
#include <QScreen>
#include <QTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace cloudtest;

namespace {

// The application around the board window: the shell's account item, the
// sync feature wired as at launch, the board program on `data`. Puts the
// window's, the address handler's and the sync client's hooks back when it
// goes. Where a joined project goes is `joinFolder` (none: the default).
class App {
 public:
  explicit App(const QString& data)
      : board(data), window_(BoardWindowController::hooks()), links_(BoardURLHandler::hooks()) {
    qputenv("KESP_BOARD_PORT", QByteArray::number(board.port()));
    BoardWindowModelLive::install();
    AppDelegate::Hooks hooks;
    cloudHooks(hooks);
    hooks.windows.showBoard = AppDelegate::defaultHooks().windows.showBoard;
    hooks.windows.showSettingsSheet = AppDelegate::defaultHooks().windows.showSettingsSheet;
    delegate = std::make_unique<AppDelegate>(hooks);
    cloud_ = Cloud::hooks();
    wireCloud(*delegate);
    Cloud::hooks().chooseJoinFolder = [this](const QString& project) {
      askedAbout << project;
      return joinFolder;
    };
  }
  ~App() {
    if (gateWas_) signInGateOn() = *gateWas_;
    BoardWindowController::closeShared();
    delegate.reset();
    BoardWindowController::hooks() = window_;
    BoardURLHandler::hooks() = links_;
    Cloud::hooks() = cloud_;
  }
  bool up() {
    return board.started() && testsupport::spinUntil([&] { return board.get(QStringLiteral("/__notes/projects")).ok(); },
                                                     kStartBound);
  }
  // A project made from a new folder "shop" beside the data folder.
  QString addProject(const QString& home) {
    const QString folder = home + QStringLiteral("/shop");
    QDir().mkpath(folder);
    return board.post(QStringLiteral("/__notes/projects/add"), QJsonObject{{"path", folder}})
        .object()
        .value(QStringLiteral("id"))
        .toString();
  }
  // The first-run gate as a launch without arguments has it (the test
  // program's own arguments switch it off).
  void gateAsAtLaunch() {
    const auto atLaunch = [] { return Cloud::gateOn({QStringLiteral("ostrevin")}); };
    gateWas_ = std::exchange(signInGateOn(), atLaunch);
    BoardWindowController::hooks().gateOn = atLaunch;
  }
  // The board window on the sign-in card, `email` typed there and sent; the card.
  QWidget* askOnTheCard(const QString& email) {
    BoardWindowController::show();
    if (!model()) return nullptr;
    QCoreApplication::processEvents();
    QWidget* card = window()->hosting()->signInGate();
    auto* field = card ? card->findChild<QLineEdit*>(QStringLiteral("emailField")) : nullptr;
    if (!field) return nullptr;
    QTest::keyClicks(field, email);
    QTest::keyClick(field, Qt::Key_Return);
    return card;
  }
  BoardWindowController* window() { return BoardWindowController::shared(); }
  BoardModel* model() { return window() ? window()->model().boardModel() : nullptr; }
  CloudSheet* host() { return window()->hosting()->sheet(); }
  template <class W>
  W* find(const QString& name) {
    return host()->page() ? host()->page()->findChild<W*>(name) : nullptr;
  }

  testsupport::BoardProcess board;
  std::unique_ptr<AppDelegate> delegate;
  std::optional<QString> joinFolder;
  QStringList askedAbout;  // the projects the folder question named

 private:
  BoardWindowController::Hooks window_;
  BoardURLHandler::Hooks links_;
  Cloud::Hooks cloud_;
  std::optional<std::function<bool()>> gateWas_;
};

// A later launch of the application given `address`, on a thread of its
// own while this one runs the event loop the running application answers on.
bool secondLaunchWith(const QString& socket, const QString& address) {
  std::atomic<int> answer{-1};
  std::thread later([&] {
    RunningInstance instance(socket);
    answer = instance.handOverOrListen([] {}, address, {}) ? 1 : 0;
  });
  testsupport::spinUntil([&] { return answer >= 0; }, 3 * static_cast<int>(RunningInstance::kHandOverTimeout.count()));
  later.join();
  return answer == 1;
}

bool waitFor(const std::function<bool()>& done) { return testsupport::spinUntil(done, kRequestBound); }

// `email` opens the invite mailed to them on a computer of their own: signs
// in there and joins; the toast their board window shows.
std::optional<QString> joinElsewhere(SyncService& service, Computer& computer, const QString& email) {
  const auto invite = service.link(email, QStringLiteral("kesp://join?invite="));
  if (!invite) return std::nullopt;
  computer.enter(service);
  if (!signIn(service, email)) return std::nullopt;
  BoardModel::Deps deps = BoardModel::defaultDeps();
  deps.storedAccount = [] { return Cloud::account(); };
  BoardModel theirs(std::nullopt, std::nullopt, deps);
  // That computer runs no board of its own: nothing there lists the project.
  const auto ensure = std::exchange(Cloud::hooks().ensureFeedback, nullptr);
  const auto restore = qScopeGuard([&] { Cloud::hooks().ensureFeedback = ensure; });
  theirs.joinInvite(BoardURLHandler::parse(*invite).invite);
  waitFor([&] {
    const QString said = theirs.toastText().value_or(QString());
    return said.startsWith(QStringLiteral("Joined")) || said.startsWith(QStringLiteral("You are")) ||
           said.startsWith(QStringLiteral("The invite is accepted"));
  });
  // A tester's profile is asked for again; it lands in this computer's defaults.
  if (theirs.toastText().value_or(QString()).startsWith(QStringLiteral("You are")))
    waitFor([] { return Defaults::standard().boolean(QStringLiteral("veskTester")); });
  return theirs.toastText();
}

// `owner` makes the sync project "Shop" (its id in `syncId`) and invites
// bo@example.org to it as a member; the invite link mailed to him.
std::optional<QString> shopInviteForBo(SyncService& service, const CloudAccount& owner, QString* syncId) {
  std::optional<Result<QJsonObject>> made;
  Cloud::call(QStringLiteral("POST"), QStringLiteral("/projects"), QJsonObject{{"name", "Shop"}}, owner.token,
              [&](const Result<QJsonObject>& r) { made = r; });
  if (!waitFor([&] { return made.has_value(); }) || !made->ok()) {
    ADD_FAILURE() << "Shop is not made: " << (made ? made->error().message.toStdString() : std::string("no answer"));
    return std::nullopt;
  }
  *syncId = made->value().value("id").toString();
  std::optional<Result<QJsonObject>> invited;
  Cloud::call(QStringLiteral("POST"), QStringLiteral("/projects/") + *syncId + QStringLiteral("/invite"),
              QJsonObject{{"email", "bo@example.org"}, {"role", "member"}}, owner.token,
              [&](const Result<QJsonObject>& r) { invited = r; });
  if (!waitFor([&] { return invited.has_value(); }) || !invited->ok()) {
    ADD_FAILURE() << "Bo is not invited: " << (invited ? invited->error().message.toStdString() : std::string("no answer"));
    return std::nullopt;
  }
  return service.link(QStringLiteral("bo@example.org"), QStringLiteral("kesp://join?invite="));
}

std::optional<CloudMember> memberByEmail(const BoardModel& m, const QString& email) {
  for (const CloudMember& member : m.members())
    if (member.email == email) return member;
  return std::nullopt;
}

QStringList pageTexts(QWidget* page) {
  QStringList seen;
  if (page)
    for (QLabel* l : page->findChildren<QLabel*>())
      if (l->isVisibleTo(page)) seen << l->text();
  return seen;
}

// Whether the sheet's page shows `text`, once its redraw has come.
bool pageShows(CloudSheet* host, const QString& text) {
  const bool shown = waitFor([&] { return pageTexts(host->page()).contains(text); });
  if (!shown) ADD_FAILURE() << "the page shows: " << pageTexts(host->page()).join(QStringLiteral(" | ")).toStdString();
  return shown;
}

void shot(const QString& name) {
  const QString folder = qEnvironmentVariable("OSTREVIN_CLOUD_SHOTS");
  if (folder.isEmpty()) return;
  QCoreApplication::processEvents();
  QTest::qWait(300);
  QGuiApplication::primaryScreen()->grabWindow(0).save(folder + QLatin1Char('/') + name);
}

}  // namespace

TEST(CloudService, SignInFromTheSheetFinishesByTheLinkASecondLaunchForwards) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  App app(ann.data);
  ASSERT_TRUE(app.up());
  app.delegate->updateAccountUI();
  EXPECT_EQ(app.delegate->accountItem->text(), QStringLiteral("Sign in to share projects\u2026"));

  // The tray's item opens the board window on the sign-in page.
  app.delegate->signIn();
  ASSERT_TRUE(app.model());
  BoardModel& m = *app.model();
  ASSERT_EQ(m.sheet(), (BoardSheet{BoardSheet::Kind::signIn, {}}));
  auto* field = app.find<QLineEdit>(QStringLiteral("emailField"));
  ASSERT_TRUE(field);
  QTest::keyClicks(field, QStringLiteral("  ann@example.org\t"));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return m.flow().sentTo.has_value(); })) << m.flow().error.value_or("").toStdString();
  EXPECT_EQ(*m.flow().sentTo, QStringLiteral("ann@example.org"));
  QCoreApplication::processEvents();
  EXPECT_TRUE(app.find<QWidget>(QStringLiteral("button.Send it again")));

  // The mailed link, opened by the desktop, starts a second ostrevin that
  // hands it to the running one.
  const auto link = service.link(QStringLiteral("ann@example.org"), QStringLiteral("kesp://auth?token="));
  ASSERT_TRUE(link);
  QTemporaryDir state;
  RunningInstance running(state.filePath(QStringLiteral("instance")));
  ASSERT_FALSE(running.handOverOrListen([] {}, std::nullopt, [](const QString& a) { BoardURLHandler::open(a); }));
  ASSERT_TRUE(secondLaunchWith(state.filePath(QStringLiteral("instance")), *link));
  ASSERT_TRUE(waitFor([&] { return m.account().has_value(); }));
  EXPECT_EQ(m.account()->email, QStringLiteral("ann@example.org"));
  EXPECT_EQ(m.toastText(), QStringLiteral("Signed in as ann@example.org"));
  EXPECT_FALSE(m.sheet());  // no sheet was waiting for the sign-in
  // The account is in the file the board reads and in the keeper; the tray shows it.
  ASSERT_TRUE(QFile::exists(Cloud::accountFile()));
  EXPECT_EQ(Cloud::account(), m.account());
  EXPECT_EQ(scratch.secrets.find(Cloud::kAccountService, Cloud::secretAccount(*m.account())), m.account()->token.toUtf8());
  EXPECT_EQ(app.delegate->accountItem->text(), QStringLiteral("Signed in as ann@example.org"));
  // The same link a second time is spent.
  BoardURLHandler::open(*link);
  ASSERT_TRUE(waitFor([&] { return m.toastText() && m.toastText()->startsWith(QStringLiteral("Not signed in: ")); }));

  // Signing out forgets the file and the secret.
  app.delegate->signOut();
  EXPECT_FALSE(m.account());
  EXPECT_FALSE(QFile::exists(Cloud::accountFile()));
  EXPECT_TRUE(scratch.secrets.items.isEmpty());
  EXPECT_EQ(m.toastText(), QStringLiteral("Signed out: shared projects wait until you sign in again"));
  EXPECT_EQ(app.delegate->accountItem->text(), QStringLiteral("Sign in to share projects\u2026"));
}

TEST(CloudService, ShareInviteJoinFromAnotherComputerAndChangeTheRole) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  App app(ann.data);
  ASSERT_TRUE(app.up());
  const QString project = app.addProject(ann.home.path());
  ASSERT_FALSE(project.isEmpty());
  const auto annAccount = signIn(service, QStringLiteral("ann@example.org"));
  ASSERT_TRUE(annAccount);

  BoardWindowController::show(project);
  ASSERT_TRUE(app.model());
  BoardModel& m = *app.model();
  ASSERT_EQ(m.account(), annAccount);
  m.openShare(project);
  QCoreApplication::processEvents();
  auto* sharing = qobject_cast<SharingPage*>(app.host()->page());
  ASSERT_TRUE(sharing);
  EXPECT_FALSE(sharing->showsMembers());
  EXPECT_TRUE(pageShows(app.host(), QStringLiteral("Share shop")));
  auto* field = app.find<QLineEdit>(QStringLiteral("inviteField"));
  ASSERT_TRUE(field);
  QTest::keyClicks(field, QStringLiteral("  Bo@Example.org "));
  m.updateFlow([](CloudFlow& f) { f.inviteRole = QStringLiteral("reporter"); });
  shot(QStringLiteral("cloud-share.png"));

  // Inviting from a project not shared yet shares it first, then shows its
  // people. (The role's choice drew the page afresh, with the typed address.)
  QCoreApplication::processEvents();
  field = app.find<QLineEdit>(QStringLiteral("inviteField"));
  ASSERT_TRUE(field);
  EXPECT_EQ(field->text(), QStringLiteral("  Bo@Example.org "));
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitFor([&] { return m.sheet() == BoardSheet{BoardSheet::Kind::members, project} && !m.flow().busy; }))
      << m.flow().error.value_or("").toStdString();
  ASSERT_TRUE(m.projectSync() && m.projectSync()->shared && m.projectSync()->project);
  const QString syncId = *m.projectSync()->project;
  EXPECT_EQ(m.toastText(), QStringLiteral("Invited bo@example.org as a reporter"));
  EXPECT_TRUE(m.flow().inviteEmail.isEmpty());
  // The board took the project: its own settings say so.
  EXPECT_EQ(app.board.get(QStringLiteral("/__notes/p/") + project + QStringLiteral("/settings/sync"))
                .object()
                .value(QStringLiteral("sync"))
                .toObject()
                .value(QStringLiteral("project"))
                .toString(),
            syncId);
  ASSERT_TRUE(waitFor([&] { return m.invites().size() == 1; }));
  EXPECT_EQ(m.invites()[0].role, QStringLiteral("reporter"));
  EXPECT_TRUE(m.invites()[0].expires.has_value());
  QCoreApplication::processEvents();
  EXPECT_TRUE(qobject_cast<SharingPage*>(app.host()->page())->showsMembers());

  // Bo opens the invite on another computer and signs in there.
  Computer bo;
  // Nothing lists the project there: the join does not say "Joined".
  EXPECT_EQ(joinElsewhere(service, bo, QStringLiteral("bo@example.org")),
            QStringLiteral("The invite is accepted, but the project is not on this computer yet: sync is not set up yet"));

  // Back on Ann's computer the reporter is among the people.
  ann.enter(service);
  m.loadMembers(syncId);
  ASSERT_TRUE(waitFor([&] { return memberByEmail(m, QStringLiteral("bo@example.org")).has_value(); }));
  EXPECT_EQ(memberByEmail(m, QStringLiteral("bo@example.org"))->role, QStringLiteral("reporter"));
  EXPECT_TRUE(m.invites().isEmpty());
  EXPECT_EQ(m.myRole(), QStringLiteral("owner"));
  EXPECT_EQ(m.othersInProject(), 1);
  EXPECT_TRUE(m.sharedWithOthers());
  // The top bar shows the project's sync mark once it is shared with someone.
  ASSERT_TRUE(waitFor([&] { return m.syncState().has_value(); }));
  auto* topMark = app.window()->window()->findChild<QWidget*>(QStringLiteral("topBarMark"));
  ASSERT_TRUE(topMark);
  EXPECT_TRUE(waitFor([&] { return topMark->isVisible() && topMark->findChild<CloudViews::SyncMark*>(); }));

  // The owner makes the reporter a member.
  m.setMemberRole(*memberByEmail(m, QStringLiteral("bo@example.org")), QStringLiteral("member"));
  ASSERT_TRUE(waitFor([&] { return m.toastText() && m.toastText()->contains(QStringLiteral(" is now a member")); }))
      << m.flow().error.value_or("").toStdString();
  ASSERT_TRUE(waitFor([&] { return memberByEmail(m, QStringLiteral("bo@example.org"))->role == QStringLiteral("member"); }));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_TRUE(pageShows(app.host(), QStringLiteral("Owned by you \u00b7 Shared with 2 people: 1 owner, 1 member.")));
  // The owner can copy the project's id, with what the service's operator does with it.
  EXPECT_TRUE(pageShows(app.host(), QStringLiteral("Project id on the sync service: ") + syncId +
                                        QStringLiteral(" (ostrevin-sync feedback ") + syncId +
                                        QStringLiteral(" makes it take reports about ostrevin)")));
  ASSERT_TRUE(app.find<QLabel>(QStringLiteral("syncProjectId")));
  EXPECT_TRUE(app.find<QLabel>(QStringLiteral("syncProjectId"))->textInteractionFlags() & Qt::TextSelectableByMouse);
  shot(QStringLiteral("cloud-members.png"));
  // Changing to the same role sends nothing.
  m.setToastText(std::nullopt);
  m.setMemberRole(*memberByEmail(m, QStringLiteral("bo@example.org")), QStringLiteral("member"));
  QTest::qWait(200);
  EXPECT_FALSE(m.toastText());

  // The role menu stays open while the page is drawn afresh under it (the
  // sync's state changes it at any time), and its choice still counts.
  QPointer<CloudViews::RoleChip> chip;
  for (auto* c : app.host()->page()->findChildren<CloudViews::RoleChip*>())
    if (c->role == QStringLiteral("member")) chip = c;
  ASSERT_TRUE(chip);
  QPointer<QMenu> menu;
  bool chosen = false;
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, [&] {
    if (!menu) {
      menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
      if (menu) m.updateFlow([](CloudFlow& f) { f.error = QStringLiteral("drawn afresh"); });
      return;
    }
    if (chip || chosen) return;
    chosen = true;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("Reporter")) a->trigger();
    menu->close();
  });
  watch.start(5);
  QTest::mouseClick(chip, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return chosen && !menu; }));
  watch.stop();
  ASSERT_TRUE(waitFor([&] { return m.toastText() && m.toastText()->contains(QStringLiteral(" is now a reporter")); }))
      << m.flow().error.value_or("").toStdString();
  EXPECT_TRUE(waitFor([&] { return memberByEmail(m, QStringLiteral("bo@example.org"))->role == QStringLiteral("reporter"); }));
}

TEST(CloudService, AnAdministratorInvitesATesterAndRemovesThem) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  App app(ann.data);
  ASSERT_TRUE(app.up());
  const QString project = app.addProject(ann.home.path());
  ASSERT_TRUE(signIn(service, QStringLiteral("ann@example.org")));
  BoardWindowController::show(project);
  ASSERT_TRUE(app.model());
  BoardModel& m = *app.model();
  std::optional<bool> shared;
  m.share(project, [&](bool ok) { shared = ok; });
  ASSERT_TRUE(waitFor([&] { return shared.has_value(); }));
  ASSERT_TRUE(*shared) << m.flow().error.value_or("").toStdString();
  const QString syncId = *m.projectSync()->project;

  // The owner of the feedback project is an administrator: the profile says so.
  ASSERT_TRUE(service.markFeedback(syncId));
  Cloud::ensureName();
  ASSERT_TRUE(waitFor([&] { return ann.defaults.boolean(QStringLiteral("veskAdmin")); }));
  m.loadMembers(syncId);
  ASSERT_TRUE(waitFor([&] { return m.testers().has_value(); }));
  EXPECT_TRUE(m.testers()->isEmpty());

  m.updateFlow([](CloudFlow& f) {
    f.inviteEmail = QStringLiteral("cy@example.org");
    f.inviteRole = QStringLiteral("tester");
  });
  std::optional<bool> invited;
  m.invite([&](bool ok) { invited = ok; });
  ASSERT_TRUE(waitFor([&] { return invited.has_value(); }));
  ASSERT_TRUE(*invited) << m.flow().error.value_or("").toStdString();
  EXPECT_EQ(m.toastText(), QStringLiteral("Invited cy@example.org as a tester"));

  Computer cy;
  const auto joined = joinElsewhere(service, cy, QStringLiteral("cy@example.org"));
  ASSERT_TRUE(joined);
  // The tap key as that computer has it (Ctrl unless changed).
  EXPECT_TRUE(joined->startsWith(QStringLiteral("You are an ostrevin tester now: tap Ctrl on any ostrevin window")))
      << joined->toStdString();

  ann.enter(service);
  m.loadMembers(syncId);
  ASSERT_TRUE(waitFor([&] { return m.testers() && m.testers()->size() == 1; }));
  EXPECT_EQ(m.testers()->at(0).email, QStringLiteral("cy@example.org"));
  m.removeTester(QStringLiteral("cy@example.org"));
  ASSERT_TRUE(waitFor([&] { return m.toastText() == QStringLiteral("cy@example.org is no longer a tester (still a reporter)"); }))
      << m.flow().error.value_or("").toStdString();
  ASSERT_TRUE(waitFor([&] { return m.testers() && m.testers()->isEmpty(); }));
}

TEST(CloudService, AnInviteOpenedSignedOutWaitsForTheSignIn) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  App app(ann.data);
  ASSERT_TRUE(app.up());
  BoardURLHandler::open(QStringLiteral("kesp://join?invite=") + QString(64, u'b'));
  ASSERT_TRUE(waitFor([&] { return app.model() && app.model()->sheet().has_value(); }));
  BoardModel& m = *app.model();
  EXPECT_EQ(m.sheet(), (BoardSheet{BoardSheet::Kind::signIn, {}}));
  EXPECT_EQ(m.toastText(), QStringLiteral("Sign in with the address the invite went to, then the project opens"));
  // The code is kept on disk, for the address it came through: a restart
  // finds it, another address does not see it, and its own brings it back.
  EXPECT_EQ(Cloud::pendingInvite(), QString(64, u'b'));
  EXPECT_TRUE(QFile::exists(ann.data + QStringLiteral("/invite.json")));
  qputenv("KESP_CLOUD", "http://127.0.0.1:9");
  EXPECT_FALSE(Cloud::pendingInvite());
  ann.enter(service);
  EXPECT_EQ(Cloud::pendingInvite(), QString(64, u'b'));
  // Once signed in, the kept code is tried and, answered, forgotten: this one the service does not know.
  const auto account = signIn(service, QStringLiteral("ann@example.org"));
  ASSERT_TRUE(account);
  m.signedIn(*account);
  ASSERT_TRUE(waitFor([&] { return m.toastText() && m.toastText()->startsWith(QStringLiteral("Not joined: ")); }));
  EXPECT_FALSE(Cloud::pendingInvite());
  EXPECT_FALSE(QFile::exists(ann.data + QStringLiteral("/invite.json")));
  // An incomplete code never reaches the service.
  m.joinInvite(QStringLiteral("abc"));
  EXPECT_EQ(m.toastText(), QStringLiteral("That invite link is not complete"));
}

TEST(CloudService, AnInviteOpenedInTheAppBringsTheProjectWithItsKespsToTheMembersBoard) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());

  // Ann shares a project from her computer: a kesp with a picture in it.
  Computer ann;
  ann.enter(service);
  testsupport::BoardProcess annBoard(ann.data);
  ASSERT_TRUE(annBoard.started());
  const auto annAccount = signIn(service, QStringLiteral("ann@example.org"));
  ASSERT_TRUE(annAccount);
  const QString folder = ann.home.filePath(QStringLiteral("shop"));
  QDir().mkpath(folder);
  const QString project =
      annBoard.post(QStringLiteral("/__notes/projects/add"), QJsonObject{{"path", folder}}).object().value("id").toString();
  ASSERT_FALSE(project.isEmpty());
  QByteArray picture(2400, 'k');
  picture[0] = static_cast<char>(0xFF);
  picture[1] = static_cast<char>(0xD8);
  ASSERT_TRUE(annBoard
                  .post(QStringLiteral("/__notes/p/") + project + QStringLiteral("/"),
                        QJsonObject{{"text", "The cart total is wrong"},
                                    {"image", QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(picture.toBase64())}})
                  .ok());
  QString syncId;
  const auto invite = shopInviteForBo(service, *annAccount, &syncId);
  ASSERT_TRUE(invite);
  ASSERT_TRUE(annBoard
                  .post(QStringLiteral("/__notes/p/") + project + QStringLiteral("/settings/sync"),
                        QJsonObject{{"shared", true}, {"project", syncId}})
                  .ok());
  ASSERT_TRUE(waitFor([&] {
    const QJsonObject state = annBoard.post(QStringLiteral("/vesk/sync/now"), QJsonObject{{"project", project}})
                                  .object()
                                  .value("projects")
                                  .toObject()
                                  .value(project)
                                  .toObject();
    return state.value("pending").toInt(-1) == 0 && state.contains("lastPush");
  }));

  // Bo opens the invite in the app on his computer, signed out: it waits
  // for the sign-in, then joins, and his board makes the project in the
  // folder he chooses, which does not exist yet.
  Computer bo;
  bo.enter(service);
  App app(bo.data);
  ASSERT_TRUE(app.up());
  const QString chosen = bo.home.filePath(QStringLiteral("code/shop"));
  app.joinFolder = chosen;
  // Nothing asks the board for a plain attach while the join goes on: one
  // that lists the service's projects after the join would make the project
  // a second time, under the data folder.
  std::mutex attachesLock;
  std::vector<bool> attaches;  // per attach asked of the board: with the chosen folder
  const auto ensure = Cloud::hooks().ensureFeedback;
  Cloud::hooks().ensureFeedback = [&, ensure](int tries, const QJsonObject& body,
                                              std::function<void(const Result<QJsonObject>&)> done) {
    {
      const std::lock_guard<std::mutex> held(attachesLock);
      attaches.push_back(body.contains(QStringLiteral("folder")));
    }
    ensure(tries, body, std::move(done));
  };
  BoardURLHandler::open(*invite);
  ASSERT_TRUE(waitFor([&] { return app.model() && app.model()->sheet().has_value(); }));
  BoardModel& m = *app.model();
  EXPECT_EQ(m.sheet(), (BoardSheet{BoardSheet::Kind::signIn, {}}));
  const auto boAccount = signIn(service, QStringLiteral("bo@example.org"));
  ASSERT_TRUE(boAccount);
  m.signedIn(*boAccount);
  ASSERT_TRUE(waitFor([&] { return m.toastText() && m.toastText()->startsWith(QStringLiteral("Joined")); }))
      << m.toastText().value_or(QString()).toStdString();
  EXPECT_EQ(m.toastText(), QStringLiteral("Joined Shop: its kesps are coming in"));
  EXPECT_EQ(app.askedAbout, QStringList{QStringLiteral("Shop")}) << "the folder question names the project";
  ASSERT_TRUE(app.model());
  ASSERT_TRUE(app.model()->projectId().has_value());
  const QString joined = *app.model()->projectId();
  EXPECT_TRUE(QDir(chosen + QStringLiteral("/notes/inbox")).exists());
  EXPECT_FALSE(QDir(bo.data + QStringLiteral("/spaces/Shop")).exists());
  {
    const std::lock_guard<std::mutex> held(attachesLock);
    EXPECT_EQ(attaches, std::vector<bool>{true});
  }
  // Ann's kesp and its picture arrive on Bo's board.
  QJsonObject kesp;
  ASSERT_TRUE(waitFor([&] {
    app.board.post(QStringLiteral("/vesk/sync/now"), QJsonObject{{"project", joined}});
    const QJsonArray notes = app.board.get(QStringLiteral("/__notes/p/") + joined + QStringLiteral("/list")).object().value("notes").toArray();
    kesp = notes.isEmpty() ? QJsonObject() : notes.first().toObject();
    return kesp.value("text").toString() == QStringLiteral("The cart total is wrong") &&
           app.board.get(QStringLiteral("/__notes/p/") + joined + QStringLiteral("/file/") +
                         kesp.value("shot").toString().mid(QStringLiteral("notes/").size()))
                   .body == picture;
  }));
}

TEST(CloudService, AnInviteWaitingAtLaunchIsJoinedWhenAlreadySignedIn) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  const auto annAccount = signIn(service, QStringLiteral("ann@example.org"));
  ASSERT_TRUE(annAccount);
  QString syncId;
  const auto invite = shopInviteForBo(service, *annAccount, &syncId);
  ASSERT_TRUE(invite);

  // Bo opened the invite signed out, then signed in without it being joined
  // (the application quit before, or the link went to another launch): the
  // invite and the sign-in both wait on disk for this launch.
  Computer bo;
  bo.enter(service);
  bo.defaults.set(QStringLiteral("seenTutorial"), true);
  ASSERT_FALSE(Cloud::keepInvite(BoardURLHandler::parse(*invite).invite));
  ASSERT_TRUE(signIn(service, QStringLiteral("bo@example.org")));
  ASSERT_TRUE(Cloud::pendingInvite());
  App app(bo.data);
  ASSERT_TRUE(app.up());
  app.delegate->hooks.board.ensureFeedbackProject = AppDelegate::defaultHooks().board.ensureFeedbackProject;
  app.delegate->applicationDidFinishLaunching();

  const auto boardHasShop = [&] {
    for (const QJsonValue& p : app.board.get(QStringLiteral("/__notes/projects")).object().value("projects").toArray())
      if (p.toObject().value("name").toString() == QStringLiteral("Shop")) return true;
    return false;
  };
  // The same link opened again while the join goes on (the launch's own
  // link, say) joins once: no "Not joined" for a spent invite follows.
  ASSERT_TRUE(waitFor([&] { return app.model() != nullptr; }));
  QStringList toasts;
  QObject::connect(app.model(), &BoardModel::changed, app.model(), [&](BoardModel::Field f) {
    if (f == BoardModel::Field::toastText && app.model()->toastText()) toasts << *app.model()->toastText();
  });
  app.model()->joinInvite(BoardURLHandler::parse(*invite).invite);
  ASSERT_TRUE(waitFor([&] {
    return app.model() && app.model()->toastText() && app.model()->toastText()->startsWith(QStringLiteral("Joined"));
  })) << (app.model() ? app.model()->toastText().value_or(QString()).toStdString() : std::string("no board window"));
  EXPECT_EQ(app.model()->toastText(), QStringLiteral("Joined Shop: its kesps are coming in"));
  EXPECT_TRUE(toasts.filter(QStringLiteral("Not joined")).isEmpty()) << toasts.join(u'|').toStdString();
  // "Joined" came once the board listed the project, and the window is on it.
  EXPECT_TRUE(boardHasShop());
  EXPECT_TRUE(app.model()->projectId().has_value());
  EXPECT_EQ(app.askedAbout, QStringList{QStringLiteral("Shop")});
  EXPECT_FALSE(Cloud::pendingInvite());
  EXPECT_FALSE(QFile::exists(bo.data + QStringLiteral("/invite.json")));
}

TEST(CloudService, TheFirstRunGateShowsTheSignInCardUntilTheLinkIsOpened) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  App app(ann.data);
  ASSERT_TRUE(app.up());
  ASSERT_TRUE(Cloud::gateOn({QStringLiteral("ostrevin")}));
  app.gateAsAtLaunch();
  QWidget* card = app.askOnTheCard(QStringLiteral("ann@example.org"));
  ASSERT_TRUE(card);
  BoardModel& m = *app.model();
  BoardRoot* root = app.window()->hosting();
  EXPECT_FALSE(root->sidebar()->isVisible());
  EXPECT_LT(app.window()->window()->width(), 700) << "the compact window";
  ASSERT_TRUE(waitFor([&] { return m.flow().sentTo.has_value(); })) << m.flow().error.value_or("").toStdString();
  ASSERT_TRUE(waitFor([&] { return pageTexts(card).contains(QStringLiteral("Check your email")); }));
  // The link's life as the service gives it.
  EXPECT_TRUE(pageTexts(card).contains(
      QStringLiteral("Open the email and click Sign in to ostrevin. Works once for 20 minutes.")));
  shot(QStringLiteral("cloud-gate.png"));

  const auto link = service.link(QStringLiteral("ann@example.org"), QStringLiteral("kesp://auth?token="));
  ASSERT_TRUE(link);
  BoardURLHandler::open(*link);
  ASSERT_TRUE(waitFor([&] { return m.account().has_value(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(root->signInGate());
  EXPECT_TRUE(root->sidebar()->isVisible());
}

// Whether the settings lie over the sign-in card: the sheet shown on top of
// it, in a window of the board's size.
bool settingsOverTheCard(App& app) {
  QCoreApplication::processEvents();
  BoardRoot* root = app.window()->hosting();
  CloudSheet* sheet = root->sheet();
  const QObjectList order = root->children();
  return app.model()->sheet() == BoardSheet{BoardSheet::Kind::settings, {}} && sheet->isVisible() && root->signInGate() &&
         order.indexOf(sheet) > order.indexOf(root->signInGate()) && !app.window()->compactSignIn();
}

TEST(CloudService, TheSignInCardAlwaysLetsThePersonReachSettingsAndTheirOwnKesps) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  App app(ann.data);
  ASSERT_TRUE(app.up());
  app.gateAsAtLaunch();
  // An address nothing answers on: the link cannot be sent.
  const QString nowhere = [] {
    const testsupport::LoopbackServer gone([](const testsupport::SeenRequest&) { return testsupport::CannedReply{}; });
    return gone.base();
  }();
  qputenv("KESP_CLOUD", nowhere.toLocal8Bit());
  ASSERT_TRUE(app.askOnTheCard(QStringLiteral("ann@example.org")));
  BoardModel& m = *app.model();
  BoardRoot* root = app.window()->hosting();
  ASSERT_TRUE(waitFor([&] { return m.flow().error.has_value() && !m.flow().busy; }));

  // Every way to the settings opens them over the card; closing them brings the card back.
  const std::vector<std::pair<const char*, std::function<void()>>> roads{
      {"the tray's Open Settings",
       [&] { app.delegate->openSettingsSheet(); }},
      {"File, Settings",
       [&] {
         auto* bar = qobject_cast<QMenuBar*>(app.window()->window()->menuWidget());
         ASSERT_TRUE(bar);
         for (QAction* a : bar->actions()[0]->menu()->actions())
           if (a->text() == QStringLiteral("Settings\u2026")) a->trigger();
       }},
      {"the card's link",
       [&] {
         QCoreApplication::processEvents();
         QLabel* link = nullptr;
         for (QLabel* l : root->signInGate()->findChildren<QLabel*>(QStringLiteral("settingsLink")))
           if (l->isVisible() && l->text().startsWith(QStringLiteral("The sync address"))) link = l;
         ASSERT_TRUE(link) << pageTexts(root->signInGate()).join(QStringLiteral(" | ")).toStdString();
         const QFontMetrics fm(link->font());
         const int x = fm.horizontalAdvance(QStringLiteral("The sync address is set in Set"));
         QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(x, link->height() / 2));
       }},
  };
  for (const auto& [road, take] : roads) {
    SCOPED_TRACE(road);
    ASSERT_TRUE(root->signInGate());
    EXPECT_TRUE(app.window()->compactSignIn());
    take();
    EXPECT_TRUE(waitFor([&] { return settingsOverTheCard(app); }));
    EXPECT_FALSE(root->sidebar()->isVisible()) << "the board stays behind the card";
    m.setSheet(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_TRUE(app.window()->compactSignIn());
    EXPECT_EQ(root->children().indexOf(root->signInGate()) > root->children().indexOf(root->sheet()), true);
  }

  // Signed in and out again: the toast's promise holds, the board and its
  // projects stay in view, and the next sign-in is still offered.
  qputenv("KESP_CLOUD", service.base().toLocal8Bit());
  ASSERT_TRUE(signIn(service, QStringLiteral("ann@example.org")));
  m.signedIn(*Cloud::account());
  ASSERT_TRUE(waitFor([&] { return m.account().has_value() && !root->signInGate(); }));
  app.delegate->signOut();
  QCoreApplication::processEvents();
  EXPECT_FALSE(m.account());
  EXPECT_EQ(m.toastText(), QStringLiteral("Signed out: shared projects wait until you sign in again"));
  EXPECT_FALSE(root->signInGate());
  EXPECT_TRUE(root->sidebar()->isVisible());
  EXPECT_FALSE(app.window()->compactSignIn());
  EXPECT_FALSE(Cloud::gateOn({QStringLiteral("ostrevin")}));
  // A sign-in on this computer puts the first-run card back in force for a later sign-out's next run.
  ASSERT_TRUE(signIn(service, QStringLiteral("ann@example.org")));
  EXPECT_TRUE(Cloud::gateOn({QStringLiteral("ostrevin")}));
}

TEST(CloudService, AnInviteOpenedWithNoSyncAddressLeadsToSettingsAndWaitsThere) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  // Bo's computer names no sync service yet.
  Computer bo;
  bo.enter(service);
  qunsetenv("KESP_CLOUD");
  App app(bo.data);
  ASSERT_TRUE(app.up());
  const QString code(64, u'c');
  BoardURLHandler::open(QStringLiteral("kesp://join?invite=") + code);
  ASSERT_TRUE(waitFor([&] { return app.model() && app.model()->sheet().has_value(); }));
  BoardModel& m = *app.model();
  EXPECT_EQ(m.toastText(), QStringLiteral("Set the sync address the invite mail names in Settings, then sign in"));
  EXPECT_TRUE(pageShows(app.host(), QStringLiteral("Set it in Settings, under \u201cSync address\u201d: an invite mail "
                                                   "names the address to set.")));
  auto* open = app.find<QWidget>(QStringLiteral("button.Open Settings"));
  ASSERT_TRUE(open);
  QTest::mouseClick(open, Qt::LeftButton);
  ASSERT_TRUE(waitFor([&] { return m.sheet() == BoardSheet{BoardSheet::Kind::settings, {}}; }));
  // The address typed there, the invite waits for it and is tried at the sign-in.
  QCoreApplication::processEvents();
  auto* field = app.find<QLineEdit>(QStringLiteral("syncAddressField"));
  ASSERT_TRUE(field);
  field->setFocus();
  field->setText(service.base());
  QTest::keyClick(field, Qt::Key_Return);
  ASSERT_TRUE(waitFor([] { return Cloud::base().has_value(); }));
  EXPECT_EQ(Cloud::pendingInvite(), code);
  const auto account = signIn(service, QStringLiteral("bo@example.org"));
  ASSERT_TRUE(account);
  m.signedIn(*account);
  ASSERT_TRUE(waitFor([&] { return m.toastText() && m.toastText()->startsWith(QStringLiteral("Not joined: ")); }));
  EXPECT_FALSE(Cloud::pendingInvite());
}

// Run by CloudMenusDesktop on a virtual X display with a window manager: the
// person clicks the account row's "…" through the X server; its menu opens
// with its left edge at the "…" and 4 points under the row, or, with the
// window moved down until the row is at the screen's foot ("above"), where
// the screen has no room under it, 4 points above it.
TEST(CloudService, DISABLED_TheAccountMenuOpensFromTheAccountRow) {
  CloudScratch scratch;
  SyncService service;
  ASSERT_TRUE(service.up());
  Computer ann;
  ann.enter(service);
  App app(ann.data);
  ASSERT_TRUE(app.up());
  ASSERT_TRUE(signIn(service, QStringLiteral("ann@example.org")));
  BoardWindowController::show();
  ASSERT_TRUE(app.model());
  // As the opened link does: the window's model hears of the sign-in and
  // asks for the account's synced storage, which the sidebar shows at its foot.
  app.model()->signedIn(*Cloud::account());
  ASSERT_TRUE(QTest::qWaitForWindowExposed(app.window()->window()));
  SideColumn* column = app.window()->hosting()->sidebar()->column();
  const auto accountRow = [](const SideItem& it) {
    return it.kind == SideItem::Kind::nav && it.nav.action.what == SideAction::Do::accountMenu;
  };
  // The sidebar has settled once the synced storage shows under the row.
  ASSERT_TRUE(waitFor([&] {
    return column->find(accountRow) >= 0 &&
           column->find([](const SideItem& it) { return it.kind == SideItem::Kind::storage; }) >= 0;
  })) << "no account row with its storage";
  // Where the row and its "…" are on the screen, as the sidebar has them now.
  const auto placed = [&](QRect* row, QRect* dots) {
    const int i = column->find(accountRow);
    if (i < 0) return false;
    const QRectF r = column->layout().rects[i];
    const QList<QRectF> buttons = trailingButtonRects(column->items()[i].nav, r, false);
    if (buttons.size() != 1) return false;
    *row = QRect(column->mapToGlobal(r.topLeft().toPoint()), r.size().toSize());
    *dots = QRect(column->mapToGlobal(buttons[0].topLeft().toPoint()), buttons[0].size().toSize());
    return true;
  };
  const bool above = qEnvironmentVariable("OSTREVIN_ACCOUNT_MENU") == QLatin1String("above");
  if (above) {
    // The person drags the window down until the row is at the screen's foot.
    QRect row, dots;
    ASSERT_TRUE(placed(&row, &dots));
    QWidget* w = app.window()->window();
    const int foot = w->screen()->availableGeometry().bottom() - 8;
    const int down = foot - row.bottom();
    w->move(w->pos() + QPoint(0, down));
    ASSERT_TRUE(waitFor([&] { return placed(&row, &dots) && row.bottom() == foot; }))
        << "the window manager did not move the window: the row ends at " << row.bottom() << ", not " << foot;
  }
  QRect row, dots;
  ASSERT_TRUE(placed(&row, &dots));
  ASSERT_TRUE(app.window()->window()->geometry().contains(dots)) << "the row's \u2026 is off the window";

  // The menu as it shows, then closed so that the click's handler returns.
  struct MenuWatch : QObject {
    std::optional<QRect> at;
    QStringList titles;
    bool eventFilter(QObject* o, QEvent* e) override {
      auto* menu = qobject_cast<QMenu*>(o);
      if (menu && e->type() == QEvent::Show && !at) {
        at = menu->geometry();
        for (QAction* a : menu->actions()) titles << a->text();
        QMetaObject::invokeMethod(menu, &QMenu::close, Qt::QueuedConnection);
      }
      return false;
    }
  } watch;
  qApp->installEventFilter(&watch);
  const auto stopWatching = qScopeGuard([&] { qApp->removeEventFilter(&watch); });
  ASSERT_TRUE(liveboard::clickThroughX(column, column->mapFromGlobal(dots.center())));
  ASSERT_TRUE(waitFor([&] { return watch.at.has_value(); })) << "no menu opened";
  EXPECT_EQ(watch.titles, (QStringList{QStringLiteral("Sign out"), QStringLiteral("Delete my account\u2026")}));
  // The menu was placed from where the window is now.
  ASSERT_TRUE(placed(&row, &dots));
  const QRect menu = *watch.at;
  EXPECT_EQ(menu.left(), dots.left());
  EXPECT_FALSE(menu.intersects(row)) << "the menu covers the account row";
  if (above)
    EXPECT_EQ(menu.top() + menu.height() + BoardWindowController::kMenuGap, row.top()) << "not just above the row";
  else
    EXPECT_EQ(menu.top(), row.top() + row.height() + BoardWindowController::kMenuGap) << "not just under the row";
  EXPECT_TRUE(QGuiApplication::screenAt(dots.center())->geometry().contains(menu)) << "the menu leaves the screen";
  EXPECT_TRUE(app.model()->account().has_value()) << "closing the menu chose nothing";
}
