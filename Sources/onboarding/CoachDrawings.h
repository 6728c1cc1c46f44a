#pragma once

#include "ui/Style.h"
#include "ui/StyleControls.h"

#include <QWidget>

#include <optional>

// The small drawn views of the guide card and the set-up window. They paint
// with the theme's colours at drawing time, so a change of appearance needs
// only a repaint.

// A keyboard keycap: a face and a 3-point lip below it, the key's text
// centred on the face.
class KeycapView : public QWidget {
  Q_OBJECT

 public:
  KeycapView(const QString& key, const QRect& frame, QWidget* parent = nullptr);
  const QString key;
  // The monospaced keycap font, made once.
  static const QFont& font();
  // The face's rectangle for a cap of `size`.
  static QRectF faceRect(QSizeF size);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A status mark, or the round target.
class PenView : public QWidget {
  Q_OBJECT

 public:
  // Nothing: the target.
  PenView(std::optional<Theme::Mark> mark, const QRect& frame, QWidget* parent = nullptr);
  const std::optional<Theme::Mark> mark;

  // The target's circle and dot for a view of `size`, and its line width.
  struct Target {
    QRectF circle;
    QRectF dot;
    qreal lineWidth = 0;
  };
  static Target target(QSizeF size);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// Four dots that show where to drag.
class Grip : public QWidget {
  Q_OBJECT

 public:
  explicit Grip(const QRect& frame, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// A one-point separator line.
class Rule : public QWidget {
  Q_OBJECT

 public:
  explicit Rule(const QRect& frame, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The guide card's close cross.
class CloseButton : public Control {
  Q_OBJECT

 public:
  explicit CloseButton(const QRect& frame, QWidget* parent = nullptr);
  QString axTitle() const override { return QStringLiteral("Close"); }
  // The cross's two strokes for a button of `size`.
  static QRectF crossRect(QSizeF size);

 protected:
  void paintEvent(QPaintEvent*) override;
};

// The set-up window's close cross, 26 × 26.
class CloseX : public Control {
  Q_OBJECT

 public:
  explicit CloseX(std::function<void()> onClick, QWidget* parent = nullptr);
  QString axTitle() const override { return QStringLiteral("Close"); }
  static QRectF crossRect(QSizeF size);

 protected:
  void paintEvent(QPaintEvent*) override;
};
