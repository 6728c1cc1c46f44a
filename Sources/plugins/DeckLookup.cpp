#include "plugins/DeckReaders.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <cmath>

#include <deque>

namespace ax = platform::ax;

namespace {

constexpr int kImpressWindowBudget = 6000;
constexpr int kImpressShapeBudget = 3000;
const QString kLibreOffice = QStringLiteral("LibreOffice");
const QString kPresentationView = QStringLiteral("AXDocumentPresentation");
const QString kPageShape = QStringLiteral("PageShape:");
// How the English program names a slide's notes page after the slide.
const QString kNotesPage = QStringLiteral(" (Notes)");
// A presentation view this close to its window's edges fills the window.
constexpr double kFillSlack = 2;  // points

// The office suite's identifiers: its own, and the desktop entries and
// program name it is known by here.
bool isImpressApp(const QString& bundleId) {
  const QString id = bundleId.toLower();
  return bundleId.startsWith(QStringLiteral("org.libreoffice")) || id.startsWith(QStringLiteral("libreoffice")) ||
         id == QStringLiteral("soffice");
}

// The texts of one shape of the editing view: its paragraphs, in order.
QStringList impressShapeTexts(const AXElement& shape) {
  QStringList out;
  std::deque<AXElement> queue;
  for (const AXElement& child : axChildren(shape)) queue.push_back(child);
  for (int visited = 0; !queue.empty() && visited < kImpressShapeBudget; ++visited) {
    const AXElement e = queue.front();
    queue.pop_front();
    const std::optional<QString> value = axString(e, ax::kValue);
    if (value && !value->trimmed().isEmpty()) out << *value;
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return out;
}

// A whole number the view gives for `attribute`, when it gives one above 0.
std::optional<int> impressPage(const AXElement& view, const char* attribute) {
  const ax::Value v = ax::attribute(view, QString::fromLatin1(attribute));
  const double* page = std::get_if<double>(&v);
  if (!page || *page < 1 || *page != std::floor(*page)) return std::nullopt;
  return static_cast<int>(*page);
}

// Whether the editing view shows a slide's notes page rather than a slide.
// The notes page is named after its slide with a word in brackets after it,
// in the language of the program's texts; the slide pane lists the slide by
// its own name, which tells it from a slide whose name ends in brackets.
bool impressNotesPage(const AXElement& window, const QString& pageName) {
  if (pageName.endsWith(kNotesPage)) return true;
  static const QRegularExpression named(QStringLiteral("^(.+) \\([^()]+\\)$"));
  const QRegularExpressionMatch m = named.match(pageName);
  if (!m.hasMatch()) return false;
  const QString slide = m.captured(1);
  std::deque<AXElement> queue{window};
  for (int visited = 0; !queue.empty() && visited < kImpressWindowBudget; ++visited) {
    const AXElement e = queue.front();
    queue.pop_front();
    const std::vector<AXElement> children = axChildren(e);
    if (axString(e, ax::kRole) == QStringLiteral("AXWebArea")) {
      // The slide pane: one entry per slide, named as the slide.
      for (const AXElement& entry : children)
        if (axString(entry, ax::kTitle) == slide) return true;
      continue;
    }
    for (const AXElement& child : children) queue.push_back(child);
  }
  return false;
}

// Whether the presentation view fills its whole window: a running slide
// show, where the editing view is a part of a window with bars and panes.
bool impressShowView(const AXElement& window, const AXElement& view) {
  const std::optional<QRectF> w = axFrame(window);
  const std::optional<QRectF> v = axFrame(view);
  if (!w || !v || w->isEmpty() || v->isEmpty()) return false;
  return std::abs(v->left() - w->left()) <= kFillSlack && std::abs(v->top() - w->top()) <= kFillSlack &&
         std::abs(v->right() - w->right()) <= kFillSlack && std::abs(v->bottom() - w->bottom()) <= kFillSlack;
}

// The deck file of a running slide show: the show's window names none, the
// program's window that shows the same deck does. Of several decks open, the
// one the show's title names.
std::optional<DeckInfo> impressShowFile(const AXElement& axApp, const AXElement& show) {
  const platform::ax::Value v = ax::attribute(axApp, ax::kWindows);
  const auto* windows = std::get_if<ax::Elements>(&v);
  if (!windows) return std::nullopt;
  const QString showTitle = axString(show, ax::kTitle).value_or(QString());
  std::vector<DeckInfo> decks;
  for (const AXElement& w : *windows)
    if (!(w == show))
      if (std::optional<DeckInfo> d = windowFileDeck(w, kLibreOffice)) decks.push_back(std::move(*d));
  if (decks.size() == 1) return decks.front();
  std::optional<DeckInfo> named;
  for (const DeckInfo& d : decks) {
    if (!showTitle.contains(QFileInfo(*d.file).completeBaseName())) continue;
    if (named) return std::nullopt;
    named = d;
  }
  return named;
}

// A running show keeps telling the number of the slide it began with, and
// the name of that slide, whichever slide it shows; its shapes are the ones
// shown. The slide is the one of the deck file with the same words; none
// when the file is not the deck shown (unsaved changes, another count of
// slides) or no one slide has them.
void impressShowSlide(const AXElement& axApp, const AXElement& show, DeckInfo& deck) {
  const std::optional<int> count = deck.slides;
  deck.slide.reset();
  if (!deck.file) {
    if (const std::optional<DeckInfo> found = impressShowFile(axApp, show)) {
      deck.file = found->file;
      deck.name = found->name;
    }
  }
  if (!deck.file) return;
  const std::optional<std::vector<QStringList>> slides = presentationSlideTexts(*deck.file);
  if (!slides || (count && *count != int(slides->size()))) return;
  deck.slides = int(slides->size());
  deck.slide = slideShowing(*slides, deck.texts);
}

}  // namespace

std::optional<DeckInfo> impressDeck(const AXElement& axApp) {
  std::optional<DeckInfo> deck = fileDeck(axApp, kLibreOffice);
  const AXElement window = pageWindow(axApp);
  if (!window) return deck;
  // The editing view of the current slide: the slide itself and its shapes.
  std::deque<AXElement> queue{window};
  AXElement view;
  for (int visited = 0; !queue.empty() && visited < kImpressWindowBudget && !view; ++visited) {
    const AXElement e = queue.front();
    queue.pop_front();
    if (axString(e, ax::kSubrole) == kPresentationView) view = e;
    else
      for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  if (!view) return deck;
  if (!deck) {
    // A deck never saved, or one the program does not name: what the window shows.
    DeckInfo d;
    d.source = kLibreOffice;
    d.via = QStringLiteral("accessibility");
    static const QRegularExpression suffix(QStringLiteral("\\s+[-–—]\\s+LibreOffice.*$"));
    const QString name = axString(window, ax::kTitle).value_or(QString()).remove(suffix);
    if (!name.isEmpty()) d.name = name;
    if (const auto numbers = slideOfText(window)) {
      d.slide = numbers->first;
      d.slides = numbers->second;
    }
    deck = d;
  }

  // The view numbers its page itself, in whatever language the window's texts are.
  const std::optional<int> page = impressPage(view, kAXPageNumber);
  const std::optional<int> pages = impressPage(view, kAXPageCount);
  if (page && pages && *page <= *pages) {
    deck->slide = page;
    deck->slides = pages;
  }

  const std::vector<AXElement> shapes = axChildren(view);
  std::optional<QRectF> pageFrame;
  bool notesPage = false;
  for (const AXElement& s : shapes) {
    const QString title = axString(s, ax::kTitle).value_or(QString());
    if (!title.startsWith(kPageShape)) continue;
    pageFrame = axFrame(s);
    notesPage = impressNotesPage(window, title.mid(kPageShape.size()).trimmed());
  }
  // Each shape's texts, with its frame; an empty placeholder shows its
  // prompt, which is no text of the deck.
  std::vector<std::pair<QString, std::optional<QRectF>>> shapeTexts;
  for (const AXElement& s : shapes) {
    if (axString(s, ax::kTitle).value_or(QString()).startsWith(kPageShape)) continue;
    QStringList texts = impressShapeTexts(s);
    texts.removeIf(deckPrompt);
    if (!texts.isEmpty()) shapeTexts.emplace_back(texts.join(u'\n'), axFrame(s));
  }
  if (notesPage) {
    // The notes page shows the slide as a picture without its texts, and
    // the speaker notes as text.
    QStringList notes;
    for (const auto& [text, frame] : shapeTexts) notes << text;
    const QString joined = notes.join(u'\n').trimmed();
    if (!joined.isEmpty()) deck->notes = joined;
    return deck;
  }
  if (impressShowView(window, view)) {
    // A running slide show draws the slide over its whole window, but
    // places its shapes' frames elsewhere: the show's area is the canvas,
    // and the shapes give their texts without places.
    deck->canvas = axFrame(view);
    deck->texts.clear();
    for (const auto& [text, frame] : shapeTexts) deck->texts << text;
    if (!deck->texts.isEmpty()) deck->title = deckFirstLine(deck->texts.front());
    impressShowSlide(axApp, window, *deck);
    return deck;
  }
  deck->canvas = pageFrame;
  if (!deck->canvas || deck->canvas->width() <= 0 || deck->canvas->height() <= 0) return deck;
  const QRectF canvas = *deck->canvas;
  std::vector<DeckBlock> boxes;
  for (const auto& [text, frame] : shapeTexts)
    if (frame) boxes.push_back({text, deckRelative(*frame, canvas)});
  std::stable_sort(boxes.begin(), boxes.end(),
                   [](const DeckBlock& a, const DeckBlock& b) { return a.rect.top() < b.rect.top(); });
  deck->boxes = boxes;
  deck->texts.clear();
  for (const DeckBlock& b : boxes) deck->texts << b.text;
  if (!deck->texts.isEmpty()) deck->title = deckFirstLine(deck->texts.front());
  return deck;
}

std::optional<DeckInfo> deckLookup(const QString& bundleId, const AXElement& axApp, const QString& windowTitle,
                                   const std::optional<QString>& page) {
  if (page) {
    if (const std::optional<QString> id = googleSlidesId(*page))
      return googleSlidesDeck(axApp, *page, *id, windowTitle);
    if (isOfficeWebDeck(*page)) return officeWebDeck(axApp, *page, windowTitle);
  }
  if (bundleId == QLatin1String(kKeynoteId)) {
    if (auto d = keynoteDeck()) return d;
    return fileDeck(axApp, QStringLiteral("Keynote"));
  }
  if (bundleId == QLatin1String(kPowerPointId)) {
    if (auto d = powerPointDeck()) return d;
    return fileDeck(axApp, QStringLiteral("PowerPoint"));
  }
  if (isImpressApp(bundleId)) return impressDeck(axApp);
  return fileDeck(axApp, std::nullopt);
}
