#pragma once

// The picture zoom: over the whole board window, a card with one picture
// (from the board or in memory) or a gallery of a kesp's pictures, with zoom
// buttons, a Close button and a zoomable picture. What it shows and what its
// buttons compute are plain functions below; the widgets paint and act.

#include "board/window/BoardCompareViews.h"
#include "board/window/BoardImages.h"
#include "board/window/BoardViewsZoomCanvas.h"
#include "board/window/BoardWindowModel.h"

#include <QPointer>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>

class PenButton;
class QHBoxLayout;
class QVariantAnimation;

extern const QString kZoomMinus;
extern const QString kZoomPlus;
extern const QString kZoomFit;
extern const QString kZoomClose;
extern const QString kZoomPrevious;
extern const QString kZoomNext;

namespace ZoomButtons {
// "−": down by half a step, rounded to tenths, never below fitted.
double minus(double scale);
// "+": up by half a step, rounded to tenths, never above 6.
double plus(double scale);
// "Fit" at exactly 1, else the whole percentage ("250%").
QString label(double scale);
// The label button: 2.5 from fitted, else back to fitted.
double labelClick(double scale);
// The minus and plus buttons are drawn faint where they can go no further.
double minusOpacity(double scale);
double plusOpacity(double scale);
}  // namespace ZoomButtons

// What the overlay shows, in this order of precedence.
enum class ZoomShown { nothing, compare, gallery, image, address };
// A gallery without slides counts as none.
ZoomShown zoomShown(bool pair, const std::optional<ZoomGallery>& gallery, bool image, bool address);
// The slide shown: the gallery's index clamped into its slides.
int shownIndex(const ZoomGallery& gallery);
// "2 of 5".
QString galleryCounter(int index, int count);
// The index the arrow buttons go to, wrapping at both ends; with fewer than
// two slides the index stays.
int galleryStepped(const ZoomGallery& gallery, int step);

// Picture sizes asked of the cache.
inline constexpr int kZoomMaxPixels = 2400;
inline constexpr int kThumbMaxPixels = 240;

// The row of "−", the label and "+".
class ZoomControls : public QWidget {
  Q_OBJECT

 public:
  explicit ZoomControls(std::function<void(double)> set, QWidget* parent = nullptr);
  void setScale(double scale);
  PenButton* minusButton() const { return minus_; }
  PenButton* labelButton() const { return label_; }
  PenButton* plusButton() const { return plus_; }
  double minusOpacity() const;
  double plusOpacity() const;

 private:
  std::function<void(double)> set_;
  double scale_ = 1;
  QHBoxLayout* row_;
  PenButton* minus_;
  PenButton* label_;
  PenButton* plus_;
};

// One thumbnail of the gallery's strip: the slide's picture fitted into
// 82 x 48 points, outlined in the accent when selected, with its badge.
class ZoomThumb : public RemoteImage {
  Q_OBJECT

 public:
  ZoomThumb(ZoomSlide slide, std::function<void(int id)> pick, QWidget* parent = nullptr);
  const ZoomSlide slide;
  void setSelected(bool selected);
  bool selected() const { return selected_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  std::function<void(int)> pick_;
  bool selected_ = false;
};

// The strip of thumbnails, scrolling sideways without scroll bars.
class ZoomStrip : public QScrollArea {
  Q_OBJECT

 public:
  ZoomStrip(const QList<ZoomSlide>& slides, std::function<void(int id)> pick, QWidget* parent = nullptr);
  const QList<ZoomThumb*>& thumbs() const { return thumbs_; }
  // Marks the slide and scrolls so that its thumbnail is centred.
  void select(int id, bool animated);
  // Where the strip scrolls to centre a thumbnail.
  int centredValue(int id) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  QList<ZoomThumb*> thumbs_;
  QVariantAnimation* scroll_;
  int selected_ = -1;
};

// A line or two of text, cut off at the end when too long.
class ZoomText : public QWidget {
  Q_OBJECT

 public:
  ZoomText(QFont font, Theme::DynamicColor color, int maxLines, QWidget* parent = nullptr);
  void setText(const QString& text);
  const QString& text() const { return text_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return maxLines_ > 1; }
  int heightForWidth(int width) const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QFont font_;
  Theme::DynamicColor color_;
  int maxLines_;
  QString text_;
};

// The card over the veil; takes its own clicks so they never reach the veil.
class ZoomCard : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  static constexpr qreal kRadius = 12;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

// The overlay over the board. It shows while the model holds something to
// zoom, and keeps only the magnification, which every card starts at 1.
class ZoomOverlay : public QWidget {
  Q_OBJECT

 public:
  explicit ZoomOverlay(BoardWindowModel& model, QWidget* parent = nullptr);

  static constexpr qreal kMargin = 28;

  ZoomShown shown() const { return shown_; }
  double scale() const { return scale_; }
  // As the zoom buttons and the picture's gestures set it.
  void setScale(double scale);
  // A click on the veil, as the Close button: clears what the card shows.
  void closeCard();

  ZoomCard* card() const { return card_; }
  ZoomControls* controls() const { return controls_; }
  PenButton* closeButton() const { return close_; }
  PenButton* previousButton() const { return previous_; }
  PenButton* nextButton() const { return next_; }
  ZoomText* titleText() const { return title_; }
  ZoomText* counterText() const { return counter_; }
  ZoomText* captionText() const { return caption_; }
  ZoomStrip* strip() const { return strip_; }
  ZoomableRemoteImage* remotePicture() const { return remote_; }
  ZoomableImageCanvas* imageCanvas() const { return canvas_; }
  CompareZoom* compare() const { return compare_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void sync();
  void build();
  void showSlide(bool animated);
  void step(int by);
  void pick(int id);
  void placeCard();
  ScaleBinding binding();
  BoardWindowModel& m_;
  ZoomShown shown_ = ZoomShown::nothing;
  double scale_ = 1;
  // What the card was built for.
  std::optional<QList<ZoomSlide>> slides_;
  int index_ = -1;
  std::optional<QUrl> url_;
  qint64 imageKey_ = 0;
  bool pressedOnVeil_ = false;

  QPointer<ZoomCard> card_;
  QPointer<ZoomControls> controls_;
  QPointer<PenButton> close_;
  QPointer<PenButton> previous_;
  QPointer<PenButton> next_;
  QPointer<ZoomText> title_;
  QPointer<ZoomText> counter_;
  QPointer<ZoomText> caption_;
  QPointer<ZoomStrip> strip_;
  QPointer<ZoomableRemoteImage> remote_;
  QPointer<ZoomableImageCanvas> canvas_;
  QPointer<CompareZoom> compare_;
  std::pair<qint64, qint64> pairKey_{0, 0};
};
