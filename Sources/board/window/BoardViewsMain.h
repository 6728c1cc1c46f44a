#pragma once

// The board's main area: the top bar, the filter bar and the kesps as
// columns or as a grouped list, with the empty board's message.

#include "board/window/BoardViewsMainTexts.h"
#include "board/window/BoardWindowModel.h"

#include <QLineEdit>
#include <QWidget>

#include <functional>
#include <optional>

class BoardColumns;
class BoardList;
class QHBoxLayout;

// The board's segmented control: a click hands the item's key to `pick`,
// also when the item is already chosen.
class Seg : public QWidget {
  Q_OBJECT

 public:
  Seg(QList<BoardMainTexts::SegItem> items, std::function<void(const QString&)> pick, QWidget* parent = nullptr);
  void setOn(const QString& on);
  const QString& on() const { return on_; }
  // Each item's rectangle, in the control's coordinates.
  QList<QRectF> itemRects() const;
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  QList<BoardMainTexts::SegItem> items_;
  std::function<void(const QString&)> pick_;
  QString on_;
  int hover_ = -1;
};

// The free text of the board's query; Return turns typed field:value words
// into conditions.
class SearchField : public QLineEdit {
  Q_OBJECT

 public:
  explicit SearchField(BoardWindowModel& model, QWidget* parent = nullptr);
  void sync();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  BoardWindowModel& m_;
  int focusTick_;
};

// The chips of the query, the search field and "Clear".
class FilterBar : public QWidget {
  Q_OBJECT

 public:
  explicit FilterBar(BoardWindowModel& model, QWidget* parent = nullptr);
  void sync();
  const QList<BoardMainTexts::FilterChipFace>& chips() const { return chips_; }
  QList<QRectF> chipRects() const;
  QRectF clearRect() const;
  SearchField* search() const { return search_; }
  // A click at `pos`, as the pointer gives it.
  void clickAt(QPointF pos);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  qreal chipWidth(const BoardMainTexts::FilterChipFace& chip) const;
  BoardWindowModel& m_;
  SearchField* search_;
  QList<BoardMainTexts::FilterChipFace> chips_;
  // Whether the query was empty when the bar was last asked to paint (the
  // filter mark and "Clear" follow it).
  std::optional<bool> shownQueryEmpty_;
  // Where the pointer last moved over the bar: a paint reads it from here,
  // not from the display (a round trip to the X server on every paint, and
  // the bar is painted again for every change announced).
  std::optional<QPointF> pointer_;
};

class BoardMain : public QWidget {
  Q_OBJECT

 public:
  explicit BoardMain(BoardWindowModel& model, QWidget* parent = nullptr);

  enum class Content { nothing, empty, columns, list };
  static Content contentFor(bool loaded, bool visibleEmpty, const QString& layout);
  Content content() const { return content_; }
  // The two layouts' views, each made when its layout first shows (or its
  // getter is called) and kept.
  BoardColumns* columns();
  BoardList* list();
  FilterBar* filterBar() const { return filter_; }
  Seg* groupSeg() const { return group_; }
  Seg* layoutSeg() const { return layoutSeg_; }
  QRectF orderRect() const;
  QString title() const;
  int count() const { return count_; }
  BoardMainTexts::EmptyTexts emptyTexts() const;
  // Chooses an order as the order menu does.
  void chooseOrder(const QString& key);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void sync();
  void place();
  QRect contentRect() const;
  void adopt(QWidget* view, Content shows);
  BoardWindowModel& m_;
  Seg* group_;
  Seg* layoutSeg_;
  FilterBar* filter_;
  BoardColumns* columns_ = nullptr;
  BoardList* list_ = nullptr;
  QMetaObject::Connection follow_;
  Content content_ = Content::nothing;
  int count_ = 0;
  // The texts it last painted, with the theme choice.
  QStringList shownFace_;
  QStringList shownBar_;  // the title, count and order the bar shows
};

inline constexpr qreal kBarHeight = 46;
inline constexpr qreal kFilterBarHeight = 40;
