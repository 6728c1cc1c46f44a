#pragma once

#include "ui/Style.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

// The on/off switch of the board's sheets: small, tinted with the accent.
class SheetSwitch : public QAbstractButton {
 public:
  SheetSwitch(bool on, const QString& name, QWidget* parent) : QAbstractButton(parent) {
    setCheckable(true);
    setChecked(on);
    setFixedSize(32, 18);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(name);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath track;
    track.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(track, isChecked() ? QColor(Theme::accent) : QColor(Theme::sel));
    p.setPen(QPen(QColor(Theme::line), 1));
    if (!isChecked()) p.drawPath(track);
    const qreal d = r.height() - 4;
    const qreal x = isChecked() ? r.right() - 2 - d : r.left() + 2;
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(Qt::white));
    p.drawEllipse(QRectF(x, r.top() + 2, d, d));
  }
};

// A line of a sheet's text in one font and colour; `wrap` lets it take lines.
inline QLabel* sheetText(const QString& t, const QFont& font, const Theme::DynamicColor& color, QWidget* parent,
                         bool wrap = false) {
  auto* l = new QLabel(t, parent);
  l->setFont(font);
  l->setWordWrap(wrap);
  QPalette pal = l->palette();
  pal.setColor(QPalette::WindowText, QColor(color));
  l->setPalette(pal);
  return l;
}
