#pragma once

#include "kesp/ContextAX.h"

#include <QImage>
#include <QRectF>
#include <QString>

#include <optional>
#include <utility>
#include <vector>

// The words of a slide and where they sit, and the order in which a reader
// takes them. Nothing here keeps state; every function blocks its caller
// while it reads another application's tree or recognizes a picture.

// One recognized word or one accessibility text run, exactly as read, with
// its rectangle relative to a reference (the slide canvas, a thumbnail, the
// recognized picture): x and width over the reference's width, y and height
// over its height, from the top-left corner.
struct DeckWord {
  QString text;
  QRectF rel;
  bool operator==(const DeckWord&) const = default;
};

// A text block (a title, a bullet list, a caption) in the same relative
// coordinates as the words it was made of.
struct DeckBlock {
  QString text;
  QRectF rect;
  bool operator==(const DeckBlock&) const = default;
};

// An accessibility text run and its frame on the screen.
using DeckText = std::pair<QString, QRectF>;

// Walk budgets, in visited elements: a thumbnail or a shape, a window.
constexpr int kDeckShapeBudget = 3000;
constexpr int kDeckWindowBudget = 6000;

// The text of one text run: a static text's value; or the page's own text of
// a paragraph, section or heading that holds some (a browser here keeps a
// block's text in the block itself, not in static texts of its own, and
// stands for each element inside it with nothing). None for other elements.
std::optional<QString> deckRunText(const AXElement& element);
// The text runs under `element` (breadth first, the element itself first)
// that are not blank and have a frame, in visiting order; at most `budget`
// elements are visited.
std::vector<DeckText> deckTexts(const AXElement& element, int budget);
// The texts of a filmstrip thumbnail relative to its frame.
std::vector<DeckWord> thumbWords(const AXElement& thumbnail, const QRectF& frame);
// The words of a picture of a slide, by text recognition, relative to the picture.
std::vector<DeckWord> recognizedWords(const QImage& picture);
// The words grouped into lines and lines into blocks, in reading order.
std::vector<DeckBlock> deckBlocks(const std::vector<DeckWord>& words);
// The order of the text runs of one shape: top to bottom, runs whose tops
// differ by 4 points or less left to right.
bool shapeTextBefore(const DeckText& a, const DeckText& b);
// A text such as "Slide 3 of 12" under the element: (slide, number of slides).
std::optional<std::pair<int, int>> slideOfText(const AXElement& element);
// The same search on one text.
std::optional<std::pair<int, int>> slideNumbersIn(const QString& text);

// Small shared rules of the deck readers.
// Whether a text is made only of spaces and tabs (a line feed alone is text).
bool deckBlank(const QString& text);
// An empty placeholder's prompt, such as "Click to add title".
bool deckPrompt(const QString& text);
// An optional sign and decimal digits, nothing else.
bool deckWholeInteger(const QString& text);
// The smallest rectangle holding both, also when one has no width.
QRectF deckUnion(const QRectF& a, const QRectF& b);
// `r` relative to `reference` (its width and height must be above 0).
QRectF deckRelative(const QRectF& r, const QRectF& reference);

// Sorts stably by a "comes before" rule that need not be a strict order
// (the reading order of words is not transitive): elements that the rule does
// not separate keep their input order.
template <typename T, typename Before>
void deckStableSort(std::vector<T>& items, Before before) {
  for (std::size_t i = 1; i < items.size(); ++i) {
    std::size_t j = i;
    while (j > 0 && before(items[j], items[j - 1])) {
      std::swap(items[j], items[j - 1]);
      --j;
    }
  }
}
