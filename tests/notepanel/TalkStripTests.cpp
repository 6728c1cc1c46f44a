// A finished talk in the note panel: the strip of moments, the frame
// viewer, and the panel's hand-off with a scripted recorder.
#include "NotePanelTestSupport.h"

#include "notepanel/FrameViewer.h"
#include "talk/TalkFolder.h"
#include "notepanel/TalkStrip.h"
#include "platform/fake/FakeDesktop.h"
#include "talk/TalkResult.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollArea>

using namespace notepaneltest;

namespace {

// The default size has the 16:9 shape of the 1600 by 900 display in threeMoments, at a fifth of
// its scale.
QImage solid(QColor c, int w = 320, int h = 180) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

// The moment is a zero-based index into the talk's moments. Nothing checks it here, so a test can
// point a frame at a moment that does not exist.
TalkFrame frameOf(double t, const QString& why, int moment, QColor c) {
  TalkFrame f;
  f.t = t;
  f.why = why;
  f.moment = moment;
  f.image = solid(c);
  return f;
}

TalkMoment momentOf(double t, double end, const QString& said, const QString& pointed, const QString& kind) {
  TalkMoment m;
  m.t = t;
  m.end = end;
  m.said = said;
  // An empty text leaves the list empty instead of adding a blank entry, so the moment counts as
  // one where nothing was pointed at.
  if (!pointed.isEmpty()) m.pointed = {pointed};
  m.kind = kind;
  return m;
}

// Three moments: the first with three frames, the second on the same
// screen as before, the third with one frame said aloud.
TalkResult threeMoments() {
  TalkResult talk;
  // No folder is made for this path. The test that checks removal puts a real one in its place.
  talk.dir = QStringLiteral("/nowhere");
  talk.seconds = 75.5;
  talk.words = 9;
  talk.voice = true;
  talk.displayFrame = QRectF(0, 0, 1600, 900);
  talk.moments = {momentOf(1, 4, "this button does nothing", "button Save at x 120, y 40", "click"),
                  momentOf(5, 7, "and then", "", "start"),
                  momentOf(8, 12, "the list is empty", "box over Files: list 'Recent'", "drag")};
  talk.frames = {frameOf(1.5, "click", 0, Qt::red), frameOf(2.5, "after", 0, Qt::green),
                 frameOf(3.5, "change", 0, Qt::blue), frameOf(9, "talk", 2, Qt::yellow)};
  // The link is stored twice, as each frame's moment index and as each moment's list of frame
  // indexes, and the two must agree. The second moment keeps an empty list, which is what gives it
  // the "same screen" row.
  talk.moments[0].frames = {0, 1, 2};
  talk.moments[2].frames = {3};
  talk.frames[0].focus = QRectF(100, 20, 80, 40);
  // The spaces around the words must not reach a caption; the caption test expects them trimmed.
  talk.frames[3].said = "  the list is empty  ";
  return talk;
}

TEST(TalkStripParts, AStripShowsOneRowPerMomentClosedAfterEverySet) {
  TalkStrip strip;
  // The strip is filled without a panel, so the test itself has to call layoutThumbs before it
  // reads any geometry.
  strip.set(threeMoments());
  EXPECT_EQ(strip.head->text, "3 moments");
  EXPECT_TRUE(strip.head->canOpen);
  EXPECT_FALSE(strip.expanded);
  ASSERT_EQ(strip.rows.size(), 3u);
  ASSERT_EQ(strip.dividers.size(), 2u);
  // One close-up for the moment with three frames, numbered, with +2.
  ASSERT_EQ(strip.thumbs.count(0), 1u);
  // The number shown counts from 1 while the map key counts from 0. The extra count is the
  // moment's frames less the one shown, 3 - 1 = 2.
  EXPECT_EQ(strip.thumbs[0]->number(), 1);
  EXPECT_EQ(strip.thumbs[0]->extraCount(), 2);
  // Times are cut to whole seconds, so 1.5 reads 0:01.
  EXPECT_EQ(strip.thumbs[0]->at(), "0:01 (you clicked)");
  EXPECT_TRUE(strip.thumbs[0]->toolTip().endsWith(" (+2 more frames): click to inspect"));
  // The close-up is cut around the focus: a third of the display, in the picture's aspect.
  ASSERT_TRUE(strip.thumbs[0]->image);
  // A third of 320 is 106.67, which takes 107 whole pixels; a third of 180 is 60.
  EXPECT_EQ(strip.thumbs[0]->image->width(), 107);
  EXPECT_NEAR(strip.thumbs[0]->image->height(), 60, 1);  // rounded outwards
  EXPECT_EQ(strip.thumbs[2]->extraCount(), 0);
  EXPECT_FALSE(strip.thumbs[2]->toolTip().contains("more frame"));
  // The second moment has no frames, so it gets a label in place of a close-up.
  ASSERT_EQ(strip.sames.count(1), 1u);
  EXPECT_EQ(strip.sames[1]->text(), TalkStrip::kSameScreen);
  // The headline is added only when it says something. The second moment would read just "The
  // screen", so its row keeps the times alone.
  EXPECT_EQ(strip.rows[0]->headText(), "0:01\u20130:04   Clicked button Save");
  EXPECT_EQ(strip.rows[1]->headText(), "0:05\u20130:07");  // "The screen" says nothing

  // Closed: the head alone, 22 high.
  strip.layoutThumbs(592);
  EXPECT_EQ(strip.height(), 22);
  EXPECT_EQ(strip.head->axTitle(), "3 moments: show");
  int resized = 0;
  // The strip only reports that its size has changed; laying it out again is up to its host. That
  // is why layoutThumbs is called once more after the click.
  strip.onResize = [&] { ++resized; };
  strip.head->onClick();
  EXPECT_TRUE(strip.expanded);
  EXPECT_EQ(resized, 1);
  EXPECT_EQ(strip.head->axTitle(), "3 moments: hide");
  strip.layoutThumbs(592);
  EXPECT_FALSE(strip.rows[0]->isHidden());
  // The first row starts at 32, the head's 22 and a gap of 10. The text column starts at 108, the
  // close-up's 96 and a gap of 12.
  EXPECT_EQ(strip.thumbs[0]->geometry(), QRect(0, 32, 96, 54));
  EXPECT_EQ(strip.rows[0]->x(), 108);
  // The divider follows the taller of the words and the 54 high close-up, so long words push it
  // down and short ones do not pull it into the picture.
  EXPECT_EQ(strip.dividers[0]->geometry().top(), 32 + std::max(strip.rows[0]->height(), 54) + 10);
  EXPECT_GT(strip.height(), 3 * 54);

  // Setting a talk folds the strip again, even when it was open and the talk is the same.
  strip.set(threeMoments());
  EXPECT_FALSE(strip.expanded);
  EXPECT_TRUE(strip.rows[0]->isHidden());
}

TEST(TalkStripParts, TheHeadCountsFramesWithoutMomentsAndSaysWhenNothingWasRecorded) {
  TalkStrip strip;
  TalkResult framesOnly;
  // With no moments the head counts frames instead, but there are no rows to unfold, so canOpen is
  // false and the click leaves the strip closed.
  framesOnly.frames = {frameOf(1, "change", 0, Qt::red), frameOf(2, "change", 0, Qt::blue)};
  strip.set(framesOnly);
  EXPECT_EQ(strip.head->text, "2 moments");
  EXPECT_FALSE(strip.head->canOpen);
  strip.head->onClick();
  EXPECT_FALSE(strip.expanded);
  strip.set(TalkResult{});
  EXPECT_EQ(strip.head->text, TalkStrip::kNothingRecorded);
  EXPECT_EQ(strip.head->axTitle(), "Nothing recorded: ");
}

TEST(TalkStripParts, CaptionsNameTheTimeTheReasonAndTheMoment) {
  const TalkResult talk = threeMoments();
  struct Case {
    TalkFrame frame;
    QString caption;
  };
  // Index 7 is past the three moments, and "zoom" is not a known reason. The caption then keeps
  // only its first line and shows the reason as it came.
  TalkFrame lost = frameOf(61, "zoom", 7, Qt::red);
  TalkMoment edited = talk.moments[0];
  const std::vector<Case> cases{
      {talk.frames[0], "0:01 \u00B7 you clicked\nMoment 1: Clicked button Save. \"this button does nothing\""},
      {talk.frames[1], "0:02 \u00B7 the screen after\nMoment 1: Clicked button Save. \"this button does nothing\""},
      {talk.frames[3], "0:09 \u00B7 as you said it\nMoment 3: Boxed Files: Recent. \"the list is empty\""},
      {lost, "1:01 \u00B7 zoom"},  // no such moment: the first line alone
  };
  for (const Case& c : cases) EXPECT_EQ(TalkStrip::caption(c.frame, talk), c.caption);
  TalkResult withEdit = talk;
  // An edit that is set but empty means the words were removed, so the quotation goes. An edit
  // that is not set leaves the spoken words in place, as in the table above.
  withEdit.moments[0].edited = QString();
  EXPECT_EQ(TalkStrip::caption(withEdit.frames[0], withEdit), "0:01 \u00B7 you clicked\nMoment 1: Clicked button Save");
  // The table covers each reason that has its own words, and "other" shows that an unknown one
  // passes through unchanged.
  const std::pair<const char*, const char*> reasons[] = {{"ink", "your kesp"},        {"click", "you clicked"},
                                                         {"drag", "you boxed"},       {"after", "the screen after"},
                                                         {"talk", "as you said it"},  {"change", "the screen changed"},
                                                         {"other", "other"}};
  for (const auto& [why, words] : reasons) EXPECT_EQ(TalkStrip::reason(why), words);
}

TEST(TalkStripParts, TheMakingLookShowsOnlyItsLabel) {
  TalkStrip strip;
  strip.set(threeMoments());
  // The flags are set directly, so showRows has to run to apply them to the widgets, and
  // layoutThumbs after it to work out the height. Making wins over expanded: the head and the rows
  // hide although the strip is open.
  strip.expanded = true;
  strip.making = true;
  strip.showRows();
  strip.layoutThumbs(592);
  EXPECT_TRUE(strip.head->isHidden());
  EXPECT_FALSE(strip.label->isHidden());
  EXPECT_TRUE(strip.rows[0]->isHidden());
  EXPECT_EQ(strip.height(), strip.label->height() + 4);
}

TEST(FrameViewerParts, TitlesAndCaptionLines) {
  // Index 2 becomes both "Moment 3" and "3 of 7". Only the caption's first line goes into the
  // title; the second belongs to the line below the picture.
  EXPECT_EQ(FrameViewer::titleFor(2, 7, "0:04 \u00B7 you clicked\nMoment 2: Clicked Save"),
            "Moment 3  \u00B7  3 of 7  \u00B7  0:04 \u00B7 you clicked   \u2190 \u2192");
  // The moment's own number repeats the title and goes; another one stays.
  EXPECT_EQ(FrameViewer::lineFor(2, "0:04 \u00B7 x\nMoment 3: Clicked Save"), "Clicked Save");
  EXPECT_EQ(FrameViewer::lineFor(2, "0:04 \u00B7 x\nMoment 2: Clicked Save"), "Moment 2: Clicked Save");
  // A caption of one line has no moment text, so the line is empty.
  EXPECT_EQ(FrameViewer::lineFor(0, "0:04 \u00B7 x"), "");
}

TEST(FrameViewerParts, TheViewerStepsRoundTheFramesAndClosesWithEscape) {
  QWidget window;
  // The strip belongs to the window, which deletes it when the test ends.
  auto* strip = new TalkStrip(&window);
  strip->set(threeMoments());
  // The click leads from the moment to its first frame. From here on the viewer counts frames, not
  // moments, so the third moment opens at 3.
  strip->thumbs[2]->onClick();  // the close-up of the third moment: frame 3
  FrameViewer* viewer = strip->viewer;
  ASSERT_TRUE(viewer);
  EXPECT_EQ(viewer->i, 3);
  EXPECT_EQ(viewer->thumbViews.size(), 4u);
  EXPECT_TRUE(viewer->thumbViews[3]->current);
  EXPECT_DOUBLE_EQ(viewer->thumbViews[0]->opacity, 0.72);
  // The 174 taken from the panel's height includes the thumb row; the test with a single frame
  // expects 106.
  EXPECT_EQ(viewer->pic->height(), viewer->panelH - 174);
  // Stepping wraps at both ends: 3 + 1 of four frames is 0, and one back from 0 is 3. The red
  // pixel shows that the picture moved along with the index.
  viewer->go(1);
  EXPECT_EQ(viewer->i, 0);  // on from the last is the first
  EXPECT_EQ(viewer->pic->image->pixelColor(0, 0), QColor(Qt::red));
  viewer->go(-1);
  EXPECT_EQ(viewer->i, 3);
  // Another inspect only moves the open viewer.
  strip->inspect(1);
  EXPECT_EQ(strip->viewer, viewer);
  EXPECT_EQ(viewer->i, 1);
  // Frame 2 belongs to moment 1: its caption keeps the moment's number.
  EXPECT_EQ(viewer->line->text(), "Moment 1: Clicked button Save. \"this button does nothing\"");

  // Arrow keys and Escape pressed in the viewer's own window.
  QKeyEvent left(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
  // sendEvent calls the handler directly, so the window needs neither focus nor a running event
  // loop.
  QApplication::sendEvent(viewer->panel, &left);
  EXPECT_EQ(viewer->i, 0);
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  QApplication::sendEvent(viewer->panel, &esc);
  // The strip lets go of the viewer at once, yet the object must live on for the next line, which
  // still reads its panel. With no event loop running here, the final call carries out the
  // deletions that are waiting.
  EXPECT_FALSE(strip->viewer);
  EXPECT_FALSE(viewer->panel->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(FrameViewerParts, ASingleFrameHasNoThumbRow) {
  QWidget window;
  auto* strip = new TalkStrip(&window);
  // The moment's frame list stays empty on purpose of the setup: inspect takes a frame index and
  // needs no moment to find the picture.
  TalkResult one;
  one.moments = {momentOf(0, 2, "", "", "start")};
  one.frames = {frameOf(1, "change", 0, Qt::red)};
  strip->set(one);
  strip->inspect(0);
  ASSERT_TRUE(strip->viewer);
  EXPECT_TRUE(strip->viewer->thumbScroll->isHidden());
  // Without the thumb row the picture gains 174 - 106 = 68 in height.
  EXPECT_EQ(strip->viewer->pic->height(), strip->viewer->panelH - 106);
  // A new talk closes the open viewer.
  strip->set(one);
  EXPECT_FALSE(strip->viewer);
}

// --- The panel's side ---

// The recorder as the panel sees it, scripted.
struct FakeRecorder : NotePanelRecorder {
  bool isBusy = false;
  std::vector<bool> stops;  // the discard flag of every stop
  // Holds the callback of the last stop that keeps its recording. A test calls it to choose when
  // the result arrives, which lets it look at the panel in between. Each new stop of that kind
  // replaces it.
  std::function<void(std::optional<TalkResult>)> pending;
  // Set when a panel takes over the recorder, so a test can send a message and its failure flag as
  // the recorder would.
  std::function<void(const QString&, bool)> messages;
  bool busy() override { return isBusy; }
  void takeOver(std::function<void(const QString&, bool)> m) override { messages = std::move(m); }
  void stop(bool discard, std::function<void(std::optional<TalkResult>)> done) override {
    stops.push_back(discard);
    // A discarding stop never calls back, so code that waits for an answer to one would hang here.
    if (!discard) pending = std::move(done);
  }
};

// All panels in one test share the recorder and the record count. The recorder therefore answers
// the panel that asked last, and the count shows whether any of them started a recording.
class TalkPanel : public PanelTest {
 protected:
  std::unique_ptr<NotePanel> recordingPanel() {
    auto panel = makePanel();
    panel->recorder = recorder;
    // Only counts. Nothing is recorded, so the panel stays in its recording state until the test
    // moves it on. The callback holds the fixture, which outlives the panels made inside a test.
    panel->onRecord = [this] { ++records; };
    // The panel is shown first so that a test can see it hide when recording starts and return
    // afterwards.
    panel->panel->show();
    return panel;
  }
  platform::fake::ScopedFakeDesktop desktop;
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  int records = 0;
};

TEST_F(TalkPanel, RecordStartsOnceHidesThePanelAndRefusesWhenItCannot) {
  auto panel = recordingPanel();
  panel->showHint("old words", Theme::dim);
  panel->recordButton->onClick();
  panel->recordButton->onClick();  // the second press finds a recording
  EXPECT_EQ(records, 1);
  EXPECT_EQ(panel->talkState.kind, NotePanel::TalkState::Kind::recording);
  EXPECT_TRUE(panel->talkState.since);
  EXPECT_FALSE(panel->panel->isVisible());
  // Starting a recording also clears the old hint.
  EXPECT_EQ(panel->hintText(), "");

  auto busy = recordingPanel();
  recorder->isBusy = true;
  busy->startTalk();
  EXPECT_EQ(busy->hintText(), NotePanel::kAnotherRecording);
  EXPECT_EQ(busy->talkState.kind, NotePanel::TalkState::Kind::none);

  // The recorder has to be free again, or the next two panels would be refused for being busy
  // rather than for confirming or being closed.
  recorder->isBusy = false;
  auto confirming = recordingPanel();
  confirming->startConfirm();
  confirming->startTalk();
  auto closed = recordingPanel();
  closed->close();
  closed->startTalk();
  // Still the one start from the first panel: none of the three refusals reached onRecord.
  EXPECT_EQ(records, 1);
}

TEST_F(TalkPanel, AFinishedTalkShowsItsStripAndTheVideoSwitch) {
  auto panel = recordingPanel();
  // With a project chosen, the refused save below comes from the unfinished talk and not from a
  // missing project.
  panel->setProjects({project("web")}, QString("web"));
  const int before = panel->panel->height();
  // Adopting stops the recorder without discarding and then waits. The panel stays in making until
  // the test hands over a result.
  panel->adoptTalk();
  EXPECT_EQ(panel->talkState.kind, NotePanel::TalkState::Kind::making);
  EXPECT_EQ(recorder->stops, std::vector<bool>{false});
  ASSERT_TRUE(recorder->messages);
  EXPECT_FALSE(panel->talkScroll()->isHidden());
  EXPECT_TRUE(panel->talkStrip->making);
  EXPECT_TRUE(panel->recordButton->isHidden());
  // The talk is not there yet, so saving now would lose it. The panel keeps the note and asks for
  // patience.
  panel->save(false);
  EXPECT_TRUE(owner.saved.empty());
  EXPECT_TRUE(panel->hintText().startsWith("Wait a moment"));

  recorder->pending(threeMoments());
  EXPECT_EQ(panel->talkState.kind, NotePanel::TalkState::Kind::done);
  ASSERT_TRUE(panel->talk);
  EXPECT_FALSE(panel->talkStrip->making);
  EXPECT_FALSE(panel->talkStrip->head->isHidden());
  EXPECT_EQ(panel->talkStrip->head->text, "3 moments");
  // The 75.5 seconds round up to 76, which is 1:16. The switch starts on.
  EXPECT_EQ(panel->clipToggle->title(), "Recording 1:16");
  EXPECT_TRUE(panel->clipToggle->on());
  EXPECT_FALSE(panel->clipToggle->isHidden());
  EXPECT_TRUE(panel->recordButton->isHidden());
  // The scroll area is as high as the closed strip, 22, and as wide as the 592 used in the strip's
  // own tests.
  EXPECT_EQ(panel->talkScroll()->geometry(), QRect(14, 150, 592, 22));
  EXPECT_GT(panel->panel->height(), before);

  // Opened, the strip grows and the panel with it.
  const int closedHeight = panel->panel->height();
  panel->talkStrip->head->onClick();
  EXPECT_GT(panel->panel->height(), closedHeight);
  // Adopting again does nothing: the panel has its talk.
  panel->adoptTalk();
  EXPECT_EQ(recorder->stops.size(), 1u);
}

TEST_F(TalkPanel, EditedWordsGoWithTheSavedTalk) {
  auto panel = recordingPanel();
  panel->setProjects({project("web")}, QString("web"));
  panel->adoptTalk();
  recorder->pending(threeMoments());
  // The rows are fetched after the result has arrived, since that is when the strip builds them.
  MomentRow* first = panel->talkStrip->rows[0];
  MomentRow* third = panel->talkStrip->rows[2];
  // Space and line breaks at the ends are dropped before the words are stored.
  first->words->setPlainText("  this button saves nothing \n");
  // Once trimmed, the text equals what was said, so no edit is kept.
  third->words->setPlainText("the list is empty ");  // back to what was said
  panel->talkStrip->rows[1]->words->setPlainText("");
  EXPECT_EQ(panel->talk->moments[0].edited, QString("this button saves nothing"));
  EXPECT_FALSE(panel->talk->moments[2].edited);
  // The edit is set and holds an empty text, which an unset one would not equal. This keeps "the
  // words were removed" apart from "the words were not touched".
  EXPECT_EQ(panel->talk->moments[1].edited, QString());
  panel->text->setString("The save button");
  panel->save(false);
  ASSERT_EQ(owner.saved.size(), 1u);
  ASSERT_TRUE(owner.saved[0].talk);
  EXPECT_EQ(owner.saved[0].talk->moments[0].edited, QString("this button saves nothing"));
  // All four frame indexes are kept, as no frame was taken out.
  EXPECT_EQ(owner.saved[0].talkKeep, (std::vector<int>{0, 1, 2, 3}));
  // Being sent matters at closing time: a talk that is held but not sent has its folder removed.
  EXPECT_TRUE(panel->talkSent());
}

TEST_F(TalkPanel, MessagesWhileRecordingAndMaking) {
  // A failure while recording ends the talk and shows the panel again.
  auto failed = recordingPanel();
  failed->startTalk();
  // Called on the panel directly, as it has not adopted a talk and the recorder is not yet sending
  // it messages. The second argument marks a failure.
  failed->talkMessage("Recording did not start: no display to record", true);
  EXPECT_EQ(failed->talkState.kind, NotePanel::TalkState::Kind::none);
  EXPECT_TRUE(failed->panel->isVisible());
  EXPECT_EQ(failed->hintColor(), QColor(Theme::red));

  // A failure while making stays red, and a missing result does not cover it.
  auto making = recordingPanel();
  making->adoptTalk();
  // While making, a failure only sets the hint. The state ends with the result, even a missing
  // one, and that result must not replace the more exact message.
  recorder->messages("Recording not kept: the disk is full", true);
  EXPECT_EQ(making->talkState.kind, NotePanel::TalkState::Kind::making);
  recorder->pending(std::nullopt);
  EXPECT_EQ(making->talkState.kind, NotePanel::TalkState::Kind::none);
  EXPECT_EQ(making->hintText(), "Recording not kept: the disk is full");
  EXPECT_TRUE(making->talkScroll()->isHidden());

  // Without a message, the missing result says why.
  auto empty = recordingPanel();
  empty->adoptTalk();
  // Both the callback and the messages now belong to this panel, whose adoption replaced those of
  // the one before.
  recorder->pending(std::nullopt);
  EXPECT_EQ(empty->hintText(), NotePanel::kNotKept);

  // Discarding shows the panel and throws the recording away.
  auto discarded = recordingPanel();
  discarded->startTalk();
  // The two flags run opposite ways: false here reaches the recorder as discard = true. Only the
  // last stop is checked because the earlier panels added their own.
  discarded->stopTalk(false);
  EXPECT_EQ(discarded->talkState.kind, NotePanel::TalkState::Kind::none);
  EXPECT_EQ(recorder->stops.back(), true);
  EXPECT_FALSE(discarded->recordButton->isHidden());
}

TEST_F(TalkPanel, WhyATalkHasNoTranscript) {
  struct Case {
    const char* what;
    bool voice, speech, mic;
    QString hintBefore;
    QString hint;    // afterwards
    QString notice;  // the notice added, if any
  };
  // Missing permission leads to a notice with no hint, since the user can act on it. With
  // permission given, the hint explains instead: "nothing heard" replaces earlier words, while "no
  // voice" gives way to them.
  const std::vector<Case> cases{
      {"voice, recognition off", true, false, true, "", "", Notice::speech().text},
      {"voice, nothing heard: always said", true, true, true, "earlier words", NotePanel::kNothingHeard, ""},
      {"no voice, no microphone", false, true, false, "", "", Notice::mic().text},
      {"no voice", false, true, true, "", NotePanel::kNoVoice, ""},
      {"no voice, a message stays", false, true, true, "earlier words", "earlier words", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both permissions are set for every row, so none carries over from the row before.
    desktop.desktop.setGranted(platform::Permission::speechRecognition, c.speech);
    desktop.desktop.setGranted(platform::Permission::microphone, c.mic);
    auto panel = recordingPanel();
    panel->adoptTalk();
    // The hint is placed after adopting and before the result, where a message that arrives during
    // making would stand.
    if (!c.hintBefore.isEmpty()) panel->showHint(c.hintBefore, Theme::dim);
    TalkResult talk = threeMoments();
    // No words is what makes the panel look for a reason; the voice flag and the permissions then
    // decide which one.
    talk.words = 0;
    talk.voice = c.voice;
    recorder->pending(talk);
    EXPECT_EQ(panel->hintText(), c.hint);
    const bool noticed = std::any_of(panel->notices().begin(), panel->notices().end(),
                                     [&](const Notice& n) { return n.text == c.notice; });
    EXPECT_EQ(noticed, !c.notice.isEmpty());
  }
}

TEST_F(TalkPanel, ATalkThatArrivesAfterTheCloseIsRemoved) {
  QTemporaryDir home;
  const QByteArray before = qgetenv("XDG_DATA_HOME");
  // This has to come before talksFolder is called, so that the folders made and removed below lie
  // in the temporary directory.
  qputenv("XDG_DATA_HOME", home.path().toUtf8());
  const QString folder = talksFolder() + "/2026-12-15-101500";
  ASSERT_TRUE(QDir().mkpath(folder));
  auto panel = recordingPanel();
  panel->adoptTalk();
  // The close comes between the request and the result. The late callback still runs, and it must
  // remove the folder instead of handing the talk to a closed panel.
  panel->close();
  TalkResult talk = threeMoments();
  talk.dir = folder;
  recorder->pending(talk);
  EXPECT_FALSE(panel->talk);
  EXPECT_FALSE(QDir(folder).exists());

  // A talk the panel holds goes when the panel closes without sending it.
  const QString kept = talksFolder() + "/2026-12-15-101600";
  ASSERT_TRUE(QDir().mkpath(kept));
  auto holder = recordingPanel();
  holder->adoptTalk();
  talk.dir = kept;
  recorder->pending(talk);
  // The panel must really hold the talk here, or the removal below would only repeat the late
  // arrival above.
  ASSERT_TRUE(holder->talk);
  holder->close();
  EXPECT_FALSE(QDir(kept).exists());
  // The environment is shared by the whole process, so it is put back for later tests. qgetenv
  // returns an empty value for an unset variable, and that is restored by unsetting it.
  if (before.isEmpty()) qunsetenv("XDG_DATA_HOME");
  else qputenv("XDG_DATA_HOME", before);
}

TEST_F(TalkPanel, ATallStripIsCappedSoThePanelFitsTheScreen) {
  auto panel = recordingPanel();
  panel->adoptTalk();
  TalkResult talk = threeMoments();
  // Three moments exist already, so the copy added in round i has index 3 + i, which is the index
  // its new frame carries. In all there are fifteen rows.
  for (int i = 0; i < 12; ++i) {
    talk.moments.push_back(talk.moments[0]);
    talk.frames.push_back(frameOf(20 + i, "click", 3 + i, Qt::gray));
  }
  recorder->pending(talk);
  panel->talkStrip->head->onClick();
  const QRect visible = panel->panel->screen()->availableGeometry();
  // The strip has to be taller than the screen, or the limits below would hold without any
  // capping.
  ASSERT_GT(panel->talkStrip->height(), visible.height());
  // The panel leaves at least 16 of the screen's height free. The scroll area takes the cut,
  // keeping at least 80, and the strip inside it keeps its full height.
  EXPECT_LE(panel->panel->height(), visible.height() - 16);
  EXPECT_GE(panel->talkScroll()->height(), 80);
  EXPECT_LT(panel->talkScroll()->height(), panel->talkStrip->height());
}

TEST(TalkSwitch, TheVideoSwitchNamesTheLengthInWholeSeconds) {
  // Seconds are rounded before they are split into minutes, so 59.5 becomes 60 and carries over to
  // 1:00 instead of showing 0:60. Frame captions differ: they cut the fraction off.
  const std::pair<double, const char*> cases[] = {
      {75.5, "Recording 1:16"}, {59.5, "Recording 1:00"}, {0.4, "Recording 0:00"}, {600, "Recording 10:00"}};
  for (const auto& [seconds, title] : cases) EXPECT_EQ(NotePanel::talkSwitchTitle(seconds), title) << seconds;
}

}  // namespace
