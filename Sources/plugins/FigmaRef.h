#pragma once

#include "kesp/ContextAX.h"

#include <QRectF>
#include <QString>
#include <QUrl>

#include <optional>
#include <vector>

// The design service's web host; its links live on it or on any subdomain.
inline constexpr char kFigmaHost[] = "figma.com";

// Where the design canvas lies in a window that shows a design-tool document,
// in global top-left points.
struct FigmaLayout {
  QRectF webFrame;                   // the web area that shows the document
  std::optional<QRectF> innerFrame;  // the canvas between the tool's side panels
  std::vector<QRectF> extraFrames;   // further large elements that may be the canvas
};

// A link to a design-tool document: which file, and the layer it points at.
struct FigmaRef {
  QString fileKey;            // a branch's key for a branch link
  std::optional<QString> node;  // "12:34"; absent without a usable "node-id"

  // Nothing when the text is absent or not a design-tool document link.
  static std::optional<FigmaRef> from(const std::optional<QString>& url);
  // The node id in a layer label's last pair of brackets ("Button (12:34)").
  static std::optional<QString> nodeId(const QString& label);
  // The link with its "node-id" set (first in the query), or the link
  // unchanged when it does not parse.
  static std::optional<QString> withNode(const QString& nodeId, const std::optional<QString>& url);
  // The desktop application's own link for a web link ("figma://design/…").
  static std::optional<QUrl> desktopURL(const std::optional<QString>& url);
};

// Elements looked at to find a design-tool web area, and inside it.
constexpr std::size_t kFigmaWebAreaSearch = 800;
constexpr std::size_t kFigmaInnerSearch = 250;
constexpr int kFigmaInnerDepth = 8;

// Finds the design canvas in the application's window at `windowFrame` (else
// its focused window) through Accessibility. Blocking; bounded by the two
// element counts above.
std::optional<FigmaLayout> figmaWebLayout(const AXElement& axApp, std::optional<QRectF> windowFrame);
