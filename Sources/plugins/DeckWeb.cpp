/*
 * Reads slide decks from the accessibility tree: the Google Slides editor, PowerPoint in a
 * browser, and a window that names a deck file. The web readers first fill in what the address and
 * window title tell, then search the window from pageWindow with bounded walks for the canvas,
 * texts, notes and slide numbers. A part that is not found stays unset, and the rest of the record
 * is still returned. deckLookup tries googleSlidesId first and passes its id to googleSlidesDeck,
 * then isOfficeWebDeck, while fileDeck serves desktop programs.
 */
#include "plugins/DeckReaders.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <deque>
#include <functional>

namespace ax = platform::ax;

namespace {

// Walk budgets, in visited elements.
constexpr int kSlidesPageBudget = 4000;
constexpr int kSlidesFilmstripBudget = 3000;
// Bounds each search that starts at the window. The slide and notes walks below start further down
// the tree and have smaller limits of their own.
constexpr int kOfficePageBudget = 6000;
constexpr int kOfficeSlideBudget = 2000;
constexpr int kOfficeNotesBudget = 2000;
// Text runs this narrow (points) are cursors and the like, not text.
constexpr double kNarrowRun = 2;
// Words may stick out of the canvas by this much (points).
constexpr double kCanvasSlack = 2;

// The hosts of the web decks.
const QString kSlidesHostPattern = QStringLiteral("docs\\.google\\.com");
// The address is put in lower case before it is compared, so this and the other office hosts must
// be written in lower case.
const QString kOfficeHost = QStringLiteral("powerpoint.officeapps.live.com");
const QString kOfficeNewerHost = QStringLiteral("powerpoint.cloud.microsoft");
const QString kOfficeSiteSuffix = QStringLiteral(".sharepoint.com");
const QString kOfficeDriveHost = QStringLiteral("onedrive.live.com");

// Taken out of a text before the blank and prompt tests, so that a run made of nothing else counts
// as empty and a prompt is still recognised with one inside it.
const QChar kZeroWidthSpace(0x200B);

// The first element, breadth first from `root` itself, that `match` accepts.
AXElement deckFindFirst(const AXElement& root, int budget, const std::function<bool(const AXElement&)>& match) {
  // A null root gives a null element, as does a search that finds nothing or uses up its budget;
  // callers test the result before using it.
  if (!root) return {};
  std::deque<AXElement> queue{root};
  // The budget counts elements taken from the queue, not those put in it. Going level by level
  // reaches elements near the root before the budget goes on deep branches.
  for (int visited = 0; !queue.empty() && visited < budget; ++visited) {
    const AXElement e = queue.front();
    queue.pop_front();
    if (match(e)) return e;
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return {};
}

auto deckHasDomId(const QString& id) {
  // The id is captured by value because the returned test outlives this call. An element without a
  // DOM identifier does not match.
  return [id](const AXElement& e) { return axString(e, ax::kDOMIdentifier) == id; };
}

QStringList deckClassesOf(const AXElement& e) {
  const ax::Value v = ax::attribute(e, ax::kDOMClassList);
  // An element without a class list, or with a value of another type, counts as having no classes.
  if (const auto* list = std::get_if<QStringList>(&v)) return *list;
  return {};
}

bool deckTruth(const AXElement& e, const char* attribute) {
  const ax::Value v = ax::attribute(e, attribute);
  const bool* b = std::get_if<bool>(&v);
  // A missing attribute, or one that is not a boolean, reads as false.
  return b && *b;
}

}  // namespace

const QSet<QString>& deckExts() {
  // Built at the first call and kept, so the returned reference stays valid. Callers must put an
  // extension in lower case before looking it up.
  static const QSet<QString> exts = {"pptx", "ppt", "pptm", "potx", "ppsx", "pps", "key", "odp", "otp"};
  return exts;
}

AXElement pageWindow(const AXElement& app) {
  if (AXElement w = axFocusedWindow(app)) return w;
  const ax::Value v = ax::attribute(app, ax::kWindows);
  // The list may be missing or empty, in which case the null element below is returned and the
  // readers go on without a window.
  if (const auto* list = std::get_if<ax::Elements>(&v); list && !list->empty()) return list->front();
  return {};
}

std::optional<QString> googleSlidesId(const QString& url) {
  // The account part, such as u/0/, may be there or not. The id needs at least 20 characters, so a
  // shorter path part after /d/ is not taken for one.
  static const QRegularExpression pattern(kSlidesHostPattern +
                                          QStringLiteral("/presentation/(?:u/\\d+/)?d/([A-Za-z0-9_-]{20,})"));
  const QRegularExpressionMatch m = pattern.match(url);
  if (!m.hasMatch()) return std::nullopt;
  // The id cannot contain a slash, so what follows the last /d/ of the match is the whole id, with
  // or without the account part.
  return m.captured(0).split(QStringLiteral("/d/")).last();
}

DeckInfo googleSlidesDeck(const AXElement& axApp, const QString& url, const QString& id, const QString& windowTitle) {
  DeckInfo d;
  d.source = QStringLiteral("Google Slides");
  d.url = url;
  d.presentationId = id;
  d.via = QStringLiteral("accessibility");
  static const QRegularExpression slidePattern(QStringLiteral("slide=id\\.([A-Za-z0-9_-]+)"));
  // The 9 characters dropped are "slide=id.", so "slide=id.p3" gives "p3".
  if (const QRegularExpressionMatch m = slidePattern.match(url); m.hasMatch()) d.slideId = m.captured(0).mid(9);
  // Cuts at the first occurrence, which also drops what the browser adds after it: "Plan - Google
  // Slides - Google Chrome" becomes "Plan".
  const qsizetype cut = windowTitle.indexOf(QStringLiteral(" - Google Slides"));
  const QString name = cut < 0 ? windowTitle : windowTitle.left(cut);
  if (!name.isEmpty()) d.name = name;

  const AXElement window = pageWindow(axApp);
  if (!window) return d;
  if (const AXElement canvas = deckFindFirst(window, kSlidesPageBudget, deckHasDomId(QStringLiteral("canvas"))))
    d.canvas = axFrame(canvas);
  if (const AXElement notes = deckFindFirst(window, kSlidesPageBudget, deckHasDomId(QStringLiteral("speakernotes")))) {
    // The notes container is not the text itself; the text is the value of the text area inside
    // it.
    const AXElement area = deckFindFirst(notes, kSlidesPageBudget, [](const AXElement& e) {
      return axString(e, ax::kRole) == QStringLiteral("AXTextArea");
    });
    if (area) {
      const ax::Value v = ax::attribute(area, ax::kValue);
      if (const auto* text = std::get_if<QString>(&v)) d.notes = text->trimmed();
    }
  }
  const AXElement filmstrip = deckFindFirst(window, kSlidesPageBudget, deckHasDomId(QStringLiteral("filmstrip")));
  if (!filmstrip) return d;

  // Each thumbnail follows the text of its number, in document order.
  std::vector<std::pair<int, AXElement>> pairs;
  // A stack gives a depth-first walk, which the pairing relies on: a number must be met just
  // before its thumbnail. A breadth-first queue could visit all the numbers before the first
  // thumbnail.
  std::vector<AXElement> stack{filmstrip};
  // A number and whether one is pending (an optional here trips the compiler's uninitialized-use check).
  int pending = 0;
  // Set by a number and cleared by the next thumbnail, so one number names one thumbnail. A
  // thumbnail with no number waiting is left out, and a second number in a row replaces the first.
  bool hasPending = false;
  for (int handled = 0; !stack.empty() && handled < kSlidesFilmstripBudget; ++handled) {
    const AXElement e = stack.back();
    stack.pop_back();
    if (const std::optional<QString> text = deckRunText(e); text && deckWholeInteger(*text)) {
      pending = text->toInt();
      hasPending = true;
      continue;
    }
    if (axString(e, ax::kSubrole) == QStringLiteral("AXApplicationGroup")) {
      if (hasPending) pairs.emplace_back(pending, e);
      hasPending = false;
      continue;
    }
    const std::vector<AXElement> children = axChildren(e);
    // Children are pushed in reverse so that the first child is on top of the stack and is handled
    // first.
    for (auto c = children.rbegin(); c != children.rend(); ++c) stack.push_back(*c);
  }
  // The count is the highest number seen, not the number of thumbnails: thumbnails numbered 1, 2
  // and 5 give 5. Without pairs it stays unset.
  for (const auto& [n, e] : pairs) d.slides = std::max(d.slides.value_or(n), n);

  const auto selected = [](const AXElement& e) {
    if (deckTruth(e, ax::kSelected) || deckTruth(e, ax::kFocused)) return true;
    // The selection may be marked on the parent instead of the thumbnail, but a thumbnail without
    // children does not take it from there.
    if (axChildren(e).empty()) return false;
    const AXElement parent = axParent(e);
    return deckTruth(parent ? parent : e, ax::kSelected);
  };
  for (const auto& [n, e] : pairs) {
    if (!selected(e)) continue;
    d.slide = n;
    if (const std::optional<QRectF> frame = axFrame(e)) d.setWords(thumbWords(e, *frame));
    // The first selected thumbnail is the current slide, even when several are selected.
    break;
  }
  for (const auto& [n, e] : pairs)
    if (const std::optional<QRectF> frame = axFrame(e)) d.thumbs.push_back({n, *frame, thumbWords(e, *frame)});
  return d;
}

bool isOfficeWebDeck(const QString& address) {
  const QString url = address.toLower();
  if (url.contains(kOfficeHost)) return true;
  // The host alone is not enough for the file-sharing sites, which hold other documents too, so
  // those need a presentation mark in the address as well.
  if (url.contains(QStringLiteral("/:p:/"))) return true;
  if (url.contains(kOfficeSiteSuffix) && url.contains(QStringLiteral(".ppt"))) return true;
  if (url.contains(kOfficeDriveHost) && url.contains(QStringLiteral("ppt"))) return true;
  return url.contains(kOfficeNewerHost);
}

QString webDeckName(const QString& windowTitle) {
  static const QRegularExpression group(QStringLiteral("\\s+[-–—]\\s+Part of group\\b.*$"));
  static const QRegularExpression browser(QStringLiteral(
      "\\s+[-–—]\\s+(Google Chrome|Chromium|Microsoft Edge|Brave|Arc|Safari|Firefox|Mozilla Firefox|Vivaldi|Opera)\\b.*$"));
  QString s = windowTitle;
  // The pattern runs to the end of the title, so a group suffix takes the browser's name after it
  // along: "Deck - Part of group Work - Google Chrome" becomes "Deck". The dash needs space on
  // both sides, so "Q3-Plan" stays whole.
  s.remove(group);
  s.remove(browser);
  return s;
}

DeckInfo officeWebDeck(const AXElement& axApp, const QString& url, const QString& windowTitle) {
  DeckInfo d;
  d.source = QStringLiteral("PowerPoint Online");
  d.url = url;
  d.via = QStringLiteral("accessibility");
  static const QRegularExpression suffix(QStringLiteral("\\s*-\\s*(Microsoft )?PowerPoint.*$"));
  // The browser's suffix goes first, then the program's: "Plan.pptx - Microsoft PowerPoint"
  // becomes "Plan.pptx".
  const QString name = webDeckName(windowTitle).remove(suffix);
  if (!name.isEmpty()) d.name = name;

  const AXElement window = pageWindow(axApp);
  if (!window) return d;
  if (const auto numbers = slideOfText(window)) {
    d.slide = numbers->first;
    d.slides = numbers->second;
  }

  std::vector<DeckBlock> boxes;
  QStringList areaTexts;
  const AXElement slideArea = deckFindFirst(window, kOfficePageBudget, [](const AXElement& e) {
    const std::optional<QString> id = axString(e, ax::kDOMIdentifier);
    // Only the beginning of the identifier is compared, so whatever follows it may differ.
    return id && id->startsWith(QStringLiteral("SlideRootViewElement"));
  });
  if (slideArea) {
    d.canvas = axFrame(slideArea);
    std::deque<AXElement> queue{slideArea};
    for (int visited = 0; !queue.empty() && visited < kOfficeSlideBudget; ++visited) {
      const AXElement e = queue.front();
      queue.pop_front();
      const QStringList classes = deckClassesOf(e);
      if (classes.contains(QStringLiteral("ShapeView"))) {
        std::vector<DeckText> kept;
        for (auto [text, frame] : deckTexts(e, kDeckShapeBudget)) {
          text.remove(kZeroWidthSpace);
          if (deckBlank(text) || deckPrompt(text) || frame.width() <= kNarrowRun) continue;
          kept.emplace_back(text, frame);
        }
        if (!kept.empty() && d.canvas && d.canvas->width() > 0) {
          deckStableSort(kept, shapeTextBefore);
          QStringList lines;
          // The box is the union of the frames of the kept texts, not the frame of the shape, so
          // empty space in a shape does not count.
          QRectF u = kept.front().second;
          for (const auto& [text, frame] : kept) {
            lines << text;
            u = deckUnion(u, frame);
          }
          boxes.push_back({lines.join(u'\n'), deckRelative(u, *d.canvas)});
        }
        // The shape's texts were gathered by deckTexts, so its children are not queued; otherwise
        // they could be taken a second time.
        continue;
      }
      if (axString(e, ax::kRole) == QStringLiteral("AXTextArea")) {
        const ax::Value v = ax::attribute(e, ax::kTitle);
        const auto* title = std::get_if<QString>(&v);
        // These titles are a second source, used only when no shape gave a box. Numbers and
        // prompts are left out, and a prompt at the end is cut: "Agenda Click to add text" becomes
        // "Agenda".
        if (classes.contains(QStringLiteral("gc2-accessibility-content")) && title && !title->isEmpty() &&
            !deckWholeInteger(*title) && !deckPrompt(*title)) {
          static const QRegularExpression prompt(QStringLiteral("\\s*Click to add text$"));
          areaTexts << QString(*title).remove(prompt);
        }
        continue;
      }
      for (const AXElement& child : axChildren(e)) queue.push_back(child);
    }
    if (!boxes.empty()) {
      // Texts run from the top of the slide down, and the first one gives the title. The sort is
      // stable, so boxes with the same top keep the order in which they were found.
      std::stable_sort(boxes.begin(), boxes.end(),
                       [](const DeckBlock& a, const DeckBlock& b) { return a.rect.top() < b.rect.top(); });
      for (const DeckBlock& b : boxes) d.texts << b.text;
      d.boxes = boxes;
    } else {
      d.texts = areaTexts;
    }
    if (!d.texts.isEmpty()) d.title = deckFirstLine(d.texts.front());
  }

  AXElement notes = deckFindFirst(window, kOfficePageBudget, deckHasDomId(QStringLiteral("NotesContentContainer")));
  if (!notes)
    notes = deckFindFirst(window, kOfficePageBudget,
                      [](const AXElement& e) { return deckClassesOf(e).contains(QStringLiteral("EditingNotesPanel")); });
  if (notes) {
    QStringList parts;
    std::deque<AXElement> queue{notes};
    for (int visited = 0; !queue.empty() && visited < kOfficeNotesBudget; ++visited) {
      const AXElement e = queue.front();
      queue.pop_front();
      if (std::optional<QString> text = deckRunText(e)) {
        // Cleaned before the tests, as with the shapes. The element's children are queued whether
        // or not it gave a text.
        text->remove(kZeroWidthSpace);
        if (!deckBlank(*text) && !deckPrompt(*text)) parts << *text;
      }
      for (const AXElement& child : axChildren(e)) queue.push_back(child);
    }
    const QString joined = parts.join(u'\n').trimmed();
    if (!joined.isEmpty()) d.notes = joined;
  }

  // Without shape boxes, the texts of the whole window are tried and those lying on the canvas are
  // kept as words. With a canvas whose left edge is at 100, a frame starting at 99 is accepted and
  // one starting at 97 is not.
  if (boxes.empty() && d.canvas) {
    const QRectF widened = d.canvas->adjusted(-kCanvasSlack, -kCanvasSlack, kCanvasSlack, kCanvasSlack);
    std::vector<DeckWord> words;
    for (const auto& [text, frame] : deckTexts(window, kDeckWindowBudget))
      if (widened.contains(frame) && frame.width() > kNarrowRun && d.canvas->width() > 0 && d.canvas->height() > 0)
        words.push_back({text, deckRelative(frame, *d.canvas)});
    if (!words.empty()) d.setWords(std::move(words));
  }
  return d;
}

std::optional<DeckInfo> fileDeck(const AXElement& axApp, const std::optional<QString>& source) {
  return windowFileDeck(pageWindow(axApp), source);
}

std::optional<DeckInfo> windowFileDeck(const AXElement& window, const std::optional<QString>& source) {
  if (!window) return std::nullopt;
  const ax::Value v = ax::attribute(window, QString::fromLatin1(kAXDocument));
  QUrl address;
  // The attribute may come as text, as an address or as a number. A number, like a bare path, has
  // no file scheme and so ends at the test below.
  if (const auto* text = std::get_if<QString>(&v)) address = QUrl(*text);
  else if (const auto* url = std::get_if<QUrl>(&v)) address = *url;
  else if (const auto* number = std::get_if<double>(&v)) address = QUrl(QString::number(*number));
  if (!address.isValid() || !address.isLocalFile()) return std::nullopt;
  const QString path = address.toLocalFile();
  // Only the part after the last dot counts, in lower case: "talk.v2.PPTX" gives "pptx".
  const QString ext = QFileInfo(path).suffix().toLower();
  if (!deckExts().contains(ext)) return std::nullopt;
  DeckInfo d;
  // A source given by the caller wins. Otherwise only a .key file names its program, since the
  // other formats are opened by several.
  d.source = source.value_or(ext == QStringLiteral("key") ? QStringLiteral("Keynote") : QStringLiteral("slides"));
  d.file = path;
  d.name = QFileInfo(path).fileName();
  if (const auto numbers = slideOfText(window)) {
    d.slide = numbers->first;
    d.slides = numbers->second;
  }
  d.via = QStringLiteral("accessibility");
  return d;
}
