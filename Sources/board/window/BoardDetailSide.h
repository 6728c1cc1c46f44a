#pragma once

// The properties of the open kesp in the page's side panel: status,
// priority, tag and kind as values that open the board's pickers, the theme
// field, keep local, the kesp it duplicates and the owner menu; and, under
// the facts, the move and delete actions with the delete confirmation.
// Every change is a model operation; the rows show what the board stored.

#include "board/window/BoardDetailReview.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardWindowModel.h"
#include "ui/StyleControls.h"

#include <QLineEdit>
#include <QPointer>
#include <QWidget>

#include <optional>

class DetailText;
class LinkText;
class PenButton;
class QMenu;
class QVBoxLayout;

// A clickable value of a property row: its parts drawn side by side, a
// hover fill, and the picker of its kind under it.
class PickValue : public Control {
  Q_OBJECT

 public:
  struct Part {
    enum class Kind { mark, prio, chip, text };
    Kind kind = Kind::text;
    BMark mark;
    qint64 priority = 0;
    ChipLook chip;
    QString text;
    Theme::DynamicColor color = Theme::ink;
  };
  PickValue(BoardWindowModel& model, QString kind, QWidget* parent = nullptr);
  const QString kind;
  void setParts(qint64 note, const QList<Part>& parts);
  // The words shown, for tests and assistive software.
  QString text() const;
  QString axTitle() const override { return text(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<Part> parts_;
  std::optional<qint64> note_;
};

// The keep-local switch: a small capsule, accent-coloured while on.
class BoardSwitch : public Control {
  Q_OBJECT

 public:
  explicit BoardSwitch(QWidget* parent = nullptr);
  bool on() const { return on_; }
  void setOn(bool on);
  QString axTitle() const override { return QStringLiteral("Keep local"); }
  std::optional<int> axValue() const override { return on_ ? 1 : 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
};

// The theme field: Return or a click elsewhere ends the editing, which
// commits it.
class ThemeField : public QLineEdit {
  Q_OBJECT

 public:
  explicit ThemeField(QWidget* parent = nullptr);

 signals:
  void focusChanged(bool in);

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

class DetailProps : public QWidget {
  Q_OBJECT

 public:
  DetailProps(BoardWindowModel& model, QWidget* parent = nullptr);
  void render(const BNote& n);

  PickValue* value(const QString& kind) const;
  ThemeField* themeField() const { return theme_; }
  BoardSwitch* keepLocal() const { return switch_; }
  QString keepLocalText() const;
  QWidget* duplicateRow() const { return duplicate_; }
  LinkText* duplicateLink() const { return duplicateLink_; }
  QString ownerText() const;
  // The owner menu as it would open now.
  QMenu* ownerMenu(QWidget* parent);

 private:
  void themeFocus(bool in);
  void openOwnerMenu();
  BoardWindowModel& m_;
  std::optional<BNote> n_;
  PickValue* status_;
  PickValue* priority_;
  PickValue* tag_;
  PickValue* kind_;
  ThemeField* theme_;
  BoardSwitch* switch_;
  DetailText* switchText_;
  QWidget* duplicate_;
  QVBoxLayout* duplicateBox_;
  LinkText* duplicateLink_ = nullptr;
  Control* owner_;
};

// "Move to project ▸" and "Delete kesp", or the delete confirmation.
class DetailActionArea : public QWidget {
  Q_OBJECT

 public:
  DetailActionArea(BoardWindowModel& model, QWidget* parent = nullptr);
  void render(const BNote& n);
  bool confirming() const { return confirmFor_.has_value(); }
  PenButton* moveButton() const { return move_; }
  PenButton* deleteButton() const { return delete_; }
  PenButton* confirmButton() const { return confirm_; }
  PenButton* keepButton() const { return keep_; }
  QString question() const;

 private:
  void build();
  BoardWindowModel& m_;
  std::optional<BNote> n_;
  // The kesp the question names, with its project: "Delete" acts on it alone.
  std::optional<std::pair<qint64, std::optional<QString>>> confirmFor_;
  std::optional<std::pair<qint64, bool>> built_;
  QVBoxLayout* box_;
  PenButton* move_ = nullptr;
  PenButton* delete_ = nullptr;
  PenButton* confirm_ = nullptr;
  PenButton* keep_ = nullptr;
  DetailText* question_ = nullptr;
};
