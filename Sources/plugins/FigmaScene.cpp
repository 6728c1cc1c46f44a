/*
 * Turns the scene reported by the design-tool plug-in into layers with screen rectangles, and
 * answers which layer lies under a point. A fetched reply is checked against the expected
 * document, its viewport is matched to one of the frames in the layout, and each layer is scaled
 * into that frame and clipped. The point lookup relies on those clipped rectangles. A separate
 * route needs no plug-in: it walks the application's accessibility tree for a selected row and
 * returns its text.
 */
#include "plugins/FigmaScene.h"

#include "boardclient/API.h"
#include "platform/BoardLogFile.h"
#include "records/FigmaWire.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace ax = platform::ax;

namespace {

using FigmaClock = std::chrono::steady_clock;

// Cuts towards zero, so -3.7 is written as -3; used for the log line only.
QString figmaWhole(double v) { return QString::number(static_cast<long long>(std::trunc(v))); }
QString figmaRectText(const QRectF& r, QChar between = u',') {
  return figmaWhole(r.x()) + u',' + figmaWhole(r.y()) + between + figmaWhole(r.width()) + u'x' + figmaWhole(r.height());
}

}  // namespace

// Gives "Button in Card (12:34)". The id goes last because FigmaRef::nodeId reads the last pair of
// brackets, so brackets in a name do no harm.
QString FigmaScene::Node::label() const {
  QString text = name;
  if (!parent.isEmpty() && parent != name) text += QStringLiteral(" in ") + parent;
  return text + QStringLiteral(" (") + id + u')';
}

std::optional<FigmaScene> FigmaScene::fetch(const FigmaLayout& layout, const std::optional<QString>& expectedFileKey,
                                            const std::optional<QString>& expectedTitle) {
  // Tested before the reply is requested, so a web area that is too small costs no wait.
  if (layout.webFrame.width() <= kFigmaMinimumWebArea || layout.webFrame.height() <= kFigmaMinimumWebArea)
    return std::nullopt;
  const std::optional<QByteArray> body = figmaSceneReply(kFigmaFetchWait);
  if (!body) return std::nullopt;
  std::optional<QString> line;
  auto scene = fromReply(*body, layout, expectedFileKey, expectedTitle, &line);
  // The line is set only once a container has been chosen, so replies refused earlier log nothing.
  // It can be set even when no scene comes back, if no layer turned out to be visible.
  if (line) appendBoardLog(*line);
  return scene;
}

std::optional<FigmaScene> FigmaScene::fromReply(const QByteArray& body, const FigmaLayout& layout,
                                                const std::optional<QString>& expectedFileKey,
                                                const std::optional<QString>& expectedTitle,
                                                std::optional<QString>* logLine) {
  QJsonParseError parseError;
  const QJsonDocument doc = QJsonDocument::fromJson(body, &parseError);
  if (parseError.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
  const auto wire = FigmaWire::decode(doc.object());
  if (!wire) return std::nullopt;
  // A missing "ok" counts as failure, a missing "stale" as fresh.
  if (!wire->ok.value_or(false) || wire->stale.value_or(false)) return std::nullopt;
  // Zoom and both viewport sides must be above zero, since the sides are divisors below.
  if (!wire->viewport || !wire->zoom || *wire->zoom <= 0) return std::nullopt;
  const FigmaWireRect vb = *wire->viewport;
  if (vb.width <= 0 || vb.height <= 0 || !wire->nodes || wire->nodes->isEmpty()) return std::nullopt;
  // The keys are compared only when both are known; a reply without a key passes.
  if (expectedFileKey && wire->fileKey && !wire->fileKey->isEmpty() && *wire->fileKey != *expectedFileKey)
    return std::nullopt;
  const QString fileName = wire->fileName.value_or(QString()).trimmed();
  const QString title = expectedTitle.value_or(QString()).trimmed();
  // The title need only contain the file's name, in any letter case, as it may carry other text.
  // If either is empty the test is skipped.
  if (!fileName.isEmpty() && !title.isEmpty() && !title.contains(fileName, Qt::CaseInsensitive)) return std::nullopt;

  // The container: the candidate frame whose size is nearest the scene's
  // size on screen, else the one nearest its shape.
  std::vector<QRectF> candidates;
  // Order matters: the comparisons below are strict, so on a tie the earlier candidate stays, the
  // inner frame first. The web frame is always added, so index 0 exists.
  if (layout.innerFrame) candidates.push_back(*layout.innerFrame);
  candidates.insert(candidates.end(), layout.extraFrames.begin(), layout.extraFrames.end());
  candidates.push_back(layout.webFrame);
  // The size the viewport should have on screen: 1840 by 1600 at zoom 0.5 gives 920 by 800.
  const double expectedW = *wire->zoom * vb.width;
  const double expectedH = *wire->zoom * vb.height;
  std::size_t best = 0;
  double bestDistance = std::hypot(candidates[0].width() - expectedW, candidates[0].height() - expectedH);
  for (std::size_t i = 1; i < candidates.size(); ++i) {
    const double d = std::hypot(candidates[i].width() - expectedW, candidates[i].height() - expectedH);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  // A frame of 900 by 790 against 920 by 800 is about 22.4 off and is kept. Beyond 24 the size
  // match is dropped and the nearest ratio of width to height decides among all candidates.
  if (bestDistance > 24) {
    const double target = vb.width / vb.height;
    // The floor of 1 avoids dividing by a zero height.
    const auto shapeOff = [&](const QRectF& r) { return std::abs(r.width() / std::max(r.height(), 1.0) - target); };
    best = 0;
    double bestOff = shapeOff(candidates[0]);
    for (std::size_t i = 1; i < candidates.size(); ++i) {
      const double off = shapeOff(candidates[i]);
      if (off < bestOff) {
        best = i;
        bestOff = off;
      }
    }
  }
  const QRectF container = candidates[best];
  // The container sets the scale and the clip sets what is visible. They differ when an extra
  // frame or the web frame matched better than the inner frame.
  const QRectF clip = layout.innerFrame.value_or(container);
  // Taken from the container rather than from the zoom, so the viewport fills the container
  // exactly even if the two disagree.
  const double sx = container.width() / vb.width;
  const double sy = container.height() / vb.height;

  if (logLine) {
    *logLine = QStringLiteral("figma scene: vb=(%1,%2,%3x%4) zoom=%5 raw=%6x%7 web=%8 inner=%9 -> container=%10 scale=(%11,%12)")
                   .arg(figmaWhole(vb.x), figmaWhole(vb.y), figmaWhole(vb.width), figmaWhole(vb.height))
                   .arg(QString::asprintf("%.3f", *wire->zoom), figmaWhole(expectedW), figmaWhole(expectedH),
                        figmaRectText(layout.webFrame),
                        layout.innerFrame ? figmaRectText(*layout.innerFrame) : QStringLiteral("nil"),
                        figmaRectText(container), QString::asprintf("%.3f", sx), QString::asprintf("%.3f", sy));
  }

  FigmaScene scene;
  for (const FigmaWireNode& n : *wire->nodes) {
    // With the container at x 240, the viewport at x 100 and a scale of 0.5, a layer at x 300
    // lands at 240 + 0.5 * 200 = 340.
    const QRectF r(container.x() + sx * (n.x - vb.x), container.y() + sy * (n.y - vb.y), sx * n.width,
                   sy * n.height);
    // Drops layers under 4 points on either side before clipping; the test below drops those of
    // which less than a 3-point strip remains.
    if (r.width() < 4 || r.height() < 4 || !r.intersects(clip)) continue;
    const QRectF seen = r.intersected(clip);
    if (seen.width() < 3 || seen.height() < 3) continue;
    // Stores the visible part, not the whole layer, so at() compares visible areas.
    scene.nodes.push_back(Node{n.id, n.name, n.type, n.parent.value_or(QString()), seen, n.depth.value_or(0)});
  }
  // A scene that is returned has at least one layer.
  if (scene.nodes.empty()) return std::nullopt;
  scene.fileKey = wire->fileKey;
  scene.pageName = wire->pageName.value_or(QString());
  scene.canvasFrame = clip;
  // Only the first selected layer is kept, and it need not be among the visible ones.
  if (wire->selection && !wire->selection->isEmpty()) {
    scene.selectedName = wire->selection->first().name;
    scene.selectedId = wire->selection->first().id;
  }
  return scene;
}

// The smallest layer under the point wins, unless two areas are within 8% of the larger one; then
// the deeper wins, and at equal depth the earlier. Areas of 10000 and 9500 differ by 500, under
// the limit of 800, so depth decides there. The result is a copy.
std::optional<FigmaScene::Node> FigmaScene::at(QPointF point) const {
  // The minimum edges are inside, the maximum edges outside.
  const auto holds = [](const QRectF& r, QPointF p) {
    // Two layers that meet at an edge therefore never both claim a point on it, which
    // QRectF::contains would allow.
    return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
  };
  if (!holds(canvasFrame, point)) return std::nullopt;
  const Node* best = nullptr;
  for (const Node& n : nodes) {
    if (!holds(n.rect, point)) continue;
    if (!best) {
      best = &n;
      continue;
    }
    const double a = n.rect.width() * n.rect.height();
    const double b = best->rect.width() * best->rect.height();
    if (std::abs(a - b) <= 0.08 * std::max(a, b)) {
      if (n.depth > best->depth) best = &n;
    } else if (a < b) {
      best = &n;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

namespace {

constexpr int kFigmaRowVisits = 3999;
constexpr int kFigmaRowDepth = 39;
constexpr qsizetype kFigmaRowNameLimit = 120;

// A missing attribute, or one that is not a boolean, counts as false.
bool figmaTrue(const AXElement& e, const char* name) {
  const ax::Value v = ax::attribute(e, QString::fromLatin1(name));
  return std::holds_alternative<bool>(v) && std::get<bool>(v);
}

// Depth first, parent before children, so the first selected row in tree order wins. The visit
// count is shared by the whole walk and only grows; once it or the deadline is passed, each
// remaining call returns before reading anything.
std::optional<QString> figmaWalkRows(const AXElement& e, int depth, int& visits, FigmaClock::time_point deadline) {
  ++visits;
  if (visits > kFigmaRowVisits || depth > kFigmaRowDepth) return std::nullopt;
  if (FigmaClock::now() >= deadline) return std::nullopt;
  const QString role = axString(e, ax::kRole).value_or(QString());
  if ((role == QLatin1String("AXRow") || role == QLatin1String("AXOutlineRow") || role == QLatin1String("AXTreeItem")) &&
      (figmaTrue(e, ax::kSelected) || figmaTrue(e, "AXARIASelected"))) {
    std::optional<QString> text = axString(e, ax::kTitle);
    // The description, then the value, stands in for an absent title.
    if (!text) text = axString(e, ax::kDescription);
    if (!text) text = axString(e, ax::kValue);
    // A selected row without usable text does not end the search; its children are tried next.
    if (text && !text->isEmpty() && text->size() < kFigmaRowNameLimit) return text;
  }
  for (const AXElement& child : axChildren(e))
    if (auto name = figmaWalkRows(child, depth + 1, visits, deadline)) return name;
  return std::nullopt;
}

}  // namespace

std::optional<QString> figmaSelectedLayerName(const AXElement& axApp, double budgetSeconds) {
  // A negative budget counts as zero, and then nothing is found. The deadline is checked between
  // elements, so a read under way can overrun it.
  const auto deadline = FigmaClock::now() + std::chrono::duration_cast<FigmaClock::duration>(
                                                std::chrono::duration<double>(std::max(0.0, budgetSeconds)));
  // One count for all windows, so the windows searched first can use up the allowance of later
  // ones.
  int visits = 0;
  const ax::Value windows = ax::attribute(axApp, ax::kWindows);
  if (!std::holds_alternative<ax::Elements>(windows)) return std::nullopt;
  for (const AXElement& window : std::get<ax::Elements>(windows))
    if (auto name = figmaWalkRows(window, 0, visits, deadline)) return name;
  return std::nullopt;
}
