/*
 * Reads and rewrites links to design-tool documents, and finds the tool's canvas on screen by
 * walking a window's accessibility tree. The functions that take a link share one splitter, which
 * cuts the text by hand so that query items and fragments can be written back as they came. The
 * canvas search uses the link reader to recognise the right web area, then measures the panels
 * inside it. Nothing is kept between calls, and an absent link or a failed search gives an empty
 * result.
 */
#include "plugins/FigmaRef.h"

#include "platform/Permissions.h"

#include <QStringList>

#include <cmath>
#include <deque>

namespace ax = platform::ax;

namespace {

const QStringList& figmaPathKinds() {
  static const QStringList kinds = {"design", "file", "board", "proto", "slides", "make"};
  return kinds;
}

// A link cut into its parts, with the host as written (letter case kept) and
// the query's items still encoded; an item without "=" has no value.
struct FigmaLinkParts {
  QString beforeQuery;  // scheme, authority and path
  // Absent when the link has no "?", but empty when nothing follows the "?"; the fragment keeps
  // the same distinction for "#".
  std::optional<QString> query;
  std::optional<QString> fragment;
  QString host;
};

// QUrl only judges whether the text is a valid link with a scheme; the cutting is done on the text
// itself, because QUrl may normalise what it returns.
std::optional<FigmaLinkParts> figmaLinkParts(const QString& text) {
  const QUrl url(text, QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) return std::nullopt;
  FigmaLinkParts parts;
  QString rest = text;
  // The fragment has to come off first: a "?" after the "#" belongs to the fragment and must not
  // start a query.
  if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0) {
    parts.fragment = rest.mid(hash + 1);
    rest = rest.left(hash);
  }
  if (const qsizetype question = rest.indexOf(u'?'); question >= 0) {
    parts.query = rest.mid(question + 1);
    rest = rest.left(question);
  }
  parts.beforeQuery = rest;
  if (const qsizetype slashes = rest.indexOf(QLatin1String("//")); slashes >= 0) {
    QString authority = rest.mid(slashes + 2);
    authority = authority.left(authority.indexOf(u'/') < 0 ? authority.size() : authority.indexOf(u'/'));
    // User information ends at the last "@" and a port starts at the last ":", so "me@host:443"
    // leaves "host". An authority ending in "]" is a bare IPv6 address, whose colons are not port
    // marks. Without "//" the host stays empty and fails the host test.
    if (const qsizetype at = authority.lastIndexOf(u'@'); at >= 0) authority = authority.mid(at + 1);
    if (const qsizetype colon = authority.lastIndexOf(u':'); colon >= 0 && !authority.endsWith(u']'))
      authority = authority.left(colon);
    parts.host = authority;
  }
  return parts;
}

// The added dot makes the suffix match whole labels only: a subdomain passes, while a longer name
// that merely ends in the same letters does not.
bool isFigmaHostName(const QString& host) {
  const QString h = QString::fromLatin1(kFigmaHost);
  return host == h || host.endsWith(u'.' + h);
}

struct FigmaQueryItem {
  QString name;  // decoded
  std::optional<QString> value;  // decoded
  // withNode writes this back, so the items it keeps are not re-encoded.
  QString raw;   // as written
};

// Empty items, as in "a&&b", are dropped. "x" gets no value, while "x=" gets an empty one. Only
// the first "=" separates, so a value may contain more of them.
std::vector<FigmaQueryItem> figmaQueryItems(const QString& query) {
  std::vector<FigmaQueryItem> items;
  for (const QString& raw : query.split(u'&', Qt::SkipEmptyParts)) {
    FigmaQueryItem item{{}, std::nullopt, raw};
    const qsizetype eq = raw.indexOf(u'=');
    item.name = QUrl::fromPercentEncoding((eq < 0 ? raw : raw.left(eq)).toUtf8());
    if (eq >= 0) item.value = QUrl::fromPercentEncoding(raw.mid(eq + 1).toUtf8());
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace

// Needs a matching host and a path with a known kind followed by a key, as in "/design/KEY/title".
std::optional<FigmaRef> FigmaRef::from(const std::optional<QString>& url) {
  if (!url) return std::nullopt;
  const auto parts = figmaLinkParts(*url);
  if (!parts || !isFigmaHostName(parts->host)) return std::nullopt;
  const QStringList pieces = QUrl(*url).path().split(u'/', Qt::SkipEmptyParts);
  if (pieces.size() < 2 || !figmaPathKinds().contains(pieces.at(0))) return std::nullopt;
  FigmaRef ref;
  // "/design/KEY/branch/BKEY/title" gives BKEY. The size test comes first because at(3) needs four
  // pieces.
  ref.fileKey = pieces.size() >= 4 && pieces.at(2) == QLatin1String("branch") ? pieces.at(3) : pieces.at(1);
  if (parts->query) {
    for (const FigmaQueryItem& item : figmaQueryItems(*parts->query)) {
      if (item.name != QLatin1String("node-id")) continue;
      // Links write the id with a dash and FigmaRef holds it with a colon: "12-34" becomes
      // "12:34". The value "0-1", in either spelling, leaves the node absent.
      if (item.value && *item.value != QLatin1String("0-1") && *item.value != QLatin1String("0:1")) {
        QString node = *item.value;
        ref.node = node.replace(u'-', u':');
      }
      // The first "node-id" decides, even when its value was passed over.
      break;
    }
  }
  return ref;
}

// Takes the last brackets, so "Button (old) (12:34)" gives "12:34". This is the form
// FigmaScene::Node::label writes; an id that is not two groups of digits gives nothing.
std::optional<QString> FigmaRef::nodeId(const QString& label) {
  const qsizetype open = label.lastIndexOf(u'(');
  const qsizetype close = label.lastIndexOf(u')');
  if (open < 0 || close < 0 || close <= open) return std::nullopt;
  const QString inside = label.mid(open + 1, close - open - 1);
  const QStringList pieces = inside.split(u':', Qt::SkipEmptyParts);
  if (pieces.size() != 2) return std::nullopt;
  for (const QString& piece : pieces)
    for (const QChar c : piece)
      if (!c.isDigit()) return std::nullopt;
  return inside;
}

// Does not check the host, so it works on any link that parses. With "12:34", the query
// "t=x&node-id=1-2" becomes "node-id=12-34&t=x": every older "node-id" goes and the other items
// keep their order.
std::optional<QString> FigmaRef::withNode(const QString& nodeId, const std::optional<QString>& url) {
  if (!url) return std::nullopt;
  const auto parts = figmaLinkParts(*url);
  if (!parts) return url;
  QString dashed = nodeId;
  dashed.replace(u':', u'-');
  QStringList items{QStringLiteral("node-id=") + QString::fromUtf8(QUrl::toPercentEncoding(dashed, "-"))};
  if (parts->query)
    for (const FigmaQueryItem& item : figmaQueryItems(*parts->query))
      if (item.name != QLatin1String("node-id")) items.append(item.raw);
  QString out = parts->beforeQuery + u'?' + items.join(u'&');
  if (parts->fragment) out += u'#' + *parts->fragment;
  // Falls back to the link as given rather than hand out one that no longer parses.
  if (!QUrl(out, QUrl::StrictMode).isValid()) return url;
  return out;
}

std::optional<QUrl> FigmaRef::desktopURL(const std::optional<QString>& url) {
  if (!url) return std::nullopt;
  const auto parts = figmaLinkParts(*url);
  if (!parts || !isFigmaHostName(parts->host)) return std::nullopt;
  const QUrl web(*url);
  QString text = QStringLiteral("figma:") + web.path(QUrl::FullyEncoded);
  if (parts->query) text += u'?' + *parts->query;
  if (parts->fragment) text += u'#' + *parts->fragment;
  text.replace(QLatin1String("figma:/"), QLatin1String("figma://"));
  QUrl desktop(text, QUrl::StrictMode);
  if (!desktop.isValid()) return std::nullopt;
  return desktop;
}

namespace {

// Prefixes are compared because the class names carry further text after them, which is ignored.
bool anyClassStartsWith(const QStringList& classes, std::initializer_list<const char*> prefixes) {
  for (const QString& c : classes)
    for (const char* p : prefixes)
      if (c.startsWith(QLatin1String(p))) return true;
  return false;
}

// Position and size may each differ by less than 2 points, so nested elements covering the same
// area count as one.
bool nearlySameFrame(const QRectF& a, const QRectF& b) {
  return std::abs(a.x() - b.x()) < 2 && std::abs(a.y() - b.y()) < 2 && std::abs(a.width() - b.width()) < 2 &&
         std::abs(a.height() - b.height()) < 2;
}

}  // namespace

// Works in two breadth-first passes: the first finds the web area from the window down, the second
// collects panel edges and large frames inside it. Without the Accessibility permission it gives
// up before reading anything.
std::optional<FigmaLayout> figmaWebLayout(const AXElement& axApp, std::optional<QRectF> windowFrame) {
  if (!platform::accessibilityGranted()) return std::nullopt;
  AXElement window = axWindow(axApp, windowFrame);
  if (!window) window = axFocusedWindow(axApp);
  if (!window) return std::nullopt;

  // The web area that shows a design-tool document.
  AXElement webArea;
  QRectF webFrame;
  {
    std::deque<AXElement> queue{window};
    std::size_t taken = 0;
    // Counts elements taken from the queue, not those waiting in it, which bounds the
    // Accessibility reads in a large window.
    while (!queue.empty() && taken < kFigmaWebAreaSearch) {
      const AXElement e = queue.front();
      queue.pop_front();
      ++taken;
      if (axString(e, ax::kRole) == QLatin1String(ax::kWebAreaRole)) {
        const ax::Value v = ax::attribute(e, ax::kURL);
        const auto* address = std::get_if<QUrl>(&v);
        // A web area counts only if its address is a document link and its frame can be read;
        // otherwise the search goes on into its children.
        if (address && FigmaRef::from(address->toString(QUrl::FullyEncoded))) {
          if (const auto frame = axFrame(e)) {
            webArea = e;
            webFrame = *frame;
            break;
          }
        }
      }
      for (const AXElement& child : axChildren(e)) queue.push_back(child);
    }
  }
  if (!webArea) return std::nullopt;

  FigmaLayout layout;
  layout.webFrame = webFrame;
  std::optional<QRectF> comments;
  std::optional<double> leftEdge;
  std::optional<double> rightEdge;
  std::deque<std::pair<AXElement, int>> queue{{webArea, 0}};
  std::size_t taken = 0;
  while (!queue.empty() && taken < kFigmaInnerSearch) {
    const auto [e, depth] = queue.front();
    queue.pop_front();
    ++taken;
    // Depth 0 is the web area itself, whose frame is already known.
    if (depth >= 1) {
      const auto frame = axFrame(e);
      if (frame && frame->width() > 120 && frame->height() > 200) {
        const ax::Value classValue = ax::attribute(e, ax::kDOMClassList);
        const QStringList classes =
            std::holds_alternative<QStringList>(classValue) ? std::get<QStringList>(classValue) : QStringList();
        const QString domId = axString(e, ax::kDOMIdentifier).value_or(QString());
        if (anyClassStartsWith(classes, {"comments_view--viewContainer", "comments_view--outerAnchorContainer"}))
          comments = *frame;
        if (domId == QLatin1String("left-panel-container") || anyClassStartsWith(classes, {"left_panel_container--"}))
          leftEdge = leftEdge ? std::max(*leftEdge, frame->right()) : frame->right();
        if (anyClassStartsWith(classes, {"properties_panel--panelPosition", "properties_panel--drillDownContainer"}))
          rightEdge = rightEdge ? std::min(*rightEdge, frame->left()) : frame->left();
        // In a web area of 1400 by 900 this keeps frames wider than 490 and taller than 450.
        if (frame->width() > 0.35 * webFrame.width() && frame->height() > 0.5 * webFrame.height()) {
          bool known = false;
          for (const QRectF& f : layout.extraFrames) known = known || nearlySameFrame(f, *frame);
          if (!known) layout.extraFrames.push_back(*frame);
        }
      }
    }
    // Children of depth 7 are still queued, so elements down to depth 8 are looked at.
    if (depth <= 7)
      for (const AXElement& child : axChildren(e)) queue.emplace_back(child, depth + 1);
  }

  // A comments frame is taken as it is and outranks the panel edges. If neither was found,
  // innerFrame stays absent and callers still get the web frame and the extra frames.
  if (comments) {
    layout.innerFrame = comments;
  } else if (leftEdge || rightEdge) {
    const double left = std::max(webFrame.left(), leftEdge.value_or(webFrame.left()));
    const double right = std::min(webFrame.right(), rightEdge.value_or(webFrame.right()));
    // A web area from 0 to 1400 with panels ending at 240 and starting at 1160 gives a canvas 920
    // wide. A gap of 200 or less is not accepted as a canvas.
    if (right - left > 200) layout.innerFrame = QRectF(left, webFrame.top(), right - left, webFrame.height());
  }
  return layout;
}
