#pragma once

#include <QPointF>
#include <QString>

#include <chrono>
#include <functional>

class QWidget;

// The bar after a save: "KESP-12 saved to Web", "Copy for agent", "Board"
// and a close link, floating near the bottom of the screen under the pointer.
namespace SaveBar {

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr int kHeight = 40;
extern const QString kCopy;
extern const QString kBoard;
extern const QString kCopied;
extern const QString kNotCopied;
extern const QString kClose;

// When the bar takes clicks and when it goes. A bar that comes up under the
// pointer lets clicks through until the pointer has left it once and then
// rested on it for three ticks; it goes sixty ticks (6 s) after the pointer
// last rested on it.
struct Watch {
  static constexpr int kStillTicks = 3;
  static constexpr int kAwayTicks = 60;
  static constexpr double kStillDistance = 2.0;  // points between two ticks

  bool armed = false;  // the pointer has been outside the bar
  int still = 0;       // ticks the pointer rested on the bar
  int away = 0;        // ticks without the pointer resting on the bar
  QPointF last;        // the pointer at the last tick

  struct Step {
    bool ignoreMouse = true;
    bool close = false;
  };
  Step tick(bool inside, QPointF pointer);
};

struct Actions {
  // Copies the kesp for the agent; the answer says whether the clipboard has it.
  std::function<void(std::function<void(bool)>)> copy;
  std::function<void()> openBoard;
  // The bar went (closed, timed out, or the board opened).
  std::function<void()> closed;
  // Runs once: when the bar's first drawing has gone to the screen, or when
  // none came within kShownBound. What need not hold the bar back waits here.
  std::function<void()> shown;
};

constexpr auto kShownBound = std::chrono::milliseconds(500);

// The bar's window, shown, without taking the focus; with `copyOnSave` the
// copy runs at once and the bar reads "✓ Copied" from the start. The window
// made by prepare, when there is one, is the one shown.
QWidget* show(const QString& text, bool ok, bool copyOnSave, Actions actions);

// Makes the next bar's window on the window system now, empty and unmapped,
// while the save is under way: show then only fills and maps it. A window
// made earlier and not shown yet serves again. Gives the window.
QWidget* prepare();

}  // namespace SaveBar
