#pragma once

// The activity at the foot of the kesp page: who added the kesp, every
// comment, status change and board event in stored order, comment cards
// with their pictures and the agent's fix, and the comment composer with up
// to four pasted pictures. The unsent comment lives in the model; the page
// only shows and edits it.

#include "board/window/BoardDetailReview.h"
#include "board/window/BoardWindowModel.h"

#include <QDateTime>

#include <chrono>

#include <QPointer>
#include <QTextEdit>
#include <QWidget>

#include <optional>

class PenButton;
class QHBoxLayout;

// The round badge of a person (accent) or an agent (purple) with one letter.
class Avatar : public QWidget {
  Q_OBJECT

 public:
  Avatar(const QString& by, const QString& name, QWidget* parent = nullptr);
  const QString letter;
  const bool agent;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// "moved to", the status mark and its label.
QWidget* makeMoved(const QString& status, QWidget* parent);

class CommentCard : public QWidget {
  Q_OBJECT

 public:
  CommentCard(BoardWindowModel& model, const BNote& n, int i, QWidget* parent = nullptr);
  const int index;
  // The proofs shown as the agent's fix, by index into the kesp's proofs.
  const QList<int> fixShots;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Where the composer was when the page's blocks were built again: a
// composer that had the keyboard focus gives it to its successor.
class ComposerMemory : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  static ComposerMemory* of(QWidget* holder);
  std::optional<qint64> refocus;
};

// The composer's editor: pictures pasted into it join the comment instead
// of the text.
class ComposerEdit : public QTextEdit {
  Q_OBJECT

 public:
  ComposerEdit(BoardWindowModel& model, qint64 id, ComposerMemory* memory, QWidget* parent = nullptr);

  // A paste: a picture joins the comment; only text is pasted as text.
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 signals:
  void focusChanged(bool in);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  BoardWindowModel& m_;
  qint64 id_;
  QPointer<ComposerMemory> memory_;
};

class Composer : public QWidget {
  Q_OBJECT

 public:
  Composer(BoardWindowModel& model, qint64 id, ComposerMemory* memory, QWidget* parent = nullptr);
  ComposerEdit* editor() const { return edit_; }
  PenButton* send() const { return send_; }
  // The thumbnails of the unsent pictures, in order.
  QList<QWidget*> thumbnails() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void sync();
  BoardWindowModel& m_;
  qint64 id_;
  ComposerEdit* edit_;
  QWidget* strip_;
  QHBoxLayout* stripRow_;
  QList<qint64> shownPictures_;
  PenButton* send_;
};

class Activity : public QWidget {
  Q_OBJECT

 public:
  Activity(BoardWindowModel& model, const BNote& n, QWidget* parent = nullptr);
  Composer* composer() const { return composer_; }
  const QList<BoardDetailReview::ActivityEntry>& entries() const { return entries_; }
  // Brings every age shown to `now`; a timer calls it while the page is open.
  void refreshAges(const QDateTime& now);
  static constexpr std::chrono::seconds kAgeRefresh{20};

 private:
  QList<BoardDetailReview::ActivityEntry> entries_;
  Composer* composer_;
};
