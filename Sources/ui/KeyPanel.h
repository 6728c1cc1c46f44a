#pragma once

#include <QPoint>

#include <vector>

class QAccessibleInterface;
class QWidget;

// Panels of ours that accessibility sees through. The pointing overlay lies
// over every screen; were it to answer accessibility hit tests itself,
// assistive tools and our own look-ups would find only the overlay. A panel
// whose `invisibleToAX` is set hands every hit test on to the program's other
// windows beneath it instead. Main thread only, like every widget.
namespace KeyPanel {

// Marks a top-level window as seen through (true) or as answering hit tests
// itself.
void setInvisibleToAX(QWidget* window, bool invisible);
bool invisibleToAX(const QWidget* window);

// The program's visible top-level windows that may answer a hit test, the
// active one first, then the others from the front: no seen-through panel,
// no tooltip and no window that lets every click through (such as the
// recording's ink panel).
std::vector<QWidget*> orderedWindows();

// The deepest accessible element of `window` at `at` (Qt's global
// coordinates): the window itself where no element of it lies there; none
// when the window does not hold the point.
QAccessibleInterface* hitTest(QWidget* window, QPoint at);

// What the program's windows other than `excluding` answer to a hit test at
// `at` (Qt's global coordinates): the answer of the front-most window that
// holds the point, or none.
QAccessibleInterface* forwardOwnAXHitTest(QPoint at, const QWidget* excluding);

}  // namespace KeyPanel
