/*
 * Checks how a BoardModel gets its data: refreshes, their replies and failures, the event stream
 * and the poll. The fake board queues requests until a test serves them, singly or through
 * settle(), and a test clock moves the timers, so a test can fix the order of replies and the
 * moment of a retry. A reply must still fit the current project, filter text and latest refresh
 * before it changes the model. start() adds the stream and the poll, which both lead to a refresh,
 * and stop() ends them.
 */
#include "BoardModelTestSupport.h"

using namespace boardmodel_test;
using namespace std::chrono_literals;

namespace {

QJsonObject listOf(const QList<QJsonObject>& kesps) {
  QJsonArray a;
  for (const QJsonObject& k : kesps) a.append(k);
  return QJsonObject{{"notes", a}};
}

}  // namespace

TEST_F(ModelTest, ServerStateFollowsTheProjectListWithTheStartingRule) {
  struct Case {
    const char* name;
    std::chrono::milliseconds after;
    bool supervisorChecking;
    BoardModel::Server expected;
  };
  // The same failure reads differently by age: at 10 s the board counts as starting, at 20 s as
  // down, unless the supervisor is still probing.
  const QList<Case> cases = {
      {"10 s after opening", 10000ms, false, BoardModel::Server::starting()},
      {"20 s after, the supervisor still probing", 20000ms, true, BoardModel::Server::starting()},
      {"20 s after", 20000ms, false, BoardModel::Server::down(FakeBoard::API_NOT_RUNNING)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh model, so its time counts from its own opening.
    BoardModel& m = make();
    EXPECT_EQ(m.server(), BoardModel::Server::loading());
    board->down = true;
    boardStarting = c.supervisorChecking;
    clock.scheduler.advance(c.after);
    m.refresh();
    settle();
    EXPECT_EQ(m.server(), c.expected);
  }
  // The last model is already down. Failing again gives the same state, which must not be
  // announced as a change.
  ChangeSpy spy(*model);
  model->refresh();
  settle();
  EXPECT_FALSE(spy.fields.contains(BoardModel::Field::server));
  board->down = false;
  model->refresh();
  settle();
  EXPECT_EQ(model->server(), BoardModel::Server::ok());
}

TEST_F(ModelTest, WithoutAProjectTheDefaultThenTheFirstThenAllIsChosen) {
  struct Case {
    const char* name;
    QStringList projects;
    QString defaultProject;
    QString chosen;
  };
  // A known default wins over the first project, an unknown one gives way to the first, web, and
  // an empty project list leads to "all".
  const QList<Case> cases = {
      {"default named", {"web", "game"}, "game", "game"},
      {"default unknown", {"web", "game"}, "nope", "web"},
      {"no projects", {}, "", "all"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board->projects = projectsJson(c.projects);
    board->defaultProject = c.defaultProject;
    for (const QString& id : c.projects) board->lists[id] = QJsonObject{{"notes", QJsonArray{}}};
    BoardModel& m = make(std::nullopt);
    m.refresh();
    settle();
    EXPECT_EQ(m.projectId(), c.chosen);
    EXPECT_TRUE(m.loaded());
    EXPECT_FALSE(defaults->isStored("boardProject")) << "a fallback is not remembered";
  }
}

TEST_F(ModelTest, AProjectKnownUnderANewIdIsFollowed) {
  defaults->set("boardFilter.oldweb", "tag:ui");
  QJsonArray projects = projectsJson({"web"});
  QJsonObject web = projects[0].toObject();
  // The board lists the old id as an alias of web, while the model is opened under the old id.
  web["aliases"] = QJsonArray{"oldweb"};
  projects[0] = web;
  board->projects = projects;
  board->lists["web"] = fixtureList();
  BoardModel& m = make(QStringLiteral("oldweb"));
  m.refresh();
  settle();
  EXPECT_EQ(m.projectId(), "web");
  EXPECT_EQ(m.query().string(), "tag:ui");
  // The filter was stored under the old id; without the move to the new key the user would lose it
  // when the project's id changes.
  EXPECT_EQ(defaults->string("boardFilter.web"), "tag:ui");
  EXPECT_TRUE(m.loaded());
  EXPECT_EQ(m.currentProjectId("oldweb"), "web");
}

TEST_F(ModelTest, AllProjectsInboxAsksEveryProject) {
  board->projects = projectsJson({"web", "game", "gone"});
  board->lists["web"] = fixtureList();
  // "gone" is a known project but gets no list here, so its request fails while the other two
  // succeed.
  board->lists["game"] = listOf({kespJson(1, "done"), kespJson(2, "suggested")});
  BoardModel& m = make(QStringLiteral("all"));
  m.refresh();
  settle();
  EXPECT_EQ(board->sentTo("/list").size(), 3);
  ASSERT_EQ(m.inbox().size(), 3);
  // The inbox leaves out backlog, done and canceled kesps: six of the fixture's ten remain, and
  // one of the two in game.
  EXPECT_EQ(ids(m.inbox()[0].notes), (QList<qint64>{1, 2, 3, 7, 9, 11}));
  EXPECT_EQ(ids(m.inbox()[1].notes), (QList<qint64>{2}));
  EXPECT_TRUE(m.inbox()[2].notes.isEmpty()) << "a project whose list failed is listed without kesps";
  EXPECT_TRUE(m.loaded());
}

TEST_F(ModelTest, NewcomerHiddenByTheViewIsToldOnce) {
  // The layout is set before the first load, because the active list has no Done column and a done
  // newcomer therefore counts as hidden; the active board would show it.
  make().setLayout("list");
  BoardModel& m = loaded(listOf({kespJson(1, "todo")}));
  EXPECT_TRUE(toasts.isEmpty()) << "the first list has no newcomers";
  loaded(listOf({kespJson(1, "todo"), kespJson(2, "done"), kespJson(3, "canceled")}));
  // Kesps 2 and 3 are both hidden newcomers, but one load gives one toast, and it names 3.
  EXPECT_EQ(toasts, QStringList{"KESP-3 added to Canceled, hidden by this view"});
  loaded(listOf({kespJson(1, "todo"), kespJson(2, "done"), kespJson(3, "canceled"), kespJson(4, "todo")}));
  EXPECT_EQ(toasts.size(), 1) << "a newcomer the view shows is no news";

  m.setQuery(BQuery(QStringLiteral("tag:ui")));
  m.setMatchIds(QSet<qint64>{1});
  ASSERT_TRUE(m.toastText());
  m.toast(*m.toastText(), BoardModel::ToastAction{});  // keep the toast around
  // With a query set, the load asks for matches too. Answering with 1 alone hides newcomer 5 by
  // the search as well as by the view.
  board->matchIds = {1};
  loaded(listOf({kespJson(1, "todo"), kespJson(2, "done"), kespJson(3, "canceled"), kespJson(4, "todo"),
                 kespJson(5, "suggested")}));
  ASSERT_TRUE(m.toastAction());
  EXPECT_EQ(m.toastAction()->label, "Show");
  // The action has to undo both reasons for hiding kesp 5, so it changes the view and clears the
  // query besides opening it.
  m.toastAction()->run();
  EXPECT_EQ(m.view(), BoardViewKind::suggested);
  EXPECT_TRUE(m.query().isEmpty());
  EXPECT_EQ(m.open(), 5);
}

TEST_F(ModelTest, FilterMatchesComeFromTheBoardAndStaleOnesAreLeft) {
  board->matchIds = {1, 3};
  BoardModel& m = loaded(fixtureList());
  EXPECT_EQ(board->sentTo("/list").size(), 1) << "no filter, no match request";
  m.setQuery(BQuery(QStringLiteral("logo")));
  // A new text is searched after a pause of 250 ms, so that typing does not send a request for
  // each key.
  clock.scheduler.advance(250ms);
  settle();
  EXPECT_EQ(m.matchIds(), (QSet<qint64>{1, 3}));
  EXPECT_EQ(board->sentTo("/list").last().query.at("q"), "logo");

  // The text changes while the lists load: the matches stay, and the search
  // for the new text follows its pause, without the list again.
  m.refresh();
  m.setQuery(BQuery(QStringLiteral("logo blur")));
  // Set before the replies are served, so the answer to the old text "logo" would be {1}. The
  // matches staying at {1, 3} show that the model dropped it.
  board->matchIds = {1};
  // The list, its matches and the projects, then the sync state and the project's sync settings.
  ASSERT_EQ(board->pending.size(), 5u);
  for (int i = 0; i < 5; ++i) board->serveOne();
  // drain() runs the work that is due without moving the clock, so the pause before the new search
  // has not passed yet.
  clock.scheduler.drain();
  EXPECT_EQ(m.matchIds(), (QSet<qint64>{1, 3}));
  EXPECT_TRUE(board->pending.empty()) << "no second refresh";
  clock.scheduler.advance(250ms);
  ASSERT_EQ(board->pending.size(), 1u);
  EXPECT_EQ(board->pending.front().query.at("q"), "logo blur");
  EXPECT_EQ(board->pending.front().query.at("only"), "ids");
  settle();
  EXPECT_EQ(m.matchIds(), (QSet<qint64>{1}));
  m.clearFilter();
  EXPECT_FALSE(m.matchIds());
}

TEST_F(ModelTest, ListFailureKeepsWhatIsShown) {
  BoardModel& m = loaded(fixtureList());
  m.openIssue(3);
  // List requests fail, and an empty answer for the others leaves them to the fake's usual
  // replies.
  board->answer = [](const FakeBoard::Request& r) -> std::optional<Result<QJsonObject>> {
    if (r.path.endsWith("/list")) return APIError{"boom"};
    return std::nullopt;
  };
  m.openOrPending(42);
  settle();
  EXPECT_EQ(m.notes().size(), 10);
  EXPECT_EQ(m.open(), 3);
  // A failed list says nothing about whether kesp 42 exists, so the wish to open it is kept. A
  // list that arrives without the kesp ends the wait instead.
  EXPECT_EQ(m.pendingOpen(), 42);
  EXPECT_TRUE(m.loaded());
}

TEST_F(ModelTest, PendingOpenWaitsForAListThatHoldsIt) {
  board->lists["web"] = fixtureList();
  // The second argument is the kesp to open as soon as a list holds it.
  BoardModel& m = make(QStringLiteral("web"), 5);
  m.refresh();
  settle();
  EXPECT_EQ(m.open(), 5);
  m.openOrPending(77);
  EXPECT_EQ(m.pendingOpen(), 77);
  // A second wish while a refresh runs joins that refresh; a refresh of its own would bring the
  // queue to eight requests.
  m.openOrPending(78);
  EXPECT_EQ(board->pending.size(), 4u) << "one refresh only: list, projects and the two sync requests";
  settle();
  // The list came with neither 77 nor 78, so the wait is over and kesp 5 stays open.
  EXPECT_EQ(m.pendingOpen(), std::nullopt);
  EXPECT_EQ(m.open(), 5);

  QJsonObject list = fixtureList();
  QJsonArray notes = list["notes"].toArray();
  notes.removeAt(4);  // kesp 5 goes
  list["notes"] = notes;
  loaded(list);
  EXPECT_EQ(m.open(), std::nullopt);
}

TEST_F(ModelTest, AReplyForAnotherProjectOrAnOlderOneChangesNothing) {
  BoardModel& m = loaded(fixtureList());
  // Two refreshes; the second's list overtakes the first's.
  board->lists["web"] = listOf({kespJson(1, "todo")});
  // refresh() does not wait for one that is running: both calls send a list request, which is what
  // lets replies overtake each other.
  m.refresh();
  board->lists["web"] = listOf({kespJson(1, "todo"), kespJson(2, "todo")});
  m.refresh();
  // Serve the newest list first, then the older one.
  std::deque<FakeBoard::Request> lists;
  for (auto it = board->pending.begin(); it != board->pending.end();) {
    if (it->path.endsWith("/list")) {
      // The request is moved out before erase() destroys its slot. erase() returns the next
      // position, so this branch must not step on as well.
      lists.push_back(std::move(*it));
      it = board->pending.erase(it);
    } else {
      ++it;
    }
  }
  ASSERT_EQ(lists.size(), 2u);
  lists[1].done(QJsonObject{{"notes", QJsonArray{kespJson(1, "todo"), kespJson(2, "todo")}}});
  clock.scheduler.drain();
  // Replies rank by when they were asked for, not by when they arrive; taking this late one would
  // lose kesp 2.
  lists[0].done(QJsonObject{{"notes", QJsonArray{kespJson(1, "todo")}}});
  clock.scheduler.drain();
  settle();
  EXPECT_EQ(ids(m.notes()), (QList<qint64>{1, 2}));

  // A successful list with no kesps put in: applied to web by mistake, it would empty the board.
  BoardModel::ParsedList parsed;
  parsed.listOk = true;
  m.applyList(QStringLiteral("game"), QString(), parsed);
  EXPECT_EQ(m.notes().size(), 2u);
}

TEST_F(ModelTest, SelectionStaysOnItsKespAcrossRefreshes) {
  BoardModel& m = loaded(fixtureList());
  m.setLayout("list");
  m.setGroup("none");  // rows 3, 11, 1, 9, 2
  m.setSel(2);
  ASSERT_EQ(m.current(), 1);
  QJsonObject list = fixtureList();
  QJsonArray notes = list["notes"].toArray();
  notes.append(kespJson(20, "todo", 1));  // an urgent newcomer comes in on top
  list["notes"] = notes;
  loaded(list);
  EXPECT_EQ(m.current(), 1);
  // The selection follows the kesp, not the row number: with 20 above it, kesp 1 moves from index
  // 2 to 3, and keeping the index would have selected another kesp.
  EXPECT_EQ(m.sel(), 3);
}

TEST_F(ModelTest, BadAddressFailsAtOnce) {
  BoardModel& m = make();
  board->badUrl = true;
  // By 20 s a failure reads as down and no longer as starting.
  clock.scheduler.advance(20000ms);
  bool done = false;
  m.refresh([&] { done = true; });
  // No reply is served, since a bad address fails before there is a request to answer. The
  // continuation must run all the same, or its caller would wait forever.
  clock.scheduler.drain();
  EXPECT_TRUE(done);
  EXPECT_EQ(m.server(), BoardModel::Server::down("bad server url http://127.0.0.1:7790"));
}

TEST_F(ModelTest, RefreshContinuationRunsEvenWhenTheModelIsGone) {
  make();
  bool done = false;
  // The callback runs after the model is destroyed, so it may touch the local flag but nothing
  // that belongs to the model.
  model->refresh([&] { done = true; });
  model.reset();
  settle();
  EXPECT_TRUE(done);
}

// --- The event stream and the poll -------------------------------------------

TEST_F(ModelTest, StreamBacksOffWhileTheBoardIsDown) {
  BoardModel& m = make();
  m.start();
  settle();
  QList<std::chrono::milliseconds> waits;
  for (int attempt = 0; attempt < 7; ++attempt) {
    auto s = streams.last();
    ASSERT_TRUE(s);
    const qsizetype opened = streams.opened.size();
    // No status stands for a connection that failed before any HTTP answer.
    s->events.response(std::nullopt);
    s->events.ended();
    std::chrono::milliseconds waited{0};
    // Moves on in steps of 100 ms until another stream is opened; the 60 s limit ends the loop if
    // that does not happen.
    while (streams.opened.size() == opened && waited < 60000ms) {
      clock.scheduler.advance(100ms);
      waited += 100ms;
      board->pending.clear();  // unanswered, so the model stays busy and the poll idle
    }
    waits << waited;
  }
  // The wait doubles from 1 s. The sixth would be 32 s, is cut to 30 and stays there.
  EXPECT_EQ(waits, (QList<std::chrono::milliseconds>{1000ms, 2000ms, 4000ms, 8000ms, 16000ms, 30000ms, 30000ms}));
}

TEST_F(ModelTest, PollRefreshesEveryTwoSecondsUnlessBusyOrTheStreamIsFresh) {
  BoardModel& m = make();
  m.start();
  settle();
  // A refresh asks for the projects once, so counting these requests counts refreshes.
  const auto lists = [&] { return board->sentTo("/__notes/projects").size(); };
  qsizetype before = lists();
  clock.scheduler.advance(2000ms);
  EXPECT_EQ(lists(), before + 1) << "stream down: the poll refreshes";
  clock.scheduler.advance(2000ms);
  EXPECT_EQ(lists(), before + 1) << "a refresh is running";
  settle();

  streams.last()->events.response(200);
  before = lists();
  // The last refresh began 2 s before this point, so 26 s more make 28, still within the 30 s. The
  // next 2 s reach the limit, and the poll refreshes.
  clock.scheduler.advance(26000ms);
  settle();
  EXPECT_EQ(lists(), before) << "stream up and a refresh within 30 s";
  clock.scheduler.advance(2000ms);
  settle();
  EXPECT_EQ(lists(), before + 1);

  m.setTagdel("ui");
  m.setProjdel(QString());
  streams.last()->events.response(200);
  before = lists();
  streams.last()->events.line("data: {}");
  EXPECT_EQ(lists(), before) << "a delete prompt holds back refreshes";
  m.setTagdel(QString());
  // With the stream up and a recent refresh the poll would stay quiet; the event missed during the
  // prompt is what makes it run.
  clock.scheduler.advance(2000ms);
  EXPECT_EQ(lists(), before + 1) << "the first poll after it catches up";
  settle();
}

// A confirmation left open holds the board back for a few seconds at most;
// turning away from the window, or hiding it, lets it follow again at once.
TEST_F(ModelTest, AnOpenConfirmationHoldsBackRefreshesOnlyForAWhile) {
  BoardModel& m = make();
  m.start();
  settle();
  streams.last()->events.response(200);
  settle();
  const auto lists = [&] { return board->sentTo("/__notes/projects").size(); };
  const auto event = [&] { streams.last()->events.line("data: {}"); };

  // Left open: held for the hold time, then the missed refresh runs and the
  // board follows events again although the confirmation still shows.
  m.setTagdel("ui");
  qsizetype before = lists();
  event();
  // Stopping 1 ms short and then going exactly to the limit pins the moment. The missed refresh
  // then runs from the timer, without another event.
  clock.scheduler.advance(BoardModel::kConfirmHoldTime - 1ms);
  EXPECT_EQ(lists(), before) << "held while the user decides";
  clock.scheduler.advance(1ms);
  EXPECT_EQ(lists(), before + 1) << "the hold ran out";
  settle();
  EXPECT_EQ(m.tagdel(), "ui") << "the confirmation itself stays";
  before = lists();
  // The prompt and its hold are separate states: tagdel is still set, but the hold is used up and
  // the event refreshes at once.
  event();
  EXPECT_EQ(lists(), before + 1);
  settle();

  // The window lost the focus: released at once.
  m.setProjdel("web");
  before = lists();
  event();
  EXPECT_EQ(lists(), before) << "a new confirmation holds again";
  // The missed refresh runs within this call; the clock has not moved, so neither the timer nor
  // the poll can have caused it.
  m.releaseConfirmHold();
  EXPECT_EQ(lists(), before + 1);
  settle();

  // Hidden: the model stops, and after the next start nothing is held.
  m.setProjdel(QString());
  m.setTagdel(QString());
  // Set anew after being emptied, so "bug" starts a hold of its own, which stop() must then
  // discard.
  m.setTagdel("bug");
  m.stop();
  m.start();
  settle();
  streams.last()->events.response(200);
  before = lists();
  event();
  EXPECT_EQ(lists(), before + 1) << "a confirmation from before the hide holds nothing";
  settle();

  // Released without a missed event: nothing extra is fetched.
  m.setTagdel(QString());
  m.setTagdel("idea");
  before = lists();
  // No event was missed under this hold, so neither the release nor the moment its timer would
  // have ended may cause a refresh.
  m.releaseConfirmHold();
  clock.scheduler.advance(BoardModel::kConfirmHoldTime);
  settle();
  EXPECT_EQ(lists(), before);
  // Closing it ends the hold's timer too: a later confirmation starts afresh.
  m.setTagdel(QString());
  m.setTagdel("ui");
  before = lists();
  event();
  clock.scheduler.advance(BoardModel::kConfirmHoldTime / 2);
  EXPECT_EQ(lists(), before);
  // The change comes after half the hold time, so the refresh waits one and a half times as long
  // in all. The event missed under "ui" carries over to the new hold.
  m.setTagdel("bug");  // another tag's confirmation restarts the hold
  clock.scheduler.advance(BoardModel::kConfirmHoldTime - 1ms);
  EXPECT_EQ(lists(), before);
  clock.scheduler.advance(1ms);
  EXPECT_EQ(lists(), before + 1);
  settle();
}

TEST_F(ModelTest, StreamEventsCollapseWhileARefreshRuns) {
  BoardModel& m = make();
  m.start();
  settle();
  auto s = streams.last();
  s->events.response(200);
  const qsizetype before = board->sentTo("/__notes/projects").size();
  // The three data lines count, whatever follows the colon, even text that is not JSON. The first
  // starts a refresh, and the other two merely raise again().
  for (const char* line : {"event: change", "id: 3", ": comment", "", "data:{}", "data: [1]", "data: not json"})
    s->events.line(line);
  EXPECT_EQ(board->sentTo("/__notes/projects").size(), before + 1);
  EXPECT_TRUE(m.again());
  settle();
  EXPECT_EQ(board->sentTo("/__notes/projects").size(), before + 2) << "three events, one more refresh";
}

TEST_F(ModelTest, AReconnectionCatchesUpOnceAndTheFirstConnectionDoesNot) {
  BoardModel& m = make();
  m.start();
  settle();
  const auto refreshes = [&] { return board->sentTo("/__notes/projects").size(); };
  const qsizetype first = refreshes();
  streams.last()->events.response(200);
  EXPECT_EQ(refreshes(), first);
  EXPECT_TRUE(m.streamUp());
  streams.last()->events.ended();
  EXPECT_FALSE(m.streamUp());
  // The first retry comes after 1 s, sooner than the 2 s poll, so the extra refresh below is due
  // to the reconnection. It makes up for events lost in the gap, which a first connection does not
  // have.
  clock.scheduler.advance(1000ms);
  ASSERT_EQ(streams.opened.size(), 2);
  streams.last()->events.response(200);
  EXPECT_EQ(refreshes(), first + 1);
  settle();

  m.stop();
  EXPECT_TRUE(streams.last()->cancelled);
  // Neither a retry nor a poll may fire after stop(), so no timer can be left over.
  EXPECT_EQ(clock.scheduler.pendingTimers(), 0u);
  m.start();
  settle();
  EXPECT_EQ(streams.opened.size(), 3);
  // A refusing status counts as a failed connection by itself, without ended().
  streams.last()->events.response(404);
  clock.scheduler.advance(999ms);
  EXPECT_EQ(streams.opened.size(), 3);
  clock.scheduler.advance(1ms);
  EXPECT_EQ(streams.opened.size(), 4) << "a new start backs off from 1 s again";
  settle();
}

TEST_F(ModelTest, AnOlderInboxDoesNotReplaceANewerOne) {
  board->projects = projectsJson({"web"});
  board->lists["web"] = listOf({kespJson(1, "todo")});
  BoardModel& m = make(QStringLiteral("all"));
  m.refresh();
  settle();
  board->lists["web"] = listOf({kespJson(1, "todo"), kespJson(2, "todo")});
  m.refresh();
  m.refresh();
  // Each refresh asks the project list first; its inbox follows.
  board->serveOne();
  board->serveOne();
  // With one project, each of the two refreshes has one list request waiting.
  ASSERT_EQ(board->pending.size(), 2u);
  board->serveNewest();  // the second refresh's list
  clock.scheduler.drain();
  // The list is changed back before the older request is served, so its late reply lacks kesp 2
  // and would be seen if it were taken.
  board->lists["web"] = listOf({kespJson(1, "todo")});
  board->serveOne();  // the first refresh's list, older
  clock.scheduler.drain();
  settle();
  ASSERT_EQ(m.inbox().size(), 1);
  EXPECT_EQ(ids(m.inbox()[0].notes), (QList<qint64>{1, 2}));
}
