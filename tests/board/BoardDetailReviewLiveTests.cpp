// Checking an agent's fix on the kesp page, over the real board program:
// the agent claims and reports through the `ostrevin` command, the person
// marks the fix Done, sends it back as still broken with a comment and a
// pasted picture, sets every property from the page, and reads the
// timeline; a comment that cannot reach the board stays in the composer.
#include "board/window/BoardDetail.h"
#include "board/window/BoardDetailActivity.h"
#include "board/window/BoardDetailCheck.h"
#include "board/window/BoardDetailSide.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowModelLive.h"

#include "platform/Defaults.h"

#include "server/BoardTestSupport.h"
#include "support/LoopbackServer.h"
#include "LiveBoard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QJsonArray>
#include <QMenu>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace {

using namespace liveboard;

QImage screenPicture(QColor tint) {
  QImage img(960, 600, QImage::Format_RGB32);
  img.fill(QColor(246, 244, 238));
  QPainter p(&img);
  p.fillRect(0, 0, 960, 56, tint);
  for (int i = 0; i < 3; ++i) p.fillRect(40, 100 + i * 120, 560, 90, QColor(225, 220, 210));
  p.fillRect(690, 370, 200, 44, QColor(40, 90, 200));
  return img;
}

QString pngDataUrl(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

std::optional<QJsonObject> storedKesp(LiveHome& live, qint64 id) {
  const auto list = live.board.call(QStringLiteral("/__notes/p/") + live.project + QStringLiteral("/list"));
  if (!list) return std::nullopt;
  for (const auto v : list->value(QStringLiteral("notes")).toArray())
    if (v.toObject().value(QStringLiteral("id")).toInteger() == id) return v.toObject();
  return std::nullopt;
}

bool storedAs(LiveHome& live, qint64 id, const QString& field, const QJsonValue& value) {
  return testsupport::spinUntil(
      [&] {
        const auto k = storedKesp(live, id);
        return k && k->value(field) == value;
      },
      kLoadBound);
}

// Picks the entry titled `title` of a picker menu, as a click on it would.
bool choose(BoardWindowController* c, const QString& kind, qint64 id, const QString& title) {
  std::unique_ptr<QMenu> menu(c->pickerMenu(kind, id));
  if (!menu) return false;
  for (QAction* a : menu->actions()) {
    if (a->text().section(QLatin1Char('\t'), 0, 0) != title) continue;
    a->trigger();
    return true;
  }
  return false;
}

// The view of that kind the page shows now; views of an earlier build are
// hidden until they go.
template <class T>
T* shown(QWidget* page) {
  for (T* view : page->findChildren<T*>())
    if (view->isVisibleTo(page)) return view;
  return nullptr;
}

}  // namespace

TEST(BoardDetailReviewLive, AnAgentsFixIsCheckedOnThePageAndEverythingWrittenIsStored) {
  LiveHome live;
  ASSERT_TRUE(live.ready());
  const QString shop = live.home.filePath(QStringLiteral("shop"));
  const QString data = live.home.filePath(QStringLiteral("data"));
  const auto saved = live.save(QJsonObject{{"text", "Pay button is cut off\nAt 1280 wide"},
                                           {"status", "todo"},
                                           {"image", pngDataUrl(screenPicture(QColor(43, 79, 168)))}});
  ASSERT_TRUE(saved);
  const qint64 id = saved->value(QStringLiteral("id")).toInteger();
  const QString number = QString::number(id);

  // The agent's side, through the command an agent runs in the project.
  boardtest::CliRun run = boardtest::runCli({"progress", number, "Looking at the card's padding"}, shop, data, live.board.port);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  const QString after = live.home.filePath(QStringLiteral("after.png"));
  ASSERT_TRUE(screenPicture(QColor(60, 140, 90)).save(after));
  run = boardtest::runCli({"review", number, "Moved the button inside the card", "--picture", after, "--verdict", "pass"}, shop,
               data, live.board.port);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();

  WindowOnBoard window(live.board);
  BoardWindowController* c = window.openFromMenu();
  ASSERT_TRUE(c);
  c->model().selectProject(live.project, std::nullopt);
  BoardWindowModel& m = c->model();
  ASSERT_TRUE(testsupport::spinUntil([&] { return m.note(id) && (*m.note(id))->status == "review"; }, kLoadBound));
  m.setDetailsPanel(true);
  m.openIssue(id);
  BoardDetail* page = c->hosting()->detail();
  // The page shows once the window has laid the open kesp out, which a
  // busy machine may leave to a later turn.
  ASSERT_TRUE(testsupport::spinUntil([&] { return page->isVisible(); }, kLoadBound));

  // The bar: who marked it, the agent's words, the compare of its picture.
  CheckBar* bar = shown<CheckBar>(page);
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->face().message, "Moved the button inside the card");
  EXPECT_TRUE(bar->face().age.startsWith(QStringLiteral("\u00b7 agent, ")));
  EXPECT_TRUE(bar->compare()) << "the latest proof has a picture";

  bar->worksButton()->onClick();
  EXPECT_TRUE(storedAs(live, id, QStringLiteral("status"), QStringLiteral("done")));
  EXPECT_TRUE(testsupport::spinUntil([&] { return m.toastText() == QStringLiteral("KESP-%1 is Done").arg(id); },
                                     kLoadBound));
  EXPECT_TRUE(testsupport::spinUntil([&] { return !shown<CheckBar>(page); }, kLoadBound));

  // The agent tries again; the person sends it back with words and a picture.
  run = boardtest::runCli({"review", number, "Padding fixed at 1024 too", "--verdict", "partial"}, shop, data, live.board.port);
  ASSERT_EQ(run.status, 0) << run.err.toStdString();
  ASSERT_TRUE(testsupport::spinUntil([&] { return shown<CheckBar>(page) != nullptr; }, kLoadBound));
  c->window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(c->window()));
  Composer* composer = shown<Activity>(page)->composer();
  composer->editor()->setFocus();
  ASSERT_TRUE(composer->editor()->hasFocus());
  QTest::keyClicks(composer->editor(), "Still cut off at 1024");
  QImage pasted(320, 200, QImage::Format_RGB32);
  pasted.fill(QColor(250, 214, 120));
  QGuiApplication::clipboard()->setImage(pasted);
  QTest::keyClick(composer->editor(), Qt::Key_V, Qt::ControlModifier);
  ASSERT_EQ(m.draftImages(id).size(), 1) << "the picture joins the comment";
  EXPECT_EQ(composer->editor()->toPlainText(), "Still cut off at 1024");
  // On a display, a picture of the page for people to look at: the bar, and
  // the timeline with the composer.
  const QString shotDir = qEnvironmentVariable("OSTREVIN_SHOT_DIR");
  if (!shotDir.isEmpty()) {
    c->window()->resize(1400, 900);
    QTest::qWait(300);
    c->window()->grab().save(shotDir + QStringLiteral("/detail-review-top.png"));
    page->scroll()->verticalScrollBar()->setValue(page->scroll()->verticalScrollBar()->maximum());
    QTest::qWait(300);
    c->window()->grab().save(shotDir + QStringLiteral("/detail-review-activity.png"));
  }
  shown<CheckBar>(page)->brokenButton()->onClick();
  EXPECT_TRUE(storedAs(live, id, QStringLiteral("status"), QStringLiteral("todo")));
  const auto back = storedKesp(live, id);
  ASSERT_TRUE(back);
  const QJsonObject last = back->value(QStringLiteral("comments")).toArray().last().toObject();
  EXPECT_EQ(last.value(QStringLiteral("text")).toString(), "Still cut off at 1024");
  EXPECT_EQ(last.value(QStringLiteral("images")).toArray().size(), 1) << "the comment carries the picture";
  EXPECT_TRUE(testsupport::spinUntil(
      [&] { return m.draft(id).isEmpty() && m.draftImages(id).isEmpty() && !m.sending(id); }, kLoadBound));
  EXPECT_TRUE(testsupport::spinUntil(
      [&] { return m.toastText() == QStringLiteral("KESP-%1 back to Todo").arg(id); }, kLoadBound));

  // Every property from the page, each stored by the board.
  ASSERT_TRUE(choose(c, QStringLiteral("status"), id, QStringLiteral("In Progress")));
  EXPECT_TRUE(storedAs(live, id, QStringLiteral("status"), QStringLiteral("progress")));
  ASSERT_TRUE(choose(c, QStringLiteral("priority"), id, QStringLiteral("High")));
  EXPECT_TRUE(storedAs(live, id, QStringLiteral("priority"), 2));
  ASSERT_TRUE(choose(c, QStringLiteral("tag"), id, QStringLiteral("bug")));
  EXPECT_TRUE(storedAs(live, id, QStringLiteral("tag"), QStringLiteral("bug")));
  ASSERT_TRUE(choose(c, QStringLiteral("kind"), id, QStringLiteral("Feature")));
  EXPECT_TRUE(storedAs(live, id, QStringLiteral("kind"), QStringLiteral("feature")));
  DetailProps* props = page->props();
  props->themeField()->setFocus();
  props->themeField()->setText(QStringLiteral("Checkout"));
  QTest::keyClick(props->themeField(), Qt::Key_Return);
  EXPECT_TRUE(storedAs(live, id, QStringLiteral("theme"), QStringLiteral("Checkout")));
  std::unique_ptr<QMenu> owners(props->ownerMenu(nullptr));
  ASSERT_GE(owners->actions().size(), 2);
  owners->actions()[1]->trigger();
  EXPECT_TRUE(storedAs(live, id, QStringLiteral("owner"), QStringLiteral("You")));
  EXPECT_TRUE(testsupport::spinUntil([&] { return props->value("kind")->text() == "Feature"; }, kLoadBound));
  EXPECT_TRUE(testsupport::spinUntil([&] { return props->ownerText() == "You"; }, kLoadBound));

  // The timeline, oldest first: claimed, reported, done, reported, back.
  Activity* activity = nullptr;
  const QStringList order = {"progress", "review", "done", "review", "todo", "progress"};
  EXPECT_TRUE(testsupport::spinUntil(
      [&] {
        activity = shown<Activity>(page);
        if (!activity) return false;
        QStringList moves;
        for (const auto& e : activity->entries())
          if (e.movedTo) moves << *e.movedTo;
        return moves == order;
      },
      kLoadBound));

  // A comment that cannot reach the board stays where it was written.
  composer = shown<Activity>(page)->composer();
  composer->editor()->setFocus();
  QTest::keyClicks(composer->editor(), "One more thing");
  live.board.process.kill();
  composer->send()->onClick();
  EXPECT_TRUE(testsupport::spinUntil(
      [&] { return m.toastText().value_or(QString()).startsWith(QStringLiteral("Could not reach the board: ")); },
      kLoadBound));
  EXPECT_TRUE(testsupport::spinUntil([&] { return !m.sending(id); }, kLoadBound));
  EXPECT_EQ(m.draft(id), "One more thing");
  BoardWindowController::closeShared();
  Defaults::setStandard(nullptr);
}
