// The kesp page's players against real counter videos: the looping clip
// player keeps its clip and state, the moment player pauses after its
// moment, the recording player jumps to a time and reports it, the board's
// registry names the video under a point and mutes what is shown, and the
// page places the blocks and stops its players when it closes.
#include "PlayerFixtures.h"
#include "board/FakeBoardWindowModel.h"

#include "board/window/BoardDetail.h"
#include "board/window/BoardDetailBlocks.h"
#include "board/window/BoardDetailPlayers.h"
#include "board/window/BoardPlayers.h"
#include "board/window/BoardViews.h"
#include "media/BoardVideoRegistry.h"
#include "media/MediaGrab.h"
#include "media/VideoFixture.h"
#include "platform/DesktopPlayer.h"

#include <gtest/gtest.h>

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QTest>

using playerfixture::counterVideo;
using playerfixture::waitFor;
using namespace BoardPlayersTexts;

namespace {

// The players need a sound server; the test program brings its own.
class SoundServer : public ::testing::Environment {
 public:
  void SetUp() override { playerfixture::PulseServer::shared(); }
  void TearDown() override { playerfixture::PulseServer::stopShared(); }
};
[[maybe_unused]] ::testing::Environment* const kSoundServer = ::testing::AddGlobalTestEnvironment(new SoundServer);

QUrl clipA() { return QUrl::fromLocalFile(counterVideo(QStringLiteral("a.mp4"), 4)); }
QUrl clipB() { return QUrl::fromLocalFile(counterVideo(QStringLiteral("b.mp4"), 2, QStringLiteral("96x64"))); }

double seconds(const QMediaPlayer* p) { return double(p->position()) / 1000.0; }
bool isPlaying(const QMediaPlayer* p) { return p->playbackState() == QMediaPlayer::PlayingState; }

}  // namespace

TEST(BoardPlayers, LoopPlayerKeepsItsClipAndStartsOnlyWhenAsked) {
  ASSERT_FALSE(clipA().toLocalFile().isEmpty()) << "ffmpeg made no fixture";
  LoopPlayer lp;
  EXPECT_FALSE(lp.url());
  lp.set(clipA(), false);
  EXPECT_TRUE(lp.player()->audioOutput()->isMuted());
  EXPECT_EQ(lp.player()->loops(), QMediaPlayer::Infinite);
  ASSERT_TRUE(waitFor([&] { return lp.player()->mediaStatus() == QMediaPlayer::LoadedMedia; }));
  // The same clip again changes nothing, not even with autoplay.
  lp.set(clipA(), true);
  QTest::qWait(200);
  EXPECT_FALSE(isPlaying(lp.player()));
  // Another clip replaces it, muted, playing as asked, and loops past its end.
  lp.player()->audioOutput()->setMuted(false);
  lp.set(clipB(), true);
  EXPECT_EQ(lp.player()->source(), clipB());
  EXPECT_TRUE(lp.player()->audioOutput()->isMuted());
  ASSERT_TRUE(waitFor([&] { return isPlaying(lp.player()) && seconds(lp.player()) > 0.3; }));
  double last = seconds(lp.player());
  EXPECT_TRUE(waitFor([&] {
    const double now = seconds(lp.player());
    const bool wrapped = now + 0.5 < last;
    last = now;
    return wrapped;
  })) << "the two-second clip starts over";
  EXPECT_TRUE(isPlaying(lp.player()));
}

TEST(BoardPlayers, MomentPlayerPlaysOneMomentAndPausesAfterIt) {
  MomentPlayer mp;
  int changes = 0;
  QObject::connect(&mp, &MomentPlayer::playingChanged, [&] { ++changes; });
  mp.play(0, clipA(), 0.8, 1.4);
  EXPECT_EQ(mp.playing(), 0) << "published before the seek";
  EXPECT_EQ(changes, 1);
  EXPECT_FALSE(mp.player()->audioOutput()->isMuted());
  ASSERT_TRUE(mp.stopAt());
  EXPECT_EQ(*mp.stopAt(), 1800);
  ASSERT_TRUE(waitFor([&] { return isPlaying(mp.player()); }));
  ASSERT_TRUE(waitFor([&] { return !isPlaying(mp.player()); })) << "the stop pauses";
  EXPECT_NEAR(seconds(mp.player()), 1.8, 0.3);
  EXPECT_EQ(mp.playing(), 0) << "the row stays on the paused recording";

  // The next moment on the same recording: no reload, the old stop gone
  // before the new one, a short moment sets no stop and plays on.
  const QUrl loaded = mp.player()->source();
  mp.play(1, clipA(), 2.0, 2.1);
  EXPECT_EQ(mp.player()->source(), loaded);
  EXPECT_EQ(mp.playing(), 1);
  EXPECT_FALSE(mp.stopAt());
  ASSERT_TRUE(waitFor([&] { return isPlaying(mp.player()) && seconds(mp.player()) > 2.6; }));

  // A negative start plays from the beginning.
  mp.play(2, clipA(), -3, 1);
  ASSERT_TRUE(waitFor([&] { return isPlaying(mp.player()) && seconds(mp.player()) < 1.0; }));
  mp.clearStop();
  EXPECT_FALSE(mp.stopAt());
}

// A talk's recording on the page before Play: its first picture and its
// length show at once.
TEST(BoardPlayers, ALoadedRecordingShowsItsFirstPictureAndLengthBeforePlay) {
  RecordingPlayer rp;
  PlayerView view(rp.player(), std::nullopt);
  view.resize(300, 200);
  view.show();
  rp.load(clipA());
  ASSERT_TRUE(waitFor([&] { return !view.picture().isNull(); })) << "an empty frame until Play";
  ASSERT_TRUE(waitFor([&] { return rp.player()->duration() > 0; }));
  EXPECT_FALSE(isPlaying(rp.player()));
  EXPECT_FALSE(rp.started());
}

TEST(BoardPlayers, RecordingPlayerJumpsToATimeAndReportsIt) {
  RecordingPlayer rp;
  rp.load(clipA());
  EXPECT_FALSE(rp.started());
  EXPECT_EQ(rp.currentTime(), 0);
  rp.seekAndPlay(2.5);
  EXPECT_TRUE(rp.started()) << "at once";
  ASSERT_TRUE(waitFor([&] { return rp.currentTime() >= 2.5; }));
  EXPECT_LT(rp.currentTime(), 3.3) << "played from the time asked, not from the start";
  EXPECT_FALSE(rp.player()->audioOutput()->isMuted());

  // Loading the same address keeps it going; another resets it.
  rp.load(clipA());
  EXPECT_TRUE(rp.started());
  rp.load(clipB());
  EXPECT_FALSE(rp.started());
  EXPECT_EQ(rp.currentTime(), 0);
  EXPECT_FALSE(isPlaying(rp.player()));
  rp.seekAndPlay(-3);
  ASSERT_TRUE(waitFor([&] { return isPlaying(rp.player()); }));
  EXPECT_LT(seconds(rp.player()), 1.0);

  // Small changes are not published.
  const double at = rp.currentTime();
  int published = 0;
  QObject::connect(&rp, &RecordingPlayer::changed, [&] { ++published; });
  rp.player()->pause();
  rp.report(at + 0.05);
  EXPECT_EQ(published, 0);
  rp.report(at + 0.1);
  EXPECT_EQ(published, 1);
  EXPECT_DOUBLE_EQ(rp.currentTime(), at + 0.1);
}

TEST(BoardPlayers, RegistryFindsTheShownPlayerUnderAPointAndMutesWhatIsShown) {
  QWidget window;
  auto* line = new QHBoxLayout(&window);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(0);
  LoopPlayer first;
  LoopPlayer second;
  auto* a = new PlayerView(first.player(), clipA(), &window);
  auto* b = new PlayerView(second.player(), QUrl(QStringLiteral("http://127.0.0.1:1/clip.mp4")), &window);
  a->setFixedSize(200, 150);
  b->setFixedSize(200, 150);
  line->addWidget(a);
  line->addWidget(b);
  window.setGeometry(100, 100, 400, 150);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  second.set(QUrl::fromLocalFile(clipB().toLocalFile()), true);
  EXPECT_EQ(BoardVideoRegistry::entries().size(), 2u);

  const QPointF overB = b->mapToGlobal(QPointF(100, 75));
  ASSERT_TRUE(waitFor([&] { return second.player()->position() > 300; }));
  const auto found = BoardVideoRegistry::snapshot(overB);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->source, "ostrevin");
  EXPECT_EQ(found->via, "player");
  EXPECT_FALSE(found->file);
  EXPECT_EQ(found->url, QStringLiteral("http://127.0.0.1:1/clip.mp4"));
  EXPECT_GT(found->time, 0.2);
  EXPECT_EQ(found->playing, true);
  EXPECT_EQ(found->rect, QRectF(b->mapToGlobal(QPointF(0, 0)), QSizeF(200, 150)));
  const auto overA = BoardVideoRegistry::snapshot(a->mapToGlobal(QPointF(10, 10)));
  ASSERT_TRUE(overA);
  EXPECT_EQ(overA->file, clipA().toLocalFile());
  EXPECT_FALSE(overA->url);
  EXPECT_EQ(overA->time, 0);
  EXPECT_EQ(overA->playing, false);
  EXPECT_FALSE(BoardVideoRegistry::snapshot(a->mapToGlobal(QPointF(10, 400)))) << "under neither";

  // Muting reaches the shown players only.
  b->hide();
  EXPECT_TRUE(BoardVideoRegistry::setMuted(false));
  EXPECT_FALSE(first.player()->audioOutput()->isMuted());
  EXPECT_TRUE(second.player()->audioOutput()->isMuted()) << "hidden, so left alone";
  EXPECT_FALSE(BoardVideoRegistry::snapshot(overB)) << "a hidden player is not pointed at";
  // A sliver of 40 points or less is not the video the person means.
  a->setFixedSize(200, 40);
  QTest::qWait(50);
  EXPECT_FALSE(BoardVideoRegistry::snapshot(a->mapToGlobal(QPointF(10, 10))));

  // A view that goes takes its entry with it.
  delete b;
  EXPECT_EQ(BoardVideoRegistry::entries().size(), 1u);
  window.hide();
  EXPECT_FALSE(BoardVideoRegistry::setMuted(true)) << "nothing shown";
  delete a;
  EXPECT_TRUE(BoardVideoRegistry::entries().empty());
}

TEST(BoardPlayers, PlayerViewRegistersTheCurrentPlayerAndAddress) {
  LoopPlayer one;
  LoopPlayer two;
  {
    PlayerView view(one.player(), std::nullopt);
    EXPECT_TRUE(BoardVideoRegistry::entries().empty()) << "no address, no entry";
    view.setPlayer(two.player(), clipA());
    ASSERT_EQ(BoardVideoRegistry::entries().size(), 1u);
    EXPECT_EQ(BoardVideoRegistry::entries().begin()->second.player, two.player());
    EXPECT_EQ(BoardVideoRegistry::entries().begin()->second.file, clipA().toLocalFile());
  }
  EXPECT_TRUE(BoardVideoRegistry::entries().empty());
}

TEST(BoardPlayers, ClipPlayerLoadsOnShowAndPlaysWebMAsWell) {
  const QUrl webmClip = QUrl::fromLocalFile(counterVideo(QStringLiteral("w.webm"), 2));
  ASSERT_FALSE(webmClip.toLocalFile().isEmpty()) << "ffmpeg made no WebM fixture";
  ClipPlayer webm(webmClip, true);
  webm.resize(400, 200);
  webm.show();
  ASSERT_TRUE(webm.lp() && webm.view());
  EXPECT_EQ(BoardVideoRegistry::entries().size(), 1u);
  ASSERT_TRUE(waitFor([&] { return !webm.view()->picture().isNull() && isPlaying(webm.lp()->player()); }))
      << "a WebM clip plays on the page";
  EXPECT_EQ(webm.lp()->player()->error(), QMediaPlayer::NoError);
  webm.hide();
}

TEST(BoardPlayers, ClipPlayerLoadsOnShow) {
  // Two clips of the same address are two players, each registered.
  ClipPlayer one(clipA(), false);
  ClipPlayer two(clipA(), false);
  EXPECT_FALSE(one.lp()->url()) << "loaded only when it comes on screen";
  one.resize(300, 200);
  two.resize(300, 200);
  one.show();
  two.show();
  EXPECT_EQ(one.lp()->url(), clipA());
  EXPECT_NE(one.lp()->player(), two.lp()->player());
  EXPECT_EQ(BoardVideoRegistry::entries().size(), 2u);
  ASSERT_TRUE(waitFor([&] { return !one.view()->picture().isNull(); })) << "the first frame shows while paused";
  EXPECT_FALSE(isPlaying(one.lp()->player()));
  // Another address in the same place: the player and its entry agree.
  one.setUrl(clipB());
  EXPECT_EQ(one.lp()->url(), clipB());
  EXPECT_EQ(BoardVideoRegistry::entries().at(one.view()).url, clipB());
}

TEST(BoardPlayers, TheMomentsClipPlaysFromItsFirstFrame) {
  // One key frame in ten seconds: the clip of 6 s to 8 s starts far from any.
  const QString source = playerfixture::folder().filePath(QStringLiteral("numbered.mp4"));
  ASSERT_TRUE(fixture::makeNumberedVideo(source, 250, 25, QSize(192, 96), true, 250));
  QString error;
  const auto clip = MediaGrab::exportClip(source, 6.0, 8.0, &error);
  ASSERT_TRUE(clip) << error.toStdString();
  EXPECT_DOUBLE_EQ(clip->start, 6.0);
  EXPECT_NEAR(clip->seconds, 2.0, 0.1);
  const QString path = playerfixture::folder().filePath(QStringLiteral("moment.mp4"));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(clip->data);
  f.close();

  // Paused, the board's player shows the frame on screen at 6 s.
  ClipPlayer paused(QUrl::fromLocalFile(path), false);
  paused.resize(300, 200);
  paused.show();
  ASSERT_TRUE(waitFor([&] { return !paused.view()->picture().isNull(); })) << "a blank clip";
  EXPECT_EQ(pattern::read(paused.view()->picture()), 150);
  ASSERT_TRUE(waitFor([&] { return paused.lp()->player()->duration() > 0; }));
  EXPECT_NEAR(double(paused.lp()->player()->duration()) / 1000.0, 2.0, 0.1);

  // Playing, it moves on through the clip's frames.
  ClipPlayer playing(QUrl::fromLocalFile(path), true);
  playing.resize(300, 200);
  playing.show();
  ASSERT_TRUE(waitFor([&] {
    const int n = playing.view()->picture().isNull() ? -1 : pattern::read(playing.view()->picture());
    return n > 150 && n < 200;
  })) << "the clip plays";
}

namespace {

// A fake desktop player that records what it was asked.
class RecordingDesktopPlayer final : public platform::DesktopPlayer {
 public:
  bool openAt(const QString& path, double seconds, bool* moved) override {
    asked << QStringLiteral("%1 at %2").arg(path).arg(seconds);
    if (moved) *moved = canSeek;
    return answer;
  }
  QStringList asked;
  bool answer = true;
  bool canSeek = true;
};

}  // namespace

TEST(BoardPlayers, OpenAtUsesTheDesktopPlayerElseTheWorkspace) {
  RecordingDesktopPlayer desktop;
  platform::DesktopPlayer::install(&desktop);
  QList<QUrl> opened;
  MediaBlock::workspace() = [&](const QUrl& u) { opened << u; };

  BMedia media;
  media.file = clipA().toLocalFile();
  media.url = QStringLiteral("https://x.test/v#old");
  media.time = 2.5;
  QStringList told;
  const auto tell = [&](const QString& text) { told << text; };
  MediaBlock::open(media, tell);
  ASSERT_TRUE(waitFor([&] { return !desktop.asked.isEmpty(); }));
  EXPECT_EQ(desktop.asked.first(), QStringLiteral("%1 at 2.5").arg(media.file.value()));
  QTest::qWait(50);
  EXPECT_TRUE(opened.isEmpty());
  EXPECT_TRUE(told.isEmpty());

  // A player that cannot be moved to the moment: the person learns it.
  desktop.canSeek = false;
  MediaBlock::open(media, tell);
  ASSERT_TRUE(waitFor([&] { return !told.isEmpty(); }));
  EXPECT_EQ(told.first(), "The video player opened the video at its start: it could not be moved to 0:02.50.");
  EXPECT_TRUE(opened.isEmpty());

  // No player for it: the file opens with its usual application.
  desktop.answer = false;
  MediaBlock::open(media);
  ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened.first(), clipA());

  // A file that is not there gives way to the timed address.
  opened.clear();
  media.file = QStringLiteral("/nowhere/v.mp4");
  MediaBlock::open(media);
  ASSERT_TRUE(waitFor([&] { return !opened.isEmpty(); }));
  EXPECT_EQ(opened.first(), QUrl(QStringLiteral("https://x.test/v#t=2.5")));

  platform::DesktopPlayer::install(nullptr);
  MediaBlock::workspace() = nullptr;
}

namespace {

BNote talkKesp(const QString& clipPath) {
  BNote n;
  n.edit().id = 21;
  n.edit().status = QStringLiteral("todo");
  n.edit().time = QStringLiteral("2025-03-04T10:20:30Z");
  n.edit().text = QStringLiteral("The intro skips a beat");
  n.edit().more.edit().clip = clipPath;
  BFrame f;
  f.t = 0.5;
  f.shot = QStringLiteral("notes/inbox/0021-k1.jpg");
  f.moment = 0;
  n.edit().more.edit().frames = {f};
  BMoment a;
  a.t = 0;
  a.end = 1.5;
  a.said = QStringLiteral("here it starts");
  a.frames = {0};
  BMoment b;
  b.t = 2;
  b.end = 3;
  b.marked = QStringLiteral("the jump");
  n.edit().more.edit().moments = {a, b};
  return n;
}

struct Page {
  FakeBoardWindowModel m;
  std::unique_ptr<BoardRoot> root;
  Page(const BNote& n, const QHash<QString, QString>& localFiles, bool agentView = false) {
    installPlayerBlocks();
    m.localFiles_ = localFiles;
    m.agentView_ = agentView;
    m.notes_ = {n};
    m.open_ = n->id;
    root = std::make_unique<BoardRoot>(m);
    root->resize(1200, 900);
    root->show();
  }
  ~Page() { DetailSlots::shared() = DetailSlots{}; }
};

}  // namespace

TEST(BoardPlayers, ForYouPlaysTheRecordingFromAChapterAndStopsWhenThePageCloses) {
  const QString clip = QStringLiteral("notes/inbox/0021-clip.mp4");
  BNote n = talkKesp(clip);
  Page page(n, {{clip, clipA().toLocalFile()}});
  auto* rec = page.root->findChild<HumanRecording*>();
  ASSERT_TRUE(rec) << "a talk whose clip resolves shows the recording with chapters";
  EXPECT_FALSE(page.root->findChild<TalkStoryboard*>());
  ASSERT_EQ(rec->rows().size(), 2);
  EXPECT_EQ(rec->active(), (QList<bool>{false, false})) << "nothing lights up before playback";
  ASSERT_TRUE(waitFor([&] { return rec->rp().url() == clipA(); }));
  EXPECT_EQ(BoardVideoRegistry::entries().at(rec->view()).file, clipA().toLocalFile());

  // A click on the second chapter plays from its start and lights it up.
  auto* second = static_cast<Control*>(rec->rows()[1]);
  second->onClick();
  ASSERT_TRUE(waitFor([&] { return rec->active() == QList<bool>{false, true}; }));
  EXPECT_GE(rec->rp().currentTime(), 1.9);
  QPointer<QMediaPlayer> player = rec->rp().player();
  ASSERT_TRUE(isPlaying(player));

  page.m.back();
  emit page.m.changed();
  ASSERT_TRUE(waitFor([&] { return !player; })) << "the page's players go with it";
  EXPECT_TRUE(BoardVideoRegistry::entries().empty());
}

TEST(BoardPlayers, ForAgentShowsTheVideoMomentStoryboardAndClip) {
  const QString clip = QStringLiteral("notes/inbox/0021-clip.mp4");
  BNote n = talkKesp(clip);
  n.edit().more.edit().media = BMedia{};
  n.edit().more.edit().media->url = QStringLiteral("https://x.test/v.mp4");
  n.edit().more.edit().media->time = 12;
  Page page(n, {{clip, clipA().toLocalFile()}}, true);
  const QList<PenButton*> buttons = page.root->findChildren<PenButton*>();
  QStringList titles;
  for (PenButton* b : buttons) titles << b->title;
  EXPECT_TRUE(titles.contains(QStringLiteral("Open at 0:12.00")));
  EXPECT_EQ(titles.count(kPlay), 2) << titles.join(QStringLiteral(", ")).toStdString();
  auto* board = page.root->findChild<TalkStoryboard*>();
  ASSERT_TRUE(board);
  ClipPlayer* clipPlayer = page.root->findChild<ClipPlayer*>();
  ASSERT_TRUE(clipPlayer);
  EXPECT_EQ(clipPlayer->url(), clipA());
  ASSERT_TRUE(waitFor([&] { return isPlaying(clipPlayer->lp()->player()); })) << "the agent's clip starts by itself";

  // "▶ Play" of the first moment puts the recording in its row.
  for (PenButton* b : buttons)
    if (b->title == kPlay) {
      b->onClick();
      break;
    }
  EXPECT_EQ(board->mp().playing(), 0);
  ASSERT_TRUE(waitFor([&] {
    QStringList now;
    for (PenButton* b : page.root->findChildren<PenButton*>()) now << b->title;
    return now.contains(kStop) && now.contains(kFromStart);
  }));
  board->stop();
  EXPECT_FALSE(board->mp().playing());
  EXPECT_FALSE(isPlaying(board->mp().player()));
}

namespace {

// A 20-second talk with its voice, with two moments.
// At a screen's size, as a talk records the whole screen.
QUrl talk20() {
  return QUrl::fromLocalFile(playerfixture::talkVideo(QStringLiteral("talk20.mp4"), 20, QStringLiteral("2560x1440")));
}
constexpr int kToTheEndMs = 90000;

BNote talkKesp20(const QString& clipPath) {
  BNote n = talkKesp(clipPath);
  n.edit().more.edit().moments[0].end = 3;
  n.edit().more.edit().moments[1].t = 12;
  n.edit().more.edit().moments[1].end = 14;
  return n;
}

bool atTheEnd(const QMediaPlayer* p) {
  return p->mediaStatus() == QMediaPlayer::EndOfMedia || (p->duration() > 0 && p->position() >= p->duration() - 300);
}

}  // namespace

TEST(BoardPlayers, TheRecordingWithYourVoicePlaysToTheEnd) {
#if defined(__SANITIZE_ADDRESS__)
  // Playing a screen-sized talk in real time is what these cases check;
  // under the sanitizer the decoding alone runs several times slower.
  GTEST_SKIP() << "real-time playback is checked in the plain build";
#endif
  ASSERT_FALSE(talk20().toLocalFile().isEmpty()) << "ffmpeg made no talk";
  const QString clip = QStringLiteral("notes/inbox/0021-clip.mp4");
  Page page(talkKesp20(clip), {{clip, talk20().toLocalFile()}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(page.root.get()));
  auto* rec = page.root->findChild<HumanRecording*>();
  ASSERT_TRUE(rec);
  QMediaPlayer* player = rec->rp().player();
  ASSERT_TRUE(waitFor([&] { return player->duration() > 19000; }));

  // The view's own play control, from the start.
  QTest::mouseClick(rec->view(), Qt::LeftButton, {}, QPoint(16, rec->view()->height() - PlayerView::kBarHeight / 2));
  ASSERT_TRUE(waitFor([&] { return isPlaying(player); })) << "the play control starts it";
  EXPECT_TRUE(waitFor([&] { return atTheEnd(player); }, kToTheEndMs))
      << "stopped at " << player->position() << " ms, status " << int(player->mediaStatus());
  EXPECT_EQ(player->error(), QMediaPlayer::NoError) << player->errorString().toStdString();

  // From the second chapter, again to the end.
  static_cast<Control*>(rec->rows()[1])->onClick();
  ASSERT_TRUE(waitFor([&] { return isPlaying(player) && player->position() < 19000; }));
  EXPECT_TRUE(waitFor([&] { return atTheEnd(player); }, kToTheEndMs))
      << "stopped at " << player->position() << " ms, status " << int(player->mediaStatus());
  EXPECT_EQ(rec->active(), (QList<bool>{false, true})) << "the last moment stays lit to the end";
}

TEST(BoardPlayers, TheStoryboardKeepsAMomentThatPlayedOutPausedInItsRow) {
#if defined(__SANITIZE_ADDRESS__)
  // Playing a screen-sized talk in real time is what these cases check;
  // under the sanitizer the decoding alone runs several times slower.
  GTEST_SKIP() << "real-time playback is checked in the plain build";
#endif
  ASSERT_FALSE(talk20().toLocalFile().isEmpty()) << "ffmpeg made no talk";
  const QString clip = QStringLiteral("notes/inbox/0021-clip.mp4");
  Page page(talkKesp20(clip), {{clip, talk20().toLocalFile()}}, true);
  auto* board = page.root->findChild<TalkStoryboard*>();
  ASSERT_TRUE(board);
  const auto titles = [&] {
    QStringList now;
    for (PenButton* b : board->findChildren<PenButton*>())
      if (b->isVisible()) now << b->title;
    return now;
  };
  ASSERT_TRUE(waitFor([&] { return titles() == QStringList{kPlay, kPlay}; }));
  for (PenButton* b : board->findChildren<PenButton*>())
    if (b->title == kPlay) {
      b->onClick();
      break;
    }
  ASSERT_TRUE(waitFor([&] { return titles().contains(kStop); }));
  ASSERT_TRUE(waitFor([&] { return isPlaying(board->mp().player()); }));
  // The first moment ends at 3 s: past its stop the row stays on the
  // paused recording, offering to play it again from its start.
  EXPECT_TRUE(waitFor([&] { return !isPlaying(board->mp().player()); }, kToTheEndMs))
      << "played on to " << board->mp().player()->position() << " ms";
  EXPECT_EQ(titles(), (QStringList{kStop, kFromStart, kPlay}));
  EXPECT_EQ(board->mp().playing(), 0);
  EXPECT_TRUE(board->findChild<PlayerView*>()) << "the row shows the recording";
  // Paused at the moment's end, not played on (a loaded machine pauses it late).
  EXPECT_GE(double(board->mp().player()->position()) / 1000.0, 2.9);
  EXPECT_LT(double(board->mp().player()->position()) / 1000.0, 6.0);
  EXPECT_EQ(board->mp().player()->error(), QMediaPlayer::NoError);
}
