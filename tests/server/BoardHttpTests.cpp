// The real board program over HTTP: projects, kesps, lists, tags, files,
// the event stream, and what it refuses.

#include "BoardTestSupport.h"
#include "records/BoardRecords.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace boardtest;

namespace {

// Fixture for the tests that talk to a running board; it adds a way to look at one project's entry
// in the project list.
class BoardHttp : public BoardTest {
 protected:
  // Asks the board anew on each call, so counts and flags are those of the moment. An id that is
  // not listed gives an empty object, whose fields all read as undefined.
  QJsonObject projectEntry(const QString& id) {
    for (const QJsonValue& v : board->get("/__notes/projects").object().value("projects").toArray())
      if (v.toObject().value("id").toString() == id) return v.toObject();
    return {};
  }

};

// Hidden files are included, so a leftover under a dot name would also make an "is empty" check
// fail.
QStringList entryFiles(const QString& folder) { return QDir(folder).entryList(QDir::Files | QDir::Hidden); }

}  // namespace

TEST_F(BoardHttp, AddsListsAndRemovesProjects) {
  EXPECT_EQ(board->get("/__notes/projects").object(), QJsonObject({{"projects", QJsonArray()}}));

  const QString web = addProject("Web App");
  EXPECT_EQ(web, "web-app");
  EXPECT_TRUE(QFileInfo(sandbox.dir.path() + "/Web App/notes/inbox").isDir());

  // A named project: its folder under "spaces" is made when the client
  // could not make it.
  const QString spaced = sandbox.data() + "/spaces/ideas";
  // The blanks around the name are meant to be trimmed: "  Ideas  " becomes the id "ideas", not
  // one with dashes or spaces at its ends.
  Reply r = board->post("/__notes/projects/add", {{"path", spaced}, {"name", "  Ideas  "}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(r.object().value("id").toString(), "ideas");
  EXPECT_TRUE(QFileInfo(spaced + "/notes").isDir());

  // The same folder again: the project it already is.
  r = board->post("/__notes/projects/add", {{"path", sandbox.dir.path() + "/Web App/"}});
  // The path differs from the first one by its trailing slash only, so folders have to be compared
  // after cleaning. A plain text comparison would make a second project here.
  EXPECT_EQ(r.object().value("id").toString(), "web-app");
  EXPECT_TRUE(r.object().value("message").isString());

  const QJsonObject reply = board->get("/__notes/projects").object();
  const QJsonArray projects = reply.value("projects").toArray();
  ASSERT_EQ(projects.size(), 2);
  const QJsonObject first = projects.at(0).toObject();
  EXPECT_EQ(first.value("name").toString(), "Web App");
  // The board reports the resolved path. Where the temporary folder is itself reached through a
  // link, the sandbox's own path would not match.
  EXPECT_EQ(first.value("dir").toString(), QFileInfo(sandbox.dir.path() + "/Web App").canonicalFilePath() + "/notes");
  for (const char* key : {"open", "review", "suggested"}) EXPECT_EQ(first.value(key), QJsonValue(0)) << key;
  EXPECT_EQ(first.value("missing"), QJsonValue(false));
  EXPECT_TRUE(first.value("urls").isArray());
  EXPECT_TRUE(first.value("aliases").isArray());
  // The field is absent, not an empty list, for a project that has not been given tags; setting an
  // empty list later does give an empty one.
  EXPECT_FALSE(first.contains("tags"));
  EXPECT_EQ(reply.value("default").toString(), "web-app");

  r = board->post("/__notes/projects/remove", {{"id", "ideas"}});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(board->get("/__notes/projects").object().value("projects").toArray().size(), 1);
  // Its kesps stay on disk.
  EXPECT_TRUE(QFileInfo(spaced + "/notes").isDir());

  // A project whose folder went away is listed as missing.
  QDir(sandbox.dir.path() + "/Web App").removeRecursively();
  EXPECT_EQ(projectEntry("web-app").value("missing"), QJsonValue(true));
  r = board->post("/__notes/p/web-app/", {{"text", "x"}});
  // Only an error text is required here, so the test leaves open which status a save into a
  // vanished folder gets.
  EXPECT_FALSE(r.error().isEmpty());
}

TEST_F(BoardHttp, GuessesTheProjectFromFoldersAndWhatItWasTaught) {
  const QString api = addProject("api");
  const QString site = addProject("site");
  const QString nested = sandbox.folder("site/packages/ui");
  const Reply added = board->post("/__notes/projects/add", {{"path", nested}, {"name", "UI kit"}});
  const QString ui = added.object().value("id").toString();

  // Gives the raw value, so that "no guess" (the field is absent, undefined) can be told from a
  // guess that is an empty text.
  auto guess = [&](const QString& query) {
    return board->get("/__notes/projects?" + query).object().value("guess");
  };
  // Addresses and paths hold characters such as ":" and "/", and could hold "&", which would split
  // the query if it were not encoded.
  const auto enc = [](const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); };
  // This test makes no "src" folder, so the guess has to come from the path's text lying below a
  // project's folder.
  EXPECT_EQ(guess("cwd=" + enc(sandbox.dir.path() + "/api/src")), QJsonValue(api));
  EXPECT_EQ(guess("cwd=" + enc(nested + "/button")), QJsonValue(ui));  // the deepest folder wins
  EXPECT_EQ(guess("file=" + enc(sandbox.dir.path() + "/site/video.mp4")), QJsonValue(site));
  // Nothing has been taught yet. This makes the later guess for the same application proof that
  // the teaching caused it.
  EXPECT_TRUE(guess("app=org.chromium.Chromium").isUndefined());

  // One call teaches two things about the site project: its application and its address. The
  // checks below ask for each of them separately.
  ASSERT_EQ(board->post("/__notes/projects/remember",
                        {{"id", site}, {"app", "org.chromium.Chromium"}, {"url", "http://localhost:3000/login"}})
                .status,
            200);
  ASSERT_EQ(board->post("/__notes/projects/remember", {{"id", api}, {"app", "org.gnome.Terminal"}, {"title", "api logs"}}).status,
            200);
  // Taught with /login and asked with /other: scheme, host and port decide, not the page. The next
  // check changes only the port, 3000 to 4000, and must find nothing.
  EXPECT_EQ(guess("url=" + enc("http://localhost:3000/other")), QJsonValue(site));
  EXPECT_TRUE(guess("url=" + enc("http://localhost:4000/")).isUndefined());
  EXPECT_EQ(guess("app=org.chromium.Chromium"), QJsonValue(site));
  EXPECT_EQ(guess("app=org.gnome.Terminal&title=" + enc("api logs")), QJsonValue(api));
  // What was taught about a site shows as one of the project's addresses.
  EXPECT_EQ(projectEntry(site).value("urls").toArray(), QJsonArray({"http://localhost:3000"}));
  EXPECT_EQ(board->get("/__notes/projects").object().value("default"), QJsonValue(api));

  const Reply unknown = board->post("/__notes/projects/remember", {{"id", "nope"}, {"app", "x"}});
  EXPECT_EQ(unknown.status, 404);
  EXPECT_FALSE(unknown.error().isEmpty());

  // Saves from a picture opened as a data: address, under an endless title,
  // teach the application; the project list does not grow by megabytes each.
  const QString picture = "data:image/png;base64," + QString(2'000'000, 'A');
  // One address kept whole would already bring 2,000,000 characters, far past the 65,536 bytes
  // allowed below; three rounds would bring three times that. Each save must still succeed.
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(board->post("/__notes/projects/remember",
                          {{"id", api}, {"app", "org.gnome.Loupe"}, {"url", picture}, {"title", QString(20'000, 't')}})
                  .status,
              200);
  }
  EXPECT_LT(QFileInfo(sandbox.data() + "/projects.json").size(), 64 * 1024);
  EXPECT_EQ(guess("app=org.gnome.Loupe"), QJsonValue(api));
  // What was learned before the oversized saves has to survive them.
  EXPECT_EQ(guess("url=" + enc("http://localhost:3000/other")), QJsonValue(site));
}

TEST_F(BoardHttp, PostedKespBecomesARecordWithFilesAndIsListed) {
  const QString p = addProject("shop");
  const QByteArray jpeg("\xFF\xD8\xFFjpeg-bytes", 13);
  const QByteArray mp4("....ftypmp42", 12);
  // Carries every kind of attachment at once: two pictures, a clip, two pasted pictures and a
  // frame. The checks below follow each kind into its own file name.
  const QJsonObject body{{"text", "Checkout button is grey\nIt should be green"},
                         {"screen", "Firefox"},
                         {"area", "Checkout"},
                         {"url", "http://localhost:3000/checkout"},
                         {"tag", "ui"},
                         {"priority", 2},
                         {"point", QJsonObject{{"x", 10}, {"y", 20}, {"vw", 800}, {"vh", 600}}},
                         {"context", QJsonObject{{"bundleId", "org.mozilla.firefox"}, {"cwd", "/code/shop"}}},
                         {"image", dataUrl(jpeg)},
                         {"imageFull", dataUrl(jpeg)},
                         {"clip", dataUrl(mp4, "video/mp4")},
                         {"pasted", QJsonArray{dataUrl("png-1", "image/png"), dataUrl("png-2", "image/png")}},
                         {"frames", QJsonArray{QJsonObject{{"t", 1.5}, {"image", dataUrl(jpeg)}, {"said", "here"}}}}};
  EXPECT_EQ(postKesp(p, body), 1);
  // This kesp takes number 2 but goes to the backlog, which does not count as open: the project
  // list further down must show one open kesp, not two.
  EXPECT_EQ(postKesp(p, {{"text", "second"}, {"status", "backlog"}}), 2);

  const QJsonArray list = notes(p);
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list.at(0).toObject().value("id"), QJsonValue(2));  // newest first
  const QJsonObject k = list.at(1).toObject();
  EXPECT_EQ(k.value("status").toString(), "todo");
  // File names join the number padded to four digits, the kind and an ending that follows the
  // media type. For kesp 1 that gives 0001-shot.jpg, 0001-clip.mp4 for video/mp4 and
  // 0001-paste2.png for image/png.
  EXPECT_EQ(k.value("shot").toString(), "notes/inbox/0001-shot.jpg");
  EXPECT_EQ(k.value("shotFull").toString(), "notes/inbox/0001-full.jpg");
  EXPECT_EQ(k.value("clip").toString(), "notes/inbox/0001-clip.mp4");
  EXPECT_EQ(k.value("paste2").toString(), "notes/inbox/0001-paste2.png");
  EXPECT_EQ(k.value("frames").toArray().at(0).toObject().value("shot").toString(), "notes/inbox/0001-frame01.jpg");
  // The sent data has moved out into files and the record keeps only their paths. Left in, every
  // list would carry the pictures again as Base64.
  EXPECT_FALSE(k.contains("image"));
  EXPECT_FALSE(k.contains("pasted"));
  EXPECT_TRUE(k.value("time").isString());
  // The request named no sender, so this is the value the board fills in by itself.
  EXPECT_EQ(k.value("by").toObject().value("kind").toString(), "you");
  EXPECT_TRUE(k.value("comments").isArray());

  const QString folder = sandbox.dir.path() + "/shop/";
  // Compares the bytes on disk with those sent, which covers the whole way through Base64 and
  // back.
  EXPECT_EQ(readFile(folder + "notes/inbox/0001-shot.jpg"), jpeg);
  EXPECT_EQ(readFile(folder + "notes/inbox/0001-clip.mp4"), mp4);
  // Reads the record straight from disk, so the list cannot pass by answering from memory alone.
  const QJsonObject onDisk = QJsonDocument::fromJson(readFile(folder + "notes/inbox/0001.json")).object();
  EXPECT_EQ(onDisk.value("text"), k.value("text"));

  // The counts of the project list follow the kesps.
  EXPECT_EQ(projectEntry(p).value("open"), QJsonValue(1));

  // Served back under the file route, with the client's "notes/" dropped.
  const Reply shot = board->get("/__notes/p/" + p + "/file/inbox/0001-shot.jpg?v=1");
  // The request ended in "?v=1"; the query must not become part of the file name that is looked
  // up.
  EXPECT_EQ(shot.status, 200);
  EXPECT_EQ(shot.body, jpeg);
  EXPECT_EQ(shot.contentType(), "image/jpeg");
  EXPECT_EQ(board->get("/__notes/p/" + p + "/file/inbox/0001-clip.mp4").contentType(), "video/mp4");
  EXPECT_EQ(board->get("/__notes/p/" + p + "/file/inbox/0001-paste1.png").contentType(), "image/png");
}

TEST_F(BoardHttp, AttachingAddsACaptureToTheKespAndSaysSo) {
  const QString p = addProject("app");
  ASSERT_EQ(postKesp(p, {{"text", "crash on save"}}), 1);
  const Reply r = board->post("/__notes/p/" + p + "/", {{"text", "again, with a picture"},
                                                        {"attachTo", 1},
                                                        {"priority", 1},
                                                        {"image", dataUrl("pic")}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  // The comparison is exact: the answer gives the number of the kesp attached to, here 1, and not
  // a new number.
  EXPECT_EQ(r.object(), QJsonObject({{"id", 1}, {"attached", true}}));
  const QJsonObject k = notes(p).at(0).toObject();
  ASSERT_EQ(notes(p).size(), 1);
  const QJsonObject capture = k.value("captures").toArray().at(0).toObject();
  EXPECT_EQ(capture.value("text").toString(), "again, with a picture");
  // A capture's files carry the kesp's number and the capture's place, "c1" for the first, so they
  // cannot overwrite the kesp's own 0001-shot.jpg.
  EXPECT_EQ(capture.value("shot").toString(), "notes/inbox/0001-c1-shot.jpg");
  EXPECT_TRUE(capture.value("uid").toString().startsWith("cap-"));
  EXPECT_FALSE(k.contains("priority"));  // the capture's priority does not change the kesp
  EXPECT_EQ(k.value("comments").toArray().at(0).toObject().value("event").toString(), "attached a capture");

  // Number 9 does not exist. The save is refused and does not quietly become a new kesp.
  const Reply missing = board->post("/__notes/p/" + p + "/", {{"text", "x"}, {"attachTo", 9}});
  EXPECT_EQ(missing.status, 404);
  EXPECT_FALSE(missing.error().isEmpty());
}

// The note hands over one entry per pasted picture, empty for a picture
// whose marker the user deleted, so that marker n names picture n.
TEST_F(BoardHttp, PastedPicturesKeepTheirPlacesAroundDeletedOnes) {
  const QString p = addProject("pastes");
  const QString png = dataUrl("png", "image/png");
  ASSERT_EQ(postKesp(p, {{"text", "[image 1] and [image 3]"}, {"pasted", QJsonArray{png, "", png}}}), 1);
  const QJsonObject k = notes(p).at(0).toObject();
  EXPECT_EQ(k.value("paste1").toString(), "notes/inbox/0001-paste1.png");
  // The place is kept as an empty text. An absent field would be undefined and compare unequal,
  // and the third picture could no longer be told from a second.
  EXPECT_EQ(k.value("paste2"), QJsonValue(QString()));
  EXPECT_EQ(k.value("paste3").toString(), "notes/inbox/0001-paste3.png");
  // Reads the served record back with the board's own record parser, to show that the gap also
  // survives reading: three entries, the middle one empty.
  const auto read = BNote::parse(k, std::nullopt);
  ASSERT_TRUE(read);
  EXPECT_EQ((*read)->more->pasted, (QStringList{"notes/inbox/0001-paste1.png", "", "notes/inbox/0001-paste3.png"}));
  EXPECT_EQ(board->get("/__notes/p/" + p + "/file/inbox/0001-paste3.png").status, 200);

  const Reply attached = board->post("/__notes/p/" + p + "/", {{"text", "again"}, {"attachTo", 1}, {"pasted", QJsonArray{"", png}}});
  ASSERT_EQ(attached.status, 200) << attached.body.toStdString();
  const QJsonObject capture = notes(p).at(0).toObject().value("captures").toArray().at(0).toObject();
  // A capture keeps its pasted pictures in one list, not in numbered fields. The file is called
  // paste2 after its place, although it is the only picture sent.
  EXPECT_EQ(capture.value("pasted"), QJsonValue(QJsonArray{"", "notes/inbox/0001-c1-paste2.png"}));
  EXPECT_FALSE(capture.contains("paste1"));

  // The agent's text names the pictures there are and no bare folder.
  const QString text = board->get("/__notes/p/" + p + "/export?workflow=1&ids=1").object().value("text").toString();
  const QString folder = QFileInfo(sandbox.dir.path() + "/pastes").canonicalFilePath();
  EXPECT_TRUE(text.contains(folder + "/notes/inbox/0001-c1-paste2.png")) << text.toStdString();
  // An empty entry joined to the folder would leave the folder's path ending in a slash, followed
  // by a ";" or the end of a line. Both forms are looked for.
  EXPECT_FALSE(text.contains(folder + "/;") || text.contains(folder + "/\n")) << text.toStdString();
}

TEST_F(BoardHttp, ListWithAQueryHoldsOnlyMatchingKesps) {
  const QString p = addProject("game");
  postKesp(p, {{"text", "Jump is floaty"}, {"tag", "feel"}});
  postKesp(p, {{"text", "Score overlaps"}, {"tag", "ui"}, {"status", "backlog"}});
  postKesp(p, {{"text", "Menu typo"}, {"tag", "ui"}, {"priority", 1}});

  // Keeps the order of the answer, so each comparison below checks which kesps match and also that
  // the newest comes first.
  const auto ids = [](const QJsonArray& a) {
    QList<qint64> out;
    for (const QJsonValue& v : a) out.append(v.toObject().value("id").toInteger());
    return out;
  };
  EXPECT_EQ(ids(notes(p, "tag:ui")), (QList<qint64>{3, 2}));
  // Commas offer alternatives and a blank adds a condition: any of three statuses, and the tag ui.
  // Kesp 3 matches as open, kesp 2 as backlog.
  EXPECT_EQ(ids(notes(p, "status:open,review,backlog tag:ui")), (QList<qint64>{3, 2}));
  // Without backlog among the statuses, kesp 2 drops out although its tag still matches.
  EXPECT_EQ(ids(notes(p, "status:open tag:ui")), (QList<qint64>{3}));
  EXPECT_EQ(ids(notes(p, "floaty")), (QList<qint64>{1}));
  // The word stands for priority 1, which only the third kesp has.
  EXPECT_EQ(ids(notes(p, "priority:urgent")), (QList<qint64>{3}));
  EXPECT_TRUE(notes(p, "nothing-like-this").isEmpty());

  const QJsonObject full = board->get("/__notes/p/" + p + "/list").object();
  EXPECT_EQ(full.value("views"), QJsonValue(QJsonArray()));
  EXPECT_TRUE(full.value("batchOf").isObject());
  EXPECT_EQ(full.value("game").toString(), "game");
  const QJsonObject filtered = board->get("/__notes/p/" + p + "/list?q=tag%3Aui").object();
  // The fields that describe the project come with the whole list only; the same request without a
  // query did carry "views".
  EXPECT_FALSE(filtered.contains("views"));
}

TEST_F(BoardHttp, TagListsReplaceTheProjectsList) {
  const QString p = addProject("tags");
  // Five entries become three: " perf " is trimmed, the empty one is dropped, and the second "bug"
  // is a repeat. The order of first appearance stays.
  Reply r = board->post("/__notes/p/" + p + "/tags", {{"tags", QJsonArray{"bug", " perf ", "", "bug", "ui"}}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(r.object().value("tags"), QJsonValue(QJsonArray{"bug", "perf", "ui"}));
  EXPECT_EQ(projectEntry(p).value("tags"), QJsonValue(QJsonArray{"bug", "perf", "ui"}));
  EXPECT_EQ(board->get("/__notes/p/" + p + "/list").object().value("tags"), QJsonValue(QJsonArray{"bug", "perf", "ui"}));

  // One entry that is no text refuses the whole list; the valid "a" beside it is not taken alone.
  r = board->post("/__notes/p/" + p + "/tags", {{"tags", QJsonArray{"a", 3}}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.error(), "tags must be a list of texts");
  r = board->post("/__notes/p/" + p + "/tags", {{"tags", QJsonArray()}});
  // Sending an empty list is valid and clears the tags. The answer still holds a list, not an
  // absent field.
  EXPECT_EQ(r.object().value("tags"), QJsonValue(QJsonArray()));
}

TEST_F(BoardHttp, AProjectIdIsAcceptedEncodedAndAsIs) {
  const Reply added =
      board->post("/__notes/projects/add", {{"path", sandbox.data() + "/spaces/ete"}, {"name", "Été 2024"}});
  // The id is the name in lower case with the blank turned into a dash, and its accents are kept.
  // That is why it needs encoding in an address at all.
  const QString id = added.object().value("id").toString();
  ASSERT_EQ(id, QString::fromUtf8("été-2024"));
  const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(id));
  // Guards the test itself: if encoding changed nothing, the two spellings used below would be the
  // same request.
  ASSERT_NE(encoded, id);
  // Numbers 1 and 2 in a row show that both spellings reach one project and share its count.
  EXPECT_EQ(postKesp(encoded, {{"text", "one"}}), 1);
  EXPECT_EQ(postKesp(id, {{"text", "two"}}), 2);
  EXPECT_EQ(notes(encoded).size(), 2);
  EXPECT_EQ(notes(id).size(), 2);
}

TEST_F(BoardHttp, BadInputGetsAJsonErrorAndWritesNothing) {
  const QString p = addProject("strict");
  const QString target = "/__notes/p/" + p + "/";
  struct Case {
    const char* what;
    QByteArray body;
    const char* contentType;
    int status;
  };
  // Stored, a kesp this deep would leave the project's list too deep for
  // JSON readers to take.
  const QByteArray deep = "{\"context\": {\"a\": " + QByteArray(1000, '[') + QByteArray(1000, ']') + "}}";
  // The rows marked application/json are refused for what they hold, with 400. The last two are
  // refused for their content type, the plain text one even though its body is valid JSON. Five
  // empty pasted entries are too many as well, since places count and not pictures.
  const Case cases[] = {
      {"malformed JSON", "{\"text\": \"x\"", "application/json", 400},
      {"a list, not an object", "[1,2]", "application/json", 400},
      {"an empty body", "", "application/json", 400},
      {"text as a number", "{\"text\": 5}", "application/json", 400},
      {"priority as text", "{\"priority\": \"2\"}", "application/json", 400},
      {"priority out of range", "{\"priority\": 7}", "application/json", 400},
      {"priority with a fraction", "{\"priority\": 1.5}", "application/json", 400},
      {"unknown status", "{\"status\": \"finished\"}", "application/json", 400},
      {"context as a list", "{\"context\": []}", "application/json", 400},
      {"context nested a thousand levels deep", deep, "application/json", 400},
      {"picture that is no data URL", "{\"image\": \"http://x/y.jpg\"}", "application/json", 400},
      {"picture with broken Base64", "{\"image\": \"data:image/jpeg;base64,@@@\"}", "application/json", 400},
      {"pasted pictures as text", "{\"pasted\": \"data:image/png;base64,aGk=\"}", "application/json", 400},
      {"five pasted pictures", "{\"pasted\": [\"\", \"\", \"\", \"\", \"\"]}", "application/json", 400},
      {"frames holding a number", "{\"frames\": [1]}", "application/json", 400},
      {"attach to a text", "{\"attachTo\": \"3\"}", "application/json", 400},
      {"a form post", "text=hello", "application/x-www-form-urlencoded", 415},
      {"plain text", "{\"text\":\"x\"}", "text/plain", 415},
  };
  for (const Case& c : cases) {
    // The body goes out byte for byte with the given content type; broken JSON could not be built
    // as a JSON object first.
    const Reply r = board->postRaw(target, c.body, QLatin1String(c.contentType));
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_TRUE(r.contentType().startsWith("application/json")) << c.what;
    EXPECT_FALSE(r.error().isEmpty()) << c.what << ": " << r.body.toStdString();
  }
  // A picture decodes before anything is written: a bad second picture
  // leaves no file of the first.
  const Reply r = board->post(target, {{"image", dataUrl("ok")}, {"clip", "data:video/mp4;base64,!!"}});
  EXPECT_EQ(r.status, 400);
  // The picture in this request is fine and only the clip is bad, so the message has to name the
  // field at fault.
  EXPECT_EQ(r.error(), "clip holds Base64 data that does not decode");

  // Looks once for everything above: no refused request may have left a record, a picture or a
  // hidden temporary file.
  EXPECT_TRUE(entryFiles(sandbox.dir.path() + "/strict/notes/inbox").isEmpty());
  EXPECT_TRUE(notes(p).isEmpty());
  // Getting number 1 also shows that the refused saves used up no numbers.
  EXPECT_EQ(postKesp(p, {{"text", "fine"}}), 1);  // and the board still serves
}

TEST_F(BoardHttp, UnknownProjectsBadIdsAndUnknownPaths) {
  // One real project exists, so the rows that start with its id fail for what follows the id and
  // not for want of a project.
  addProject("real");
  struct Case {
    const char* target;
    int status;
    bool json;
  };
  // An id that is well formed but unknown gives 404. An id that holds a slash or dots once
  // decoded, or an escape that is no hex such as %ZZ, gives 400. Paths outside the known routes
  // give 404 without JSON.
  const Case cases[] = {
      {"/__notes/p/nope/list", 404, true},
      {"/__notes/p/a%2Fb/list", 400, true},
      {"/__notes/p/%2E%2E/list", 400, true},
      {"/__notes/p/real%2F..%2F..%2Fetc/list", 400, true},
      {"/__notes/p/re%ZZal/list", 400, true},
      {"/__notes/unknown", 404, false},
      {"/__notes/p/real/unknown", 404, false},
      {"/", 404, false},
  };
  for (const Case& c : cases) {
    const Reply r = board->get(QLatin1String(c.target));
    EXPECT_EQ(r.status, c.status) << c.target;
    if (c.json) {
      EXPECT_FALSE(r.error().isEmpty()) << c.target << " " << r.body.toStdString();
    } else {
      QJsonParseError e;
      QJsonDocument::fromJson(r.body, &e);
      EXPECT_NE(e.error, QJsonParseError::NoError) << c.target << ": an unknown path answers with no JSON";
    }
  }
  // The path exists but takes POST only, so the answer is 405 and not the 404 of an unknown path.
  const Reply wrongMethod = board->get("/__notes/projects/add");
  EXPECT_EQ(wrongMethod.status, 405);
  EXPECT_FALSE(wrongMethod.error().isEmpty());
  const Reply unknownPost = board->post("/__notes/p/nope/", {{"text", "x"}});
  EXPECT_EQ(unknownPost.status, 404);
  EXPECT_EQ(unknownPost.error(), "there is no project nope");
}

TEST_F(BoardHttp, OversizedAndTruncatedBodiesAreRefusedAndTheBoardGoesOn) {
  const QString p = addProject("big");
  // Just over the cap.
  QByteArray huge = "{\"text\":\"";
  // The text alone fills 64 MB (67,108,864 bytes). The nine characters before it and the two after
  // it put the body 11 bytes over.
  huge.append(QByteArray(64 * 1024 * 1024, 'a'));
  huge.append("\"}");
  const Reply r = board->postRaw("/__notes/p/" + p + "/", huge, "application/json");
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.error(), "the request is larger than 64 MB");

  // An upload cut short: the connection ends before the announced length.
  {
    // A raw socket is used because an HTTP client would send a length that fits its body, and this
    // request needs one that does not.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(board->port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Announces 1000 bytes but sends 12, so the board is still waiting for the rest when the
    // sending side ends.
    const std::string request = "POST /__notes/p/" + p.toStdString() +
                                "/ HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(board->port()) +
                                "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n{\"text\":\"cut";
    ASSERT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    ::shutdown(fd, SHUT_WR);
    // Only the sending half was shut, so an answer can still be read. The loop runs until the
    // board closes the connection.
    char buffer[4096];
    std::string answer;
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    // An error or no answer at all is accepted; only a success would mean that the cut body was
    // taken as a save.
    EXPECT_EQ(answer.find("200 OK"), std::string::npos) << answer;
  }
  EXPECT_TRUE(entryFiles(sandbox.dir.path() + "/big/notes/inbox").isEmpty());
  // Number 1 again: neither the oversized body nor the cut one used up a number, and the board
  // still serves.
  EXPECT_EQ(postKesp(p, {{"text", "after"}}), 1);
}

TEST_F(BoardHttp, FilesServeByteRangesAndStayInsideTheProject) {
  const QString p = addProject("media");
  QByteArray clip;
  // The bytes count from 0 to 250 and start over, so a slice taken from a wrong offset differs
  // from the expected one unless it is off by a multiple of 251.
  for (int i = 0; i < 1000; ++i) clip.append(static_cast<char>(i % 251));
  ASSERT_EQ(postKesp(p, {{"clip", dataUrl(clip, "video/mp4")}}), 1);
  const QString file = "/__notes/p/" + p + "/file/inbox/0001-clip.mp4";

  struct Case {
    const char* range;
    int status;
    qsizetype from;
    qsizetype length;
    const char* contentRange;
  };
  // Both ends of a range are included, so 0-99 is 100 bytes. "-5" means the last five, from 995.
  // An end past the file is cut to 999, and a start at 1000 lies just behind the last byte and
  // gives 416. Two ranges in one header get the whole file with 200.
  const Case cases[] = {
      {"", 200, 0, 1000, ""},
      {"bytes=0-99", 206, 0, 100, "bytes 0-99/1000"},
      {"bytes=990-", 206, 990, 10, "bytes 990-999/1000"},
      {"bytes=-5", 206, 995, 5, "bytes 995-999/1000"},
      {"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
      {"bytes=1000-", 416, 0, 0, "bytes */1000"},
      {"bytes=0-1,5-6", 200, 0, 1000, ""},
      // Headers that do not read as byte ranges are refused by the HTTP
      // library itself, still with a JSON error.
      {"bytes=5-1", 416, 0, 0, ""},
      {"pages=1", 416, 0, 0, ""},
  };
  for (const Case& c : cases) {
    std::multimap<std::string, std::string> headers;
    // The row with an empty range sends no header at all, which is a plain request for the whole
    // file.
    if (*c.range) headers.emplace("Range", c.range);
    const Reply r = board->get(file, headers);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(r.header("Content-Range"), QString(c.contentRange)) << c.range;
    if (c.status != 416) {
      EXPECT_EQ(r.body, clip.mid(c.from, c.length)) << c.range;
    } else {
      EXPECT_FALSE(r.error().isEmpty()) << c.range;
    }
  }

  // Outside the notes folder: a secret beside it and a link pointing out.
  QFile secret(sandbox.dir.path() + "/media/secret.txt");
  ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
  secret.write("TOP-SECRET-CONTENT");
  secret.close();
  // The link's own path lies inside the inbox and looks harmless; only following it shows that it
  // leaves the notes folder. The second link does the same with a whole folder.
  ASSERT_TRUE(QFile::link(sandbox.dir.path() + "/media/secret.txt", sandbox.dir.path() + "/media/notes/inbox/link.txt"));
  ASSERT_TRUE(QFile::link("/etc", sandbox.dir.path() + "/media/notes/inbox/etc"));
  // Covers steps upwards written plainly and encoded, an absolute path, a path through each link,
  // a doubled slash and a zero byte.
  const char* escapes[] = {
      "inbox/../../secret.txt", "inbox/..%2F..%2Fsecret.txt", "%2Fetc%2Fpasswd", "..", "inbox/link.txt",
      "inbox/etc/passwd",       "inbox//0001-clip.mp4",       "inbox/%00x",
  };
  for (const char* path : escapes) {
    const Reply r = board->get("/__notes/p/" + p + "/file/" + QLatin1String(path));
    // Either refusal will do. What counts are the checks after it: neither the secret's text nor a
    // line of the system's password file may appear in the body.
    EXPECT_TRUE(r.status == 400 || r.status == 404) << path << " " << r.status;
    EXPECT_FALSE(r.body.contains("TOP-SECRET-CONTENT")) << path;
    EXPECT_FALSE(r.body.contains("root:")) << path;
  }
  EXPECT_EQ(board->get("/__notes/p/" + p + "/file/inbox/nothing.jpg").status, 404);
}

TEST_F(BoardHttp, EventStreamSendsOneDataLinePerChange) {
  const QString p = addProject("live");
  std::mutex m;
  std::condition_variable arrived;
  std::string received;
  std::atomic<bool> stop{false};
  std::atomic<int> status{0};
  // The stream request does not return while the stream is open, so it needs its own thread. It
  // shares the received text with the test under the mutex.
  std::thread reader([&] {
    httplib::Client c("127.0.0.1", board->port());
    c.set_read_timeout(std::chrono::seconds(30));
    c.Get("/__notes/events", httplib::Headers{{"Accept", "text/event-stream"}},
          [&](const httplib::Response& res) {
            status = res.status;
            return true;
          },
          [&](const char* data, size_t n) {
            {
              std::lock_guard lock(m);
              received.append(data, n);
            }
            // Called after the lock is released, so a woken waiter can take the mutex at once.
            arrived.notify_all();
            // The flag is looked at only when data arrives, so setting it does not end the stream
            // until one more event comes.
            return !stop.load();
          });
  });
  constexpr auto kStreamBound = std::chrono::seconds(6);  // for a change to reach the stream
  // Searches everything received so far, so text that came before the call is found without
  // waiting for a further wake.
  const auto seen = [&](const std::string& text) {
    std::unique_lock lock(m);
    return arrived.wait_for(lock, kStreamBound,
                            [&] { return received.find(text) != std::string::npos; });
  };
  // The stream has to be open before the first change is made, or that change might not be sent to
  // it.
  ASSERT_TRUE(seen(": ")) << "the stream opens with a comment line";
  EXPECT_EQ(status.load(), 200);
  postKesp(p, {{"text", "one"}});
  board->post("/__notes/p/" + p + "/tags", {{"tags", QJsonArray{"x"}}});
  board->post("/__notes/projects/add", {{"path", sandbox.folder("other")}});
  // The added folder is the last of the three changes and events come in order, so once it is seen
  // the other two have arrived as well.
  EXPECT_TRUE(seen("\"type\":\"projects\""));
  // Set before the last save: that save's event makes the reader see the flag and leave. The other
  // way round, the reader could take the event too early and go on waiting, and the join with it.
  stop = true;
  postKesp(p, {{"text", "wake the reader"}});
  reader.join();

  std::vector<QJsonObject> events;
  // The reader has been joined, so the text can be read without the lock.
  for (const QString& line : QString::fromStdString(received).split('\n')) {
    if (line.startsWith("data:")) events.push_back(QJsonDocument::fromJson(line.mid(5).trimmed().toUtf8()).object());
  }
  // At least three, because the save that woke the reader may have added an event of its own.
  ASSERT_GE(events.size(), 3u);
  // The project was added before the stream opened and is not announced here; the first event is
  // the first change made afterwards, with exactly these fields.
  EXPECT_EQ(events[0], QJsonObject({{"type", "added"}, {"project", p}, {"id", 1}}));
  EXPECT_EQ(events[1].value("type").toString(), "tags");
  EXPECT_EQ(events[2].value("type").toString(), "projects");
}

TEST_F(BoardHttp, RefusesForeignHostsOriginsAndPages) {
  addProject("safe");
  const std::string port = std::to_string(board->port());
  struct Case {
    std::multimap<std::string, std::string> headers;
    int status;
  };
  const Case cases[] = {
      {{{"Host", "evil.example:" + port}}, 403},
      {{{"Host", "127.0.0.1:1"}}, 403},
      {{{"Host", "localhost:" + port}}, 200},
      {{{"Host", "[::1]:" + port}}, 200},
      {{{"Origin", "https://evil.example"}}, 403},
      {{{"Origin", "null"}}, 403},
      {{{"Origin", "http://127.0.0.1:" + port}}, 200},
      {{{"Sec-Fetch-Site", "cross-site"}}, 403},
      {{{"Sec-Fetch-Site", "none"}}, 200},
  };
  for (const Case& c : cases) {
    const Reply r = board->get("/__notes/projects", c.headers);
    EXPECT_EQ(r.status, c.status) << c.headers.begin()->first << ": " << c.headers.begin()->second;
    if (c.status == 403) {
      EXPECT_FALSE(r.error().isEmpty());
    }
  }
  // A browser form posting across sites is refused before its body is read.
  const Reply form = board->postRaw("/__notes/projects/add", "{\"path\":\"/tmp\"}", "application/json",
                                    {{"Origin", "https://evil.example"}});
  EXPECT_EQ(form.status, 403);
  // Still only the project added at the start, so the refused request did not add /tmp.
  EXPECT_EQ(board->get("/__notes/projects").object().value("projects").toArray().size(), 1);
}

TEST_F(BoardHttp, RefusesConnectionsOfAnotherUser) {
  // Only root may switch to another user, so elsewhere the test is skipped and not failed.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const int port = board->port();
  // The child leaves through _exit on each path, so it runs neither the fixture's clean-up nor the
  // test framework's, which belong to the parent.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As "nobody": the board closes the connection without reading or
    // answering anything.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    // The group was given up before the user: once the user id is no longer root, the process may
    // not change its group.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Connecting itself is expected to work, since the system completes it; the board can turn the
    // user away only afterwards.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(4);
    const std::string request = "GET /__notes/projects HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) ::_exit(5);
    char buffer[4096];
    std::string answer;
    // The loop ends at a close and at a read error alike, so a connection reset by the board also
    // counts as no answer.
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<size_t>(n));
    ::_exit(answer.empty() ? 0 : 6);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // The exit code tells the cases apart: 0 is no byte received, 3 a failed change of user, 4 no
  // connection, 5 a failed write, and 6 that the board answered.
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(BoardHttp, ListAnswersWithNumbersAloneOrWithTheKespsAskedFor) {
  const QString p = addProject("slim");
  postKesp(p, {{"text", "Login fails"}, {"tag", "ui"}});
  postKesp(p, {{"text", "Score overlaps"}});
  postKesp(p, {{"text", "Login button typo"}, {"tag", "ui"}});
  const QString list = "/__notes/p/" + p + "/list";

  const QJsonObject matched = board->get(list + "?q=login&only=ids").object();
  // The query is in lower case and the kesps say "Login", so the search ignores case. Kesps 3 and
  // 1 match and kesp 2 does not.
  EXPECT_EQ(matched.value("ids"), QJsonValue(QJsonArray{3, 1})) << "the numbers in list order, nothing else";
  EXPECT_FALSE(matched.contains("notes"));
  EXPECT_EQ(board->get(list + "?only=ids").object().value("ids"), QJsonValue(QJsonArray{3, 2, 1}));

  const QJsonObject some = board->get(list + "?ids=2,3,99").object();
  QList<qint64> ids;
  for (const QJsonValue& v : some.value("notes").toArray()) ids.append(v.toObject().value("id").toInteger());
  // Asked for as 2,3 and given as 3,2: the answer keeps the list's order, not that of the request.
  EXPECT_EQ(ids, (QList<qint64>{3, 2})) << "a number the project lacks is left out";
  EXPECT_TRUE(some.value("batchOf").isObject());
  EXPECT_FALSE(some.contains("views")) << "only a whole list carries the project's own fields";
  // Both conditions have to hold. Kesp 1 was asked for but does not match "score"; kesp 2 matches
  // but was not asked for.
  EXPECT_EQ(board->get(list + "?ids=1&q=score").object().value("notes").toArray().size(), 0);

  // An empty list, a number that does not parse, a negative one and an unknown "only" are refused,
  // not read as "no filter".
  for (const char* bad : {"?ids=", "?ids=1,x", "?ids=-2", "?only=all"})
    EXPECT_EQ(board->get(list + bad).status, 400) << bad;
}

// Events a handler raises while it holds the wakes are kept at once, but
// wake the streams only when it lets go, once; another hub's streams, and
// the hub's after the hold, are woken as events come.
TEST(BoardEvents, HeldWakesKeepTheEventsAndWakeTheStreamsOnceWhenLetGo) {
  // The second hub shows that a hold belongs to one hub and does not silence others in the same
  // process.
  EventHub hub, other;
  int woken = 0, otherWoken = 0;
  hub.listen([&] { ++woken; });
  other.listen([&] { ++otherWoken; });
  // Marks the place before any event, so that everything raised from here on can be taken later.
  std::uint64_t cursor = hub.cursor();
  {
    // The hold lasts as long as this object: the wake comes from its destructor, at the closing
    // brace of the block.
    const EventHub::HeldWakes held(hub);
    hub.raise(QJsonObject{{"type", "added"}, {"id", 1}});
    hub.raise(QJsonObject{{"type", "added"}, {"id", 2}});
    other.raise(QJsonObject{{"type", "added"}, {"id", 3}});
    EXPECT_EQ(woken, 0);
    EXPECT_EQ(otherWoken, 1);
    // Both events can already be taken while the wakes are held, so a hold delays the call to the
    // listener and not the event.
    EXPECT_EQ(hub.takeAfter(cursor).size(), 2u);
  }
  EXPECT_EQ(woken, 1);
  {
    // A hold during which nothing was raised must wake nobody when it ends, so the count stays at
    // 1.
    const EventHub::HeldWakes nothingRaised(hub);
  }
  EXPECT_EQ(woken, 1);
  hub.raise(QJsonObject{{"type", "added"}, {"id", 4}});
  EXPECT_EQ(woken, 2);
}
