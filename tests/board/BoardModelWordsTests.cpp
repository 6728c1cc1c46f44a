// What the board says and offers where it used to say or offer something
// else: a project it does not hold, and the tags of a project without a list
// of its own, which the note panel offers too.
#include "BoardModelTestSupport.h"

#include "board/window/BoardViewsSidebar.h"
#include "board/window/BoardWindowModelLive.h"
#include "notepanel/NotePanelRules.h"

using namespace boardmodel_test;

namespace {

TEST_F(ModelTest, AProjectTheBoardDoesNotHoldIsSaidAsAnotherIsShown) {
  struct Case {
    const char* name;
    std::optional<QString> asked;
    std::optional<QString> toast;
  };
  const QList<Case> cases = {
      {"a link to a project the board lacks", QStringLiteral("nope"), QStringLiteral("No project nope on this board")},
      {"a project it holds", QStringLiteral("game"), std::nullopt},
      {"no project asked for", std::nullopt, std::nullopt},
      {"all projects", QStringLiteral("all"), std::nullopt},
  };
  board->projects = projectsJson({"web", "game"});
  for (const QString& id : {QStringLiteral("web"), QStringLiteral("game")})
    board->lists[id] = QJsonObject{{"notes", QJsonArray{}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BoardModel& m = make(c.asked);
    m.refresh();
    settle();
    EXPECT_EQ(m.toastText(), c.toast);
  }
  EXPECT_EQ(model->projectId(), QStringLiteral("all"));
}

TEST_F(ModelTest, AProjectWithoutItsOwnTagsOffersTheNotePanelsTagsInFilterAndSidebar) {
  board->projects = projectsJson({"web"});
  QJsonObject list{{"notes", QJsonArray{kespJson(1, "todo", 0, R"({"tag": "perf"})")}}};
  board->lists["web"] = list;
  BoardModel& m = make();
  m.refresh();
  settle();
  ASSERT_TRUE(m.loaded());

  std::vector<Project> panelProjects{{"web", "WEB", 0, 0, 0, std::nullopt}};
  const QStringList panel = NoteRules::projectTagList(panelProjects, QStringLiteral("web"));
  EXPECT_EQ(m.projTags(), panel);

  // The filter menu: the project's tags, then those its kesps carry.
  QStringList filter;
  for (const auto& [value, label] : m.filterOptions(QStringLiteral("tag"))) filter << value;
  EXPECT_EQ(filter, panel + QStringList{QStringLiteral("perf")});

  // The sidebar, unfolded: the same project tags, then the kesps' own.
  SideFolds folds;
  folds.tags = true;
  BoardWindowModelLive live(std::move(model));
  QStringList sidebar;
  for (const SideItem& item : sidebarItems(live, folds))
    if (item.kind == SideItem::Kind::nav && item.nav.icon.kind == SideIcon::Kind::dot) sidebar << item.nav.title;
  EXPECT_EQ(sidebar, panel + QStringList{QStringLiteral("perf")});
}

}  // namespace
