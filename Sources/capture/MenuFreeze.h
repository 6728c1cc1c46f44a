#pragma once

#include <QAction>
#include <QImage>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QWidget>

#include <optional>
#include <vector>

// Pictures of ostrevin's own open menus, cut from one screenshot of the
// display and shown exactly where the menus were, with the reported item
// outlined in red: the menu stays in sight while the real one is closed and
// the note panel is open. Main thread only.
class MenuFreeze {
 public:
  // One piece: where it is cut from the picture (pixels), where it shows
  // (global points), and the outline inside it (the piece's own points).
  struct Piece {
    QRect source;
    QRectF frame;
    std::optional<QRectF> outline;
  };

  // The pieces for `menus` (global points) on a picture of `frame`: cut at
  // the picture's scale, cropped to the picture; a menu outside it gives no
  // piece. The outline goes only into the piece whose menu holds it.
  static std::vector<Piece> pieces(QSize picturePixels, const QRectF& frame, const std::vector<QRectF>& menus,
                                   const std::optional<QRectF>& outline);
  // The frames of ostrevin's menus on screen now, front first (wider than 20
  // and taller than 10 points).
  static std::vector<QRectF> menuRects();

  // The items from the status menu down to the reported item; empty for a board pop-up.
  explicit MenuFreeze(std::vector<QPointer<QAction>> chain = {}) : chain(std::move(chain)) {}
  ~MenuFreeze() { hide(); }
  MenuFreeze(const MenuFreeze&) = delete;
  MenuFreeze& operator=(const MenuFreeze&) = delete;

  const std::vector<QPointer<QAction>> chain;

  // Shows one window per piece; a second call first hides what the first showed.
  void show(const QImage& picture, const QRectF& frame, const std::vector<QRectF>& menus,
            const std::optional<QRectF>& outline);
  void hide();
  int shown() const { return static_cast<int>(windows_.size()); }
  // The windows showing pieces, for those who look at them.
  const std::vector<QPointer<QWidget>>& windows() const { return windows_; }

  static constexpr double kOutlineWidth = 2.0;
  static constexpr double kOutlineRadius = 5.0;

 private:
  std::vector<QPointer<QWidget>> windows_;
};
