// What the kesp page's video and talk blocks show, as tables over records:
// the video moment and the address that opens it, the clip's caption, the
// storyboard's rows and picture cells, keyframe headings, the recording's
// chapters and which moment lights up while it plays.
#include "board/window/BoardDetailPlayersTexts.h"

#include <gtest/gtest.h>

using namespace BoardPlayersTexts;

namespace {

// The optional moment is an index into the note's moments, counted from 0, and not a time.
// Arguments left out stay unset, so a test names just the parts its case depends on.
BFrame frame(double t, std::optional<QString> shot, std::optional<qint64> moment = std::nullopt,
             std::optional<QString> why = std::nullopt, QString said = {}) {
  BFrame f;
  f.t = t;
  f.shot = std::move(shot);
  f.moment = moment;
  f.why = std::move(why);
  f.said = std::move(said);
  return f;
}

// The frames are indexes into the note's own frames list. The helper doesn't check them, which
// lets tests pass indexes that are negative or past the end.
BMoment moment(double t, double end, QString said = {}, QList<qint64> frames = {}, QString marked = {}) {
  BMoment m;
  m.t = t;
  m.end = end;
  m.said = std::move(said);
  m.frames = std::move(frames);
  m.marked = std::move(marked);
  return m;
}

}  // namespace

TEST(BoardPlayersTexts, MediaFaceTellsTheMomentAndItsPictures) {
  BMedia media;
  media.file = QStringLiteral("/videos/intro.mp4");
  // 83.456 s is one minute and 23.456 s, and the expected texts round it to hundredths: 1:23.46.
  media.time = 83.456;
  BNote n;
  n.edit().more.edit().moment = {QStringLiteral("playing, 1:23 of 3:00")};
  n.edit().more.edit().mediaFrame = QStringLiteral("notes/inbox/0003-frame.jpg");
  n.edit().more.edit().clipSheet = QStringLiteral("notes/inbox/0003-sheet.jpg");
  MediaFace f = mediaFace(n, media);
  EXPECT_EQ(f.line, QStringLiteral("\u25b6 intro.mp4 at 1:23.46"));
  EXPECT_EQ(f.openTitle, QStringLiteral("Open at 1:23.46"));
  EXPECT_EQ(f.file, QStringLiteral("/videos/intro.mp4"));
  EXPECT_EQ(f.moment, n->more->moment);
  ASSERT_TRUE(f.exactFrame);
  EXPECT_EQ(f.exactFrame->caption, "The exact frame of the video at 1:23.46");
  EXPECT_EQ(f.sheet->caption, "The frames around it, half a second apart, the moment outlined");

  // Two inputs change together here: the frame number extends the exact frame's caption, and with
  // keyframes in the note the sheet is described as keyframes instead of as pictures around the
  // moment.
  media.frame = 42;
  n.edit().more.edit().frames = {frame(1, QStringLiteral("k.jpg"))};
  f = mediaFace(n, media);
  EXPECT_EQ(f.exactFrame->caption, "The exact frame of the video at 1:23.46, frame 42");
  EXPECT_EQ(f.sheet->caption, "Relevant keyframes of the recording, numbered");

  // Neither file nor address: the line alone.
  BMedia bare;
  // A negative time must read as 0:00.00 and not with a minus sign. With no file to name, the line
  // falls back to the word "video".
  bare.time = -4;
  f = mediaFace(BNote{}, bare);
  EXPECT_EQ(f.line, QStringLiteral("\u25b6 video at 0:00.00"));
  EXPECT_FALSE(f.openTitle);
  EXPECT_FALSE(f.file);
  EXPECT_TRUE(f.moment.isEmpty());
  EXPECT_FALSE(f.exactFrame);
  EXPECT_FALSE(f.sheet);
}

TEST(BoardPlayersTexts, OpeningAVideoPrefersItsFileThenATimedWebAddress) {
  struct Case {
    std::optional<QString> file;
    bool exists;
    std::optional<QString> url;
    double time;
    OpenVideo want;
  };
  const QString file = QStringLiteral("/v/a.mp4");
  // Whether the file exists is passed in, so no case needs a real file. A file that exists wins
  // over the address. Otherwise the time goes into the address's fragment with one decimal (83.456
  // becomes t=83.5), replacing a fragment already there, such as #chapter2, and leaving a query
  // like ?v=1 alone. A case with neither expects an empty result.
  const std::vector<Case> cases = {
      {file, true, QStringLiteral("https://x.test/v"), 3, {file, std::nullopt}},
      {file, false, QStringLiteral("https://x.test/watch#chapter2"), 3, {std::nullopt, QUrl("https://x.test/watch#t=3.0")}},
      {std::nullopt, false, QStringLiteral("https://x.test/watch?v=1"), 83.456,
       {std::nullopt, QUrl("https://x.test/watch?v=1#t=83.5")}},
      {std::nullopt, false, std::nullopt, 3, {}},
      // Only web addresses leave for the desktop's handler.
      {std::nullopt, false, QStringLiteral("file:///home/a/run.desktop"), 3, {}},
      {std::nullopt, false, QStringLiteral("not an address"), 3, {}},
  };
  for (const Case& c : cases) {
    BMedia m;
    m.file = c.file;
    m.url = c.url;
    m.time = c.time;
    EXPECT_EQ(openVideo(m, c.exists), c.want) << c.url.value_or(QStringLiteral("-")).toStdString();
  }
}

TEST(BoardPlayersTexts, ClipCaptionFollowsTheKesp) {
  // The steps below build on one note, so their order matters: each expectation sees the media,
  // frames and sheet set before it.
  BNote n;
  EXPECT_EQ(clipFace(n).caption, "The last seconds before you made the kesp");
  n.edit().more.edit().media = BMedia{};
  // An address alone leaves the caption as it was; it takes a media file to change it.
  n.edit().more.edit().media->url = QStringLiteral("https://x.test/v.mp4");
  EXPECT_EQ(clipFace(n).caption, "The last seconds before you made the kesp");
  n.edit().more.edit().media->file = QStringLiteral("/v.mp4");
  EXPECT_EQ(clipFace(n).caption, "The video around that moment");
  // A talk in which nothing was said has no voice to speak of.
  n.edit().more.edit().frames = {frame(0, std::nullopt)};
  EXPECT_EQ(clipFace(n).caption, "The recording");
  EXPECT_EQ(recordingCaption(hasVoice(n)), "The recording");
  // Words on a single frame are enough for hasVoice, and the caption then mentions the voice. The
  // media file set earlier no longer decides the caption once there are frames.
  n.edit().more.edit().frames = {frame(0, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("this button"))};
  EXPECT_EQ(clipFace(n).caption, "The recording, with your voice");
  n.edit().more.edit().clipSheet = QStringLiteral("s.jpg");
  ASSERT_TRUE(clipFace(n).sheet);
  EXPECT_EQ(clipFace(n).sheet->caption, "Frames of the clip");
  EXPECT_EQ(clipFace(n).sheet->maxHeight, 420);
  n.edit().more.edit().mediaFrame = QStringLiteral("f.jpg");
  EXPECT_FALSE(clipFace(n).sheet) << "the video block shows the sheet then";
}

TEST(BoardPlayersTexts, PlainPointedDropsPlacesAndPaths) {
  // Coordinates go whether single or ranges, as do web and path notes, bracketed or trailing after
  // a semicolon. Ordinary quoted names stay. In the last case the ends are trimmed while the three
  // inner spaces come out as two.
  const std::vector<std::pair<QString, QString>> cases = {
      {"Save button at x 412, y 380", "Save button"},
      {"Area x 10-200, y 30-400", "Area"},
      {"Link 'Docs' (web: https://x.test/docs) here", "Link 'Docs' here"},
      {"Field (path: /a/b; path: c) name", "Field name"},
      {"Cell; path: Window > Table", "Cell"},
      {"Region (nothing readable in it)", "Region"},
      {"\t plain   text  ", "plain  text"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(plainPointed(in), want) << in.toStdString();
}

TEST(BoardPlayersTexts, FramesCellKeepsOwnPicturesAndPointsBackOtherwise) {
  BNote n;
  // By index: 0 has a picture and belongs to moment 0, 1 has no picture, 2 belongs to moment 1 and
  // 3 to moment 2. Asked for moment 1 with 7, -1, 1, 2 and 3, the cell drops the first three and
  // keeps c.jpg and d.jpg; a picture of a later moment still counts as its own.
  n.edit().more.edit().frames = {frame(0, QStringLiteral("a.jpg"), 0), frame(1, std::nullopt, 0),
                                 frame(2, QStringLiteral("c.jpg"), 1), frame(3, QStringLiteral("d.jpg"), 2)};
  // Out-of-range indexes and frames without a picture are passed over.
  EXPECT_EQ(framesCell(n, 1, moment(0, 1, {}, {7, -1, 1, 2, 3})).own, (QStringList{"c.jpg", "d.jpg"}));
  // Only an earlier moment's picture: shown faded, naming that moment.
  const FramesCell earlier = framesCell(n, 2, moment(0, 1, {}, {0}));
  EXPECT_TRUE(earlier.own.isEmpty());
  // Frame 0 belongs to the moment with index 0, which is returned as 1, the number counted from
  // one that the row headings use.
  EXPECT_EQ(earlier.same, std::make_pair(QStringLiteral("a.jpg"), qint64{1}));
  // Nothing usable: the "No frame" box.
  EXPECT_EQ(framesCell(n, 0, moment(0, 1, {}, {1, 9})), FramesCell{});
  // A note without frames puts even index 0 out of range, and the result must be the same empty
  // cell.
  EXPECT_EQ(framesCell(BNote{}, 0, moment(0, 1, {}, {0})), FramesCell{});
}

TEST(BoardPlayersTexts, StoryRowQuotesListsAndSimplifiedForm) {
  // Index 1 is headed 2, the times are shown in whole seconds, and the spaces around the said text
  // must not end up inside the quotation marks.
  BMoment mo = moment(7.2, 12.4, QStringLiteral(" here "), {});
  StoryRow r = storyRow(BNote(), 1, mo, false);
  EXPECT_EQ(r.head, QStringLiteral("2 \u00b7 0:07-0:12"));
  EXPECT_EQ(r.quote, QStringLiteral("\u201chere\u201d"));
  EXPECT_EQ(r.playTip, "Play the recording from 0:07");

  mo.said.clear();
  // The last argument selects the simplified form. A silent moment is flagged in the full form,
  // while the simplified one leaves the flag off and has no quote either.
  EXPECT_TRUE(storyRow(BNote(), 0, mo, false).saidNothing);
  EXPECT_FALSE(storyRow(BNote(), 0, mo, true).saidNothing);
  EXPECT_FALSE(storyRow(BNote(), 0, mo, true).quote);

  // One mark: its said text is the quote, not repeated on its line.
  BTalkMark one{1, 7.5, QStringLiteral("Save button at x 4, y 5"), QStringLiteral("this one")};
  mo.marks = {one};
  mo.marked = QStringLiteral("this one");
  mo.pointed = {QStringLiteral("ignored while there are marks")};
  mo.did = {QStringLiteral("typed 3 keys")};
  r = storyRow(BNote(), 0, mo, false);
  EXPECT_EQ(r.marks, (TitledLines{kMarked, {"[1] Save button"}}));
  EXPECT_EQ(r.did, (TitledLines{kDid, {"typed 3 keys"}}));
  BTalkMark two{2, 8, QStringLiteral("Cancel"), QStringLiteral("and that")};
  mo.marks = {one, two};
  r = storyRow(BNote(), 0, mo, false);
  // With two marks, one quote can't tell which words go with which mark, so each line carries its
  // own.
  EXPECT_EQ(r.marks->lines,
            (QStringList{QStringLiteral("[1] Save button: \u201cthis one\u201d"), QStringLiteral("[2] Cancel: \u201cand that\u201d")}));
  mo.marks.clear();
  // Without marks the pointed texts take over. The second is nothing but a position, so it becomes
  // an empty line, which stays in the list.
  mo.pointed = {QStringLiteral("Menu at x 1, y 2"), QStringLiteral(" at x 1, y 2")};
  EXPECT_EQ(storyRow(BNote(), 0, mo, false).marks, (TitledLines{kPointedAt, {"Menu", ""}}));
  // The moment still has pointed texts and typed keys here, so it is the simplified form that
  // leaves both lists out.
  EXPECT_FALSE(storyRow(BNote(), 0, mo, true).marks);
  EXPECT_FALSE(storyRow(BNote(), 0, mo, true).did);
}

// A talk whose clip holds only stretches of its recording: each time reads
// on the recording's clock, as the note panel showed it, while the player is
// still sent to the clip's own time.
TEST(BoardPlayersTexts, TalkTimesReadOnTheRecordingsClock) {
  BNote n;
  // The clip joins two stretches of the recording, 2 s and 3 s long. Clip time 0.5 lies in the
  // first, at 12.5 + 0.5 = 13.0, shown as 0:13. Clip time 2.5 is 0.5 s into the second, at 20.5,
  // shown as 0:21.
  n.edit().more.edit().talkCut = QList<std::pair<double, double>>{{12.5, 14.5}, {20, 23}};
  n.edit().more.edit().frames = {frame(0.6, QStringLiteral("a.jpg"), 0, QStringLiteral("click"))};
  n.edit().more.edit().moments = {moment(0.5, 2.5, QStringLiteral("here"), {0})};

  const StoryRow r = storyRow(n, 0, n->more->moments[0], false);
  EXPECT_EQ(r.head, QStringLiteral("1 \u00b7 0:13-0:21"));
  EXPECT_EQ(r.playTip, "Play the recording from 0:13");
  EXPECT_EQ(frameHead(n, n->more->frames[0], 0, true), QStringLiteral("1 \u00b7 0:13"));
  const auto list = chapters(n);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->second.size(), 1);
  EXPECT_EQ(list->second[0].time, "0:13");
  // The label reads 0:13, but t must stay 0.5: it is a position in the clip, and seeking to 13
  // would overshoot its 5 s.
  EXPECT_EQ(list->second[0].t, 0.5);
}

TEST(BoardPlayersTexts, KeyframeHeadings) {
  // Index 2 is shown as frame 3 and the stored reason "talk" reads "pause". The short form below
  // drops both the word "Frame" and the reason.
  EXPECT_EQ(frameHead(BNote(), frame(14, std::nullopt, std::nullopt, QStringLiteral("talk")), 2, false),
            QStringLiteral("Frame 3 \u00b7 0:14 \u00b7 pause"));
  EXPECT_EQ(frameHead(BNote(), frame(14, std::nullopt, std::nullopt, QStringLiteral("talk")), 2, true), QStringLiteral("3 \u00b7 0:14"));
  // A reason without a known name is left out of the heading instead of being shown raw.
  EXPECT_EQ(frameHead(BNote(), frame(14, std::nullopt, std::nullopt, QStringLiteral("wave")), 2, false),
            QStringLiteral("Frame 3 \u00b7 0:14"));
  EXPECT_EQ(whyName(QStringLiteral("change")), QStringLiteral("screen changed"));
  EXPECT_FALSE(whyName(std::nullopt));
}

TEST(BoardPlayersTexts, ChaptersPerMomentElsePerKeyframe) {
  BNote n;
  // A note with neither moments nor keyframes gives no list at all, not an empty one.
  EXPECT_FALSE(chapters(n));
  n.edit().more.edit().frames = {
      frame(0, QStringLiteral("a.jpg"), std::nullopt, QStringLiteral("click"), QStringLiteral(" hi ")),
      frame(5, std::nullopt, std::nullopt, QStringLiteral("odd"))};
  auto list = chapters(n);
  ASSERT_TRUE(list);
  EXPECT_EQ(list->first, QStringLiteral("Moments \u00b7 2"));
  EXPECT_EQ(list->second[0].thumb, QStringLiteral("a.jpg"));
  EXPECT_EQ(list->second[0].label, QStringLiteral("click"));
  EXPECT_EQ(list->second[0].quote, QStringLiteral("\u201chi\u201d"));
  EXPECT_EQ(list->second[0].tip, "Click to inspect frame 1");
  // The reason "odd" has no name, so the label is unset.
  EXPECT_FALSE(list->second[1].label);
  EXPECT_FALSE(list->second[1].placeholder) << "a keyframe row has no placeholder";
  EXPECT_FALSE(list->second[0].moment);

  // The three moments cover the row's fallbacks. The first has words; of its indexes, 9 is out of
  // range and 1 has no picture, which leaves 0. The second has just marked text, trimmed into the
  // label. The third has neither and gets a numbered placeholder.
  n.edit().more.edit().moments = {moment(0, 4, QStringLiteral("first"), {9, 1, 0}),
                                  moment(4, 8, {}, {}, QStringLiteral(" marked ")), moment(8, 9)};
  list = chapters(n);
  EXPECT_EQ(list->first, QStringLiteral("Moments \u00b7 3")) << "moments win over keyframes";
  EXPECT_EQ(list->second[0].thumb, QStringLiteral("a.jpg")) << "the first index in range with a picture";
  EXPECT_EQ(list->second[1].label, QStringLiteral("marked"));
  EXPECT_FALSE(list->second[1].quote);
  EXPECT_FALSE(list->second[1].placeholder);
  EXPECT_EQ(list->second[2].placeholder, QStringLiteral("Moment 3"));
  EXPECT_EQ(list->second[2].tip, "Click to inspect moment 3");
}

TEST(BoardPlayersTexts, ActiveMomentFollowsThePlayingTime) {
  const QList<BMoment> ms = {moment(0.05, 3), moment(4, 6), moment(9, 10)};
  struct Case {
    int i;
    bool started;
    double at;
    bool want;
  };
  // A moment lights up 0.1 s before its start and stays lit until the next one's start, whatever
  // its own end. Moment 1 starts at 4, so 3.89 is too early and 3.95 is not; it ends at 6 yet is
  // still lit at 8.99 and goes out at 9. An index past the list is never active.
  const std::vector<Case> cases = {
      {0, false, 1, false},  // nothing lights up before playback starts
      {0, true, 0, true},    // a moment starting within 0.1 s is active from 0
      {0, true, 3.95, true}, {1, true, 3.95, true},  // the 0.1 s before a start: both
      {1, true, 3.89, false}, {1, true, 8.99, true}, {1, true, 9, false},
      {2, true, 30, true},  // the last stays on after its end
      {3, true, 30, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isActive(ms, c.i, c.started, c.at), c.want) << c.i << " at " << c.at;
}
