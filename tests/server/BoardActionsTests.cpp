// The real board program over HTTP: what the board window does to kesps
// (status, comments, edits, delete, detach, approve, dismiss, move, views),
// what every change leaves in the kesp's activity and on the event stream,
// and what is refused without changing anything.

#include "BoardEventReader.h"
#include "BoardTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <thread>
#include <vector>

using namespace boardtest;

namespace {

// The tests change kesps through `act` and then look at three places: the list the board serves
// (`kesp`, `activity`), the files in the project's folder (`folder`, `files`) and, in some tests,
// the event stream. A project made with `addProject` starts numbering at 1, so the tests name
// kesps by the plain numbers their posts lead to.
class BoardActions : public BoardTest {
 protected:
  // Sends `body` as it is and hands the reply back unchecked, so a test can post wrong shapes too
  // and has to look at `status` itself. `project` goes into the path without escaping.
  Reply act(const QString& project, const QString& action, const QJsonObject& body) {
    return board->post("/__notes/p/" + project + "/" + action, body);
  }

  // Asks for the list on each call, so an object got before a change does not show it. With no
  // such kesp the result is an empty object: its values read as undefined or "", and a check that
  // a key is absent passes as well, so such a check needs another beside it that proves the kesp
  // is there.
  QJsonObject kesp(const QString& project, qint64 id) {
    for (const QJsonValue& v : notes(project))
      if (v.toObject().value("id").toInteger() == id) return v.toObject();
    return {};
  }

  QJsonArray activity(const QString& project, qint64 id) { return kesp(project, id).value("comments").toArray(); }

  // Takes the name given to `addProject`, while requests use the name it returned; the tests keep
  // the two apart.
  QString folder(const QString& name) const { return sandbox.dir.path() + "/" + name; }

};

// Sorted by name, so that whole lists can be compared: "0001-shot.jpg" comes before "0001.json"
// because '-' sorts before '.'. A folder that does not exist gives an empty list, just like an
// empty one.
QStringList files(const QString& dir) { return QDir(dir).entryList(QDir::Files, QDir::Name); }

}  // namespace

TEST_F(BoardActions, StatusChangesLandInTheActivityWithWhoAndWhatAndOneEventEach) {
  const QString p = addProject("web");
  ASSERT_EQ(postKesp(p, {{"text", "Logo is blurry"}, {"image", dataUrl(kJpeg)}}), 1);
  // Opened after the kesp is posted and before its first change, so the events compared at the end
  // are those of the status changes alone.
  EventReader events(board->port());
  ASSERT_TRUE(events.opened());

  // The agent claims it, the person closes it, then sends it back as still
  // broken with a comment and a picture.
  Reply r = act(p, "status", {{"ids", QJsonArray{1}}, {"status", "progress"}, {"by", "agent"}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  r = act(p, "status", {{"ids", QJsonArray{1}}, {"status", "done"}, {"by", "you"}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(files(folder("web") + "/notes/done"), QStringList({"0001-shot.jpg", "0001.json"}));
  EXPECT_EQ(kesp(p, 1).value("shot").toString(), "notes/done/0001-shot.jpg");
  // The comment arrives with spaces and a line break around it and is stored trimmed. The picture
  // is just the three bytes "png": what counts is the media type in the data URL and that the
  // bytes come back unchanged.
  r = act(p, "status", {{"ids", QJsonArray{1}}, {"status", "todo"}, {"by", "you"}, {"comment", "  still blurry on retina \n"},
                        {"images", QJsonArray{dataUrl("png", "image/png")}}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  // Asking for the status it already has, with nothing to say, changes nothing.
  r = act(p, "status", {{"ids", QJsonArray{1}}, {"status", "todo"}, {"by", "you"}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();

  const QJsonObject k = kesp(p, 1);
  EXPECT_EQ(k.value("status").toString(), "todo");
  EXPECT_EQ(k.value("shot").toString(), "notes/inbox/0001-shot.jpg");
  const QJsonArray a = k.value("comments").toArray();
  ASSERT_EQ(a.size(), 3);
  struct Expected {
    const char* kind;
    const char* status;
    const char* text;
  };
  // Oldest entry first. An empty `text` here means that the entry must have no `text` key at all,
  // which the `contains` check below tells apart from a stored empty string; `toString()` gives ""
  // for both.
  const Expected expected[] = {{"agent", "progress", ""}, {"you", "done", ""}, {"you", "todo", "still blurry on retina"}};
  for (int i = 0; i < 3; ++i) {
    const QJsonObject e = a.at(i).toObject();
    EXPECT_EQ(e.value("by").toObject().value("kind").toString(), expected[i].kind) << i;
    EXPECT_EQ(e.value("status").toString(), expected[i].status) << i;
    EXPECT_EQ(e.value("text").toString(), expected[i].text) << i;
    EXPECT_EQ(e.contains("text"), *expected[i].text != 0) << i << ": a move without words stores no comment";
    EXPECT_FALSE(e.value("time").toString().isEmpty()) << i;
  }
  const QString picture = a.at(2).toObject().value("images").toArray().at(0).toString();
  // The name is built from the kesp's number, the place of the entry in the activity and the place
  // of the picture in that entry: kesp 1, third entry, first picture. It lies in the inbox since
  // the same request moved the kesp back there.
  EXPECT_EQ(picture, "notes/inbox/0001-comment3-1.png");
  EXPECT_EQ(readFile(folder("web") + "/" + picture), QByteArray("png"));

  // Events come over a connection of their own, so a reply to `act` does not mean its event has
  // been read yet; the lists are compared only after three have come in.
  ASSERT_TRUE(events.waitFor(3));
  EXPECT_EQ(events.types(), QStringList({"status", "status", "status"}));
  EXPECT_EQ(events.events().at(0), QJsonObject({{"type", "status"}, {"project", p}, {"id", 1}}));
}

TEST_F(BoardActions, CommentsTakeIdOrIdsAndKeepTheirPictures) {
  const QString p = addProject("app");
  postKesp(p, {{"text", "one"}});
  postKesp(p, {{"text", "two"}});

  // The kesp page sends one `id`; the other form sends `ids`.
  ASSERT_EQ(act(p, "comment", {{"id", 1}, {"text", "Looks off by 2px"}, {"by", "you"}}).status, 200);
  // Empty text is accepted here because pictures come with it; a comment with neither is refused
  // with 400, as the bad input test shows.
  ASSERT_EQ(act(p, "comment", {{"ids", QJsonArray{1, 2}}, {"text", ""}, {"by", "you"},
                               {"images", QJsonArray{dataUrl(kJpeg), dataUrl("gif", "image/gif")}}})
                .status,
            200);
  const QJsonArray one = activity(p, 1);
  ASSERT_EQ(one.size(), 2);
  EXPECT_EQ(one.at(0).toObject().value("text").toString(), "Looks off by 2px");
  // An entry has a `status` key only when it records a move. The test with two clients relies on
  // this to tell comments from status changes.
  EXPECT_FALSE(one.at(0).toObject().contains("status"));
  // Both pictures belong to the second entry, hence "comment2", and are numbered 1 and 2 within
  // it; the ending follows each picture's own type. For kesp 2 the same request makes the first
  // entry, so its copies are named "comment1".
  EXPECT_EQ(one.at(1).toObject().value("images").toArray(),
            QJsonArray({"notes/inbox/0001-comment2-1.jpg", "notes/inbox/0001-comment2-2.gif"}));
  // Each kesp keeps its own copy of the pictures.
  EXPECT_EQ(activity(p, 2).at(0).toObject().value("images").toArray().at(0).toString(), "notes/inbox/0002-comment1-1.jpg");
  EXPECT_EQ(readFile(folder("app") + "/notes/inbox/0002-comment1-1.jpg"), kJpeg);
}

TEST_F(BoardActions, EditsChangeOnlyTheNamedFieldsAndSayWhat) {
  const QString p = addProject("shop");
  postKesp(p, {{"text", "Price wraps\nOn narrow screens"}, {"tag", "ui"}, {"priority", 3}});

  struct Case {
    QJsonObject fields;
    QString key;
    QJsonValue value;  // Undefined: the key is gone
    QString event;
  };
  // The cases run in order on one kesp and build on each other: the priority goes from 3 to 1 and
  // is then removed, and the owner is set before it is cleared. Each case has to change something,
  // because the loop expects one new entry per case; a case that repeats the current value would
  // fail there.
  const Case cases[] = {
      {{{"title", "Price label wraps"}}, "title", "Price label wraps", "changed the title"},
      {{{"text", "Only below 400px"}}, "text", "Only below 400px", "changed the description"},
      {{{"priority", 1}}, "priority", 1, "set the priority to urgent"},
      {{{"priority", 0}}, "priority", QJsonValue::Undefined, "removed the priority"},
      {{{"tag", "  layout "}}, "tag", "layout", "tagged it #layout"},
      {{{"tag", ""}}, "tag", QJsonValue::Undefined, "removed the tag"},
      {{{"kind", "bug"}}, "kind", "bug", "marked it as a bug"},
      {{{"theme", " Checkout "}}, "theme", "Checkout", "put it under the theme Checkout"},
      {{{"owner", "Ann"}}, "owner", "Ann", "gave it to Ann"},
      {{{"owner", QJsonValue::Null}}, "owner", QJsonValue::Undefined, "removed the owner"},
      {{{"keepLocal", true}}, "keepLocal", true, "kept it on this computer"},
  };
  // Starts at 0, as posting a kesp leaves no entry in its activity. After the eleven cases it is
  // 11, which the edit that changes nothing is compared with.
  qsizetype entries = 0;
  for (const Case& c : cases) {
    QJsonObject body = c.fields;
    body.insert("id", 1);
    const Reply r = act(p, "edit", body);
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
    const QJsonObject k = kesp(p, 1);
    // A key that is absent reads as undefined, so the removal cases pass only when the key is
    // really gone; a stored null, 0 or "" would not be equal to it.
    EXPECT_EQ(k.value(c.key), c.value) << c.key.toStdString();
    const QJsonArray a = k.value("comments").toArray();
    ASSERT_EQ(a.size(), ++entries) << c.key.toStdString();
    EXPECT_EQ(a.last().toObject().value("event").toString(), c.event);
    // The body names no `by`, so this also shows that an edit without one is put down to the
    // person.
    EXPECT_EQ(a.last().toObject().value("by").toObject().value("kind").toString(), "you");
  }
  // The other fields stayed as they were.
  EXPECT_EQ(kesp(p, 1).value("status").toString(), "todo");
  // Setting what is already there records nothing.
  ASSERT_EQ(act(p, "edit", {{"id", 1}, {"kind", "bug"}}).status, 200);
  EXPECT_EQ(activity(p, 1).size(), entries);
  // Two fields in one edit make one entry.
  ASSERT_EQ(act(p, "edit", {{"id", 1}, {"title", "T"}, {"kind", "feature"}}).status, 200);
  // The order of the phrases is the board's own: `QJsonObject` keeps its keys sorted, so `kind`
  // stands before `title` in the body, yet the title is named first.
  EXPECT_EQ(activity(p, 1).last().toObject().value("event").toString(), "changed the title, marked it as a feature");
}

TEST_F(BoardActions, DeleteRemovesTheRecordAndItsFiles) {
  const QString p = addProject("del");
  postKesp(p, {{"text", "one"}, {"image", dataUrl(kJpeg)}});
  postKesp(p, {{"text", "two"}});
  // Puts kesp 2 into the done folder, so that the one delete below has to clear files from both
  // folders.
  ASSERT_EQ(act(p, "status", {{"ids", QJsonArray{2}}, {"status", "done"}}).status, 200);
  const Reply r = act(p, "delete", {{"ids", QJsonArray{1, 2}}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_TRUE(notes(p).isEmpty());
  EXPECT_TRUE(files(folder("del") + "/notes/inbox").isEmpty());
  EXPECT_TRUE(files(folder("del") + "/notes/done").isEmpty());
  // A deleted kesp's number is not given out again.
  EXPECT_EQ(postKesp(p, {{"text", "three"}}), 3);
}

TEST_F(BoardActions, DetachRemovesOneCaptureWithOrWithoutTheKespNumber) {
  const QString p = addProject("cap");
  postKesp(p, {{"text", "crash"}});
  // A post to the project's own address with `attachTo` adds a capture to that kesp rather than
  // making a new one; `attached` in the reply tells the two outcomes apart.
  const auto attach = [&](const QByteArray& picture) {
    const Reply r = board->post("/__notes/p/" + p + "/", {{"attachTo", 1}, {"text", "again"}, {"image", dataUrl(picture)}});
    EXPECT_EQ(r.object().value("attached"), QJsonValue(true)) << r.body.toStdString();
  };
  attach("first");
  attach("second");
  QJsonArray captures = kesp(p, 1).value("captures").toArray();
  ASSERT_EQ(captures.size(), 2);
  // Captures are named by `uid` in requests, since their places in the array shift when one is
  // removed: the second capture is at index 0 after the first detach.
  const QString first = captures.at(0).toObject().value("uid").toString();
  const QString second = captures.at(1).toObject().value("uid").toString();
  const QString firstShot = captures.at(0).toObject().value("shot").toString();
  ASSERT_TRUE(QFileInfo::exists(folder("cap") + "/" + firstShot));

  Reply r = act(p, "detach", {{"id", 1}, {"uid", first}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  captures = kesp(p, 1).value("captures").toArray();
  ASSERT_EQ(captures.size(), 1);
  EXPECT_EQ(captures.at(0).toObject().value("uid").toString(), second);
  EXPECT_FALSE(QFileInfo::exists(folder("cap") + "/" + firstShot));
  const QString secondShot = captures.at(0).toObject().value("shot").toString();
  EXPECT_EQ(readFile(folder("cap") + "/" + secondShot), QByteArray("second"));
  // A capture attached now gets files of its own, not those of one still there.
  attach("third");
  captures = kesp(p, 1).value("captures").toArray();
  ASSERT_EQ(captures.size(), 2);
  const QString thirdShot = captures.at(1).toObject().value("shot").toString();
  // One capture is left here and its file carries the number 2. Numbering by how many there are
  // would give 1 + 1 = 2 again and write over that file, so the bytes of both are compared as well
  // as the names.
  EXPECT_NE(thirdShot, secondShot);
  EXPECT_EQ(readFile(folder("cap") + "/" + secondShot), QByteArray("second"));
  EXPECT_EQ(readFile(folder("cap") + "/" + thirdShot), QByteArray("third"));
  ASSERT_EQ(act(p, "detach", {{"id", 1}, {"uid", captures.at(1).toObject().value("uid").toString()}}).status, 200);

  // Without `id` the board finds the kesp that holds the capture.
  r = act(p, "detach", {{"uid", second}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  // With the last capture gone the `captures` key goes too, rather than staying as an empty array,
  // and only the record is left in the folder.
  EXPECT_FALSE(kesp(p, 1).contains("captures"));
  EXPECT_EQ(files(folder("cap") + "/notes/inbox"), QStringList({"0001.json"}));
  const QJsonArray a = activity(p, 1);
  EXPECT_EQ(a.last().toObject().value("event").toString(), "removed a capture");

  // The `uid` no longer belongs to a capture, so it is not found whether the board searches for
  // its kesp or is told which one to look in.
  EXPECT_EQ(act(p, "detach", {{"uid", second}}).status, 404);
  EXPECT_EQ(act(p, "detach", {{"id", 1}, {"uid", second}}).status, 404);
}

TEST_F(BoardActions, TypedTextDoesNotNumberCaptureFiles) {
  const QString p = addProject("captext");
  postKesp(p, {{"text", "crash"}});
  // Text that reads like one of the board's file names, with a number no
  // capture could have, leaves the numbering to the captures themselves.
  for (const char* text : {"see /0001-c9223372036854775806-shot.jpg", "again"}) {
    const Reply r = board->post("/__notes/p/" + p + "/", {{"attachTo", 1}, {"text", text}, {"image", dataUrl("x")}});
    ASSERT_EQ(r.status, 200) << r.body.toStdString();
  }
  const QJsonArray captures = kesp(p, 1).value("captures").toArray();
  ASSERT_EQ(captures.size(), 2);
  // The second capture is number 2. Taking the highest number found anywhere in the record would
  // carry on from the typed one, which is one below the largest signed 64-bit value.
  EXPECT_EQ(captures.at(1).toObject().value("shot").toString(), "notes/inbox/0001-c2-shot.jpg");
}

TEST_F(BoardActions, RepeatedNumbersActOnceInTheOrderSent) {
  const QString p = addProject("repeat");
  for (const char* text : {"one", "two", "three"}) postKesp(p, {{"text", text}});
  // `ids` and `id` are sent together and name kesp 3 three times. Each number counts where it
  // first appears, so the list 3, 1, 3, 1 and then 3 comes down to 3, 1, and each kesp gets a
  // single entry.
  const Reply r = act(p, "status", {{"ids", QJsonArray{3, 1, 3, 1}}, {"id", 3}, {"status", "progress"}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(r.object().value("ids").toArray(), QJsonArray({3, 1}));
  EXPECT_EQ(activity(p, 3).size(), 1);
  EXPECT_EQ(kesp(p, 2).value("status").toString(), "todo");
}

TEST_F(BoardActions, ApproveAndDismissSuggestedKesps) {
  const QString p = addProject("sugg");
  // Suggested kesps reach the board by themselves, not from the person.
  postKesp(p, {{"text", "maybe a bug"}, {"status", "suggested"}});
  postKesp(p, {{"text", "noise"}, {"status", "suggested"}});

  Reply r = act(p, "approve", {{"ids", QJsonArray{1}}, {"by", "you"}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(kesp(p, 1).value("status").toString(), "todo");
  EXPECT_EQ(activity(p, 1).last().toObject().value("event").toString(), "approved it");
  // Approving what is no longer suggested is refused and changes nothing.
  r = act(p, "approve", {{"ids", QJsonArray{1}}, {"by", "you"}});
  // 409 is for a kesp that exists but is in the wrong state, apart from 404 for an unknown number
  // and 400 for a malformed request.
  EXPECT_EQ(r.status, 409);
  EXPECT_FALSE(r.error().isEmpty());
  EXPECT_EQ(activity(p, 1).size(), 1);

  // The board window sends `id`, another client `ids`: both dismiss.
  r = act(p, "dismiss", {{"id", 2}, {"reason", "  works as intended "}, {"by", "you"}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  QJsonObject k = kesp(p, 2);
  EXPECT_EQ(k.value("status").toString(), "canceled");
  // The trimmed reason is kept twice: in `dismissed` on the kesp and as the text of the activity
  // entry. A canceled kesp is filed in the done folder.
  EXPECT_EQ(k.value("dismissed").toString(), "works as intended");
  EXPECT_EQ(k.value("comments").toArray().last().toObject().value("text").toString(), "works as intended");
  EXPECT_TRUE(QFileInfo::exists(folder("sugg") + "/notes/done/0002.json"));
  r = act(p, "dismiss", {{"ids", QJsonArray{1}}, {"reason", "duplicate"}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(kesp(p, 1).value("dismissed").toString(), "duplicate");
}

TEST_F(BoardActions, MoveRenumbersTheKespWithItsFilesInTheOtherProject) {
  const QString from = addProject("from");
  const QString to = addProject("to");
  // Two kesps are in the target first, so the moved one must become 3; in an empty project it
  // would get 1 again and a missing renumbering would not show.
  postKesp(to, {{"text", "already there"}});
  postKesp(to, {{"text", "also there"}});
  postKesp(from, {{"text", "wrong project"}, {"image", dataUrl(kJpeg)}});
  postKesp(from, {{"text", "stays"}});
  ASSERT_EQ(act(from, "comment", {{"id", 1}, {"text", "belongs to the other app"}}).status, 200);
  EventReader events(board->port());
  ASSERT_TRUE(events.opened());

  const Reply r = act(from, "move", {{"ids", QJsonArray{1}}, {"to", to}, {"by", "you"}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(r.object().value("moved").toArray(), QJsonArray({QJsonObject{{"from", 1}, {"to", 3}}}));

  const QJsonArray left = notes(from);
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left.at(0).toObject().value("id"), QJsonValue(2));
  // The kesp left behind keeps its number 2, and neither the record nor the picture of the moved
  // one stays here.
  EXPECT_EQ(files(folder("from") + "/notes/inbox"), QStringList({"0002.json"}));

  const QJsonObject moved = kesp(to, 3);
  EXPECT_EQ(moved.value("text").toString(), "wrong project");
  EXPECT_EQ(moved.value("shot").toString(), "notes/inbox/0003-shot.jpg");
  EXPECT_EQ(readFile(folder("to") + "/notes/inbox/0003-shot.jpg"), kJpeg);
  const QJsonArray a = moved.value("comments").toArray();
  ASSERT_EQ(a.size(), 2);
  EXPECT_EQ(a.at(0).toObject().value("text").toString(), "belongs to the other app");
  // The second "from" is the name of the source project. The earlier comment moves along unchanged
  // and this entry is added after it, with the number the kesp had before.
  EXPECT_EQ(a.at(1).toObject().value("event").toString(), "moved it here from from, where it was KESP-1");
  // The served file is the moved one, and the target's numbering goes on.
  EXPECT_EQ(board->get("/__notes/p/" + to + "/file/inbox/0003-shot.jpg").body, kJpeg);
  EXPECT_EQ(postKesp(to, {{"text", "next"}}), 4);
  ASSERT_TRUE(events.waitFor(1));
  // A move gives one event, filed under the source project and the old number; `to` and `newId`
  // tell a listener where the kesp is now.
  EXPECT_EQ(events.events().at(0), QJsonObject({{"type", "moved"}, {"project", from}, {"id", 1}, {"to", to}, {"newId", 3}}));
}

TEST_F(BoardActions, SavedViewsAreStoredWholeAndListed) {
  const QString p = addProject("views");
  // The second view has no `query`; it is accepted and stored with an empty one, as `stored` below
  // expects. A view without a `name` is refused in the bad input test.
  const QJsonArray list{QJsonObject{{"name", "Urgent UI"}, {"query", "priority:urgent tag:ui"}},
                        QJsonObject{{"name", "Mine"}}};
  Reply r = act(p, "views", {{"views", list}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  const QJsonArray stored{QJsonObject{{"name", "Urgent UI"}, {"query", "priority:urgent tag:ui"}},
                          QJsonObject{{"name", "Mine"}, {"query", ""}}};
  EXPECT_EQ(r.object().value("views").toArray(), stored);
  EXPECT_EQ(board->get("/__notes/p/" + p + "/list").object().value("views").toArray(), stored);
  // The whole list replaces the old one.
  r = act(p, "views", {{"views", QJsonArray{}}});
  EXPECT_EQ(r.object().value("views").toArray(), QJsonArray());
  EXPECT_EQ(board->get("/__notes/p/" + p + "/list").object().value("views").toArray(), QJsonArray());
}

TEST_F(BoardActions, BadInputGetsAJsonErrorAndChangesNothing) {
  const QString p = addProject("strict");
  const QString other = addProject("other");
  postKesp(p, {{"text", "target"}, {"status", "suggested"}});
  // The raw body is compared again after all the cases, so even a new activity entry or a changed
  // order would show.
  const QByteArray listBefore = board->get("/__notes/p/" + p + "/list").body;

  struct Case {
    const char* action;
    QJsonObject body;
    int status;
  };
  // The request naming kesps 1 and 9 must leave kesp 1 alone although it exists: the whole request
  // is refused when one number is unknown. For a move, an unknown project is 404, while the kesp's
  // own project or a name that reads like a path is 400.
  const Case cases[] = {
      {"status", {{"ids", QJsonArray{9}}, {"status", "done"}}, 404},
      {"status", {{"ids", QJsonArray{1, 9}}, {"status", "done"}}, 404},
      {"status", {{"ids", QJsonArray{1}}, {"status", "finished"}}, 400},
      {"status", {{"ids", QJsonArray{1}}, {"status", "Done"}}, 400},
      {"status", {{"ids", QJsonArray{1}}}, 400},
      {"status", {{"ids", QJsonArray{"1"}}, {"status", "done"}}, 400},
      {"status", {{"ids", QJsonArray{1}}, {"status", "todo"}, {"images", QJsonArray{"not a data url"}}}, 400},
      {"status", {{"ids", QJsonArray{1}}, {"status", "todo"}, {"by", "someone"}}, 400},
      {"comment", {{"id", 1}, {"text", "   "}}, 400},
      {"comment", {{"id", 1}}, 400},
      {"comment", {{"id", 9}, {"text", "hi"}}, 404},
      {"comment", {{"id", 1}, {"text", "hi"}, {"images", QJsonArray{dataUrl("x", "video/mp4")}}}, 400},
      {"comment", {{"id", 1}, {"text", "hi"}, {"images", QJsonArray{"data:image/png;base64,@@@"}}}, 400},
      {"comment", {{"id", 1}, {"text", "hi"}, {"images", dataUrl(kJpeg)}}, 400},
      {"edit", {{"id", 1}, {"priority", 7}}, 400},
      {"edit", {{"id", 1}, {"kind", "Bug"}}, 400},
      {"edit", {{"id", 1}, {"status", "done"}}, 400},
      {"edit", {{"id", 1}, {"title", 5}}, 400},
      {"edit", {{"id", 1}}, 400},
      {"edit", {{"id", 9}, {"title", "x"}}, 404},
      {"delete", {{"ids", QJsonArray{1, 9}}}, 404},
      {"delete", {{"ids", QJsonArray{}}}, 400},
      {"detach", {{"id", 1}}, 400},
      {"dismiss", {{"id", 1}, {"reason", " \n "}}, 400},
      {"dismiss", {{"id", 9}, {"reason", "no"}}, 404},
      {"approve", {{"ids", QJsonArray{9}}}, 404},
      {"move", {{"ids", QJsonArray{1}}, {"to", p}}, 400},
      {"move", {{"ids", QJsonArray{1}}, {"to", "nowhere"}}, 404},
      {"move", {{"ids", QJsonArray{1}}, {"to", "../other"}}, 400},
      {"move", {{"ids", QJsonArray{9}}, {"to", other}}, 404},
      {"move", {{"ids", QJsonArray{1}}}, 400},
      {"views", {{"views", QJsonArray{QJsonObject{{"query", "tag:ui"}}}}}, 400},
      {"views", {{"views", "tag:ui"}}, 400},
      {"proof", {{"id", 1}, {"text", "fixed"}, {"verdict", "great"}}, 400},
      {"proof", {{"id", 1}, {"text", "fixed"}, {"shot", "http://example.com/a.png"}}, 400},
      {"proof", {{"id", 1}, {"text", "fixed"}, {"clip", dataUrl(kJpeg)}}, 400},
      {"proof", {{"id", 1}}, 400},
  };
  for (const Case& c : cases) {
    const Reply r = act(p, c.action, c.body);
    // Names the action and its body in a failure message, as the loop alone would not tell which
    // case failed.
    const std::string what = std::string(c.action) + " " + QJsonDocument(c.body).toJson(QJsonDocument::Compact).toStdString();
    EXPECT_EQ(r.status, c.status) << what << " -> " << r.body.toStdString();
    EXPECT_FALSE(r.error().isEmpty()) << what;
  }
  EXPECT_EQ(board->get("/__notes/p/" + p + "/list").body, listBefore);
  EXPECT_TRUE(notes(other).isEmpty());
  EXPECT_EQ(files(folder("strict") + "/notes/inbox"), QStringList({"0001.json"}));
  EXPECT_EQ(act("nowhere", "status", {{"ids", QJsonArray{1}}, {"status", "done"}}).status, 404);
}

TEST_F(BoardActions, ConcurrentChangesFromTwoClientsAllLand) {
  const QString p = addProject("busy");
  postKesp(p, {{"text", "hot kesp"}});
  constexpr int kEach = 15;
  std::vector<std::thread> clients;
  // One client comments while the other edits and changes the status: no
  // change may be lost to a record rewritten from a stale copy.
  clients.emplace_back([&] {
    // Replies are not looked at inside the threads; a request that failed or was overwritten shows
    // in the counts at the end.
    for (int i = 0; i < kEach; ++i) act(p, "comment", {{"id", 1}, {"text", QString("note %1").arg(i)}});
  });
  clients.emplace_back([&] {
    for (int i = 0; i < kEach; ++i) {
      act(p, "edit", {{"id", 1}, {"owner", QString("owner %1").arg(i)}});
      act(p, "status", {{"ids", QJsonArray{1}}, {"status", i % 2 ? "todo" : "progress"}});
    }
  });
  for (auto& t : clients) t.join();
  const QJsonObject k = kesp(p, 1);
  const QJsonArray a = k.value("comments").toArray();
  int comments = 0, edits = 0, moves = 0;
  for (const QJsonValue& v : a) {
    const QJsonObject e = v.toObject();
    // `status` is looked at first, then `event`, and what has neither is a comment. All three
    // counts must reach 15, 45 entries in total.
    if (e.contains("status"))
      ++moves;
    else if (e.contains("event"))
      ++edits;
    else
      ++comments;
  }
  EXPECT_EQ(comments, kEach);
  EXPECT_EQ(edits, kEach);
  EXPECT_EQ(moves, kEach);
  // Owner and status are set by one client, one request after the other, so their final values are
  // known however the comments fall in between: the last round is i = 14, giving "owner 14" and,
  // as 14 is even, "progress".
  EXPECT_EQ(k.value("owner").toString(), QString("owner %1").arg(kEach - 1));
  EXPECT_EQ(k.value("status").toString(), (kEach - 1) % 2 ? "todo" : "progress");
  // And the same on disk.
  const QJsonObject onDisk = QJsonDocument::fromJson(readFile(folder("busy") + "/notes/inbox/0001.json")).object();
  // A kesp in "progress" is still filed in the inbox, so its record is read from there; it must
  // hold as many entries as the board served.
  EXPECT_EQ(onDisk.value("comments").toArray().size(), a.size());
}
