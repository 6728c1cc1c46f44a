// What a search and the board's events cost the model: a search asks only
// for the numbers that match, an event for the kesps it names, and a closed
// window holds no kesps.

#include "BoardModelTestSupport.h"

using namespace boardmodel_test;
using namespace std::chrono_literals;

namespace {

QJsonObject eventsListOf(const QList<QJsonObject>& kesps, const QJsonObject& batchOf = {}) {
  QJsonArray a;
  for (const QJsonObject& k : kesps) a.append(k);
  return QJsonObject{{"notes", a}, {"batchOf", batchOf}};
}

bool requestAsks(const FakeBoard::Request& r, const char* item) {
  const auto found = r.query.find(QString::fromLatin1(item));
  return found != r.query.end() && found->second;
}

}  // namespace

TEST_F(ModelTest, ASearchAsksForNumbersOnlyAndDrawsNoOvertakenAnswer) {
  BoardModel& m = loaded(fixtureList());
  const qsizetype sent = board->log.size();
  board->matchIds = {1, 3};
  m.setQuery(BQuery(QStringLiteral("lo")));
  clock.scheduler.advance(BoardModel::kTypingPause);
  m.setQuery(BQuery(QStringLiteral("log")));
  clock.scheduler.advance(BoardModel::kTypingPause);
  ASSERT_EQ(board->pending.size(), 2u) << "one search per pause, nothing else";
  for (qsizetype i = sent; i < board->log.size(); ++i) {
    EXPECT_TRUE(board->log[i].path.endsWith("/list"));
    EXPECT_TRUE(requestAsks(board->log[i], "only")) << "the list in place is not fetched again";
  }
  EXPECT_EQ(board->pending.back().query.at("q"), "log");

  board->serveNewest();  // the answer for "log" comes first
  EXPECT_EQ(m.matchIds(), (QSet<qint64>{1, 3}));
  board->matchIds = {2};
  board->serveOne();  // then the one for "lo"
  EXPECT_EQ(m.matchIds(), (QSet<qint64>{1, 3})) << "an overtaken search is not drawn";
  ASSERT_TRUE(board->pending.empty());

  // A board that answers a search with the kesps themselves still works.
  board->answer = [](const FakeBoard::Request& r) -> std::optional<Result<QJsonObject>> {
    if (!requestAsks(r, "q")) return std::nullopt;
    return QJsonObject{{"notes", QJsonArray{QJsonObject{{"id", 7}}}}};
  };
  m.setQuery(BQuery(QStringLiteral("login")));
  clock.scheduler.advance(BoardModel::kTypingPause);
  settle();
  EXPECT_EQ(m.matchIds(), (QSet<qint64>{7}));

  // A failed search falls back to the whole refresh, which tells the board's state.
  board->answer = [](const FakeBoard::Request& r) -> std::optional<Result<QJsonObject>> {
    if (requestAsks(r, "q")) return APIError{"boom"};
    return std::nullopt;
  };
  const qsizetype refreshes = board->sentTo("/__notes/projects").size();
  m.setQuery(BQuery(QStringLiteral("logout")));
  clock.scheduler.advance(BoardModel::kTypingPause);
  settle();
  EXPECT_EQ(board->sentTo("/__notes/projects").size(), refreshes + 1);
}

TEST_F(ModelTest, AnEventOfAKespFetchesThatKespAlone) {
  make().setLayout("list");
  BoardModel& m = loaded(eventsListOf({kespJson(5, "todo"), kespJson(3, "todo"), kespJson(1, "todo")},
                                QJsonObject{{"3", "Batch 1"}}));
  m.start();
  settle();
  auto stream = streams.last();
  stream->events.response(200);
  m.setSel(1);  // on kesp 3
  const auto event = [&](const char* json) { stream->events.line(QByteArray("data: ") + json); };
  const auto wholeLists = [&] {
    qsizetype n = 0;
    for (const auto& r : board->log)
      if (r.path.endsWith("/list") && !requestAsks(r, "ids") && !requestAsks(r, "q")) ++n;
    return n;
  };
  const qsizetype whole = wholeLists();

  // On the board: kesp 3 changed, 4 arrived, 1 was deleted, and 2 was moved
  // here from another project as 6.
  QJsonObject list = eventsListOf({kespJson(6, "done"), kespJson(5, "todo"), kespJson(4, "todo"),
                             kespJson(3, "todo", 1, R"({"title":"Now urgent"})")},
                            QJsonObject{{"3", "Batch 2"}});
  board->lists["web"] = list;
  event(R"({"type":"edit","project":"web","id":3})");
  event(R"({"type":"added","project":"web","id":4})");
  event(R"({"type":"deleted","project":"web","id":1})");
  event(R"({"type":"moved","project":"app","id":2,"to":"web","newId":6})");
  settle();
  EXPECT_EQ(wholeLists(), whole) << "no event read the whole list";
  EXPECT_EQ(ids(m.notes()), (QList<qint64>{6, 5, 4, 3}));
  EXPECT_EQ((*m.note(3))->title, "Now urgent");
  EXPECT_EQ(m.batchOf().value(3), "Batch 2");
  EXPECT_EQ(m.current(), 3) << "the selection stays on its kesp";
  EXPECT_EQ(toasts, QStringList{"KESP-6 added to Done, hidden by this view"}) << "the newest newcomer, as a whole list tells it";
  EXPECT_GE(board->sentTo("/__notes/projects").size(), 1) << "the sidebar's counts follow";

  // An event of another project reads the project list only; one without a
  // project, or a catch-up, reads everything.
  const qsizetype fetched = board->sentTo("/list").size();
  event(R"({"type":"added","project":"app","id":9})");
  settle();
  EXPECT_EQ(board->sentTo("/list").size(), fetched);
  event(R"({"type":"resync"})");
  settle();
  EXPECT_EQ(wholeLists(), whole + 1);

  // With a search on, a changed kesp is matched again.
  board->matchIds = {5};
  m.setQuery(BQuery(QStringLiteral("now")));
  clock.scheduler.advance(BoardModel::kTypingPause);
  settle();
  board->matchIds = {3, 5};
  event(R"({"type":"edit","project":"web","id":3})");
  settle();
  EXPECT_EQ(m.matchIds(), (QSet<qint64>{3, 5}));
}

TEST_F(ModelTest, EventsWhileAListLoadsAreFetchedAfterItAndAWholeListWins) {
  BoardModel& m = loaded(eventsListOf({kespJson(2, "todo"), kespJson(1, "todo")}));
  m.start();
  auto stream = streams.last();
  stream->events.response(200);
  // The start's refresh is on its way: the event waits for it.
  ASSERT_TRUE(m.busy());
  board->lists["web"] = eventsListOf({kespJson(3, "todo"), kespJson(2, "todo"), kespJson(1, "todo")});
  stream->events.line(R"(data: {"type":"added","project":"web","id":3})");
  EXPECT_FALSE(m.again()) << "no second whole refresh";
  settle();
  EXPECT_EQ(ids(m.notes()), (QList<qint64>{3, 2, 1}));
  EXPECT_EQ(board->sentTo("/list").last().query.count(QStringLiteral("ids")), 1u) << "the kesp was asked for after";

  // A kesp fetched before a whole list that was asked for later: the list's
  // kesps are newer and stay.
  board->lists["web"] = eventsListOf({kespJson(2, "done")});
  stream->events.line(R"(data: {"type":"edit","project":"web","id":2})");
  ASSERT_TRUE(board->serveOne());  // the project list, for the counts
  clock.scheduler.drain();
  ASSERT_EQ(board->pending.size(), 1u);
  ASSERT_TRUE(requestAsks(board->pending.front(), "ids"));
  auto early = std::move(board->pending.front());
  board->pending.pop_front();
  m.refresh();
  settle();
  EXPECT_EQ(ids(m.notes()), (QList<qint64>{2}));
  board->lists["web"] = eventsListOf({kespJson(2, "todo")});
  early.done(board->reply(early));
  EXPECT_EQ((*m.note(2))->status, "done");
}

TEST_F(ModelTest, AReleasedListHoldsNoKespsAndTakesNoLateReply) {
  BoardModel& m = loaded(fixtureList());
  m.start();
  settle();
  m.refresh();  // its answer comes after the window closed
  m.stop();
  m.releaseList();
  EXPECT_TRUE(m.notes().isEmpty());
  EXPECT_FALSE(m.loaded());
  settle();
  EXPECT_TRUE(m.notes().isEmpty()) << "a late reply is dropped";
  m.start();
  settle();
  EXPECT_EQ(m.notes().size(), 10) << "the next start reads the list again";
  EXPECT_TRUE(m.loaded());
}
