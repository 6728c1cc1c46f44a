// The snapshot on a real X11 desktop: a private Xvfb with a session bus and
// the accessibility bus, a small window of ours in another process, and the
// board program that stores the kesp made from the snapshot.
#include "ContextTestSupport.h"
#include "capture/Context.h"
#include "capture/Note.h"
#include "platform/Permissions.h"
#include "platform/linux/LinuxPlatform.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

using namespace std::chrono_literals;

namespace {

constexpr auto kStartLimit = 15s;     // a helper program coming up
constexpr auto kStopLimit = 3s;       // a helper program going away
constexpr auto kAppearLimit = 15s;    // the window and its elements showing up
constexpr auto kRequestLimit = 10s;   // one board request
constexpr auto kServeLimit = 120s;    // the test window's whole life

const QString kWindowTitle = QStringLiteral("Snap test window");
const QString kButtonText = QStringLiteral("Press me");
const QColor kWindowColour(30, 160, 90);
const char kWindowSwitch[] = "OSTREVIN_CAPTURE_TEST_WINDOW";

// The test window, run in a second copy of this test program on the test
// desktop: a coloured top-level window with one button. It prints its window
// number and lives until its standard input closes.
TEST(ContextX11Window, DISABLED_TestWindow) {
  if (!qEnvironmentVariableIsSet(kWindowSwitch)) GTEST_SKIP() << "only run as the test window";
  QWidget window;
  window.setWindowTitle(kWindowTitle);
  window.setGeometry(120, 90, 480, 320);
  window.setAutoFillBackground(true);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, kWindowColour);
  window.setPalette(palette);
  QPushButton button(kButtonText, &window);
  button.setGeometry(40, 40, 160, 48);
  window.show();
  QElapsedTimer shown;
  shown.start();
  while (!window.isVisible() && shown.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  std::printf("ready %llu\n", static_cast<unsigned long long>(window.winId()));
  std::fflush(stdout);

  QEventLoop loop;
  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &loop, [&] {
    char buffer[64];
    if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) loop.quit();
  });
  QTimer::singleShot(kServeLimit, &loop, &QEventLoop::quit);
  loop.exec();
}

// A helper program in a process group of its own, stopped (the whole group)
// and reaped when it goes.
class Helper {
 public:
  Helper(const QString& program, const QStringList& args, const QStringList& env = {}) {
    QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
    for (const QString& kv : env) e.insert(kv.section(u'=', 0, 0), kv.section(u'=', 1));
    process_.setProcessEnvironment(e);
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.setStandardErrorFile(QProcess::nullDevice());
    process_.setChildProcessModifier([] { ::setpgid(0, 0); });
    process_.start(program, args);
    started_ = process_.waitForStarted(static_cast<int>(std::chrono::milliseconds(kStartLimit).count()));
  }
  ~Helper() { stop(); }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  bool started() const { return started_; }
  qint64 pid() const { return process_.processId(); }
  QByteArray readLine(std::chrono::milliseconds limit) {
    QElapsedTimer t;
    t.start();
    while (!process_.canReadLine() && t.elapsed() < limit.count() && process_.state() == QProcess::Running)
      process_.waitForReadyRead(100);
    return process_.canReadLine() ? process_.readLine().trimmed() : QByteArray();
  }
  void stop() {
    if (!started_) return;
    started_ = false;
    process_.closeWriteChannel();
    const qint64 group = process_.processId();
    if (group > 0) ::kill(-static_cast<pid_t>(group), SIGTERM);
    if (!process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStopLimit).count()))) {
      if (group > 0) ::kill(-static_cast<pid_t>(group), SIGKILL);
      process_.waitForFinished(static_cast<int>(std::chrono::milliseconds(kStopLimit).count()));
    }
  }

 private:
  QProcess process_;
  bool started_ = false;
};

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() >= limit.count()) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(20);
  }
  return true;
}

int freePort() {
  QTcpServer probe;
  return probe.listen(QHostAddress::LocalHost, 0) ? probe.serverPort() : 0;
}

std::optional<QJsonObject> request(QNetworkAccessManager& net, const QString& url,
                                   const std::optional<QJsonObject>& body = std::nullopt) {
  QNetworkRequest r{QUrl(url)};
  r.setTransferTimeout(static_cast<int>(std::chrono::milliseconds(kRequestLimit).count()));
  QNetworkReply* reply;
  if (body) {
    r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    reply = net.post(r, QJsonDocument(*body).toJson(QJsonDocument::Compact));
  } else {
    reply = net.get(r);
  }
  waitFor([&] { return reply->isFinished(); }, kRequestLimit);
  const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
  reply->deleteLater();
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

class ContextX11 : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "dbus-daemon"})
      if (QStandardPaths::findExecutable(tool).isEmpty()) GTEST_SKIP() << tool << " is not installed";
    if (!QFile::exists(kBusLauncher)) GTEST_SKIP() << "the accessibility bus launcher is not installed";

    xvfb_ = std::make_unique<Helper>("Xvfb", QStringList{"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten",
                                                         "tcp", "+extension", "MIT-SHM", "+extension", "RANDR"});
    const QByteArray number = xvfb_->started() ? xvfb_->readLine(kStartLimit) : QByteArray();
    ASSERT_FALSE(number.isEmpty()) << "Xvfb did not start";
    display_ = ":" + QString::fromLatin1(number);
    bus_ = std::make_unique<Helper>("dbus-daemon", QStringList{"--session", "--nofork", "--nopidfile", "--print-address=1"});
    busAddress_ = QString::fromLatin1(bus_->started() ? bus_->readLine(kStartLimit) : QByteArray());
    ASSERT_FALSE(busAddress_.isEmpty()) << "the session bus did not start";
    // From here on this process talks to the test desktop only.
    qputenv("DISPLAY", display_.toLatin1());
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toLatin1());
    qunsetenv("AT_SPI_BUS_ADDRESS");
    atspi_ = std::make_unique<Helper>(kBusLauncher, QStringList{"--launch-immediately"}, environment());
    QDBusConnection bus = QDBusConnection::connectToBus(busAddress_, QStringLiteral("capture-test"));
    ASSERT_TRUE(waitFor([&] { return bus.interface() && bus.interface()->isServiceRegistered("org.a11y.Bus").value(); },
                        kStartLimit))
        << "the accessibility bus did not start";
    platform::linux_x11::install();
    ASSERT_TRUE(platform::linux_x11::hasDisplay());
    ASSERT_TRUE(platform::Permissions::shared().request(platform::Permission::accessibility));
  }
  void TearDown() override {
    window_.reset();
    board_.reset();
    atspi_.reset();
    bus_.reset();
    xvfb_.reset();
  }
  QStringList environment() const {
    return {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
  }
  // Starts the test window; its process id and window number.
  std::pair<qint64, platform::WindowId> startWindow() {
    window_ = std::make_unique<Helper>(
        QCoreApplication::applicationFilePath(),
        QStringList{"--gtest_filter=ContextX11Window.DISABLED_TestWindow", "--gtest_also_run_disabled_tests"},
        environment() + QStringList{QString(kWindowSwitch) + "=1", "QT_QPA_PLATFORM=xcb",
                                    "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1", "QT_ACCESSIBILITY=1", "NO_AT_BRIDGE=0"});
    QByteArray line;
    for (int i = 0; i < 50 && !line.startsWith("ready "); ++i) {
      line = window_->readLine(kStartLimit);
      if (line.isEmpty()) break;
    }
    if (!line.startsWith("ready ")) return {0, 0};
    return {window_->pid(), static_cast<platform::WindowId>(line.mid(6).toULongLong())};
  }

  static inline const QString kBusLauncher = QStringLiteral("/usr/libexec/at-spi-bus-launcher");
  std::unique_ptr<Helper> xvfb_, bus_, atspi_, window_, board_;
  QString display_, busAddress_;
};

TEST_F(ContextX11, ASnapshotOfARealWindowMakesAKespTheBoardKeeps) {
  const auto [pid, windowId] = startWindow();
  ASSERT_GT(pid, 0) << "the test window did not start";

  // The window server and the running applications know the window.
  std::optional<platform::RunningApp> app;
  ASSERT_TRUE(waitFor(
      [&] {
        app = platform::Apps::shared().application(static_cast<std::int32_t>(pid));
        if (!app) return false;
        for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
          if (w.ownerPid == pid && w.title == kWindowTitle) return true;
        return false;
      },
      kAppearLimit));

  // Its Accessibility tree is there once the button can be found.
  const QPointF buttonCentre(120 + 40 + 80, 90 + 40 + 24);
  AXElement button;
  ASSERT_TRUE(waitFor(
      [&] {
        const AXElement axApp = platform::ax::applicationElement(static_cast<std::int32_t>(pid));
        button = axApp ? platform::ax::elementAtPosition(axApp, buttonCentre) : AXElement();
        return button && axLabel(button).contains(kButtonText);
      },
      kAppearLimit))
      << "no element at the button";

  auto snap = Snap::make(*app, windowId);
  EXPECT_EQ(snap->windowID, windowId);
  EXPECT_EQ(snap->title, kWindowTitle);
  EXPECT_NEAR(snap->frame.width(), 480, 2);
  EXPECT_NEAR(snap->frame.height(), 320, 2);

  bool shot = false;
  snap->capture([&] {
    shot = true;
    snap->finishOne();
  });
  ASSERT_TRUE(waitFor([&] { return shot; }, kAppearLimit));
  ASSERT_TRUE(snap->image) << snap->captureError.value_or("no reason").toStdString();
  EXPECT_EQ(snap->imageFrame, snap->frame);
  const QColor corner = snap->image->pixelColor(snap->image->width() - 10, snap->image->height() - 10);
  EXPECT_EQ(corner.rgb(), kWindowColour.rgb()) << "the window's own pixels";
  const QPointF buttonInPicture = buttonCentre - snap->imageFrame.topLeft();
  EXPECT_NE(snap->image->pixelColor(buttonInPicture.toPoint()).rgb(), kWindowColour.rgb()) << "the button shows";

  bool looked = false;
  snap->lookUp(true, [&] {
    looked = true;
    snap->finishOne();
  });
  ASSERT_TRUE(waitFor([&] { return looked; }, kAppearLimit));
  EXPECT_TRUE(snap->ready());

  // The path from the window down names the button.
  const std::vector<AXElement> chain = axChain(button);
  const QString path = axPath(chain);
  EXPECT_TRUE(path.endsWith("AXButton '" + kButtonText + "'")) << path.toStdString();
  EXPECT_TRUE(path.contains(kWindowTitle)) << path.toStdString();
  const std::optional<QRectF> buttonFrame = axFrame(button);
  ASSERT_TRUE(buttonFrame);
  EXPECT_NEAR(buttonFrame->center().x(), buttonCentre.x(), 3);

  Picked pick;
  pick.kind = Picked::Kind::point;
  pick.point = buttonCentre;
  pick.rect = *buttonFrame;
  pick.element = axLabel(button);
  pick.axPath = path;
  pick.axElement = button;
  NoteInput input;
  input.text = "The button is too green";
  const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
  EXPECT_EQ(body["area"].toString(), kWindowTitle);
  EXPECT_EQ(body["element"].toString(), "AXButton '" + kButtonText + "'");
  EXPECT_EQ(body["rect"].toObject()["x"].toInt(), 40);
  ASSERT_TRUE(body["image"].toString().startsWith("data:image/jpeg;base64,"));

  // The board program keeps it with its pictures, element and title.
  const QString boardProgram = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board");
  if (!QFile::exists(boardProgram)) GTEST_SKIP() << "the board program is not built";
  QTemporaryDir data, project;
  const int port = freePort();
  ASSERT_GT(port, 0);
  board_ = std::make_unique<Helper>(boardProgram, QStringList{"serve", "--no-open", "--port", QString::number(port)},
                                    QStringList{"KESP_HOME=" + data.path()});
  ASSERT_EQ(board_->readLine(kStartLimit).startsWith("ostrevin-board listening"), true);
  QNetworkAccessManager net;
  const QString base = QStringLiteral("http://127.0.0.1:%1").arg(port);
  const auto added = request(net, base + "/__notes/projects/add", QJsonObject{{"path", project.path()}});
  ASSERT_TRUE(added && added->contains("id")) << (added ? QJsonDocument(*added).toJson().toStdString() : "no reply");
  const QString id = added->value("id").toString();
  const auto saved = request(net, base + "/__notes/p/" + id + "/", body);
  ASSERT_TRUE(saved && saved->value("id").isDouble()) << (saved ? QJsonDocument(*saved).toJson().toStdString() : "");
  const auto listed = request(net, base + "/__notes/p/" + id + "/list");
  ASSERT_TRUE(listed);
  const QJsonArray notes = listed->value("notes").toArray();
  ASSERT_EQ(notes.size(), 1) << QJsonDocument(*listed).toJson().toStdString();
  const QJsonObject kept = notes[0].toObject();
  EXPECT_EQ(kept["area"].toString(), kWindowTitle);
  EXPECT_EQ(kept["element"].toString(), "AXButton '" + kButtonText + "'");
  EXPECT_EQ(kept["text"].toString(), input.text);
  // The marked screenshot is a file of the project, with the window's pixels.
  const QImage stored(QDir(project.path()).filePath(kept["shot"].toString()));
  ASSERT_FALSE(stored.isNull()) << QJsonDocument(kept).toJson().toStdString();
  EXPECT_EQ(stored.size(), snap->image->size());
  const QColor storedCorner = stored.pixelColor(stored.width() - 10, stored.height() - 10);
  EXPECT_NEAR(storedCorner.green(), kWindowColour.green(), 8);
  EXPECT_NEAR(storedCorner.red(), kWindowColour.red(), 8);
}

}  // namespace
