// The kesp page's widgets over a scripted model: the page stands in place of
// the list while a kesp is open, its header reads and acts through the
// model, the main column places the blocks of the chosen view and commits
// an edit when its field loses the focus, and a file of the kesp reaches the
// desktop only through the model's confined addresses.
#include "FakeBoardWindowModel.h"
#include "BoardDetailFixtures.h"
#include "BoardModelTestSupport.h"

#include "board/window/BoardDetail.h"
#include "board/window/BoardDetailBlocks.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsMain.h"
#include "platform/Defaults.h"
#include "ui/Style.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextDocument>
#include <QTemporaryDir>
#include <QTest>

using namespace BoardDetailTexts;

namespace {

// The widgets in `root` work on `m`, so `m` is declared first: members are destroyed in reverse
// order, and the root goes while its model still stands. The action lambdas hold `this`, so a Page
// has to stay where it was built.
struct Page {
  FakeBoardWindowModel m;
  QList<std::tuple<QString, qint64, QString>> attached;
  QList<QUrl> opened;
  std::unique_ptr<BoardRoot> root;

  // The notes and the open kesp go into the model before the root is built over it, so the page
  // can start on an open kesp; with nullopt it starts on the list.
  explicit Page(QList<BNote> notes, std::optional<qint64> open) {
    m.notes_ = std::move(notes);
    m.open_ = open;
    root = std::make_unique<BoardRoot>(m);
    // Both actions just write down what they were asked: an attachment as project, kesp id and
    // title, an opened file as its URL. Nothing reaches the desktop.
    root->detail()->actions = {[this](const QString& p, qint64 id, const QString& t) { attached.append({p, id, t}); },
                               [this](const QUrl& url) { opened << url; }};
    // The root has to be shown, since isVisible() is false for a child of a hidden window and the
    // visibility checks below would mean nothing.
    root->resize(1200, 800);
    root->show();
  }
  BoardDetail* detail() const { return root->detail(); }
};

void click(QWidget* w) {
  QTest::mouseClick(w, Qt::LeftButton, Qt::NoModifier, w->rect().center());
}

}  // namespace

TEST(BoardDetailView, TheOpenKespReplacesTheListAndBackReturns) {
  Page page({detailfixture::plain(), detailfixture::region()}, std::nullopt);
  EXPECT_FALSE(page.detail()->isVisible());
  // No event loop runs between this call and the checks, so the swap of list and page has to be
  // done by the time openIssue returns.
  page.m.openIssue(8);
  EXPECT_TRUE(page.detail()->isVisible());
  EXPECT_FALSE(page.root->main()->isVisible());
  EXPECT_EQ(page.detail()->main()->titleField()->text(), "Prices overlap");
  EXPECT_EQ(page.detail()->main()->descField()->text(), "The totals run into each other");
  // A kesp the model does not hold opens no page.
  page.m.openIssue(99);
  EXPECT_FALSE(page.detail()->isVisible());
  page.m.openIssue(7);
  DetailHeader* header = page.detail()->header();
  EXPECT_EQ(header->listName(), "Active");
  // The back control is found by its place, as the first Control among the header's children.
  // Another Control created before it would take this click instead.
  click(page.detail()->header()->findChildren<Control*>().first());
  EXPECT_TRUE(page.m.calls.contains("back"));
  EXPECT_TRUE(page.root->main()->isVisible());
}

TEST(BoardDetailView, HeaderPositionStepsSwitchAndButtons) {
  BNote a = detailfixture::plain();
  BNote b = detailfixture::region();
  // The fixtures get new ids so that they match the row ids set below.
  b.edit().id = 12;
  BNote c = detailfixture::browser();
  c.edit().id = 30;
  Page page({a, b, c}, 12);
  // These fields are written straight into the model after the page was built; the record call
  // that follows makes the header show them. Kesp 12 is at index 1 of three rows, which gives "2 /
  // 3".
  page.m.rowIds_ = QList<qint64>{7, 12, 30};
  page.m.view_ = BoardViewKind::review;
  page.m.projectId_ = QStringLiteral("web");
  page.m.record("render");
  DetailHeader* header = page.detail()->header();
  EXPECT_EQ(header->number(), "KESP-12");
  EXPECT_EQ(header->listName(), "Ready to check");
  EXPECT_EQ(header->positionText(), "2 / 3");
  click(header->previous());
  click(header->next());
  EXPECT_TRUE(page.m.calls.contains("go -1"));
  EXPECT_TRUE(page.m.calls.contains("go 1"));
  // isVisibleTo(header) asks about the button's own state below the header, whatever the windows
  // above it do.
  EXPECT_FALSE(header->copyButton()->isVisibleTo(header)) << "status progress";

  // Not among the rows: neither the position nor the steps.
  page.m.rowIds_ = QList<qint64>{7, 30};
  page.m.record("render");
  EXPECT_EQ(header->positionText(), "");
  EXPECT_FALSE(header->previous()->isVisibleTo(header));

  // The view switch sets the model's choice.
  Seg* seg = header->viewSwitch();
  // The switch is one widget with several items, so the click has to aim at an item's rectangle;
  // the centre of the whole could hit the wrong one. Index 1 is the agent's view.
  QTest::mouseClick(seg, Qt::LeftButton, Qt::NoModifier, seg->itemRects()[1].center().toPoint());
  EXPECT_TRUE(page.m.agentView_);
  EXPECT_EQ(seg->on(), kAgentKey);

  // A Todo kesp gets the copy button naming it; "Add capture" attaches to it.
  page.m.openIssue(7);
  ASSERT_TRUE(header->copyButton());
  EXPECT_TRUE(header->copyButton()->isVisibleTo(header));
  EXPECT_EQ(header->copyButton()->title, "Copy KESP-7 for agent");
  click(header->copyButton());
  EXPECT_TRUE(page.m.calls.contains("copyForAgent"));
  click(header->addCapture());
  ASSERT_EQ(page.attached.size(), 1);
  // The project is the "web" set on the model above; the id and the title are those of the kesp
  // now open, not of kesp 12.
  EXPECT_EQ(page.attached[0], std::make_tuple(QStringLiteral("web"), qint64(7), QStringLiteral("Checkout button is cut off")));
  click(header->toggle());
  EXPECT_TRUE(page.m.detailsPanel_);
  EXPECT_TRUE(page.detail()->side()->isVisible());
}

TEST(BoardDetailView, BlocksOfTheChosenViewArePlaced) {
  Page page({detailfixture::region(), detailfixture::pastedAndCaptures(), detailfixture::browser()}, 8);
  DetailMain* main = page.detail()->main();
  using B = Block;
  // A kesp without proofs has no proofs block; the activity closes the page.
  EXPECT_EQ(main->placed(), (QList<Block>{B::title, B::desc, B::humanShots, B::region, B::activity}));
  ASSERT_TRUE(main->region());
  EXPECT_FALSE(main->region()->expanded());
  // The region starts folded. Unfolding it here sets up the check after the two view switches
  // below.
  click(main->region()->toggle());
  EXPECT_TRUE(main->region()->expanded());
  page.m.setAgentView(true);
  EXPECT_EQ(main->placed(), (QList<Block>{B::title, B::desc, B::agentText, B::shots, B::info, B::activity}));
  // The agent's view has no region block, so a pointer kept from before would be stale; the test
  // asks main for the region anew each time.
  EXPECT_EQ(main->region(), nullptr);
  page.m.setAgentView(false);
  // The region was gone in between, so its unfolded state has to be kept outside the block itself.
  EXPECT_TRUE(main->region()->expanded()) << "the region stays open while the kesp stays";

  page.m.openIssue(9);
  EXPECT_EQ(main->placed(),
            (QList<Block>{B::title, B::desc, B::checkBar, B::humanShots, B::pasted, B::captures, B::activity}));
  // A capture's "Remove" asks the model at once.
  QList<HoverButton*> buttons = main->findChildren<HoverButton*>();
  HoverButton* remove = nullptr;
  // Several buttons may carry this text; the first in child order is taken, and the call expected
  // below names capture c1 of kesp 9.
  for (HoverButton* b : buttons)
    if (b->text == kRemove && !remove) remove = b;
  ASSERT_TRUE(remove);
  click(remove);
  EXPECT_TRUE(page.m.calls.contains("removeCapture 9 c1"));

  page.m.openIssue(10);
  EXPECT_EQ(main->placed().first(), B::banner);
}

TEST(BoardDetailView, SlotsTakeTheBlocksOfOtherFeatures) {
  DetailSlots& ds = DetailSlots::shared();
  // The slots are shared by the whole process, so the factory has to be registered before the page
  // places its blocks. The object name carries the note's id, which shows that the factory was
  // handed the open kesp.
  ds.blocks[Block::activity] = [](BoardWindowModel&, const BNote& n, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName(QStringLiteral("activity-%1").arg(n->id));
    return w;
  };
  Page page({detailfixture::plain()}, 7);
  // Clearing drops all registered blocks, so later tests don't get this one. It comes after the
  // page is built, and the widget already placed stays with its parent.
  ds.blocks.clear();
  EXPECT_EQ(page.detail()->main()->placed().last(), Block::activity);
  EXPECT_TRUE(page.detail()->main()->findChild<QWidget*>("activity-7"));
}

TEST(BoardDetailView, TheTitleTakesTheNewAppearancesColourAfterASwitch) {
  // The appearance is kept in a defaults file of the test's own, so the user's settings are
  // neither read nor changed. The directory is declared first and so outlives the Defaults that
  // uses it.
  QTemporaryDir dir;
  Defaults defaults(dir.filePath(QStringLiteral("defaults.json")));
  Defaults::setStandard(&defaults);
  defaults.set(QStringLiteral("appearance"), QStringLiteral("dark"));
  Theme::applyAppearance();
  Page page({detailfixture::plain()}, 7);
  DetailField* title = page.detail()->main()->titleField();
  // grab() paints the field at once, so the palette is read after a paint without waiting for the
  // event loop.
  title->grab();
  const QColor dark = title->palette().color(QPalette::Text);
  defaults.set(QStringLiteral("appearance"), QStringLiteral("light"));
  Theme::applyAppearance();
  title->grab();
  EXPECT_NE(title->palette().color(QPalette::Text), dark) << "light text on a light page";
  // Differing from the dark colour would also hold for a wrong one; this pins it to the ink colour
  // resolved for the light appearance.
  EXPECT_EQ(title->palette().color(QPalette::Text), Theme::DynamicColor(Theme::ink).resolve(false));
  // `defaults` is a local, so the standard pointer is reset before it goes out of scope and would
  // dangle.
  Defaults::setStandard(nullptr);
}

TEST(BoardDetailView, LeavingAFieldCommitsIt) {
  Page page({detailfixture::plain()}, 7);
  // A field gets the keyboard focus only in an active window; without this wait hasFocus() and the
  // commits on losing the focus could not be relied on.
  page.root->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(page.root.get()));
  DetailField* title = page.detail()->main()->titleField();
  DetailField* desc = page.detail()->main()->descField();
  title->setFocus();
  ASSERT_TRUE(title->hasFocus());
  // With the old title selected, the first key replaces it, so the committed text is exactly what
  // is typed.
  title->selectAll();
  QTest::keyClicks(title, "Pay button cut off");
  // contains() on the list matches whole entries; joining the calls first finds a setTitle with
  // whatever arguments.
  EXPECT_FALSE(page.m.calls.join("|").contains("setTitle")) << "typing sends nothing";
  // Moving to the description commits the title alone.
  desc->setFocus();
  EXPECT_TRUE(page.m.calls.contains("setTitle 7 Pay button cut off"));
  EXPECT_FALSE(page.m.calls.join("|").contains("setDesc"));
  desc->moveCursor(QTextCursor::End);
  QTest::keyClicks(desc, " again");
  // No other field takes the focus here: losing it is enough to commit.
  desc->clearFocus();
  EXPECT_TRUE(page.m.calls.contains("setDesc 7 On the cart page, at 1280 wide again"));
  // Return in the title ends the editing.
  title->setFocus();
  QTest::keyClick(title, Qt::Key_Return);
  EXPECT_FALSE(title->hasFocus());
  EXPECT_EQ(title->text(), "Pay button cut off") << "kept until the board shows it";
}

TEST(BoardDetailView, FactsPanelListsFilesAndOpensThem) {
  BNote n = detailfixture::plain();
  Page page({n}, 7);
  page.m.setDetailsPanel(true);
  page.m.setAgentView(true);
  DetailFacts* facts = page.detail()->facts();
  EXPECT_TRUE(facts->facts().files);
  ASSERT_EQ(facts->facts().fileList.size(), 1);
  QList<LinkText*> links = facts->findChildren<LinkText*>();
  ASSERT_EQ(links.size(), 1);
  EXPECT_EQ(links[0]->text, "0007-shot.jpg");
  // The path is mapped after the link was made, so the lookup has to happen at the click. The link
  // shows the bare file name, while the model is asked by the path within the project.
  page.m.localFiles_["notes/inbox/0007-shot.jpg"] = "/projects/shop/notes/inbox/0007-shot.jpg";
  click(links[0]);
  EXPECT_EQ(page.opened, QList<QUrl>{QUrl::fromLocalFile("/projects/shop/notes/inbox/0007-shot.jpg")});
}

// The raw context lines in the side panel show whole: a video's record is
// one long line of JSON with hardly a space in it, and it wraps, inside a
// word where it must, to the panel's width rather than running past its
// edge or being cut off below.
TEST(BoardDetailView, ARawContextLineWrapsWholeInTheSidePanel) {
  BNote n = detailfixture::plain();
  const QString media = QStringLiteral(
      R"({"source":"vlc","file":"/home/tester/Videos/a-rather-long-folder-name/another-long-folder/)"
      R"(the-recording-of-the-demo-with-a-long-name.mp4","time":12.345,"duration":300.5,"fps":25,)"
      R"("frame":308,"playing":false,"rect":{"x":10,"y":20,"w":640,"h":360},"via":"mpris",)"
      R"("sha256":"9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a089f86d081884c7d65"})");
  const QString words = QStringLiteral("a short line of plain words");
  // Both texts sit under one key, so they are laid out in the same panel and their heights can be
  // compared.
  n.edit().context = {BKV{QStringLiteral("media"), {media, words}}};
  Page page({n}, 7);
  page.m.setDetailsPanel(true);
  page.m.setAgentView(true);
  QApplication::processEvents();
  QScrollArea* side = page.detail()->side();
  ASSERT_TRUE(side->isVisible());
  const QList<BreakingText*> texts = page.detail()->facts()->findChildren<BreakingText*>();
  // The match is on the exact text, so a line with breaks written into it to make it wrap would
  // not be found.
  const auto find = [&](const QString& text) -> BreakingText* {
    for (BreakingText* t : texts)
      if (t->toPlainText() == text) return t;
    return nullptr;
  };
  // The viewport's width leaves out a vertical scroll bar that takes up room, unlike the width of
  // the scroll area.
  const int viewport = side->viewport()->width();
  for (const QString& line : {media, words}) {
    SCOPED_TRACE(line.left(20).toStdString());
    BreakingText* text = find(line);
    ASSERT_TRUE(text) << "the line is kept as it is, for copying";
    // The height for a wrapped text depends on the width it was given, which may settle in a later
    // layout pass, so the test lets events run until the height has caught up.
    ASSERT_TRUE(QTest::qWaitFor([&] { return text->height() >= text->heightForWidth(text->width()); }));
    const QRect inSide(text->mapTo(side->viewport(), QPoint(0, 0)), text->size());
    EXPECT_GE(inSide.left(), 0);
    EXPECT_LE(inSide.right(), viewport) << "the line runs past the panel's edge";
    // idealWidth() grows past the viewport when a word can't be broken, which shows text running
    // out at the side even where the widget itself fits.
    EXPECT_LE(text->document()->idealWidth(), text->viewport()->width()) << "the line is cut off at the side";
    EXPECT_GE(text->height(), text->heightForWidth(text->width())) << "the line is cut off below";
    EXPECT_FALSE(text->verticalScrollBar()->isVisible());
  }
  // The long line takes several lines of the panel; the short one one.
  const BreakingText* longText = find(media);
  const BreakingText* shortText = find(words);
  // Left on one line, the long text would be about as high as the short one; more than three times
  // the height proves that it wrapped.
  EXPECT_GT(longText->height(), 3 * shortText->height());
}

// --- Over the board's own model ------------------------------------------------------------

namespace {

// The scripted model for the page, with the files of a real model.
class FilesOfRealModel : public FakeBoardWindowModel {
 public:
  explicit FilesOfRealModel(BoardModel& real) : real_(real) {}
  std::optional<QUrl> fileURL(const std::optional<QString>& path, const std::optional<QString>& project) const override {
    return real_.fileURL(path, project);
  }
  std::optional<QString> localFile(const QString& path) const override { return real_.localFile(path); }

 private:
  BoardModel& real_;
};

}  // namespace

class BoardDetailFiles : public boardmodel_test::ModelTest {};

TEST_F(BoardDetailFiles, PathsLeavingTheProjectNeverReachTheOpener) {
  const QString project = dir.path() + "/web";
  QDir().mkpath(project + "/notes/inbox");
  // This file exists on disk, while 0013-clip.mp4 is never created. That is why the first case
  // below expects a local address and the second one the board's HTTP address.
  QFile shot(project + "/notes/inbox/0012-shot.jpg");
  ASSERT_TRUE(shot.open(QIODevice::WriteOnly));
  shot.close();
  QJsonArray projects = boardmodel_test::projectsJson({"web"});
  // toObject() gives a copy, so the changed project has to be written back into the array, and the
  // array set on the board before the model is loaded.
  QJsonObject web = projects[0].toObject();
  web["dir"] = project;
  projects[0] = web;
  board->projects = projects;
  BoardModel& real = loaded(boardmodel_test::fixtureList());

  FilesOfRealModel m(real);
  QList<QUrl> opened;
  DetailActions actions{{}, [&](const QUrl& url) { opened << url; }};
  DetailFacts facts(m, actions);
  // A case without `opens` means that the opener must not be called at all.
  struct Case {
    QString path;
    std::optional<QUrl> opens;
  };
  // The refused paths leave the project in different forms. In "notes/../../secret.txt" the first
  // ".." only undoes "notes" and the second steps out of the project, so a path that begins inside
  // it is no proof that it ends there.
  const QList<Case> cases = {
      {"notes/inbox/0012-shot.jpg", QUrl::fromLocalFile(project + "/notes/inbox/0012-shot.jpg")},
      {"notes/inbox/0013-clip.mp4", QUrl("http://127.0.0.1:7790/__notes/p/web/file/inbox/0013-clip.mp4")},
      {"../secret.txt", std::nullopt},
      {"notes/../../secret.txt", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"file://" + project + "/notes/../../secret.txt", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.toStdString());
    // The list is shared by the cases, so it is emptied to make the count below speak for this
    // path alone.
    opened.clear();
    facts.openFile(c.path);
    if (c.opens) {
      ASSERT_EQ(opened.size(), 1);
      // The query is dropped before comparing, so the expected addresses need not spell one out.
      EXPECT_EQ(opened[0].toString(QUrl::RemoveQuery), c.opens->toString());
    } else {
      // value(0) gives an empty URL for an empty list, where opened[0] would be out of range.
      EXPECT_TRUE(opened.isEmpty()) << opened.value(0).toString().toStdString();
    }
  }
}
