/*
 * Checks how the board model switches, names, adds and removes projects, and how it turns a kesp's
 * file paths into addresses, local files and zoom slides. The tests run against a fake board whose
 * requests wait until serveOne() or settle() lets the replies through, so a test can look at the
 * model both before and after an answer. The board's lists and projects are set before the model
 * loads them, and the answer hook before the request it concerns is served. Saved settings such as
 * the shown project and each project's filter pass through the shared defaults.
 */
#include "BoardModelTestSupport.h"

#include <QDir>
#include <QFile>
#include <QImage>

using namespace boardmodel_test;

// Letters are lowered, a run of spaces or signs becomes one dash, and dashes at the ends go: "My
// App!" gives "my-app". Letters outside ASCII are kept. A name with nothing left, such as "---",
// falls back to "notes".
TEST_F(ModelTest, SlugsOfProjectNames) {
  const QList<std::pair<QString, QString>> cases = {
      {"My App!", "my-app"}, {"a  b", "a-b"}, {"---", "notes"}, {"!!!", "notes"},
      {"\u00c9t\u00e9 2024", "\u00e9t\u00e9-2024"}, {"  Ideas  ", "ideas"}, {"\u65e5\u672c", "\u65e5\u672c"},
  };
  for (const auto& [name, slug] : cases) EXPECT_EQ(BoardModel::slug(name), slug) << name.toStdString();
}

TEST_F(ModelTest, SwitchingProjectResetsItsFields) {
  board->lists["web"] = fixtureList();
  BoardModel& m = loaded(fixtureList());
  // These fields are moved off their defaults first, so a reset that is left out shows up below.
  m.openIssue(3);
  m.setSel(2);
  m.setBroken(3);
  m.setDismissing(7);
  m.setDrafts({{3, "draft"}});
  m.addCommentImage(3, QImage(4, 4, QImage::Format_RGB32));
  m.setConfirmDelete(true);
  m.setViewnew(true);
  m.setViewdel("Mine");
  m.setTagnew(true);
  m.holdNotes({1});
  // Each project's filter is kept under its own id. The switch has to load this one, which is why
  // the query afterwards is tag:bug.
  defaults->set("boardFilter.game", "tag:bug");
  // Nothing is settled after this call, so the checks see the model before game's list arrives:
  // not loaded, no kesps, and the request still pending.
  m.selectProject("game");
  EXPECT_EQ(m.projectId(), "game");
  EXPECT_EQ(defaults->string("boardProject"), "game");
  EXPECT_EQ(m.open(), std::nullopt);
  EXPECT_EQ(m.sel(), 0);
  EXPECT_EQ(m.broken(), std::nullopt);
  EXPECT_EQ(m.dismissing(), std::nullopt);
  EXPECT_TRUE(m.drafts().isEmpty());
  EXPECT_TRUE(m.draftImages().isEmpty()) << "the drafts' pictures go with them";
  EXPECT_FALSE(m.confirmDelete());
  EXPECT_TRUE(m.notes().isEmpty());
  EXPECT_FALSE(m.note(3));
  EXPECT_TRUE(m.batchOf().isEmpty());
  EXPECT_FALSE(m.listTags());
  EXPECT_FALSE(m.loaded());
  EXPECT_TRUE(m.savedViews().isEmpty());
  EXPECT_FALSE(m.viewnew());
  EXPECT_EQ(m.viewdel(), "");
  EXPECT_TRUE(m.tagnew()) << "the new-tag field stays";
  EXPECT_TRUE(m.hold().isEmpty());
  EXPECT_EQ(m.query().string(), "tag:bug");
  EXPECT_TRUE(std::any_of(board->pending.begin(), board->pending.end(),
                          [](const FakeBoard::Request& r) { return r.path == "/__notes/p/game/list"; }))
      << "a refresh starts";
}

TEST_F(ModelTest, SelectingTheShownProjectAgain) {
  BoardModel& m = loaded(fixtureList());
  m.openIssue(3);
  m.setBroken(3);
  // Emptied so that the checks below count only what the selections send: choosing the shown
  // project again closes the open kesp and clears the broken mark without asking the board.
  board->log.clear();
  m.selectProject("web");
  EXPECT_EQ(m.open(), std::nullopt);
  EXPECT_EQ(m.broken(), std::nullopt);
  EXPECT_TRUE(board->log.isEmpty());
  m.selectProject("web", 5);
  EXPECT_EQ(m.open(), 5);
  EXPECT_TRUE(board->log.isEmpty()) << "a listed kesp opens without a reload";
}

TEST_F(ModelTest, SelectingAnAliasMovesItsFilter) {
  QJsonArray projects = projectsJson({"web"});
  QJsonObject web = projects[0].toObject();
  web["aliases"] = QJsonArray{"site"};
  // toObject() returned a copy, so the changed project has to be put back into the array.
  projects[0] = web;
  board->projects = projects;
  BoardModel& m = loaded(fixtureList());
  defaults->set("boardFilter.site", "tag:ui");
  // Leaving web first makes "site" a real change of project. The alias is resolved to web, the
  // filter saved under the old name comes along, and the id stored as the shown project is web,
  // not the alias.
  m.selectProject("all");
  m.selectProject("site");
  EXPECT_EQ(m.projectId(), "web");
  EXPECT_EQ(m.query().string(), "tag:ui");
  EXPECT_EQ(defaults->string("boardProject"), "web");
}

TEST_F(ModelTest, ProjectNameFallsBackToTheListNameThenKesps) {
  // No project has this id yet, so the name falls through to "Kesps". It then improves in steps:
  // the name given to setGame, and above that the project list's own, once a refresh brings it.
  BoardModel& m = make(QStringLiteral("elsewhere"));
  EXPECT_EQ(m.projectName(), "Kesps");
  m.setGame("Platformer");
  EXPECT_EQ(m.projectName(), "Platformer");
  board->projects = projectsJson({"elsewhere"});
  m.refresh();
  settle();
  EXPECT_EQ(m.projectName(), "ELSEWHERE");
}

TEST_F(ModelTest, AddingANamedProjectMakesItsFolderAndSelectsIt) {
  const QString data = dir.path() + "/data";
  qputenv("KESP_HOME", data.toUtf8());
  BoardModel& m = loaded(fixtureList());
  // What the name prompt will return. The sent name is trimmed but keeps its capitals and sign,
  // while the folder takes the slug: "My App!" goes into spaces/my-app.
  typedName = QStringLiteral("  My App!  ");
  board->log.clear();
  m.addProject();
  // addProject leaves its work to the scheduler, so nothing is sent until it is drained.
  // addNamedProject, called further down, needs no drain.
  clock.scheduler.drain();
  const auto sent = board->sentTo("/projects/add");
  ASSERT_EQ(sent.size(), 1);
  EXPECT_EQ(*sent[0].body, (QJsonObject{{"path", data + "/spaces/my-app"}, {"name", "My App!"}}));
  // The board hasn't answered yet, so the folder is made before the request is served, not after.
  EXPECT_TRUE(QDir(data + "/spaces/my-app").exists());
  board->answer = [](const FakeBoard::Request& r) -> std::optional<Result<QJsonObject>> {
    // The reply holds an id but no message: the id decides which project is selected, and the
    // toast is made from the typed name. In the folder test below the reply's own message is shown
    // instead.
    if (r.path.endsWith("/add")) return QJsonObject{{"id", "my-app"}};
    return std::nullopt;
  };
  board->serveOne();
  EXPECT_EQ(lastToast(), "Added My App!");
  EXPECT_EQ(m.projectId(), "my-app");

  typedName = QStringLiteral("web");
  board->log.clear();
  m.addNamedProject();
  EXPECT_TRUE(board->log.isEmpty() || board->sentTo("/projects/add").isEmpty());
  EXPECT_EQ(m.projectId(), "web") << "a project of that name is selected instead";
  qunsetenv("KESP_HOME");
}

TEST_F(ModelTest, AddingAFolderAndRemovingProjects) {
  BoardModel& m = loaded(fixtureList());
  chosenFolder = QStringLiteral("/home/u/code/shop");
  board->answer = [](const FakeBoard::Request& r) -> std::optional<Result<QJsonObject>> {
    if (r.path.endsWith("/add")) return QJsonObject{{"message", "shop is now a project"}};
    if (r.path.endsWith("/remove")) return QJsonObject{};
    return std::nullopt;
  };
  m.addFolderProject();
  // A chosen folder is sent as its path alone, with no name.
  EXPECT_EQ(*board->sentTo("/projects/add")[0].body, (QJsonObject{{"path", "/home/u/code/shop"}}));
  board->serveOne();
  EXPECT_EQ(lastToast(), "shop is now a project");
  settle();

  // Removing a project other than the one shown keeps the one shown, and
  // refreshes the list.
  ASSERT_EQ(m.projectId(), "web");
  board->log.clear();
  m.setProjdel("game");
  m.removeProject("game");
  // The question is put away as soon as removal is asked for, before the board replies.
  EXPECT_EQ(m.projdel(), "");
  EXPECT_EQ(*board->sentTo("/projects/remove")[0].body, (QJsonObject{{"id", "game"}}));
  board->serveOne();
  // The toast uses the project's listed name, GAME, rather than its id. An id the list doesn't
  // know, like "vanished" below, is shown as it stands.
  EXPECT_EQ(lastToast(), "Removed GAME from ostrevin: its kesps stay in its folder");
  EXPECT_EQ(m.projectId(), "web");
  EXPECT_EQ(board->sentTo("/__notes/projects").size(), 1);
  settle();
  EXPECT_EQ(m.projectId(), "web");
  // Removing the one shown shows every project.
  m.removeProject("web");
  board->serveOne();
  EXPECT_EQ(m.projectId(), "all");
  settle();
  m.removeProject("vanished");
  board->serveOne();
  EXPECT_EQ(lastToast(), "Removed vanished from ostrevin: its kesps stay in its folder");
  settle();
  board->answer = nullptr;
  // With the board down the removal fails, and the toast gives the board's error after "Not
  // removed: ".
  board->down = true;
  m.removeProject("x");
  board->serveOne();
  EXPECT_EQ(lastToast(), "Not removed: " + FakeBoard::API_NOT_RUNNING);
}

// --- Files and the zoom gallery --------------------------------------------

TEST_F(ModelTest, FileAddressesCarryTheKespsVersion) {
  // The version is the digits of this time, 20250304102030456, followed by -0. It goes on a file
  // whose name starts with the kesp's number in four digits: 0012 finds kesp 12, while 0099 has no
  // kesp here and "12.png" isn't matched.
  QJsonObject list{{"notes", QJsonArray{kespJson(12, "todo", 0, R"({"time":"2025-03-04T10:20:30.456Z"})")}}};
  BoardModel& m = loaded(list);
  const QString base = "http://127.0.0.1:7790/__notes/p/web/file/";
  struct Case {
    std::optional<QString> path;
    // No value means the path is refused: empty, absolute, or climbing with "..". A file address
    // is accepted only for the one inside the project's notes folder.
    std::optional<QString> url;
  };
  const QList<Case> cases = {
      {QStringLiteral("notes/inbox/0012-shot.jpg"), base + "inbox/0012-shot.jpg?v=20250304102030456-0"},
      {QStringLiteral("inbox/ab12.png"), base + "inbox/ab12.png"},
      {QStringLiteral("inbox/12.png"), base + "inbox/12.png"},
      {QStringLiteral("inbox/0099-x.png"), base + "inbox/0099-x.png"},
      {QStringLiteral("inbox/0012 a#b.png"), base + "inbox/0012%20a%23b.png?v=20250304102030456-0"},
      {QStringLiteral(""), std::nullopt},
      {std::nullopt, std::nullopt},
      {QStringLiteral("notes/../../secret.txt"), std::nullopt},
      {QStringLiteral("inbox/../x.png"), std::nullopt},
      {QStringLiteral("/etc/passwd"), std::nullopt},
      {QStringLiteral("file:///etc/passwd"), std::nullopt},
      {QStringLiteral("file:///tmp/web/notes/inbox/0012-shot.jpg"), "file:///tmp/web/notes/inbox/0012-shot.jpg"},
      {QStringLiteral("file:///tmp/web/notes/../../etc/passwd"), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.value_or("(none)").toStdString());
    const auto url = m.fileURL(c.path);
    // Compared fully encoded, so that the space and the # show as %20 and %23. A bare # would
    // start a fragment and cut the file name short.
    EXPECT_EQ(url ? std::optional<QString>(url->toString(QUrl::FullyEncoded)) : std::nullopt, c.url);
  }
  BoardModel& all = make(QStringLiteral("all"));
  EXPECT_EQ(all.fileVersion("inbox/0012-shot.jpg"), std::nullopt);
}

TEST_F(ModelTest, LocalFilesAreFoundInInboxOrDoneInsideTheProject) {
  const QString project = dir.path() + "/web";
  QDir().mkpath(project + "/notes/done");
  QFile f(project + "/notes/done/0012-clip.mp4");
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.close();
  // This file really exists, so the refusal of "../secret.txt" below comes from its place outside
  // the project, not from a missing file.
  QFile outside(dir.path() + "/secret.txt");
  ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
  outside.close();
  QJsonArray projects = projectsJson({"web"});
  QJsonObject web = projects[0].toObject();
  web["dir"] = project;
  projects[0] = web;
  board->projects = projects;
  BoardModel& m = loaded(fixtureList());
  // The path names inbox but the file lies in done, so the lookup tries the other folder under the
  // same file name.
  EXPECT_EQ(m.localFile("notes/inbox/0012-clip.mp4"), project + "/notes/done/0012-clip.mp4");
  EXPECT_EQ(m.localFile("notes/done/0012-clip.mp4"), project + "/notes/done/0012-clip.mp4");
  EXPECT_EQ(m.localFile("notes/inbox/0013-clip.mp4"), std::nullopt);
  EXPECT_EQ(m.localFile("../secret.txt"), std::nullopt);
  EXPECT_EQ(make(QStringLiteral("game")).localFile("notes/done/0012-clip.mp4"), std::nullopt);
}

TEST_F(ModelTest, ZoomGalleryOfAKespsPictures) {
  const QString extra = R"({"shot":"notes/inbox/0012-shot.jpg","shotFull":"notes/inbox/0012-full.jpg",
    "clipSheet":"notes/inbox/0012-sheet.jpg","title":"Logo"})";
  QJsonObject list{{"notes", QJsonArray{kespJson(12, "todo", 0, extra),
                                        kespJson(13, "todo", 0, R"({"shot":"a.jpg","shotFull":"a.jpg"})"),
                                        kespJson(14, "todo", 0, R"({"frames":[
      {"t":75.4,"shot":"f1.jpg","moment":1,"why":"ink"},{"t":-3,"said":" hi "},{"t":2.5,"shot":"f3.jpg","said":"there"}],
      "moments":[{"t":1,"said":"a"},{"t":70,"said":" look ","marked":" circled "}]})")}}};
  BoardModel& m = loaded(list);
  const auto slides12 = m.zoomSlides(*m.note(12));
  QStringList titles;
  for (const ZoomSlide& s : slides12) titles << QString::number(s.id) + ":" + s.title + ":" + s.caption;
  EXPECT_EQ(titles, (QStringList{"0:Pointed at:Logo", "1:Whole screen:Logo",
                                 "2:Clip frames:Frames captured around this kesp"}));
  EXPECT_EQ(m.zoomSlides(*m.note(13)).size(), 1) << "the same picture twice is one slide";
  const auto frames = m.zoomSlides(*m.note(14));
  // Three frames give two slides, because the middle one has no picture. The second slide keeps
  // the badge "3" from its place among the frames, while its id 1 is its place among the slides.
  ASSERT_EQ(frames.size(), 2);
  // Moments count from 0 in the data and from 1 on screen, so moment 1 reads "Moment 2", and 75.4
  // seconds reads 1:15. The caption joins that moment's marked and said texts, both trimmed.
  EXPECT_EQ(frames[0].title, "Moment 2 \u00b7 1:15 \u00b7 your kesp");
  EXPECT_EQ(frames[0].caption, "circled \u2014 \u201clook\u201d");
  EXPECT_EQ(frames[1].badge, "3");
  EXPECT_EQ(frames[1].id, 1);
  EXPECT_EQ(frames[1].caption, "\u201cthere\u201d");

  m.openIssue(12);
  // With no kesp passed, the gallery is that of the open one. Stepping back twice from index 1
  // goes to 0 and then wraps to 2, the last of three.
  m.openZoom(slides12[1].url);
  ASSERT_TRUE(m.zoomGallery());
  EXPECT_EQ(m.zoomGallery()->index, 1);
  m.stepZoom(-1);
  m.stepZoom(-1);
  EXPECT_EQ(m.zoomGallery()->index, 2);
  // An address that is none of the kesp's slides still opens, but alone, without a gallery to step
  // through.
  m.openZoom(QUrl("http://elsewhere/pasted.png"));
  EXPECT_FALSE(m.zoomGallery());
  EXPECT_EQ(m.zoom(), QUrl("http://elsewhere/pasted.png"));
  const auto one = m.zoomSlides(*m.note(13));
  // Kesp 12 is still the open one, so 13 is passed along to say whose slides to use. Stepping in a
  // gallery of one wraps back to index 0.
  m.openZoom(one[0].url, m.note(13));
  ASSERT_TRUE(m.zoomGallery()) << "a lone screenshot has its title as caption";
  m.stepZoom(1);
  EXPECT_EQ(m.zoomGallery()->index, 0);
  m.back();
  EXPECT_FALSE(m.zoomGallery());
}
