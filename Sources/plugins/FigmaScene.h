#pragma once

#include "kesp/ContextAX.h"
#include "plugins/FigmaRef.h"

#include <QByteArray>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <optional>
#include <vector>

// The live layers of the design tool on the screen: the latest report of the
// design-tool plug-in, relayed by the board, mapped from canvas units onto
// the window the user points at.
struct FigmaScene {
  struct Node {
    QString id;
    QString name;
    QString type;    // stored as sent, never interpreted
    QString parent;  // empty when absent
    QRectF rect;     // global top-left points, clipped to the canvas
    qint64 depth = 0;

    // "Button in Card (12:34)"; the parent only when it is not empty and
    // differs from the name.
    QString label() const;
  };

  std::optional<QString> fileKey;
  QString pageName;
  QRectF canvasFrame;
  std::vector<Node> nodes;  // never empty
  std::optional<QString> selectedName;
  std::optional<QString> selectedId;

  // Reads the board's latest report and maps it onto `layout`; nothing when
  // it is missing, late, stale, for another file or window, or leaves no
  // layer. Blocks at most kFigmaFetchWait; call it off the main thread.
  static std::optional<FigmaScene> fetch(const FigmaLayout& layout, const std::optional<QString>& expectedFileKey,
                                         const std::optional<QString>& expectedTitle);
  // The same from a reply body already at hand. `logLine` (when given) gets
  // the mapping's log line once the reply passed its checks.
  static std::optional<FigmaScene> fromReply(const QByteArray& body, const FigmaLayout& layout,
                                             const std::optional<QString>& expectedFileKey,
                                             const std::optional<QString>& expectedTitle,
                                             std::optional<QString>* logLine = nullptr);

  // The layer under a point (global top-left points): among layers of nearly
  // the same size the deeper one, else the smaller one.
  std::optional<Node> at(QPointF point) const;
};

// A web area this small shows no canvas worth asking about.
constexpr double kFigmaMinimumWebArea = 40;
constexpr auto kFigmaRequestTimeout = std::chrono::milliseconds(150);
constexpr auto kFigmaFetchWait = std::chrono::milliseconds(180);

// GET /vesk/figma-scene on the board, waiting at most `wait`; the body
// whatever the status, or nothing on a transport failure or when late.
// Blocking; any thread.
std::optional<QByteArray> figmaSceneReply(std::chrono::milliseconds wait);

// The name of the layer selected in the design tool's layers list, read
// through Accessibility within `budgetSeconds`. Blocking.
std::optional<QString> figmaSelectedLayerName(const AXElement& axApp, double budgetSeconds);
