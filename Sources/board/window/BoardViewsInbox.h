#pragma once

// The all-projects inbox: one section per project with the kesps that still
// need the user, what waits for a check first. Sections and rows are rows
// of one item model painted by one delegate.

#include "board/window/BoardViewsMainTexts.h"
#include "board/window/BoardWindowModel.h"

#include <QAbstractListModel>
#include <QListView>
#include <QWidget>

class InboxModel : public QAbstractListModel {
  Q_OBJECT

 public:
  enum class Kind { head, nothing, row };
  struct Item {
    Kind kind = Kind::row;
    int section = 0;
    BNote note;
    QString summary;
  };
  using QAbstractListModel::QAbstractListModel;
  // Puts each project's kesps into inbox order.
  void setInbox(const QList<BInbox>& inbox);
  const QList<BInbox>& inbox() const { return inbox_; }
  const QList<Item>& items() const { return items_; }
  int total() const;
  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

 private:
  QList<BInbox> inbox_;
  QList<Item> items_;
};

class InboxView : public QWidget {
  Q_OBJECT

 public:
  explicit InboxView(BoardWindowModel& model, QWidget* parent = nullptr);
  InboxModel* items() const { return items_; }
  QListView* list() const { return list_; }
  void clickAt(QPoint pos);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  BoardWindowModel& m_;
  InboxModel* items_;
  QListView* list_;
};
