/*
 * Turns what is known of a slide deck into the slide's number, its texts and the text the user
 * pointed at. matchCurrent finds a missing slide number by comparing pictures and takes over that
 * thumbnail's words; readWords recognizes words on the screen, but only while there are neither
 * words nor boxes, so it serves as the fallback after matchCurrent. Both need `canvas`. withShape
 * then looks up the pick in the resulting blocks, and at() and dict() write out the result. Blocks
 * are kept in fractions of the canvas, so screen positions are converted before they are compared.
 */
#include "plugins/DeckInfo.h"

#include "kesp/ContextAX.h"
#include "kesp/Graphemes.h"
#include "media/MediaInfo.h"
#include "records/LineBreaks.h"

#include <QJsonArray>
#include <QSet>

#include <cmath>
#include <limits>

namespace ax = platform::ax;

namespace {

// What the kesp carries at most, in characters a reader sees.
constexpr int kDeckNotesLimit = 2000;
constexpr int kDeckTextsLimit = 40;
constexpr int kDeckTextLimit = 300;
// Text from an element that reaches this length is passed over, not cut.
constexpr int kDeckShapeTextLimit = 2000;
// A point this close to a block (in canvas widths and heights) points at it.
constexpr double kPointedDistance = 0.04;
// The mean grey difference under which a thumbnail is the slide on the screen.
constexpr double kMatchDifference = 40;
constexpr int kThumbMinimumPixels = 8;
// The share of the smaller word set that must be common before a recognized word counts as part of
// a known text.
constexpr double kLabelScore = 0.5;
constexpr int kSignatureWidth = 24;
constexpr int kSignatureHeight = 18;

const QString kHowRegion = QStringLiteral("the slide's words in the dragged region");
const QString kHowPointer = QStringLiteral("the slide's words under the pointer");
const QString kHowElement = QStringLiteral("the text under the pointer");
// Begins with a comma because it is appended to an earlier description, as is the one below.
const QString kHowElementAlso = QStringLiteral(", and the text under the pointer");
const QString kMatchedOnScreen = QStringLiteral(", current slide matched on screen");

// Touching edges count, and so do rectangles without width or height, which QRectF::intersects
// would refuse.
bool deckMeets(const QRectF& a, const QRectF& b) {
  return a.left() <= b.right() && b.left() <= a.right() && a.top() <= b.bottom() && b.top() <= a.bottom();
}

}  // namespace

QString deckFirstLine(const QString& text) {
  for (qsizetype i = 0; i < text.size(); ++i)
    if (isLineBreak(text[i])) return text.left(i);
  return text;
}

// "Q3-Plan: 2024" gives q3, plan and 2024. Being a set, it drops repeats and order.
QSet<QString> deckTokens(const QString& text) {
  QSet<QString> out;
  QString piece;
  for (const QChar c : text.toLower()) {
    if (c.isLetterOrNumber() || c.isMark()) {
      piece += c;
    } else if (!piece.isEmpty()) {
      out.insert(piece);
      piece.clear();
    }
  }
  // A text that ends in a letter or number still has its last piece pending here.
  if (!piece.isEmpty()) out.insert(piece);
  return out;
}

// The aspect ratio is ignored so that every signature has the same 24 * 18 = 432 bytes and two can
// be compared byte by byte.
std::optional<QByteArray> deckSignature(const QImage& picture) {
  if (picture.isNull()) return std::nullopt;
  const QImage small = picture.convertToFormat(QImage::Format_RGB32)
                           .scaled(kSignatureWidth, kSignatureHeight, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                           .convertToFormat(QImage::Format_Grayscale8);
  if (small.width() != kSignatureWidth || small.height() != kSignatureHeight) return std::nullopt;
  QByteArray bytes;
  bytes.reserve(kSignatureWidth * kSignatureHeight);
  for (int y = 0; y < kSignatureHeight; ++y)
    bytes.append(reinterpret_cast<const char*>(small.constScanLine(y)), kSignatureWidth);
  return bytes;
}

// The number takes precedence over the id, and the total appears only beside a number.
QString DeckInfo::at() const {
  QString s = name.value_or(source);
  if (slide) {
    s += QStringLiteral(" slide ") + QString::number(*slide);
    if (slides) s += QStringLiteral(" of ") + QString::number(*slides);
  } else if (slideId) {
    s += QStringLiteral(" slide id.") + *slideId;
  }
  return s;
}

QJsonObject DeckInfo::dict() const {
  QJsonObject d{{"source", source}, {"via", via}};
  if (file) d["file"] = *file;
  if (url) d["url"] = *url;
  if (presentationId) d["presentationId"] = *presentationId;
  if (name) d["name"] = *name;
  if (slide) d["slide"] = *slide;
  if (slides) d["slides"] = *slides;
  if (slideId) d["slideId"] = *slideId;
  if (title && !title->isEmpty()) d["title"] = *title;
  if (notes && !notes->isEmpty()) d["notes"] = graphemePrefix(*notes, kDeckNotesLimit);
  if (!texts.isEmpty()) {
    QJsonArray list;
    for (qsizetype i = 0; i < texts.size() && i < kDeckTextsLimit; ++i)
      list.append(graphemePrefix(texts[i], kDeckTextLimit));
    d["texts"] = list;
  }
  if (shape) d["shape"] = *shape;
  return d;
}

// Replaces `texts` and `title` outright, clearing the title when no block results. `boxes` stays
// as it is, and the look-ups prefer it to the words.
void DeckInfo::setWords(std::vector<DeckWord> w) {
  words = std::move(w);
  const std::vector<DeckBlock> blocks = deckBlocks(words);
  texts.clear();
  for (const DeckBlock& b : blocks) texts << b.text;
  if (blocks.empty()) {
    title.reset();
  } else {
    const qsizetype feed = blocks.front().text.indexOf(u'\n');
    title = feed < 0 ? blocks.front().text : blocks.front().text.left(feed);
  }
}

namespace {

// The blocks the look-ups point into: the reader's boxes, else the words'.
std::vector<DeckBlock> deckBlocksOf(const DeckInfo& d) {
  if (!d.boxes.empty()) return d.boxes;
  return deckBlocks(d.words);
}

}  // namespace

std::optional<QString> DeckInfo::pointedText(QPointF p) const {
  if (!canvas || canvas->width() <= 0 || !canvas->contains(p)) return std::nullopt;
  if (words.empty() && boxes.empty()) return std::nullopt;
  const std::vector<DeckBlock> blocks = deckBlocksOf(*this);
  if (blocks.empty()) return std::nullopt;
  // With a canvas starting at x = 100 and 800 wide, a point at x = 500 becomes 0.5.
  const QPointF rel((p.x() - canvas->left()) / canvas->width(), (p.y() - canvas->top()) / canvas->height());
  const DeckBlock* best = nullptr;
  double bestDistance = std::numeric_limits<double>::infinity();
  for (const DeckBlock& b : blocks) {
    // Each is 0 while the point lies within the block's span on that axis, so a point inside the
    // block has distance 0.
    const double dx = std::max({b.rect.left() - rel.x(), rel.x() - b.rect.right(), 0.0});
    const double dy = std::max({b.rect.top() - rel.y(), rel.y() - b.rect.bottom(), 0.0});
    const double distance = std::sqrt(dx * dx + dy * dy);
    // Strictly less, so where blocks overlap under the point the first one wins.
    if (distance < bestDistance) {
      best = &b;
      bestDistance = distance;
    }
  }
  // On a canvas 800 wide, 0.04 allows a gap of just under 32 points sideways.
  if (!best || bestDistance >= kPointedDistance) return std::nullopt;
  return best->text;
}

QStringList DeckInfo::textIn(const QRectF& rect) const {
  if (!canvas || canvas->width() <= 0 || !deckMeets(rect, *canvas)) return {};
  if (words.empty() && boxes.empty()) return {};
  const QRectF rel((rect.left() - canvas->left()) / canvas->width(), (rect.top() - canvas->top()) / canvas->height(),
                   rect.width() / canvas->width(), rect.height() / canvas->height());
  QStringList out;
  for (const DeckBlock& b : deckBlocksOf(*this))
    if (deckMeets(b.rect, rel)) out << b.text;
  return out;
}

// Leaves everything untouched unless a thumbnail is close enough, and does nothing when the slide
// number is already known.
void DeckInfo::matchCurrent(const QImage& image, const QRectF& imageFrame) {
  if (slide || !canvas || thumbs.empty()) return;
  const std::optional<QImage> onScreen = cropToMedia(image, imageFrame, *canvas);
  if (!onScreen) return;
  const std::optional<QByteArray> current = deckSignature(*onScreen);
  if (!current) return;
  // Picture pixels per screen point: 2880 pixels across a 1440-point frame give 2. The lower bound
  // of 1 avoids dividing by zero.
  const double scale = image.width() / std::max(imageFrame.width(), 1.0);
  const DeckThumb* best = nullptr;
  double bestDifference = std::numeric_limits<double>::infinity();
  for (const DeckThumb& t : thumbs) {
    // A thumbnail partly outside the picture would be compared by a fragment, so it is skipped.
    if (!imageFrame.contains(t.frame)) continue;
    const QRect r = QRectF((t.frame.left() - imageFrame.left()) * scale, (t.frame.top() - imageFrame.top()) * scale,
                           t.frame.width() * scale, t.frame.height() * scale)
                        .intersected(QRectF(0, 0, image.width(), image.height()))
                        .toAlignedRect();
    if (r.width() <= kThumbMinimumPixels || r.height() <= kThumbMinimumPixels) continue;
    const std::optional<QByteArray> sig = deckSignature(image.copy(r));
    if (!sig) continue;
    double sum = 0;
    // Plain char may be signed, where a grey of 200 would read as -56; hence the casts through
    // unsigned char.
    for (qsizetype i = 0; i < sig->size(); ++i)
      sum += std::abs(static_cast<int>(static_cast<unsigned char>((*sig)[i])) -
                      static_cast<int>(static_cast<unsigned char>((*current)[i])));
    // The mean over all pixels, from 0 for equal pictures to 255 for black against white.
    const double difference = sum / static_cast<double>(sig->size());
    if (difference < bestDifference) {
      best = &t;
      bestDifference = difference;
    }
  }
  if (!best || bestDifference >= kMatchDifference) return;
  slide = best->n;
  // The words are relative to the thumbnail's frame, which shows the whole slide, so the same
  // fractions hold on the canvas.
  setWords(best->words);
  via += kMatchedOnScreen;
}

void DeckInfo::readWords(const QImage& image, const QRectF& imageFrame) {
  if (!boxes.empty() || !words.empty() || !canvas) return;
  const std::optional<QImage> picture = cropToMedia(image, imageFrame, *canvas);
  if (!picture) return;
  const std::vector<DeckWord> found = recognizedWords(*picture);
  if (found.empty()) return;

  std::vector<DeckBlock> candidates;
  if (!texts.isEmpty()) {
    // With texts already known, each word stays separate so it can be assigned to the text it
    // belongs to; otherwise the words are first grouped into blocks.
    for (const DeckWord& w : found) candidates.push_back({w.text, w.rel});
  } else {
    candidates = deckBlocks(found);
  }
  // Runs parallel to `texts`: known[i] holds the tokens of texts[i].
  std::vector<QSet<QString>> known;
  for (const QString& t : texts) known.push_back(deckTokens(t));

  std::vector<DeckBlock> list;
  for (const DeckBlock& c : candidates) {
    QString label = c.text;
    if (!texts.isEmpty()) {
      const QSet<QString> mine = deckTokens(c.text);
      double bestScore = -1;
      qsizetype bestIndex = -1;
      for (qsizetype i = 0; i < texts.size(); ++i) {
        const QSet<QString>& theirs = known[static_cast<std::size_t>(i)];
        double score = 0;
        if (!mine.isEmpty() && !theirs.isEmpty()) {
          const double shared = static_cast<double>(QSet<QString>(mine).intersect(theirs).size());
          // Divided by the smaller set, so a single word found in a five-word text scores 1 / 1 =
          // 1, not 1 / 5. A side without tokens leaves the score at 0.
          score = shared / static_cast<double>(std::min(mine.size(), theirs.size()));
        }
        // On equal scores the earlier text keeps the word.
        if (score > bestScore) {
          bestScore = score;
          bestIndex = i;
        }
      }
      if (bestIndex >= 0 && bestScore >= kLabelScore) label = texts[bestIndex];
    }
    // Words given the same label merge into one block whose rectangle grows to cover them all.
    const auto same = std::find_if(list.begin(), list.end(), [&](const DeckBlock& b) { return b.text == label; });
    if (same != list.end()) {
      same->rect = deckUnion(same->rect, c.rect);
    } else {
      list.push_back({label, c.rect});
    }
  }
  // Top to bottom, the order in which textIn returns the blocks; equal tops keep the order they
  // were found in.
  std::stable_sort(list.begin(), list.end(),
                   [](const DeckBlock& a, const DeckBlock& b) { return a.rect.top() < b.rect.top(); });
  boxes = std::move(list);
  // Known texts are kept as they are; recognized ones only fill an empty list, and the title
  // likewise.
  if (texts.isEmpty())
    for (const DeckBlock& b : boxes) texts << b.text;
  if (!title && !texts.isEmpty()) title = deckFirstLine(texts.front());
}

// Tries the dragged region, then the point, then the element under the pointer. A region pick ends
// here even when it meets no text, and then keeps any shape the deck already had.
DeckInfo DeckInfo::withShape(const Picked& pick) const {
  DeckInfo d = *this;
  if (pick.kind == Picked::Kind::region && pick.rect) {
    const QStringList found = textIn(*pick.rect);
    if (!found.isEmpty()) d.shape = QJsonObject{{"text", found.join(u'\n')}, {"how", kHowRegion}};
    return d;
  }
  if (pick.point) {
    if (const std::optional<QString> text = pointedText(*pick.point)) {
      d.shape = QJsonObject{{"text", *text}, {"how", kHowPointer}};
      return d;
    }
  }
  if (pick.axElement) {
    // The first attribute with usable text wins; an empty or overlong one passes the turn to the
    // next.
    for (const char* attribute : {ax::kValue, ax::kTitle, ax::kDescription}) {
      const std::optional<QString> value = axString(pick.axElement, QString::fromLatin1(attribute));
      if (!value) continue;
      const QString text = value->trimmed();
      if (text.isEmpty() || graphemeCount(text) >= kDeckShapeTextLimit) continue;
      // Starts from the existing shape so its other keys survive. Its text is replaced, and an
      // earlier "how" is extended instead of overwritten.
      QJsonObject s = shape.value_or(QJsonObject{});
      const QJsonValue how = s.value("how");
      s["text"] = text;
      s["how"] = how.isString() ? how.toString() + kHowElementAlso : kHowElement;
      d.shape = s;
      return d;
    }
  }
  return d;
}
