#include "capture/Note.h"

#include "kesp/Context.h"
#include "capture/NoteDevice.h"
#include "media/ClipFrames.h"
#include "plugins/ThreeList.h"
#include "capture/NoteMedia.h"
#include "platform/Apps.h"
#include "plugins/DeckInfo.h"
#include "plugins/Plugins.h"

#include <QUuid>

#include <cmath>

namespace {

const QString kWholeWindow = QStringLiteral("whole window");
const QString kDisplayInstead = QStringLiteral("whole display (window not found)");
const QString kBacklog = QStringLiteral("backlog");
const QString kVia = QStringLiteral("vesk");
// Our desktop-file id, for a report when the window server knows us by no other.
const QString kOwnDesktopId = QStringLiteral("ostrevin");

QString ownBundleId() {
  platform::Apps& apps = platform::Apps::shared();
  const std::optional<platform::RunningApp> me = apps.application(apps.ownPid());
  return me && !me->bundleId.isEmpty() ? me->bundleId : kOwnDesktopId;
}

// The captured rectangle is the window's when every edge agrees to within a
// point: a window capture lands on whole pixels, its frame need not.
bool sameUpToRounding(const QRectF& a, const QRectF& b) {
  constexpr double kRounding = 1.0;
  return std::abs(a.left() - b.left()) < kRounding && std::abs(a.top() - b.top()) < kRounding &&
         std::abs(a.right() - b.right()) < kRounding && std::abs(a.bottom() - b.bottom()) < kRounding;
}

}  // namespace

QJsonObject noteBody(const Snap& snap, const Picked& pick, const NoteInput& input,
                     const std::optional<ReplayClip>& clip) {
  const bool contextOn = input.context;
  const bool shotOn = input.shot;
  // The body begins with its pictures, made while the note was written
  // unless the save's picture or marks are not those the note opened with
  // (a report about the panel itself); its other fields join them. The
  // plain picture is the whole screen the window was on, as its name on the
  // board says; the display's own picture when that is all there is.
  QJsonObject body;
  if (shotOn && snap.image) {
    const QImage& shot = *snap.image;
    const QImage& whole = snap.fullImage ? *snap.fullImage : shot;
    std::optional<QJsonObject> made;
    if (snap.shotsAhead) made = snap.shotsAhead->take(shot, snap.imageFrame, pick, whole);
    body = made ? std::move(*made) : shotFields(shot, snap.imageFrame, pick, whole);
  }
  // Every position is relative to what the screenshot shows, or to the window without one.
  const QRectF R = snap.image ? snap.imageFrame : snap.frame;

  body["text"] = input.text;
  body["screen"] = snap.appName;
  const QString firstArea = snap.title.isEmpty() ? snap.appName : snap.title;
  body["area"] = firstArea;
  body["url"] = snap.url.value_or(QString());

  if (!input.tag.isEmpty()) body["tag"] = input.tag;
  if (input.priority >= 1 && input.priority <= 4) body["priority"] = input.priority;
  if (input.status == kBacklog) body["status"] = kBacklog;
  if (input.attachTo) body["attachTo"] = *input.attachTo;
  // One id per kesp, kept with its draft: a save sent again after the
  // board stored it but could not answer gets the kesp it made, not a second.
  body["saveId"] = QUuid::createUuid().toString(QUuid::WithoutBraces);

  if (pick.kind != Picked::Kind::window) {
    if (pick.point)
      if (const auto p = pointObject(*pick.point, R)) body["point"] = *p;
    if (pick.rect)
      if (const auto r = rectObject(*pick.rect, R)) body["rect"] = *r;
  }

  // A region pick's single box is its own rectangle.
  if (pick.boxes.size() >= 2 || (!pick.boxes.empty() && pick.kind != Picked::Kind::region)) {
    QJsonArray boxes;
    for (const QRectF& b : pick.boxes)
      if (const auto r = rectObject(b, R)) boxes.append(*r);
    body["boxes"] = boxes;
  }

  if (contextOn) {
    body["element"] = pick.element.value_or(kWholeWindow);
    if (!pick.items.isEmpty()) body["items"] = QJsonArray::fromStringList(pick.items);
    QJsonObject context;
    context["bundleId"] = snap.bundleId;
    if (snap.cwd) context["cwd"] = *snap.cwd;
    if (snap.three) context["three"] = snap.three->context();
    // The element's ids and classes are what the "Web pages" plug-in gives.
    if (pick.dom && Plugin(Plugin::web).isOn()) context["component"] = *pick.dom;
    if (!pick.ink.empty()) context["ink"] = inkContext(pick.ink, R);
    if (snap.image && !sameUpToRounding(snap.imageFrame, snap.frame)) context["shot"] = kDisplayInstead;
    body["context"] = context;
  }

  if (input.report) {
    QJsonObject context = body.contains("context") ? body["context"].toObject() : QJsonObject{
        {"app", snap.appName},
        {"bundleId", snap.bundleId.isEmpty() ? ownBundleId() : snap.bundleId},
        {"via", kVia},
    };
    context["report"] = input.report->version;
    if (!input.report->log.isEmpty()) context["log"] = QJsonArray::fromStringList(input.report->log);
    body["context"] = context;
  }

  const QStringList pasted = input.pasted.isEmpty() ? pastedDataURLs(input.pastedPictures) : input.pasted;
  if (!pasted.isEmpty()) body["pasted"] = QJsonArray::fromStringList(pasted);

  if (snap.device) {
    const bool pointPick = pick.kind == Picked::Kind::point;
    const bool hasRect = pick.kind == Picked::Kind::point || pick.kind == Picked::Kind::region;
    addDevice(body, snap, *snap.device, pointPick ? pick.axElement : AXElement(),
              hasRect ? pick.rect : std::nullopt, contextOn, shotOn);
  }
  if (snap.deck) addDeck(body, *snap.deck, snap, pick, firstArea, contextOn);

  NoteMedia::addMedia(body, snap, firstArea, contextOn, shotOn);
  // A video's own clip takes the place of the Replay clip.
  NoteMedia::addClip(body, snap, pick, clip, shotOn);

  // The screenshot is of the window as the screen showed it: the kesp says
  // which windows lay over it, so nobody takes them for the window's own.
  if (shotOn && snap.image && !snap.coveredBy.isEmpty()) {
    QJsonObject context = body["context"].toObject();
    context["screenshotCovered"] =
        QStringLiteral("Other windows lay over this window in the screenshot: ") + snap.coveredBy.join(QStringLiteral(", "));
    body["context"] = context;
  }
    if (contextOn && !snap.title.isEmpty() && body["area"].toString() != snap.title) {
    QJsonObject context = body["context"].toObject();
    context["windowTitle"] = snap.title;
    body["context"] = context;
  }
  return body;
}

void addDeck(QJsonObject& body, const DeckInfo& found, const Snap& snap, const Picked& pick, const QString& firstArea,
             bool contextOn) {
  // The snapshot's record stays as the look-up left it; the kesp gets a refined copy.
  DeckInfo deck = found;
  if (snap.image) {
    deck.matchCurrent(*snap.image, snap.imageFrame);
    deck.readWords(*snap.image, snap.imageFrame);
  }
  deck = deck.withShape(pick);
  if (body["area"].toString() == firstArea) body["area"] = deck.at();
  if (contextOn) {
    QJsonObject context = body["context"].toObject();
    context["deck"] = deck.dict();
    body["context"] = context;
  }
}
