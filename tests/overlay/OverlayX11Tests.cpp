// The overlay on a real X11 desktop: Xvfb with openbox, the accessibility
// bus, the shared test application, and the overlay in a program of its own
// (probe/main.cpp) that the tests drive with the pointer and the keyboard.
#include "kesp/ContextAX.h"
#include "overlay/OverlayMenus.h"
#include "platform/Accessibility.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

using namespace std::chrono_literals;
namespace ax = platform::ax;

namespace {

constexpr auto kAnswerLimit = 10s;  // one answer of the probe
constexpr auto kSettle = 400ms;     // the desktop catching up with posted input
constexpr auto kBoxBound = 30s;  // a dragged box's items read over the accessibility bus, on a crowded machine
constexpr auto kTwoMonitorsBound = 120s;  // one whole run on the two-monitor desk

QString xy(QPointF p) { return QString::number(qRound(p.x())) + QLatin1Char(' ') + QString::number(qRound(p.y())); }

bool tool(const QStringList& args) { return testx11::runTool(QStringLiteral("xdotool"), args); }

void settle() {
  testx11::waitUntil([] { return false; }, kSettle);
}

// The frame of the first element of the application whose title is `title`.
std::optional<QRectF> elementFrame(qint64 pid, const QString& title) {
  std::optional<QRectF> found;
  testx11::waitUntil([&] {
    AXElement app = ax::applicationElement(std::int32_t(pid));
    std::deque<AXElement> queue{app};
    for (int visits = 0; !queue.empty() && visits < 400; ++visits) {
      AXElement e = queue.front();
      queue.pop_front();
      if (axString(e, ax::kTitle) == title) {
        found = axFrame(e);
        if (found) return true;
      }
      for (const AXElement& c : axChildren(e)) queue.push_back(c);
    }
    return false;
  });
  return found;
}

class Probe {
 public:
  Probe(const testx11::Session& session, const QStringList& extraEnv, const QString& folder)
      : child_(QStringLiteral(OSTREVIN_OVERLAY_PROBE), {folder},
               session.environment() + QStringList{"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1"} +
                   extraEnv) {
    ready_ = line().startsWith("ready");
  }
  bool ready() const { return ready_; }
  QByteArray line() { return child_.readLine(kAnswerLimit).trimmed(); }
  void send(const QByteArray& command) { child_.write(command + '\n'); }
  // Opens the overlay; the panels' frames in global points.
  std::vector<QRectF> open() {
    send("open");
    std::vector<QRectF> panels;
    for (QByteArray l = line(); !l.isEmpty() && l != "opened"; l = line()) {
      const auto w = l.split(' ');
      if (w.size() == 5 && w[0] == "panel") panels.emplace_back(w[1].toDouble(), w[2].toDouble(), w[3].toDouble(), w[4].toDouble());
    }
    line();  // how long opening took
    return panels;
  }
  // Opens the overlay as `first` does: the first frame as the server showed
  // it at once, the same panels painted again in full once the show's events
  // were handled, and whether the grabs held.
  struct First {
    QImage first, again;
    bool held = false;
  };
  std::optional<First> first() {
    send("first");
    for (QByteArray l = line(); !l.isEmpty(); l = line()) {
      const auto w = l.split(' ');
      if (w[0] != "first") continue;
      if (w.size() != 5) return std::nullopt;
      return First{QImage(QString::fromUtf8(w[1])).convertToFormat(QImage::Format_RGB32),
                   QImage(QString::fromUtf8(w[2])).convertToFormat(QImage::Format_RGB32), w[4] == "yes"};
    }
    return std::nullopt;
  }
  // Whether the overlay has taken the pointer's press, asked until it has.
  bool pressed() {
    return testx11::waitUntil([&] {
      send("pressed");
      return QString::fromUtf8(line()) == QStringLiteral("pressed yes");
    }, kBoxBound);
  }
  // Whether the dragged box shows every one of `labels`, asked until it does.
  bool boxShows(const QStringList& labels) {
    return testx11::waitUntil([&] {
      send("box");
      const QString l = QString::fromUtf8(line());
      if (!l.startsWith("box")) return false;
      const QStringList shown = l.mid(4).split('|');
      return std::all_of(labels.begin(), labels.end(), [&](const QString& x) { return shown.contains(x); });
    }, kBoxBound);
  }
  // The highlight once it shows `label`.
  std::optional<QRectF> highlightOf(const QString& label) {
    std::optional<QRectF> rect;
    testx11::waitUntil([&] {
      send("state");
      const QString l = QString::fromUtf8(line());
      if (!l.startsWith("state " + label + "|")) return false;
      const QStringList n = l.section('|', 1).split(' ');
      rect = QRectF(n[0].toDouble(), n[1].toDouble(), n[2].toDouble(), n[3].toDouble());
      return true;
    });
    return rect;
  }
  // The pick as the probe reports it; null when pointing ended with nothing.
  std::optional<QJsonObject> picked() {
    const QByteArray l = line();
    if (!l.startsWith("picked ")) return std::nullopt;
    return QJsonDocument::fromJson(l.mid(7)).object();
  }

 private:
  testx11::Child child_;
  bool ready_ = false;
};

QRectF rectOf(const QJsonValue& v) {
  const QJsonArray a = v.toArray();
  return QRectF(a[0].toDouble(), a[1].toDouble(), a[2].toDouble(), a[3].toDouble());
}

using testx11::isAccent;

// The desk as it shows now: the outline lies on the rectangle's edge.
// The overlay draws the outline on its own loop after it tells of the
// highlight, so the shot waits for the outline's left edge (bounded) before
// every point is checked.
void expectOutlineOn(const QRectF& r) {
  const int midY = qRound(r.height() / 2 + 6), midX = qRound(r.width() / 2 + 6);
  QImage shot;
  testx11::waitUntil([&] {
    shot = platform::Screenshots::shared().shootRect(r.adjusted(-6, -6, 6, 6)).image;
    return !shot.isNull() && isAccent(shot.pixelColor(6, midY));
  });
  ASSERT_FALSE(shot.isNull());
  EXPECT_TRUE(isAccent(shot.pixelColor(6, midY))) << shot.pixelColor(6, midY).name().toStdString();
  EXPECT_TRUE(isAccent(shot.pixelColor(qRound(r.width()) + 5, midY)));
  EXPECT_TRUE(isAccent(shot.pixelColor(midX, qRound(r.height()) + 5)));
  EXPECT_FALSE(isAccent(shot.pixelColor(midX - 20, midY)));  // inside: the element itself
}

// Where a fresh desk has the pointer: the middle of its screen.
QPointF pointerHome() {
  QRectF screen;
  for (const platform::DisplayInfo& d : platform::Windows::shared().displays()) screen |= d.frame;
  return screen.center();
}

struct Desk {
  testx11::Session* session = nullptr;
  std::unique_ptr<testx11::TestApp> app;
  QTemporaryDir folder;
  QString error;
  Desk() {
    session = testx11::Session::shared(true, &error);
    if (!session) return;
    // The tests of a program share its desk, and each starts with the
    // pointer where a fresh desk has it, as when it runs alone. Left where
    // the last test put it, the pointer would lie on the new application's
    // button as its window maps (the button starts out hovered), and the
    // test's own move there would wait for a motion that never comes.
    const QPointF home = pointerHome();
    EXPECT_TRUE(tool({"mousemove", QString::number(home.x()), QString::number(home.y())}));
    EXPECT_TRUE(testx11::waitUntil([&] { return platform::Windows::shared().pointer() == home; }))
        << "the pointer did not go to the middle of the screen";
    app = std::make_unique<testx11::TestApp>(*session);
  }
  bool ready() const { return session && app && app->ready(); }
};

}  // namespace

TEST(OverlayDesktop, OutlinesTheButtonUnderThePointerAndPicksIt) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  ASSERT_TRUE(button);
  ASSERT_TRUE(tool({"mousemove", "--sync", xy(button->center()).split(' ')[0], xy(button->center()).split(' ')[1]}));
  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  ASSERT_EQ(probe.open().size(), 1u);
  const auto highlight = probe.highlightOf("AXButton 'Press Me'");
  ASSERT_TRUE(highlight);
  EXPECT_EQ(*highlight, *button);
  expectOutlineOn(*button);

  ASSERT_TRUE(tool({"click", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick);
  EXPECT_EQ((*pick)["kind"].toString(), "point");
  EXPECT_EQ((*pick)["element"].toString(), "AXButton 'Press Me'");
  EXPECT_TRUE((*pick)["axPath"].toString().endsWith("> AXButton 'Press Me'"));
  EXPECT_EQ(rectOf((*pick)["rect"]), *button);
  // The click went to the overlay, not to the button.
  EXPECT_FALSE(desk.app->waitFor("clicked", 500ms));
}

// Qt's scale of our own windows (as Xft.dpi or QT_SCALE_FACTOR set it) changes
// the size of the overlay's chrome, never where its marks land: the outline
// on screen and the marks on the kesp's picture sit on the element's pixels.
TEST(OverlayDesktop, AtAScaleOtherThanOneTheOutlineAndMarksSitOnTheElement) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  ASSERT_TRUE(button);
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(button->center().x()), QString::number(button->center().y())}));
  Probe probe(*desk.session, {"QT_SCALE_FACTOR=1.5"}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  const auto panels = probe.open();
  ASSERT_EQ(panels.size(), 1u);
  EXPECT_EQ(panels[0], QRectF(0, 0, 1280, 800));
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  expectOutlineOn(*button);
  ASSERT_TRUE(tool({"click", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick);
  EXPECT_EQ(rectOf((*pick)["rect"]), *button);
  const QList<QByteArray> marks = probe.line().split(' ');
  ASSERT_EQ(marks.size(), 6) << "no marked picture";
  const QImage picture(QString::fromUtf8(marks[1]));
  const QRectF frame(marks[2].toDouble(), marks[3].toDouble(), marks[4].toDouble(), marks[5].toDouble());
  ASSERT_EQ(picture.size(), frame.size().toSize()) << "one pixel per point, never scaled twice";
  const QPointF edge = QPointF(button->left(), button->center().y()) - frame.topLeft();
  // The red frame runs along the element's edge (drawn a few pixels out).
  int red = 0;
  for (int dx = -8; dx <= 2; ++dx) {
    const QColor c = picture.pixelColor(edge.toPoint() + QPoint(dx, 0));
    red += c.red() > 180 && c.green() < 110 ? 1 : 0;
  }
  EXPECT_GT(red, 0);
}

// Run only by the test below, in a child whose desk is one wide screen that
// RandR splits into two monitors side by side.
TEST(OverlayTwoMonitorsX, DISABLED_PointsAtAWindowOnTheSecondMonitor) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  ASSERT_TRUE(testx11::runTool("xrandr", {"--setmonitor", "left", "1920/508x1080/286+0+0", "screen"}));
  ASSERT_TRUE(testx11::runTool("xrandr", {"--setmonitor", "right", "1280/339x1080/286+1920+0", "none"}));
  ASSERT_TRUE(tool({"windowmove", "--sync", QString::number(desk.app->windowId()), "2300", "300"}));
  std::optional<QRectF> button;
  ASSERT_TRUE(testx11::waitUntil([&] {
    button = elementFrame(desk.app->pid(), "Press Me");
    return button && button->left() > 1920;
  })) << "the window did not move to the second monitor";
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(button->center().x()), QString::number(button->center().y())}));
  const QString scale = qEnvironmentVariable("OSTREVIN_TEST_SCALE", "1");
  Probe probe(*desk.session, {"QT_SCALE_FACTOR=" + scale}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  const auto panels = probe.open();
  ASSERT_EQ(panels.size(), 2u);
  EXPECT_EQ(panels[0], QRectF(0, 0, 1920, 1080));
  EXPECT_EQ(panels[1], QRectF(1920, 0, 1280, 1080));
  const auto highlight = probe.highlightOf("AXButton 'Press Me'");
  ASSERT_TRUE(highlight);
  EXPECT_EQ(*highlight, *button);
  expectOutlineOn(*button);
  ASSERT_TRUE(tool({"click", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick);
  EXPECT_EQ(rectOf((*pick)["rect"]), *button);
  const QList<QByteArray> marks = probe.line().split(' ');
  ASSERT_EQ(marks.size(), 6) << "no marked picture";
  const QImage picture(QString::fromUtf8(marks[1]));
  const QRectF frame(marks[2].toDouble(), marks[3].toDouble(), marks[4].toDouble(), marks[5].toDouble());
  EXPECT_TRUE(frame.contains(*button)) << "the picture is of the window on the second monitor";
  ASSERT_EQ(picture.size(), frame.size().toSize());
  const QPointF edge = QPointF(button->left(), button->center().y()) - frame.topLeft();
  int red = 0;
  for (int dx = -8; dx <= 2; ++dx) {
    const QColor c = picture.pixelColor(edge.toPoint() + QPoint(dx, 0));
    red += c.red() > 180 && c.green() < 110 ? 1 : 0;
  }
  EXPECT_GT(red, 0) << "the red frame runs along the button on the picture";
}

TEST(OverlayDesktop, OnTwoMonitorsAWindowOnTheSecondIsOutlinedAndShotAtScaleOneAndOneAndAHalf) {
  for (const char* scale : {"1", "1.5"}) {
    testx11::Child child(QCoreApplication::applicationFilePath(),
                         {"--gtest_filter=OverlayTwoMonitorsX.DISABLED_PointsAtAWindowOnTheSecondMonitor",
                          "--gtest_also_run_disabled_tests"},
                         {"OSTREVIN_TEST_SCREEN=3200x1080x24", QStringLiteral("OSTREVIN_TEST_SCALE=") + scale});
    ASSERT_TRUE(child.started());
    QByteArray output;
    const QDeadlineTimer deadline(std::chrono::duration_cast<std::chrono::milliseconds>(kTwoMonitorsBound).count());
    while (!deadline.hasExpired()) {
      const QByteArray l = child.readLine(std::chrono::milliseconds(std::max<qint64>(1, deadline.remainingTime())));
      if (l.isEmpty() && !child.running()) break;
      output += l + '\n';
      if (l.startsWith("[  PASSED  ]") || l.startsWith("[  FAILED  ]")) break;
    }
    EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << "scale " << scale << ":\n" << output.toStdString();
  }
}

TEST(OverlayDesktop, ADragListsTheItemsInsideTheBox) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  const auto label = elementFrame(desk.app->pid(), "Hello label");
  ASSERT_TRUE(button && label);
  const QPointF from = button->topLeft() - QPointF(8, 8);
  const QPointF to(label->right() + 8, label->bottom() + 8);
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(from.x()), QString::number(from.y())}));
  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  probe.open();
  ASSERT_TRUE(tool({"mousedown", "1"}));
  // The overlay reads where the pointer is when it handles the press.
  ASSERT_TRUE(probe.pressed()) << "the overlay never took the press";
  for (int step = 1; step <= 8; ++step) {
    const QPointF p = from + (to - from) * step / 8.0;
    ASSERT_TRUE(tool({"mousemove", QString::number(qRound(p.x())), QString::number(qRound(p.y()))}));
  }
  // The person lets go once the box outlines what it holds: the passes over
  // the bus have read them, however long a crowded machine took.
  EXPECT_TRUE(probe.boxShows({"AXButton 'Press Me'", "AXStaticText 'Hello label'"})) << "the box never showed both";
  ASSERT_TRUE(tool({"mouseup", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick);
  EXPECT_EQ((*pick)["kind"].toString(), "region");
  const QStringList items = (*pick)["items"].toVariant().toStringList();
  EXPECT_TRUE(items.contains("AXButton 'Press Me'")) << items.join(", ").toStdString();
  EXPECT_TRUE(items.contains("AXStaticText 'Hello label'")) << items.join(", ").toStdString();
}

// The panels' first frame goes out as they show, before the event loop has
// handled the show: it must hold what a full paint after the show's events
// holds (the picture of the desk under the veil and the hint bar), and the
// pointer and the keyboard are held from then on, though the grabs' answers
// were read only later. A second overlay, in another program, finds them
// held, shows all the same, and says so.
TEST(OverlayDesktop, TheFirstFrameHoldsTheFullPaintAndTheInputIsHeldFromTheShow) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  const auto label = elementFrame(desk.app->pid(), "Hello label");
  ASSERT_TRUE(button && label);
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(button->center().x()), QString::number(button->center().y())}));
  // The label, unlike the button under the pointer, looks the same whether
  // or not the application has drawn its hover yet.
  const QImage desktop = platform::Screenshots::shared().shootRect(*label).image.convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(desktop.isNull());

  Probe holder(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(holder.ready());
  const auto frames = holder.first();
  ASSERT_TRUE(frames);
  EXPECT_TRUE(frames->held);
  ASSERT_FALSE(frames->first.isNull());
  ASSERT_EQ(frames->first.size(), frames->again.size());
  int differing = 0;
  for (int y = 0; y < frames->first.height(); ++y) {
    for (int x = 0; x < frames->first.width(); ++x) differing += frames->first.pixel(x, y) != frames->again.pixel(x, y);
  }
  EXPECT_EQ(differing, 0) << "the first frame is not the full paint";
  // The label shows as it is on the desk under the veil, a little darker.
  const QImage shown = frames->first.copy(label->toRect());
  ASSERT_EQ(shown.size(), desktop.size());
  int unveiled = 0;
  for (int y = 0; y < shown.height(); ++y) {
    for (int x = 0; x < shown.width(); ++x) {
      const QRgb d = desktop.pixel(x, y), s = shown.pixel(x, y);
      const auto near = [](int desk, int veiled) { return std::abs(desk * 240 / 255 - veiled) <= 1; };
      unveiled += !(near(qRed(d), qRed(s)) && near(qGreen(d), qGreen(s)) && near(qBlue(d), qBlue(s)));
    }
  }
  EXPECT_EQ(unveiled, 0);

  QTemporaryDir otherFolder;
  Probe second(*desk.session, {}, otherFolder.path());
  ASSERT_TRUE(second.ready());
  const auto secondFrames = second.first();
  ASSERT_TRUE(secondFrames);
  EXPECT_FALSE(secondFrames->held) << "the first overlay's grabs did not hold";
  EXPECT_FALSE(secondFrames->first.isNull());
}

TEST(OverlayDesktop, EscapeTwiceLeavesNothingOnScreen) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  ASSERT_TRUE(button);
  const QRectF corner = *button;
  const QImage before = platform::Screenshots::shared().shootRect(corner).image;
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(button->center().x()), QString::number(button->center().y())}));
  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  probe.open();
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  // A stroke makes the first Escape ask first.
  ASSERT_TRUE(tool({"keydown", "ctrl"}));
  for (int i = 0; i < 6; ++i) ASSERT_TRUE(tool({"mousemove", QString::number(400 + 10 * i), "500"}));
  ASSERT_TRUE(tool({"keyup", "ctrl"}));
  settle();
  EXPECT_NE(platform::Screenshots::shared().shootRect(corner).image, before) << "the veil covers the desk";
  ASSERT_TRUE(tool({"key", "Escape"}));
  settle();
  ASSERT_TRUE(tool({"key", "Escape"}));
  EXPECT_EQ(probe.line(), "picked none") << "the first Escape only arms, the second throws the kesp away";
  settle();
  EXPECT_EQ(platform::Screenshots::shared().shootRect(corner).image, before);
}

// Without a compositing manager the panel paints the picture of the tap over
// the whole screen. The application beneath must not be told that it is
// covered whole: programs stop what the person was looking at when told so
// (a browser hides its page and pauses a muted video). Nor after a
// pass-through, when the panels show again over the windows as they are then.
TEST(OverlayDesktop, WithoutACompositorTheWindowBeneathThePictureIsNeverToldItIsCoveredWhole) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  ASSERT_TRUE(button);
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(button->center().x()), QString::number(button->center().y())}));
  testx11::VisibilityWatch watch(desk.app->windowId());
  Probe probe(*desk.session, {"XDG_CONFIG_HOME=" + desk.folder.path()}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  const auto told = [&] {
    std::string all;
    for (int s : watch.states()) all += std::to_string(s) + " ";
    return all;
  };
  const auto passes = [&](const QByteArray& state) {
    return testx11::waitUntil([&] {
      probe.send("pass");
      return probe.line() == "pass " + state;
    });
  };
  probe.open();
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  EXPECT_EQ(told(), "1 ") << "told, oldest first (0 in view, 1 partly covered, 2 covered whole)";
  ASSERT_TRUE(tool({"key", "shift+Tab"}));
  ASSERT_TRUE(passes("on"));
  ASSERT_TRUE(tool({"key", "shift+Tab"}));
  ASSERT_TRUE(passes("off"));
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  const std::vector<int> states = watch.states();
  EXPECT_EQ(std::count(states.begin(), states.end(), 2), 0) << "told, oldest first: " << told();
  EXPECT_EQ(states.back(), 1) << told();
}

TEST(OverlayDesktop, PassThroughLetsAClickReachTheButtonAndShiftTabBringsPointingBack) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  ASSERT_TRUE(button);
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(button->center().x()), QString::number(button->center().y())}));
  Probe probe(*desk.session, {"XDG_CONFIG_HOME=" + desk.folder.path()}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  probe.open();
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  ASSERT_TRUE(tool({"key", "shift+Tab"}));
  ASSERT_TRUE(testx11::waitUntil([&] {
    probe.send("pass");
    return probe.line() == "pass on";
  }));
  // The press that turned passing on must not also turn it off again.
  settle();
  probe.send("pass");
  ASSERT_EQ(probe.line(), "pass on");
  ASSERT_TRUE(tool({"click", "1"}));
  EXPECT_TRUE(desk.app->waitFor("clicked"));
  ASSERT_TRUE(tool({"key", "shift+Tab"}));
  ASSERT_TRUE(testx11::waitUntil([&] {
    probe.send("pass");
    return probe.line() == "pass off";
  }));
  EXPECT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  ASSERT_TRUE(tool({"click", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick);
  EXPECT_EQ((*pick)["element"].toString(), "AXButton 'Press Me'");
}

// Without a compositing manager the panels paint the screen as it was at the
// tap; while the user works in the application it must show live, and the
// kesp's picture must be of the screen as pointing resumed.
TEST(OverlayDesktop, PassThroughShowsTheLiveApplicationAndResumingTakesThePictureAgain) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  const auto label = elementFrame(desk.app->pid(), "Hello label");
  ASSERT_TRUE(button && label);
  const auto shot = [](const QRectF& r) {
    return platform::Screenshots::shared().shootRect(r).image.convertToFormat(QImage::Format_RGB32);
  };
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(button->center().x()), QString::number(button->center().y())}));
  const QImage before = shot(*label);
  Probe probe(*desk.session, {"XDG_CONFIG_HOME=" + desk.folder.path()}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  probe.open();
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  settle();
  const QImage atTap = shot(*label);  // under the overlay's veil
  ASSERT_TRUE(tool({"key", "shift+Tab"}));
  ASSERT_TRUE(testx11::waitUntil([&] {
    probe.send("pass");
    return probe.line() == "pass on";
  }));
  // The panels first get out of the way: the label shows as the application
  // draws it, unchanged. Only then does it change, so that the next
  // difference is the application's own drawing, not the panels going.
  ASSERT_TRUE(testx11::waitUntil([&] { return shot(*label) == before; })) << "the screen stays frozen";
  desk.app->send("label Changed meanwhile");
  EXPECT_TRUE(testx11::waitUntil([&] { return shot(*label) != before; })) << "the application's change never shows";
  const QImage live = shot(*label);

  ASSERT_TRUE(tool({"key", "shift+Tab"}));
  ASSERT_TRUE(testx11::waitUntil([&] {
    probe.send("pass");
    return probe.line() == "pass off";
  }));
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  settle();
  EXPECT_NE(shot(*label), atTap) << "pointing goes on over the picture of the tap, not the screen as it is now";
  ASSERT_TRUE(tool({"click", "1"}));
  ASSERT_TRUE(probe.picked());
  const QList<QByteArray> marks = probe.line().split(' ');
  ASSERT_EQ(marks.size(), 6) << "no picture";
  const QRectF frame(marks[2].toDouble(), marks[3].toDouble(), marks[4].toDouble(), marks[5].toDouble());
  const QByteArray picturePath = probe.line().mid(8);
  const QImage picture = QImage(QString::fromUtf8(picturePath)).convertToFormat(QImage::Format_RGB32);
  ASSERT_FALSE(picture.isNull());
  EXPECT_EQ(picture.copy(label->translated(-frame.topLeft()).toRect()), live) << "the kesp's picture is the old screen";
}

TEST(OverlayDesktop, AStrokeShowsAsAStripAndTravelsWithThePick) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  ASSERT_TRUE(button);
  ASSERT_TRUE(tool({"mousemove", "--sync", "700", "500"}));
  Probe probe(*desk.session, {"XDG_CONFIG_HOME=" + desk.folder.path()}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  probe.open();
  settle();
  ASSERT_TRUE(tool({"keydown", "ctrl"}));
  settle();
  for (int x = 700; x <= 900; x += 20) {
    ASSERT_TRUE(tool({"mousemove", QString::number(x), "500"}));
    testx11::waitUntil([] { return false; }, 30ms);
  }
  ASSERT_TRUE(tool({"keyup", "ctrl"}));
  settle();
  // The strip: the band's blue across the stroke.
  const QImage strip = platform::Screenshots::shared().shootRect(QRectF(760, 490, 80, 20)).image;
  ASSERT_FALSE(strip.isNull());
  const QColor band = strip.pixelColor(40, 10);
  EXPECT_GT(band.blue(), 100) << band.name().toStdString();
  EXPECT_LT(band.red(), 90) << band.name().toStdString();
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(button->center().x()), QString::number(button->center().y())}));
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));
  ASSERT_TRUE(tool({"click", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick);
  EXPECT_EQ((*pick)["ink"].toInt(), 1);
}

TEST(OverlayDesktop, ADraggedBarReopensWhereItWasLeft) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const QStringList env{"XDG_CONFIG_HOME=" + desk.folder.path()};
  const auto barOf = [](Probe& probe) {
    probe.send("bar");
    const auto w = probe.line().split(' ');
    return w.size() == 5 ? QRectF(w[1].toDouble(), w[2].toDouble(), w[3].toDouble(), w[4].toDouble()) : QRectF();
  };
  QRectF dropped;
  {
    ASSERT_TRUE(tool({"mousemove", "--sync", "1000", "600"}));
    Probe probe(*desk.session, env, desk.folder.path());
    ASSERT_TRUE(probe.ready());
    probe.open();
    const QRectF bar = barOf(probe);
    ASSERT_FALSE(bar.isEmpty());
    const QPointF grip = bar.topLeft() + QPointF(6, bar.height() / 2);
    ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(grip.x()), QString::number(grip.y())}));
    ASSERT_TRUE(tool({"mousedown", "1"}));
    for (int i = 1; i <= 5; ++i) {
      ASSERT_TRUE(tool({"mousemove", QString::number(grip.x() - 40 * i), QString::number(grip.y() + 60 * i)}));
    }
    settle();
    ASSERT_TRUE(tool({"mouseup", "1"}));
    settle();
    dropped = barOf(probe);
    EXPECT_NEAR(dropped.x(), bar.x() - 200, 2);
    EXPECT_NEAR(dropped.y(), bar.y() + 300, 2);
    ASSERT_TRUE(tool({"mousemove", "--sync", "1000", "600"}));
    ASSERT_TRUE(tool({"key", "Escape"}));
    EXPECT_EQ(probe.line(), "picked none");
  }
  Probe next(*desk.session, env, desk.folder.path());
  ASSERT_TRUE(next.ready());
  next.open();
  EXPECT_EQ(barOf(next), dropped);
}

namespace {

// Elements read below `root`, at most, looking for one.
constexpr int kFindLimit = 4000;
// A GTK 4 application's first start (its tree over the bus) on a loaded desk.
constexpr auto kGtkAppearLimit = 30s;

// The frame of the first element of the process with that role and title.
std::optional<QRectF> frameOf(qint64 pid, const QString& role, const QString& title) {
  std::optional<QRectF> found;
  testx11::waitUntil(
      [&] {
        std::deque<AXElement> queue{ax::applicationElement(std::int32_t(pid))};
        for (int visits = 0; !queue.empty() && visits < kFindLimit; ++visits) {
          AXElement e = queue.front();
          queue.pop_front();
          if (axString(e, ax::kRole) == role && axString(e, ax::kTitle) == title) {
            found = axFrame(e);
            if (found) return true;
          }
          for (const AXElement& c : axChildren(e)) queue.push_back(c);
        }
        return false;
      },
      kGtkAppearLimit);
  return found;
}

std::optional<platform::WindowInfo> listedWindow(const QString& title) {
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
    if (w.ownerPid && w.title == title) return w;
  return std::nullopt;
}

// Waits for the window titled `title` and moves it to `at`; its listed entry.
std::optional<platform::WindowInfo> placeWindow(const QString& title, QPointF at) {
  std::optional<platform::WindowInfo> w;
  if (!testx11::waitUntil([&] { return (w = listedWindow(title)).has_value(); }, kGtkAppearLimit)) return std::nullopt;
  if (!tool({"windowmove", "--sync", QString::number(w->id), QString::number(at.x()), QString::number(at.y())})) return std::nullopt;
  testx11::waitUntil([&] { return (w = listedWindow(title)) && w->bounds && w->bounds->topLeft() != QPointF(0, 0); });
  return w;
}

// The box around the dark pixels (text, an icon) near `r` on the screen.
QRect inkAround(const QRectF& r) {
  const QRect around = r.adjusted(-12, -12, 12, 12).toRect();
  const QImage shot = platform::Screenshots::shared().shootRect(around).image;
  QRect ink;
  for (int y = 0; y < shot.height(); ++y)
    for (int x = 0; x < shot.width(); ++x)
      if (qGray(shot.pixel(x, y)) < 110) ink |= QRect(around.x() + x, around.y() + y, 1, 1);
  return ink;
}

QJsonObject kespLine(Probe& probe) {
  for (int i = 0; i < 3; ++i) {
    const QByteArray l = probe.line();
    if (l.startsWith("kesp ")) return QJsonDocument::fromJson(l.mid(5)).object();
  }
  return {};
}

}  // namespace

// GTK 4 reports its elements relative to its window: the button is still
// found under the pointer, outlined on its own pixels, and named in the kesp.
TEST(OverlayDesktop, AGtk4ButtonIsOutlinedOnItsPixelsAndNamedInTheKesp) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  testx11::Child gtk(QStringLiteral("gtk4-demo"), {}, desk.session->environment() + QStringList{"NO_AT_BRIDGE=0"});
  ASSERT_TRUE(gtk.started()) << "gtk4-demo could not be started";
  const auto window = placeWindow("GTK Demo", QPointF(150, 120));
  ASSERT_TRUE(window) << "no GTK Demo window";
  std::optional<QRectF> button;
  ASSERT_TRUE(testx11::waitUntil([&] {
    button = frameOf(gtk.pid(), "AXButton", "Search");
    return button && window->bounds->contains(*button);
  })) << "the Search button is not inside the window";
  // The button's icon is drawn in the middle of what the outline will show.
  const QRect ink = inkAround(*button);
  ASSERT_FALSE(ink.isEmpty()) << "no icon pixels near the button";
  EXPECT_NEAR(ink.center().x(), button->center().x(), 3);
  EXPECT_NEAR(ink.center().y(), button->center().y(), 3);

  // A box dragged over the button lists it, at the same place.
  const AXElement axApp = ax::applicationElement(std::int32_t(gtk.pid()));
  ax::Accessibility::shared().setMessagingTimeout(axApp, ax::kDefaultMessagingTimeout);
  const std::vector<AXItem> items = axItems(button->adjusted(-10, -10, 10, 10), axApp, {}, 1.0);
  EXPECT_TRUE(std::any_of(items.begin(), items.end(), [&](const AXItem& i) {
    return i.label == "AXButton 'Search'" && i.frame == *button;
  })) << items.size() << " items, none the Search button";

  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(qRound(button->center().x())), QString::number(qRound(button->center().y()))}));
  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  probe.open();
  const auto highlight = probe.highlightOf("AXButton 'Search'");
  ASSERT_TRUE(highlight) << "the hover found no Search button";
  EXPECT_EQ(*highlight, *button);
  expectOutlineOn(*button);

  ASSERT_TRUE(tool({"click", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick);
  EXPECT_EQ((*pick)["element"].toString(), "AXButton 'Search'");
  EXPECT_TRUE((*pick)["axPath"].toString().startsWith("AXWindow 'GTK Demo'")) << (*pick)["axPath"].toString().toStdString();
  EXPECT_TRUE((*pick)["axPath"].toString().endsWith("> AXButton 'Search'"));
  EXPECT_EQ(rectOf((*pick)["rect"]), *button);
  EXPECT_EQ(quint32((*pick)["window"].toDouble()), window->id);
  const QJsonObject kesp = kespLine(probe);
  EXPECT_EQ(kesp["element"].toString(), "AXButton 'Search'");
  EXPECT_EQ(kesp["area"].toString(), "GTK Demo");
  EXPECT_EQ(kesp["bundleId"].toString(), "org.gtk.Demo4");
}

// GTK 4 names a calculator's key whose accessible label is its label's text
// with that text twice ("7 7"): the hover, the pick and the kesp name it once.
TEST(OverlayDesktop, AGtk4CalculatorKeyIsNamedOnce) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  testx11::Child calculator(QStringLiteral("gnome-calculator"), {},
                            desk.session->environment() + QStringList{"NO_AT_BRIDGE=0", "GSETTINGS_BACKEND=memory"});
  ASSERT_TRUE(calculator.started()) << "gnome-calculator could not be started";
  const auto window = placeWindow("Calculator", QPointF(200, 120));
  ASSERT_TRUE(window) << "no Calculator window";
  std::optional<QRectF> seven;
  ASSERT_TRUE(testx11::waitUntil([&] {
    seven = frameOf(calculator.pid(), "AXButton", "7");
    return seven && window->bounds->contains(*seven);
  })) << "no key named 7 in the window";
  ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(qRound(seven->center().x())), QString::number(qRound(seven->center().y()))}));
  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  probe.open();
  ASSERT_TRUE(probe.highlightOf("AXButton '7'")) << "the hover found no key named 7";
  ASSERT_TRUE(tool({"click", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick);
  EXPECT_EQ((*pick)["element"].toString(), "AXButton '7'");
  EXPECT_EQ(kespLine(probe)["element"].toString(), "AXButton '7'");
}

// A dialog is what is pointed at where it covers another window: over
// another application's window and over its own application's.
TEST(OverlayDesktop, ADialogIsPointedAtOverAnotherApplicationAndOverItsOwn) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto main = listedWindow("Ostrevin Test Window");
  ASSERT_TRUE(main && main->bounds);
  const auto pointAt = [&](const platform::WindowInfo& dialog, qint64 pid, const QString& name) {
    ASSERT_EQ(dialog.layer, platform::layer::kModalPanel);
    std::optional<QRectF> button;
    ASSERT_TRUE(testx11::waitUntil([&] {
      button = frameOf(pid, "AXButton", name);
      return button && dialog.bounds->contains(*button);
    })) << "no " << name.toStdString() << " button in the dialog";
    ASSERT_TRUE(main->bounds->contains(button->center())) << "the dialog does not lie over the test window";
    ASSERT_TRUE(tool({"mousemove", "--sync", QString::number(qRound(button->center().x())),
                      QString::number(qRound(button->center().y()))}));
    Probe probe(*desk.session, {}, desk.folder.path());
    ASSERT_TRUE(probe.ready());
    probe.open();
    const QString label = "AXButton '" + name + "'";
    const auto highlight = probe.highlightOf(label);
    ASSERT_TRUE(highlight) << "the dialog's button is not what is outlined";
    EXPECT_EQ(*highlight, *button);
    ASSERT_TRUE(tool({"click", "1"}));
    const auto pick = probe.picked();
    ASSERT_TRUE(pick);
    EXPECT_EQ((*pick)["element"].toString(), label);
    EXPECT_EQ(quint32((*pick)["window"].toDouble()), dialog.id) << "the kesp is filed under the dialog";
    EXPECT_EQ(kespLine(probe)["area"].toString(), dialog.title);
  };
  {
    SCOPED_TRACE("another application's dialog");
    testx11::Child zenity(QStringLiteral("zenity"),
                          {"--question", "--title=Delete file", "--text=Delete it?", "--ok-label=Delete"},
                          desk.session->environment() + QStringList{"NO_AT_BRIDGE=0"});
    ASSERT_TRUE(zenity.started());
    const auto dialog = placeWindow("Delete file", main->bounds->topLeft() + QPointF(40, 40));
    ASSERT_TRUE(dialog && dialog->bounds);
    pointAt(*dialog, zenity.pid(), "Delete");
  }
  {
    SCOPED_TRACE("its own application's dialog");
    // Qt centres the test window's dialog over it.
    desk.app->send("dialog");
    std::optional<platform::WindowInfo> dialog;
    ASSERT_TRUE(testx11::waitUntil([&] { return (dialog = listedWindow("Test Dialog")).has_value(); }));
    pointAt(*dialog, desk.app->pid(), "OK");
  }
}

// Over the open overlay, an accessibility hit test of ostrevin's own
// application reaches the window of ours beneath the panels, as an assistive
// tool's would; a panel that answered for itself would hide it.
TEST(OverlayDesktop, AccessibilitySeesThroughThePanelsToOurWindowBeneath) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  probe.send("own");
  ASSERT_TRUE(probe.line().startsWith("own "));
  settle();  // the window manager places the window
  probe.send("own");
  const QList<QByteArray> own = probe.line().split(' ');
  ASSERT_EQ(own.size(), 6);
  const auto pid = std::int32_t(own[1].toInt());
  const QPointF beneath = QRectF(own[2].toDouble(), own[3].toDouble(), own[4].toDouble(), own[5].toDouble()).center();
  ASSERT_TRUE(tool({"mousemove", "--sync", xy(beneath).split(' ')[0], xy(beneath).split(' ')[1]}));
  const auto hitTitle = [&] {
    AXElement app = ax::applicationElement(pid);
    ax::Accessibility::shared().setMessagingTimeout(app, 2s);
    const AXElement hit = ax::elementAtPosition(app, beneath);
    return hit ? axString(hit, ax::kTitle).value_or(QString()) : QString();
  };
  ASSERT_EQ(hitTitle(), "Beneath") << "the button is found before any overlay";
  ASSERT_FALSE(probe.open().empty());
  settle();
  EXPECT_TRUE(testx11::waitUntil([&] { return hitTitle() == "Beneath"; })) << hitTitle().toStdString();
  probe.send("seethrough off");
  ASSERT_EQ(probe.line(), "seethrough off");
  EXPECT_NE(hitTitle(), "Beneath") << "the panels lie in front: without handing on they hide the window";
  probe.send("seethrough on");
  ASSERT_EQ(probe.line(), "seethrough on");
  EXPECT_EQ(hitTitle(), "Beneath");
  ASSERT_TRUE(tool({"key", "Escape"}));
  EXPECT_EQ(probe.line(), "picked none");
}

// Where no compositing manager runs, the recording's ink panel shows exactly
// what a translucent panel shows there, its pixels as if laid on black, inside
// its shape, and around the shape every pixel of the screen stays as it was:
// no dark fringe at the edges of a line, a strip, an outline or a label.
TEST(OverlayDesktop, WithoutACompositorTheInkPanelShowsItsPaintAsATranslucentOneDoesAndNothingAroundIt) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  const auto displays = platform::Windows::shared().displays();
  ASSERT_FALSE(displays.empty());
  const QRectF frame = displays.front().frame;
  const QImage beneath = platform::Screenshots::shared().shootRect(frame).image;
  ASSERT_FALSE(beneath.isNull());
  // Over the test window, whose widgets give every edge something to show
  // against.
  const QPointF corner = testx11::clientOrigin(desk.app->windowId());
  ASSERT_GE(corner.x(), 0);
  probe.send("ink " + xy(corner).toUtf8());
  const QList<QByteArray> answer = probe.line().split(' ');
  ASSERT_EQ(answer.size(), 3);
  ASSERT_EQ(answer[0], "ink");
  const QImage painted(QString::fromLocal8Bit(answer[1]));
  const QImage where(QString::fromLocal8Bit(answer[2]));
  ASSERT_EQ(painted.size(), beneath.size());
  ASSERT_EQ(where.size(), beneath.size());

  // The pixels within three of the shape, outside it: where a fringe would show.
  const int w = beneath.width(), h = beneath.height();
  constexpr int kReach = 3;
  std::vector<char> shown(std::size_t(w) * std::size_t(h)), near(shown.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) shown[std::size_t(y) * std::size_t(w) + std::size_t(x)] = qRed(where.pixel(x, y)) > 127;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (!shown[std::size_t(y) * std::size_t(w) + std::size_t(x)]) continue;
      for (int dy = -kReach; dy <= kReach; ++dy)
        for (int dx = -kReach; dx <= kReach; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if (nx >= 0 && ny >= 0 && nx < w && ny < h) near[std::size_t(ny) * std::size_t(w) + std::size_t(nx)] = 1;
        }
    }
  int inside = 0, around = 0, wrongInside = 0, wrongAround = 0;
  const bool same = testx11::waitUntil([&] {
    const QImage now = platform::Screenshots::shared().shootRect(frame).image;
    if (now.size() != beneath.size()) return false;
    inside = around = wrongInside = wrongAround = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t i = std::size_t(y) * std::size_t(w) + std::size_t(x);
        const QRgb seen = now.pixel(x, y) & 0xffffffu;
        if (shown[i]) {
          ++inside;
          if (seen != (painted.pixel(x, y) & 0xffffffu)) ++wrongInside;
        } else if (near[i]) {
          ++around;
          if (seen != (beneath.pixel(x, y) & 0xffffffu)) ++wrongAround;
        }
      }
    return wrongInside == 0 && wrongAround == 0;
  });
  EXPECT_TRUE(same) << wrongInside << " of " << inside << " shown pixels and " << wrongAround << " of " << around
                    << " pixels around them differ";
  EXPECT_GT(inside, 2000) << "the strokes, the strip and the outlines show";
  EXPECT_GT(around, 2000);
  int lit = 0;  // pixels around the shape that are not black: a dark fringe would show on them
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (near[std::size_t(y) * std::size_t(w) + std::size_t(x)] && !shown[std::size_t(y) * std::size_t(w) + std::size_t(x)] &&
          qGray(beneath.pixel(x, y)) > 60)
        ++lit;
  EXPECT_GT(lit, 1000);
}

namespace {

// The frame of the first element of `pid` with one of the roles.
std::optional<QRectF> frameOfRole(qint64 pid, const QStringList& roles) {
  std::optional<QRectF> found;
  testx11::waitUntil(
      [&] {
        std::deque<AXElement> queue{ax::applicationElement(std::int32_t(pid))};
        for (int visits = 0; !queue.empty() && visits < 400; ++visits) {
          AXElement e = queue.front();
          queue.pop_front();
          if (roles.contains(axString(e, ax::kRole).value_or(QString())) && (found = axFrame(e))) return true;
          for (const AXElement& c : axChildren(e)) queue.push_back(c);
        }
        return false;
      },
      30s);
  return found;
}

std::vector<QRectF> openMenusOf(qint64 pid) {
  std::vector<QRectF> out;
  for (const OpenMenus::Menu& m : OpenMenus::ofOthers(0))
    if (m.pid == pid) out.push_back(m.frame);
  return out;
}

}  // namespace

// A GTK menu holds the pointer and the keyboard while it is open: pointing
// over it offers its items as they were, the menu goes, and the click picks
// the item rather than reaching the menu.
TEST(OverlayDesktop, OverAnOpenGtkMenuTheItemIsPickedAndTheMenuCloses) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  testx11::Child zenity(QStringLiteral("zenity"),
                        {QStringLiteral("--forms"), QStringLiteral("--title=Trip"), QStringLiteral("--add-combo=Country"),
                         QStringLiteral("--combo-values=Argentina|Chile|Peru|Uruguay")},
                        desk.session->environment());
  ASSERT_TRUE(zenity.started());
  // The combo box is clicked where it is once the window manager placed the
  // window: Accessibility tells of it before the window is on the screen.
  std::optional<QRectF> combo;
  ASSERT_TRUE(testx11::waitUntil([&] {
    const auto window = listedWindow(QStringLiteral("Trip"));
    combo = frameOfRole(zenity.pid(), {QStringLiteral("AXPopUpButton"), QStringLiteral("AXComboBox")});
    return window && window->bounds && combo && window->bounds->contains(*combo);
  })) << "zenity's combo box did not show inside its window";
  ASSERT_TRUE(tool({"mousemove", "--sync", xy(combo->center()).split(' ')[0], xy(combo->center()).split(' ')[1]}));
  ASSERT_TRUE(tool({"click", "1"}));
  ASSERT_TRUE(testx11::waitUntil([&] { return !openMenusOf(zenity.pid()).empty(); })) << "the menu did not open";
  std::optional<QRectF> chile;
  ASSERT_TRUE(testx11::waitUntil([&] {
    for (const Target& t : OpenMenus::openMenuItems(ax::applicationElement(std::int32_t(zenity.pid())), openMenusOf(zenity.pid())))
      if (t.name == QStringLiteral("Chile")) chile = t.rect;
    return chile.has_value();
  })) << "the menu's items could not be read";
  ASSERT_TRUE(tool({"mousemove", "--sync", xy(chile->center()).split(' ')[0], xy(chile->center()).split(' ')[1]}));

  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  ASSERT_FALSE(probe.open().empty());
  EXPECT_TRUE(testx11::waitUntil([&] { return openMenusOf(zenity.pid()).empty(); })) << "the menu stayed open";
  const auto highlight = probe.highlightOf("AXMenuItem 'Chile'");
  ASSERT_TRUE(highlight) << "the item is not offered";
  EXPECT_EQ(*highlight, *chile);

  ASSERT_TRUE(tool({"click", "1"}));
  const auto pick = probe.picked();
  ASSERT_TRUE(pick) << "the click picked nothing";
  EXPECT_EQ((*pick)["kind"].toString(), "point");
  EXPECT_EQ((*pick)["element"].toString(), "AXMenuItem 'Chile'");
  EXPECT_EQ(rectOf((*pick)["rect"]), *chile);
  // The menu did not come back under the click.
  EXPECT_TRUE(openMenusOf(zenity.pid()).empty());
}

// The panels stay on every desktop; after a switch the overlay looks again
// at what is under the pointer now (another program's window there), and
// again after the switch back.
TEST(OverlayDesktop, ADesktopSwitchWhilePointingLooksAgainUnderThePointer) {
  Desk desk;
  if (!desk.ready()) GTEST_SKIP() << "no X11 desktop: " << desk.error.toStdString();
  const auto button = elementFrame(desk.app->pid(), "Press Me");
  ASSERT_TRUE(button);
  // A window of another program on the second desktop, where the button is on the first.
  testx11::Child other(QStringLiteral("zenity"), {QStringLiteral("--info"), QStringLiteral("--text=Elsewhere")},
                       desk.session->environment());
  ASSERT_TRUE(other.started());
  std::optional<platform::WindowInfo> window;
  ASSERT_TRUE(testx11::waitUntil(
      [&] {
        for (const platform::WindowInfo& w : platform::Windows::shared().windowList())
          if (w.ownerPid == other.pid() && w.onScreen && w.bounds && w.bounds->width() > 100) window = w;
        return window.has_value();
      },
      30s));
  // Its OK button goes where the pointer will be.
  const auto ok = frameOfRole(other.pid(), {QStringLiteral("AXButton")});
  ASSERT_TRUE(ok) << "zenity's button did not show through Accessibility";
  const QString id = QString::number(window->id);
  const QPointF corner = window->bounds->topLeft() + (button->center() - ok->center());
  ASSERT_TRUE(tool({"windowmove", "--sync", id, xy(corner).split(' ')[0], xy(corner).split(' ')[1]}));
  ASSERT_TRUE(tool({"set_desktop_for_window", id, "1"}));
  ASSERT_TRUE(tool({"mousemove", "--sync", xy(button->center()).split(' ')[0], xy(button->center()).split(' ')[1]}));
  Probe probe(*desk.session, {}, desk.folder.path());
  ASSERT_TRUE(probe.ready());
  ASSERT_FALSE(probe.open().empty());
  ASSERT_TRUE(probe.highlightOf("AXButton 'Press Me'"));

  ASSERT_TRUE(tool({"set_desktop", "1"}));
  QByteArray seen;
  const bool away = testx11::waitUntil([&] {
    probe.send("state");
    seen = probe.line();
    return !seen.startsWith("state AXButton 'Press Me'|");
  });
  EXPECT_TRUE(away) << "the overlay still outlines a button of the desktop left behind";
  EXPECT_TRUE(seen.startsWith("state AXButton 'OK'|")) << seen.toStdString();
  ASSERT_TRUE(tool({"set_desktop", "0"}));
  EXPECT_TRUE(probe.highlightOf("AXButton 'Press Me'")) << "back on its desktop, the button is not outlined again";
}
