// Panels that accessibility sees through: a hit test on one is answered by
// the program's windows beneath it.
#include "ui/KeyPanel.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QPushButton>
#include <QWidget>

#include <algorithm>

namespace {

// A window with a button, and a frameless panel over the whole of it with a
// button of its own elsewhere.
struct SeeThroughDesk {
  SeeThroughDesk() {
    window.setGeometry(100, 100, 400, 300);
    behind = new QPushButton(QStringLiteral("Behind"), &window);
    behind->setGeometry(50, 50, 120, 30);
    window.show();
    panel.setGeometry(0, 0, 800, 600);
    onPanel = new QPushButton(QStringLiteral("On the panel"), &panel);
    onPanel->setGeometry(600, 500, 120, 30);
  }
  ~SeeThroughDesk() {
    panel.hide();
    window.hide();
  }
  QObject* hitOnPanel(QPoint at) {
    QAccessibleInterface* answer = QAccessible::queryAccessibleInterface(&panel)->childAt(at.x(), at.y());
    // Down to the deepest element, as an assistive tool asks.
    for (int level = 0; answer && level < 16; ++level) {
      QAccessibleInterface* deeper = answer->childAt(at.x(), at.y());
      if (!deeper) break;
      answer = deeper;
    }
    return answer ? answer->object() : nullptr;
  }
  QWidget window;
  QWidget panel{nullptr, Qt::Window | Qt::FramelessWindowHint};
  QPushButton* behind = nullptr;
  QPushButton* onPanel = nullptr;
};

}  // namespace

TEST(KeyPanel, ASeenThroughPanelAnswersHitTestsWithTheWindowsBeneathIt) {
  SeeThroughDesk desk;
  KeyPanel::setInvisibleToAX(&desk.panel, true);
  desk.panel.show();
  const QPoint overBehind(100 + 50 + 60, 100 + 50 + 15);
  struct Case {
    const char* what;
    QPoint at;
    QObject* expected;
  } const cases[] = {
      {"over the button of the window beneath", overBehind, desk.behind},
      {"over the window beneath, off its button", QPoint(450, 350), &desk.window},
      {"over nothing of ours but the panel: no answer", QPoint(700, 100), nullptr},
      {"over the panel's own button: still no answer", QPoint(660, 515), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(desk.hitOnPanel(c.at), c.expected);
  }

  // Our own look-ups never walk into a seen-through panel.
  const std::vector<QWidget*> walked = KeyPanel::orderedWindows();
  EXPECT_EQ(std::count(walked.begin(), walked.end(), &desk.panel), 0);
  EXPECT_EQ(std::count(walked.begin(), walked.end(), &desk.window), 1);

  // A hidden window answers nothing, nor does a second seen-through panel.
  desk.window.hide();
  EXPECT_EQ(desk.hitOnPanel(overBehind), nullptr);
  desk.window.show();
  KeyPanel::setInvisibleToAX(&desk.window, true);
  EXPECT_EQ(desk.hitOnPanel(overBehind), nullptr);
  KeyPanel::setInvisibleToAX(&desk.window, false);
  EXPECT_EQ(desk.hitOnPanel(overBehind), desk.behind);
}

TEST(KeyPanel, APanelNoLongerSeenThroughAnswersHitTestsItself) {
  SeeThroughDesk desk;
  KeyPanel::setInvisibleToAX(&desk.panel, true);
  desk.panel.show();
  KeyPanel::setInvisibleToAX(&desk.panel, false);
  EXPECT_EQ(desk.hitOnPanel(QPoint(660, 515)), desk.onPanel);
  EXPECT_NE(desk.hitOnPanel(QPoint(210, 165)), desk.behind);
  EXPECT_FALSE(KeyPanel::invisibleToAX(&desk.panel));
  EXPECT_FALSE(KeyPanel::invisibleToAX(nullptr));
}
