// What the user pointed at and drew, in words a reader can follow: names
// from what the user saw, places as fractions of the recorded display.

#include "talk/TalkJob.h"

#include <algorithm>
#include <cmath>

namespace {

// Builds the readable text for events and marks. describe joins the wording for an event's strokes
// with that for its pick, and marks reuses it to give strokes and pick a line each. Both place
// things through fx and at, which scale screen positions to the job's displayFrame, so the numbers
// do not depend on the display's size or origin.
constexpr int kListedItems = 6;

QString placeOf(const TalkJob& job, QPointF p) {
  const QRectF& d = job.displayFrame;
  return QStringLiteral("x ") + TalkJob::fx(p.x(), d.x(), d.width()) + QStringLiteral(", y ") +
         TalkJob::fx(p.y(), d.y(), d.height());
}

std::optional<QRectF> boxOf(const std::vector<TalkStroke>& strokes) {
  TalkBounds bounds;
  for (const TalkStroke& s : strokes) {
    for (QPointF p : s.points) bounds.add(p);
  }
  return bounds.box();
}

// A text or picture inside a button, link, menu item or check box is named
// by the control around it, which is what the user meant.
QString elementName(const TalkPick& p) {
  QString name = QStringLiteral("a spot");
  if (p.label) {
    const QString plain = TalkPick::plain(*p.label);
    if (!plain.isEmpty()) name = plain;
  }
  // With the path "AXWindow > AXButton Save > AXStaticText" the last segment goes, the parent
  // starts with AXButton, and the name becomes "button Save". If the parent has none of these
  // roles, the name from the label stays.
  if (p.path && (p.path->endsWith(QLatin1String("> AXStaticText")) || p.path->endsWith(QLatin1String("> AXImage")))) {
    QStringList segments = p.path->split(QStringLiteral(" > "));
    segments.removeLast();
    if (!segments.isEmpty()) {
      const QString& parent = segments.back();
      for (const char* role : {"AXButton", "AXLink", "AXMenuItem", "AXCheckBox", "AXRadioButton"}) {
        if (parent.startsWith(QLatin1String(role))) {
          name = TalkPick::plain(parent);
          break;
        }
      }
    }
  }
  return name;
}

QString pickText(const TalkJob& job, const TalkPick& p) {
  if (p.kind == TalkPick::Kind::region) {
    // describe strips the leading "box " when ink came first, so the two must change together.
    QString text = QStringLiteral("box ") + job.at(p.rect);
    if (p.items.isEmpty()) return text + QStringLiteral(" (nothing readable in it)");
    text += QStringLiteral(" over ") + QString::number(p.items.size()) + QStringLiteral(" item") +
            (p.items.size() == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(": ");
    QStringList listed;
    for (qsizetype i = 0; i < std::min<qsizetype>(p.items.size(), kListedItems); ++i)
      listed.append(TalkPick::plain(p.items.at(i)));
    text += listed.join(QStringLiteral(", "));
    // The count given before the list is the full one, so a reader can tell how many items the
    // dots stand for.
    if (p.items.size() > kListedItems) text += QStringLiteral(", ...");
    return text;
  }
  QString text = elementName(p) + QStringLiteral(" at ") + placeOf(job, p.point ? *p.point : p.rect.center());
  if (p.count > 1) text += QStringLiteral(", ") + QString::number(p.count) + QStringLiteral(" times");
  // A web description wins over the path; the two are not shown together.
  if (p.dom && !p.dom->isEmpty()) {
    text += QStringLiteral(" (web: ") + *p.dom + QLatin1Char(')');
  } else if (p.path && !p.path->isEmpty()) {
    text += QStringLiteral(" (path: ") + *p.path + QLatin1Char(')');
  }
  return text;
}

}  // namespace

// Turns a leading accessibility role into plain words and leaves other text alone: "AXMenuItem
// Open" becomes "menu item Open". Only the part up to the first space is changed, so a title keeps
// its capitals.
QString TalkPick::plain(const QString& text) {
  if (!text.startsWith(QLatin1String("AX"))) return text;
  const qsizetype space = text.indexOf(QLatin1Char(' '));
  const QString role = space < 0 ? text : text.left(space);
  QString words;
  for (QChar c : role.mid(2)) {
    if (c.isUpper() && !words.isEmpty()) words += QLatin1Char(' ');
    words += c.toLower();
  }
  return words + (space < 0 ? QString() : text.mid(space));
}

// Gives a position as a fraction of a span, with two decimals: 960 on a display 1920 wide starting
// at 0 is "0.50". Points outside the display are held at its edge, and a span without size gives
// "0.00" rather than a division by zero.
QString TalkJob::fx(double value, double min, double size) {
  if (size <= 0) return QStringLiteral("0.00");
  double f = (value - min) / size;
  // std::clamp lets a NaN through, which would end up in the text.
  if (std::isnan(f)) f = 0;
  return QString::asprintf("%.2f", std::clamp(f, 0.0, 1.0));
}

QString TalkJob::at(const QRectF& r) const {
  const QRectF& d = displayFrame;
  return QStringLiteral("x ") + fx(r.left(), d.x(), d.width()) + QLatin1Char('-') + fx(r.right(), d.x(), d.width()) +
         QStringLiteral(", y ") + fx(r.top(), d.y(), d.height()) + QLatin1Char('-') + fx(r.bottom(), d.y(), d.height());
}

QString TalkJob::describe(const Event& event) const {
  QString strokeText;
  if (!event.strokes.empty()) {
    QString name = TalkResult::shape(event.strokes.front().points);
    for (const TalkStroke& s : event.strokes) {
      // Strokes of different shapes share the word "marked"; the box after it spans all of them.
      if (TalkResult::shape(s.points) != name) name = QStringLiteral("marked");
    }
    strokeText = name + QLatin1Char(' ') + at(boxOf(event.strokes).value_or(QRectF()));
    if (event.strokes.size() > 1)
      strokeText += QStringLiteral(" (") + QString::number(event.strokes.size()) + QStringLiteral(" strokes)");
  }
  const QString pick = event.pick ? pickText(*this, *event.pick) : QString();
  if (!strokeText.isEmpty() && !pick.isEmpty()) {
    const bool region = event.pick->kind == TalkPick::Kind::region;
    QString rest = pick;
    // "boxed" already says it, so "box x 0.10-0.40" after a drawing reads "then boxed x
    // 0.10-0.40".
    if (rest.startsWith(QLatin1String("box "))) rest = rest.mid(4);
    return strokeText + QStringLiteral(", then ") + (region ? QStringLiteral("boxed") : QStringLiteral("clicked")) +
           QLatin1Char(' ') + rest;
  }
  return strokeText.isEmpty() ? pick : strokeText;
}

// Gives one mark per stroke and one for the pick, unlike describe, which merges them into one
// phrase. The strokes come first in the list, and give receives it together with the words.
std::vector<TalkMark> TalkJob::marks(const Event& event, const std::vector<TalkWord>& words) const {
  std::vector<TalkMark> out;
  for (const TalkStroke& s : event.strokes) {
    TalkMark m;
    m.t0 = s.t0;
    m.t1 = s.t1;
    m.what = TalkResult::shape(s.points) + QLatin1Char(' ') + at(boxOf({s}).value_or(QRectF()));
    m.kesp = true;
    out.push_back(std::move(m));
  }
  if (event.pick) {
    const TalkPick& p = *event.pick;
    // An event holding only the pick makes describe return the pick's text without the ink, which
    // has its own marks above.
    Event alone;
    alone.anchor = alone.t = p.t;
    alone.end = p.lastT >= 0 ? p.lastT : p.t;
    alone.pick = p;
    TalkMark m;
    m.t0 = p.t;
    // For repeated clicks the mark lasts until the last one.
    m.t1 = alone.end;
    m.what = describe(alone);
    out.push_back(std::move(m));
  }
  return give(std::move(out), words);
}
