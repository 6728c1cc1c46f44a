// The board window over the real board program: "Open board" in the status
// menu opens it on the board's data, the keys move the selection, and a
// kesp: address opened by another program, through the desktop's scheme
// handler and the running application's socket, opens that kesp.
#include "board/window/BoardViews.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"
#include "board/window/BoardWindowURL.h"

#include "app/AppDelegate.h"
#include "app/MainEntry.h"
#include "platform/Defaults.h"

#include "support/LoopbackServer.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>

namespace {

using namespace liveboard;

void press(QWidget* window, int key, const QString& text) {
  QWidget* to = window->focusWidget() ? window->focusWidget() : window;
  QKeyEvent e(QEvent::KeyPress, key, Qt::NoModifier, text);
  QApplication::sendEvent(to, &e);
}

}  // namespace

TEST(BoardWindowLive, OpenBoardShowsTheBoardsKespsAndAddressesOpenAKesp) {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  Board& board = live.board;
  const QString project = live.project;
  const QTemporaryDir& home = live.home;
  QList<qint64> ids;
  for (const char* text : {"Checkout button is cut off", "Price rounds wrong", "Footer overlaps the cart"}) {
    const auto saved = live.save(
                                  QJsonObject{{"text", QString::fromLatin1(text)}, {"priority", 2}});
    ASSERT_TRUE(saved);
    ids << saved->value(QStringLiteral("id")).toInteger();
  }

  WindowOnBoard window(board);
  BoardWindowController* c = window.openFromMenu();
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->window()->isVisible());
  // Until the first list arrives the board shows that it is starting.
  EXPECT_EQ(c->hosting()->content(), BoardRoot::Content::serverState);
  EXPECT_EQ(c->hosting()->serverState()->texts().title, QStringLiteral("The board is starting…"));
  c->model().selectProject(project, std::nullopt);
  ASSERT_TRUE(testsupport::spinUntil(
      [&] { return c->model().server() == BoardWindowModel::Server::ok && c->model().notes().size() == 3; },
      kLoadBound));
  EXPECT_EQ(c->hosting()->content(), BoardRoot::Content::main);
  EXPECT_FALSE(c->hosting()->serverState()->isVisible());

  // j and k move the selection through the on-screen order.
  const int first = c->model().sel();
  press(c->window(), Qt::Key_J, QStringLiteral("j"));
  EXPECT_EQ(c->model().sel(), first + 1);
  press(c->window(), Qt::Key_J, QStringLiteral("j"));
  EXPECT_EQ(c->model().sel(), first + 2);
  press(c->window(), Qt::Key_K, QStringLiteral("k"));
  EXPECT_EQ(c->model().sel(), first + 1);

  // Another program opens a board address: xdg-open finds ostrevin's desktop
  // entry, whose launch hands the address to this running application.
  const QString xdgOpen = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
  if (!xdgOpen.isEmpty()) {
    const QString state = home.filePath(QStringLiteral("state"));
    RunningInstance running(state + QStringLiteral("/ostrevin/instance"));
    ASSERT_FALSE(running.handOverOrListen([] {}, std::nullopt, [](const QString& a) { BoardURLHandler::open(a); }));
    QDir().mkpath(home.filePath(QStringLiteral("share/applications")));
    QDir().mkpath(home.filePath(QStringLiteral("config")));
    ASSERT_TRUE(QFile::copy(QStringLiteral(OSTREVIN_BINARY_DIR "/share/applications/ostrevin.desktop"),
                            home.filePath(QStringLiteral("share/applications/ostrevin.desktop"))));
    QFile list(home.filePath(QStringLiteral("config/mimeapps.list")));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("[Default Applications]\nx-scheme-handler/kesp=ostrevin.desktop\n");
    list.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "XDG_DATA_DIRS", "BROWSER"})
      env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_STATE_HOME"), state);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    // xdg-open asks the desktop's handlers only in a graphical session; the
    // launch it makes draws nothing (offscreen), so no display is needed.
    if (!env.contains(QStringLiteral("DISPLAY"))) env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":0"));
    QProcess opener;
    opener.setProcessEnvironment(env);
    const QString address =
        QStringLiteral("kesp://board?project=%1&note=KESP-%2").arg(project).arg(ids[1]);
    opener.start(xdgOpen, {address});
    // The event loop runs meanwhile: this application answers the launch.
    ASSERT_TRUE(opener.waitForStarted(kRequestBound));
    ASSERT_TRUE(testsupport::spinUntil([&] { return opener.state() == QProcess::NotRunning; }, kLoadBound));
    EXPECT_TRUE(testsupport::spinUntil([&] { return c->model().open() == ids[1]; }, kLoadBound))
        << opener.readAllStandardError().toStdString();
  }
  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}
