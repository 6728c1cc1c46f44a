#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>

class QPainter;

// The one visual style of the application's own windows, panels, toasts and
// controls. A point of the design is one logical pixel here.
namespace Theme {

// A colour with a light and a dark value; which one applies is decided each
// time it is drawn, so a colour fetched once stays right after the appearance
// changes.
struct DynamicColor {
  quint32 light = 0;
  qreal lightAlpha = 1;
  quint32 dark = 0;
  qreal darkAlpha = 1;

  QColor resolve(bool darkAppearance) const;
  // The value for the application's current appearance.
  QColor color() const;
  operator QColor() const { return color(); }  // NOLINT: colours read naturally at drawing time
};

// Light 0xRRGGBB, light alpha, dark 0xRRGGBB, dark alpha (sRGB).
constexpr DynamicColor dyn(quint32 light, qreal lightAlpha, quint32 dark, qreal darkAlpha) {
  return DynamicColor{light, lightAlpha, dark, darkAlpha};
}

// The named colours. The aliases are references to the very same objects.
inline constexpr DynamicColor paper = dyn(0xF4EFE4, 1, 0x17161A, 1);
inline constexpr DynamicColor card = dyn(0xFBF8F2, 1, 0x211F24, 1);
inline constexpr DynamicColor field = dyn(0xFFFDF9, 1, 0x27252B, 1);
inline constexpr const DynamicColor& bg = field;
inline constexpr const DynamicColor& panel = field;
inline constexpr const DynamicColor& box = paper;
inline constexpr DynamicColor hover = dyn(0xF1EBDE, 1, 0x2E2B32, 1);
inline constexpr DynamicColor sel = dyn(0xE9E1D0, 1, 0x36333A, 1);
inline constexpr DynamicColor line = dyn(0xDDD4C3, 1, 0x35322E, 1);
inline constexpr const DynamicColor& line2 = line;
inline constexpr DynamicColor lineHover = dyn(0xC5B9A3, 1, 0x4D4840, 1);
inline constexpr DynamicColor ink = dyn(0x1B1D24, 1, 0xECE6D8, 1);
inline constexpr DynamicColor dim = dyn(0x7A7769, 1, 0x9B9485, 1);
inline constexpr DynamicColor faint = dyn(0x8E8A7C, 1, 0x7F796D, 1);
inline constexpr DynamicColor accent = dyn(0x2B4FA8, 1, 0x7D9BE6, 1);
inline constexpr DynamicColor accentHover = dyn(0x23438F, 1, 0x95AEEE, 1);
inline constexpr DynamicColor onAccent = dyn(0xFFFFFF, 1, 0x111A33, 1);
inline constexpr DynamicColor glow = dyn(0x2B4FA8, 0.16, 0x7D9BE6, 0.22);
inline constexpr DynamicColor tint = dyn(0x2B4FA8, 0.10, 0x7D9BE6, 0.18);
inline constexpr DynamicColor selection = dyn(0x2B4FA8, 0.18, 0x7D9BE6, 0.32);
inline constexpr DynamicColor ok = dyn(0x3D7A4A, 1, 0x7FBF8F, 1);
inline constexpr DynamicColor amber = dyn(0xC27A12, 1, 0xE0A33A, 1);
inline constexpr DynamicColor red = dyn(0xB23A2E, 1, 0xE07A6B, 1);
inline constexpr DynamicColor orange = dyn(0xC0601C, 1, 0xE0905A, 1);
inline constexpr const DynamicColor& green = ok;
inline constexpr DynamicColor blue = dyn(0x2F78B7, 1, 0x74AEE0, 1);
inline constexpr DynamicColor purple = dyn(0x7A52B3, 1, 0xB294E3, 1);

// The eight project colours, in palette order.
inline constexpr std::array<DynamicColor, 8> projectColors{
    dyn(0xA07A2C, 1, 0xD2A85A, 1), dyn(0x2B4FA8, 1, 0x7D9BE6, 1), dyn(0x3D7A4A, 1, 0x7FBF8F, 1),
    dyn(0xB4483A, 1, 0xE07A6B, 1), dyn(0xC0662A, 1, 0xE0905A, 1), dyn(0x7350B8, 1, 0xB294E3, 1),
    dyn(0x3A6FB3, 1, 0x74AEE0, 1), dyn(0x8A7A2A, 1, 0xC9B45A, 1),
};

// The palette index for a key (a project's id, or its name when it has none):
// h = 7, then h = h * 31 + code point for each Unicode scalar, modulo 2^32.
int projectColorIndex(const QString& key);
const DynamicColor& projectColor(const QString& key);

// The application font: the "Geist" family when installed, else the system
// font, at `size` points.
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
// The monospaced system font at `size` points.
QFont monospacedFont(qreal size, QFont::Weight weight = QFont::Normal);
// True when a font family named exactly "Geist" is installed; read once.
bool hasGeist();

// The appearance setting (user default `appearance`): "light", "dark", else
// the desktop's. The comparison is exact.
enum class Appearance { light, dark };
// The rule: an explicit "light"/"dark" wins; otherwise the desktop portal's
// preference when it states one; otherwise the lightness of the palette.
Appearance resolveAppearance(const std::optional<QString>& setting, std::optional<bool> desktopPrefersDark,
                             bool paletteIsDark);
// The appearance everything draws in now.
Appearance appearance();
bool isDark();
// Reads the setting and the desktop, and redraws every widget when the
// appearance changed. Called at launch and whenever the setting changes; the
// desktop's own changes are followed once it has been called.
void applyAppearance();
// While held, `applyAppearance` leaves Qt's style sheet as it is: the launch
// decides the appearance before the tray icon (its image follows it) and sets
// the sheet, the costly part, once the icon is asked for, before anything is
// drawn. Letting go sets it.
void holdStyleSheet(bool held);

// The width of `text` in `font`, up to the next whole point.
qreal textWidth(const QString& text, const QFont& font);

// Opens the desktop's settings page for the key (one of `SettingsPage`).
// Nothing is reported back.
void openPrivacyPane(const QString& anchor);
// The program and arguments that open it; absent when this desktop has none.
// `installed` tells whether a program can be found.
struct PaneCommand {
  QString program;
  QStringList args;
};
std::optional<PaneCommand> privacyPaneCommand(const QString& anchor,
                                              const std::function<bool(const QString&)>& installed);

// --- Marks, tiles and the logo -------------------------------------------
// `flipped` is true when the drawing's y axis grows downward, which is how
// every widget paints; false draws as into a y-up space.

enum class Mark { ok, warn, error, rec };

// A check mark filling `rect` (not drawn).
QPainterPath tick(const QRectF& rect, bool flipped);
void drawMark(QPainter& p, Mark mark, const QRectF& rect, bool flipped);
// The upper-cased first character of the name without leading and trailing
// spaces and tabs, or "?".
QString tileInitial(const QString& name);
void drawProjectTile(QPainter& p, const QString& name, const std::optional<QString>& id, const QRectF& rect);
// The roll logo; draws nothing without an active painter.
void drawKespRoll(QPainter* p, const QRectF& rect, bool flipped, bool templateLook);
// The one-colour logo as a square image of `size` points, in `tint`
// (the template's own black by default), at `devicePixelRatio`.
QImage targetMark(qreal size, qreal devicePixelRatio = 1, const QColor& tint = Qt::black);

}  // namespace Theme
