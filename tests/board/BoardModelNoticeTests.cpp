// What the board has to tell the person about its data (a project list it
// recovered) shows in the board window once.

#include "BoardModelTestSupport.h"

using namespace boardmodel_test;

TEST_F(ModelTest, TheBoardsNoticeShowsOnce) {
  const QString notice = QStringLiteral("The project list was damaged; 1 of its projects were recovered from it");
  board->projects = projectsJson({"web"});
  board->lists["web"] = QJsonObject{{"notes", QJsonArray{}}};
  board->answer = [&](const FakeBoard::Request& r) -> std::optional<Result<QJsonObject>> {
    if (r.path != QLatin1String("/__notes/projects")) return std::nullopt;
    return Result<QJsonObject>(QJsonObject{{"projects", projectsJson({"web"})}, {"notice", notice}});
  };
  BoardModel& m = make();
  m.refresh();
  settle();
  m.refresh();
  settle();
  EXPECT_EQ(toasts.count(notice), 1) << toasts.join(" | ").toStdString();
}
