// A new person on a desktop whose accessibility switch is off: a Control tap
// opens the set-up window, Allow turns the switch on, and the next tap
// points. And a person with no project makes one from the note panel and
// saves the first kesp into it. Real Xvfb, openbox, accessibility bus, tap
// key and board program; this test process draws its own widgets off screen,
// so their buttons are pressed through their actions and text is handed to
// them as key events.
#include "StandInOverlay.h"
#include "support/X11Session.h"

#include "app/AppDelegate.h"
#include "app/AppDelegateGuide.h"
#include "app/AppDelegateKesp.h"
#include "capture/KespFlow.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "notepanel/NotePanel.h"
#include "onboarding/Coach.h"
#include "onboarding/Setup.h"
#include "platform/Apps.h"
#include "platform/Defaults.h"
#include "platform/Permissions.h"
#include "platform/Windows.h"
#include "ui/StyleControls.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QMenu>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QWindow>

using namespace testx11;

namespace {

constexpr auto kBoardBound = std::chrono::milliseconds(20000);  // the board program's start
// Also bounds the wait for a new project's id, which needs the board's answer too.
constexpr auto kSaveBound = std::chrono::milliseconds(40000);   // a post and its answer
// One program in two roles: with "serve" it is the board, and with "projects" or "list" it is a
// client that asks a running board and exits.
const QString kBoard = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board");

// The session's accessibility switch, read and set over D-Bus as a desktop does.
QDBusMessage statusCall(const QString& method) {
  // Only the target and the method name are set here. The caller appends the arguments in the
  // order D-Bus expects: interface, property and, for Set, the value.
  return QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                        QStringLiteral("org.freedesktop.DBus.Properties"), method);
}
// Empty when the call fails or gets no answer within two seconds. An unread switch therefore
// equals neither true nor false, and a check for either value fails instead of passing by
// accident.
std::optional<bool> switchOn() {
  QDBusMessage get = statusCall(QStringLiteral("Get"));
  get << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled");
  const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 2000);
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return std::nullopt;
  // Get answers with a D-Bus variant, so the value is unwrapped twice: first the QDBusVariant,
  // then the QVariant inside it.
  return reply.arguments().first().value<QDBusVariant>().variant().toBool();
}
void setSwitch(bool on) {
  QDBusMessage set = statusCall(QStringLiteral("Set"));
  // Set takes its value as a variant. A bare bool would give the message another signature than
  // the one the method has.
  set << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled") << QVariant::fromValue(QDBusVariant(on));
  // The reply is dropped; the test reads the switch back to learn whether the call worked.
  QDBusConnection::sessionBus().call(set, QDBus::Block, 2000);
}

bool tapControl() { return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}); }

// A window that exists but is hidden counts as absent, so callers can poll this until the window
// is really on screen.
QWidget* shownWindow(const char* name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == QLatin1String(name) && w->isVisible()) return w;
  return nullptr;
}

// Pictures for the people who look at the work: only when a folder is named.
void picture(QWidget* window, const QString& name) {
  const QString dir = qEnvironmentVariable("OSTREVIN_SHOTS_DIR");
  if (dir.isEmpty() || !window) return;
  window->grab().save(QDir(dir).filePath(name));
}

// sendEvent delivers straight to the widget, without focus or the window system, and returns after
// the handlers have run. The events can therefore live on the stack.
void pressReturn(QWidget* w) {
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(w, &down);
  QKeyEvent up(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QCoreApplication::sendEvent(w, &up);
}

int unusedPort() {
  QTcpServer probe;
  // Port 0 lets the system choose a free port. The probe closes when the function returns, which
  // leaves the number for the board to bind.
  probe.listen(QHostAddress::LocalHost, 0);
  return probe.serverPort();
}

}  // namespace

TEST(OnboardingX11, WithTheSwitchOffATapOpensTheSetUpAndAllowLetsTheNextTapPoint) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  TestApp app(*session);
  ASSERT_TRUE(app.ready());
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&defaults);
  // Environment variables last as long as the process, and the other test here sets this one.
  qunsetenv("KESP_NO_PROMPT");

  // The session is shared and the switch belongs to the whole session, so the test sets its own
  // starting point.
  setSwitch(false);
  ASSERT_EQ(switchOn(), false);
  // The platform layer's view can lag behind the switch. A tap sent before it has caught up could
  // still be handled as if access were granted.
  ASSERT_TRUE(waitUntil([] { return !platform::accessibilityGranted(); }));

  Shortcuts shortcuts(defaults);
  TapKey tapKey(defaults, shortcuts);
  AppDelegate delegate(AppDelegate::Hooks{});
  KespFlow::Env env;
  env.makeOverlay = [&](std::shared_ptr<Snap>, bool, std::function<void(std::optional<Picked>)> done) {
    return std::make_unique<StandInOverlay>(std::move(done));
  };
  KespFlow flow(std::move(env));
  wireKespFlow(delegate, flow, tapKey, shortcuts);
  wireGuide(delegate);
  int restarts = 0;
  // A restart is counted instead of carried out, so this process and its objects live on to
  // receive the second tap.
  delegate.hooks.desktop.relaunch = [&] { ++restarts; };
  delegate.hooks.shortcuts.wire(delegate);
  tapKey.start();

  // The tap starts nothing, and is not silent: the set-up window opens.
  const QRectF frame = *platform::Windows::shared().window(app.windowId())->bounds;
  const QPoint overApp = frame.center().toPoint();
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(overApp.x()), QString::number(overApp.y())}));
  ASSERT_TRUE(tapControl());
  ASSERT_TRUE(waitUntil([] { return shownWindow("setupWindow") != nullptr; })) << "the tap opened nothing";
  // Opening the set-up is only half of the rule: the same tap must not have begun pointing as
  // well.
  EXPECT_FALSE(flow.overlay);
  EXPECT_TRUE(delegate.guideShown);
  Coach* coach = currentCoach();
  ASSERT_TRUE(coach && coach->setup());
  ::Setup* setup = coach->setup();
  picture(setup->window(), QStringLiteral("onboard-setup.png"));

  // Allow turns the session's switch on.
  ActionButton* allow = setup->allowButton(0);
  ASSERT_TRUE(allow->isVisible());
  allow->onClick();
  // Asked over D-Bus again, so this proves the change in the session and not just in the set-up
  // window's own state.
  ASSERT_TRUE(waitUntil([] { return switchOn() == true; })) << "Allow did not turn the switch on";
  ASSERT_TRUE(waitUntil([] { return platform::accessibilityGranted(); }));
  // The set-up sees it and restarts ostrevin, once.
  EXPECT_TRUE(waitUntil([&] { return restarts == 1; }, std::chrono::milliseconds(5000)));

  // The next tap points.
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(overApp.x()), QString::number(overApp.y())}));
  ASSERT_TRUE(tapControl());
  ASSERT_TRUE(waitUntil([&] { return flow.overlay != nullptr; })) << "the tap after Allow started no pointing";
  EXPECT_EQ(currentCoach()->state(), CoachRules::StateKind::pointing);
  flow.cancelPointing();
  setup->close();
  currentCoach()->showCard();
  // The condition is never true, so this is a plain pause of 400 ms and its result means nothing.
  waitUntil([] { return false; }, std::chrono::milliseconds(400));  // the card fades in
  picture(currentCoach()->panel(), QStringLiteral("onboard-guide.png"));
  currentCoach()->close();
  // The standard defaults point at a local object, so they are cleared before it goes out of
  // scope.
  Defaults::setStandard(nullptr);
}

// The path runs from tap to overlay, pick, note panel, project chip, new project and saved note.
// Each step waits for the one before, because the next widget or value appears only after it.
TEST(OnboardingX11, WithNoProjectTheFirstKespIsSavedIntoAProjectMadeInTheNotePanel) {
  QString error;
  Session* session = Session::shared(true, &error);
  ASSERT_TRUE(session) << error.toStdString();
  TestApp app(*session);
  ASSERT_TRUE(app.ready());
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&defaults);

  // A board with nothing in it, on its own port.
  const int port = unusedPort();
  // Given to the server and to each client call, so both work with the same data folder.
  QProcessEnvironment boardEnv = QProcessEnvironment::systemEnvironment();
  boardEnv.insert(QStringLiteral("HOME"), dir.path());
  boardEnv.insert(QStringLiteral("KESP_HOME"), dir.filePath(QStringLiteral("data")));
  // The board's environment reaches only child processes. The flow under test runs in this
  // process, so the folder and port are set here too.
  qputenv("KESP_HOME", dir.filePath(QStringLiteral("data")).toUtf8());
  qputenv("KESP_BOARD_PORT", QByteArray::number(port));
  qputenv("KESP_NO_PROMPT", "1");
  QProcess board;
  board.setProcessEnvironment(boardEnv);
  board.setProcessChannelMode(QProcess::ForwardedChannels);
  board.start(kBoard, {QStringLiteral("serve"), QStringLiteral("--no-open"), QStringLiteral("--port"), QString::number(port)});
  ASSERT_TRUE(board.waitForStarted());
  // Runs one client command, for example "projects --json --port N", and parses its output. A
  // timeout or unreadable output gives an empty object, which callers see as a missing key or an
  // empty array.
  const auto boardList = [&](const QStringList& args) {
    QProcess p;
    p.setProcessEnvironment(boardEnv);
    p.start(kBoard, args + QStringList{QStringLiteral("--json"), QStringLiteral("--port"), QString::number(port)});
    if (!p.waitForFinished(5000)) {
      p.kill();
      p.waitForFinished();
      return QJsonObject();
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
  };
  // Waits for the key, not for entries: an empty board answers with an empty list, while a failed
  // call has no "projects" key at all.
  ASSERT_TRUE(waitUntil([&] { return boardList({QStringLiteral("projects")}).contains(QStringLiteral("projects")); }, kBoardBound))
      << "the board did not come up";
  ASSERT_TRUE(boardList({QStringLiteral("projects")}).value(QStringLiteral("projects")).toArray().isEmpty());

  Shortcuts shortcuts(defaults);
  TapKey tapKey(defaults, shortcuts);
  AppDelegate delegate(AppDelegate::Hooks{});
  // Starts from the application's own services, since this kesp must really reach the board; only
  // the overlay is replaced.
  KespFlow::Env env = kespFlowServices();
  env.makeOverlay = [&](std::shared_ptr<Snap>, bool, std::function<void(std::optional<Picked>)> done) {
    return std::make_unique<StandInOverlay>(std::move(done));
  };
  KespFlow flow(std::move(env));
  wireKespFlow(delegate, flow, tapKey, shortcuts);
  delegate.hooks.shortcuts.wire(delegate);
  tapKey.start();
  // The project chip's menu is answered by choosing "New project…".
  QStringList offered;
  // The shower is shared by all note panels, and this one captures a local list by reference,
  // hence the reset at the end of the test.
  NotePanel::menuShower() = [&](QMenu* menu) {
    // All labels are gathered before any action is triggered, so the later check and the failure
    // message have the whole menu.
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      offered << a->text();
    }
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("New project\u2026")) a->trigger();
  };

  // Tap, click: the stand-in overlay picks the point under the pointer.
  const QRectF frame = *platform::Windows::shared().window(app.windowId())->bounds;
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(frame.center().x()),
                                                  QString::number(frame.center().y())}));
  ASSERT_TRUE(tapControl());
  ASSERT_TRUE(waitUntil([&] { return flow.overlay != nullptr; }));
  Picked pick;
  pick.kind = Picked::Kind::window;
  pick.element = QStringLiteral("whole window");
  flow.overlay->complete(pick);
  // The wait begins before the panel exists, so each pointer is tested before it is used.
  ASSERT_TRUE(waitUntil([&] { return flow.note && flow.note->window() && flow.note->window()->isVisible(); }));
  QWidget* panel = flow.note->window();
  auto* chip = panel->findChild<ProjectChip*>();
  ASSERT_TRUE(chip);
  ASSERT_TRUE(waitUntil([&] { return chip->isVisible(); }));
  chip->onClick();
  // Searched afresh on each poll, because the field appears only after the menu choice. The
  // accessible name tells it from other line edits in the panel.
  const auto nameField = [&]() -> QLineEdit* {
    for (QLineEdit* e : panel->findChildren<QLineEdit*>())
      if (e->accessibleName() == QStringLiteral("Project name")) return e;
    return nullptr;
  };
  ASSERT_TRUE(waitUntil([&] { return nameField() != nullptr; })) << "offered: " << offered.join(", ").toStdString();
  EXPECT_TRUE(offered.contains(QStringLiteral("Add a code folder\u2026")));

  // A name, Return; a note, Return.
  QLineEdit* name = nameField();
  name->setText(QStringLiteral("Web shop"));
  pressReturn(name);
  // The chip has no id until the project exists, so a value here means the name was accepted.
  ASSERT_TRUE(waitUntil([&] { return chip->id().has_value(); }, kSaveBound)) << "no project was made";
  // Copied now, because the chip belongs to the panel, and the panel may be gone once the note is
  // saved.
  const QString project = *chip->id();
  auto* text = panel->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(text);
  text->setPlainText(QStringLiteral("The first kesp"));
  pressReturn(text);
  QJsonArray notes;
  const bool stored = waitUntil(
      [&] {
        // Asks the board through a separate client process, so a note counts only when the board
        // itself lists it.
        notes = boardList({QStringLiteral("list"), QStringLiteral("--project"), project}).value(QStringLiteral("notes")).toArray();
        return !notes.isEmpty();
      },
      kSaveBound);
  ASSERT_TRUE(stored) << "the kesp was not saved: " << (flow.note ? flow.note->hint().toStdString() : std::string("panel closed"));
  // Exactly one: a single Return must not store the note twice.
  ASSERT_EQ(notes.size(), 1);
  EXPECT_EQ(notes.first().toObject().value(QStringLiteral("text")).toString(), QStringLiteral("The first kesp"));
  // The note can be listed before the flow has finished its own work, so the flow is left to
  // settle before the board is stopped.
  EXPECT_TRUE(waitUntil([&] { return !flow.busy; }));

  NotePanel::menuShower() = nullptr;
  board.terminate();
  // The board gets five seconds to end by itself. After a kill the second wait collects the
  // process before its QProcess is destroyed.
  if (!board.waitForFinished(5000)) {
    board.kill();
    board.waitForFinished();
  }
  Defaults::setStandard(nullptr);
}
