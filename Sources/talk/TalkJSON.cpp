// "talk.json": the talk's machine-readable record. Times, places and sizes
// are three-decimal numbers; places are relative to the recorded area.

#include "talk/TalkJob.h"

#include "kesp/Context.h"

#include <QJsonArray>

namespace {

constexpr int kTalkJSONVersion = 2;

// On a display whose left edge is at 1440, a point at x 1500 is written as 60.
QJsonObject place(const QRectF& display, QPointF p) {
  return {{"x", talkDecimal(p.x() - display.x())}, {"y", talkDecimal(p.y() - display.y())}};
}

QJsonObject area(const QRectF& display, const QRectF& r) {
  return {{"x", talkDecimal(r.x() - display.x())},
          {"y", talkDecimal(r.y() - display.y())},
          {"w", talkDecimal(r.width())},
          {"h", talkDecimal(r.height())}};
}

}  // namespace

QJsonObject TalkJob::talkJSON(const Plan& plan, const std::vector<TalkWord>& words, const QString& engine) const {
  const QRectF& d = displayFrame;

  QJsonArray uses;
  // Lists every recorded use, including those too short for `plan` to mention in a moment.
  for (const TalkAppUse& u : appUse) uses.append(QJsonObject{{"app", u.app}, {"t0", talkDecimal(u.t0)}, {"t1", talkDecimal(u.t1)}});

  QJsonArray changeList;
  for (const TalkChange& c : changes) {
    QJsonObject o{{"kind", c.kind}, {"t", talkDecimal(c.t)}, {"what", c.what}};
    // The key is left out when the change has no rectangle, so a reader must test for it.
    if (c.rect) o.insert("rect", area(d, *c.rect));
    changeList.append(o);
  }

  QJsonArray frameList;
  for (std::size_t i = 0; i < plan.frames.size(); ++i) {
    const TalkFrame& f = plan.frames[i];
    // `n` counts from 1 while the vector counts from 0. `crop` only tells whether a close-up
    // exists; no picture data goes into the record.
    frameList.append(QJsonObject{{"crop", f.crop.has_value()},
                                 {"n", int(i) + 1},
                                 {"said", f.caption()},
                                 {"t", talkDecimal(f.t)},
                                 {"why", f.why}});
  }

  QJsonArray momentList;
  for (const TalkMoment& m : plan.moments) {
    QJsonArray frameRefs;
    // Frame references are written just as the moment holds them, without any shift, so whoever
    // fills them decides the numbering.
    for (int f : m.frames) frameRefs.append(f);
    QJsonArray markList;
    for (const TalkMark& k : m.marks)
      markList.append(QJsonObject{{"end", talkDecimal(k.t1)}, {"n", k.n}, {"said", k.said}, {"t", talkDecimal(k.t0)}, {"what", k.what}});
    momentList.append(QJsonObject{{"did", QJsonArray::fromStringList(m.did)},
                                  {"end", talkDecimal(m.end)},
                                  {"frames", frameRefs},
                                  {"kind", m.kind},
                                  {"marked", m.marked},
                                  {"marks", markList},
                                  {"pointed", QJsonArray::fromStringList(m.pointed)},
                                  {"said", m.said},
                                  {"t", talkDecimal(m.t)}});
  }

  // One call describes all picks, and entry i is then taken as the base of pick i. The two lists
  // must therefore keep the same order and length; past the end, the base would be an empty
  // object.
  const QJsonArray context = TalkResult::picksContext(picks, d);
  QJsonArray pickList;
  for (std::size_t i = 0; i < picks.size(); ++i) {
    const TalkPick& p = picks[i];
    QJsonObject o = context.at(qsizetype(i)).toObject();
    if (p.point) o.insert("point", place(d, *p.point));
    // Written only for a repeated pick. A negative `lastT` means that none was set: with `t` 4 and
    // `lastT` -1 the record says 4.
    if (p.count > 1) o.insert("lastT", talkDecimal(p.lastT >= 0 ? p.lastT : p.t));
    if (!p.itemRects.empty()) {
      QJsonArray rects;
      for (const QRectF& r : p.itemRects) rects.append(area(d, r));
      o.insert("itemRects", rects);
    }
    pickList.append(o);
  }

  QJsonArray strokeList;
  for (const TalkStroke& s : strokes) {
    QJsonArray points;
    // Stroke points are shifted to the display's corner like the picks, so ink and rectangles can
    // be laid over the same picture.
    for (QPointF p : s.points) points.append(place(d, p));
    strokeList.append(QJsonObject{{"points", points}, {"t0", talkDecimal(s.t0)}, {"t1", talkDecimal(s.t1)}});
  }

  QJsonArray wordList;
  for (const TalkWord& w : words) wordList.append(QJsonObject{{"end", talkDecimal(w.end)}, {"t", talkDecimal(w.t)}, {"text", w.text}});

  // Every top-level key is present even without a snap: the application then reads "the screen",
  // and title and address are empty strings. The order here does not matter, as QJsonObject keeps
  // its keys sorted.
  return QJsonObject{{"app", snap ? snap->appName : QStringLiteral("the screen")},
                     {"appUse", uses},
                     {"changes", changeList},
                     {"display", QJsonObject{{"h", talkDecimal(d.height())}, {"w", talkDecimal(d.width())}}},
                     {"engine", engine},
                     {"frames", frameList},
                     {"moments", momentList},
                     {"picks", pickList},
                     {"seconds", talkDecimal(seconds)},
                     {"strokes", strokeList},
                     {"title", snap ? snap->title : QString()},
                     {"url", snap && snap->url ? *snap->url : QString()},
                     {"version", kTalkJSONVersion},
                     {"words", wordList}};
}
