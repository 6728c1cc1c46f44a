// The panel's layout, keys, Escape, projects, tags and pasted pictures.
#include "NotePanelTestSupport.h"
#include "talk/TalkFolder.h"
#include "ui/TagColors.h"
#include "platform/Dialogs.h"
#include "platform/fake/FakeClipboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QTimer>

using namespace notepaneltest;
using namespace std::chrono_literals;

namespace {

class Panel : public PanelTest {};

// The height is the sum of the rows. With one row of tags the Save button ends at 184 + 26 = 210,
// and 14 below it make 224.
TEST_F(Panel, HeightFollowsTheRows) {
  auto panel = makePanel();
  EXPECT_EQ(panel->root->height(), 224);  // one row of default tags, no hint
  EXPECT_EQ(panel->panel->height(), 224);
  EXPECT_EQ(panel->textBox->geometry(), QRect(14, 48, 592, 92));
  EXPECT_EQ(panel->chips.front()->pos(), QPoint(14, 150));
  EXPECT_EQ(panel->saveButton->geometry(), QRect(542, 184, 64, 26));

  QStringList many;
  // Twelve long names, enough to need more than one row at the panel's width.
  for (int i = 0; i < 12; ++i) many.append(QStringLiteral("tag-number-%1").arg(i));
  panel->setProjects({project("web", many)}, QString("web"));
  int rows = 1;
  // Rows are counted from the chips' places, as their widths depend on the font: a chip at y 180
  // gives (180 - 150) / 30 + 1 = 2.
  for (Chip* c : panel->chips) rows = std::max(rows, (c->y() - 150) / 30 + 1);
  ASSERT_GT(rows, 1);
  const int withTags = 224 + 30 * (rows - 1);
  EXPECT_EQ(panel->root->height(), withTags);

  panel->showHint("Something to say", Theme::red);
  // A hint takes its own height and a gap of 8, and clearing it must give both back, or the notice
  // sum below would be off.
  EXPECT_EQ(panel->root->height(), withTags + panel->hint->height() + 8);
  panel->clearHint();
  panel->addNotice(Notice::captureFailed(QString("no display")));
  panel->addNotice(Notice::captureFailed(QString("no display")));  // the same notice once
  ASSERT_EQ(panel->noticeViews.size(), 1u);
  // One notice counts 6 and 4 on top of its height. A repeated notice that was added again would
  // make this too large.
  EXPECT_EQ(panel->root->height(), withTags + panel->noticeViews[0]->height() + 6 + 4);
}

// Chips show short or changing labels, so the spoken names also carry the state, such as "off" or
// "none". No projects were set, hence the loading text.
TEST_F(Panel, ControlsAreNamedForAssistiveSoftware) {
  auto panel = makePanel();
  EXPECT_EQ(panel->shotToggle->axTitle(), "Screenshot");
  EXPECT_EQ(panel->saveButton->axTitle(), "Save");
  EXPECT_EQ(panel->plusChip->axTitle(), "Add a tag");
  EXPECT_EQ(panel->prioChip->axTitle(), "Priority: none");
  EXPECT_EQ(panel->statusChip->axTitle(), "Save to Backlog: off");
  EXPECT_EQ(panel->text->accessibleName(), "Kesp text");
  EXPECT_EQ(panel->projectChip->axTitle(), "Loading projects...");
  EXPECT_EQ(panel->saveButton->toolTip(), "Enter");
  EXPECT_EQ(panel->cancelButton->toolTip(), "Esc");
}

TEST_F(Panel, SwitchesStoreWhatTheUserSets) {
  defaults->set("withClip", QString("yes"));  // not a Boolean: counts as absent
  defaults->set("keepGoing", true);
  auto panel = makePanel(std::make_pair(true, true), true);
  // With the unusable stored value the clip switch falls back to on, which the next check relies
  // on.
  EXPECT_TRUE(panel->clipToggle->on());
  EXPECT_TRUE(panel->keepToggle->on());
  EXPECT_TRUE(defaults->value("withClip").isString());  // building stored nothing
  // onClick is the path of a real click and stores the new state. After it the odd string is
  // replaced by a proper false.
  panel->clipToggle->onClick();
  panel->shotToggle->onClick();
  EXPECT_EQ(defaults->optBool("withClip"), false);
  EXPECT_EQ(defaults->optBool("withShot"), false);
  EXPECT_FALSE(panel->recordButton->isHidden());  // a clip and the permission: both show
  EXPECT_FALSE(panel->clipToggle->isHidden());
}

TEST_F(Panel, EscapeWarnsOnceThenThrowsAwayWithinFourSeconds) {
  // Time is moved by hand here. The clock is installed before the panel is made, so no timer of
  // the panel starts on the real one.
  platform::fake::ManualScheduler clock;
  platform::Scheduler::install(&clock);
  auto panel = makePanel();
  // This hint is present before the warning, to show that the warning covers it for a while and
  // does not replace it for good.
  panel->showHint("Loading projects...", Theme::dim);
  panel->text->setString("Broken");
  panel->escape();
  EXPECT_EQ(owner.cancels, 0);
  EXPECT_EQ(panel->hintText(), "Esc again to throw away this kesp");
  clock.advance(4100ms);  // too late: the warning goes, the old hint returns
  EXPECT_EQ(panel->hintText(), "Loading projects...");
  EXPECT_EQ(panel->hintColor(), QColor(Theme::dim));
  EXPECT_EQ(owner.cancels, 0);

  // The late press counted for nothing, so this Escape is a first one again and starts a new four
  // seconds.
  panel->escape();
  clock.advance(2000ms);
  // Any other key disarms it.
  EXPECT_TRUE(panel->key(NotePanel::translateKey(Qt::Key_A, Qt::NoModifier, false, "a"), true) == false);
  // The letter returned false, so it still reaches the text, and the warning is gone at once
  // instead of after the remaining two seconds.
  EXPECT_EQ(panel->hintText(), "Loading projects...");
  panel->escape();
  // 3.9 seconds is just inside the limit, where the 4.1 above were just outside.
  clock.advance(3900ms);
  panel->escape();
  EXPECT_EQ(owner.cancels, 1);
  platform::Scheduler::install(nullptr);
}

// There is nothing to lose in a text of spaces, so the warning is skipped. The true result means
// that the key is used up.
TEST_F(Panel, EscapeOnAnEmptyKespThrowsItAwayAtOnce) {
  auto panel = makePanel();
  panel->text->setString("   ");
  EXPECT_TRUE(panel->key(NotePanel::translateKey(Qt::Key_Escape, Qt::NoModifier, false, {}), true));
  EXPECT_EQ(owner.cancels, 1);
}

TEST_F(Panel, TabWalksTagsPlusAndControls) {
  auto panel = makePanel();
  panel->setProjects({project("web", QStringList{"one", "two"})}, QString("web"));
  // Qt reports Shift-Tab as a key of its own, Key_Backtab, which translateKey has to turn back
  // into Tab with Shift.
  auto tab = [&](bool back) {
    return panel->key(NotePanel::translateKey(back ? Qt::Key_Backtab : Qt::Key_Tab,
                                              back ? Qt::ShiftModifier : Qt::NoModifier, false, {}),
                      true);
  };
  EXPECT_TRUE(tab(false));
  EXPECT_EQ(panel->tag(), "one");
  tab(false);
  EXPECT_EQ(panel->tag(), "two");
  tab(false);
  // The plus only lights up here. Its field opens on Return, so that walking past it does not
  // interrupt the user.
  EXPECT_TRUE(panel->plusChip->on());
  EXPECT_EQ(panel->hintText(), "Press Return to create a tag.");
  tab(false);
  // Leaving the plus takes its hint away as well. The ring then goes on to the first control at
  // the bottom.
  EXPECT_FALSE(panel->plusChip->on());
  EXPECT_EQ(panel->hintText(), "");
  EXPECT_EQ(panel->focusedBottomControl(), panel->shotToggle);
  EXPECT_TRUE(panel->shotToggle->keyboardFocused());

  // Space runs the control; any other key leaves the ring.
  const bool shot = panel->shotToggle->on();
  EXPECT_TRUE(panel->key(NotePanel::translateKey(Qt::Key_Space, Qt::NoModifier, false, " "), true));
  // Compared with the state before, since the starting value comes from the stored settings.
  EXPECT_NE(panel->shotToggle->on(), shot);
  // Typing has to work straight from the ring: the letter is passed on to the text and the control
  // loses its mark in the same press.
  EXPECT_FALSE(panel->key(NotePanel::translateKey(Qt::Key_K, Qt::NoModifier, false, "k"), true));
  EXPECT_EQ(panel->focusedBottomControl(), nullptr);

  // Shift-Tab with no current stop lands on Save; Space there saves.
  panel->selectTag("");
  tab(true);
  EXPECT_EQ(panel->focusedBottomControl(), panel->saveButton);
  panel->text->setString("Broken");
  // On a control Space acts like a click, so no space ends up in the text.
  panel->key(NotePanel::translateKey(Qt::Key_Space, Qt::NoModifier, false, " "), true);
  EXPECT_EQ(owner.saved.size(), 1u);
}

// Tags can be added only to a project, so the ring leaves the plus out and goes from the fifth
// default tag directly to the screenshot switch.
TEST_F(Panel, TabWithoutAProjectWalksTheDefaultTagsWithoutPlus) {
  auto panel = makePanel();
  for (const QString t : {"bug", "idea", "ui", "text", "question"}) {
    panel->cycleKespControls(false);
    EXPECT_EQ(panel->tag(), t);
  }
  panel->cycleKespControls(false);
  EXPECT_EQ(panel->focusedBottomControl(), panel->shotToggle);
}

TEST_F(Panel, ReturnSavesAndShiftReturnBreaksTheLine) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  panel->text->setString("First");
  panel->text->moveCursor(QTextCursor::End);
  // Sent to the text view as real events, so the way from the view into the panel's key rules is
  // covered too.
  QKeyEvent shiftReturn(QEvent::KeyPress, Qt::Key_Return, Qt::ShiftModifier);
  QCoreApplication::sendEvent(panel->text, &shiftReturn);
  EXPECT_EQ(panel->text->string(), "First\n");
  EXPECT_TRUE(owner.saved.empty());
  QKeyEvent held(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, {}, true);
  // The autorepeat press is consumed without a save or a line break, so a Return held too long
  // does nothing more.
  EXPECT_TRUE(panel->key(NotePanel::translateKey(Qt::Key_Return, Qt::NoModifier, true, {}), true));
  QKeyEvent plainReturn(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QCoreApplication::sendEvent(panel->text, &plainReturn);
  ASSERT_EQ(owner.saved.size(), 1u);
  // The line break typed at the end is trimmed when the kesp is handed over.
  EXPECT_EQ(owner.saved[0].text, "First");
}

TEST_F(Panel, CommandBFlipsBacklogUnlessAttaching) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  // On macOS, Qt reports the Command key as ControlModifier.
  const auto commandB = NotePanel::translateKey(Qt::Key_B, Qt::ControlModifier, false, "b");
  EXPECT_TRUE(panel->key(commandB, true));
  EXPECT_EQ(panel->status(), "backlog");
  // Measured with backlog on and compared with it off: the chip keeps one width, so its neighbours
  // do not jump when it flips.
  const int width = panel->statusChip->width();
  EXPECT_TRUE(panel->key(commandB, true));
  EXPECT_EQ(panel->status(), "todo");
  EXPECT_EQ(panel->statusChip->width(), width);
  // The status belongs to the kesp that is being added to. The key is passed on unused, and the
  // chips for status and priority disappear.
  panel->setAttachTarget("web", 3, "Old");
  EXPECT_FALSE(panel->key(commandB, true));
  EXPECT_EQ(panel->status(), "todo");
  EXPECT_TRUE(panel->statusChip->isHidden());
  EXPECT_TRUE(panel->prioChip->isHidden());
  EXPECT_EQ(panel->saveButton->title(), "Attach");
}

TEST_F(Panel, ProjectsKeepTheUsersChoiceAcrossReloads) {
  auto panel = makePanel();
  EXPECT_EQ(panel->projectChip->name(), "Loading projects...");
  // The second argument is the owner's suggestion, which counts as long as the user has not chosen
  // a project.
  panel->setProjects({project("a", std::nullopt, 3), project("b")}, QString("a"));
  EXPECT_EQ(panel->projectChip->name(), "a");
  EXPECT_EQ(panel->projectChip->count(), "3 open");
  panel->chooseProject(QString("b"));
  // The reload suggests a, but the user's own choice of b is still in the list and wins.
  panel->setProjects({project("a"), project("b")}, QString("a"));
  EXPECT_EQ(panel->project(), "b");
  // Now b is missing and the suggestion is unknown as well. The panel then has no project instead
  // of taking the first one.
  panel->setProjects({project("a")}, QString("gone"));
  EXPECT_FALSE(panel->project());
  EXPECT_EQ(panel->projectChip->name(), "Pick a project");

  // A tag the new project lacks is dropped; the menu checks only the chosen one.
  panel->setProjects({project("a", QStringList{"x"}), project("b", QStringList{"y"})}, QString("a"));
  panel->selectTag("x");
  panel->chooseProject(QString("b"));
  EXPECT_EQ(panel->tag(), "");
  const auto menu = panel->projectMenu();
  // Two projects, a separator and two commands. The tab in a title sets off the count of open
  // kesps.
  ASSERT_EQ(menu.size(), 5u);
  EXPECT_EQ(menu[0].title, "a\t0 open");
  EXPECT_FALSE(menu[0].checked);
  EXPECT_TRUE(menu[1].checked);
  EXPECT_TRUE(menu[2].separator);
  EXPECT_EQ(menu[3].title, "New project\u2026");
  EXPECT_EQ(menu[4].title, "Add a code folder\u2026");
}

TEST_F(Panel, ATagHasTheColourTheBoardGivesIt) {
  auto panel = makePanel();
  panel->setProjects({project("a", QStringList{"idea", "ui", "checkout"})}, QString("a"));
  // Gathered by title from the chips that have a dot; chips without one are skipped.
  std::map<QString, QColor> dots;
  for (Chip* c : panel->chips)
    if (c->dotColor) dots[c->title] = QColor(*c->dotColor);
  // The board's rule: "idea" purple, "ui" green, others by a hash of the name.
  for (const char* tag : {"idea", "ui", "checkout"}) {
    // Looked up before the comparison, because operator[] on a map would quietly add an empty
    // colour for a missing tag.
    ASSERT_TRUE(dots.count(QString::fromLatin1(tag))) << tag;
    EXPECT_EQ(dots[QString::fromLatin1(tag)], QColor(TagColors::color(QString::fromLatin1(tag)))) << tag;
  }
  // Fixed colours as well, since the loop above would still pass if the shared colour function
  // itself changed.
  EXPECT_EQ(dots["idea"], QColor(Theme::purple));
  EXPECT_EQ(dots["ui"], QColor(Theme::green));
}

TEST_F(Panel, ANewProjectsNameFieldTakesTheKeysWhenItAppears) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  // The menu is the real one: the person chooses "New project…" in it.
  bool chosen = false;
  // openProjectMenu comes back only after the menu has closed, so the click is queued beforehand
  // and runs inside the menu's own event loop.
  QTimer::singleShot(0, [&] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    for (QAction* a : menu->actions())
      if (a->text() == QStringLiteral("New project\u2026")) {
        chosen = true;
        a->trigger();
      }
    // Without this the menu could stay open and the test would hang.
    menu->close();
  });
  panel->openProjectMenu();
  ASSERT_TRUE(chosen);
  ASSERT_TRUE(panel->projNameField);
  // Checked after the menu is gone, because a closing popup can move the focus once more.
  EXPECT_EQ(panel->panel->focusWidget(), panel->projNameField) << "the typed name would land in the note";
}

TEST_F(Panel, ANewProjectGetsAFolderUnderSpacesAndIsChosen) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  panel->startNewProject();
  ASSERT_TRUE(panel->projNameField);
  EXPECT_TRUE(panel->info->isHidden());
  // Trimmed and compared without regard to case, this is the project that already exists. A second
  // one of the same name would be confusing, so it is chosen instead.
  panel->projNameField->setText("  WEB ");
  panel->commitNewProject();  // an existing name in any case: chosen, no request
  EXPECT_EQ(panel->project(), "web");
  EXPECT_TRUE(board->addedBodies.empty());

  panel->startNewProject();
  panel->projNameField->setText("My App (beta)");
  panel->commitNewProject();
  EXPECT_EQ(panel->hintText(), "Adding My App (beta)...");
  // The owner is asked to reload after the board has accepted the project, since its list is what
  // brings the new entry in.
  ASSERT_TRUE(spin([&] { return owner.reloads == 1; }));
  ASSERT_EQ(board->addedBodies.size(), 1u);
  // The folder lies under the data folder that the fixture sets, with the name made plain. The
  // board still receives the name as it was typed.
  const QString folder = dir.filePath("data/spaces/my-app-beta");
  EXPECT_EQ(board->addedBodies[0]["path"].toString(), folder);
  EXPECT_EQ(board->addedBodies[0]["name"].toString(), "My App (beta)");
  EXPECT_TRUE(QDir(folder).exists());
  // The id from the board's reply is remembered until a list contains it, and then it beats the
  // owner's suggestion of web.
  panel->setProjects({project("web"), project("made-here")}, QString("web"));
  EXPECT_EQ(panel->project(), "made-here");
  EXPECT_EQ(panel->hintText(), "");
}

TEST_F(Panel, ACodeFolderIsChosenInTheFolderDialog) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  panel->newProjectDir = dir.path();
  std::optional<platform::FolderRequest> asked;
  // Takes the place of the system's dialog, which would wait for a person. It records the request
  // and answers with a folder.
  platform::installFolderChooser([&](const platform::FolderRequest& r) -> std::optional<QString> {
    asked = r;
    return dir.filePath("code");
  });
  panel->newProject();
  // Removed right after use, because the chooser refers to local variables of this test.
  platform::installFolderChooser({});
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->startDir, dir.path());
  EXPECT_EQ(asked->prompt, "Add project");
  EXPECT_EQ(panel->hintText(), "Adding code...");
  ASSERT_TRUE(spin([&] { return owner.reloads == 1; }));
  // A chosen folder is sent with its path alone, without the name that a typed project has.
  EXPECT_EQ(board->addedBodies.at(0).keys(), QStringList{"path"});
}

TEST_F(Panel, TypingAListedTagChoosesIt) {
  auto panel = makePanel();
  panel->setProjects({project("web", QStringList{"bug", "ui"})}, QString("web"));
  // Half a word must not choose anything: "bu" is not in the list, although it begins like "bug".
  panel->text->setString("A #bu");
  EXPECT_EQ(panel->tag(), "");
  panel->text->setString("A #bug");
  EXPECT_EQ(panel->tag(), "bug");
  // A choice by hand comes after the typed one and has to survive further edits of the same text.
  panel->selectTag("ui");
  panel->text->setString("A #bug and more");  // not fresh: nothing new chosen
  EXPECT_EQ(panel->tag(), "ui");
  panel->text->setString("A and more");  // removing the word keeps the choice
  EXPECT_EQ(panel->tag(), "ui");
  panel->chips[0]->onClick();
  EXPECT_EQ(panel->tag(), "bug");
  // The chip works as a switch, which is the way back to no tag with the mouse.
  panel->chips[0]->onClick();  // clicking the chosen chip again
  EXPECT_EQ(panel->tag(), "");
}

TEST_F(Panel, AddingATagNeedsAProjectAndAnEmptyNameOnlyClosesTheField) {
  auto panel = makePanel();
  panel->startAddTag();
  EXPECT_FALSE(panel->tagField);
  EXPECT_EQ(panel->hintText(), "Pick a project first: tags belong to a project");
  panel->setProjects({project("web")}, QString("web"));
  panel->startAddTag();
  ASSERT_TRUE(panel->tagField);
  // The field stands in for the plus while it is open.
  EXPECT_TRUE(panel->plusChip->isHidden());
  panel->tagField->setText("   ");
  panel->commitAddTag();
  EXPECT_FALSE(panel->tagField);
  // A name of spaces closes the field without a request and without a hint.
  EXPECT_EQ(board->tagRequests, 0);
}

TEST_F(Panel, PastedPicturesAreMarkedAndUndoable) {
  platform::fake::FakeClipboard clipboard;
  auto panel = makePanel();
  NoteTextView* t = panel->text;
  QImage picture(40, 20, QImage::Format_RGB32);
  picture.fill(Qt::red);

  // Programs often put a picture of copied text beside the text itself, so words take priority.
  clipboard.set(QString("words"), picture);  // text wins
  t->pasteFromClipboard();
  EXPECT_EQ(t->string(), "words");
  EXPECT_TRUE(t->pastedImages().empty());

  t->setString("");
  clipboard.set(std::nullopt, picture);
  t->pasteFromClipboard();
  t->pasteFromClipboard();
  // The first marker ends with a space, so the second adds none of its own in front.
  EXPECT_EQ(t->string(), "[image 1] [image 2] ");
  t->insertPlainText("x");
  t->pasteFromClipboard();
  EXPECT_EQ(t->string(), "[image 1] [image 2] x [image 3] ");
  // One undo removes the marker together with the space before it, as a single step.
  t->undo();
  EXPECT_EQ(t->string(), "[image 1] [image 2] x");
  // The undone picture keeps its number, so this one is the fourth and not the third.
  t->pasteFromClipboard();  // the fourth
  QString hint;
  t->onPasteHint = [&](const QString& m) { hint = m; };
  t->pasteFromClipboard();
  EXPECT_EQ(hint, "4 pictures at most in one kesp");
  // The refused picture is not kept either: the limit covers the stored pictures, not just the
  // markers in the text.
  EXPECT_EQ(t->pastedImages().size(), 4u);

  // The list keeps one place for each of the four pictures, with an empty entry where the marker
  // is gone. Closing the gaps would make [image 3] point to the wrong picture.
  t->setString("[image 1] and [image 3]");
  const QStringList urls = t->pastedDataURLs();
  ASSERT_EQ(urls.size(), 4);
  EXPECT_TRUE(urls[0].startsWith("data:image/jpeg;base64,"));
  EXPECT_EQ(urls[1], "");
  EXPECT_TRUE(urls[2].startsWith("data:image/jpeg;base64,"));
  EXPECT_EQ(urls[3], "");
}

TEST(PictureInsertion, LeadingSpaceOnlyAfterOtherCharacters) {
  EXPECT_EQ(NoteTextView::pictureInsertion(1, ""), "[image 1] ");
  EXPECT_EQ(NoteTextView::pictureInsertion(2, "a "), "[image 2] ");
  EXPECT_EQ(NoteTextView::pictureInsertion(2, "a\n"), "[image 2] ");
  // A tab counts as another character here, unlike a space or a line break.
  EXPECT_EQ(NoteTextView::pictureInsertion(3, "a\t"), " [image 3] ");
  EXPECT_EQ(NoteTextView::pictureInsertion(3, "word"), " [image 3] ");
}

TEST(PictureDecoding, APictureBeyondTheAllocationLimitIsRefused) {
  // A PNG header that claims 60000 × 60000 pixels.
  QImage small(2, 2, QImage::Format_RGB32);
  small.fill(Qt::blue);
  QByteArray png;
  {
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    small.save(&buffer, "PNG");
  }
  // The picture has to decode before it is changed, or the refusals below would prove nothing.
  ASSERT_TRUE(platform::decodePicture(png));
  QByteArray huge = png;
  // Writes a number in four bytes with the highest first, as PNG stores it: 60000 becomes 00 00 EA
  // 60.
  const auto put = [&](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) huge[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  // In a PNG the width starts at byte 16 and the height at byte 20. At four bytes a pixel, the
  // claimed size would need 14.4 GB.
  put(16, 60000);
  put(20, 60000);
  EXPECT_FALSE(platform::decodePicture(huge));
  EXPECT_FALSE(platform::decodePicture("not a picture"));
}

TEST(TalkFolders, OnlyAFolderStrictlyInsideTheTalksFolderIsRemovable) {
  QTemporaryDir base;
  const QString talks = base.filePath("talks");
  QDir().mkpath(talks + "/2026-01-01-120000");
  QDir().mkpath(base.filePath("elsewhere"));
  // By its path the link lies inside the talks folder, but it leads outside, so comparing the
  // paths as text is not enough.
  QFile::link(base.filePath("elsewhere"), talks + "/sneaky");
  EXPECT_TRUE(isRemovableTalkFolder(talks + "/2026-01-01-120000", talks));
  EXPECT_FALSE(isRemovableTalkFolder(talks, talks));
  // Both paths with dots begin like an inner folder and resolve to the parent of the talks folder.
  EXPECT_FALSE(isRemovableTalkFolder(talks + "/..", talks));
  EXPECT_FALSE(isRemovableTalkFolder(talks + "/2026-01-01-120000/../..", talks));
  EXPECT_FALSE(isRemovableTalkFolder(talks + "/sneaky", talks));
  EXPECT_FALSE(isRemovableTalkFolder("", talks));
  EXPECT_FALSE(isRemovableTalkFolder(base.filePath("elsewhere"), talks));
  // A folder has to exist to count as removable.
  EXPECT_FALSE(isRemovableTalkFolder(talks + "/missing", talks));
}

TEST_F(Panel, ClosingTwiceDoesNoHarm) {
  auto panel = makePanel();
  panel->close();
  panel->close();
  EXPECT_TRUE(panel->closed());
  // A closed panel must not come back when someone asks to see it again.
  panel->revealOnCurrentScreen();
  EXPECT_TRUE(panel->panel->isHidden());
}

}  // namespace

namespace {

TEST_F(Panel, RevealFlashesTheBorderAndSaysWhyOnce) {
  // The flash ends by a timer, so the clock is moved by hand instead of waiting.
  platform::fake::ManualScheduler clock;
  platform::Scheduler::install(&clock);
  auto panel = makePanel();
  panel->revealOnCurrentScreen();
  EXPECT_EQ(panel->hintText(), "Finish this kesp or press Esc to cancel before starting a new one");
  EXPECT_EQ(panel->hintColor(), QColor(Theme::dim));
  ASSERT_TRUE(panel->root->border);
  EXPECT_EQ(QColor(*panel->root->border), QColor(Theme::accent));
  // The border is back to its usual colour after 700 ms, while the hint has its own life.
  clock.advance(700ms);
  EXPECT_EQ(QColor(*panel->root->border), QColor(Theme::line2));

  // The state is set directly, which avoids a real recording.
  panel->talkState.kind = NotePanel::TalkState::Kind::recording;  // while recording: nothing
  panel->clearHint();
  panel->revealOnCurrentScreen();
  EXPECT_EQ(panel->hintText(), "");
  platform::Scheduler::install(nullptr);
}

TEST_F(Panel, TheOwnersOwnHintAndALongInfoLineAreShownShortened) {
  const QString info = "An application with a very long name \u00B7 " + QString(200, 'w') + " \u00B7 the end";
  auto panel = std::make_unique<NotePanel>(QPointF(10, 10), info, std::make_pair(true, true), false, false);
  EXPECT_TRUE(panel->info->text().startsWith("An application"));
  // Cut at its end, so the start of the window's title stays.
  EXPECT_TRUE(panel->info->text().contains(" \u00B7 w"));
  EXPECT_TRUE(panel->info->text().endsWith(QChar(0x2026)));
  EXPECT_LT(panel->info->text().size(), info.size());
  // Shortening touches just the label. The full line is still there for whoever needs it.
  EXPECT_EQ(panel->infoText(), info);

  // Written straight into the label, past showHint, as an owner may do. The layout has to notice
  // the text and show the row, and hintText has to report it.
  panel->hint->setText("the board is not running: see Board in the \u25CE menu");
  panel->layout();
  EXPECT_EQ(panel->hintText(), API::kNotRunning);
  EXPECT_FALSE(panel->hint->isHidden());
  const QString longHint(400, 'h');
  panel->showHint(longHint, Theme::red);
  // hintText returns the whole message although the label shows less, so comparing hints does not
  // depend on the width.
  EXPECT_EQ(panel->hintText(), longHint);
  EXPECT_LT(panel->hint->text().size(), longHint.size());
}

}  // namespace
