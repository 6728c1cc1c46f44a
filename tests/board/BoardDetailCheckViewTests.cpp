// The kesp page's checking, activity and property widgets over a scripted
// model: the bar's decisions, the composer bound to the model's draft with
// pictures pasted into it, the agent's text dropping an outdated answer, the
// pickers under their anchors, the owner menu, and a delete that acts only
// on the kesp the question named.
#include "FakeBoardWindowModel.h"
#include "BoardDetailFixtures.h"
#include "BoardModelTestSupport.h"

#include "board/window/BoardDetail.h"
#include "board/window/BoardDetailActivity.h"
#include "board/window/BoardDetailCheck.h"
#include "board/window/BoardDetailSide.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardViews.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QTest>

namespace {

// The model is filled before BoardRoot is built, so the first build already shows the open kesp. m
// is declared before root and therefore outlives the widgets that read it.
struct Page {
  FakeBoardWindowModel m;
  std::unique_ptr<BoardRoot> root;

  explicit Page(QList<BNote> notes, std::optional<qint64> open) {
    m.notes_ = std::move(notes);
    m.open_ = open;
    m.detailsPanel_ = true;
    root = std::make_unique<BoardRoot>(m);
    root->resize(1200, 800);
    root->show();
  }
  BoardDetail* detail() const { return root->detail(); }
  // The view of that kind the page shows now; views of an earlier build
  // are hidden until they go.
  template <class T>
  T* find() const {
    // isVisibleTo ignores whether the window itself is on screen and asks only about the levels up
    // to the detail. The result is null when no such view shows, and it should be fetched again
    // after a change that may rebuild the page.
    for (T* view : detail()->findChildren<T*>())
      if (view->isVisibleTo(detail())) return view;
    return nullptr;
  }
};

void click(QWidget* w) { QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center()); }

// The agent's comment carries the review status, and its text is what the check bar must show as
// its message.
BNote reviewed() {
  BNote n = detailfixture::plain();
  n.edit().status = QStringLiteral("review");
  BComment c;
  c.by = QStringLiteral("agent");
  c.name = QString();
  c.time = QStringLiteral("2025-03-04T11:00:00Z");
  c.text = QStringLiteral("Moved the button inside the card");
  c.status = QStringLiteral("review");
  n.edit().comments = {c};
  return n;
}

QImage picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::blue);
  return img;
}

}  // namespace

TEST(DetailCheckView, TheBarShowsForReviewAndItsButtonsDecide) {
  // Kesp 7 is in review and open; kesp 8 is in progress and serves at the end as the one without a
  // bar.
  Page page({reviewed(), detailfixture::region()}, 7);
  CheckBar* bar = page.find<CheckBar>();
  ASSERT_TRUE(bar);
  EXPECT_EQ(bar->face().message, "Moved the button inside the card");
  click(bar->copyButton());
  click(bar->worksButton());
  click(bar->brokenButton());
  EXPECT_TRUE(page.m.calls.contains("copyForAgent"));
  EXPECT_TRUE(page.m.calls.contains("works 7"));
  EXPECT_TRUE(page.m.calls.contains("stillBroken 7"));
  EXPECT_EQ(bar->brokenButton()->toolTip(), "Send KESP-7 back to Todo");
  // Wide: one row; narrow: the buttons go under the head.
  page.root->resize(1800, 800);
  // The pending layout work has to run before the row is measured. The bar is looked up again
  // after each resize, since a pointer from before may belong to an earlier build.
  QApplication::processEvents();
  EXPECT_FALSE(page.find<CheckBar>()->actionLine()->wrapped());
  page.root->resize(700, 800);
  QApplication::processEvents();
  EXPECT_TRUE(page.find<CheckBar>()->actionLine()->wrapped());

  page.m.openIssue(8);
  EXPECT_FALSE(page.find<CheckBar>()) << "no bar outside review";
}

TEST(DetailCheckView, TheComposerEditsTheModelsDraftAndTakesPastedPictures) {
  Page page({reviewed()}, 7);
  Activity* activity = page.find<Activity>();
  ASSERT_TRUE(activity);
  Composer* composer = activity->composer();
  page.root->activateWindow();
  // Qt gives keyboard focus only within the active window, so without this wait setFocus() would
  // not reach the editor and the focus check would fail for the wrong reason.
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.root.get()));
  composer->editor()->setFocus();
  EXPECT_TRUE(page.m.commentFocused_);
  QTest::keyClicks(composer->editor(), "still cut off");
  // Drafts are kept by kesp id, so the typed text must be found under 7.
  EXPECT_EQ(page.m.drafts_.value(7), "still cut off");

  // A picture pasted into the editor joins the comment, not the text.
  QMimeData data;
  data.setImageData(picture(40, 30));
  EXPECT_TRUE(composer->editor()->canInsertFromMimeData(&data));
  composer->editor()->insertFromMimeData(&data);
  EXPECT_TRUE(page.m.calls.contains("addCommentImage 7"));
  EXPECT_EQ(composer->editor()->toPlainText(), "still cut off");

  // The pictures are written straight into the fake; the record() call that follows, with a free
  // label, is what makes the composer read them. The same pattern returns below wherever a field
  // is set by hand.
  page.m.draftImages_[7] = {picture(40, 30), picture(20, 20)};
  page.m.record("pictures");
  ASSERT_EQ(composer->thumbnails().size(), 2);
  // The point (80, 6) has to hit the thumbnail's remove control, so a change to the thumbnail's
  // size or layout needs a new point here. The recorded call carries the kesp id and then the
  // picture's position, counted from 0.
  QTest::mouseClick(composer->thumbnails()[1], Qt::LeftButton, Qt::NoModifier, QPoint(80, 6));
  EXPECT_TRUE(page.m.calls.contains("removeCommentImage 7 1"));

  // While the comment is on its way the draft is closed to edits.
  page.m.sending_.insert(7);
  page.m.record("sending");
  EXPECT_TRUE(composer->editor()->isReadOnly());
  click(composer->send());
  EXPECT_TRUE(page.m.calls.contains("sendComment"));
  // The board stored it: the draft empties, the composer follows.
  page.m.sending_.clear();
  page.m.drafts_.remove(7);
  // Both fields are changed before this, so the composer sees the finished state in one step: no
  // draft and nothing being sent.
  page.m.record("stored");
  EXPECT_EQ(composer->editor()->toPlainText(), "");
  EXPECT_FALSE(composer->editor()->isReadOnly());
}

TEST(DetailCheckView, TheAgentsTextKeepsOnlyTheAnswerForItsKey) {
  Page page({detailfixture::plain()}, 7);
  page.m.setAgentView(true);
  AgentText* text = page.find<AgentText>();
  ASSERT_TRUE(text);
  EXPECT_EQ(text->shown(), BoardDetailReview::kLoadingAgentText);
  // Each ask keeps its callback in second, so the test chooses when and in what order the answers
  // arrive.
  ASSERT_EQ(page.m.agentTextAsks.size(), 1);
  // The kesp changes before the first answer.
  page.m.notes_[0].edit().updated = QStringLiteral("2025-03-05T08:00:00Z");
  page.m.record("updated");
  ASSERT_EQ(page.m.agentTextAsks.size(), 2);
  // The first answer comes after the kesp's updated time has changed and a second ask is out. It
  // belongs to the old key, so it must be dropped and the loading line must stay.
  page.m.agentTextAsks[0].second(QStringLiteral("### old"));
  EXPECT_EQ(page.find<AgentText>()->shown(), BoardDetailReview::kLoadingAgentText);
  page.m.agentTextAsks[1].second(QStringLiteral("intro\n### KESP-7\nnew"));
  // The line before the ### heading is cut away: "intro" arrives but is not shown.
  EXPECT_EQ(page.find<AgentText>()->shown(), "### KESP-7\nnew");
  // An unrelated change loads nothing again and keeps the text.
  page.m.record("unrelated");
  EXPECT_EQ(page.m.agentTextAsks.size(), 2);
  EXPECT_EQ(page.find<AgentText>()->shown(), "### KESP-7\nnew");
}

TEST(DetailSideView, PickersThemeOwnerAndKeepLocal) {
  BNote n = detailfixture::plain();
  n.edit().more.edit().theme = QStringLiteral("Menus");
  // Needs kesp 8 on the page as well: the duplicate row shows because of this field, and its link
  // must have something to open.
  n.edit().more.edit().duplicateOf = 8;
  Page page({n, detailfixture::region()}, 7);
  QList<std::tuple<QString, qint64, QString>> asked;
  // Stands in for the real menu, so each click leaves its kind, kesp id and anchor in asked
  // instead of opening anything.
  page.m.setPresentMenu([&](const QString& kind, qint64 id, const QString& anchor) { asked.append({kind, id, anchor}); });
  DetailProps* props = page.detail()->props();
  for (const char* kind : {"status", "priority", "tag", "kind"}) click(props->value(QString::fromLatin1(kind)));
  const QList<std::tuple<QString, qint64, QString>> expected = {
      {"status", 7, "pick:status"}, {"priority", 7, "pick:priority"}, {"tag", 7, "pick:tag"}, {"kind", 7, "pick:kind"}};
  EXPECT_EQ(asked, expected);
  EXPECT_TRUE(page.m.anchors_.contains("pick:status"));
  // Only the status is set in the fixture; priority, tag and kind are empty and must show their
  // placeholder texts.
  EXPECT_EQ(props->value("status")->text(), "Todo");
  EXPECT_EQ(props->value("priority")->text(), "No priority");
  EXPECT_EQ(props->value("tag")->text(), "Add tag");
  EXPECT_EQ(props->value("kind")->text(), "Set kind");
  EXPECT_EQ(props->keepLocalText(), "Off");
  EXPECT_TRUE(props->duplicateRow()->isVisible());
  click(props->duplicateLink());
  EXPECT_EQ(page.m.open_, 8);
  // Back to kesp 7, since the edits checked below carry that id.
  page.m.openIssue(7);

  // The theme: unchanged sends nothing, a change sends the trimmed text.
  page.root->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.root.get()));
  props->themeField()->setFocus();
  props->themeField()->clearFocus();
  EXPECT_TRUE(page.m.edits.isEmpty());
  props->themeField()->setFocus();
  props->themeField()->setText(QStringLiteral(" Checkout "));
  // Return commits the field. The spaces around " Checkout " must be gone in the edit that is
  // sent.
  QTest::keyClick(props->themeField(), Qt::Key_Return);
  ASSERT_EQ(page.m.edits.size(), 1);
  EXPECT_EQ(page.m.edits[0], (QJsonObject{{"id", 7}, {"theme", "Checkout"}}));

  // The owner menu: Unassigned checked, then You; choosing sends the name.
  std::unique_ptr<QMenu> menu(props->ownerMenu(nullptr));
  // The menu was made without a parent, so the unique_ptr is what frees it.
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_TRUE(menu->actions()[0]->isChecked());
  // "You" is chosen first and then "Unassigned". The edits land at positions 1 and 2 because the
  // theme change already holds 0, and clearing the owner is sent as null, not as an empty string.
  menu->actions()[1]->trigger();
  menu->actions()[0]->trigger();
  ASSERT_EQ(page.m.edits.size(), 3);
  EXPECT_EQ(page.m.edits[1], (QJsonObject{{"id", 7}, {"owner", "You"}}));
  EXPECT_EQ(page.m.edits[2], (QJsonObject{{"id", 7}, {"owner", QJsonValue::Null}}));

  click(props->keepLocal());
  EXPECT_TRUE(page.m.calls.contains("setKeepLocal 7 1"));
}

TEST(DetailSideView, DeleteActsOnlyOnTheKespTheQuestionNamed) {
  Page page({detailfixture::plain(), detailfixture::region()}, 7);
  DetailActionArea* area = page.detail()->actionArea();
  ASSERT_TRUE(area->deleteButton());
  EXPECT_EQ(area->moveButton()->toolTip(),
            "Move KESP-7 to another project with its comments, pictures and tests (m)");
  click(area->deleteButton());
  ASSERT_TRUE(area->confirming());
  EXPECT_EQ(area->question(), "Delete KESP-7 and its screenshots for good?");
  click(area->keepButton());
  EXPECT_FALSE(area->confirming());
  click(area->deleteButton());
  // A QPointer turns null if a rebuild deletes the button, so the check below fails cleanly
  // instead of calling into a dead object.
  QPointer<PenButton> confirm = area->confirmButton();
  ASSERT_TRUE(confirm);
  // The page moves on while the question's button is still there: it does
  // nothing for the other kesp.
  page.m.open_ = 8;
  // open_ was changed without record(), so the page has not been told and the old button still
  // stands. The handler itself must compare the kesp it asked about with the open one.
  confirm->onClick();
  // The calls are joined so that a delete for whatever id would be found, not just one for 7.
  EXPECT_FALSE(page.m.calls.join("|").contains("deleteNote"));
  page.m.open_ = 7;
  page.m.record("back");
  // With kesp 7 open again the question still stands, and the button is fetched anew because the
  // page may have been rebuilt.
  click(area->confirmButton());
  EXPECT_TRUE(page.m.calls.contains("deleteNote 7 web"));
}

TEST(DetailActivityView, AgesMoveOnWhileThePageStaysOpen) {
  BNote n = detailfixture::plain();
  n.edit().time = QStringLiteral("2026-03-10T10:00:00Z");
  BComment moved;
  moved.time = QStringLiteral("2026-03-10T11:00:00Z");
  moved.status = QStringLiteral("done");
  BComment said;
  said.time = QStringLiteral("2026-03-10T11:00:00Z");
  said.text = QStringLiteral("still cut off");
  n.edit().comments = {moved, said};
  Page page({n}, 7);
  Activity* activity = page.find<Activity>();
  ASSERT_TRUE(activity);
  // Collects the texts of labels that carry an ageOf property. They are sorted because the order
  // of findChildren is not the order on the page; the middle dot sorts after digits and letters,
  // so the plain age comes first.
  const auto ages = [&] {
    QStringList seen;
    for (QLabel* l : activity->findChildren<QLabel*>())
      if (l->property("ageOf").isValid()) seen << l->text();
    seen.sort();
    return seen;
  };
  // 20 seconds after the comments, and each step's later is added to it. For 150 that makes 170 s,
  // shown as 2 min; for three hours the comments are 3 h old and the kesp itself, made an hour
  // earlier, 4 h.
  const QDateTime made = QDateTime::fromString(QStringLiteral("2026-03-10T11:00:20Z"), Qt::ISODate);
  struct Step {
    qint64 later;  // seconds after the comments
    QStringList shown;
  };
  const QList<Step> steps = {
      {0, {"just now", "\u00b7 1 h ago", "\u00b7 just now"}},
      {150, {"2 min ago", "\u00b7 1 h ago", "\u00b7 2 min ago"}},
      {3 * 3600, {"3 h ago", "\u00b7 3 h ago", "\u00b7 4 h ago"}},
  };
  for (const Step& s : steps) {
    // The time is passed in, so the test needs no waiting, and the same Activity must update its
    // labels in place.
    activity->refreshAges(made.addSecs(s.later));
    EXPECT_EQ(ages(), s.shown) << s.later;
  }
}
