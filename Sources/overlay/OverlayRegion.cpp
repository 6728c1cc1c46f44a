// The readable items of a dragged box: answered at once from what is known,
// completed by passes that never stall the pointer.
#include "overlay/Overlay.h"
#include "overlay/OverlayLookUps.h"
#include "platform/WorkPool.h"

#include <QElapsedTimer>
#include <QThreadPool>

#include <chrono>

using namespace std::chrono_literals;

namespace {

// Own items are read on the main thread, so their pass is short.
constexpr auto kOwnItemsTimeout = std::chrono::microseconds(25000);
// A background pass over another application. Each element read crosses the
// accessibility bus (a round trip to the application), several times slower
// than a read in process, so a pass gets longer than the hover's frame; it
// runs beside the pointer and never holds it up.
constexpr double kPassTimeoutSeconds = 1.0;
// The read at release when no pass ever started.
constexpr double kReleaseTimeoutSeconds = 0.06;
// Passes over one unchanged box that ran out of time are repeated this often.
constexpr int kPassRepeats = 4;

}  // namespace

std::vector<RegionItem> Overlay::regionTargets(const QRectF& box) const {
  return ::regionTargets(targets, targetsInOrder, targetRole, box);
}

void Overlay::refreshDragItems(const QRectF& box, bool force) {
  dragItems = regionTargets(box);
  for (RegionItem& item : inRegion(dragAX, box)) dragItems.push_back(std::move(item));
  if (!axOn || std::max(box.width(), box.height()) < kPassMinSide || dragAXBusy) return;
  if (!passDue(box, dragAXFor, dragAXAt, platform::Scheduler::shared().now(), force)) return;
  startPass(box);
}

void Overlay::startPass(const QRectF& box) {
  if (!dragAXFor || *dragAXFor != box) passRepeats_ = 0;
  dragAXBusy = true;
  dragAXFor = box;
  dragAXAt = platform::Scheduler::shared().now();
  if (processInQuestion() == ownPid_) {
    dragAX = mergeItems(ownAXItems(box, activeFrame(), kOwnItemsTimeout), dragAX);
    dragAXBusy = false;
    dragItems = regionTargets(box);
    for (RegionItem& item : inRegion(dragAX, box)) dragItems.push_back(std::move(item));
    redraw();
    return;
  }
  const AXElement app = hitApp();
  const QRectF frame = activeFrame();
  const AXElement cached = dragWinCache;
  QPointer<Overlay> self(this);
  platform::workPool().start([self, app, frame, cached, box] {
    QElapsedTimer clock;
    clock.start();
    const AXElement window = cached ? cached : axWindow(app, frame);
    std::vector<RegionItem> found;
    for (const AXItem& item : axItems(box, app, window, kPassTimeoutSeconds)) found.push_back({item.label, item.frame});
    const bool completed = clock.elapsed() < kPassTimeoutSeconds * 1000;
    platform::onMain([self, window, box, completed, found = std::move(found)] {
      if (!self) return;
      Overlay& o = *self;
      if (!o.dragWinCache) o.dragWinCache = window;
      o.dragAX = mergeItems(found, o.dragAX);
      o.dragSimDone = completed;
      o.dragAXBusy = false;
      if (!o.drag) return;
      o.dragItems = o.regionTargets(*o.drag);
      for (RegionItem& item : inRegion(o.dragAX, *o.drag)) o.dragItems.push_back(std::move(item));
      o.redraw();
      // A pass that ran out of time read the box only in part; the bus has
      // answered the first reads since, so the next pass gets further.
      const bool unfinished = !completed && *o.drag == box && o.passRepeats_ < kPassRepeats;
      if (unfinished) ++o.passRepeats_;
      if (!o.dragAXFor || edgesMoved(*o.drag, *o.dragAXFor, kPassEdgeMove) || unfinished) {
        o.refreshDragItems(*o.drag, true);
      }
    });
  });
}

std::vector<RegionItem> Overlay::finalItems(const QRectF& box) {
  if (!axOn) return {};
  if (processInQuestion() == ownPid_ || live || dragAXFor) return inRegion(dragAX, box);
  const AXElement app = hitApp();
  const AXElement window = dragWinCache ? dragWinCache : axWindow(app, activeFrame());
  std::vector<RegionItem> found;
  for (const AXItem& item : axItems(box, app, window, kReleaseTimeoutSeconds)) found.push_back({item.label, item.frame});
  return inRegion(found, box);
}
