#include "board/window/BoardViewsCard.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <utility>

using namespace BoardMainTexts;

namespace {

constexpr qreal kPadH = 10, kPadTop = 9, kPadBottom = 8, kSpacing = 7, kHeader = 18;
constexpr qreal kTitleFont = 13, kTitleExtra = 1.5;
constexpr qreal kMetaHeight = 14;

QFont titleFont() { return Theme::font(kTitleFont); }

// The title's lines, at most two, the second cut at its tail.
QStringList titleLines(const QString& title, const QFont& font, qreal width) {
  QTextLayout layout(title, font);
  layout.beginLayout();
  QStringList lines;
  while (lines.size() < 2) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    line.setLineWidth(width);
    lines << title.mid(line.textStart(), line.textLength()).trimmed();
    if (lines.size() == 2 && line.textStart() + line.textLength() < title.size()) {
      const QFontMetricsF fm(font);
      lines[1] = fm.elidedText(title.mid(line.textStart()).simplified(), Qt::ElideRight, width);
    }
  }
  layout.endLayout();
  return lines;
}

// Titles laid out to paint: a few screens of cards; past it the cache
// starts over.
constexpr qsizetype kTitlesKept = 1024;
// Line counts: more cards than a board holds; past it the counts start over.
constexpr qsizetype kCountsKept = 65536;

qreal lineHeight() { return QFontMetricsF(titleFont()).height() + kTitleExtra; }

QPainterPath rounded(const QRectF& r, qreal radius) {
  QPainterPath path;
  path.addRoundedRect(r, radius, radius);
  return path;
}

void paintPenLabel(QPainter& p, const QRectF& r, const QString& title, PenButton::Style style) {
  const auto colors = PenButton::colors(style, false);
  p.setPen(QPen(QColor(colors.border), 1));
  p.setBrush(QColor(colors.bg));
  p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), PenButton::kRadius, PenButton::kRadius);
  p.setPen(QColor(colors.fg));
  p.setFont(PenButton::font(true, false));
  p.drawText(r, Qt::AlignCenter, title);
}

QRectF penRect(qreal x, qreal y, const QString& title) {
  return QRectF(QPointF(x, y), PenButton::labelSize(title, true, false));
}

}  // namespace

// --- Card ---------------------------------------------------------------------------

void CardTitles::follow(const QFont& font) {
  if (font == font_) return;
  lines_.clear();
  counts_.clear();
  heights_.clear();
  font_ = font;
  averageChar_ = QFontMetricsF(font).averageCharWidth();
}

QStringList CardTitles::lines(const QString& title, qreal width) {
  follow(titleFont());
  if (lines_.size() >= kTitlesKept) lines_.clear();
  const std::pair<QString, qreal> key(title, width);
  auto it = lines_.constFind(key);
  if (it != lines_.constEnd()) return *it;
  if (guessing) {
    const bool two = averageChar_ * static_cast<qreal>(title.size()) > width;
    return two ? QStringList{title, title} : QStringList{title};
  }
  return *lines_.insert(key, titleLines(title, font_, width));
}

quint64 CardTitles::countKey(const QString& title, qreal width) {
  return qHashMulti(0, qHash(title), title.size(), width);
}

void CardTitles::forget() {
  fontRead_ = false;
  lines_ = {};
  counts_ = {};
  heights_ = {};
}

int CardTitles::lineCount(const QString& title, qreal width) {
  follow(titleFont());
  if (const auto it = lines_.constFind(std::pair<QString, qreal>(title, width)); it != lines_.constEnd())
    return static_cast<int>(it->size());
  const quint64 key = countKey(title, width);
  if (const auto it = counts_.constFind(key); it != counts_.constEnd()) return *it;
  if (guessing) return averageChar_ * static_cast<qreal>(title.size()) > width ? 2 : 1;
  if (counts_.size() >= kCountsKept) counts_.clear();
  if (keepLines && lines_.size() < kTitlesKept) {
    const QStringList& kept = *lines_.insert(std::pair<QString, qreal>(title, width), titleLines(title, font_, width));
    return *counts_.insert(key, static_cast<quint8>(std::min<qsizetype>(kept.size(), 255)));
  }
  return *counts_.insert(key, static_cast<quint8>(std::min<qsizetype>(titleLines(title, font_, width).size(), 255)));
}

CardShape cardShape(const CardFace& face) {
  return CardShape{face.tag.has_value(), !face.area.isEmpty(), face.thumb.has_value(), face.suggested};
}

CardShape cardShape(const BNote& n) {
  return CardShape{n->tag.has_value(), !n->area.isEmpty(), n->shot.has_value(), n->status == QLatin1String("suggested")};
}

void CardTitles::startPass() {
  follow(titleFont());
  fontRead_ = true;
}

int CardTitles::guessedLineCount(qsizetype titleLength, qreal width) {
  if (!fontRead_) follow(titleFont());
  return averageChar_ * static_cast<qreal>(titleLength) > width ? 2 : 1;
}

int CardTitles::heightOfLines(int lines, const CardShape& shape, qreal width) {
  const int key = (lines - 1) | int(shape.tag) << 1 | int(shape.area) << 2 | int(shape.thumb) << 3 |
                  int(shape.suggested) << 4;
  const std::pair<int, qreal> at(key, width);
  if (const auto it = heights_.constFind(at); it != heights_.cend()) return *it;
  // A card of this shape whose title breaks into as many lines, laid out
  // as any card is.
  CardFace probe;
  if (shape.tag) probe.tag = QStringLiteral("x");
  if (shape.area) probe.area = QStringLiteral("x");
  if (shape.thumb) probe.thumb = Thumb{};
  probe.suggested = shape.suggested;
  probe.title = lines == 2 ? QStringLiteral("x\nx") : QStringLiteral("x");
  CardTitles own;
  const QStringList probeLines = lines == 2 ? QStringList{QStringLiteral("x"), QStringLiteral("x")} : QStringList{QStringLiteral("x")};
  own.follow(font_);
  own.lines_.insert({probe.title, width - 2 * kPadH}, probeLines);
  const int h = static_cast<int>(layoutCard(probe, width, false, &own).height);
  heights_.insert(at, h);
  return h;
}

int cardHeight(const QString& title, const CardShape& shape, qreal width, CardTitles& titles) {
  return titles.heightOfLines(std::clamp(titles.lineCount(title, width - 2 * kPadH), 1, 2), shape, width);
}

int guessedCardHeight(qsizetype titleLength, const CardShape& shape, qreal width, CardTitles& titles) {
  return titles.heightOfLines(titles.guessedLineCount(titleLength, width - 2 * kPadH), shape, width);
}

CardLayout layoutCard(const CardFace& face, qreal width, bool dismissing, CardTitles* titles) {
  CardLayout l;
  const qreal inner = width - 2 * kPadH;
  qreal y = kPadTop;
  const QFontMetricsF mono(BoardMarks::monoFont(11.5));
  l.number = QRectF(kPadH, y, mono.horizontalAdvance(face.number), kHeader);
  l.prio = QRectF(l.number.right() + 6, y + 1, 22, 16);
  l.cancel = QRectF(width - kPadH - 18, y, 18, 18);
  y += kHeader + kSpacing;
  l.titleLines = titles ? titles->lines(face.title, inner) : titleLines(face.title, titleFont(), inner);
  const int lines = static_cast<int>(std::max<qsizetype>(1, l.titleLines.size()));
  l.title = QRectF(kPadH, y, inner, lines * lineHeight());
  y = l.title.bottom() + kSpacing;
  if (face.hasChips()) {
    qreal x = kPadH;
    qreal h = 0;
    if (face.tag) {
      const QSizeF s = chipSize(tagChip(*face.tag, true));
      l.tag = QRectF(QPointF(x, y), s);
      x += s.width() + 5;
      h = s.height();
    }
    if (!face.area.isEmpty()) {
      QSizeF s = chipSize(plainChip(face.area, true));
      s.setWidth(std::min<qreal>(s.width(), 150));
      l.area = QRectF(QPointF(x, y), s);
      h = std::max(h, s.height());
    }
    l.chips = QRectF(kPadH, y, inner, h);
    y += h + kSpacing;
  }
  if (face.thumb) {
    l.thumb = QRectF(kPadH, y, inner, kThumbHeight);
    y += kThumbHeight + kSpacing;
  }
  l.meta = QRectF(kPadH, y, inner, kMetaHeight);
  y += kMetaHeight;
  if (face.suggested) {
    y += kSpacing;
    if (!dismissing) {
      l.approve = penRect(kPadH, y, QStringLiteral("Approve"));
      l.dismiss = penRect(l.approve.right() + 6, y, QStringLiteral("Dismiss"));
      l.actions = l.approve.united(l.dismiss);
    } else {
      l.reason = QRectF(kPadH, y, inner, 26);
      const qreal by = l.reason.bottom() + 6;
      l.reasonSend = penRect(kPadH, by, QStringLiteral("Dismiss"));
      l.reasonCancel = penRect(l.reasonSend.right() + 6, by, QStringLiteral("Cancel"));
      l.actions = l.reason.united(l.reasonSend).united(l.reasonCancel);
    }
    y = l.actions.bottom();
  }
  l.height = std::ceil(y + kPadBottom);
  return l;
}

namespace {

// Room around the card for the glow and the shadow.
constexpr int kFrameMargin = 4;
// The frame's edge, from the picture's border inward, that holds the glow,
// the shadow, the rounded corners and the border; inside it the card is its
// fill alone, and each row of its side bands is the same.
constexpr int kFrameEdge = kFrameMargin + 12;
// The most device rows one copy of a side band takes.
constexpr int kBandRows = 64;

// The card's frame as a picture, made once per size, state and colours:
// filling rounded shapes costs far more than copying a picture, and a
// column paints many cards of the same size on every scroll step.
QPixmap cardFrame(QSizeF size, bool hover, bool selected, qreal dpr) {
  const QColor fill(hover ? Theme::field : Theme::card);
  const QColor border = selected ? QColor(Theme::accent) : hover ? QColor(BC::cardHover) : QColor(Theme::line);
  const QString key = QStringLiteral("ostrevin-card-frame:%1x%2:%3%4:%5:%6:%7:%8")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(int(hover))
                          .arg(int(selected))
                          .arg(dpr)
                          .arg(fill.rgba())
                          .arg(border.rgba())
                          .arg(QColor(Theme::glow).rgba());
  QPixmap frame;
  if (QPixmapCache::find(key, &frame)) return frame;
  const QSizeF outer = size + QSizeF(2 * kFrameMargin, 2 * kFrameMargin);
  frame = QPixmap((outer * dpr).toSize());
  frame.setDevicePixelRatio(dpr);
  frame.fill(Qt::transparent);
  QPainter fp(&frame);
  fp.setRenderHint(QPainter::Antialiasing);
  paintCardFrame(fp, QRectF(QPointF(kFrameMargin, kFrameMargin), size), hover, selected);
  fp.end();
  QPixmapCache::insert(key, frame);
  return frame;
}

}  // namespace

void paintCardFrame(QPainter& p, const QRectF& card, bool hover, bool selected) {
  if (selected) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Theme::glow));
    p.drawPath(rounded(card.adjusted(-3, -3, 3, 3), 12));
  }
  // The shadow: one soft band below the card.
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0, 0, 0, hover ? 20 : 10));
  p.drawPath(rounded(card.translated(0, 1), 10));
  p.setBrush(QColor(hover ? Theme::field : Theme::card));
  p.drawPath(rounded(card, 10));
  const QColor border = selected ? QColor(Theme::accent) : hover ? QColor(BC::cardHover) : QColor(Theme::line);
  p.setPen(QPen(border, selected ? 1.5 : 1));
  p.setBrush(Qt::NoBrush);
  p.drawPath(rounded(card.adjusted(0.5, 0.5, -0.5, -0.5), 10));
}

// Copies the frame's edge bands and fills the inside: blending a picture as
// large as the card costs more than filling with one opaque colour. The
// picture is the edges and one piece of side band, whatever the card's
// height, so that cards of every height share one picture rather than each
// height keeping a picture of the whole card in the pixmap cache; it keeps
// the card's fraction of a row, so that its bottom edge is drawn as the
// card's own. (At a fractional device scale a whole row apart is not a whole
// device row apart: there the picture is the card's own size.)
void drawCardFrame(QPainter& p, const QRectF& card, bool hover, bool selected) {
  const qreal dpr = p.device() ? p.device()->devicePixelRatio() : 1.0;
  const QRectF outer = card.adjusted(-kFrameMargin, -kFrameMargin, kFrameMargin, kFrameMargin);
  const qreal e = kFrameEdge;
  const QColor fill(hover ? Theme::field : Theme::card);
  if (outer.width() <= 2 * e || outer.height() <= 2 * e || fill.alpha() != 255) {
    p.drawPixmap(outer.topLeft(), cardFrame(card.size(), hover, selected, dpr));
    return;
  }
  // The raster engine hands a copy of about a hundred rows or more to other
  // threads and waits for them: a side band, narrow and tall, is little work
  // for that wait, so it is copied in pieces shorter than that.
  const qreal piece = std::max<qreal>(1, std::floor(kBandRows / dpr));
  const qreal w = outer.width(), h = outer.height();
  const qreal rowsLeftOut = dpr == std::floor(dpr) ? std::max<qreal>(0, std::floor(h - 2 * e - piece)) : 0;
  const QPixmap frame = cardFrame(card.size() - QSizeF(0, rowsLeftOut), hover, selected, dpr);
  const auto band = [&](const QRectF& to, qreal fromY) {
    p.drawPixmap(to.translated(outer.topLeft()), frame,
                 QRectF(QPointF(to.left(), fromY) * dpr, to.size() * dpr));
  };
  band(QRectF(0, 0, w, e), 0);
  band(QRectF(0, h - e, w, e), h - rowsLeftOut - e);
  for (qreal y = e; y < h - e; y += piece) {
    const qreal rows = std::min(piece, h - e - y);
    const qreal fromY = rowsLeftOut > 0 ? e : y;
    band(QRectF(0, y, e, rows), fromY);
    band(QRectF(w - e, y, e, rows), fromY);
  }
  p.fillRect(outer.adjusted(e, e, -e, -e), fill);
}

void paintCard(QPainter& p, const QRectF& rect, const CardFace& face, const CardLayout& l, const CardPaint& how) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF card = rect.adjusted(0, 0, 0, 0);
  if (p.transform().type() <= QTransform::TxTranslate) {
    drawCardFrame(p, card, how.hover, how.selected);
  } else {
    paintCardFrame(p, card, how.hover, how.selected);
  }

  p.translate(card.topLeft());
  p.setFont(BoardMarks::monoFont(11.5));
  p.setPen(QColor(Theme::dim));
  p.drawText(l.number, Qt::AlignVCenter | Qt::AlignLeft, face.number);
  if (face.prioAlways || how.hover) BoardMarks::paintPrioMark(p, l.prio, how.priority);
  if (face.canCancel && how.hover) {
    p.setFont(Theme::font(15));
    p.setPen(QColor(Theme::faint));
    p.drawText(l.cancel, Qt::AlignCenter, QStringLiteral("\u00D7"));
  }
  p.setFont(titleFont());
  p.setPen(QColor(face.titleDim ? Theme::dim : Theme::ink));
  const qreal lh = lineHeight();
  for (int i = 0; i < l.titleLines.size(); ++i)
    p.drawText(QRectF(l.title.left(), l.title.top() + i * lh, l.title.width(), lh), Qt::AlignLeft | Qt::AlignVCenter,
               l.titleLines[i]);
  if (face.tag) paintChip(p, l.tag, tagChip(*face.tag, true));
  if (!face.area.isEmpty()) paintChip(p, l.area, plainChip(face.area, true));
  if (face.thumb) {
    p.save();
    p.setClipPath(rounded(l.thumb, 6));
    if (how.thumb && !how.thumb->isNull()) {
      // Filled: the picture covers the frame, centred on its focus or middle.
      const QSizeF img = how.thumb->deviceIndependentSize();
      const qreal scale = std::max(l.thumb.width() / img.width(), l.thumb.height() / img.height());
      const QSizeF drawn = img * scale;
      const QPointF focus = face.thumb->focus.value_or(QPointF(0.5, 0.5));
      qreal x = l.thumb.center().x() - focus.x() * drawn.width();
      qreal y = l.thumb.center().y() - focus.y() * drawn.height();
      x = std::min(std::max(x, l.thumb.right() - drawn.width()), l.thumb.left());
      y = std::min(std::max(y, l.thumb.bottom() - drawn.height()), l.thumb.top());
      p.drawImage(QRectF(QPointF(x, y), drawn), *how.thumb);
    } else {
      p.fillRect(l.thumb, QColor(Theme::hover));
    }
    p.restore();
    p.setPen(QPen(QColor(Theme::line), 1));
    p.setBrush(Qt::NoBrush);
    p.drawPath(rounded(l.thumb.adjusted(0.5, 0.5, -0.5, -0.5), 6));
  }
  // The meta line.
  p.setFont(Theme::font(11));
  p.setPen(QColor(Theme::faint));
  const QFontMetricsF fm(Theme::font(11));
  qreal x = l.meta.left();
  if (face.comments > 0) {
    BoardMarks::draw(p, BMark::comment(), QRectF(x, l.meta.top() + 1.5, 11, 11));
    x += 14;
    const QString n = QString::number(face.comments);
    p.drawText(QRectF(x, l.meta.top(), fm.horizontalAdvance(n) + 1, l.meta.height()), Qt::AlignVCenter, n);
    x += fm.horizontalAdvance(n) + 10;
  }
  if (face.clip) {
    BoardMarks::draw(p, BMark::clip(), QRectF(x, l.meta.top() + 1.5, 11, 11));
    x += 21;
  }
  if (face.proof) BoardMarks::paintDot(p, QRectF(x, l.meta.top(), 8, l.meta.height()), QColor(BC::verdict(face.proof->verdict)), 8);
  qreal right = l.meta.right();
  if (!face.day.isEmpty()) {
    const qreal w = fm.horizontalAdvance(face.day) + 1;
    p.drawText(QRectF(right - w, l.meta.top(), w, l.meta.height()), Qt::AlignVCenter | Qt::AlignRight, face.day);
    right -= w + 10;
  }
  if (!face.owner.isEmpty()) {
    const ChipLook owner = ownerChip(face.owner, true);
    const QSizeF s = chipSize(owner);
    paintChip(p, QRectF(QPointF(right - s.width(), l.meta.center().y() - s.height() / 2), s), owner);
  }
  if (face.suggested) {
    if (!how.dismissing) {
      paintPenLabel(p, l.approve, QStringLiteral("Approve"), PenButton::Style::ok);
      paintPenLabel(p, l.dismiss, QStringLiteral("Dismiss"), PenButton::Style::bad);
    } else {
      p.setPen(QPen(QColor(Theme::accent), 1));
      p.setBrush(QColor(Theme::field));
      p.drawPath(rounded(l.reason.adjusted(0.5, 0.5, -0.5, -0.5), 8));
      paintPenLabel(p, l.reasonSend, QStringLiteral("Dismiss"), PenButton::Style::bad);
      paintPenLabel(p, l.reasonCancel, QStringLiteral("Cancel"), PenButton::Style::plain);
    }
  }
  p.restore();
  if (how.spotlight) SpotRingLook::paint(p, rect, 12, -4, how.spotPhase);
}

