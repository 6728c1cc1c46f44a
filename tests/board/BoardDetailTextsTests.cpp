// The kesp page's rules over fixture records: which blocks stand in the main
// column and in which order, what the picture blocks show with which
// caption, the header's position, the column's width, the captures, the
// facts and files, and how the title and description fields follow the
// kesp and commit.
#include "board/window/BoardDetailEdit.h"
#include "board/window/BoardDetailTexts.h"

#include "BoardDetailFixtures.h"

#include <gtest/gtest.h>

using namespace BoardDetailTexts;
using B = Block;

namespace {

// The tests call the page's rules as plain functions over records from the shared fixtures,
// without building a widget. The first ones turn a record and a view, for you or for the agent,
// into lists of blocks, pictures, captions and facts, and the two helpers here reduce block lists
// to something that can be compared. The last group drives a DetailEdit as the page's fields
// would: sync seeds it from a kesp, setFocus enters or leaves a field and may hand back a commit,
// and withDrafts lays edits not yet stored over a record. Those calls share state in the object,
// so their order matters.
QList<Block> kinds(const QList<BlockSpec>& blocks) {
  QList<Block> out;
  for (const BlockSpec& b : blocks) out << b.kind;
  return out;
}

// Titles are taken from info blocks alone, in page order, so a title on another kind of block
// would not show up here.
QStringList titles(const QList<BlockSpec>& blocks) {
  QStringList out;
  for (const BlockSpec& b : blocks)
    if (b.kind == Block::info) out << b.title;
  return out;
}

}  // namespace

TEST(BoardDetailBlocks, OrderByRecordAndView) {
  // The agent flag picks the view; the same record is listed for both views in several rows, so a
  // change to one view can be checked against the other.
  struct Case {
    const char* name;
    BNote n;
    bool agent;
    QList<Block> blocks;
    QStringList info;
  };
  // Title, description, proofs, pasted pictures, captures and activity stand in each row, while
  // the banner, the bar, the region and the info blocks depend on the record or the view. The
  // region is a block of its own for you, but an info block named "In the region (3)" for the
  // agent. The browser kesp has two info blocks, so one kind can occur more than once.
  const QList<Case> cases = {
      {"plain, for you", detailfixture::plain(), false,
       {B::title, B::desc, B::proofs, B::humanShots, B::pasted, B::captures, B::activity}, {}},
      {"plain, for agent", detailfixture::plain(), true,
       {B::title, B::desc, B::proofs, B::agentText, B::shots, B::talkFrames, B::pasted, B::captures, B::info,
        B::activity},
       {"Pointed at"}},
      {"region, for you", detailfixture::region(), false,
       {B::title, B::desc, B::proofs, B::humanShots, B::region, B::pasted, B::captures, B::activity}, {}},
      {"region, for agent", detailfixture::region(), true,
       {B::title, B::desc, B::proofs, B::agentText, B::shots, B::talkFrames, B::pasted, B::captures, B::info,
        B::activity},
       {"In the region (3)"}},
      {"ready to check, for you", detailfixture::pastedAndCaptures(), false,
       {B::title, B::desc, B::checkBar, B::proofs, B::humanShots, B::pasted, B::captures, B::activity}, {}},
      {"suggested browser kesp, for agent", detailfixture::browser(), true,
       {B::banner, B::title, B::desc, B::proofs, B::agentText, B::shots, B::talkFrames, B::pasted, B::captures,
        B::info, B::info, B::activity},
       {"Console errors", "What you said"}},
      {"suggested browser kesp, for you", detailfixture::browser(), false,
       {B::banner, B::title, B::desc, B::proofs, B::humanShots, B::pasted, B::captures, B::activity}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QList<BlockSpec> blocks = mainBlocks(c.n, c.agent);
    EXPECT_EQ(kinds(blocks), c.blocks);
    EXPECT_EQ(titles(blocks), c.info);
  }
}

TEST(BoardDetailBlocks, TalkAndMediaDecideTheirBlocks) {
  BNote n = detailfixture::region();
  // A default moment is enough: its presence decides, not what was said in it.
  n.edit().more.edit().moments = {BMoment{}};
  n.edit().more.edit().transcript = {BSaid{0.4, 2, QStringLiteral("here")}};
  // With moments the region and "What you said" stand aside.
  EXPECT_FALSE(kinds(mainBlocks(n, false)).contains(B::region));
  // The transcript is set as well, yet its block is missing because there are moments; the
  // region's info block is not affected.
  EXPECT_EQ(titles(mainBlocks(n, true)), QStringList{"In the region (3)"});
  // Without moments the transcript must come back as an info block of its own.
  n.edit().more.edit().moments.clear();
  const QList<BlockSpec> agent = mainBlocks(n, true);
  ASSERT_EQ(titles(agent).last(), "What you said");
  // Activity closes the page, so the block before it is the last info block. The words begin at
  // 0.4 seconds, which rounds to 0:00.
  EXPECT_EQ(agent[agent.size() - 2].lines, QStringList{"0:00  here"});
  // Said on a clip cut from the recording: the recording's clock.
  n.edit().more.edit().talkCut = QList<std::pair<double, double>>{{12.5, 20}};
  // The cut starts at 12.5 seconds of the recording, so words 0.4 seconds into the clip fall at
  // 12.9 and read 0:13. The time is rounded to the nearest second after adding the offset;
  // dropping the fraction would give 0:12.
  const QList<BlockSpec> cut = mainBlocks(n, true);
  EXPECT_EQ(cut[cut.size() - 2].lines, QStringList{"0:13  here"});
  n.edit().more.edit().talkCut = QList<std::pair<double, double>>{};
  n.edit().more.edit().media = BMedia{};
  n.edit().more.edit().clip = QStringLiteral("notes/inbox/0008-clip.mp4");
  const QList<Block> withMedia = kinds(mainBlocks(n, true));
  // The new blocks have fixed neighbours. indexOf returns -1 for a block that is not there, and
  // that can't equal another index plus one, so these lines also prove that the block exists.
  EXPECT_EQ(withMedia.indexOf(B::media), withMedia.indexOf(B::agentText) + 1);
  EXPECT_EQ(withMedia.indexOf(B::clip), withMedia.indexOf(B::captures) + 1);
}

TEST(BoardDetailPictures, AgentShotsCaptions) {
  struct Case {
    const char* name;
    BNote n;
    QStringList captions;
    bool none;
  };
  BNote shotOnly = detailfixture::plain();
  BNote withFull = detailfixture::region();
  // Without its rectangle the same record no longer counts as a dragged region, and both captions
  // change.
  withFull.edit().rect.reset();
  BNote frames = detailfixture::region();
  // Keyframes take the place of the region's own picture, while the whole screen keeps its
  // outlined caption.
  frames.edit().more.edit().frames = {BFrame{}};
  // A talk over a screenshot: the contact sheet is the clip sheet.
  BNote framesOverShot = detailfixture::plain();
  framesOverShot.edit().more.edit().frames = {BFrame{}};
  // The clip sheet holds the keyframes in this case, so the kesp's screenshot keeps its own
  // caption and is not announced as a sheet of keyframes.
  framesOverShot.edit().more.edit().clipSheet = QStringLiteral("notes/inbox/0007-sheet.jpg");
  BNote video = detailfixture::plain();
  video.edit().more.edit().mediaFrame = QStringLiteral("notes/inbox/0007-frame.jpg");
  BNote videoTalk = video;
  // With a talk the video's frame is no longer listed, but that is not the same as having no
  // screenshot: the row expects no captions and the flag false.
  videoTalk.edit().more.edit().moments = {BMoment{}};
  BNote nothing = detailfixture::browser();
  // For the agent a whole-screen picture by itself still counts as no screenshot. The view for you
  // treats the same situation differently and shows it as "The whole screen".
  nothing.edit().more.edit().shotFull = QStringLiteral("notes/inbox/0010-full.jpg");
  // A click keeps its element's frame as the rectangle, and its name.
  BNote clicked = detailfixture::region();
  // A rectangle alone does not prove a drag, since a click keeps one too; the element name tells
  // them apart. "AXButton 'Save'" makes it a click, while a name that describes a region, as in
  // the next record, leaves it a dragged one.
  clicked.edit().element = QStringLiteral("AXButton 'Save'");
  BNote namedRegion = detailfixture::region();
  namedRegion.edit().element = QStringLiteral("region (3 items)");
  const QList<Case> cases = {
      {"shot only", shotOnly, {"Screenshot: the red outline is what you pointed at"}, false},
      {"shot and whole screen", withFull, {"What you pointed at", "The whole screen"}, false},
      {"dragged region", detailfixture::region(), {"The region you dragged", "The whole screen, the region outlined"}, false},
      {"dragged region, named", namedRegion, {"The region you dragged", "The whole screen, the region outlined"}, false},
      {"clicked element", clicked, {"What you pointed at", "The whole screen"}, false},
      {"keyframes", frames, {"Every keyframe of the recording, numbered", "The whole screen, the region outlined"}, false},
      {"keyframes beside a screenshot", framesOverShot, {"Screenshot: the red outline is what you pointed at"}, false},
      {"around the video", video, {"Around the video"}, false},
      {"video with a talk", videoTalk, {}, false},
      {"no screenshot", nothing, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AgentShots s = agentShots(c.n);
    QStringList captions;
    for (const Picture& p : s.pictures) captions << p.caption;
    EXPECT_EQ(captions, c.captions);
    EXPECT_EQ(s.noScreenshot, c.none);
  }
  // The frame around a video is held to a smaller height than its file may have, and the limit
  // travels with the picture for the view to apply.
  EXPECT_EQ(agentShots(video).pictures.first().maxHeight, 260);
}

TEST(BoardDetailPictures, HumanShotsPictureCaptionAndClip) {
  struct Case {
    const char* name;
    BNote n;
    // True stands for a recording that has an address to play from. One row sets it, and that is
    // the row that expects a clip.
    bool recordingAddress;
    std::optional<QString> path;
    QString caption;
    bool clip;
  };
  BNote full = detailfixture::region();
  full.edit().rect.reset();
  // This record starts empty instead of from a fixture, so no closer picture can win over the
  // whole screen.
  BNote wholeOnly;
  wholeOnly.edit().more.edit().shotFull = QStringLiteral("full.jpg");
  BNote video = detailfixture::region();
  // The region's own shot is still in the record, so the row proves that the video's frame goes
  // before it.
  video.edit().more.edit().mediaFrame = QStringLiteral("frame.jpg");
  BNote clicked = detailfixture::region();
  clicked.edit().element = QStringLiteral("AXLink 'Read the terms'");
  const QList<Case> cases = {
      {"shot alone", detailfixture::plain(), false, "notes/inbox/0007-shot.jpg", "What you pointed at, outlined", false},
      {"shot and whole screen", full, false, "notes/inbox/0008-shot.jpg", "What you pointed at", false},
      {"dragged region", detailfixture::region(), true, "notes/inbox/0008-shot.jpg", "The region you dragged", true},
      {"clicked element", clicked, false, "notes/inbox/0008-shot.jpg", "What you pointed at", false},
      {"whole screen alone", wholeOnly, false, "full.jpg", "The whole screen", false},
      {"video frame first", video, false, "frame.jpg", "The video at that moment", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const HumanShots h = humanShots(c.n, c.recordingAddress);
    // The checks below read through the optional picture, so a missing one has to end the test
    // here.
    ASSERT_TRUE(h.picture);
    EXPECT_EQ(h.picture->path, *c.path);
    EXPECT_EQ(h.picture->caption, c.caption);
    EXPECT_EQ(h.clip, c.clip);
    EXPECT_FALSE(h.noPicture);
  }
  // Having no picture is told by a flag of its own, so the page can say so instead of leaving a
  // gap.
  const HumanShots none = humanShots(detailfixture::browser(), false);
  EXPECT_TRUE(none.noPicture);
  EXPECT_FALSE(none.picture);
}

TEST(BoardDetailPictures, HumanShotsMediaTalkAndClipCaption) {
  BNote n = detailfixture::plain();
  n.edit().more.edit().media = BMedia{};
  n.edit().more.edit().media->url = QStringLiteral("https://video.example/talk.mp4");
  // A time before the start is shown as 0:00.00 in both the line and the open title, so a negative
  // value does not reach the text.
  n.edit().more.edit().media->time = -3;
  n.edit().more.edit().clipSheet = QStringLiteral("sheet.jpg");
  HumanShots h = humanShots(n, true);
  // The name shown is the last part of the address when there is no file.
  EXPECT_EQ(h.mediaLine, QStringLiteral("\u25b6 talk.mp4 at 0:00.00"));
  EXPECT_EQ(h.openTitle, QStringLiteral("Open at 0:00.00"));
  EXPECT_EQ(h.clipCaption, "The last seconds before you made the kesp");
  ASSERT_TRUE(h.clipSheet);
  EXPECT_EQ(h.clipSheet->maxHeight, 180);
  // A file on the media turns the clip into a piece of that video, so the caption no longer speaks
  // of the seconds before the kesp was made.
  n.edit().more.edit().media->file = QStringLiteral("/videos/talk.mov");
  EXPECT_EQ(humanShots(n, true).clipCaption, "The video around that moment");
  // Replacing the media drops both the address and the file while the kesp still has a media
  // entry, so the title has nothing to open.
  n.edit().more.edit().media = BMedia{};
  EXPECT_FALSE(humanShots(n, true).openTitle) << "a video with neither file nor address cannot be opened";

  // A talk plays as the recording when its clip can be played, else its
  // keyframes stand for the picture.
  n.edit().more.edit().frames = {BFrame{}};
  // The second argument decides between the two forms of a talk: with a playable clip it is a
  // recording, and without one the keyframes stand in and the still picture is left out, although
  // the record has a screenshot.
  EXPECT_TRUE(humanShots(n, true).recording);
  const HumanShots frames = humanShots(n, false);
  EXPECT_FALSE(frames.recording);
  EXPECT_TRUE(frames.talkFrames);
  EXPECT_FALSE(frames.picture);

  BNote talk;
  EXPECT_FALSE(hasTalk(talk));
  talk.edit().more.edit().moments = {BMoment{}};
  // Blanks and line breaks are not words, so a moment that has just these does not make a talk.
  talk.edit().more.edit().moments[0].said = QStringLiteral("   \n");
  EXPECT_FALSE(hasTalk(talk)) << "only blanks said";
  // What was marked counts even though the spoken text is still blank; either one is enough.
  talk.edit().more.edit().moments[0].marked = QStringLiteral("here");
  EXPECT_TRUE(hasTalk(talk));
}

TEST(BoardDetailRegion, SummaryOrNothing) {
  // Items are strings of a role and a quoted name, and the face sorts them into titled sections
  // such as "Buttons".
  const auto face = regionFace(detailfixture::region()->items);
  ASSERT_TRUE(face);
  EXPECT_FALSE(face->counts.isEmpty());
  QStringList sections;
  for (const auto& s : face->sections) sections << s.first;
  EXPECT_TRUE(sections.contains("Buttons")) << sections.join(",").toStdString();
  EXPECT_FALSE(regionFace({QStringLiteral("AXButton '\u2014'")})) << "an item without a letter is kept by no group";
  // An empty list gives no face instead of one with empty sections.
  EXPECT_FALSE(regionFace({}));
}

TEST(BoardDetailCaptures, PastedCaptionsPlacesAndCards) {
  const QList<std::pair<QString, QString>> pasted = {
      {"notes/inbox/0009-paste2.png", "[image 2], pasted into the kesp"},
      {"notes/inbox/0009-paste12.png", "[image 1], pasted into the kesp"},
      {"notes/inbox/0009-shot.png", "[image ], pasted into the kesp"},
  };
  for (const auto& [path, caption] : pasted) EXPECT_EQ(pastedCaption(path), caption) << path.toStdString();

  // One capture is filled in step by step. The parts read screen, area, element, and a missing
  // part takes its separator with it: without a screen there is no leading arrow.
  BCapture c;
  c.screen = QStringLiteral("Home");
  EXPECT_EQ(capturePlace(c), "Home");
  c.screen.reset();
  c.area = QStringLiteral("Header");
  c.element = QStringLiteral("AXImage 'Logo'");
  EXPECT_EQ(capturePlace(c), QStringLiteral("Header \u00b7 AXImage 'Logo'"));
  c.screen = QStringLiteral("Home");
  EXPECT_EQ(capturePlace(c), QStringLiteral("Home \u203a Header \u00b7 AXImage 'Logo'"));

  const BNote n = detailfixture::pastedAndCaptures();
  // The clock is passed in, so the age of the first capture does not depend on when the test runs.
  const QDateTime now = QDateTime::fromString(QStringLiteral("2025-03-04T10:35:30Z"), Qt::ISODate);
  // The index counts from zero and the chip from one, so capture 0 is "#1".
  const CaptureFace first = captureFace(n->more->captures[0], 0, now);
  EXPECT_EQ(first.chip, "#1");
  EXPECT_EQ(first.ago, "10 min ago");
  ASSERT_TRUE(first.picture);
  EXPECT_EQ(first.picture->path, "notes/inbox/0009-c1-shot.jpg");
  EXPECT_EQ(first.picture->maxHeight, 340);
  const CaptureFace second = captureFace(n->more->captures[1], 1, now);
  EXPECT_EQ(second.chip, "#2");
  // A capture without a time, a place or a picture gives empty values, not placeholder words; its
  // pasted pictures are listed all the same.
  EXPECT_TRUE(second.ago.isEmpty());
  EXPECT_TRUE(second.place.isEmpty());
  EXPECT_FALSE(second.picture);
  ASSERT_EQ(second.pasted.size(), 1);
  EXPECT_EQ(second.pasted[0].maxPixels, 640);
}

TEST(BoardDetailHeader, PositionCopyAndTips) {
  const QList<qint64> rows = {7, 12, 30};
  // The position holds a zero-based index and the number of rows, and the text adds one to the
  // index: 12 is at index 1 of three rows and reads "2 / 3". A kesp that is not in the list, as in
  // the two checks after it, has no position.
  EXPECT_EQ(position(rows, 12), (Position{1, 3}));
  EXPECT_EQ(positionText(*position(rows, 12)), "2 / 3");
  EXPECT_EQ(position(rows, 99), std::nullopt);
  EXPECT_EQ(position({}, 7), std::nullopt);
  for (const char* status : {"todo", "review", "suggested", "done"}) {
    BNote n;
    n.edit().status = QString::fromLatin1(status);
    EXPECT_EQ(showsCopyForAgent(n), n->status == "todo") << status;
  }
  EXPECT_EQ(copyForAgentTitle(12), "Copy KESP-12 for agent");
  EXPECT_EQ(addCaptureTip(12), "Point at another spot on screen and attach it to KESP-12");
  EXPECT_EQ(detailsTip(true), QStringLiteral("Hide details (Ctrl+I)"));
  EXPECT_EQ(detailsTip(false), QStringLiteral("Show details (Ctrl+I)"));
}

TEST(BoardDetailHeader, ColumnWidthFollowsTheWindow) {
  struct Case {
    qreal area;
    bool panel;
    ColumnGeometry g;
  };
  // The geometry reads: tight layout or not, side padding, column width, a second spacing that
  // changes with the layout, and a flag that is the opposite of the panel in each row. The width
  // is the area less both sides, 309 - 36 = 273 and 620 - 88 = 532, then held within limits: at
  // 2000 it stops at 1080, or at 1000 beside the panel, and at 200 it stays 240 although 164 is
  // left.
  const QList<Case> cases = {
      {309, true, {true, 18, 273, 18, false}},
      {2000, false, {false, 44, 1080, 30, true}},
      {2000, true, {false, 44, 1000, 30, false}},
      {200, false, {true, 18, 240, 18, true}},
      {620, false, {false, 44, 532, 30, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(columnGeometry(c.area, c.panel), c.g) << c.area << " " << c.panel;
}

TEST(BoardDetailFacts, RowsFilesAndContextByView) {
  const BNote n = detailfixture::browser();
  // The batch title is handed in for both views, yet the view for you leaves out the Batch and
  // Area rows, the files and the browser context.
  const Facts you = facts(n, false, QStringLiteral("Sprint 4"));
  QStringList labels;
  for (const FactRow& r : you.rows) labels << r.label;
  EXPECT_EQ(labels, QStringList({"Screen", "Created", "Updated", "Page"}));
  EXPECT_EQ(you.rows.last().lines, QStringList{"https://shop.example/cart?step=2"});
  EXPECT_FALSE(you.files);
  EXPECT_FALSE(you.context);

  const Facts agent = facts(n, true, QStringLiteral("Sprint 4"));
  labels.clear();
  for (const FactRow& r : agent.rows) labels << r.label;
  EXPECT_EQ(labels, QStringList({"Screen", "Area", "Batch", "Created", "Updated", "Page"}));
  // The context is read through an optional below, so the test stops here if it is missing.
  ASSERT_TRUE(agent.context);
  EXPECT_EQ(agent.context->first(), (FactRow{"Browser", {"Firefox 128"}}));
  // The flag says that the section is shown, and the list may still be empty; keeping the two
  // apart lets the page say that there are no files.
  EXPECT_TRUE(agent.files);
  EXPECT_TRUE(agent.fileList.isEmpty()) << "shows No files";
  EXPECT_EQ(agent.code, QStringList{"src/cart/coupon.ts:42"});
  // Without a batch title the row is dropped, not shown empty.
  EXPECT_FALSE(facts(n, true, std::nullopt).rows.contains(FactRow{"Batch", {"Sprint 4"}}));
}

TEST(BoardDetailFacts, FileListLabelsInOrder) {
  BNote n = detailfixture::plain();
  n.edit().more.edit().clip = QStringLiteral("notes/inbox/0007-clip.mp4");
  BProof a;
  a.shot = QStringLiteral("a.png");
  BProof b;
  b.shot = QStringLiteral("b.png");
  b.clip = QStringLiteral("b.mp4");
  n.edit().more.edit().proofs = {a, b};
  n.edit().more.edit().frames = {BFrame{}, BFrame{}};
  n.edit().more.edit().frames[0].shot = QStringLiteral("f1.jpg");
  // Moments are stored from zero and labelled from one, so this frame reads "moment 1". The other
  // frame belongs to no moment and its label has no bracket.
  n.edit().more.edit().frames[0].moment = 0;
  n.edit().more.edit().frames[1].shot = QStringLiteral("f2.jpg");
  n.edit().more.edit().moments = {BMoment{}};
  n.edit().comments = {BComment{}, BComment{}};
  // The first comment has no pictures but still counts, so this one is labelled comment 2.
  n.edit().comments[1].images = {QStringLiteral("c.png")};
  n.edit().more.edit().repro = QString();  // present but empty: listed
  QStringList labels;
  for (const FileEntry& f : fileList(n)) labels << f.label;
  // A clip takes the number of its proof, not of its place among clips: the second proof has the
  // one clip here, hence "After clip 2". Pictures of the proofs come before their clips.
  EXPECT_EQ(labels, QStringList({"Screenshot", "Clip", "Repro", "Frame 1 (moment 1)", "Frame 2", "After 1", "After 2",
                                 "After clip 2", "Comment 2 image 1"}));
  // A single proof needs no number, so its label is plain "After".
  n.edit().more.edit().proofs = {a};
  EXPECT_TRUE(fileList(n).contains(FileEntry{"After", "a.png"}));
  EXPECT_EQ(fileName("notes/12/shot.png"), "shot.png");
  // A slash at the end is passed over, so a folder path gives the folder's name and not an empty
  // label.
  EXPECT_EQ(fileName("notes/12/"), "12");
}

TEST(BoardDetailFacts, OnlyTheModelsConfinedAddressesAreOpened) {
  // A local path goes first and becomes a file URL, even when an address is given too. The address
  // is used just when there is no path, and with neither there is nothing to open.
  EXPECT_EQ(openTarget(QStringLiteral("/p/web/notes/inbox/a.png"), QUrl("http://127.0.0.1:1/f")),
            QUrl::fromLocalFile("/p/web/notes/inbox/a.png"));
  EXPECT_EQ(openTarget(std::nullopt, QUrl("http://127.0.0.1:1/f")), QUrl("http://127.0.0.1:1/f"));
  EXPECT_EQ(openTarget(std::nullopt, std::nullopt), std::nullopt);
}

// --- Editing the title and the description ---------------------------------------------

namespace {
using Field = DetailEdit::Field;
using Commit = DetailEdit::Commit;

// No title is stored, so the first line of the text serves as the title and the rest as the
// description. Tests about the move from this form to a stored title depend on that.
BNote untitled(const QString& text) {
  BNote n;
  n.edit().id = 7;
  n.edit().text = text;
  return n;
}
}  // namespace

TEST(BoardDetailEdit, SeedsFollowsAndCommitsOnLeaving) {
  DetailEdit e;
  BNote n = untitled(QStringLiteral("A\nB"));
  // The first sync fills both fields and remembers which kesp they belong to, which lets a later
  // sync notice that the kesp has changed.
  e.sync(n);
  EXPECT_EQ(e.title, "A");
  EXPECT_EQ(e.desc, "B");
  EXPECT_EQ(e.forId, 7);

  // Typing commits nothing; leaving the field does.
  EXPECT_EQ(e.setFocus(Field::title, n), std::nullopt);
  // Typing is imitated by writing the field directly, so nothing is sent until setFocus reports
  // that the field was left.
  e.title = QStringLiteral("C");
  // A refresh while the title has the focus moves only the description.
  n.edit().text = QStringLiteral("A\nB2");
  // The field in focus is protected from the refresh, since otherwise a change by somebody else
  // would wipe out what is being typed.
  e.sync(n);
  EXPECT_EQ(e.title, "C");
  EXPECT_EQ(e.desc, "B2");
  // Passing no field means the focus left both, and the commit names the field that was left with
  // its new text.
  EXPECT_EQ(e.setFocus(std::nullopt, n), (Commit{Field::title, "C"}));

  // The same for the description; blanks at the ends of a title send nothing.
  EXPECT_EQ(e.setFocus(Field::desc, n), std::nullopt);
  e.desc = QStringLiteral("D");
  EXPECT_EQ(e.setFocus(std::nullopt, n), (Commit{Field::desc, "D"}));

  // Another kesp re-seeds both fields whatever has the focus.
  BNote other = untitled(QStringLiteral("X"));
  other.edit().id = 8;
  // The focus is set directly and not through setFocus, so no commit takes part; the change of id
  // alone must override the protection of the focused field. The new text has one line, so the
  // description becomes empty.
  e.focus = Field::title;
  e.sync(other);
  EXPECT_EQ(e.title, "X");
  EXPECT_EQ(e.desc, "");
}

TEST(BoardDetailEdit, ASentEditStaysUntilTheBoardShowsIt) {
  DetailEdit e;
  BNote n = untitled(QStringLiteral("A\nB"));
  e.sync(n);
  e.setFocus(Field::title, n);
  e.title = QStringLiteral("  New title ");
  // A commit must come back here, because the draft that the rest of the test follows is recorded
  // on leaving the field.
  ASSERT_TRUE(e.setFocus(std::nullopt, n));
  // A refresh that still holds the old kesp (the edit failed, or is not
  // stored yet) leaves the typed title in place.
  e.sync(n);
  // The title is trimmed before it is kept, so the blanks around "  New title " are gone.
  EXPECT_EQ(e.title, "New title");
  // Here true asks for the fields to be seeded anew, and even then the draft wins over the
  // record's old "A".
  e.sync(n, true);
  EXPECT_EQ(e.title, "New title") << "also when the kesp is seeded again";
  // The board shows it: from now on the field follows the board again.
  BNote stored = n;
  // The stored form differs from the one before: the title has its own field and the text has lost
  // its first line. Seeing the title arrive ends the draft, and without that the rename below
  // would stay hidden behind it.
  stored.edit().title = QStringLiteral("New title");
  stored.edit().text = QStringLiteral("B");
  e.sync(stored);
  EXPECT_EQ(e.title, "New title");
  BNote later = stored;
  later.edit().title = QStringLiteral("Renamed by an agent");
  e.sync(later);
  EXPECT_EQ(e.title, "Renamed by an agent");

  // An unchanged title gives up an earlier draft.
  e.setFocus(Field::title, later);
  // This leaves a draft in place first, so that the next round has something to give up.
  e.title = QStringLiteral("Draft");
  e.setFocus(std::nullopt, later);
  e.setFocus(Field::title, later);
  // Typing the board's own title back is no edit, so leaving the field drops the draft. If it
  // stayed, the sync below would bring "Draft" back.
  e.title = later.titleText();
  e.setFocus(std::nullopt, later);
  e.sync(later);
  EXPECT_EQ(e.title, "Renamed by an agent");

  // The description keeps its draft the same way, without trimming.
  e.setFocus(Field::desc, later);
  // A blank at the end of a description is an edit of its own, unlike in a title, and must come
  // through unchanged.
  e.desc = QStringLiteral("B ");
  e.setFocus(std::nullopt, later);
  e.sync(later);
  EXPECT_EQ(e.desc, "B ");
  later.edit().text = QStringLiteral("B ");
  e.sync(later);
  EXPECT_EQ(e.desc, "B ");
  // Drafts are kept by kesp id, and this one is gone once the board's text equals it.
  EXPECT_FALSE(e.sent.value(7).desc);
}

TEST(BoardDetailEdit, AnEmptyTitleIsNotKept) {
  DetailEdit e;
  const BNote n = untitled(QStringLiteral("A"));
  e.sync(n);
  e.setFocus(Field::title, n);
  // A title of blanks is empty after trimming, so no draft is kept and the next sync restores the
  // board's "A".
  e.title = QStringLiteral("   ");
  e.setFocus(std::nullopt, n);
  EXPECT_FALSE(e.sent.value(7).title);
  e.sync(n);
  EXPECT_EQ(e.title, "A");
}

TEST(BoardDetailEdit, ASecondEditBeforeTheBoardAnsweredKeepsTheFirst) {
  // Title, then description, on a kesp whose title is its first line.
  DetailEdit e;
  const BNote n = untitled(QStringLiteral("A\nB"));
  e.sync(n);
  e.setFocus(Field::title, n);
  e.title = QStringLiteral("C");
  e.setFocus(std::nullopt, n);
  // The drafts go onto a returned record and n stays as it was. Measuring the next edit against n
  // itself would still find "A" as the first line and undo the new title.
  BNote against = e.withDrafts(n);
  EXPECT_EQ(against->title, QStringLiteral("C"));
  // With the title in its own field the old first line is taken out of the text, "A\nB" becoming
  // "B"; left in, "A" would turn into part of the description.
  EXPECT_EQ(against->text, "B");
  EXPECT_EQ(against.desc(), "B") << "the description is now measured without the old first line";

  // Description, then title.
  DetailEdit f;
  f.sync(n);
  f.setFocus(Field::desc, n);
  f.desc = QStringLiteral("D");
  f.setFocus(std::nullopt, n);
  // In the other order the first line is lifted into the title field and the text becomes the new
  // description alone, so neither edit overwrites the other.
  against = f.withDrafts(n);
  EXPECT_EQ(against->title, QStringLiteral("A")) << "a stored title: the next title edit sends the title alone";
  EXPECT_EQ(against->text, "D");
  DetailEdit g;
  const BNote single = untitled(QStringLiteral("A"));
  g.sync(single);
  g.setFocus(Field::title, single);
  g.title = QStringLiteral("C");
  g.setFocus(std::nullopt, single);
  // Taking the first line out of a one-line text would leave nothing, so this text is kept
  // although the title now has its own value.
  EXPECT_EQ(g.withDrafts(single)->text, "A") << "a one-line text stays whole";
}
