// A board with no project offers to make the first one, in the sidebar and
// under the empty state.
#include "board/window/BoardFirstProject.h"
#include "board/window/BoardViewsSidebar.h"

#include "FakeBoardWindowModel.h"

#include <gtest/gtest.h>

// Drives a fake model with its project list emptied through the sidebar's item builder and the
// button, then edits the model's fields and emits its change signal to see the button hide.
TEST(BoardFirstProject, NoProjectOffersAddProjectInTheSidebarAndTheEmptyState) {
  FakeBoardWindowModel m;
  m.projects_.clear();
  QStringList titles;
  for (const SideItem& it : sidebarItems(m, SideFolds{}))
    if (it.kind == SideItem::Kind::nav) titles << it.nav.title;
  EXPECT_TRUE(titles.contains(SideTexts::kAddProject)) << titles.join(", ").toStdString();

  QWidget main;
  main.resize(600, 400);
  FirstProjectButton button(m, &main);
  // The parent is never shown, so isVisible() would be false throughout; isHidden() reflects the
  // button's own state.
  EXPECT_FALSE(button.isHidden());
  button.onClick();
  EXPECT_TRUE(m.calls.contains(QStringLiteral("addProject")));

  m.projects_ = {BProject{}};
  emit m.changed();
  EXPECT_TRUE(button.isHidden()) << "only while there is no project";
  // Emptied again so that only the server state can account for the button being hidden.
  m.projects_.clear();
  m.server_ = BoardWindowModel::Server::down;
  emit m.changed();
  EXPECT_TRUE(button.isHidden()) << "not while the board does not answer";
}
