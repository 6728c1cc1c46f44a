#pragma once

#include <QPointer>
#include <QWidget>

class Overlay;

// The hint bar: a card on the home screen's panel with the key legend of the
// present state. It is rebuilt when the state changes.
class HintBar : public QWidget {
  Q_OBJECT

 public:
  HintBar(Overlay* overlay, QWidget* host);
  // Builds the bar's content for the present state and places it.
  void rebuild();
  // Updates the texts in place.
  void refresh();
  // Ends floating (the bar's own window and what follows it).
  void unfloat();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPointer<Overlay> overlay_;
  QString line_;
};
