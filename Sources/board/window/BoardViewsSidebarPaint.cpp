// How the sidebar's rows measure, lie and paint.
#include "board/window/BoardViewsSidebar.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

#include <algorithm>

namespace {
// Turns the sidebar's item values into geometry and pixels and holds no state of its own. Item
// heights feed the column layout, which gives each item a rectangle; the rectangle helpers then
// cut buttons, links, fields and switch cells out of it, and one paint entry point picks the
// painter for the item's kind. The painters take their parts from those same helpers, so a caller
// that tests the pointer against them hits what is drawn. Heights, part rectangles and painters
// share the constants below and must change together.
constexpr qreal kRowPad = 8;
constexpr qreal kItemSpacing = 2;
constexpr qreal kFootMinSpace = 16;
constexpr qreal kFootPad = 8;
constexpr qreal kCellWidth = 28;
constexpr qreal kCellHeight = 22;
constexpr qreal kAddSize = 18;
constexpr qreal kFieldInset = 8;
constexpr qreal kFieldInsetV = 4;

QFont countFont() { return Theme::font(12); }
QFont hintFont() { return Theme::font(11); }
QFont fieldFont() { return Theme::font(13); }

// The size wins over the frame: a shape larger than the frame spills out evenly on both sides, as
// the 18 point avatar does in a 16 point high icon frame.
QRectF centred(const QRectF& frame, qreal w, qreal h) {
  return QRectF(frame.center().x() - w / 2, frame.center().y() - h / 2, w, h);
}

// The synced-storage row: a line of text, the bar, and, when the storage is
// nearly full, the line that asks for more.
constexpr qreal kStorageGap = 5;
constexpr qreal kStorageBar = 3;
// Rounded up to a whole number so that the bar and the second line below it do not start at a
// fraction of a point.
qreal storageLine() { return std::ceil(QFontMetricsF(hintFont()).height()); }
// The test for a positive allowance comes first and keeps the division from running with zero. The
// cast matters too: in whole numbers 85 / 100 would be 0 and the row would never count as nearly
// full.
bool storageNearlyFull(qint64 used, qint64 cap) { return cap > 0 && static_cast<double>(used) / cap >= 0.8; }

// Any name other than the three tested, "faint" included, gives the faint colour.
QColor dotColor(const QString& name) {
  if (name == QLatin1String("ok")) return Theme::ok;
  if (name == QLatin1String("accent")) return Theme::accent;
  if (name == QLatin1String("red")) return Theme::red;
  return Theme::faint;
}
}  // namespace

// With an allowance of 100, 79 used is dim, 80 is amber and 100 or more is red. The 0.8 must stay
// equal to the one in storageNearlyFull, or the bar would change colour without the line that asks
// for more, or the other way round.
QColor storageLevel(qint64 used, qint64 cap) {
  if (cap <= 0) return Theme::dim;
  if (used >= cap) return Theme::red;
  if (static_cast<double>(used) / cap >= 0.8) return Theme::amber;
  return Theme::dim;
}

// Any use at all shows at least a sliver as wide as the bar is high, and use beyond the allowance
// stops at the full width. On a width of 200, 1 of 1000 bytes would give 0.2 and is raised to 3,
// 50 of 100 gives 100, and 150 of 100 gives 200. Without an allowance there is no share to show,
// so only the sliver appears.
qreal storageFill(qint64 used, qint64 cap, qreal width) {
  if (used < 1) return 0;
  if (cap <= 0) return kStorageBar;
  return std::max(kStorageBar, std::min(1.0, static_cast<double>(used) / cap) * width);
}

// --- Row kit -----------------------------------------------------------------------------

QFont SmallX::font(bool boxed) { return Theme::font(boxed ? 11 : 13); }

// The extra 10 leaves 5 on each side, since paint centres the title. The width is measured in the
// font that paint uses, so both must go through font(boxed).
QSizeF SmallX::size() const {
  return QSizeF(std::ceil(QFontMetricsF(font(boxed)).horizontalAdvance(title)) + 10, kHeight);
}

void SmallX::paint(QPainter& p, const QRectF& rect, bool hover) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // The inset of half a point puts the one point outline's centre line inside the rectangle, so
  // the stroke ends at its edge instead of crossing it.
  shape.addRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  if (hover) p.fillPath(shape, QColor(BC::navSel));
  if (boxed) {
    QColor line = danger ? QColor(Theme::red) : QColor(BC::line2);
    if (danger) line.setAlphaF(0.5f);
    p.strokePath(shape, QPen(line, 1));
  }
  p.setFont(font(boxed));
  // Danger wins over hover: a red button stays red under the pointer and shows the hover by its
  // ground alone.
  p.setPen(danger ? QColor(Theme::red) : hover ? QColor(Theme::ink) : QColor(Theme::faint));
  p.drawText(rect, Qt::AlignCenter, title);
  p.restore();
}

QString ProjectTile::text() const {
  if (all) return QString(QChar(0x2217));
  return Theme::tileInitial(name);
}

QColor ProjectTile::fill() const {
  if (all) return BC::line2;
  // The id is the preferred key, so a project that has one keeps its colour when its name changes;
  // the name serves only when the id is empty.
  return Theme::projectColor(id.isEmpty() ? name : id);
}

void ProjectTile::paint(QPainter& p, const QRectF& rect) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  QPainterPath shape;
  shape.addRoundedRect(rect, 4, 4);
  p.fillPath(shape, fill());
  p.setFont(Theme::font(10, QFont::Bold));
  p.setPen(all ? QColor(Theme::ink) : QColor(Qt::white));
  p.drawText(rect, Qt::AlignCenter, text());
  p.restore();
}

// The letter spacing is part of the font, so widths measured with it already include the gaps.
// Measure head titles with this font, not with a plain one of the same size.
QFont FoldHead::font() {
  QFont f = BoardMarks::monoFont(10.5, QFont::Medium);
  f.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
  return f;
}

// 14 above the text and 4 below it. The head painters rely on this split: they start the text at
// 14 and take 18 off the height, which leaves exactly the font's line height.
qreal FoldHead::height() { return 14 + std::ceil(QFontMetricsF(font()).height()) + 4; }

QString FoldHead::tip() const { return open ? QStringLiteral("Fold") : QStringLiteral("Show"); }

qreal SideHead::height() { return FoldHead::height(); }

void SideHead::paint(QPainter& p, const QRectF& rect) const {
  p.save();
  p.setFont(FoldHead::font());
  p.setPen(QColor(Theme::dim));
  const QRectF text(rect.left() + kRowPad, rect.top() + 14, rect.width() - 2 * kRowPad, rect.height() - 18);
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(p.font()).elidedText(title.toUpper(), Qt::ElideRight, text.width()));
  p.restore();
}

// --- Layout ------------------------------------------------------------------------------

qreal sideItemHeight(const SideItem& item) {
  switch (item.kind) {
    case SideItem::Kind::fold:
      return FoldHead::height();
    case SideItem::Kind::nav:
      return NavRow::kHeight;
    case SideItem::Kind::tagField:
    case SideItem::Kind::viewField:
      return 2 * kFieldInsetV + 2 * kFieldInsetV + std::ceil(QFontMetricsF(fieldFont()).height());
    case SideItem::Kind::tagLimit:
    case SideItem::Kind::viewHint:
      return std::ceil(QFontMetricsF(hintFont()).height());
    case SideItem::Kind::themeSwitch:
      // The cells take the upper 22 points; the remaining 8 are empty space under the switch.
      return kCellHeight + kFootPad;
    case SideItem::Kind::head:
      return SideHead::height();
    case SideItem::Kind::syncNote:
      return std::ceil(QFontMetricsF(hintFont()).height()) + 4;
    case SideItem::Kind::storage:
      return storageLine() + kStorageGap + kStorageBar +
             (storageNearlyFull(item.used, item.cap) ? kStorageGap + storageLine() : 0) + 4;
  }
  return 0;
}

// Works in two passes: the first measures the foot, the second stacks all items and moves the foot
// down when there is room. Foot items must form the unbroken end of the list, because whatever
// follows the first of them is stacked below it, while only foot items count towards the height
// kept free.
SideLayout layoutSidebar(const QList<SideItem>& items, qreal width, qreal visibleHeight) {
  SideLayout out;
  qreal y = 0;
  // The foot's own height, from its first item to the end.
  qreal footHeight = 0;
  int footStart = -1;
  for (int i = 0; i < items.size(); ++i) {
    // The appearance switch belongs to the foot even when its foot flag is not set.
    if (!items[i].foot && items[i].kind != SideItem::Kind::themeSwitch) continue;
    if (footStart < 0) {
      footStart = i;
    } else {
      // Spacing is counted only between foot items, which matches the second pass: the gap before
      // the first one is part of the minimum space instead.
      footHeight += kItemSpacing;
    }
    footHeight += sideItemHeight(items[i]);
  }
  for (int i = 0; i < items.size(); ++i) {
    const SideItem& it = items[i];
    const qreal h = sideItemHeight(it);
    // Without a foot, footStart stays -1 and no index matches, so the items are simply stacked
    // from the top.
    if (i == footStart) {
      // The foot: after a space of at least 16 points, at the bottom of the
      // visible part when everything fits.
      const qreal earliest = (i > 0 ? y + kItemSpacing + kFootMinSpace + kItemSpacing : kFootMinSpace);
      // Take two rows of 28, then a foot of one row and the switch: the rows end at 58, the foot
      // is 28 + 2 + 30 = 60 high and may start at 78 at the earliest. In a visible height of 200
      // it starts at 140 and ends at 200; in 100 it starts at 78 and ends at 138, so the column
      // scrolls.
      y = std::max(earliest, visibleHeight - footHeight);
    } else if (i > 0) {
      y += kItemSpacing;
    }
    out.rects << QRectF(0, y, width, h);
    y += h;
  }
  // Never less than the visible height, so a short or empty list still fills the view.
  out.height = std::max(y, visibleHeight);
  return out;
}

// Result i belongs to button i of the same trailing view, so hover must be the value used to
// choose that view. In a row from 0 to 228, buttons 30 and 50 wide lie at 136 to 166 and 170 to
// 220: the last is placed first, against the right padding, and prepending restores the order.
QList<QRectF> trailingButtonRects(const NavRow& row, const QRectF& rect, bool hover) {
  const QList<SmallX>& buttons = row.trailing(hover).buttons;
  QList<QRectF> out;
  qreal right = rect.right() - kRowPad;
  for (int i = static_cast<int>(buttons.size()) - 1; i >= 0; --i) {
    const QSizeF s = buttons[i].size();
    out.prepend(QRectF(right - s.width(), rect.center().y() - s.height() / 2, s.width(), s.height()));
    right -= s.width() + 4;
  }
  return out;
}

QRectF foldAddRect(const QRectF& rect) {
  // Padded by 10 at the top and 4 at the trailing edge, centred in the head.
  const qreal top = rect.top() + (rect.height() - (kAddSize + 10)) / 2 + 10;
  return QRectF(rect.right() - 4 - kAddSize, top, kAddSize, kAddSize);
}

QRectF storageLinkRect(const SideItem& item, const QRectF& rect) {
  if (item.kind != SideItem::Kind::storage || !storageNearlyFull(item.used, item.cap)) return {};
  const QFontMetricsF fm(hintFont());
  const QString lead = item.used < item.cap ? SideTexts::kNeedMore : SideTexts::kStorageFull;
  const qreal x = rect.left() + kRowPad + std::ceil(fm.horizontalAdvance(lead)) + 4;
  const qreal y = rect.top() + storageLine() + kStorageGap + kStorageBar + kStorageGap;
  return QRectF(x, y, std::ceil(fm.horizontalAdvance(SideTexts::kEmailUs)), storageLine());
}

QRectF fieldRect(const QRectF& rect) { return rect.adjusted(kFieldInset, kFieldInsetV, -kFieldInset, -kFieldInsetV); }

// The cells touch without gaps, which lets the switch be drawn as one shape. In a row that starts
// at 0 they begin at 8, 36, 64 and so on.
QList<QRectF> themeCellRects(const QRectF& rect) {
  QList<QRectF> out;
  for (int i = 0; i < sideThemes().size(); ++i)
    out << QRectF(rect.left() + kFootPad + i * kCellWidth, rect.top(), kCellWidth, kCellHeight);
  return out;
}

// --- Painting ----------------------------------------------------------------------------

namespace {

// A cog: a ring with eight teeth, drawn in the pen's colour.
void paintGear(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = r.center();
  const qreal outer = r.width() / 2, inner = outer * 0.72;
  QPainterPath teeth;
  for (int i = 0; i < 8; ++i) {
    // Each tooth spans 20 degrees on the outer radius and each valley 24 on the inner one. Tooth 0
    // runs from -10 to 10, its valley from 10.5 to 34.5, and tooth 1 starts at 35, so the angles
    // only grow and the outline does not cross itself.
    const qreal a0 = (i * 45 - 10) * M_PI / 180, a1 = (i * 45 + 10) * M_PI / 180;
    const qreal b0 = (i * 45 + 22.5 - 12) * M_PI / 180, b1 = (i * 45 + 22.5 + 12) * M_PI / 180;
    const auto at = [&](qreal a, qreal rad) { return c + QPointF(std::cos(a) * rad, std::sin(a) * rad); };
    if (i == 0) teeth.moveTo(at(a0, outer));
    teeth.lineTo(at(a0, outer));
    teeth.lineTo(at(a1, outer));
    teeth.lineTo(at(b0, inner));
    teeth.lineTo(at(b1, inner));
  }
  teeth.closeSubpath();
  QPainterPath hole;
  hole.addEllipse(c, outer * 0.32, outer * 0.32);
  p.fillPath(teeth.subtracted(hole), p.pen().color());
  p.restore();
}

// Three bars rising from a base line.
void paintBars(QPainter& p, const QRectF& r) {
  p.save();
  const QColor ink = p.pen().color();
  // Three bars and two gaps of equal width fill the frame: at 12 wide each is 2.4, and the bars
  // start at 0, 4.8 and 9.6.
  const qreal w = r.width() / 5;
  const qreal heights[] = {0.45, 0.8, 0.6};
  for (int i = 0; i < 3; ++i) {
    const qreal h = r.height() * heights[i];
    p.fillRect(QRectF(r.left() + i * 2 * w, r.bottom() - h, w, h), ink);
  }
  p.restore();
}

// A puzzle piece: a square with a knob on its top and right sides.
void paintPuzzle(QPainter& p, const QRectF& r) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink = p.pen().color();
  p.setPen(QPen(ink, 1.2));
  p.setBrush(Qt::NoBrush);
  const qreal k = r.width() * 0.22;
  // The body gives up one knob radius at the top and at the right, so the knobs reach the frame's
  // edges but do not pass them.
  const QRectF body(r.left(), r.top() + k, r.width() - k, r.height() - k);
  QPainterPath path;
  path.addRect(body);
  path.addEllipse(QPointF(body.center().x(), body.top()), k, k);
  path.addEllipse(QPointF(body.right(), body.center().y()), k, k);
  p.drawPath(path.simplified());
  p.restore();
}

// The plus, the gear, the bars, the puzzle piece and the signed-out avatar take their colour from
// the painter's current pen, so the caller must set the row's colour before calling.
void paintIcon(QPainter& p, const SideIcon& icon, const QRectF& frame) {
  switch (icon.kind) {
    case SideIcon::Kind::none:
      break;
    case SideIcon::Kind::mark:
      BoardMarks::draw(p, icon.mark, centred(frame, icon.size, icon.size));
      break;
    case SideIcon::Kind::tile:
      icon.tile.paint(p, centred(frame, ProjectTile::kSize, ProjectTile::kSize));
      break;
    case SideIcon::Kind::plus:
      p.save();
      p.setFont(Theme::font(14));
      p.drawText(centred(frame, 16, 16), Qt::AlignCenter, QStringLiteral("+"));
      p.restore();
      break;
    case SideIcon::Kind::prio:
      BoardMarks::paintPrioMark(p, centred(frame, 22, 16), icon.priority);
      break;
    case SideIcon::Kind::dot:
      BoardMarks::paintDot(p, frame, QColor(BC::tag(icon.tag)), 7);
      break;
    case SideIcon::Kind::gear:
      paintGear(p, centred(frame, 12, 12));
      break;
    case SideIcon::Kind::chart:
      paintBars(p, centred(frame, 12, 12));
      break;
    case SideIcon::Kind::puzzle:
      paintPuzzle(p, centred(frame, 12, 12));
      break;
    case SideIcon::Kind::avatar: {
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      const QRectF circle = centred(frame, 18, 18);
      if (icon.tag.isEmpty()) {
        // Nobody signed in: a person in a circle.
        p.setPen(QPen(p.pen().color(), 1.2));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(circle.adjusted(1, 1, -1, -1));
        p.drawEllipse(QRectF(circle.center().x() - 2.5, circle.top() + 4, 5, 5));
        QPainterPath shoulders;
        shoulders.moveTo(circle.left() + 4.5, circle.bottom() - 3.5);
        shoulders.quadTo(circle.center().x(), circle.center().y() + 0.5, circle.right() - 4.5, circle.bottom() - 3.5);
        p.drawPath(shoulders);
      } else {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(Theme::accent));
        p.drawEllipse(circle);
        p.setPen(QColor(Theme::onAccent));
        p.setFont(Theme::font(10, QFont::DemiBold));
        p.drawText(circle, Qt::AlignCenter, icon.tag);
      }
      p.restore();
      break;
    }
  }
}

void paintStorage(QPainter& p, const SideItem& item, const QRectF& rect, bool linkHover) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF inner = rect.adjusted(kRowPad, 0, -kRowPad, 0);
  const QColor level = storageLevel(item.used, item.cap);
  const bool nearly = storageNearlyFull(item.used, item.cap);
  p.setFont(hintFont());
  const QRectF line(inner.left(), inner.top(), inner.width(), storageLine());
  p.setPen(QColor(Theme::faint));
  p.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, SideTexts::kSyncedFiles);
  p.setFont(BoardMarks::monoFont(11, QFont::Normal));
  // The level colours the figure only from 80 % on, where it is amber or red.
  p.setPen(nearly ? level : QColor(Theme::dim));
  p.drawText(line, Qt::AlignRight | Qt::AlignVCenter, item.text);
  const QRectF track(inner.left(), line.bottom() + kStorageGap, inner.width(), kStorageBar);
  QPainterPath bar;
  bar.addRoundedRect(track, kStorageBar / 2, kStorageBar / 2);
  p.fillPath(bar, QColor(BC::line2));
  const qreal fill = storageFill(item.used, item.cap, track.width());
  if (fill > 0) {
    QPainterPath used;
    used.addRoundedRect(QRectF(track.left(), track.top(), fill, kStorageBar), kStorageBar / 2, kStorageBar / 2);
    p.fillPath(used, level);
  }
  if (nearly) {
    p.setFont(hintFont());
    p.setPen(QColor(Theme::faint));
    const QRectF more(inner.left(), track.bottom() + kStorageGap, inner.width(), storageLine());
    p.drawText(more, Qt::AlignLeft | Qt::AlignVCenter,
               item.used < item.cap ? SideTexts::kNeedMore : SideTexts::kStorageFull);
    QFont link = hintFont();
    // The underline is added to a copy of the hint font after the lead text is drawn, so only the
    // link shows the hover.
    link.setUnderline(linkHover);
    p.setFont(link);
    p.setPen(QColor(Theme::accent));
    p.drawText(storageLinkRect(item, rect), Qt::AlignLeft | Qt::AlignVCenter, SideTexts::kEmailUs);
  }
  p.restore();
}

// Space is shared out from both ends: the icon moves x to the right, the trailing parts move right
// to the left, and the title is cut to what remains. From the left the row reads icon, title,
// text, dot, buttons. In a 228 wide row with a 16 wide icon, a dot and a text 14 wide, x is 32 and
// right falls from 220 to 209, 195 and 191, which leaves the title 159.
void paintNavRow(QPainter& p, const NavRow& row, const QRectF& rect, bool hover, int hoverPart) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath ground;
  ground.addRoundedRect(rect, 6, 6);
  // Selection wins over hover, so a selected row keeps its ground under the pointer.
  if (row.on) p.fillPath(ground, QColor(BC::navSel));
  else if (hover) p.fillPath(ground, QColor(BC::navHover));
  const QColor fg = row.on || hover ? QColor(Theme::ink) : QColor(Theme::dim);
  p.setPen(fg);
  qreal x = rect.left() + kRowPad;
  const qreal cy = rect.center().y();
  if (row.icon.kind != SideIcon::Kind::none) {
    paintIcon(p, row.icon, QRectF(x, cy - 8, row.icon.frame, 16));
    x += row.icon.frame + 8;
  }
  // The trailing view first: the title takes what is left.
  const SideTrailing& trailing = row.trailing(hover);
  qreal right = rect.right() - kRowPad;
  const QList<QRectF> buttons = trailingButtonRects(row, rect, hover);
  // Drawing by index relies on the rectangles and the trailing view coming from the same hover
  // value; mixing them could pair a button with another's place or run past the list.
  for (int i = 0; i < buttons.size(); ++i) trailing.buttons[i].paint(p, buttons[i], hover && hoverPart == i);
  if (!buttons.isEmpty()) right = buttons.first().left() - 4;
  if (!trailing.dot.isEmpty()) {
    BoardMarks::paintDot(p, QRectF(right - 7, cy - 3.5, 7, 7), dotColor(trailing.dot), 7);
    right -= 7 + 4;
  }
  if (!trailing.text.isEmpty()) {
    p.setFont(countFont());
    p.setPen(QColor(Theme::faint));
    const qreal w = std::ceil(QFontMetricsF(countFont()).horizontalAdvance(trailing.text));
    p.drawText(QRectF(right - w, rect.top(), w, rect.height()), Qt::AlignVCenter | Qt::AlignRight, trailing.text);
    right -= w;
  }
  right -= 4;
  QFont title = Theme::font(13);
  title.setItalic(row.italic);
  p.setFont(title);
  // The count text may have changed the pen to faint, so the row's colour is set again for the
  // title.
  p.setPen(fg);
  // Clamped at zero, as wide trailing parts in a narrow row could make the room negative.
  const qreal room = std::max<qreal>(0, right - x);
  p.drawText(QRectF(x, rect.top(), room, rect.height()), Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetricsF(title).elidedText(row.title, Qt::ElideRight, room));
  p.restore();
}

// Points down when open and right when folded. It leaves its pen and brush set on the painter, so
// the caller has to save and restore around it.
void paintChevron(QPainter& p, const QPointF& centre, bool open) {
  QPainterPath path;
  if (open) {
    path.moveTo(centre + QPointF(-3, -1.5));
    path.lineTo(centre + QPointF(0, 1.5));
    path.lineTo(centre + QPointF(3, -1.5));
  } else {
    path.moveTo(centre + QPointF(-1.5, -3));
    path.lineTo(centre + QPointF(1.5, 0));
    path.lineTo(centre + QPointF(-1.5, 3));
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(QColor(Theme::faint), 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
}

void paintFoldHead(QPainter& p, const FoldHead& head, const QRectF& rect, bool hover, int hoverPart) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = FoldHead::font();
  const QFontMetricsF fm(font);
  const QRectF add = foldAddRect(rect);
  // The 12 keeps room for the chevron after a title of full width: its centre lies 8 past the text
  // and its arm reaches 3 further, plus half the stroke.
  const qreal limit = (head.addTip ? add.left() : rect.right()) - kRowPad - 12;
  const QRectF text(rect.left() + kRowPad, rect.top() + 14, std::max<qreal>(0, limit - rect.left() - kRowPad),
                    rect.height() - 18);
  const QString title = fm.elidedText(head.title.toUpper(), Qt::ElideRight, text.width());
  p.setFont(font);
  // The title lights up only when the pointer is on the head itself; over the "+" only the "+"
  // does.
  p.setPen(hover && hoverPart < 0 ? QColor(Theme::ink) : QColor(Theme::dim));
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, title);
  paintChevron(p, QPointF(text.left() + fm.horizontalAdvance(title) + 4 + 4, text.center().y()), head.open);
  if (head.addTip) {
    const bool on = hover && hoverPart == 0;
    QPainterPath ground;
    ground.addRoundedRect(add, 4, 4);
    if (on) p.fillPath(ground, QColor(BC::navHover));
    p.setFont(Theme::font(14));
    p.setPen(on ? QColor(Theme::ink) : QColor(Theme::faint));
    p.drawText(add, Qt::AlignCenter, QStringLiteral("+"));
  }
  p.restore();
}

void paintThemeSwitch(QPainter& p, const QRectF& rect, const QString& themePref) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QList<QRectF> cells = themeCellRects(rect);
  // Needs at least one theme, since the first and last cells are read without a check.
  const QRectF whole = cells.first().united(cells.last());
  QPainterPath shape;
  shape.addRoundedRect(whole.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
  p.fillPath(shape, QColor(Theme::field));
  // The chosen cell is filled as a plain rectangle, and without the clip its square corners would
  // stick out of the rounded ends.
  p.setClipPath(shape);
  for (int i = 0; i < cells.size(); ++i) {
    const QString& key = sideThemes()[i].first;
    if (key == themePref) p.fillRect(cells[i], QColor(BC::navSel));
    BoardMarks::draw(p, BMark::theme(key), centred(cells[i], 13, 13));
  }
  // The clip has to go before the outline is stroked, since it would cut away the outer half of
  // the line.
  p.setClipping(false);
  p.strokePath(shape, QPen(QColor(BC::line2), 1));
  p.restore();
}

}  // namespace

// hoverPart is read per kind: a row's button index, 0 for a head's "+" and 0 for the storage link.
// The switch uses only themePref and the fields only fieldFocused, so those kinds show no hover.
void paintSideItem(QPainter& p, const SideItem& item, const QRectF& rect, bool hover, int hoverPart,
                   const QString& themePref, bool fieldFocused) {
  switch (item.kind) {
    case SideItem::Kind::fold:
      paintFoldHead(p, item.fold, rect, hover, hoverPart);
      break;
    case SideItem::Kind::nav:
      paintNavRow(p, item.nav, rect, hover, hoverPart);
      break;
    case SideItem::Kind::tagField:
    case SideItem::Kind::viewField: {
      // Only the box and its outline are drawn here; the text belongs to the line edit, a child
      // widget of the column.
      p.save();
      p.setRenderHint(QPainter::Antialiasing);
      QPainterPath shape;
      shape.addRoundedRect(fieldRect(rect).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      p.fillPath(shape, QColor(Theme::field));
      p.strokePath(shape, QPen(fieldFocused ? QColor(Theme::accent) : QColor(BC::line2), 1));
      p.restore();
      break;
    }
    case SideItem::Kind::tagLimit:
    case SideItem::Kind::viewHint:
      p.save();
      p.setFont(hintFont());
      p.setPen(QColor(Theme::faint));
      p.drawText(rect.adjusted(kRowPad, 0, -kRowPad, 0), Qt::AlignLeft | Qt::AlignVCenter, item.text);
      p.restore();
      break;
    case SideItem::Kind::themeSwitch:
      paintThemeSwitch(p, rect, themePref);
      break;
    case SideItem::Kind::head:
      SideHead{item.text}.paint(p, rect);
      break;
    case SideItem::Kind::syncNote:
      p.save();
      p.setFont(hintFont());
      p.setPen(QColor(Theme::faint));
      p.drawText(rect.adjusted(kRowPad, 0, -kRowPad, 0), Qt::AlignLeft | Qt::AlignVCenter, item.text);
      p.restore();
      break;
    case SideItem::Kind::storage:
      paintStorage(p, item, rect, hover && hoverPart == 0);
      break;
  }
}
