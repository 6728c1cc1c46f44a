/*
 * Checks how a BoardModel takes settings, project, filter and tags from the defaults store and
 * from assignments, and when toasts, held notes and change notices come and go. A test seeds the
 * store before make(), because the model reads it while being created. make() replaces the
 * fixture's model, so a reference from an earlier call must not be used afterwards. Toast times
 * pass by advancing the manual clock.
 */
#include "BoardModelTestSupport.h"

using namespace boardmodel_test;
using namespace std::chrono_literals;

namespace {

// `stored` is written to the defaults before a model is made; the fields after it are what the
// getters must then return.
struct SettingCase {
  const char* name;
  QJsonObject stored;
  QString layout, group, order;
  bool agentView, detailsPanel;
  QSet<QString> folded;
};

}  // namespace

TEST_F(ModelTest, SettingsAreReadAtCreationWithTheirFallbacks) {
  // A missing or unusable value gives the fallback, but an empty grouping is kept. The layout word
  // must match exactly, so "List" gives "board". One entry that is no string discards the whole
  // folded list: ["done", 3] reads as empty, not as {"done"}. The string "true" and the number 0
  // are no booleans, so both flags keep their fallbacks.
  const QList<SettingCase> cases = {
      {"nothing stored", {}, "board", "status", "priority", false, true, {}},
      {"list layout and all set",
       {{"boardLayout", "list"}, {"boardGroup", "batch"}, {"boardOrder", "weird"}, {"boardAgentView", true},
        {"boardDetailsPanel", false}, {"boardFolded", QJsonArray{"done", "backlog"}}},
       "list", "batch", "weird", true, false, {"done", "backlog"}},
      {"another layout word and an empty grouping",
       {{"boardLayout", "List"}, {"boardGroup", ""}, {"boardFolded", QJsonArray{"done", 3}}},
       "board", "", "priority", false, true, {}},
      {"values of the wrong type", {{"boardAgentView", "true"}, {"boardDetailsPanel", 0}},
       "board", "status", "priority", false, true, {}},
  };
  for (const SettingCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one store, so old keys must go first; otherwise the order "weird" of the
    // second case would reach the third, which expects "priority".
    for (const QString& key : defaults->value("x").isUndefined() ? QStringList{"boardLayout", "boardGroup", "boardOrder",
                                                                              "boardAgentView", "boardDetailsPanel", "boardFolded"}
                                                                 : QStringList{})
      defaults->remove(key);
    for (auto it = c.stored.begin(); it != c.stored.end(); ++it) defaults->set(it.key(), it.value());
    BoardModel& m = make();
    EXPECT_EQ(m.layout(), c.layout);
    EXPECT_EQ(m.group(), c.group);
    EXPECT_EQ(m.order(), c.order);
    EXPECT_EQ(m.agentView(), c.agentView);
    EXPECT_EQ(m.detailsPanel(), c.detailsPanel);
    EXPECT_EQ(m.folded(), c.folded);
    EXPECT_EQ(m.themePref(), "system");
  }
}

TEST_F(ModelTest, EverySettingIsStoredWhenAssigned) {
  BoardModel& m = make();
  m.setLayout(QStringLiteral("anything"));
  m.setGroup(QStringLiteral("theme"));
  m.setOrder(QStringLiteral("newest"));
  m.setFolded({QStringLiteral("done")});
  m.setAgentView(true);
  m.setDetailsPanel(false);
  m.setTheme(QStringLiteral("dark"));
  // The setter stores a normal form: "anything" becomes "list", whereas an unknown word found in
  // the store at creation reads as "board".
  EXPECT_EQ(defaults->string("boardLayout"), "list");
  EXPECT_EQ(defaults->string("boardGroup"), "theme");
  EXPECT_EQ(defaults->string("boardOrder"), "newest");
  EXPECT_EQ(defaults->array("boardFolded"), QJsonArray{"done"});
  EXPECT_EQ(defaults->optBool("boardAgentView"), true);
  EXPECT_EQ(defaults->optBool("boardDetailsPanel"), false);
  EXPECT_EQ(defaults->string("appearance"), "dark");
  EXPECT_EQ(m.themePref(), "dark");
}

TEST_F(ModelTest, TheProjectComesFromCreationElseTheRememberedOne) {
  defaults->set("boardProject", "game");
  EXPECT_EQ(make(QStringLiteral("web")).projectId(), "web");
  // Still "game": creating a model on "web" did not overwrite the remembered project.
  EXPECT_EQ(make(std::nullopt).projectId(), "game");
  defaults->remove("boardProject");
  EXPECT_EQ(make(std::nullopt).projectId(), std::nullopt);
  EXPECT_TRUE(board->log.isEmpty()) << "a model sends nothing before start";
}

TEST_F(ModelTest, ProjectPathEncodesOneSegment) {
  BoardModel& m = make(std::nullopt);
  EXPECT_EQ(m.base(), "/__notes/p/");
  // The slash must become %2F, or the id would split into two path segments.
  EXPECT_EQ(m.base(QStringLiteral("my app/x")), "/__notes/p/my%20app%2Fx");
  EXPECT_EQ(m.base(QStringLiteral("a:b@c+d!~")), "/__notes/p/a:b@c+d!~");
  EXPECT_EQ(m.base(QStringLiteral("\u00e9t\u00e9")), "/__notes/p/%C3%A9t%C3%A9");
}

TEST_F(ModelTest, ToastStaysItsTimeAndALaterOneStartsAnew) {
  BoardModel& m = make();
  m.toast(QStringLiteral("plain"));
  clock.scheduler.advance(2000ms);
  m.toast(QStringLiteral("second"));
  // The second toast began at 2000 ms, so it is 2300 ms old here and gone at 2400. Had the first
  // one's timer survived, it would have cleared the text 400 ms into this step.
  clock.scheduler.advance(2300ms);
  EXPECT_EQ(m.toastText(), "second");
  clock.scheduler.advance(100ms);
  EXPECT_EQ(m.toastText(), std::nullopt);

  bool ran = false;
  m.toast(QStringLiteral("with action"), BoardModel::ToastAction{QStringLiteral("Show"), [&] { ran = true; }});
  // A toast with an action lasts longer: it is still there at 5900 ms and gone by 6000.
  clock.scheduler.advance(5900ms);
  ASSERT_TRUE(m.toastAction());
  m.toastAction()->run();
  EXPECT_TRUE(ran);
  clock.scheduler.advance(100ms);
  EXPECT_FALSE(m.toastText());
  EXPECT_FALSE(m.toastAction());
}

TEST_F(ModelTest, RememberedFilterLoadsAndMovesWithTheProject) {
  defaults->set("boardFilter.old", "tag:ui crash");
  defaults->set("boardFilter.new", "tag:bug");
  defaults->set("boardFilter.lone", "status:done");
  defaults->set("boardProject", "old");
  BoardModel::moveSaved(QStringLiteral("old"), QStringLiteral("new"));
  EXPECT_EQ(defaults->string("boardFilter.new"), "tag:bug") << "the newer filter wins";
  EXPECT_FALSE(defaults->isStored("boardFilter.old"));
  EXPECT_EQ(defaults->string("boardProject"), "new");
  // Nothing is stored under "fresh", so here the filter itself is carried over.
  BoardModel::moveSaved(QStringLiteral("lone"), QStringLiteral("fresh"));
  EXPECT_EQ(defaults->string("boardFilter.fresh"), "status:done");

  BoardModel& m = make(QStringLiteral("new"));
  EXPECT_EQ(m.query().string(), "tag:bug");
  EXPECT_FALSE(m.matchIds());
  EXPECT_EQ(clock.scheduler.pendingTimers(), 0u) << "loading a filter schedules no refresh";
  EXPECT_TRUE(make(QStringLiteral("all")).query().isEmpty());
}

TEST_F(ModelTest, TagListInEffect) {
  BoardModel& m = make();
  EXPECT_EQ(m.projTags(), BoardModel::builtInTags());
  m.setListTags(QStringList{"a", "b"});
  EXPECT_EQ(m.projTags(), (QStringList{"a", "b"}));
  QList<BProject> projects{BProject{}};
  projects[0].id = "web";
  projects[0].tags = QStringList{};
  m.setProjects(projects);
  EXPECT_EQ(m.projTags(), QStringList{}) << "an empty list of the project's own is its list";
}

TEST_F(ModelTest, ReleaseEmptiesHoldsAndTellsWhetherAnyWere) {
  BoardModel& m = loaded(fixtureList());
  ChangeSpy spy(m);
  EXPECT_FALSE(m.release());
  EXPECT_EQ(spy.count(), 0);
  // The fixture list has no kesp 99, so that id is dropped and two holds remain.
  m.holdNotes({1, 2, 99});
  EXPECT_EQ(m.hold().keys().size(), 2);
  EXPECT_EQ(m.holdBatch().value(1), "Batch 10");
  EXPECT_TRUE(m.release());
  EXPECT_TRUE(m.hold().isEmpty());
  EXPECT_TRUE(m.holdBatch().isEmpty());
}

TEST_F(ModelTest, EveryAssignmentIsAnnouncedEvenOfAnEqualValue) {
  BoardModel& m = make();
  ChangeSpy spy(m);
  m.setSel(0);
  m.setSel(0);
  m.setTagdel(QString());
  EXPECT_EQ(spy.count(), 3);
}
