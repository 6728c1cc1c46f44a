#pragma once

#include "ui/TagColors.h"
#include "ui/Style.h"

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <array>
#include <optional>
#include <utility>

class QPainter;

// The board's palette: the colours only the board and its neighbours need, on
// top of `Theme`. Every colour but `video` follows the appearance.
namespace BC {

using Theme::dyn;
using Theme::DynamicColor;

inline constexpr DynamicColor side = dyn(0xEFE9DC, 1, 0x1C1B1F, 1);
inline constexpr DynamicColor col = dyn(0xEFE9DC, 1, 0x1C1B1F, 1);
inline constexpr DynamicColor colline = dyn(0xE6DFCF, 1, 0x2A2826, 1);
inline constexpr DynamicColor line2 = dyn(0xD2C8B4, 1, 0x45413B, 1);
inline constexpr DynamicColor cardHover = dyn(0xC8BDA7, 1, 0x4C473F, 1);
inline constexpr DynamicColor ink2 = dyn(0x2C2E36, 1, 0xDDD6C7, 1);
inline constexpr DynamicColor code = dyn(0x3A3C45, 1, 0xCFC8B8, 1);
inline constexpr DynamicColor stTodo = dyn(0x9A9483, 1, 0x8F897B, 1);
inline constexpr DynamicColor stOff = dyn(0xB3AD9C, 1, 0x6F695F, 1);
inline constexpr DynamicColor veil = dyn(0xF0EADD, 0.95, 0x0E0D10, 0.94);
inline constexpr DynamicColor navHover = dyn(0xE6DFCF, 1, 0x2A282E, 1);
inline constexpr DynamicColor navSel = dyn(0xE1D8C5, 1, 0x322F36, 1);
inline constexpr DynamicColor onOk = dyn(0xFFFFFF, 1, 0x10251A, 1);
inline constexpr DynamicColor video = dyn(0x1B1D24, 1, 0x1B1D24, 1);
inline constexpr DynamicColor prioHigh = dyn(0xC8601A, 1, 0xE8925A, 1);
inline constexpr DynamicColor prioMedium = dyn(0xA98208, 1, 0xDCB648, 1);
inline constexpr DynamicColor prioLow = dyn(0x6A7D96, 1, 0x8D9FB8, 1);
inline constexpr DynamicColor ochre = TagColors::ochre;

// The colours that tags without a fixed colour cycle through, in order.
inline constexpr std::array<DynamicColor, 8> tagCycle = TagColors::cycle;

// The fixed colour of one of the eight well-known tags (exact text), if any.
std::optional<DynamicColor> tagFixed(const QString& tag);
// h = 7, then h = h * 31 + scalar for each Unicode scalar of the text,
// modulo 2^32: the same on every machine and in every run.
quint32 tagHash(const QString& tag);
// The colour of a tag, and of an owner or author name.
DynamicColor tag(const QString& tag);
// The colour of an agent's verdict: pass, fail and partial have their own;
// anything else (also "Pass") is dim.
DynamicColor verdict(const QString& verdict);

}  // namespace BC

// A mark the board draws in code. Equal marks draw the same.
struct BMark {
  enum class Case { status, kind, logo, theme, list, board, comment, clip, chevronLeft, filter, chevronDown };
  Case what = Case::logo;
  std::optional<QString> key;  // status, kind (none: no kind) and theme keys
  bool on = false;             // filter and chevronDown

  static BMark status(const QString& key) { return {Case::status, key, false}; }
  static BMark kind(std::optional<QString> key) { return {Case::kind, std::move(key), false}; }
  static BMark logo() { return {Case::logo, std::nullopt, false}; }
  static BMark theme(const QString& key) { return {Case::theme, key, false}; }
  static BMark list() { return {Case::list, std::nullopt, false}; }
  static BMark board() { return {Case::board, std::nullopt, false}; }
  static BMark comment() { return {Case::comment, std::nullopt, false}; }
  static BMark clip() { return {Case::clip, std::nullopt, false}; }
  static BMark chevronLeft() { return {Case::chevronLeft, std::nullopt, false}; }
  static BMark filter(bool on) { return {Case::filter, std::nullopt, on}; }
  static BMark chevronDown(bool on) { return {Case::chevronDown, std::nullopt, on}; }

  bool operator==(const BMark&) const = default;
};

namespace BoardMarks {

// Draws `mark` into `rect` on a 14-unit grid centred in the rectangle. Widgets
// paint with y growing downwards, which is what the marks are drawn for.
void draw(QPainter& p, const BMark& mark, const QRectF& rect);

// A size x size icon that draws the mark whenever it is shown, so it follows
// the appearance in force then (menus keep their icons for long).
QIcon image(const BMark& mark, qreal size);
// The mark rendered now, at `devicePixelRatio`, on a transparent ground.
QImage render(const BMark& mark, qreal size, qreal devicePixelRatio = 1);

// A size x size icon with a centred dot of diameter 7 in `color`.
QIcon dotImage(const Theme::DynamicColor& color, qreal size);
// The 22 x 14 priority glyph as an icon, and rendered now.
QIcon prioImage(qint64 priority);
QImage renderPrio(qint64 priority, qreal devicePixelRatio = 1);
inline constexpr QSizeF kPrioImageSize{22, 14};

// The glyph of a priority and its colour.
std::pair<QString, Theme::DynamicColor> prioText(qint64 priority);
// The monospaced font of kesp numbers and glyphs: the system's, or "Menlo"
// when it names no family.
QFont monoFont(qreal size, QFont::Weight weight = QFont::Normal);
// The glyph font: monospaced 11 semibold with the glyph's tight kerning.
QFont prioFont();

// The board's application icon: painted at the size shown, and as a
// 512 x 512 picture.
const QIcon& cachedAppIcon();
QImage appIconImage();

// What `PrioMark` draws: the glyph in a frame of at least 22 x 16, on a red
// tinted rounded ground for the urgent priority.
void paintPrioMark(QPainter& p, const QRectF& rect, qint64 priority);
// A filled circle of `size` centred in `rect`.
void paintDot(QPainter& p, const QRectF& rect, const QColor& color, qreal size);

}  // namespace BoardMarks

// One mark as a widget. Clicks go through it to the view beneath; setting
// the mark it already shows does not repaint.
class BMarkView : public QWidget {
  Q_OBJECT

 public:
  explicit BMarkView(QWidget* parent = nullptr);
  const BMark& mark() const { return mark_; }
  void setMark(const BMark& mark);
  // How many times a repaint was asked for since creation.
  int repaintsAsked() const { return repaintsAsked_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  BMark mark_ = BMark::logo();
  int repaintsAsked_ = 0;
};
