/*
 * Builds the fixture that drives a BoardModel by hand: JSON builders fill the fake board, make()
 * wires a model to scripted dependencies, and settle() alternates between posted work and waiting
 * requests until neither is left. The board with its log and the defaults store outlive a single
 * model, so their state carries over when a test makes another.
 */
#include "BoardModelTestSupport.h"

namespace boardmodel_test {

QJsonObject kespJson(qint64 id, const QString& status, qint64 priority, const QString& extra) {
  // The day is id % 28 + 1, which stays a valid date: id 5 gives 2026-03-06, while id 28 wraps to
  // 2026-03-01, so times follow ids only up to 27.
  QJsonObject o{{QStringLiteral("id"), id},
                {QStringLiteral("time"), QStringLiteral("2026-03-%1T10:00:00.000Z").arg(id % 28 + 1, 2, 10, QLatin1Char('0'))},
                {QStringLiteral("text"), QStringLiteral("Kesp %1\nmore words").arg(id)},
                {QStringLiteral("status"), status},
                {QStringLiteral("priority"), priority}};
  // Merged last, so a key in `extra` replaces the default one. Malformed JSON adds nothing and
  // raises no failure.
  if (!extra.isEmpty()) {
    const QJsonObject more = QJsonDocument::fromJson(extra.toUtf8()).object();
    for (auto it = more.begin(); it != more.end(); ++it) o.insert(it.key(), it.value());
  }
  return o;
}

QJsonObject fixtureList() {
  // Read as leniently as the board's records are: a string id and a missing
  // id drop the entry; a boolean priority reads as 1; a title that is a
  // number reads as its text; an unknown status reads as todo.
  const char* json = R"({
    "notes": [
      {"id": 1, "time": "2026-03-01T09:00:00Z", "text": "Logo blurry\nat 2x", "status": "todo", "priority": 2,
       "screen": "Title", "theme": "Menus", "tag": "ui", "context": {"app": "Firefox"}},
      {"id": 2, "time": "2026-03-02T09:00:00Z", "text": "Jump too floaty", "status": "progress", "priority": 0,
       "screen": "Level 1", "tag": "feel", "updated": "2026-03-09T09:00:00Z"},
      {"id": 3, "time": "2026-03-03T09:00:00Z", "text": "Score overlaps", "status": "review", "priority": 1,
       "screen": "", "theme": "alpha", "context": {"app": "firefox"}},
      {"id": 4, "time": "2026-03-04T09:00:00Z", "text": "Add a pause menu", "status": "backlog", "priority": 4},
      {"id": 5, "time": "2026-03-05T09:00:00Z", "text": "Crash on quit", "status": "done", "priority": 3,
       "updated": "2026-03-08T09:00:00Z"},
      {"id": 6, "time": "2026-03-06T09:00:00Z", "text": "Typo in credits", "status": "done", "priority": 0,
       "updated": "2026-03-08T09:00:00Z"},
      {"id": 7, "time": "2026-03-07T09:00:00Z", "text": "Agent idea", "status": "suggested", "priority": 0,
       "by": {"kind": "agent", "name": "Agent"}},
      {"id": 8, "time": "2026-03-08T09:00:00Z", "text": "Old bug", "status": "canceled", "priority": true},
      {"id": 9, "time": "2026-03-09T09:00:00Z", "text": "Colour off", "status": "weird", "title": 42,
       "theme": "Beta"},
      {"id": "10", "text": "a text id is no kesp"},
      {"text": "no id at all"},
      {"id": 11, "time": "2026-03-11T09:00:00Z", "text": "", "status": "todo", "priority": 2}
    ],
    "views": [{"name": "Mine", "query": "author:you"}, {"name": 3}, {"name": "Bare"}],
    "batchOf": {"1": "Batch 10", "2": "Batch 2", "x": "Batch 1", "4": 7},
    "tags": ["bug", "ui"],
    "game": "Platformer"
  })";
  return QJsonDocument::fromJson(json).object();
}

QJsonArray projectsJson(const QStringList& ids) {
  QJsonArray a;
  for (const QString& id : ids)
    a.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("name"), id.toUpper()},
                         {QStringLiteral("dir"), QStringLiteral("/tmp/") + id}});
  return a;
}

void ModelTest::SetUp() {
  ASSERT_TRUE(dir.isValid());
  defaults = std::make_unique<Defaults>(dir.path() + QStringLiteral("/defaults.json"));
  Defaults::setStandard(defaults.get());
  board->projects = projectsJson({QStringLiteral("web"), QStringLiteral("game")});
}

void ModelTest::TearDown() {
  // The model goes first, so the drain runs leftover work without it while the store is still
  // installed. The standard pointer is cleared last, because the store it points to dies with the
  // fixture.
  model.reset();
  clock.scheduler.drain();
  Defaults::setStandard(nullptr);
}

BoardModel& ModelTest::make(std::optional<QString> project, std::optional<qint64> note) {
  BoardModel::Deps deps;
  deps.client = board;
  deps.openStream = streams.opener();
  // The callbacks read the fixture's fields when called, so a test may change boardStarting,
  // typedName or chosenFolder after make().
  deps.boardStarting = [this] { return boardStarting; };
  deps.background = nullptr;  // parsed at once, handed over through the main queue
  deps.copyText = [this](const QString& t) { copied << t; };
  deps.applyAppearance = [] {};
  deps.askProjectName = [this] { return typedName; };
  deps.askFolder = [this] { return chosenFolder; };
  deps.popProjectMenu = [](std::function<void()> named, std::function<void()>) { named(); };
  model = std::make_unique<BoardModel>(std::move(project), note, std::move(deps));
  // Connected after construction, so a toast shown by the constructor would not be recorded.
  // Clearing a toast adds no entry either.
  QObject::connect(model.get(), &BoardModel::changed, model.get(), [this](BoardModel::Field f) {
    if (f == BoardModel::Field::toastText && model->toastText()) toasts << *model->toastText();
  });
  return *model;
}

void ModelTest::settle() {
  for (int i = 0; i < 1000; ++i) {
    clock.scheduler.drain();
    // A round serves at most one request, since its reply may post work that sends more. With none
    // waiting, the queue is drained again, and the model counts as quiet if that sent nothing.
    if (!board->serveOne()) {
      clock.scheduler.drain();
      if (board->pending.empty()) return;
    }
  }
  ADD_FAILURE() << "the model never became quiet";
}

BoardModel& ModelTest::loaded(const QJsonObject& list) {
  // The board reads its lists when it serves a request, so this must come before settle(). An
  // existing model is kept, which makes a second call a reload.
  board->lists[QStringLiteral("web")] = list;
  BoardModel& m = model ? *model : make();
  m.refresh();
  settle();
  return m;
}

QList<qint64> ModelTest::ids(const QList<BNote>& notes) const {
  QList<qint64> out;
  // Order and duplicates are kept, so tests can compare sorting.
  for (const BNote& n : notes) out << n->id;
  return out;
}

}  // namespace boardmodel_test
