// The real board program over HTTP: the agent texts of the export, the usage
// switch, the statistics page, storage figures and pruning old media.

#include "BoardTestSupport.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

#include <sys/stat.h>

using namespace boardtest;

namespace {


// Drives a running board over HTTP and checks its replies, the files it leaves on disk and, in one
// test, what the command line prints. A test usually adds a project in the sandbox, posts kesps to
// it and then asks for a page, an export or a figure. Kesps get their numbers from 1 in the order
// they are posted, and the fixed numbers in the queries and file names rely on that order. The
// storage test works the other way round: it stops the board, writes the records itself and starts
// the board again on them.
class BoardPages : public BoardTest {
 protected:
  // The query goes into the address as it is, so a value with a space, a colon or other special
  // characters must pass through encoded() first.
  Reply exportOf(const QString& project, const QString& query) {
    return board->get("/__notes/p/" + project + "/export?" + query);
  }

  // The canonical path has symbolic links resolved, so it can be compared with the paths in an
  // export. It is empty for a path that does not exist, so ask only once the folder is there.
  QString folder(const QString& name) const { return QFileInfo(sandbox.dir.path() + "/" + name).canonicalFilePath(); }

};

QString encoded(const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s)); }

// Gives the space a file takes on disk, not its length: st_blocks counts units of 512 bytes
// whatever the block size of the file system. With blocks of 4096 bytes, 20000 bytes usually take
// 5 of them, so 40 units or 20480 bytes. A link is measured itself rather than followed, and a
// missing file counts as 0.
qint64 allocated(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? static_cast<qint64>(st.st_blocks) * 512 : 0;
}

// Creates the missing parent folders first. A failed ASSERT_TRUE leaves only this helper; the
// calling test is marked as failed but runs on. The file is closed, and so flushed, when f goes
// out of scope.
void writeJson(const QString& path, const QJsonObject& o) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(QJsonDocument(o).toJson());
}

// The time is in UTC and keeps its milliseconds. The cast makes the product 64 bits wide before it
// is negated, so a large number of days cannot overflow an int.
QString daysAgo(int days) {
  return QDateTime::currentDateTimeUtc().addSecs(-static_cast<qint64>(days) * 86400).toString(Qt::ISODateWithMs);
}

}  // namespace

TEST_F(BoardPages, ExportGivesAgentsTheTextPathsAndFolder) {
  const QString p = addProject("shop");
  // Fills every field that the export turns into a line of its own. The text has two lines because
  // the first becomes the heading and the second must show up in the body; priority 2 must come
  // out as "high".
  postKesp(p, {{"text", "Checkout button is grey\nIt should be green"},
               {"screen", "Firefox"},
               {"area", "Checkout"},
               {"url", "http://localhost:3000/checkout"},
               {"element", "button “Pay now”"},
               {"tag", "ui"},
               {"priority", 2},
               {"context", QJsonObject{{"cwd", "/code/shop"}}},
               {"image", dataUrl(kJpeg)},
               {"clip", dataUrl("mp4", "video/mp4")}});
  // KESP-2 differs from the other two in both status and tag, so the queries below can tell it
  // apart.
  postKesp(p, {{"text", "Old idea"}, {"status", "backlog"}});
  postKesp(p, {{"text", "Footer overlaps"}, {"tag", "ui"}});

  // One kesp, for the agent: the workflow with the commands, then the kesp.
  Reply r = exportOf(p, "workflow=1&ids=1");
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  EXPECT_EQ(r.object().value("count"), QJsonValue(1));
  QString text = r.object().value("text").toString();
  const QString dir = folder("shop");
  // Each part is looked for on its own, so the order of the lines is free. The media paths must be
  // absolute and carry the kesp's number in four digits, as in 0001-shot.jpg.
  for (const QString& part : {QString("Project folder: ") + dir, QString("ostrevin progress <number>"),
                              QString("ostrevin review <number>"), QString("--test"), QString("ostrevin comment <number>"),
                              QString("### KESP-1: Checkout button is grey"), QString("Status: Todo · Priority: high · Tag: #ui"),
                              QString("It should be green"), QString("- Application: Firefox"), QString("- Window: Checkout"),
                              QString("- Page: http://localhost:3000/checkout"), QString("- Working folder: /code/shop"),
                              QString("- Element: button “Pay now”"),
                              QString("- Screenshot, the pointed place marked: ") + dir + "/notes/inbox/0001-shot.jpg",
                              QString("- Clip of the seconds before: ") + dir + "/notes/inbox/0001-clip.mp4"}) {
    EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n---\n" << text.toStdString();
  }
  // ids=1 must keep the project's other kesps out, even one that shares the tag.
  EXPECT_FALSE(text.contains("Footer overlaps"));

  // The board window's view of the same kesp: only the kesp, from its heading.
  r = exportOf(p, "workflow=0&ids=1");
  const QString view = r.object().value("text").toString();
  EXPECT_TRUE(view.startsWith("### KESP-1: Checkout button is grey\n")) << view.toStdString();
  EXPECT_FALSE(view.contains("ostrevin progress"));

  // A query, with and without the view kind, oldest kesp first.
  r = exportOf(p, "workflow=1&q=" + encoded("status:todo tag:ui"));
  EXPECT_EQ(r.object().value("count"), QJsonValue(2));
  text = r.object().value("text").toString();
  EXPECT_LT(text.indexOf("### KESP-1:"), text.indexOf("### KESP-3:"));
  EXPECT_FALSE(text.contains("KESP-2"));
  // With an empty query the view alone chooses, which leaves the one backlog kesp.
  r = exportOf(p, "workflow=1&q=&view=backlog");
  EXPECT_EQ(r.object().value("count"), QJsonValue(1));
  EXPECT_TRUE(r.object().value("text").toString().contains("### KESP-2: Old idea"));
  // A query that matches nothing is a success, not an error. The text is then empty altogether:
  // the workflow is left out although workflow=1 asks for it.
  r = exportOf(p, "workflow=1&q=" + encoded("status:done"));
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.object().value("count"), QJsonValue(0));
  EXPECT_EQ(r.object().value("text").toString(), "");

  // Refusals: a JSON error each.
  for (const QString& q : {QString("workflow=1&ids=9"), QString("workflow=1&ids=abc"), QString("workflow=2&ids=1"),
                           QString("workflow=1&q=&view=somewhere")}) {
    r = exportOf(p, q);
    EXPECT_GE(r.status, 400) << q.toStdString();
    EXPECT_FALSE(r.error().isEmpty()) << q.toStdString();
  }
}

// All three clips are posted with the same data, so the wording can depend only on the rest of the
// kesp: nothing more gives the seconds before, a media entry in the context gives the video, and a
// list of moments gives the talk.
TEST_F(BoardPages, ExportNamesEachKindOfClipForWhatItIs) {
  const QString p = addProject("clips");
  postKesp(p, {{"text", "Screen"}, {"clip", dataUrl("mp4", "video/mp4")}});
  postKesp(p, {{"text", "Video"},
               {"context", QJsonObject{{"media", QJsonObject{{"file", "/v/a.mp4"}, {"time", 8.9}, {"frame", 222}}}}},
               {"clip", dataUrl("mp4", "video/mp4")}});
  postKesp(p, {{"text", "Talk"},
               {"moments", QJsonArray{QJsonObject{{"t", 1.0}, {"end", 2.0}, {"said", "here"}}}},
               {"clip", dataUrl("mp4", "video/mp4")}});
  const QString text = exportOf(p, "workflow=1&ids=1,2,3").object().value("text").toString();
  const QString dir = folder("clips");
  for (const QString& part : {"- Clip of the seconds before: " + dir + "/notes/inbox/0001-clip.mp4",
                              "- Clip of the video around that moment: " + dir + "/notes/inbox/0002-clip.mp4",
                              "- Clip of the talk's moments: " + dir + "/notes/inbox/0003-clip.mp4",
                              QString("ostrevin --frame <video or clip>")})
    EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n---\n" << text.toStdString();
}

TEST_F(BoardPages, UsageSwitchIsKept) {
  Reply r = board->post("/__notes/usage", {{"off", true}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  // Read from disk, so the switch has to be stored and not just acknowledged. A missing key would
  // read as undefined, which equals neither true nor false, so the checks for false also prove
  // that the key was written.
  EXPECT_EQ(QJsonDocument::fromJson(readFile(sandbox.data() + "/usage.json")).object().value("off"), QJsonValue(true));
  r = board->post("/__notes/usage", {{"off", false}});
  EXPECT_EQ(QJsonDocument::fromJson(readFile(sandbox.data() + "/usage.json")).object().value("off"), QJsonValue(false));
  // A string is not taken as a truth value. The refused request must leave the file at the false
  // stored just before.
  r = board->post("/__notes/usage", {{"off", "yes"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_FALSE(r.error().isEmpty());
  EXPECT_EQ(QJsonDocument::fromJson(readFile(sandbox.data() + "/usage.json")).object().value("off"), QJsonValue(false));
}

TEST_F(BoardPages, StatsPageCountsEveryProjectAndEscapesWhatItShows) {
  const QString big = addProject("big");
  // Posted directly because this project needs a hostile name of its own. The id is taken from the
  // reply rather than worked out from that name.
  const Reply added = board->post("/__notes/projects/add",
                                  {{"path", sandbox.folder("evil")}, {"name", "<script>alert(1)</script> & co"}});
  const QString evil = added.object().value("id").toString();
  // big: 3 made (one done, one in progress, one ready to check with a proof) and a suggested one.
  for (const char* status : {"todo", "todo", "todo", "suggested"}) postKesp(big, {{"text", "k"}, {"status", status}});
  board->post("/__notes/p/" + big + "/status", {{"ids", QJsonArray{1}}, {"status", "done"}});
  board->post("/__notes/p/" + big + "/status", {{"ids", QJsonArray{2}}, {"status", "progress"}});
  board->post("/__notes/p/" + big + "/proof", {{"id", 3}, {"text", "fixed"}, {"by", "agent"}});
  postKesp(evil, {{"text", "one"}});

  const Reply r = board->get("/__notes/stats");
  ASSERT_EQ(r.status, 200);
  EXPECT_TRUE(r.contentType().startsWith("text/html")) << r.contentType().toStdString();
  EXPECT_TRUE(r.header("Content-Security-Policy").contains("default-src 'none'"));
  const QString html = QString::fromUtf8(r.body);
  // The unescaped project name would trip this as surely as a script of the page's own; the
  // escaped form checked next does not contain "<script".
  EXPECT_FALSE(html.contains("<script")) << html.toStdString();
  EXPECT_TRUE(html.contains("&lt;script&gt;alert(1)&lt;/script&gt; &amp; co"));
  // Nothing from outside: no address, no script, no style sheet to load.
  EXPECT_FALSE(html.contains("http:") || html.contains("https:") || html.contains("src=") || html.contains("<link"));
  // Tiles: 4 made (the suggested one not counted), 1 done, 1 to do (in
  // progress) + 1 new one, 1 to check, 1 of 4 agent tested.
  for (const QString& part : {QString("<div class=\"value\">4</div><div class=\"label\">kesps</div><div class=\"detail\">4 this week</div>"),
                              QString("<div class=\"value\">1</div><div class=\"label\">done</div><div class=\"detail\">1 this week</div>"),
                              QString("<div class=\"value\">2</div><div class=\"label\">to do</div><div class=\"detail\">1 to check</div>"),
                              QString("<div class=\"value\">25%</div><div class=\"label\">agent tested</div><div class=\"detail\">1 kesps</div>"),
                              QString("<tr><td>big</td><td>3</td><td>1</td><td>2</td></tr>")}) {
    // In the row for big, the 3 leaves out the suggested kesp, 1 is done, and the other 2 are the
    // one in progress and the one ready to check.
    EXPECT_TRUE(html.contains(part)) << part.toStdString() << "\n---\n" << html.toStdString();
  }
  // The longest list comes first.
  EXPECT_LT(html.indexOf("<td>big</td>"), html.indexOf("<td>&lt;script&gt;"));
}

TEST_F(BoardPages, StorageIsMeasuredOnDiskAndPruneRemovesOnlyOldDoneMedia) {
  // Kesps written as an older board left them: one done long ago, one done
  // last week, one still open, one canceled long ago.
  board->kill();
  // The records are written while no board is running, so the one started below meets them as
  // files already in place.
  const QString dir = sandbox.folder("old");
  const QString notes = dir + "/notes";
  const QJsonArray doneLongAgo{QJsonObject{{"by", "agent"}, {"time", daysAgo(40)}, {"status", "done"}, {"text", ""}}};
  writeJson(notes + "/done/0001.json", {{"id", 1}, {"text", "old"}, {"status", "done"}, {"time", daysAgo(60)},
                                        {"updated", daysAgo(40)}, {"shot", "notes/done/0001-shot.jpg"}, {"comments", doneLongAgo}});
  // Made 60 days ago but last changed 5 days ago. With a limit of 30 days it must be kept, so the
  // day it was made cannot be what decides.
  writeJson(notes + "/done/0002.json", {{"id", 2}, {"text", "recent"}, {"status", "done"}, {"time", daysAgo(60)},
                                        {"updated", daysAgo(5)}, {"shot", "notes/done/0002-shot.jpg"}});
  // Older than the limit by every time it carries, and kept only because it is still open.
  writeJson(notes + "/inbox/0003.json", {{"id", 3}, {"text", "open"}, {"status", "todo"}, {"time", daysAgo(90)},
                                         {"updated", daysAgo(90)}, {"shot", "notes/inbox/0003-shot.jpg"}});
  // It lies in the done folder and is 90 days old, yet its status is canceled. Neither the folder
  // nor the age is enough to have its picture removed.
  writeJson(notes + "/done/0004.json", {{"id", 4}, {"text", "canceled"}, {"status", "canceled"}, {"time", daysAgo(90)},
                                        {"updated", daysAgo(90)}, {"shot", "notes/done/0004-shot.jpg"}});
  const QByteArray big(20000, 'x');
  // The record of KESP-1 does not mention the proof clip; only the file name ties the two
  // together. Pruning has to remove it all the same.
  for (const QString& f : {notes + "/done/0001-shot.jpg", notes + "/done/0001-proof1-clip.mp4", notes + "/done/0002-shot.jpg",
                           notes + "/inbox/0003-shot.jpg", notes + "/done/0004-shot.jpg"})
    writeFile(f, big);
  start();
  addProject("old");

  // Measured before pruning, because allocated() gives 0 once the files are gone.
  const qint64 oldMedia = allocated(notes + "/done/0001-shot.jpg") + allocated(notes + "/done/0001-proof1-clip.mp4");
  // The canceled kesp's picture is left out although it lies in the same folder.
  const qint64 doneMedia = oldMedia + allocated(notes + "/done/0002-shot.jpg");
  Reply r = board->get("/__notes/storage");
  ASSERT_EQ(r.status, 200);
  const QJsonObject before = r.object();
  EXPECT_EQ(before.value("projects"), QJsonValue(1));
  EXPECT_EQ(before.value("doneMediaBytes").toInteger(), doneMedia);
  // A lower bound, since the total may also cover the records and other files. The open and the
  // canceled kesp have pictures of equal length, so one of them is counted twice.
  EXPECT_GE(before.value("bytes").toInteger(), doneMedia + 2 * allocated(notes + "/inbox/0003-shot.jpg"));

  const QString recordBefore = QString::fromUtf8(readFile(notes + "/done/0001.json"));
  r = board->post("/__notes/storage/prune", {{"days", 30}});
  ASSERT_EQ(r.status, 200) << r.body.toStdString();
  const QJsonObject after = r.object();
  // The two are the screenshot and the proof clip of KESP-1.
  EXPECT_EQ(after.value("removedFiles"), QJsonValue(2));
  EXPECT_EQ(after.value("freedBytes").toInteger(), oldMedia);
  EXPECT_EQ(after.value("doneMediaBytes").toInteger(), doneMedia - oldMedia);
  // The total has to fall by exactly the space of the two files, although the record gains a field
  // in the same step.
  EXPECT_EQ(after.value("bytes").toInteger(), before.value("bytes").toInteger() - oldMedia);
  EXPECT_FALSE(QFileInfo::exists(notes + "/done/0001-shot.jpg"));
  for (const QString& kept : {notes + "/done/0002-shot.jpg", notes + "/inbox/0003-shot.jpg", notes + "/done/0004-shot.jpg"})
    EXPECT_TRUE(QFileInfo::exists(kept)) << kept.toStdString();

  // The record stays, says its media were pruned, and keeps its times.
  const QJsonObject record = QJsonDocument::fromJson(readFile(notes + "/done/0001.json")).object();
  EXPECT_EQ(record.value("text").toString(), "old");
  EXPECT_TRUE(record.value("mediaPruned").isString());
  // Pruning must not count as a change to the kesp, or an old one would look recent again.
  EXPECT_EQ(record.value("updated").toString(), QJsonDocument::fromJson(recordBefore.toUtf8()).object().value("updated").toString());
  EXPECT_EQ(board->get("/__notes/p/old/list").object().value("notes").toArray().size(), 4);
  // What an agent reads says the picture is gone rather than sending it to a missing file.
  EXPECT_TRUE(exportOf("old", "workflow=0&ids=1").object().value("text").toString().contains(
      notes + "/done/0001-shot.jpg (no longer on disk)"));
  const CliRun shown = runCli({"show", "1", "--project", "old"}, dir, sandbox.data(), board->port());
  EXPECT_TRUE(shown.out.contains("Screenshot: " + QFileInfo(dir).canonicalFilePath() + "/notes/done/0001-shot.jpg (no longer on disk)"))
      << shown.out.toStdString() << shown.err.toStdString();

  // A second prune finds nothing more, nor does one with an age longer than
  // any kesp's, and both still give the figures; days below 1 are refused.
  for (const qint64 days : {qint64(30), qint64(1000000), qint64(5000000000)}) {
    r = board->post("/__notes/storage/prune", {{"days", days}});
    ASSERT_EQ(r.status, 200) << days << ": " << r.body.toStdString();
    EXPECT_EQ(r.object().value("removedFiles"), QJsonValue(0));
    EXPECT_EQ(r.object().value("freedBytes"), QJsonValue(0));
    EXPECT_EQ(r.object().value("doneMediaBytes").toInteger(), doneMedia - oldMedia);
  }
  // Zero, a negative number, a fraction, a number written as text, and null: days has to be a
  // whole JSON number of at least 1.
  for (const QJsonValue& days : {QJsonValue(0), QJsonValue(-3), QJsonValue(1.5), QJsonValue("30"), QJsonValue()}) {
    r = board->post("/__notes/storage/prune", {{"days", days}});
    EXPECT_EQ(r.status, 400);
    EXPECT_FALSE(r.error().isEmpty());
  }
  // This picture belongs to a kesp done 5 days ago, so it would be gone if a refused value such as
  // 0 had still been acted on.
  EXPECT_TRUE(QFileInfo::exists(notes + "/done/0002-shot.jpg"));
}
