#include "ui/KeyPanel.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>

namespace {

constexpr char kInvisibleToAX[] = "ostrevinInvisibleToAX";
// Deeper than any of our windows nests its widgets; ends a walk that a
// faulty element would send round in circles.
constexpr int kHitDepth = 64;

// A seen-through panel as accessibility sees it: it answers every hit test
// with what lies beneath, everything else as any window.
class SeeThroughPanelAccessible : public QAccessibleWidget {
 public:
  explicit SeeThroughPanelAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}

  QAccessibleInterface* childAt(int x, int y) const override {
    if (!KeyPanel::invisibleToAX(widget())) return QAccessibleWidget::childAt(x, y);
    return KeyPanel::forwardOwnAXHitTest(QPoint(x, y), widget());
  }
};

QAccessibleInterface* seeThroughPanelFactory(const QString&, QObject* object) {
  auto* window = qobject_cast<QWidget*>(object);
  if (!window || !window->isWindow() || !window->property(kInvisibleToAX).isValid()) return nullptr;
  return new SeeThroughPanelAccessible(window);
}

}  // namespace

namespace KeyPanel {

void setInvisibleToAX(QWidget* window, bool invisible) {
  static const bool installed = [] {
    QAccessible::installFactory(seeThroughPanelFactory);
    return true;
  }();
  (void)installed;
  window->setProperty(kInvisibleToAX, invisible);
  // Accessibility may have made its view of the window already (setting its
  // name does, while an assistive tool listens), one that answers hit tests
  // itself: that view goes, and the next one sees through.
  QAccessibleInterface* view = QAccessible::queryAccessibleInterface(window);
  if (view && !dynamic_cast<SeeThroughPanelAccessible*>(view)) QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(view));
}

bool invisibleToAX(const QWidget* window) { return window && window->property(kInvisibleToAX).toBool(); }

std::vector<QWidget*> orderedWindows() {
  const auto answers = [](const QWidget* w) {
    return w->isVisible() && w->isWindow() && !invisibleToAX(w) && w->windowType() != Qt::ToolTip &&
           !w->testAttribute(Qt::WA_TransparentForMouseEvents);
  };
  std::vector<QWidget*> out;
  QWidget* active = QApplication::activeWindow();
  if (active && answers(active)) out.push_back(active);
  const auto all = QApplication::topLevelWidgets();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (*it != active && answers(*it)) out.push_back(*it);
  }
  return out;
}

QAccessibleInterface* hitTest(QWidget* window, QPoint at) {
  QAccessibleInterface* e = QAccessible::queryAccessibleInterface(window);
  if (!e || !e->isValid() || !window->frameGeometry().contains(at)) return nullptr;
  // An element's own hit test answers one level down at a time.
  for (int level = 0; level < kHitDepth; ++level) {
    QAccessibleInterface* child = e->childAt(at.x(), at.y());
    if (!child || child == e) break;
    e = child;
  }
  return e;
}

QAccessibleInterface* forwardOwnAXHitTest(QPoint at, const QWidget* excluding) {
  for (QWidget* w : orderedWindows()) {
    if (w == excluding || !w->frameGeometry().contains(at)) continue;
    if (QAccessibleInterface* answer = hitTest(w, at)) return answer;
  }
  return nullptr;
}

}  // namespace KeyPanel
