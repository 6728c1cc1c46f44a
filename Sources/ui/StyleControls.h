#pragma once

#include "ui/Style.h"

#include <QAccessible>
#include <QWidget>

#include <functional>
#include <limits>
#include <optional>

class QMouseEvent;

// The application's own drawn controls. Every one paints with `Theme`
// colours at drawing time, so an appearance change needs only a repaint.

// A filled rounded rectangle, optionally bordered. Not clickable.
class Box : public QWidget {
  Q_OBJECT

 public:
  Box(const QRect& frame, const Theme::DynamicColor& fill, std::optional<Theme::DynamicColor> border, qreal radius,
      QWidget* parent = nullptr);

  Theme::DynamicColor fill;
  std::optional<Theme::DynamicColor> border;
  qreal radius;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// One status mark in its bounds. Not clickable.
class MarkView : public QWidget {
  Q_OBJECT

 public:
  MarkView(Theme::Mark mark, const QRect& frame, QWidget* parent = nullptr);
  Theme::Mark mark() const { return mark_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const Theme::Mark mark_;
};

// The base of every clickable control: hover and keyboard-focus state, a
// click on release inside, a right click, the pointing hand and an
// accessible title. It never takes the keyboard focus: the owning panel marks
// one control as focused and activates it by calling `onClick`.
class Control : public QWidget {
  Q_OBJECT

 public:
  explicit Control(QWidget* parent = nullptr);

  bool keyboardFocused() const { return keyboardFocused_; }
  void setKeyboardFocused(bool focused);
  bool hovering() const { return hovering_; }
  void setHovering(bool hovering);

  std::function<void()> onClick = [] {};
  // Absent: a right click gets the standard handling (the context menu, if any).
  std::function<void(QMouseEvent*)> onRightClick;

  // What assistive software reads as the control's name.
  virtual QString axTitle() const { return {}; }
  // The accessible role, enabled state and value (a check box's 0 or 1).
  virtual QAccessible::Role axRole() const { return QAccessible::Button; }
  virtual bool axEnabled() const { return true; }
  virtual std::optional<int> axValue() const { return std::nullopt; }
  // The accessibility press action: the click, reported as done.
  void axPress();

  QSize sizeHint() const override { return size(); }

 protected:
  // The control's outline: its bounds inset by half a point.
  QRectF outlineRect() const;
  // `text` at x, vertically centred, cut at the tail to `maxWidth`.
  void drawText(QPainter& p, const QString& text, qreal x, const QFont& font, const QColor& color,
                qreal maxWidth = std::numeric_limits<qreal>::infinity()) const;
  // A round dot of `size` at x, vertically centred.
  void dot(QPainter& p, const QColor& color, qreal x, qreal size) const;
  void drawKeyboardFocus(QPainter& p) const;
  void fillAndStroke(QPainter& p, qreal radius, const std::optional<QColor>& fill,
                     const std::optional<QColor>& stroke) const;

  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  bool keyboardFocused_ = false;
  bool hovering_ = false;
};

// A tag chip.
class Chip : public Control {
  Q_OBJECT

 public:
  explicit Chip(const QString& title, std::optional<Theme::DynamicColor> dotColor = std::nullopt,
                QWidget* parent = nullptr);
  static QFont font();

  const QString title;
  const std::optional<Theme::DynamicColor> dotColor;
  bool on() const { return on_; }
  void setOn(bool on);

  QString axTitle() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool on_ = false;
};

// A check box with a title and an optional key hint.
class Toggle : public Control {
  Q_OBJECT

 public:
  Toggle(const QString& title, bool on, std::optional<QString> keyHint = std::nullopt, QWidget* parent = nullptr);
  static QFont font();
  static QFont keyFont();

  const QString& title() const { return title_; }
  void setTitle(const QString& title);
  bool on() const { return on_; }
  // Redraws and tells `onChange`, also when the value is unchanged.
  void setOn(bool on);
  const std::optional<QString>& keyHint() const { return keyHint_; }
  void setKeyHint(std::optional<QString> hint);
  // Why the toggle cannot be used; also its tooltip.
  const std::optional<QString>& unavailable() const { return unavailable_; }
  void setUnavailable(std::optional<QString> reason);

  std::function<void(bool)> onChange = [](bool) {};

  QString axTitle() const override { return title_; }
  QAccessible::Role axRole() const override { return QAccessible::CheckBox; }
  bool axEnabled() const override { return !unavailable_; }
  std::optional<int> axValue() const override { return on_ && !unavailable_ ? 1 : 0; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void resizeToFit();

  QString title_;
  bool on_ = false;
  std::optional<QString> keyHint_;
  std::optional<QString> unavailable_;
};

// The project picker of the note panel.
class ProjectChip : public Control {
  Q_OBJECT

 public:
  explicit ProjectChip(QWidget* parent = nullptr);
  static QFont font();
  static QFont small();
  static constexpr int kMaxWidth = 260;

  const QString& name() const { return name_; }
  const std::optional<QString>& id() const { return id_; }
  const QString& count() const { return count_; }
  // Stores the three, fits the width (at most 260) and redraws.
  void set(const QString& name, std::optional<QString> id, const QString& count);

  QString axTitle() const override { return name_; }
  QAccessible::Role axRole() const override { return QAccessible::ButtonMenu; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString name_ = QStringLiteral("Loading projects...");
  std::optional<QString> id_;
  QString count_;
};

// A text button; with `recKey` it takes its recording look.
class ActionButton : public Control {
  Q_OBJECT

 public:
  ActionButton(const QString& title, bool primary, std::function<void()> action, QWidget* parent = nullptr);
  static QFont font();

  const QString& title() const { return title_; }
  // Redraws; the width stays.
  void setTitle(const QString& title);
  const bool primary;
  const std::optional<QString>& recKey() const { return recKey_; }
  // Takes the recording look's width and redraws.
  void setRecKey(std::optional<QString> key);

  QSize sizeHint() const override;
  QString axTitle() const override { return title_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString title_;
  std::optional<QString> recKey_;
};

// A button showing one symbol, named by its label for assistive software and
// in its tooltip.
class SymbolButton : public Control {
  Q_OBJECT

 public:
  SymbolButton(const QString& symbol, const QString& label, QWidget* parent = nullptr);

  const QString symbol;
  const QString label;

  QString axTitle() const override { return label; }
  // The symbols this desktop can draw.
  static bool hasSymbol(const QString& symbol);

 protected:
  void paintEvent(QPaintEvent* event) override;
};
