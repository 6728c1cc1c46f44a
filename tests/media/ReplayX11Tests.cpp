// The recorder on a private X server: a window shows a number that grows
// twenty times a second, Replay records, and the clip must show those numbers.
#include "PatternSupport.h"

#include "media/Replay.h"
#include "media/Video.h"
#include "platform/Windows.h"
#include "platform/linux/LinuxPlatform.h"
#include "support/X11Session.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>

using namespace std::chrono_literals;

namespace {

// Runs the main queue until `done` or the time is up.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

void spin(std::chrono::milliseconds howLong) {
  waitFor([] { return false; }, howLong);
}

// A window of its own connection that shows a growing number as blocks.
class Counter {
 public:
  Counter(const QString& display, QRect at) : at_(at) {
    c_ = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {s->black_pixel, 1};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, std::int16_t(at.x()), std::int16_t(at.y()),
                      std::uint16_t(at.width()), std::uint16_t(at.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      s->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(c_, win_);
    white_ = xcb_generate_id(c_);
    black_ = xcb_generate_id(c_);
    xcb_create_gc(c_, white_, win_, XCB_GC_FOREGROUND, &s->white_pixel);
    xcb_create_gc(c_, black_, win_, XCB_GC_FOREGROUND, &s->black_pixel);
    xcb_flush(c_);
    thread_ = std::thread([this] { run(); });
  }
  ~Counter() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  int now() const { return n_.load(); }
  // The number the window showed at `when`: under load the window draws more
  // slowly than twenty a second, so a clip's numbers are checked against
  // what was on screen rather than against the clock.
  int shownAt(std::chrono::steady_clock::time_point when) const {
    std::lock_guard lock(historyLock_);
    int shown = 0;
    for (const auto& [at, n] : history_) {
      if (at > when) break;
      shown = n;
    }
    return shown;
  }

 private:
  void run() {
    while (!stop_) {
      const int n = n_.load() + 1;
      const int w = at_.width() / pattern::kBits;
      for (int i = 0; i < pattern::kBits; ++i) {
        const xcb_rectangle_t r{std::int16_t(i * w), 0, std::uint16_t(w), std::uint16_t(at_.height())};
        xcb_poly_fill_rectangle(c_, win_, (n >> i) & 1 ? white_ : black_, 1, &r);
      }
      xcb_aux_sync();
      n_ = n;
      {
        std::lock_guard lock(historyLock_);
        history_.emplace_back(std::chrono::steady_clock::now(), n);
      }
      std::this_thread::sleep_for(50ms);
    }
  }
  void xcb_aux_sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  QRect at_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t win_ = 0;
  xcb_gcontext_t white_ = 0, black_ = 0;
  std::atomic<int> n_{0};
  std::atomic<bool> stop_{false};
  mutable std::mutex historyLock_;
  std::vector<std::pair<std::chrono::steady_clock::time_point, int>> history_;
  std::thread thread_;
};

void warpPointer(const QString& display, QPoint to) {
  xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_warp_pointer(c, XCB_NONE, s->root, 0, 0, 0, 0, std::int16_t(to.x()), std::int16_t(to.y()));
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

// One X server for this test process, with the backend installed on it.
struct Desk {
  std::unique_ptr<testx11::Child> server;
  QString display;
  explicit Desk(const QStringList& args) {
    QString error;
    server = testx11::startXvfb(args, &display, &error);
    if (!server) return;
    qputenv("DISPLAY", display.toLocal8Bit());
  }
  // The backend is installed once a process, on the display of that moment:
  // a second desk in the same process would be read through the first one's
  // connection. ctest runs each of these tests in a process of its own.
  static bool installedBefore() {
    static bool installed = false;
    return std::exchange(installed, true);
  }
  void install() { platform::linux_x11::install(); }
};

std::optional<ClipFuture::Outcome> clipOf(Replay& r, double seconds) {
  std::optional<ClipFuture::Outcome> outcome;
  r.grab(std::nullopt, seconds)->get([&](const ClipFuture::Outcome& o) { outcome = o; });
  waitFor([&] { return outcome.has_value(); }, 10s);
  return outcome;
}

QString saved(const QTemporaryDir& dir, const ReplayClip& clip) {
  const QString path = dir.filePath(QStringLiteral("clip.mp4"));
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  f.write(clip.data);
  return path;
}

}  // namespace

TEST(ReplayOnXvfb, ClipOfTheLastTenSecondsShowsTheNumbersInOrder) {
  Desk desk({"-br"});
  if (!desk.server) GTEST_SKIP() << "Xvfb is missing";
  if (Desk::installedBefore()) GTEST_SKIP() << "the X11 backend of this process is an earlier test's: run it alone";
  desk.install();
  warpPointer(desk.display, QPoint(1200, 700));
  // 960 × 80 pixels at (40, 40) of a 1280 × 800 display: 720 × 60 at (30, 30) in the 960 × 600 frames.
  Counter counter(desk.display, QRect(40, 40, 960, 80));
  QTemporaryDir dir;
  Replay r(dir.filePath(QStringLiteral("replay")));
  std::vector<std::pair<bool, std::optional<QString>>> states;
  r.onState = [&](bool on, const std::optional<QString>& why) { states.emplace_back(on, why); };
  r.start();
  ASSERT_TRUE(waitFor([&] { return r.running(); }, 5s)) << (states.empty() ? "" : states.back().second->toStdString());
  EXPECT_EQ(r.size(), QSize(960, 600));

  spin(12s);
  const auto grabbedAt = std::chrono::steady_clock::now();
  const int shownAtGrab = counter.now();
  const auto outcome = clipOf(r, 10.0);
  ASSERT_TRUE(outcome);
  ASSERT_TRUE(outcome->ok()) << outcome->error().message.toStdString();
  const ReplayClip& clip = outcome->value();
  EXPECT_NEAR(clip.seconds, 10.0, 0.3);
  ASSERT_TRUE(clip.lastFrame);
  EXPECT_EQ(clip.lastFrame->size(), QSize(960, 600));

  auto reader = media::FrameReader::open(saved(dir, clip));
  ASSERT_TRUE(reader);
  const QRectF area(30, 30, 720, 60);
  int previous = -1, distinct = 0, first = -1;
  for (double t = 0; t < clip.seconds; t += 0.1) {
    const auto f = reader->frameAt(t);
    ASSERT_TRUE(f);
    const int n = pattern::read(f->image, area);
    if (first < 0) first = n;
    EXPECT_GE(n, previous) << "at " << t << " s";
    if (n != previous) ++distinct;
    previous = n;
  }
  // Twenty numbers a second on screen, ten frames a second recorded. A
  // loaded machine draws fewer and the recorder may drop frames to keep up,
  // so the count is against what was shown, with room for dropped frames.
  const int shownInClip = shownAtGrab - counter.shownAt(grabbedAt - std::chrono::milliseconds(qint64(clip.seconds * 1000)));
  EXPECT_GE(distinct, std::min(60, shownInClip * 3 / 10));
  EXPECT_NEAR(previous, shownAtGrab, 20);
  // The clip's first frame is what the window showed the clip's length before the grab.
  EXPECT_NEAR(first, counter.shownAt(grabbedAt - std::chrono::milliseconds(qint64(clip.seconds * 1000))), 30);

  r.stop();
  r.sync();
  EXPECT_FALSE(QFile::exists(r.dir()));
  EXPECT_EQ(states.back(), std::make_pair(false, std::optional<QString>()));
  const auto after = clipOf(r, 10.0);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->error().message, QStringLiteral("nothing recorded yet: give it a few seconds"));
}

TEST(ReplayOnXvfb, FollowsThePointerToTheOtherMonitor) {
  Desk desk({"-br", "-screen", "0", "1600x600x24"});
  if (!desk.server) GTEST_SKIP() << "Xvfb is missing";
  if (Desk::installedBefore()) GTEST_SKIP() << "the X11 backend of this process is an earlier test's: run it alone";
  // One wide screen as two monitors side by side.
  for (const QStringList& args : {QStringList{"--setmonitor", "left", "800/200x600/150+0+0", "screen"},
                                  QStringList{"--setmonitor", "right", "800/200x600/150+800+0", "none"}}) {
    QProcess xrandr;
    xrandr.start(QStringLiteral("xrandr"), args);
    ASSERT_TRUE(xrandr.waitForFinished(10000));
    ASSERT_EQ(xrandr.exitCode(), 0) << xrandr.readAllStandardError().toStdString();
  }
  desk.install();
  // The backend keeps its display list between reads and learns of the new
  // monitors from the server's notice, which may come after this process's
  // earlier X server's list was read.
  std::vector<platform::DisplayInfo> displays;
  ASSERT_TRUE(waitFor(
      [&] {
        displays = platform::Windows::shared().displays();
        return displays.size() == 2u;
      },
      20s))
      << displays.size() << " displays";
  const auto& right = displays[0].frame.x() > 0 ? displays[0] : displays[1];
  const auto& left = displays[0].frame.x() > 0 ? displays[1] : displays[0];
  warpPointer(desk.display, QPoint(400, 300));
  // On the right monitor only: 720 × 60 at (820, 100), so 864 × 72 at (24, 120) in its 960 × 720 frames.
  Counter counter(desk.display, QRect(820, 100, 720, 60));
  const QRectF area(24, 120, 864, 72);

  QTemporaryDir dir;
  Replay r(dir.filePath(QStringLiteral("replay")));
  r.start();
  ASSERT_TRUE(waitFor([&] { return r.running(); }, 5s));
  EXPECT_EQ(r.target(), QStringLiteral("d") + QString::number(left.id));
  EXPECT_EQ(r.size(), QSize(960, 720));
  spin(1500ms);
  warpPointer(desk.display, QPoint(1200, 300));
  // The display check runs every 2 s; a loaded machine may take longer.
  ASSERT_TRUE(waitFor([&] { return r.target() == QStringLiteral("d") + QString::number(right.id); }, 30s));
  spin(1500ms);

  const int shownAtGrab = counter.now();
  const auto outcome = clipOf(r, 10.0);
  ASSERT_TRUE(outcome && outcome->ok());
  auto reader = media::FrameReader::open(saved(dir, outcome->value()));
  ASSERT_TRUE(reader);
  const auto firstFrame = reader->frameAt(0);
  const auto lastFrame = reader->frameAt(outcome->value().seconds - 0.05);
  ASSERT_TRUE(firstFrame && lastFrame);
  EXPECT_EQ(pattern::read(firstFrame->image, area), 0);  // the left monitor shows nothing there
  // Within a second of the number on screen when the clip was asked for.
  EXPECT_NEAR(pattern::read(lastFrame->image, area), shownAtGrab, 20);
  r.stop();
}
