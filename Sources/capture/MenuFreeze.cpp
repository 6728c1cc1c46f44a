/*
 * Keeps menus in sight as pictures after the real ones close. menuRects() reads the frames of the
 * open menus, so it has to run before they are hidden; pieces() is pure geometry that turns those
 * frames into pixel cuts of the screenshot; show() puts each cut into its own window at the place
 * it came from. The windows have no parent and are held only through windows_, so hide(), which
 * the destructor also calls, is what disposes of them.
 */
#include "capture/MenuFreeze.h"

#include "ui/Style.h"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace {

constexpr double kMinMenuWidth = 20;
constexpr double kMinMenuHeight = 10;
// The 2-point pen is centred on its path and reaches 1 point to each side: an inset of 1.5 leaves
// the stroke 0.5 inside the item left and right, while 0.5 lets it reach 0.5 beyond top and
// bottom.
constexpr double kOutlineInsetX = 1.5;
constexpr double kOutlineInsetY = 0.5;

// One frozen piece, drawn to fill the window, with the item outlined.
class FrozenMenuView : public QWidget {
 public:
  FrozenMenuView(QImage piece, std::optional<QRectF> outline)
      : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                             Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput |
                             Qt::BypassWindowManagerHint),
        piece_(std::move(piece)),
        outline_(outline) {
    setObjectName(QStringLiteral("frozenMenu"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Source mode writes the picture's own alpha instead of blending it with the background.
    // Drawing into rect() also scales pixels to points: a 400-pixel cut fills a 200-point window.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(QRectF(rect()), piece_);
    if (!outline_) return;
    // Back to blending, or the antialiased edges of the outline would replace the picture's pixels
    // rather than mix with them.
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(Theme::red.color(), MenuFreeze::kOutlineWidth);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outline_->adjusted(kOutlineInsetX, kOutlineInsetY, -kOutlineInsetX, -kOutlineInsetY),
                      MenuFreeze::kOutlineRadius, MenuFreeze::kOutlineRadius);
  }

 private:
  QImage piece_;
  std::optional<QRectF> outline_;
};

}  // namespace

std::vector<MenuFreeze::Piece> MenuFreeze::pieces(QSize picturePixels, const QRectF& frame,
                                                  const std::vector<QRectF>& menus,
                                                  const std::optional<QRectF>& outline) {
  std::vector<Piece> out;
  // Pixels per point, taken from the width and used for both axes: 2880 pixels over 1440 points
  // give 2. An empty picture gives 0, but then each cut is empty and skipped before anything is
  // divided by the scale.
  const double scale = picturePixels.width() / std::max(1.0, frame.width());
  const QRect picture(QPoint(0, 0), picturePixels);
  for (const QRectF& r : menus) {
    const QRect wanted(static_cast<int>(std::floor(scale * (r.x() - frame.x()))),
                       static_cast<int>(std::floor(scale * (r.y() - frame.y()))),
                       static_cast<int>(std::round(scale * r.width())), static_cast<int>(std::round(scale * r.height())));
    // With scale 2 and a frame starting at x 100, a menu at x 90 and 200 wide wants pixels -20 to
    // 380; the crop keeps 0 to 380, shown at x 100 and 190 wide.
    const QRect source = wanted.intersected(picture);
    if (source.isEmpty()) continue;
    // A menu partly off the picture shows the part inside, where it was.
    const QRectF shown(frame.x() + source.x() / scale, frame.y() + source.y() / scale, source.width() / scale,
                       source.height() / scale);
    Piece piece{source, shown, std::nullopt};
    // From global points to the piece's own: an outline at (130, 250) in a piece shown at (100,
    // 200) moves to (30, 50).
    if (outline && outline->intersects(shown)) piece.outline = outline->translated(-shown.topLeft());
    out.push_back(piece);
  }
  return out;
}

std::vector<QRectF> MenuFreeze::menuRects() {
  std::vector<QRectF> rects;
  // The active pop-up is the front one; the others follow.
  QWidget* front = QApplication::activePopupWidget();
  std::vector<QWidget*> menus;
  // The active pop-up need not be a menu, hence the cast.
  if (front && qobject_cast<QMenu*>(front)) menus.push_back(front);
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w != front && qobject_cast<QMenu*>(w) && w->isVisible()) menus.push_back(w);
  }
  for (QWidget* w : menus) {
    const QRectF f(w->frameGeometry());
    if (f.width() > kMinMenuWidth && f.height() > kMinMenuHeight) rects.push_back(f);
  }
  return rects;
}

void MenuFreeze::show(const QImage& picture, const QRectF& frame, const std::vector<QRectF>& menus,
                      const std::optional<QRectF>& outline) {
  hide();
  const std::vector<Piece> made = pieces(picture.size(), frame, menus, outline);
  // The last first, so that the first ends up in front, as the menus were.
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    // copy() gives the window pixels of its own, so the caller's picture need not outlive this
    // call.
    auto* view = new FrozenMenuView(picture.copy(it->source), it->outline);
    // Rounds outwards to whole points, so a fractional frame gets a slightly larger window and the
    // picture is stretched to fill it.
    view->setGeometry(it->frame.toAlignedRect());
    view->show();
    view->raise();
    windows_.emplace_back(view);
  }
}

void MenuFreeze::hide() {
  for (const QPointer<QWidget>& w : windows_) {
    // A window destroyed elsewhere has left a null pointer here. The others are deleted from the
    // event loop, not at once, and clearing the list makes a second call harmless.
    if (!w) continue;
    w->hide();
    w->deleteLater();
  }
  windows_.clear();
}
