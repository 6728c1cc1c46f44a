#pragma once

// The board layout: status columns of cards side by side. Cards are rows of
// an item model over the column's kesps, painted by one delegate from
// `cardFace` and `layoutCard`, so a column of hundreds of kesps makes no
// widget per card and lays out only what it shows.

#include "board/window/BoardViewsCard.h"
#include "board/window/BoardViewsMainTexts.h"
#include "board/window/BoardWindowModel.h"

#include <QAbstractListModel>
#include <QFont>
#include <QHash>
#include <QListView>
#include <QPointer>
#include <QScrollArea>
#include <QStringList>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QLineEdit;
class QMenu;

using BoardMainTexts::BulkAction;
using BoardMainTexts::CardFace;

// The private drag type beside the kesp's number: only a drag that began in
// a board window can change a kesp's status.
extern const QString kKespDragType;
// The space under each card, between it and the next.
constexpr int kCardGap = 8;


// The kesps of one column as rows.
class CardListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum Role { NoteRole = Qt::UserRole + 1, PositionRole, SelectedRole };
  using QAbstractListModel::QAbstractListModel;
  // Replaces the rows; `first` is the first card's position in the
  // on-screen order of every open column's cards (a card's position is
  // `first` and its row). A card whose kesp is unchanged keeps its face and
  // height, so a change of a few kesps measures only those; a change of the
  // selection alone lays nothing out again and only asks for a repaint
  // (`selectionMoved`).
  void setNotes(const QList<BNote>& notes, int first, std::optional<qint64> selected);
  const QList<BNote>& notes() const { return notes_; }
  // The card's face, made when the card is first painted, clicked or
  // measured: a column of thousands of cards makes the faces of the few
  // it shows.
  const CardFace& face(int row) const;
  // Whether the card's face has been made yet.
  bool faceMade(int row) const { return faces_[static_cast<size_t>(row)] != nullptr; }
  // The card's height in a column, measured once while its kesp stays. A
  // card far below what the column shows is not measured (`exact` false):
  // its height is guessed from its title's length, so a column of thousands
  // of cards is laid out with the work of the few it shows; `measureSome`
  // measures the guessed ones afterwards.
  int cardHeight(int row, CardTitles& titles, bool dismissing, bool exact) const;
  // Measures guessed cards, from `from` down and then from the top, for
  // about `budgetMs`. Gives the rows whose guess was off.
  QList<int> measureSome(CardTitles& titles, qint64 budgetMs, int from = 0);
  bool guessed() const { return guessed_ > 0; }
  // The width cards are laid out at: the column's inside, less its scroll
  // bar when one shows. A new width makes every height unknown again; gives
  // whether it changed.
  bool setCardWidth(qreal width);
  qreal cardWidth() const { return width_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  // A card is dragged as its number in plain text, with the private type.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

 signals:
  void selectionMoved();

 private:
  QList<BNote> notes_;
  // Made at first use (`face`); empty until then.
  mutable std::vector<std::unique_ptr<CardFace>> faces_;
  // Each card's height for the title font `heightsFont_`: measured (> 0),
  // guessed (< 0, its negative) or not known yet (0); `guessed_` counts the
  // guessed ones.
  mutable QList<int> heights_;
  mutable qsizetype guessed_ = 0;
  QFont heightsFont_;
  qreal width_ = kCardWidth;
  int first_ = 0;
  std::optional<qint64> selected_;
  friend class CardDelegate;
  friend class CardList;
};

class CardDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  CardDelegate(BoardWindowModel& model, QObject* parent);
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  // The kesp whose picture arrived repaints.
  std::function<void()> pictureArrived;
  CardTitles& titles() const { return titles_; }
  // Where the layout under way has come to: the next card's top.
  mutable int layoutTop_ = 0;

 private:
  BoardWindowModel& m_;
  mutable CardTitles titles_;
  mutable SpotPulse pulse_;
};

// One column's cards: clicks, the card controls, the context menu and drags.
class CardList : public QListView {
  Q_OBJECT

 public:
  CardList(BoardWindowModel& model, QWidget* parent);
  CardListModel* cards() const { return cards_; }
  // What a click at `pos` in the viewport does; the tests drive it.
  void clickAt(QPoint pos, Qt::MouseButton button = Qt::LeftButton);
  // The fill behind the cards. While it is opaque the list paints it itself
  // and scrolls by moving what it painted, so a scroll step paints only the
  // strip it uncovers; a translucent one is left to the widget below.
  void setBackground(std::function<QColor()> fill);

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void startDrag(Qt::DropActions supported) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 public:
  void doItemsLayout() override;

 private:
  void placeReason();
  // Sizes the cards at the width the scroll bar leaves when this layout is
  // sure to show it; whether it did.
  bool widthForScrollBar();
  bool barMissed_ = false;
  // Whether the rows being replaced held cards.
  bool hadCards_ = false;
  friend class CardMeasuring;
  // Measures the cards whose heights the layout guessed for about
  // `budgetMs`, those the column shows first; true when none is left.
  bool measureFor(qint64 budgetMs);
  // Lays the column out again with the measured heights, the card at the
  // top staying where it shows.
  void relayout();
  // A guess was off: the column is laid out again when its measuring ends,
  // or at the next turn for a card it shows.
  bool guessOff_ = false;
  bool relayoutNow_ = false;
  BoardWindowModel& m_;
  CardListModel* cards_;
  std::function<QColor()> background_;
  QLineEdit* reason_;
  std::optional<qint64> reasonFor_;
  QHash<qint64, QString> reasons_;  // typed reasons stay while the view lives
  QPoint pressAt_;
  // A left press on a card that may still become a drag.
  bool dragArmed_ = false;
};

// The kesp's context menu: open, status, priority, move.
QMenu* noteMenu(BoardWindowModel& model, const BNote& n, QWidget* parent);
// The cross: cancels at once, with Undo back to the status it had.
void cancelKesp(BoardWindowModel& model, const BNote& n);

// "Actions ⌄": copy this status's kesps for an agent, and the bulk changes
// behind a confirmation.
class StatusCopy : public QWidget {
  Q_OBJECT

 public:
  // `ids` gives the column's kesps that are neither done nor canceled now;
  // a confirmed bulk change sends what it gives at that moment.
  StatusCopy(BoardWindowModel& model, QString status, std::function<QList<qint64>()> ids, QWidget* parent);
  const QString status;
  QString tip() const;
  QString label() const;
  // The menu's entries: "Copy for agent", then the bulk ones; runs `entry`'s
  // action as choosing it does.
  QStringList entries() const;
  void choose(const QString& entry);
  // The alert before a bulk change; true when its first button is chosen.
  // Tests replace it.
  static std::function<bool(const BulkAction&)>& confirm();

  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  BoardWindowModel& m_;
  std::function<QList<qint64>()> ids_;
  bool hover_ = false;
};

// One open column: head and cards; takes dropped cards.
class ColumnView : public QWidget {
  Q_OBJECT

 public:
  ColumnView(BoardWindowModel& model, QWidget* parent);
  // `first`: the position of the column's first card in the on-screen order.
  void setColumn(const BColumn& c, bool many, int first, std::optional<qint64> selected);
  const BColumn& column() const { return c_; }
  CardList* list() const { return list_; }
  StatusCopy* actions() const { return actions_; }
  bool dropOn() const { return dropOn_; }
  // The column's fill: the tint while a card is dragged over it.
  QColor fill() const;
  // A drop of these items; true when it was taken.
  bool dropItems(const QStringList& items);
  void fold();
  void scrollToNote(qint64 id);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  QRectF collapseRect() const;
  void setDropOn(bool on);
  BoardWindowModel& m_;
  BColumn c_;
  bool many_ = false;
  bool dropOn_ = false;
  CardList* list_;
  StatusCopy* actions_;
};

// A folded column: a narrow strip; a click opens it.
class FoldedColumn : public QWidget {
  Q_OBJECT

 public:
  FoldedColumn(BoardWindowModel& model, QWidget* parent);
  void setColumn(const BColumn& c);
  const BColumn& column() const { return c_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  BoardWindowModel& m_;
  BColumn c_;
};

// The row of columns, scrolling sideways; follows the keyboard selection.
class BoardColumns : public QScrollArea {
  Q_OBJECT

 public:
  explicit BoardColumns(BoardWindowModel& model, QWidget* parent = nullptr);
  void setNotes(const QList<BNote>& list);
  QList<ColumnView*> openColumns() const;
  QList<FoldedColumn*> foldedColumns() const;
  ColumnView* column(const QString& status) const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void layoutRow();
  void followSelection();
  BoardWindowModel& m_;
  QWidget* row_;
  QList<QWidget*> columns_;
  QList<BColumn> shown_;
  // The selection the columns were shown with (a position in the on-screen
  // order of the open columns' cards).
  int shownSel_ = -1;
  std::pair<std::optional<qint64>, std::optional<qint64>> shownMarks_;  // spotlight, dismissing
  int scrollTick_ = 0;
};
