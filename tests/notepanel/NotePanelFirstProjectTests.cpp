// A person whose board has no project yet can still make one from the note
// panel's project chip.
#include "NotePanelTestSupport.h"

#include <QMenu>

using namespace notepaneltest;

namespace {
class FirstProject : public PanelTest {};
}  // namespace

TEST_F(FirstProject, WithNoProjectTheChipAsksAgainAndStillOffersToMakeOne) {
  auto panel = makePanel();
  QStringList shown;
  NotePanel::menuShower() = [&](QMenu* menu) {
    for (QAction* a : menu->actions())
      if (!a->isSeparator()) shown << a->text();
  };
  panel->openProjectMenu();
  NotePanel::menuShower() = {};
  EXPECT_EQ(owner.reloads, 1);
  EXPECT_EQ(shown, (QStringList{QStringLiteral("New project\u2026"), QStringLiteral("Add a code folder\u2026")}));

  // Once a project is chosen, a waiting "Loading projects..." goes.
  panel->showHint(QStringLiteral("Loading projects..."), Theme::dim);
  panel->setProjects({project("web")}, QString("web"));
  EXPECT_EQ(panel->hintText(), QString());
}
