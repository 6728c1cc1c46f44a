// The snapshot on a real X11 desktop: a private Xvfb with a session bus and
// the accessibility bus, a small window of ours in another process, and the
// board program that stores the kesp made from the snapshot.
#include "support/QStringPrint.h"
#include "kesp/Context.h"
#include "capture/Note.h"
#include "platform/Permissions.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/X11Session.h"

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

// Follows a window drawn by another process from the display to a stored note. A test application
// reports its process and window ids, and a Snap is made from them. Capture and look-up answer
// through callbacks, so results that depend on another process are polled for with a limit before
// they are used. One test carries the snapshot through noteBody to the board over HTTP and reads
// the stored picture back. The other puts a second window over the first, moves it away and then
// adds a compositor, comparing what the snapshots show and name.
constexpr auto kStartLimit = 15s;     // a helper program coming up
constexpr auto kAppearLimit = 15s;    // the window and its elements showing up
constexpr auto kRequestLimit = 10s;   // one board request

// The shared test application's main window (support/testapp).
const QString kWindowTitle = QStringLiteral("Ostrevin Test Window");
const QString kButtonText = QStringLiteral("Press Me");
// The button's left top corner is at (200, 30) in the window and half its size is (60, 20). With
// the window at (100, 50) the centre on the desktop is (360, 100).
const QPointF kButtonInWindow(200 + 60, 30 + 20);  // the button's centre
const QPoint kSwatchInWindow(20 + 60, 20 + 40);     // inside the red swatch
const QColor kSwatchColour(200, 30, 40);

// The condition is called again and again until it holds, so it must bear repetition. Several
// callers assign a captured variable inside it and use the value of the last call afterwards.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  return testx11::waitUntil(done, limit);
}

// Posts when there is a body and gets otherwise. The HTTP status is not looked at: an error reply
// that is a JSON object comes back like any other, so callers check for the field they need. A
// reply that is empty, cut off or not an object gives nullopt.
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
  // The reply advances through this thread's event loop, so the wait has to keep that loop
  // running. A wait that runs out is not reported here: what has arrived is parsed, and a partial
  // text gives no object.
  waitFor([&] { return reply->isFinished(); }, kRequestLimit);
  const QJsonDocument doc = QJsonDocument::fromJson(reply->readAll());
  reply->deleteLater();
  if (!doc.isObject()) return std::nullopt;
  return doc.object();
}

// Skipping in SetUp keeps the test body from running, so the bodies may use session_ without a
// null check. The session is shared and not owned here, while the board process belongs to the
// fixture and goes with it, also when an assertion leaves the body early.
class ContextX11 : public testing::Test {
 protected:
  void SetUp() override {
    QString error;
    session_ = testx11::Session::shared(false, &error);
    if (!session_) GTEST_SKIP() << "no test desktop: " << error.toStdString();
    ASSERT_TRUE(platform::linux_x11::hasDisplay());
  }
  testx11::Session* session_ = nullptr;
  std::unique_ptr<testx11::Child> board_;
};

TEST_F(ContextX11, ASnapshotOfARealWindowMakesAKespTheBoardKeeps) {
  testx11::TestApp testApp(*session_);
  ASSERT_TRUE(testApp.ready()) << "the test application did not start";
  const qint64 pid = testApp.pid();
  const auto windowId = static_cast<platform::WindowId>(testApp.windowId());

  // The window server and the running applications know the window.
  std::optional<platform::RunningApp> app;
  // The process and its window become known at different moments, so both are asked on each poll.
  // The last value of app stays behind for Snap::make, and it is set whenever the condition held.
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
  QPointF windowOrigin;
  // windowOrigin stays (0, 0) when the window is not listed or has no bounds. The button is then
  // looked for at the wrong place and the wait below fails.
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
    if (w.id == windowId && w.bounds) windowOrigin = w.bounds->topLeft();
  const QPointF buttonCentre = windowOrigin + kButtonInWindow;
  AXElement button;
  // The application's element can be missing at first, which gives an empty button and another
  // poll. The label carries the role as well, as in AXButton 'Press Me', so it is searched for the
  // text and not compared with it.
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
  // A snapshot has two jobs, the capture here and the look-up further down. Each callback reports
  // its own end with finishOne, and ready() is expected once both have done so.
  snap->capture([&] {
    shot = true;
    snap->finishOne();
  });
  ASSERT_TRUE(waitFor([&] { return shot; }, kAppearLimit));
  ASSERT_TRUE(snap->image) << snap->captureError.value_or("no reason").toStdString();
  EXPECT_EQ(snap->imageFrame, snap->frame);
  // A point in the picture is the window's offset inside the picture plus the place in the window.
  // The offset is zero when the picture starts at the window's corner, which leaves (80, 60).
  const QPoint swatch = (windowOrigin - snap->imageFrame.topLeft()).toPoint() + kSwatchInWindow;
  EXPECT_EQ(snap->image->pixelColor(swatch).rgb(), kSwatchColour.rgb()) << "the window's own pixels";
  // On X11 the window's picture is its part of the display's one picture.
  ASSERT_TRUE(snap->fullImage);
  const QRect area((snap->imageFrame.topLeft() - snap->fullFrame.topLeft()).toPoint(), snap->image->size());
  EXPECT_EQ(*snap->image, snap->fullImage->copy(area));
  // constBits reads the address without detaching. The non-const bits() could copy the shared
  // pixels first, and the address would then say nothing about whether both pictures use one block
  // of memory.
  const uchar* display = snap->fullImage->constBits();
  EXPECT_TRUE(snap->image->constBits() >= display && snap->image->constBits() < display + snap->fullImage->sizeInBytes())
      << "one picture's memory serves both";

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
  // The pick's rectangle was given in desktop coordinates and the body holds it relative to the
  // window: the button's left edge is 260 - 60 = 200, wherever the window stands.
  EXPECT_EQ(body["rect"].toObject()["x"].toInt(), 200);
  ASSERT_TRUE(body["image"].toString().startsWith("data:image/jpeg;base64,"));

  // The board program keeps it with its pictures, element and title.
  const QString boardProgram = QStringLiteral(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board");
  if (!QFile::exists(boardProgram)) GTEST_SKIP() << "the board program is not built";
  // The first folder is the board's own home and the second the project the note goes to. Both
  // start empty, so the list read back can be expected to hold exactly one note.
  QTemporaryDir data, project;
  // Port 0: the board takes a port nobody else has and names it.
  board_ = std::make_unique<testx11::Child>(boardProgram, QStringList{"serve", "--no-open", "--port", "0"},
                                            QStringList{"KESP_HOME=" + data.path()});
  // This line tells both that the board accepts requests and where, as the port is unknown until
  // it is printed. What follows the prefix is used unchanged as the start of the request paths.
  const QByteArray listening = board_->readLine(kStartLimit);
  const QByteArray prefix = "ostrevin-board listening on ";
  ASSERT_TRUE(listening.startsWith(prefix)) << listening.toStdString();
  QNetworkAccessManager net;
  const QString base = QString::fromLatin1(listening.mid(prefix.size()));
  const auto added = request(net, base + "/__notes/projects/add", QJsonObject{{"path", project.path()}});
  ASSERT_TRUE(added && added->contains("id")) << (added ? QJsonDocument(*added).toJson().toStdString() : "no reply");
  const QString id = added->value("id").toString();
  const auto saved = request(net, base + "/__notes/p/" + id + "/", body);
  // The id is a JSON number, which Qt holds as a double. An error object without a numeric id
  // fails here and is printed.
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
  const QColor storedSwatch = stored.pixelColor(swatch);
  // The picture was sent as JPEG, which does not keep colours exactly, so red may lie between 192
  // and 208. The snapshot itself was compared exactly above.
  EXPECT_NEAR(storedSwatch.red(), kSwatchColour.red(), 8);
  EXPECT_NEAR(storedSwatch.green(), kSwatchColour.green(), 8);
}

}  // namespace

namespace {

// A window of another program moved over the shot window shows in its
// picture (no compositor keeps the window's own pixels): the snapshot and
// the kesp say which window lay over it; moved away, they say nothing.
class ContextCoveredX11 : public testx11::AppOnDesktop {};

// Both windows come from the same test application and have the same title, so they are told apart
// by window id. The steps build on one another: covered, then clear, then covered again under a
// compositing manager, compared with the clear picture.
TEST_F(ContextCoveredX11, TheKespSaysWhichWindowsLayOverTheScreenshot) {
  testx11::TestApp over(*session);
  ASSERT_TRUE(over.ready()) << "the second test application did not start";
  const auto shotId = static_cast<platform::WindowId>(app->windowId());
  const auto overId = static_cast<platform::WindowId>(over.windowId());
  std::optional<platform::RunningApp> shotApp;
  ASSERT_TRUE(waitFor([&] { return (shotApp = platform::Apps::shared().application(static_cast<std::int32_t>(app->pid()))).has_value(); },
                      kAppearLimit));
  // A window that is gone or has no bounds gives an empty rectangle. That is not valid, so
  // overlaps() answers false for it.
  const auto frameOf = [](platform::WindowId id) {
    const std::optional<platform::WindowInfo> w = platform::Windows::shared().window(id);
    return w && w->bounds ? *w->bounds : QRectF();
  };
  const auto overlaps = [&] {
    const QRectF a = frameOf(shotId), b = frameOf(overId);
    return a.isValid() && b.isValid() && a.intersected(b).isValid();
  };
  // A lower index is nearer the front, and -1 means the window is not listed. Callers check for >=
  // 0 first, because -1 would otherwise compare as in front of everything.
  const auto frontFirstIndex = [](platform::WindowId id) {
    const std::vector<platform::WindowInfo> list = platform::Windows::shared().windowList();
    for (std::size_t i = 0; i < list.size(); ++i)
      if (list[i].id == id) return static_cast<int>(i);
    return -1;
  };
  // Makes a new Snap on each call and runs the capture alone, as no look-up matters here. The
  // check is EXPECT because ASSERT cannot be used in a function that returns a value.
  const auto snapshot = [&] {
    auto snap = Snap::make(*shotApp, shotId);
    bool shot = false;
    snap->capture([&] { shot = true; });
    EXPECT_TRUE(waitFor([&] { return shot; }, kAppearLimit));
    return snap;
  };

  // The second window over the first one's middle, raised.
  const QRectF shotFrame = frameOf(shotId);
  ASSERT_TRUE(shotFrame.isValid());
  // Keeps the centre as one text, such as "340 210", that section() splits again for xdotool. The
  // same place is used in the compositor part. The second window's corner goes there, so it lies
  // over the lower right quarter.
  const QString at = QString::number(static_cast<int>(shotFrame.center().x())) + QLatin1Char(' ') +
                     QString::number(static_cast<int>(shotFrame.center().y()));
  ASSERT_TRUE(testx11::runTool("xdotool", {"windowmove", QString::number(overId), at.section(' ', 0, 0), at.section(' ', 1, 1)}));
  ASSERT_TRUE(testx11::runTool("xdotool", {"windowraise", QString::number(overId)}));
  ASSERT_TRUE(waitFor([&] { return overlaps() && frontFirstIndex(overId) >= 0 && frontFirstIndex(overId) < frontFirstIndex(shotId); },
                      kAppearLimit));
  auto covered = snapshot();
  ASSERT_TRUE(covered->image) << covered->captureError.value_or("no reason").toStdString();
  ASSERT_EQ(covered->coveredBy.size(), 1) << covered->coveredBy.join(", ").toStdString();
  EXPECT_TRUE(covered->coveredBy[0].contains(kWindowTitle)) << covered->coveredBy[0].toStdString();
  NoteInput input;
  input.text = "Covered";
  const QJsonObject body = noteBody(*covered, Picked{}, input, std::nullopt);
  EXPECT_TRUE(body["context"].toObject()["screenshotCovered"].toString().contains(covered->coveredBy[0]))
      << QJsonDocument(body["context"].toObject()).toJson().toStdString();

  // Moved clear of it, nothing lies over it.
  const QRectF clearAt = shotFrame.translated(shotFrame.width() + 40, 0);
  // The shift is the window's own width and 40 more: a window at x = 100 that is 480 wide ends at
  // 580, and the other goes to 620.
  ASSERT_TRUE(testx11::runTool("xdotool", {"windowmove", QString::number(overId), QString::number(static_cast<int>(clearAt.x())),
                                           QString::number(static_cast<int>(clearAt.y()))}));
  ASSERT_TRUE(waitFor([&] { return !overlaps(); }, kAppearLimit));
  auto clear = snapshot();
  ASSERT_TRUE(clear->image);
  EXPECT_TRUE(clear->coveredBy.isEmpty()) << clear->coveredBy.join(", ").toStdString();

  // With a compositing manager the window's own pixels are taken: the
  // window lying over it is neither in the picture nor named.
  if (QStandardPaths::findExecutable("xcompmgr").isEmpty()) GTEST_SKIP() << "xcompmgr is not installed";
  QProcess compositor;
  compositor.setEnvironment(session->environment());
  compositor.start("xcompmgr", {});
  ASSERT_TRUE(compositor.waitForStarted());
  // Stops the manager however the test is left, also by a failed ASSERT. It is declared after the
  // process it refers to, so it is destroyed first and the reference still holds. A manager that
  // ignores terminate for 5 seconds is killed.
  struct Stop {
    QProcess& p;
    ~Stop() {
      p.terminate();
      if (!p.waitForFinished(5000)) {
        p.kill();
        p.waitForFinished();
      }
    }
  } stop{compositor};
  // A started process has not yet taken over the screen. Shots count as the window's own once they
  // are no longer cut from the display's picture.
  ASSERT_TRUE(waitFor([] { return !platform::Screenshots::shared().windowShotIsDisplayPart(); }, kAppearLimit))
      << "the compositing manager did not take the screen";
  ASSERT_TRUE(testx11::runTool("xdotool", {"windowmove", QString::number(overId), at.section(' ', 0, 0), at.section(' ', 1, 1)}));
  ASSERT_TRUE(testx11::runTool("xdotool", {"windowraise", QString::number(overId)}));
  ASSERT_TRUE(waitFor([&] { return overlaps() && frontFirstIndex(overId) >= 0 && frontFirstIndex(overId) < frontFirstIndex(shotId); },
                      kAppearLimit));
  // The quarter the other window lies over shows what the window showed
  // alone. The manager owns its selection a moment before it has taken the
  // windows off the screen: until then a shot is still the screen's.
  const QImage alone = clear->image->convertToFormat(QImage::Format_RGB32);
  std::shared_ptr<Snap> own;
  int differ = -1, counted = 0;
  const bool ownPixels = waitFor(
      [&] {
        own = snapshot();
        if (!own->image || own->image->size() != alone.size()) return false;
        const QImage b = own->image->convertToFormat(QImage::Format_RGB32);
        differ = 0;
        counted = 0;
        // Compares the lower right quarter with 4 pixels left out along its edges. For 480 by 320
        // that is x from 244 to 475 and y from 164 to 315, or 232 * 152 = 35264 pixels.
        for (int y = alone.height() / 2 + 4; y < alone.height() - 4; ++y)
          for (int x = alone.width() / 2 + 4; x < alone.width() - 4; ++x, ++counted)
            if (alone.pixel(x, y) != b.pixel(x, y)) ++differ;
        // Up to 2 in 100 pixels may differ: of 35264, fewer than 705. The comparison is strict, so
        // an empty area with 0 of 0 does not pass.
        return differ < counted / 50;
      },
      kAppearLimit);
  EXPECT_TRUE(ownPixels) << differ << " of " << counted << " pixels differ where the other window lies";
  EXPECT_TRUE(own->coveredBy.isEmpty()) << own->coveredBy.join(", ").toStdString();
}

}  // namespace
