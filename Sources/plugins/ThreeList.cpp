/*
 * Turns the text that a page's add-on element carries into named screen rectangles and picks the
 * one under the pointer. threeLookup walks the accessibility tree to the element,
 * ThreeSource::read gathers its text, and ThreeList::parse scales the page's numbers into the web
 * area's frame. The resulting list keeps its source, so later reads need no new walk. ThreeProbe
 * builds on that: it posts the pointer to the page, waits, and reads again, on a worker for moved
 * and on the calling thread for exact.
 */
#include "plugins/ThreeList.h"

#include "kesp/Context.h"
#include "platform/Apps.h"
#include "platform/Input.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/WorkPool.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QThread>
#include <QThreadPool>

#include <cmath>
#include <deque>
#include <limits>

namespace ax = platform::ax;

namespace {

using ThreeClock = std::chrono::steady_clock;

constexpr auto kThreePostEvery = std::chrono::milliseconds(33);
// Time for the page to take in a posted move and write its hit before the element is read.
constexpr auto kThreeReadDelay = std::chrono::milliseconds(70);
constexpr auto kThreeExactWait = std::chrono::milliseconds(400);
constexpr auto kThreeExactStep = std::chrono::milliseconds(40);
// Reach in points around the page's last hit. It is loose because the pointer may have moved on
// since; a click uses the tighter reach below.
constexpr double kThreeHitReach = 14;
constexpr double kThreeExactReach = 3;
constexpr double kThreeAddonWindowBudget = 0.6;

// Splits at runs of spaces into at most `most` fields; the last keeps the rest.
QStringList threeFields(const QString& line, int most) {
  QStringList out;
  const QString t = line.trimmed();
  qsizetype i = 0;
  while (i < t.size()) {
    // The rest is taken uncut, so a name may hold spaces: with `most` 3, "o 1 red ball" gives "o",
    // "1" and "red ball".
    if (out.size() == most - 1) {
      out << t.mid(i);
      break;
    }
    qsizetype j = i;
    while (j < t.size() && t[j] != u' ') ++j;
    out << t.mid(i, j - i);
    while (j < t.size() && t[j] == u' ') ++j;
    i = j;
  }
  return out;
}

std::optional<double> threeNumber(const QString& s) {
  bool ok = false;
  const double v = s.toDouble(&ok);
  if (!ok || !std::isfinite(v)) return std::nullopt;
  return v;
}

double threeDistance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }

QJsonValue threeState(const QString& text) {
  // A bare string or number is JSON too: read it inside a list.
  QJsonParseError e;
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &e);
  // The size check keeps text such as "1,2" from passing as a list of two values; it stays a
  // string, as does empty or malformed text.
  if (e.error == QJsonParseError::NoError && doc.isArray() && doc.array().size() == 1) return doc.array().at(0);
  return QJsonValue(text);
}

}  // namespace

QString ThreeList::Obj::label() const { return world ? name + QStringLiteral(" at ") + *world : name; }

std::optional<ThreeList> ThreeList::parse(const QString& text, const QRectF& webFrame) {
  static const QRegularExpression lineBreak(QStringLiteral("[\\n\\r\\x{2028}\\x{2029}\\x{85}\\v\\f]"));
  QStringList lines = text.split(lineBreak, Qt::SkipEmptyParts);
  if (lines.isEmpty() || !lines.first().startsWith(QLatin1String(kThreeHeader))) return std::nullopt;
  // Stays 1 when the header's last word is not a whole number, so such a page is read with the
  // shortest record layouts.
  int version = 1;
  {
    const QStringList words = lines.first().split(u' ', Qt::SkipEmptyParts);
    bool ok = false;
    const int v = words.size() > 1 ? words.last().toInt(&ok) : 0;
    if (ok) version = v;
  }
  if (lines.size() < 2) return std::nullopt;

  // A hit in the page's own units, held back until all lines are read because the viewport line
  // that gives the scale may come later.
  struct RawHit {
    double x, y, depth;
    QString world, name;
    std::optional<QRectF> box;
  };
  std::optional<double> viewport;
  std::optional<RawHit> rawHit;
  std::vector<Obj> objects;
  ThreeList list;
  // Version 2 adds the world position to objects and version 3 adds a box to the hit. The name
  // comes last in each layout, which is what lets it contain spaces.
  const int objectFields = version >= 2 ? 8 : 7;
  const int hitFields = version >= 3 ? 10 : 6;
  for (qsizetype n = 1; n < lines.size(); ++n) {
    const QString& line = lines.at(n);
    const QStringList f = threeFields(line, objectFields);
    if (f.isEmpty()) continue;
    const QString& kind = f.first();
    if (kind == QLatin1String("viewport")) {
      if (f.size() > 1)
        if (const auto w = threeNumber(f.at(1))) viewport = w;
    } else if (kind == QLatin1String("locked")) {
      list.locked = f.size() > 1 && f.at(1) == QLatin1String("1");
    } else if (kind == QLatin1String("state")) {
      // Cuts "state " off the raw line instead of using the split fields, which would lose runs of
      // spaces inside the value.
      list.state = threeState(line.mid(6));
    } else if (kind == QLatin1String("o")) {
      // A record with a missing field or an unreadable number is dropped by itself; the other
      // lines still count.
      if (f.size() != objectFields) continue;
      const auto x = threeNumber(f.at(1)), y = threeNumber(f.at(2)), w = threeNumber(f.at(3)),
                 h = threeNumber(f.at(4)), d = threeNumber(f.at(5));
      if (!x || !y || !w || !h || !d) continue;
      Obj o{f.last(), QRectF(*x, *y, *w, *h), *d, std::nullopt};
      if (version >= 2) o.world = f.at(6);
      objects.push_back(std::move(o));
    } else if (kind == QLatin1String("hit")) {
      // Split again from the line, since a hit has its own field count and the split above may
      // have joined or cut its fields differently.
      const QStringList h = threeFields(line, hitFields);
      if (h.size() != hitFields) continue;
      const auto x = threeNumber(h.at(1)), y = threeNumber(h.at(2)), d = threeNumber(h.at(3));
      if (!x || !y || !d) continue;
      RawHit hit{*x, *y, *d, h.at(4), h.last(), std::nullopt};
      if (version >= 3) {
        const auto bx = threeNumber(h.at(5)), by = threeNumber(h.at(6)), bw = threeNumber(h.at(7)),
                   bh = threeNumber(h.at(8));
        if (bx && by && bw && bh) hit.box = QRectF(*bx, *by, *bw, *bh);
      }
      rawHit = std::move(hit);
    }
  }
  // Guards the division below; the negated test on the width also turns away a width that is not a
  // number.
  if (!viewport || *viewport <= 0 || !(webFrame.width() > 0)) return std::nullopt;
  // One scale serves both axes. With a web area 1200 points wide at x 50 and a viewport of 1500,
  // the scale is 0.8, and an object at x 100 lands at 50 + 80 = 130.
  const double scale = webFrame.width() / *viewport;
  const auto toScreen = [&](const QRectF& r) {
    return QRectF(webFrame.x() + r.x() * scale, webFrame.y() + r.y() * scale, r.width() * scale, r.height() * scale);
  };
  for (Obj& o : objects) o.rect = toScreen(o.rect);
  list.objects = std::move(objects);
  if (rawHit) {
    const QPointF p(webFrame.x() + rawHit->x * scale, webFrame.y() + rawHit->y * scale);
    std::optional<QRectF> box;
    if (rawHit->box) box = toScreen(*rawHit->box);
    // Without a box of its own, the hit borrows the rectangle of the first object that has its
    // name and contains its point. This needs the objects already in screen points.
    if (!box)
      for (const Obj& o : list.objects)
        if (o.name == rawHit->name && o.rect.contains(p)) {
          box = o.rect;
          break;
        }
    // Last resort, so that a hit always has something to outline: a 24-point square centred on it.
    if (!box) box = QRectF(p.x() - 12, p.y() - 12, 24, 24);
    list.hit = Hit{Obj{rawHit->name, *box, rawHit->depth, rawHit->world}, p};
  }
  return list;
}

std::optional<ThreeList::Obj> ThreeList::at(QPointF point) const {
  // The page's own answer for a nearby pointer position beats any guess from rectangles, which may
  // overlap.
  if (hit && threeDistance(hit->point, point) <= kThreeHitReach) return hit->obj;
  std::vector<const Obj*> candidates;
  for (const Obj& o : objects)
    if (o.rect.contains(point)) candidates.push_back(&o);
  // "wheel in car" wins over "car": a part over its whole.
  std::vector<const Obj*> kept;
  // Wholes are told from parts by name alone: "wheel in car" ends with " in car", so "car" is
  // dropped, but only while both lie under the point.
  for (const Obj* c : candidates) {
    bool covered = false;
    for (const Obj* other : candidates)
      covered = covered || other->name.endsWith(QStringLiteral(" in ") + c->name);
    if (!covered) kept.push_back(c);
  }
  if (kept.empty()) return std::nullopt;
  double smallest = std::numeric_limits<double>::infinity();
  for (const Obj* c : kept) smallest = std::min(smallest, c->rect.width() * c->rect.height());
  const Obj* best = nullptr;
  for (const Obj* c : kept) {
    // Size counts before depth, so a large object in front cannot hide a small one. With areas
    // 100, 180 and 900, the last is left out and the nearer of the first two wins.
    if (c->rect.width() * c->rect.height() > 2 * smallest) continue;
    if (!best || c->depth < best->depth) best = c;
  }
  if (!best) return std::nullopt;
  return *best;
}

QJsonObject ThreeList::context() const {
  QJsonObject o{{QStringLiteral("objects"), static_cast<qint64>(objects.size())}};
  if (state) o.insert(QStringLiteral("state"), *state);
  if (locked) o.insert(QStringLiteral("pointerLock"), true);
  return o;
}

std::optional<ThreeList> ThreeSource::read() const {
  // Asked for at each read, so the rectangles follow a window that was moved or resized since the
  // last one.
  const auto frame = axFrame(web);
  if (!frame) return std::nullopt;
  QStringList texts;
  // Depth first, the element and three levels below it.
  std::vector<std::pair<AXElement, int>> stack{{element, 0}};
  while (!stack.empty()) {
    const auto [e, level] = stack.back();
    stack.pop_back();
    if (const auto v = axString(e, ax::kValue); v && !v->isEmpty()) texts << *v;
    if (level >= 3) continue;
    const auto children = axChildren(e);
    // Pushed in reverse so that the stack yields children in page order; parse needs the header
    // line to come first.
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.emplace_back(*it, level + 1);
  }
  auto list = ThreeList::parse(texts.join(u'\n'), *frame);
  // A new source object with the same two elements, because this one may be a temporary, as in
  // threeLookup.
  if (list) list->source = std::make_shared<ThreeSource>(element, web);
  return list;
}

std::optional<ThreeList> threeLookup(const AXElement& window, double budgetSeconds) {
  const auto deadline = ThreeClock::now() + std::chrono::duration_cast<ThreeClock::duration>(
                                                std::chrono::duration<double>(std::max(0.0, budgetSeconds)));
  // Breadth first, each element paired with the nearest web area above it, whose frame later
  // places the objects.
  std::deque<std::pair<AXElement, AXElement>> queue{{window, AXElement()}};
  std::size_t taken = 0;
  // The deadline is checked between elements, so one slow answer can overrun it. A budget of zero
  // or less finds nothing.
  while (!queue.empty() && taken < kThreeWalkLimit && ThreeClock::now() < deadline) {
    auto [e, web] = queue.front();
    queue.pop_front();
    ++taken;
    if (axString(e, ax::kRole) == QLatin1String(ax::kWebAreaRole)) web = e;
    // The first match ends the walk, even when its text then turns out to be unreadable.
    if (web && axString(e, ax::kDOMIdentifier) == QLatin1String(kThreeElementId))
      return ThreeSource(e, web).read();
    for (const AXElement& child : axChildren(e)) queue.emplace_back(child, web);
  }
  return std::nullopt;
}

std::optional<ThreeList> threeLookupApp(const AXElement& axApp, double budgetSeconds) {
  AXElement window;
  const ax::Value focused = ax::attribute(axApp, ax::kFocusedWindow);
  if (const auto* e = std::get_if<AXElement>(&focused); e && *e) window = *e;
  if (!window) {
    const ax::Value windows = ax::attribute(axApp, ax::kWindows);
    if (const auto* list = std::get_if<ax::Elements>(&windows); list && !list->empty()) window = list->front();
  }
  if (!window) return std::nullopt;
  return threeLookup(window, budgetSeconds);
}

bool threeAddonOpen(double budgetSeconds) {
  if (!platform::accessibilityGranted()) return false;
  const auto deadline = ThreeClock::now() + std::chrono::duration_cast<ThreeClock::duration>(
                                                std::chrono::duration<double>(std::max(0.0, budgetSeconds)));
  const auto left = [&] { return std::chrono::duration<double>(deadline - ThreeClock::now()).count(); };
  // A browser builds a page's tree only once something asks for it: the
  // first pass over a page nobody has read yet may find it still empty, so
  // the browsers are asked again until the budget is spent.
  for (;;) {
    bool anyBrowser = false;
    for (const platform::RunningApp& app : platform::Apps::shared().runningApplications()) {
      if (!isBrowser(app.bundleId)) continue;
      const AXElement element = ax::applicationElement(app.pid);
      if (!element) continue;
      anyBrowser = true;
      // Asks the browser to expose its page tree, before its windows are walked.
      ax::Accessibility::shared().setAttribute(element, ax::kManualAccessibility, true);
      const ax::Value windows = ax::attribute(element, ax::kWindows);
      const auto* list = std::get_if<ax::Elements>(&windows);
      if (!list) continue;
      for (const AXElement& w : *list) {
        if (left() <= 0) return false;
        // The cap per window keeps one large page from spending the budget of all the others.
        if (threeLookup(w, std::min(left(), kThreeAddonWindowBudget))) return true;
      }
    }
    // Gives up at once when no browser is running, or when too little time is left for another
    // pause and pass.
    if (!anyBrowser || left() <= std::chrono::duration<double>(kPageTreePoll).count()) return false;
    QThread::msleep(static_cast<unsigned long>(kPageTreePoll.count()));
  }
}

void ThreeProbe::moved(QPointF point) {
  const auto now = ThreeClock::now();
  // Moves that come too soon are dropped, not queued; the next one carries a newer position
  // anyway.
  if (now - lastPost <= kThreePostEvery) return;
  lastPost = now;
  platform::InputEvent move;
  move.type = platform::EventType::mouseMoved;
  move.location = point;
  platform::Input::shared().postToProcess(move, pid);
  // One read at a time. Moves made meanwhile still reach the page, so its hit keeps following the
  // pointer.
  if (reading) return;
  reading = true;
  // A waiting read must not keep the probe alive, so the job holds it weakly and the source
  // strongly. The probe has to be owned by a shared_ptr for this to work.
  std::weak_ptr<ThreeProbe> weak = weak_from_this();
  std::shared_ptr<ThreeSource> from = source;
  platform::workPool().start([weak, from] {
    QThread::msleep(static_cast<unsigned long>(kThreeReadDelay.count()));
    if (weak.expired()) return;
    auto fresh = from->read();
    platform::onMain([weak, fresh = std::move(fresh)] {
      const auto self = weak.lock();
      if (!self) return;
      // Cleared before the result is looked at, so that a failed read does not block the later
      // ones.
      self->reading = false;
      if (!fresh) return;
      self->list = *fresh;
      self->onList(self->list);
    });
  });
}

std::optional<ThreeList::Obj> ThreeProbe::exact(QPointF point) {
  if (list.hit && threeDistance(list.hit->point, point) <= kThreeExactReach) return list.hit->obj;
  platform::InputEvent move;
  move.type = platform::EventType::mouseMoved;
  move.location = point;
  platform::Input::shared().postToProcess(move, pid);
  const auto until = ThreeClock::now() + kThreeExactWait;
  // Each pass waits first, then reads. A hit counts only if the page computed it within 3 points
  // of the click, so one left over from an earlier position is passed over until the page catches
  // up.
  while (ThreeClock::now() < until) {
    QThread::msleep(static_cast<unsigned long>(kThreeExactStep.count()));
    if (auto fresh = source->read()) {
      list = *fresh;
      if (list.hit && threeDistance(list.hit->point, point) <= kThreeExactReach) return list.hit->obj;
    }
  }
  // Nothing is returned, but `list` still holds the last successful read.
  return std::nullopt;
}
