/*
 * Works out the texts and lists drawn from a processed talk: transcript, title, captions, frame
 * roles, names for ink shapes and the picks as JSON. keptFrames gathers frame numbers from the
 * moments not listed in `left`, while keptMoments also looks them up in `kept` and renumbers them
 * to their positions there. makeTitle tries keptMoments, then the transcript, then the app name
 * with clock. Nothing is cached, so a change to `left` or `kept` shows in the next call.
 */
#include "talk/TalkResult.h"

#include "kesp/Context.h"

#include <QJsonObject>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

constexpr int kTitleCharacters = 90;
constexpr double kSilentUnder = 8;

// The first `count` characters as a reader counts them (grapheme clusters).
QString firstCharacters(const QString& text, int count) {
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int seen = 0;
  while (seen < count && finder.toNextBoundary() >= 0) ++seen;
  // Text with fewer clusters than asked for is returned whole. Cutting at a boundary keeps a
  // letter and its combining accent together.
  if (seen < count || finder.position() < 0) return text;
  return text.left(finder.position());
}

}  // namespace

// Rounds to three decimals by printing and reading back, which gives the double nearest to the
// decimal text: 1.23456 becomes 1.235.
double talkDecimal(double value) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", value);
  const double read = std::strtod(buf, nullptr);
  return read == 0 ? 0.0 : read;  // "-0.000" is written as 0
}

// Drops fractions and has no hours: 75.9 gives "1:15" and 3600 gives "60:00".
QString clock(double seconds) {
  const long long s = (long long)std::floor(seconds);
  return QString::number(s / 60) + QLatin1Char(':') + QString::asprintf("%02d", int(s % 60));
}

void TalkBounds::add(const QRectF& r) {
  const QRectF n = r.normalized();
  // The first rectangle is taken as it is; starting from an empty box would stretch the bounds to
  // the origin.
  if (!box_) {
    box_ = n;
    return;
  }
  // Comparing edges lets rectangles without width and height count, which QRectF::united would
  // ignore. (0, 0, 10, 10) and a point at (20, 5) give (0, 0, 20, 10).
  const double left = std::min(box_->left(), n.left());
  const double top = std::min(box_->top(), n.top());
  const double right = std::max(box_->right(), n.right());
  const double bottom = std::max(box_->bottom(), n.bottom());
  box_ = QRectF(left, top, right - left, bottom - top);
}

QString TalkFrame::caption() const {
  QString base = note;
  if (base.isEmpty()) base = why == QLatin1String("talk") ? QStringLiteral("said") : QStringLiteral("the screen");
  // An "after" frame never quotes the speech. A "talk" frame without a note that has "open it" as
  // its words reads "said: open it".
  if (!said.isEmpty() && why != QLatin1String("after")) return base + QStringLiteral(": ") + said;
  return base;
}

QString TalkResult::transcript() const {
  QStringList texts;
  for (const TalkWord& s : sentences) texts.append(s.text);
  return texts.join(QLatin1Char(' '));
}

std::vector<TalkMoment> TalkResult::keptMoments() const {
  std::vector<TalkMoment> out;
  for (std::size_t i = 0; i < moments.size(); ++i) {
    if (left.contains(int(i))) continue;
    TalkMoment m = moments[i];
    std::vector<int> renumbered;
    // With `kept` = {2, 5, 7}, the frames {5, 7, 9} become {1, 2}: 9 is not kept and falls away. A
    // moment left without frames is dropped below.
    for (int f : m.frames) {
      const auto at = std::find(kept.begin(), kept.end(), f);
      if (at != kept.end()) renumbered.push_back(int(at - kept.begin()));
    }
    if (renumbered.empty()) continue;
    m.frames = std::move(renumbered);
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<int> TalkResult::keptFrames() const {
  // The set removes duplicates and sorts: moments with {3, 1} and {1, 4} give {1, 3, 4}, still in
  // the original numbering.
  std::set<int> all;
  for (std::size_t i = 0; i < moments.size(); ++i) {
    if (left.contains(int(i))) continue;
    all.insert(moments[i].frames.begin(), moments[i].frames.end());
  }
  return {all.begin(), all.end()};
}

bool TalkResult::silent() const {
  // A length that is not a number counts as not short.
  if (words != 0 || !(seconds < kSilentUnder)) return false;
  // Only casual picks keep a short, wordless talk from being silent; other picks don't count, and
  // no picks at all means silent.
  return std::none_of(picks.begin(), picks.end(), [](const TalkPick& p) { return p.casual; });
}

QString TalkResult::makeTitle() const {
  QString choice;
  for (const TalkMoment& m : keptMoments()) {
    // An edit wins even when it is empty, so a moment whose text was cleared is passed over in
    // favour of the next.
    const QString& text = m.edited ? *m.edited : m.said;
    if (!text.isEmpty()) {
      choice = text;
      break;
    }
  }
  if (choice.isEmpty()) choice = transcript();
  if (!choice.isEmpty()) return firstCharacters(choice, kTitleCharacters);
  const QString app = snap ? snap->appName : QStringLiteral("the screen");
  return QStringLiteral("Recording on ") + app + QStringLiteral(", ") + clock(seconds);
}

QString TalkResult::role(const TalkFrame& frame) {
  static const std::pair<const char*, const char*> kRoles[] = {
      {"click", "pointed"}, {"drag", "pointed"}, {"ink", "drawn"},
      {"after", "after"},   {"talk", "as said"}, {"change", "screen changed"},
  };
  for (const auto& [why, role] : kRoles) {
    if (frame.why == QLatin1String(why)) return QLatin1String(role);
  }
  return QStringLiteral("the screen");
}

// Names a stroke by comparing its path length, the gap between its ends and the sides of its
// bounding box.
QString TalkResult::shape(const std::vector<QPointF>& points) {
  if (points.size() < 3) return QStringLiteral("marked");
  TalkBounds bounds;
  for (QPointF p : points) bounds.add(p);
  const QRectF box = *bounds.box();
  const double longSide = std::max(box.width(), box.height());
  const double shortSide = std::min(box.width(), box.height());
  if (longSide <= 4.0) return QStringLiteral("marked");
  double path = 0;
  for (std::size_t i = 1; i < points.size(); ++i) path += std::hypot(points[i].x() - points[i - 1].x(), points[i].y() - points[i - 1].y());
  const double gap = std::hypot(points.back().x() - points.front().x(), points.back().y() - points.front().y());
  // A closed 100 × 100 square passes: path 400 > 180, gap 0 < 35, short side 100 > 20. The side
  // test keeps out a flat line drawn there and back, which ends up as "marked".
  if (path > 1.8 * longSide && gap < 0.35 * longSide && shortSide > 0.2 * longSide) return QStringLiteral("circled");
  // Nearly straight and thin: from (0, 0) to (200, 10), path and gap are both about 200 and 10 <
  // 50, so it is "underlined"; a taller box gives "lined".
  if (path < 1.25 * gap && shortSide < 0.25 * longSide)
    return box.height() > box.width() ? QStringLiteral("lined") : QStringLiteral("underlined");
  return QStringLiteral("marked");
}

// Moves the global rectangles to the display's own origin: x = 1500 on a display starting at 1440
// becomes 60. Sizes stay unshifted.
QJsonArray TalkResult::picksContext(const std::vector<TalkPick>& picks, const QRectF& display) {
  QJsonArray out;
  for (const TalkPick& p : picks) {
    const QRectF r = p.rect;
    // Whole numbers, halves away from zero; adding 0 turns -0 into 0.
    const auto whole = [](double v) { return std::round(v) + 0.0; };
    QJsonObject o{{"t", talkDecimal(p.t)},
                  {"kind", p.kind == TalkPick::Kind::element ? "element" : "region"},
                  {"rect", QJsonObject{{"x", whole(r.x() - display.x())},
                                       {"y", whole(r.y() - display.y())},
                                       {"w", whole(r.width())},
                                       {"h", whole(r.height())}}}};
    if (p.label) o.insert("label", *p.label);
    if (p.path) o.insert("axPath", *p.path);
    if (p.dom) o.insert("dom", *p.dom);
    // Usual values are left out: a missing "count" means at most one, and a missing "casual" means
    // false.
    if (p.count > 1) o.insert("count", p.count);
    if (p.casual) o.insert("casual", true);
    if (!p.items.isEmpty()) o.insert("items", QJsonArray::fromStringList(p.items));
    out.append(o);
  }
  return out;
}
