#include "app/TapWarmUp.h"

#include "overlay/Overlay.h"
#include "overlay/OverlayPaint.h"

#include "platform/Accessibility.h"
#include "platform/Apps.h"
#include "platform/LaunchPages.h"
#include "platform/Permissions.h"
#include "platform/Screenshots.h"
#include "platform/Subscription.h"
#include "platform/Windows.h"
#include "platform/WorkPool.h"
#include "records/HeapTrim.h"
#include "talk/record/TalkRecorder.h"

#include <QApplication>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>

namespace {

// An application that does not answer holds the accessibility thread no
// longer than this for a warm-up nobody waits for.
constexpr auto kWarmTimeout = std::chrono::milliseconds(250);
// The warm-up starts this long after launch, once the tray icon is shown
// (under heavy load that takes hundreds of milliseconds).
constexpr auto kAfterLaunch = std::chrono::milliseconds(1000);
// How long the warm-up shows the empty ink panel (seconds): long enough for
// its first drawing under load.
constexpr double kInkShownFor = 0.5;
// The launch and the warm-up leave megabytes free in the heaps, which the
// allocator keeps for the next use (see HeapPolicy), and the libraries'
// tables of symbols the launch read: given back this long after the ink
// panel was shown, once it has been put away again.
constexpr auto kTrimAfterInk = std::chrono::milliseconds(1000);

void warmUp();

// Set when the application quits: the warm-up stops at its next step, so
// that the quit, which waits for the thread pool, is not held up by it.
std::atomic<bool> quitting{false};

std::mutex warmedMutex;
std::set<std::int32_t> warmedPids;

// One question into the application at the middle of one of its windows:
// the bus connection to it, its bridge and our reading code are then ready.
void meet(std::int32_t pid, const std::vector<platform::WindowInfo>& windows) {
  {
    std::lock_guard lock(warmedMutex);
    if (!warmedPids.insert(pid).second) return;
  }
  const platform::ax::Element app = platform::ax::applicationElement(pid);
  if (!app) return;
  platform::ax::Accessibility::shared().setMessagingTimeout(app, kWarmTimeout);
  for (const platform::WindowInfo& w : windows) {
    if (w.ownerPid != pid || !w.bounds) continue;
    const platform::ax::Element e = platform::ax::elementAtPosition(app, w.bounds->center());
    if (e) (void)platform::ax::attribute(e, QString::fromLatin1(platform::ax::kRole));
    break;
  }
  platform::ax::Accessibility::shared().setMessagingTimeout(app, platform::ax::kDefaultMessagingTimeout);
}

void meetAll(bool shots, bool accessibility) {
  const std::int32_t own = platform::Apps::shared().ownPid();
  const std::vector<platform::WindowInfo> windows = platform::Windows::shared().windowList();
  // The applications behind the windows (their desktop entries are read once).
  for (const platform::WindowInfo& w : windows) {
    if (quitting) return;
    if (w.ownerPid && *w.ownerPid != own) (void)platform::Apps::shared().application(*w.ownerPid);
  }
  // A tap shoots the display, and takes the window's picture as its part of
  // it: the shared memory of that one picture is made now and kept for the
  // taps.
  const auto displays = platform::Windows::shared().displays();
  if (!displays.empty() && shots && !quitting) {
    const platform::DisplayInfo& d = displays.front();
    (void)platform::Screenshots::shared().shootDisplay(d.id, {own}, d.frame.size().toSize());
  }
  if (!accessibility) return;
  for (const platform::WindowInfo& w : windows) {
    if (quitting) return;
    if (w.ownerPid && *w.ownerPid != own) meet(*w.ownerPid, windows);
  }
}

// The overlay's paint on a scratch picture of a display's size: the picture
// under the veil, an outline, a highlight with its label and a dragged box.
void warmOverlayPaint() {
  const auto displays = platform::Windows::shared().displays();
  if (displays.empty()) return;
  const QRectF frame = displays.front().frame;
  QImage background(frame.size().toSize(), QImage::Format_RGB32);
  if (background.isNull()) return;
  background.fill(Qt::black);
  QImage scratch(background.size(), QImage::Format_RGB32);
  OverlayScene scene;
  scene.activeFrame = QRectF(frame.center(), QSizeF(200, 120));
  scene.highlight = QRectF(frame.center() + QPointF(20, 20), QSizeF(80, 30));
  scene.label = QStringLiteral("AXButton 'Aa'");
  scene.drag = QRectF(frame.center(), QSizeF(40, 40));
  QPainter painter(&scratch);
  paintOverlay(painter, scene, ScreenMap{frame.topLeft(), 1.0}, frame.size(), background);
}

// Text as the overlay's hint bar draws it: the font files are found and read now.
void warmFonts() {
  QImage scratch(64, 32, QImage::Format_ARGB32_Premultiplied);
  scratch.fill(Qt::transparent);
  QPainter painter(&scratch);
  QFont font = QApplication::font();
  for (bool bold : {false, true}) {
    font.setBold(bold);
    painter.setFont(font);
    painter.drawText(QRectF(0, 0, 64, 32), QStringLiteral("Aa 1"));
  }
}

}  // namespace

namespace TapWarmUp {

void start() {
  // After the tray icon is up: nothing here is needed to show it.
  QTimer::singleShot(kAfterLaunch, qApp, [] { warmUp(); });
}

}  // namespace TapWarmUp

namespace {

void warmUp() {
  QObject::connect(qApp, &QCoreApplication::aboutToQuit, [] { quitting = true; });
  const bool shots = platform::screenRecordingGranted();
  const bool accessibility = platform::accessibilityGranted();
  // Text and paint here, on the main thread: the glyph caches the overlay
  // draws with are its thread's own. One step per turn of the event loop, so
  // that a quit or a tap meanwhile waits for one step at most.
  QTimer::singleShot(0, qApp, [] {
    warmFonts();
    QTimer::singleShot(0, qApp, [] {
      warmOverlayPaint();
      QTimer::singleShot(0, qApp, [] {
        Overlay::warmPanels();
        // Then at once the window server touches, once, the memory the panels
        // are drawn through and the screen they cover: the first tap may come
        // soon after launch, and under load this takes the server a tenth of
        // a second. (The ink panel below shows only where it draws, which a
        // tap's Control press never makes it do, so the server reads none of
        // its memory then.)
        if (!quitting) Overlay::warmPanelsOnServer();
        // The ink panel a Control press shows, in case a recording follows:
        // shown once, empty (nothing of it appears), as a press of Control
        // alone shows it, so that its window is made now rather than at the
        // first press; then kept hidden. Without a compositing manager it
        // paints only where ink shows, so its picture memory stays unwritten.
        QTimer::singleShot(0, qApp, [] {
          if (!quitting) TalkRecorder::shared().prewarm(kInkShownFor);
          QTimer::singleShot(kTrimAfterInk, qApp, [] {
            if (quitting) return;
            platform::workPool().start([] {
              // Every call of the program was bound as it loaded (it is
              // linked so), and the warm-up has opened what a tap opens:
              // the tables are read again only by a library opened later.
              // (Before the trim, which gives back what reading them took.)
              (void)platform::releaseLaunchTables();
              BoardMemory::trimHeap();
            });
          });
        });
      });
    });
  });
  platform::workPool().start([shots, accessibility] { meetAll(shots, accessibility); });
  // An application met for the first time when it comes to the front. The
  // subscription lives as long as the process (the desktop's own end).
  static auto* activations = new platform::Subscription();
  *activations = platform::Apps::shared().onActivate([](const platform::RunningApp& app) {
    {
      std::lock_guard lock(warmedMutex);
      if (warmedPids.count(app.pid)) return;
    }
    if (!platform::accessibilityGranted() || app.pid == platform::Apps::shared().ownPid()) return;
    const std::int32_t pid = app.pid;
    platform::workPool().start([pid] { meet(pid, platform::Windows::shared().windowList()); });
  });
}

}  // namespace
