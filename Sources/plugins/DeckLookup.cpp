#include "plugins/DeckReaders.h"

#include <QRegularExpression>

#include <deque>

namespace ax = platform::ax;

namespace {

constexpr int kImpressWindowBudget = 6000;
constexpr int kImpressShapeBudget = 3000;
const QString kLibreOffice = QStringLiteral("LibreOffice");
const QString kPresentationView = QStringLiteral("AXDocumentPresentation");
const QString kPageShape = QStringLiteral("PageShape:");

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

  const std::vector<AXElement> shapes = axChildren(view);
  for (const AXElement& s : shapes)
    if (axString(s, ax::kTitle).value_or(QString()).startsWith(kPageShape)) deck->canvas = axFrame(s);
  if (!deck->canvas || deck->canvas->width() <= 0 || deck->canvas->height() <= 0) return deck;
  const QRectF canvas = *deck->canvas;
  std::vector<DeckBlock> boxes;
  for (const AXElement& s : shapes) {
    if (axString(s, ax::kTitle).value_or(QString()).startsWith(kPageShape)) continue;
    QStringList texts = impressShapeTexts(s);
    // An empty placeholder shows its prompt, which is not the slide's text.
    texts.removeIf(deckPrompt);
    const std::optional<QRectF> frame = axFrame(s);
    if (texts.isEmpty() || !frame) continue;
    boxes.push_back({texts.join(u'\n'), deckRelative(*frame, canvas)});
  }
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
