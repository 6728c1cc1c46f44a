/*
 * Reads the Accessibility elements of other applications and turns them into short texts, paths,
 * web component names and lists of items on screen. Each reader fetches an attribute, checks which
 * kind of value came back and treats any other kind as absent, so a caller gets an empty result.
 * The text readers build on one another: axString feeds axText, which feeds axLabel,
 * axDomComponent and axItems. axChain gives a run of elements with the innermost first, the order
 * that axPath and axDomComponent expect. Nothing is cached between calls, so asking twice reads
 * the other application twice.
 */
#include "kesp/ContextAX.h"
#include "kesp/Graphemes.h"

#include <QLocale>
#include <QTextBoundaryFinder>

#include <algorithm>

#include <chrono>
#include <cmath>
#include <deque>
#include <limits>

namespace ax = platform::ax;

namespace {

constexpr int kTextLimit = 120;
constexpr int kPathNameLimit = 40;
constexpr int kComponentTextLimit = 70;
constexpr double kWindowSlack = 6;  // points: a window frame closer than this matches
constexpr int kHeadingFirstChildren = 12;
// The real bound on the heading search. Twelve first children with six children each could queue
// 84 elements, but only 20 are read: the 12 first, then 8 of the deeper ones.
constexpr int kHeadingVisits = 20;
constexpr int kHeadingChildren = 4;
constexpr int kHeadingDeeperChildren = 6;
constexpr int kOuterComponents = 3;
constexpr int kDomClasses = 4;
// An item may be somewhat larger than the box: for a box of 100 by 100 points, an area up to
// 12,500 passes. Larger containers are left out even when their centre lies in the box.
constexpr double kItemAreaSlack = 1.25;

}  // namespace

// Lengths count what a reader sees as one character (a grapheme), so that a
// cut never splits an emoji or an accented letter.
int graphemeCount(const QString& s) {
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
  int n = 0;
  while (f.toNextBoundary() != -1) ++n;
  return n;
}

// Walks boundary by boundary and remembers the last one reached, so a count beyond the end returns
// the whole text and a count of 0 or less returns an empty one.
QString graphemePrefix(const QString& s, int count) {
  QTextBoundaryFinder f(QTextBoundaryFinder::Grapheme, s);
  qsizetype end = 0;
  for (int i = 0; i < count; ++i) {
    const qsizetype next = f.toNextBoundary();
    if (next == -1) break;
    end = next;
  }
  return s.left(end);
}

namespace {

// Longer than `limit` becomes the first `limit` − 3 characters and "...".
QString ellipsized(const QString& s, int limit) {
  // This cheap test comes first because finding grapheme boundaries means scanning the text. With
  // a limit of 120, a text of 121 characters becomes its first 117 and three dots, so the result
  // is again 120.
  if (s.size() <= limit) return s;  // fewer code units than the limit: fewer characters too
  if (graphemeCount(s) <= limit) return s;
  return graphemePrefix(s, limit - 3) + QStringLiteral("...");
}

QString numberText(double v) {
  // Whole numbers print without an exponent or decimal point, so 3.0 reads "3". The finite and
  // magnitude tests must come before the cast, since casting a double that does not fit in a
  // qint64 is undefined.
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) return QString::number(static_cast<qint64>(v));
  return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString role(const AXElement& e) { return axString(e, ax::kRole).value_or(QString()); }

// Needs both the position and the size, but lets an empty size through; axFrame and axWindow do
// their own check for sides above 0.
std::optional<QRectF> frameOf(const AXElement& e) {
  const ax::Value pos = ax::attribute(e, ax::kPosition);
  const ax::Value size = ax::attribute(e, ax::kSize);
  const auto* p = std::get_if<QPointF>(&pos);
  const auto* s = std::get_if<QSizeF>(&size);
  if (!p || !s) return std::nullopt;
  return QRectF(*p, *s);
}

// A rectangle contains a point when the point is on its left or top edge or
// inside, not on its right or bottom edge.
bool holds(const QRectF& r, QPointF p) {
  return p.x() >= r.left() && p.x() < r.right() && p.y() >= r.top() && p.y() < r.bottom();
}

QRect outward(const QRectF& r) {
  const int left = static_cast<int>(std::floor(r.left())), top = static_cast<int>(std::floor(r.top()));
  const int right = static_cast<int>(std::ceil(r.right())), bottom = static_cast<int>(std::ceil(r.bottom()));
  return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

// Searches breadth first through the children and grandchildren for a heading with text, and
// otherwise returns the first text met on the way. A web area gives nothing, because its first
// heading would describe the page and not the component.
QString firstHeadingOrText(const AXElement& element) {
  if (role(element) == QLatin1String(ax::kWebAreaRole)) return {};
  struct Entry {
    AXElement e;
    int depth;
  };
  std::deque<Entry> queue;
  const std::vector<AXElement> first = axChildren(element);
  for (size_t i = 0; i < first.size() && i < kHeadingFirstChildren; ++i) queue.push_back({first[i], 1});
  QString fallback;
  for (int visit = 0; visit < kHeadingVisits && !queue.empty(); ++visit) {
    const Entry entry = queue.front();
    queue.pop_front();
    if (role(entry.e) == QLatin1String(ax::kHeadingRole)) {
      const QString text = axText(entry.e);
      if (!text.isEmpty()) return text;
      // A heading may carry its words in child elements and have none itself, so a few children
      // are tried before the search moves on.
      const std::vector<AXElement> kids = axChildren(entry.e);
      for (size_t i = 0; i < kids.size() && i < kHeadingChildren; ++i) {
        const QString t = axText(kids[i]);
        if (!t.isEmpty()) return t;
      }
    }
    if (fallback.isEmpty()) fallback = axText(entry.e);
    // Only direct children queue their own children, which ends the search at depth 2.
    if (entry.depth <= 1) {
      const std::vector<AXElement> kids = axChildren(entry.e);
      for (size_t i = 0; i < kids.size() && i < kHeadingDeeperChildren; ++i) queue.push_back({kids[i], entry.depth + 1});
    }
  }
  return fallback;
}

QString trimmedSpacesAndTabs(const QString& s) {
  qsizetype b = 0, e = s.size();
  while (b < e && (s[b] == u' ' || s[b] == u'\t')) ++b;
  while (e > b && (s[e - 1] == u' ' || s[e - 1] == u'\t')) --e;
  return s.mid(b, e - b);
}

}  // namespace

// An attribute that holds an empty text comes back as an empty string, not as absent, so callers
// that want words must also test for emptiness.
std::optional<QString> axString(const AXElement& element, const QString& attribute) {
  if (!element) return std::nullopt;
  const ax::Value v = ax::attribute(element, attribute);
  if (const auto* s = std::get_if<QString>(&v)) return *s;
  if (const auto* d = std::get_if<double>(&v)) return numberText(*d);
  // A switch's state is a number (1 or 0) to the readers of texts.
  if (const auto* b = std::get_if<bool>(&v)) return QString::number(*b ? 1 : 0);
  return std::nullopt;
}

std::optional<QRectF> axFrame(const AXElement& element) {
  if (!element) return std::nullopt;
  const std::optional<QRectF> r = frameOf(element);
  // Written as "not above 0" so that a NaN side is rejected too.
  if (!r || !(r->width() > 0) || !(r->height() > 0)) return std::nullopt;
  return r;
}

AXElement axParent(const AXElement& element) {
  if (!element) return {};
  const ax::Value v = ax::attribute(element, ax::kParent);
  if (const auto* e = std::get_if<AXElement>(&v)) return *e;
  return {};
}

std::vector<AXElement> axChildren(const AXElement& element) {
  if (!element) return {};
  const ax::Value v = ax::attribute(element, ax::kChildren);
  if (const auto* list = std::get_if<ax::Elements>(&v)) {
    std::vector<AXElement> out;
    out.reserve(list->size());
    for (const AXElement& e : *list)
      if (e) out.push_back(e);
    return out;
  }
  return {};
}

// The key is for comparing only and is not shown. "Don't save" and "DONT SAVE" both give
// "dontsave".
QString sameTextKey(const QString& text) {
  static const QString kQuotes = QStringLiteral("'\"`\u2018\u2019\u201A\u201B\u201C\u201D\u201E\u00AB\u00BB\u2039\u203A");
  QString key;
  key.reserve(text.size());
  for (const QChar c : text) {
    if (!c.isSpace() && !kQuotes.contains(c)) key += c;
  }
  return key.toCaseFolded();
}

QString axText(const AXElement& element) {
  static const char* const kAttributes[] = {ax::kTitle, ax::kDescription, ax::kValue, ax::kPlaceholderValue,
                                            ax::kHelp};
  QStringList taken;
  QStringList seen;
  // The order of the list is the order of preference. Title "Save", description "save" and help
  // "Save the file" give "Save / Save the file": the description has the same key as the title and
  // is skipped. Stopping at two also spares the remaining reads from the other application.
  for (const char* name : kAttributes) {
    const std::optional<QString> s = axString(element, QLatin1String(name));
    if (!s) continue;
    const QString t = s->trimmed();
    const QString key = sameTextKey(t);
    if (t.isEmpty() || seen.contains(key)) continue;
    taken << t;
    seen << key;
    if (taken.size() == 2) break;
  }
  QString joined = taken.join(QStringLiteral(" / "));
  joined.replace(u'\n', u' ');
  return ellipsized(joined, kTextLimit);
}

// axItems relies on this exact shape: it recognises equal texts by the quoted ending and plain
// text by the role at the start. Change them together.
QString axLabel(const AXElement& element) {
  const QString r = axString(element, ax::kRole).value_or(QLatin1String(ax::kUnknownRole));
  const QString text = axText(element);
  return text.isEmpty() ? r : r + QStringLiteral(" '") + text + u'\'';
}

AXElement axFocusedWindow(const AXElement& application) {
  if (!application) return {};
  const ax::Value focused = ax::attribute(application, ax::kFocusedWindow);
  // The value can be an element and still be null, so both are tested before falling back to the
  // window list.
  if (const auto* e = std::get_if<AXElement>(&focused); e && *e) return *e;
  const ax::Value windows = ax::attribute(application, ax::kWindows);
  if (const auto* list = std::get_if<ax::Elements>(&windows); list && !list->empty() && list->front())
    return list->front();
  return {};
}

AXElement axWindow(const AXElement& application, std::optional<QRectF> matching) {
  if (!application || !matching || !(matching->width() > 0) || !(matching->height() > 0)) return {};
  const ax::Value windows = ax::attribute(application, ax::kWindows);
  const auto* list = std::get_if<ax::Elements>(&windows);
  if (!list) return {};
  for (const AXElement& w : *list) {
    const std::optional<QRectF> f = frameOf(w);
    if (!f || !(f->width() > 0) || !(f->height() > 0)) continue;
    // Each difference must be strictly below the slack: a window 5.9 points off still matches, one
    // 6 points off does not.
    if (std::abs(f->x() - matching->x()) < kWindowSlack && std::abs(f->y() - matching->y()) < kWindowSlack &&
        std::abs(f->width() - matching->width()) < kWindowSlack &&
        std::abs(f->height() - matching->height()) < kWindowSlack)
      return w;
  }
  return {};
}

std::vector<AXElement> axChain(const AXElement& element) {
  // The chain starts with the element even when it is null, so the result is never empty, but its
  // one entry may be null.
  std::vector<AXElement> chain{element};
  if (!element) return chain;
  // The limit counts the element itself, and it also ends the walk if parents ever form a loop.
  while (chain.size() < kAXChainLimit) {
    const AXElement parent = axParent(chain.back());
    if (!parent) break;
    if (role(parent) == QLatin1String(ax::kApplicationRole)) break;
    chain.push_back(parent);
  }
  return chain;
}

QString axPath(std::span<const AXElement> run) {
  QStringList parts;
  // The run is innermost first, so it is read backwards to put the outermost element on the left.
  for (auto it = run.rbegin(); it != run.rend(); ++it) {
    const QString r = axString(*it, ax::kRole).value_or(QStringLiteral("?"));
    std::optional<QString> name = axString(*it, ax::kTitle);
    if (!name) name = axString(*it, ax::kDescription);
    const QString shown = ellipsized(name.value_or(QString()), kPathNameLimit);
    parts << (shown.isEmpty() ? r : r + QStringLiteral(" '") + shown + u'\'');
  }
  // Drops the outermost parts, since the innermost ones identify the element. Ten parts become
  // "..." followed by the last eight.
  if (parts.size() > static_cast<qsizetype>(kAXPathParts)) {
    parts = parts.mid(parts.size() - static_cast<qsizetype>(kAXPathParts));
    parts.prepend(QStringLiteral("..."));
  }
  return parts.join(QStringLiteral(" > "));
}

// A result starts with '#' exactly when the element has an identifier; axDomComponent uses that
// first character to tell identifiers from class names.
std::optional<QString> axDomName(const AXElement& element) {
  const QString id = trimmedSpacesAndTabs(axString(element, ax::kDOMIdentifier).value_or(QString()));
  QStringList classes;
  if (element) {
    const ax::Value v = ax::attribute(element, ax::kDOMClassList);
    if (const auto* list = std::get_if<QStringList>(&v))
      for (const QString& c : *list)
        if (!c.isEmpty()) classes << c;
  }
  if (id.isEmpty() && classes.isEmpty()) return std::nullopt;
  QString name = id.isEmpty() ? QString() : u'#' + id;
  for (qsizetype i = 0; i < classes.size() && i < kDomClasses; ++i) name += u'.' + classes[i];
  return name;
}

// Climbs from the innermost element towards the web area. The first element with a DOM name is the
// component, and named elements above it become its surroundings.
std::optional<QString> axDomComponent(std::span<const AXElement> run) {
  if (run.empty()) return std::nullopt;
  const QLatin1String webArea(ax::kWebAreaRole);
  bool inWebArea = false;
  for (const AXElement& e : run)
    if (role(e) == webArea) {
      inWebArea = true;
      break;
    }
  if (!inWebArea) return std::nullopt;

  std::optional<QString> component = axDomName(run[0]);
  AXElement componentElement = run[0];
  // Records whether an identifier has been met yet, on the component or around it. Once the
  // surroundings are full, this decides whether the climb goes on.
  bool idFlag = component && component->startsWith(u'#');
  QStringList outer;
  for (size_t i = 1; i < run.size(); ++i) {
    const AXElement& e = run[i];
    if (role(e) == webArea) break;
    const std::optional<QString> name = axDomName(e);
    if (!name) continue;
    const bool isId = name->startsWith(u'#');
    if (!component) {
      component = name;
      componentElement = e;
      idFlag = isId;
    } else if (outer.size() < kOuterComponents) {
      // Nested wrappers often repeat the same classes, so a name equal to the one just before it
      // is not listed again.
      if (outer.isEmpty() || outer.last() != *name) outer << *name;
      if (isId) idFlag = true;
    } else if (idFlag) {
      break;
    } else if (isId) {
      // With three surroundings and no identifier so far, the climb goes on past class names to
      // the nearest identifier and adds it as a fourth. Thus .btn inside .row, .card, .list, .page
      // and #main gives ".btn in .row < .card < .list < #main".
      if (outer.last() != *name) outer << *name;
      break;
    }
    if (outer.size() >= kOuterComponents && idFlag) break;
  }
  if (!component) return std::nullopt;

  // The words of the pointed element come first; only when it has none is the component searched
  // for a heading or other text.
  QString text = axText(run[0]);
  if (text.isEmpty()) text = firstHeadingOrText(componentElement);
  QString result = *component;
  if (!text.isEmpty()) {
    if (graphemeCount(text) > kComponentTextLimit) text = graphemePrefix(text, kComponentTextLimit - 3) + "...";
    result += QStringLiteral(" \"") + text + u'"';
  }
  if (!outer.isEmpty()) result += QStringLiteral(" in ") + outer.join(QStringLiteral(" < "));
  return result;
}

std::vector<AXItem> axItems(const QRectF& in, const AXElement& app, const AXElement& window, double timeoutSeconds) {
  using Clock = std::chrono::steady_clock;
  std::vector<AXItem> items;
  // Rejects zero, negative and NaN times, and an infinite one, which could not be converted to a
  // clock duration.
  if (!(timeoutSeconds > 0) || !std::isfinite(timeoutSeconds)) return items;
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  const auto expired = [&] { return Clock::now() >= deadline; };
  const double rectArea = in.width() * in.height();
  static const QString plainText = QStringLiteral("AXStaticText '");

  // Adds an element if its centre lies in the box, it is not too large and it has text. The
  // sampling and the walk may offer the same element twice, so repeats are dropped here.
  const auto offer = [&](const AXElement& e) {
    if (items.size() >= kAXItemsLimit) return;
    const std::optional<QRectF> f = axFrame(e);
    if (!f || !holds(in, f->center()) || f->width() * f->height() > kItemAreaSlack * rectArea) return;
    const QString text = axText(e);
    if (text.isEmpty()) return;
    const QRect whole = outward(*f);
    const QString quoted = u'\'' + text + u'\'';
    const QString label = axLabel(e);
    for (AXItem& item : items) {
      // Of two elements with the same rounded frame, the one offered first stays.
      if (outward(item.frame) == whole) return;
      // Equal text means one item even at different places: two buttons named 'OK' are listed
      // once.
      if (!item.label.endsWith(quoted)) continue;
      // A control and the words that name it (a check box and its label)
      // say the same: the control is the item a person acts on.
      if (item.label.startsWith(plainText) && !label.startsWith(plainText)) item = {label, *f};
      return;
    }
    items.push_back({label, *f});
  };

  AXElement container;
  const auto sample = [&](QPointF centre) {
    AXElement e = ax::elementAtPosition(app, centre);
    // Hits often land on a small inner element without text, so its ancestors are offered too, at
    // most eight elements counting the hit itself.
    for (int climb = 0; climb < kAXItemsClimb && e; ++climb) {
      offer(e);
      // The climb goes outward, so the first match is the innermost page or scroll area.
      if (!container) {
        const QString r = role(e);
        if (r == QLatin1String(ax::kWebAreaRole) || r == QLatin1String(ax::kScrollAreaRole)) container = e;
      }
      e = axParent(e);
    }
  };
  const int columns = in.width() > 120 ? 4 : 2;
  const int rows = in.height() > 80 ? 3 : 2;
  const auto cell = [&](int row, int column) {
    // Points lie at the cell centres: a box 200 points wide has four columns, sampled 25, 75, 125
    // and 175 points from its left edge.
    return QPointF(in.left() + (column + 0.5) * in.width() / columns, in.top() + (row + 0.5) * in.height() / rows);
  };

  // One sample finds the page or scroll area the box lies in; the walk of
  // its elements then meets every item showing in the box, and only the
  // time left goes to the other samples. Sampling first spent a slow bus's
  // budget on a few points and missed the rest of the box.
  sample(in.center());
  AXElement root = container ? container : window ? window : axFocusedWindow(app);
  if (root) {
    std::deque<AXElement> queue{root};
    std::size_t taken = 0;
    // The time is checked between elements, so a slow read already under way can still run past
    // the deadline.
    while (!queue.empty() && items.size() < kAXItemsLimit && taken < kAXItemsWalkLimit && !expired()) {
      const AXElement e = queue.front();
      queue.pop_front();
      ++taken;
      const std::optional<QRectF> f = axFrame(e);
      // An element whose frame misses the box is skipped with its whole subtree. One without a
      // usable frame is still opened, because its children may have frames inside the box.
      if (f && !f->intersects(in)) continue;
      offer(e);
      for (const AXElement& child : axChildren(e)) queue.push_back(child);
    }
  }
  for (int row = 0; row < rows && !expired(); ++row) {
    for (int column = 0; column < columns && !expired(); ++column) sample(cell(row, column));
  }
  // In reading order, so one box lists its items the same way each time.
  std::stable_sort(items.begin(), items.end(), [](const AXItem& a, const AXItem& b) {
    // Comparing whole points puts items with tops at 10.2 and 10.8 on one row, ordered by their
    // left edges.
    const QRect x = outward(a.frame), y = outward(b.frame);
    return x.top() != y.top() ? x.top() < y.top() : x.left() < y.left();
  });
  return items;
}
