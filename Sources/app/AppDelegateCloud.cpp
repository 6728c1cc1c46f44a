#include "app/AppDelegateCloud.h"

#include "app/AppDelegateMenu.h"
#include "board/model/BoardModel.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsSidebar.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowURL.h"
#include "boardhost/Report.h"
#include "cloud/Cloud.h"
#include "cloud/CloudSheetPages.h"
#include "platform/Defaults.h"
#include "platform/MainQueue.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

using namespace std::chrono_literals;

namespace {

constexpr auto kCoachAfterSignIn = 600ms;

BoardModel* windowModel() {
  BoardWindowController* c = BoardWindowController::shared();
  return c ? c->model().boardModel() : nullptr;
}

// Signing out: through the board window's model when a window exists, so
// its own sync state follows; otherwise the stored account alone.
void signOutEverywhere() {
  if (BoardModel* m = windowModel()) m->signOut();
  else Cloud::signOut();
}

bool confirmDeletion(const QString& email) {
  QMessageBox box;
  box.setIcon(QMessageBox::Warning);
  box.setText(QStringLiteral("Delete your ostrevin account?"));
  box.setInformativeText(
      QStringLiteral("This deletes ") + email +
      QStringLiteral(" from the sync service: projects you own alone with their kesps and pictures, and the kesps and "
                     "comments you added to other people's projects. Kesps on this computer stay. This cannot be undone."));
  QPushButton* remove = box.addButton(QStringLiteral("Delete account"), QMessageBox::DestructiveRole);
  QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
  // Enter, or a key meant for another window, must not delete the account:
  // Cancel is the default and has the focus, and Enter never presses the
  // destructive button, focused or not.
  remove->setAutoDefault(false);
  box.setDefaultButton(cancel);
  box.setEscapeButton(cancel);
  QTimer::singleShot(0, cancel, [cancel] { cancel->setFocus(Qt::OtherFocusReason); });
  QApplication::setActiveWindow(&box);
  box.exec();
  return box.clickedButton() == remove;
}

// Where a joined project's kesps live: the default folder under the data
// folder, or one the person picks (closing the picker keeps the default).
std::optional<QString> askJoinFolder(const QString& project) {
  QMessageBox box;
  box.setIcon(QMessageBox::Question);
  box.setText(QStringLiteral("Where should the shared project \u201c%1\u201d live?").arg(project));
  box.setInformativeText(QStringLiteral("Its kesps go in a folder under ostrevin's data folder unless you choose one."));
  QPushButton* choose = box.addButton(QStringLiteral("Choose a folder\u2026"), QMessageBox::ActionRole);
  QPushButton* standard = box.addButton(QStringLiteral("Use the default folder"), QMessageBox::AcceptRole);
  box.setDefaultButton(standard);
  QApplication::setActiveWindow(&box);
  box.exec();
  if (box.clickedButton() != choose) return std::nullopt;
  const QString folder = QFileDialog::getExistingDirectory(nullptr, QStringLiteral("Choose the shared project's folder"),
                                                           QDir::homePath());
  if (folder.isEmpty()) return std::nullopt;
  return folder;
}

}  // namespace

void openSignInSheet() {
  BoardWindowController::show();
  if (BoardModel* m = windowModel()) m->openSignIn();
}

void cloudHooks(AppDelegate::Hooks& h) {
  h.sync.configured = [] { return Cloud::base().has_value(); };
  h.sync.signedInEmail = []() -> std::optional<QString> {
    if (const auto a = Cloud::account()) return a->email;
    return std::nullopt;
  };
  // The first-run gate applies only where a sync address is set: with none
  // (the default) kesps never wait for a sign-in.
  h.sync.signInGateOn = [] { return Cloud::gateOn(); };
  h.sync.ensureCloudName = [] { Cloud::ensureName(); };
  // Joined as an opened invite is: in the board window, which says
  // "Joined" once this computer's board lists the project.
  h.sync.joinWaitingInvite = [] {
    const std::optional<QString> code = Cloud::pendingInvite();
    if (!code || !Cloud::account()) return;
    BoardWindowController::show();
    if (BoardModel* m = windowModel()) m->joinInvite(*code);
  };
  h.sync.signIn = [] { openSignInSheet(); };
  h.sync.signOut = [] { signOutEverywhere(); };
  h.sync.confirmDeletion = [](const QString& email) { return confirmDeletion(email); };
}

void wireCloud(AppDelegate& delegate) {
  QPointer<AppDelegate> weak(&delegate);
  CloudPages::install();

  // The board window's model starts with the stored account.
  BoardWindowController::hooks().makeModel = [](std::optional<QString> project,
                                                std::optional<qint64> note) -> std::unique_ptr<BoardWindowModel> {
    BoardModel::Deps deps = BoardWindowModelLive::windowDeps();
    deps.storedAccount = [] { return Cloud::account(); };
    return std::make_unique<BoardWindowModelLive>(std::make_unique<BoardModel>(project, note, std::move(deps)));
  };

  BoardWindowController::hooks().gateOn = [] { return Cloud::gateOn(); };
  signInGateOn() = [] { return Cloud::gateOn(); };

  Cloud::Hooks& cloud = Cloud::hooks();
  cloud.updateAccountUI = [weak] {
    if (weak) weak->updateAccountUI();
  };
  cloud.boardModel = [] { return windowModel(); };
  // The sidebar's account row: the tray's account items, under the row's "…"
  // as the board's other menus open under their views.
  BoardWindowModelLive::accountMenuSource() = [weak] {
    if (!weak) return;
    QObject items;  // the items last while the menu is open
    auto* signOut = new QAction(StatusMenu::kSignOut, &items);
    QObject::connect(signOut, &QAction::triggered, weak, [weak] {
      if (weak) weak->signOut();
    });
    auto* deletion = new QAction(StatusMenu::kDeleteAccount, &items);
    QObject::connect(deletion, &QAction::triggered, weak, [weak] {
      if (weak) weak->deleteAccount();
    });
    BoardWindowController::popItems({signOut, deletion}, SideTexts::kAccountAnchor);
  };
  BoardWindowModelLive::storageMailSource() = [] { Cloud::emailForStorage(); };
  cloud.ensureFeedback = [](int tries, const QJsonObject& body, std::function<void(const Result<QJsonObject>&)> done) {
    KespReport::ensure(tries, std::move(done), body);
  };
  cloud.chooseJoinFolder = [](const QString& project) { return askJoinFolder(project); };
  cloud.openUrl = [weak](const QUrl& url) {
    if (weak && weak->hooks.desktop.openUrl) weak->hooks.desktop.openUrl(url);
  };
  cloud.signedInNow = [weak] {
    if (!weak) return;
    weak->updateAccountUI();
    if (weak->hooks.board.postUsage) weak->hooks.board.postUsage(!Defaults::standard().boolean(QStringLiteral("usageOn")));
    if (!Defaults::standard().boolean(QStringLiteral("seenTutorial"))) {
      platform::Scheduler::shared().after(kCoachAfterSignIn, [weak] {
        if (weak) weak->showCoach();
      });
    }
  };

  // The addresses of sign-in and invite links.
  auto& links = BoardURLHandler::hooks();
  links.finishSignIn = [](const QString& token, std::function<void(std::optional<QString>)> done) {
    Cloud::finishSignIn(token, [done = std::move(done)](const Result<CloudAccount>& r) {
      if (!r.ok()) return done(r.error().message);
      BoardWindowController::show();
      if (BoardModel* m = windowModel()) m->signedIn(r.value());
      done(std::nullopt);
    });
  };
  links.joinInvite = [](const QString& code) {
    if (BoardModel* m = windowModel()) m->joinInvite(code);
  };

  delegate.hooks.sync.sendDeletion = [](std::function<void(std::optional<QString>)> done) {
    const auto account = Cloud::account();
    if (!account) return done(QStringLiteral("you are not signed in"));
    Cloud::call(QStringLiteral("DELETE"), QStringLiteral("/account"), std::nullopt, account->token,
                [done = std::move(done)](const Result<QJsonObject>& r) {
                  done(r.ok() ? std::nullopt : std::optional<QString>(r.error().message));
                });
  };
}
