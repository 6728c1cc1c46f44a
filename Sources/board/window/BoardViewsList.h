#pragma once

// The list layout: the shown kesps as dense rows in groups, each group's
// head pinned to the top while its rows scroll under it. Heads and rows are
// rows of one item model, painted by one delegate.

#include "board/window/BoardViewsMainTexts.h"
#include "board/window/BoardWindowModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QStyledItemDelegate>

class StatusCopy;

// What a list row shows, computed from the kesp alone.
struct RowFace {
  QString number;
  QString title;
  bool titleDim = false;
  QString summary;  // the description on one line
  std::optional<QString> tag;
  QString area;
  QString areaTip;
  std::optional<QString> shot;
  std::optional<BoardMainTexts::Proof> proof;
  QString day;
};
RowFace rowFace(const BNote& n);

inline constexpr int kGroupHeadHeight = 36;
inline constexpr int kListRowHeight = 40;

class BoardListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  struct Item {
    bool head = false;
    int group = 0;
    BNote note;  // rows
    RowFace face;
    int position = -1;
  };
  using QAbstractListModel::QAbstractListModel;
  void setGroups(const QList<BGroup>& groups);
  const QList<BGroup>& groups() const { return groups_; }
  const QList<Item>& items() const { return items_; }
  // Each group's first and last row (its head first, when it has one).
  const QList<std::pair<int, int>>& spans() const { return spans_; }
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<BGroup> groups_;
  QList<Item> items_;
  QList<std::pair<int, int>> spans_;
};

class BoardList : public QListView {
  Q_OBJECT

 public:
  explicit BoardList(BoardWindowModel& model, QWidget* parent = nullptr);
  void setNotes(const QList<BNote>& list);
  BoardListModel* rows() const { return rows_; }
  // The group whose head is pinned at the top now; -1 with none.
  int pinnedGroup() const;
  // The "Actions" button of a status group's head, by group key.
  StatusCopy* actions(const QString& key) const { return actions_.value(key); }
  void clickAt(QPoint pos, Qt::MouseButton button = Qt::LeftButton);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;

 private:
  void placePinned();
  BoardWindowModel& m_;
  BoardListModel* rows_;
  QHash<QString, StatusCopy*> actions_;
  // Where a group's head shows: its own place, or pinned at the top.
  QRect headRect(int group) const;
  int scrollTick_;
  // The marks (selection, spotlight) and the grouping the rows were last
  // shown with.
  std::pair<std::optional<qint64>, std::optional<qint64>> shownMarks_;
  std::optional<QString> shownGroup_;
};
