#pragma once

#include "ui/StyleControls.h"

#include <QString>
#include <QStringList>

#include <optional>

// The priority names by priority 0 to 4.
const QStringList& priorityNames();
// The label a priority chip shows: "Priority" for none, else the name.
QString priorityLabel(int p);

// The three small chips at the right of the note panel's top row, and a
// text-only link. Each keeps one value, sizes itself by its label and paints
// by state; what a click does is the owner's.
class PrioChip : public Control {
  Q_OBJECT
 public:
  explicit PrioChip(QWidget* parent = nullptr);
  static QFont font();
  int p() const { return p_; }
  // Takes the priority, fits the width and redraws.
  void setP(int p);
  // The label's width + 20, or + 40 with a priority (its glyph takes 20).
  static int widthFor(int p);
  QString axTitle() const override;
  QAccessible::Role axRole() const override { return QAccessible::ButtonMenu; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  int p_ = 0;
};

class StatusChip : public Control {
  Q_OBJECT
 public:
  explicit StatusChip(QWidget* parent = nullptr);
  static QFont font();
  const QString& status() const { return status_; }
  void setStatus(const QString& status);
  // Always measured with "Backlog", so switching never moves the chip.
  static int chipWidth();
  QString axTitle() const override;

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString status_ = QStringLiteral("todo");
};

class AttachChip : public Control {
  Q_OBJECT
 public:
  explicit AttachChip(QWidget* parent = nullptr);
  static QFont font();
  const std::optional<int>& targetId() const { return targetId_; }
  void setTargetId(std::optional<int> id);
  // "Attach", else "↳ KESP-" and the number.
  static QString titleFor(const std::optional<int>& id);
  QString title() const { return titleFor(targetId_); }
  QString axTitle() const override;
  QAccessible::Role axRole() const override { return QAccessible::ButtonMenu; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  std::optional<int> targetId_;
};

class TextLink : public Control {
  Q_OBJECT
 public:
  explicit TextLink(const QString& title, QWidget* parent = nullptr);
  static QFont font();
  const QString& title() const { return title_; }
  // Takes the title, fits the width (its text width + 4) and redraws.
  void setTitle(const QString& title);
  QString axTitle() const override { return title_; }
  QAccessible::Role axRole() const override { return QAccessible::Link; }

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  QString title_;
};

// The colours a chip paints with in a state.
struct NoteChipLook {
  QColor fill, stroke, label;
};
enum class ChipKind { prio, status, attach };
NoteChipLook chipLook(ChipKind kind, bool hovering, bool on, bool hasPriority);

// The small glyph of a priority (22 × 14), drawn at `origin`.
void drawPriorityGlyph(QPainter& p, int priority, QPointF origin);
// A kesp status's mark (14 × 14), as the attach menu shows it.
QIcon statusIcon(const QString& status);
QIcon priorityIcon(int priority);
