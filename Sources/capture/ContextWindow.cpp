/*
 * Chooses the window a snapshot is about, then takes its picture. findWindow sets the window's id,
 * frame and title from the window server's list and the accessibility tree, and capture relies on
 * that id and frame, so the choice has to come first. capture tries a piece of the display's
 * picture, then a shot of the window alone, then the display under the pointer; where screen
 * recording is allowed it leaves either a picture with its frame or an error text. Display
 * pictures go through Snap::shootDisplay, which uses up a picture begun earlier on a worker if it
 * still matches.
 */
#include "capture/WindowPick.h"
#include "kesp/Context.h"
#include "platform/BoardLogFile.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/Screenshots.h"
#include "platform/ThreadSlice.h"
#include "platform/WorkPool.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace {

// On a display of 1920 by 1080 a raised window has to cover at least 1152 by 648.
constexpr double kRaisedCover = 0.6;    // of a display's width and height
constexpr double kMinAlpha = 0.01;
constexpr double kMinSide = 40;         // points
constexpr double kContentShare = 0.25;  // of the chosen frame's width and height
// Scales closer than this are one: a window's pixels then lie on its display's.
constexpr double kSameScale = 1e-6;
// A picture begun at the tap is waited for this long at most, then taken again.
constexpr auto kShotAheadWait = std::chrono::seconds(2);

// A display's picture at `pixels`, without this program's own windows.
platform::Shot shootWithoutOurs(platform::DisplayId id, QSize pixels) {
  return platform::Screenshots::shared().shootDisplay(id, {platform::Apps::shared().ownPid()}, pixels);
}

// Whole values print without a fraction, and the 1e15 bound keeps the cast to an integer in range.
// Everything else, NaN and infinity included, prints in the shortest form that reads back as the
// same number.
QString number(double v) {
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return QString::number(static_cast<qint64>(v));
  return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString rectText(const QRectF& r) {
  return QStringLiteral("(%1, %2, %3, %4)").arg(number(r.x()), number(r.y()), number(r.width()), number(r.height()));
}

// The right and bottom edges are outside, so a point on the border of two displays belongs to one
// of them: with displays at 0 to 1920 and 1920 to 3840, x = 1920 is on the second.
// QRectF::contains would accept both.
bool holds(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

// Fractions are cut off, not rounded: 1000.5 points at scale 1.5 make 1500 pixels. A picture begun
// ahead is matched by this size, so asking and comparing must both go through here.
QSize pixelSize(const QRectF& frame, double scale) {
  return QSize(static_cast<int>(std::trunc(frame.width() * scale)), static_cast<int>(std::trunc(frame.height() * scale)));
}

struct RaisedWindow {
  int layer;
  ListedWindow window;
};

// A null element gives no title, so callers can pass the result of a look-up unchecked.
std::optional<QString> axTitle(const AXElement& e) {
  return e ? axString(e, platform::ax::kTitle) : std::nullopt;
}

}  // namespace

// Four choices are tried in turn: the preferred window, a raised window covering most of a
// display, a front window filling a display, and pickWindow's answer. Each of the first three
// returns as soon as it matches. Both lists keep the window server's order, on which "front"
// depends.
void Snap::findWindow(std::optional<platform::WindowId> preferredWindowID) {
  std::vector<ListedWindow> normal;
  std::vector<RaisedWindow> raised;
  for (const platform::WindowInfo& w : platform::Windows::shared().windowList()) {
    if (!w.ownerPid || *w.ownerPid != pid || !w.layer || !w.bounds) continue;
    if (*w.layer == platform::layer::kNormal) {
      // Faint normal windows stay in the list with their alpha, and a missing alpha counts as
      // opaque; faint raised ones are dropped below instead, which is why those are stored with
      // 1.0.
      normal.push_back(ListedWindow{w.id, *w.bounds, w.alpha.value_or(1.0), w.title});
    } else if (*w.layer > 0 && *w.layer < platform::layer::kScreenSaver) {
      if (w.alpha && !(*w.alpha > kMinAlpha)) continue;
      raised.push_back(RaisedWindow{*w.layer, ListedWindow{w.id, *w.bounds, 1.0, w.title}});
    }
  }
  // Done before any choice can return, so topLayer counts the raised windows even when a normal
  // one is picked.
  for (const RaisedWindow& r : raised) topLayer = std::max(topLayer, r.layer);

  const auto take = [this](const ListedWindow& w) {
    windowID = w.id;
    frame = w.frame;
    title = w.title;
  };

  if (preferredWindowID) {
    std::optional<ListedWindow> found;
    for (const ListedWindow& w : normal)
      if (w.id == *preferredWindowID) {
        found = w;
        break;
      }
    if (!found)
      for (const RaisedWindow& r : raised)
        if (r.window.id == *preferredWindowID) {
          found = r.window;
          break;
        }
    // A preferred window that is no longer listed, or is only a strip, falls through to the
    // choices below.
    if (found && !isStrip(found->frame)) {
      take(*found);
      // The application's own name for its window, when the window server has none.
      if (title.isEmpty() && pid != platform::Apps::shared().ownPid()) {
        // The look-up goes by the frame that take has just set, so take has to come first.
        AXElement w = axWindow(axApp, frame);
        if (!w) w = axFocusedWindow(axApp);
        if (const std::optional<QString> t = axTitle(w); t && !t->isEmpty()) title = *t;
      }
      return;
    }
  }

  // A panel or sheet that covers most of a display is what the user sees.
  const std::vector<QRectF> displays = platform::activeDisplayBounds();
  for (const RaisedWindow& r : raised) {
    const bool covers = std::any_of(displays.begin(), displays.end(), [&](const QRectF& d) {
      // The part on the display is measured, not the window's own size, and both sides must pass:
      // on 1920 by 1080 an overlap of 1200 by 700 covers, while a bar of 1920 by 100 does not.
      const QRectF overlap = r.window.frame.intersected(d);
      return !overlap.isEmpty() && overlap.width() >= kRaisedCover * d.width() &&
             overlap.height() >= kRaisedCover * d.height();
    });
    if (!covers) continue;
    take(r.window);
    platform::systemLog(QStringLiteral("ostrevin: raised window %1 layer %2 %3 picked")
                            .arg(r.window.id)
                            .arg(r.layer)
                            .arg(rectText(r.window.frame)));
    if (title.isEmpty())
      if (const std::optional<QString> t = axTitle(axFocusedWindow(axApp))) title = *t;
    return;
  }

  const bool android = isAndroidEmulator(app);
  // A window that fills a whole display in front of the application's
  // others (a running slide show, a full-screen player) is what the user
  // sees, whichever window the application calls focused.
  const auto front = std::find_if(normal.begin(), normal.end(), [](const ListedWindow& w) {
    // Faint windows and those 40 points or less on a side are passed over, so a small helper
    // window in front does not count as the front one.
    return w.alpha > kMinAlpha && w.frame.width() > kMinSide && w.frame.height() > kMinSide;
  });
  // The whole rectangle has to match: a window of 1920 by 1050 on a display of 1920 by 1080 goes
  // on to the focused-window choice.
  if (!android && front != normal.end() &&
      std::find(displays.begin(), displays.end(), front->frame) != displays.end()) {
    take(*front);
    if (title.isEmpty())
      if (const std::optional<QString> t = axTitle(axWindow(axApp, frame))) title = *t;
    return;
  }
  const AXElement focused = axFocusedWindow(axApp);
  const std::optional<QRectF> focusedFrame = focused ? axFrame(focused) : std::nullopt;
  const std::optional<ListedWindow> picked =
      android ? pickWindow(normal, std::nullopt, true) : pickWindow(normal, focusedFrame, false);
  if (picked) {
    take(*picked);
    if (front != normal.end() && front->id != picked->id)
      platform::systemLog(QStringLiteral("ostrevin: window %1 %2 picked over the front one %3 %4")
                              .arg(picked->id)
                              .arg(rectText(picked->frame))
                              .arg(front->id)
                              .arg(rectText(front->frame)));
  }
  // For other applications the accessibility title replaces the listed one; for the emulator it
  // only fills in an empty one.
  if (focused && (!android || title.isEmpty())) {
    if (const std::optional<QString> t = axTitle(focused); t && !t->isEmpty()) title = *t;
    // With no window picked, the frame comes from the focused element and no window id goes with
    // it, so capture takes the display.
    if (frame.isEmpty() && focusedFrame) frame = *focusedFrame;
  }

  // With no display listed either, the frame stays empty; capture allows for that by checking its
  // sides before comparing sizes.
  if (frame.isEmpty()) {
    const std::vector<platform::DisplayInfo> screens = platform::Windows::shared().displays();
    if (!screens.empty()) frame = QRectF(0, 0, screens.front().frame.width(), screens.front().frame.height());
  }
}

void Snap::captureLog(const QString& message) const {
  platform::systemLog(QStringLiteral("ostrevin: capture: ") + message);
  appendBoardLog(QStringLiteral("capture (") + appName + QStringLiteral("): ") + message);
}

// Shared by the worker and the taker, so it outlives a DisplayShotAhead that is dropped early.
// `begun` is the claim on the work: it is read and set under the mutex, and a worker that finds it
// set takes no picture.
struct DisplayShotAhead::Job {
  std::mutex mutex;
  std::condition_variable ended;
  bool begun = false;
  bool done = false;
  platform::Shot shot;
};

std::shared_ptr<DisplayShotAhead> DisplayShotAhead::start(const platform::DisplayInfo& display) {
  std::shared_ptr<DisplayShotAhead> ahead(new DisplayShotAhead());
  ahead->id_ = display.id;
  ahead->pixels_ = pixelSize(display.frame, display.scale);
  ahead->job_ = std::make_shared<Job>();
  platform::workPool().start([job = ahead->job_, id = ahead->id_, pixels = ahead->pixels_] {
    {
      std::lock_guard lock(job->mutex);
      if (job->begun) return;  // taken on the capture's own thread meanwhile
      job->begun = true;
    }
    // The tap's main thread waits for this picture.
    const platform::ShortSlice waitedFor;
    // The shot runs outside the lock, so that take can get the mutex and wait with its time limit
    // meanwhile.
    platform::Shot shot = shootWithoutOurs(id, pixels);
    {
      std::lock_guard lock(job->mutex);
      // The picture is stored before `done` is set, under the same lock, so whoever sees `done`
      // finds the picture complete.
      job->shot = std::move(shot);
      job->done = true;
    }
    job->ended.notify_all();
  });
  return ahead;
}

// A display of 1440 by 900 at scale 2 was asked for as 2880 by 1800; if its scale is 1 by now, the
// sizes differ and a fresh picture is taken. A display that only moved still matches.
bool DisplayShotAhead::shows(const platform::ContentDisplay& display) const {
  return display.id == id_ && pixelSize(display.frame, display.scale) == pixels_;
}

// Good for one call, since the picture is moved out. A finished picture is returned at once, one
// under way is waited for, and one not begun skips the wait altogether.
platform::Shot DisplayShotAhead::take() {
  std::unique_lock lock(job_->mutex);
  if (job_->begun && job_->ended.wait_for(lock, kShotAheadWait, [this] { return job_->done; })) {
    return std::move(job_->shot);
  }
  // Not begun (the pool is busy) or late: taken here, and a picture the
  // worker ends with is let go.
  job_->begun = true;
  // The claim is made before the lock is released, so a worker starting now returns early.
  // Releasing it before the shot lets a late worker store its result without being held up.
  lock.unlock();
  return shootWithoutOurs(id_, pixels_);
}

platform::Shot Snap::shootDisplay(const platform::ContentDisplay& display) {
  // Taken once: a later capture is a fresh picture.
  const std::shared_ptr<DisplayShotAhead> ahead = std::move(displayShotAhead);
  if (ahead && ahead->shows(display)) return ahead->take();
  return shootWithoutOurs(display.id, pixelSize(display.frame, display.scale));
}

// The old picture goes first, so after any failure fullImage is empty. fullFrame is not cleared
// and means something only while fullImage is set.
void Snap::shootWholeDisplay(const platform::ShareableContent& content, QPointF on) {
  fullImage.reset();
  const auto d = std::find_if(content.displays.begin(), content.displays.end(),
                              [&](const platform::ContentDisplay& c) { return holds(c.frame, on); });
  if (d == content.displays.end()) return;
  const platform::Shot shot = shootDisplay(*d);
  if (!shot.ok() || !imageFits(shot.image.width(), shot.image.height(), d->frame)) return;
  fullImage = shot.image;
  fullFrame = d->frame;
}

// Depends on the front-first order: for a list of A, B, the window, C, only A and B can be named,
// because the walk ends at the window itself.
QStringList windowsOver(platform::WindowId id, const QRectF& frame, const std::vector<platform::WindowInfo>& frontFirst,
                        std::int32_t ownPid) {
  QStringList over;
  for (const platform::WindowInfo& w : frontFirst) {
    if (w.id == id) return over;
    if (!w.onScreen || !w.bounds || (w.ownerPid && *w.ownerPid == ownPid)) continue;
    if (w.alpha && *w.alpha <= 0) continue;
    // Windows that merely share an edge with the frame have no valid overlap and are left out.
    if (!w.bounds->intersected(frame).isValid()) continue;
    QString name = w.ownerName;
    // Owner "Notes" with title "Plan" gives "Notes: Plan"; a title equal to the owner's name is
    // not repeated.
    if (!w.title.isEmpty() && w.title != name) name = name.isEmpty() ? w.title : name + QStringLiteral(": ") + w.title;
    if (name.isEmpty()) name = QStringLiteral("a window");
    if (!over.contains(name)) over << name;
  }
  // The window is not in the list: nothing is known to lie over it.
  return {};
}

// A false return leaves image, imageFrame and captureError as they were, so capture can go on to
// shoot the window itself. fullImage may have changed by then.
bool Snap::windowFromDisplay(const platform::ShareableContent& content, const platform::ContentWindow& w) {
  // Where a window's picture is what the screen shows of it, the display's
  // one picture serves for both: one copy from the server, one piece of
  // picture memory, instead of two.
  if (!platform::Screenshots::shared().windowShotIsDisplayPart()) return false;
  shootWholeDisplay(content, w.frame.center());
  // A window reaching past its display cannot be cut whole from that picture. The empty check also
  // guards the divisions below.
  if (!fullImage || !fullFrame.contains(w.frame) || fullFrame.isEmpty()) return false;
  const double scaleX = fullImage->width() / fullFrame.width();
  const double scaleY = fullImage->height() / fullFrame.height();
  if (std::abs(scaleX - w.scale) > kSameScale || std::abs(scaleY - w.scale) > kSameScale) return false;
  // With the display at (1440, 0) and scale 2, a window at (1540, 50) starts at pixel (200, 100),
  // and its 800 by 600 points become 1600 by 1200 pixels.
  const QPointF at = (w.frame.topLeft() - fullFrame.topLeft()) * w.scale;
  const QRect area(QPoint(static_cast<int>(std::lround(at.x())), static_cast<int>(std::lround(at.y()))),
                   pixelSize(w.frame, w.scale));
  const QImage part = platform::pictureArea(*fullImage, area);
  if (part.isNull() || !imageFits(part.width(), part.height(), w.frame)) return false;
  image = part;
  imageFrame = w.frame;
  captureError.reset();
  coveredBy = windowsOver(w.id, w.frame, platform::Windows::shared().windowList(), platform::Apps::shared().ownPid());
  return true;
}

// Without the screen recording permission `done` runs at once, inside this call, and the
// snapshot's picture and error stay untouched. On the other paths it is queued on the main thread.
void Snap::capture(std::function<void()> done) {
  if (!platform::screenRecordingGranted()) {
    done();
    return;
  }
  // The picture is taken now, before the caller shows the overlay: on X11 a
  // window of ours that is mapped would show in it. `done` still comes later
  // from the main queue, as the end of a job does.
  const auto finish = [done = std::move(done)] { platform::onMain(done); };
  platform::Screenshots& shots = platform::Screenshots::shared();
  const QRectF snapshotFrame = frame;

  // Cleared up front, so a capture that ends with the display's picture keeps no names from an
  // earlier window.
  coveredBy.clear();
  const platform::ShareableContent content = shots.content();
  if (content.error) {
    platform::systemLog(QStringLiteral("ostrevin: capture failed: ") + content.error->details);
    image.reset();
    captureError = content.error->message;
    finish();
    return;
  }

  if (windowID) {
    const auto cw = std::find_if(content.windows.begin(), content.windows.end(),
                                 [&](const platform::ContentWindow& w) { return w.id == *windowID; });
    if (cw != content.windows.end()) {
      // One short side is enough: for a frame of 1200 by 800, content of 1200 by 150 is too small,
      // as 150 is under 200. An empty frame turns the check off.
      const bool tooSmall = snapshotFrame.width() > 0 && snapshotFrame.height() > 0 &&
                            (cw->frame.width() < snapshotFrame.width() * kContentShare ||
                             cw->frame.height() < snapshotFrame.height() * kContentShare);
      if (isStrip(cw->frame) || tooSmall) {
        captureLog(QStringLiteral("window %1 is %2 but the window is %3: the display instead")
                       .arg(cw->id)
                       .arg(rectText(cw->frame), rectText(snapshotFrame)));
      } else {
        if (windowFromDisplay(content, *cw)) {
          finish();
          return;
        }
        const platform::Shot shot = shots.shootWindow(cw->id, pixelSize(cw->frame, cw->scale), true);
        if (shot.ok() && imageFits(shot.image.width(), shot.image.height(), cw->frame)) {
          image = shot.image;
          imageFrame = cw->frame;
          captureError.reset();
          // Where a window's shot is what the screen shows, what lies over it shows too.
          coveredBy = shots.windowShotIsDisplayPart()
                          ? windowsOver(cw->id, cw->frame, platform::Windows::shared().windowList(),
                                        platform::Apps::shared().ownPid())
                          : QStringList();
          // If this fails, only fullImage is missing; the window's own picture stands.
          shootWholeDisplay(content, cw->frame.center());
          finish();
          return;
        }
        if (shot.ok())
          captureLog(QStringLiteral("window %1 shot came back %2x%3 for %4: the display instead")
                         .arg(cw->id)
                         .arg(shot.image.width())
                         .arg(shot.image.height())
                         .arg(rectText(cw->frame)));
        else
          captureLog(QStringLiteral("window %1 shot failed (%2): the display instead")
                         .arg(cw->id)
                         .arg(shot.error ? shot.error->message : QString()));
      }
    }
  }

  const QPointF pointer = platform::Windows::shared().pointer();
  const platform::ContentDisplay* display = nullptr;
  for (const platform::ContentDisplay& d : content.displays)
    if (holds(d.frame, pointer)) {
      display = &d;
      break;
    }
  // With the pointer on none of the displays, the first one listed is used.
  if (!display && !content.displays.empty()) display = &content.displays.front();
  if (!display) {
    image.reset();
    captureError = QStringLiteral("no display to capture");
    captureLog(QStringLiteral("no display to capture"));
    finish();
    return;
  }

  // The picture is of the whole display itself.
  fullImage.reset();
  const platform::Shot shot = shootDisplay(*display);
  if (shot.ok() && imageFits(shot.image.width(), shot.image.height(), display->frame)) {
    image = shot.image;
    imageFrame = display->frame;
    // A snapshot can be captured again, so an error from an earlier try has to go once a picture
    // is there.
    captureError.reset();
  } else if (shot.ok()) {
    image.reset();
    captureError = QStringLiteral("the screenshot came back as a %1x%2 strip").arg(shot.image.width()).arg(shot.image.height());
    captureLog(QStringLiteral("display %1 %2 shot came back %3x%4: saved without a screenshot")
                   .arg(display->id)
                   .arg(rectText(display->frame))
                   .arg(shot.image.width())
                   .arg(shot.image.height()));
  } else {
    platform::systemLog(QStringLiteral("ostrevin: capture failed: ") + (shot.error ? shot.error->details : QString()));
    image.reset();
    captureError = shot.error ? shot.error->message : QStringLiteral("the screenshot failed");
  }
  finish();
}
