/*
 * Gathers the words of a slide from an accessibility tree or a picture, puts them in reading order
 * as lines and blocks, and finds a slide number and slide count in text. deckTexts walks a tree
 * and asks deckRunText for each element's text; thumbWords scales those frames to a thumbnail,
 * while recognizedWords gets the same relative form from text recognition, so deckBlocks can group
 * either. slideOfText makes its own walk and hands the texts it meets to slideNumbersIn.
 */
#include "plugins/DeckWords.h"

#include "platform/TextRecognition.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <deque>

namespace ax = platform::ax;

namespace {

constexpr int kSlideOfTextBudget = 6000;
// Runs of one shape whose tops are this close (points) are on one line.
constexpr double kShapeLineSlack = 4;

double deckMidY(const QRectF& r) { return r.top() + r.height() / 2; }

// Two words are on one row when their middles differ by at most half the
// smaller height; then the left one comes first.
bool deckWordBefore(const DeckWord& a, const DeckWord& b) {
  // The rule is not transitive: with heights of 0.10, middles at 0.10, 0.14 and 0.18 put the first
  // two on one row and the last two on one row, yet the first and third on different rows.
  // std::sort needs a strict order, so sort with deckStableSort.
  const double dy = std::abs(deckMidY(a.rel) - deckMidY(b.rel));
  if (dy > 0.5 * std::min(a.rel.height(), b.rel.height())) return deckMidY(a.rel) < deckMidY(b.rel);
  return a.rel.left() < b.rel.left();
}

}  // namespace

bool deckBlank(const QString& text) {
  for (const QChar c : text)
    if (c != u' ' && c != u'\t') return false;
  return true;
}

bool deckPrompt(const QString& text) { return text.toLower().startsWith(QStringLiteral("click to add")); }

bool deckWholeInteger(const QString& text) {
  static const QRegularExpression digits(QStringLiteral("^[+-]?[0-9]+$"));
  return digits.match(text).hasMatch();
}

QRectF deckUnion(const QRectF& a, const QRectF& b) {
  // QRectF::united drops an empty side; a zero-width run still has a place.
  const double l = std::min(a.left(), b.left()), t = std::min(a.top(), b.top());
  const double r = std::max(a.right(), b.right()), btm = std::max(a.bottom(), b.bottom());
  return QRectF(l, t, r - l, btm - t);
}

// The result is not clipped: a run outside the reference gets values below 0 or above 1. With a
// reference at x 100 and 200 wide, a run at x 150 and 50 wide gives x 0.25 and width 0.25.
QRectF deckRelative(const QRectF& r, const QRectF& reference) {
  return QRectF((r.left() - reference.left()) / reference.width(), (r.top() - reference.top()) / reference.height(),
                r.width() / reference.width(), r.height() / reference.height());
}

std::optional<QString> deckRunText(const AXElement& element) {
  const std::optional<QString> role = axString(element, ax::kRole);
  if (!role) return std::nullopt;
  if (*role == QStringLiteral("AXStaticText")) return axString(element, ax::kValue);
  if (*role != QStringLiteral("AXGroup") && *role != QStringLiteral("AXHeading")) return std::nullopt;
  // A block holding only other elements has no text of its own; nor do the
  // line ends between them.
  std::optional<QString> value = axString(element, ax::kValue);
  // The test trims because deckBlank counts a line feed as text; the value itself goes back
  // untrimmed.
  if (!value || value->trimmed().isEmpty()) return std::nullopt;
  return value;
}

std::vector<DeckText> deckTexts(const AXElement& element, int budget) {
  std::vector<DeckText> out;
  if (!element) return out;
  const std::size_t limit = budget > 0 ? static_cast<std::size_t>(budget) : 0;
  std::vector<AXElement> queue{element};
  for (std::size_t i = 0; i < queue.size() && i < limit; ++i) {
    // A copy stays valid when push_back below moves the queue's storage; a reference into the
    // queue would not.
    const AXElement e = queue[i];
    if (const std::optional<QString> value = deckRunText(e); value && !deckBlank(*value))
      if (const std::optional<QRectF> frame = axFrame(e)) out.emplace_back(*value, *frame);
    // Children beyond what the budget can visit are not even read.
    if (queue.size() < limit)
      for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return out;
}

std::vector<DeckWord> thumbWords(const AXElement& thumbnail, const QRectF& frame) {
  std::vector<DeckWord> out;
  if (frame.width() <= 0 || frame.height() <= 0) return out;
  for (const auto& [text, r] : deckTexts(thumbnail, kDeckShapeBudget))
    out.push_back({text, deckRelative(r, frame)});
  return out;
}

std::vector<DeckWord> recognizedWords(const QImage& picture) {
  std::vector<DeckWord> out;
  for (const platform::RecognizedText& t : platform::TextRecognition::shared().recognize(picture)) {
    if (deckBlank(t.text)) continue;
    const QRectF& box = t.box;
    // The recognizer's boxes count height from the bottom edge, so y is flipped: a box from 0.7 to
    // 0.8 gets its top at 0.2.
    out.push_back({t.text, QRectF(box.left(), 1.0 - box.bottom(), box.width(), box.height())});
  }
  return out;
}

std::vector<DeckBlock> deckBlocks(const std::vector<DeckWord>& input) {
  std::vector<DeckWord> words = input;
  // Lines are built in one pass that looks at the last line alone, so words of a row must already
  // stand next to each other.
  deckStableSort(words, deckWordBefore);

  struct Line {
    QStringList words;
    QRectF rect;
  };
  std::vector<Line> lines;
  for (const DeckWord& w : words) {
    if (!lines.empty()) {
      Line& last = lines.back();
      const double h = w.rel.height();
      const bool sameRow =
          std::abs(deckMidY(last.rect) - deckMidY(w.rel)) < 0.5 * std::max(last.rect.height(), h);
      const double gap = w.rel.left() - last.rect.right();
      // The gap is a share of the width and h a share of the height. A word 0.02 high may stand
      // just under 0.06 away; from 0.01 down the allowance stays at 0.03, which is 3 * 0.01, so
      // very flat words can still join a line.
      const bool near = h > 0.01 ? gap < 3 * h : gap < 0.03;
      if (sameRow && near) {
        last.words << w.text;
        last.rect = deckUnion(last.rect, w.rel);
        continue;
      }
    }
    lines.push_back({{w.text}, w.rel});
  }

  std::vector<DeckBlock> blocks;
  for (const Line& line : lines) {
    const QString text = line.words.join(u' ');
    const double h = line.rect.height();
    bool taken = false;
    // The newest block is tried first. With two columns, a line of the left one passes over the
    // right one's block, which it does not overlap, and joins its own.
    for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
      const double d = line.rect.top() - b->rect.bottom();
      const bool below = -h < d && d < 1.2 * h;
      const bool overlaps = line.rect.left() < b->rect.right() && line.rect.right() > b->rect.left();
      if (below && overlaps) {
        b->text += u'\n' + text;
        b->rect = deckUnion(b->rect, line.rect);
        taken = true;
        break;
      }
    }
    if (!taken) blocks.push_back({text, line.rect});
  }
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const DeckBlock& a, const DeckBlock& b) { return a.rect.top() < b.rect.top(); });
  return blocks;
}

bool shapeTextBefore(const DeckText& a, const DeckText& b) {
  const double dy = a.second.top() - b.second.top();
  if (std::abs(dy) > kShapeLineSlack) return dy < 0;
  return a.second.left() < b.second.left();
}

std::optional<std::pair<int, int>> slideNumbersIn(const QString& text) {
  // The pattern is written with the slash itself where an escape of it
  // stood, so that every separator is accepted.
  static const QRegularExpression pattern(
      QStringLiteral("(?i)(slide|dia|folie|diapositive|kalvo)\\s+(\\d+)\\s*(of|/|de|von|/|/)\\s*(\\d+)"));
  const QRegularExpressionMatch m = pattern.match(text);
  if (!m.hasMatch()) return std::nullopt;
  const QString matched = m.captured(0);
  std::vector<int> numbers;
  QString run;
  const auto flush = [&] {
    bool ok = false;
    const int n = run.toInt(&ok);
    // A number too large for int fails toInt and is dropped, which leaves fewer than two and gives
    // no result.
    if (!run.isEmpty() && ok) numbers.push_back(n);
    run.clear();
  };
  for (const QChar c : matched) {
    if (c.isDigit()) {
      // Digits of other scripts read as their value.
      run += QChar(u'0' + c.digitValue());
    } else {
      flush();
    }
  }
  // The match ends in a digit, so the last run is still open here: in "Slide 3 of 12" the loop has
  // stored 3 and this stores 12.
  flush();
  if (numbers.size() < 2) return std::nullopt;
  return std::make_pair(numbers[0], numbers[1]);
}

std::optional<std::pair<int, int>> slideOfText(const AXElement& element) {
  if (!element) return std::nullopt;
  std::deque<AXElement> queue{element};
  int visited = 0;
  while (!queue.empty() && visited < kSlideOfTextBudget) {
    const AXElement e = queue.front();
    queue.pop_front();
    ++visited;
    for (const char* attribute : {ax::kValue, ax::kTitle, ax::kDescription}) {
      const std::optional<QString> text = axString(e, QString::fromLatin1(attribute));
      if (!text) continue;
      if (auto numbers = slideNumbersIn(*text)) return numbers;
    }
    for (const AXElement& child : axChildren(e)) queue.push_back(child);
  }
  return std::nullopt;
}
