#pragma once

#include "board/window/BoardWindowModel.h"

#include <QPointer>
#include <QWidget>

class QScrollArea;

#include <functional>
#include <optional>

// The one view that shows the board window's current sheet: a veil over the
// whole board and, centred on it, a card 500 points wide holding the page of
// the current case; a page taller than the window scrolls inside the card. It keeps no state of its own: it follows the model's
// `sheet` (and its busy flag, while which a click on the veil does nothing).
class CloudSheet : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCardWidth = 500;
  static constexpr int kPadding = 24;
  static constexpr qreal kRadius = 14;
  static constexpr qreal kVeilOpacity = 0.9;

  // Makes the page of a case; each kind has one maker, set by the feature
  // that owns the page. A case without a maker shows an empty card.
  using PageMaker = std::function<QWidget*(BoardWindowModel& model, const BoardSheet& sheet, QWidget* parent)>;
  static PageMaker& pageMaker(BoardSheet::Kind kind);

  // The card's accessible label for a case.
  static QString cardLabel(BoardSheet::Kind kind);

  explicit CloudSheet(BoardWindowModel& model, QWidget* parent = nullptr);

  // The card and the page in it, while a sheet shows.
  QWidget* card() const { return card_; }
  QWidget* page() const { return page_; }
  // A click on the veil, as the pointer gives it.
  void clickVeil();

  // Follows the model: shows, hides, or replaces the page.
  void sync();

  // Scrolls the card of the sheet that holds `part` so that it shows whole,
  // once the page has made room for it: for a part a click just opened.
  static void reveal(QWidget* part);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void place();
  void dropPage();
  BoardWindowModel& m_;
  std::optional<BoardSheet> shown_;
  QWidget* card_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QPointer<QWidget> page_;
  QPointer<QWidget> reveal_;
};
