#pragma once

#include "board/window/BoardWindowModel.h"
#include "ui/StyleControls.h"

// "Add project…" under the empty state while the board has no project at
// all, so that a new person makes the first one here instead of typing a
// command. It keeps itself centred a little below the middle of its parent.
class FirstProjectButton : public ActionButton {
  Q_OBJECT

 public:
  FirstProjectButton(BoardWindowModel& model, QWidget* parent);
  // Shown only while the board answers and lists no project.
  static bool wanted(const BoardWindowModel& model);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void sync();
  BoardWindowModel& m_;
};
