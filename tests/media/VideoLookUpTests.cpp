// The video record, its helpers, the slider and page readers and the
// permission gate, as tables over values and small files made here.
#include "VideoFixture.h"

#include "media/AutomationGate.h"
#include "media/BrowserVideo.h"
#include "media/MediaInfo.h"
#include "media/MediaLookup.h"
#include "media/DevToolsPage.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;

// The name is the last part of the file path, else the last part of the address's path, else the
// word "video". A closing slash does not count: "/watch/" gives "watch", while a bare "/" leaves
// no part to use and falls through to "video".
TEST(MediaRecord, NameFromFileThenAddressThenVideo) {
  struct Case {
    std::optional<QString> file, url;
    const char* name;
  } cases[] = {
      {QString("/v/intro.mp4"), QString("https://x.test/a/b.mp4"), "intro.mp4"},
      {std::nullopt, QString("https://x.test/watch/"), "watch"},
      {std::nullopt, QString("https://x.test/"), "video"},
      {std::nullopt, std::nullopt, "video"},
  };
  for (const Case& c : cases) {
    MediaInfo m;
    m.file = c.file;
    m.url = c.url;
    EXPECT_EQ(m.name(), QString(c.name)) << c.url.value_or("-").toStdString();
  }
}

TEST(MediaRecord, DictWritesSetFieldsWithTwoDecimalsAndTheClipOnlyWhenWhole) {
  MediaInfo m;
  m.source = "mpv";
  m.via = "mpris";
  // A value with floating-point noise: the text must read 12.3, and the comma in the check below
  // rules out further digits.
  m.time = 12.300000000000001;
  m.duration = 75.5;
  m.fps = 25;
  m.frame = 307;
  m.playing = false;
  // Rounded to two decimals, 0.0441 is written as 0.04, under the key timeStep rather than step.
  m.step = 0.0441;
  m.clipStart = 2;
  // Set on purpose although it must not appear: the record holds the rectangle, but its JSON
  // leaves it out.
  m.rect = QRectF(1, 2, 3, 4);
  const QByteArray json = QJsonDocument(m.dict()).toJson(QJsonDocument::Compact);
  EXPECT_TRUE(json.contains("\"time\":12.3,")) << json.toStdString();
  EXPECT_TRUE(json.contains("\"duration\":75.5")) << json.toStdString();
  EXPECT_TRUE(json.contains("\"timeStep\":0.04")) << json.toStdString();
  EXPECT_TRUE(json.contains("\"frame\":307"));
  // The search is for a bare substring, so a half-set clip may not show up under a key such as
  // clipStart either.
  EXPECT_FALSE(json.contains("clip")) << "only clipStart is set";
  EXPECT_FALSE(json.contains("rect"));
  EXPECT_FALSE(json.contains("file"));
  // With both ends set the clip is whole and appears as a nested object.
  m.clipEnd = 6;
  m.time = 12;
  const QJsonObject d = m.dict();
  EXPECT_EQ(d["clip"].toObject()["end"].toDouble(), 6.0);
  // A whole number is written without decimals. The comma can be relied on because QJsonObject
  // keeps its keys sorted, so timeStep follows time.
  EXPECT_TRUE(QJsonDocument(d).toJson(QJsonDocument::Compact).contains("\"time\":12,"));
}

// The scale comes from the picture's width against the window's: 200 pixels over 100 points is 2.
// Rectangles are in screen points, so the window's corner at (50, 50) is taken off before scaling.
TEST(MediaRecord, CropToMediaScalesByThePictureAndRefusesSlivers) {
  QImage shot(200, 100, QImage::Format_RGB32);  // a 100 × 50 point window at scale 2
  shot.fill(Qt::black);
  const QRectF frame(50, 50, 100, 50);
  // 10 points in from the window's corner, 20 × 10 points in size, hence 40 × 20 pixels.
  const auto inside = cropToMedia(shot, frame, QRectF(60, 60, 20, 10));
  ASSERT_TRUE(inside);
  EXPECT_EQ(inside->size(), QSize(40, 20));
  EXPECT_FALSE(cropToMedia(shot, frame, QRectF(300, 300, 50, 50))) << "outside";
  // The window ends at x = 150, so 4 points overlap, 8 pixels at scale 2. The next case starts one
  // point further left and has 5 points, 10 pixels, which is enough; the limit lies between the
  // two.
  EXPECT_FALSE(cropToMedia(shot, frame, QRectF(146, 60, 40, 40))) << "8 pixels of overlap";
  EXPECT_TRUE(cropToMedia(shot, frame, QRectF(145, 60, 40, 40))) << "10 pixels of overlap";
}

// The frame is time × rate rounded down, after a small allowance for times written slightly short.
// At 30 a second, 29.9995 frames counts as 30 but 29.998 stays 29. Time 12 s would be frame 360
// and is held to the last of the 10 s file, 10 × 30 - 1 = 299; a negative time gives 0.
TEST(MediaRecord, FrameFromTheFilesRateWithToleranceAndClamp) {
  struct Case {
    double time;
    std::optional<double> sourceDuration, fileDuration;
    std::optional<qint64> frame;
  } cases[] = {
      {29.9995 / 30, std::nullopt, 10.0, 30},  // a hair before frame 30
      {29.998 / 30, std::nullopt, 10.0, 29},
      {12.0, std::nullopt, 10.0, 299},  // past the end
      {-1.0, std::nullopt, std::nullopt, 0},
      {2.0, 9.0, 10.0, 60},
  };
  for (const Case& c : cases) {
    MediaInfo m;
    m.time = c.time;
    m.duration = c.sourceDuration;
    const MediaInfo done = withFileFacts(m, MediaFileFacts{30.0, c.fileDuration});
    EXPECT_EQ(done.frame, c.frame) << c.time;
    EXPECT_EQ(done.fps, 30.0);
    // The file's length fills in only where the source gave none: the last row keeps 9 s although
    // the file says 10.
    EXPECT_EQ(done.duration, c.sourceDuration ? c.sourceDuration : c.fileDuration) << "the source's length wins";
  }
  MediaInfo sound;
  sound.time = 3;
  sound.fps = 25;
  // Facts of a file without pictures: no rate, only a length. The source's 25 must go too, or a
  // frame number would be worked out for sound.
  const MediaInfo done = withFileFacts(sound, MediaFileFacts{std::nullopt, 8.0});
  EXPECT_FALSE(done.fps) << "the file's rate replaces the source's, also by none";
  EXPECT_FALSE(done.frame);
  EXPECT_EQ(done.duration, 8.0);
}

TEST(MediaRecord, FileFactsOfAVideoAndOfASoundFile) {
  QTemporaryDir dir;
  const QString video = dir.filePath("n.mp4");
  // 50 frames at 25 a second make the 2 s expected below.
  ASSERT_TRUE(fixture::makeNumberedVideo(video, 50, 25, QSize(160, 96)));
  const auto facts = mediaFileInfo(video);
  ASSERT_TRUE(facts);
  // A missing rate becomes 0 here, so it fails the comparison instead of throwing.
  EXPECT_DOUBLE_EQ(facts->fps.value_or(0), 25.0);
  EXPECT_NEAR(facts->duration.value_or(0), 2.0, 0.05);

  const QString sound = dir.filePath("s.m4a");
  ASSERT_EQ(QProcess::execute("ffmpeg", {"-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                         "sine=frequency=300:duration=1.5", "-c:a", "aac", sound}),
            0);
  const auto soundFacts = mediaFileInfo(sound);
  ASSERT_TRUE(soundFacts);
  EXPECT_FALSE(soundFacts->fps);
  // The margin is wider than for the video because AAC stores sound in blocks of fixed size, so
  // the length need not come out at exactly 1.5 s.
  EXPECT_NEAR(soundFacts->duration.value_or(0), 1.5, 0.1);
  EXPECT_FALSE(mediaFileInfo(dir.filePath("missing.mp4")));
}

TEST(MediaRecord, BlockingGivesNothingAtTheDeadlineAndDropsTheLateResult) {
  // Held by a shared pointer that the work copies: the work outlives the deadline and may still
  // store its flag after this test has returned.
  auto slow = std::make_shared<std::atomic<bool>>(false);
  const auto t0 = std::chrono::steady_clock::now();
  const auto r = blocking(50ms, [slow] {
    std::this_thread::sleep_for(300ms);
    slow->store(true);
    return std::optional<MediaFileFacts>(MediaFileFacts{1.0, 1.0});
  });
  EXPECT_FALSE(r);
  // 250 ms lies between the 50 ms deadline and the 300 ms of work, so passing means the call did
  // not wait for the work to end.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 250ms);
  // Work that ends in time has its result handed on, even with one of its fields unset.
  EXPECT_TRUE(blocking(1s, [] { return std::optional<MediaFileFacts>(MediaFileFacts{2.0, std::nullopt}); }));
}

// Clock texts and worded ones come out in seconds: 1:02:03 is 3600 + 120 + 3 = 3723, and 12
// minutes 5 seconds is 725. The first time is the position and the second the length; the slider's
// maximum serves as length where the text names one time.
TEST(SliderTime, FragmentsAndSliderTexts) {
  struct Case {
    const char* text;
    std::optional<double> maximum;
    std::optional<double> time, length;
  } cases[] = {
      {"1:02:03 / 1:30:00", std::nullopt, 3723, 5400},
      {"12 minutes 5 seconds of 1 hour", std::nullopt, 725, 3600},
      {"0:42", std::nullopt, 42, std::nullopt},
      {"0:42", 100.0, 42, 100.0},
      {"Position: 0:05 / 0:10", std::nullopt, 5, 10},
      {"1.5 sec", std::nullopt, 1.5, std::nullopt},
      {"nothing here", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const auto r = sliderText(c.text, c.maximum);
    // Stops the test on a mismatch, since the lines below dereference both the result and the
    // expected time.
    ASSERT_EQ(r.has_value(), c.time.has_value()) << c.text;
    if (!r) continue;
    EXPECT_DOUBLE_EQ(r->first, *c.time) << c.text;
    EXPECT_EQ(r->second, c.length) << c.text;
  }
  // Zero is a real position and must not be confused with text that holds no time.
  EXPECT_EQ(parseFragment("0 seconds"), 0.0);
}

// Addresses are resolved against the page, so "movie.mp4" lands under /demo/ and "/b.mp4" at the
// root. An id picks its own video, whose address may sit in a nested source tag. Blob and empty
// addresses give nothing, data-src counts as an address, and tags match in either case.
TEST(PageSource, CandidatesFromVideoAndSourceTags) {
  const QUrl page("http://localhost:5173/demo/");
  struct Case {
    const char* html;
    std::optional<QString> domId;
    std::optional<QString> want;
  } cases[] = {
      {"<video src=movie.mp4>", std::nullopt, "http://localhost:5173/demo/movie.mp4"},
      {"<video id='hero'><source src=\"clip.webm\"></video><video id=b src=/b.mp4>", QString("b"),
       "http://localhost:5173/b.mp4"},
      {"<video id='hero'><source src=\"clip.webm\"></video><video id=b src=/b.mp4>", QString("hero"),
       "http://localhost:5173/demo/clip.webm"},
      {"<video src='blob:http://x/1'></video><video src=''>", std::nullopt, std::nullopt},
      {"<VIDEO data-src=lazy.mp4>", std::nullopt, "http://localhost:5173/demo/lazy.mp4"},
      {"<p>no video</p>", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(srcFromHTMLText(c.html, page, c.domId, std::nullopt), c.want) << c.html;
}

TEST(PageSource, RemoteAddressesAreNeverRead) {
  EXPECT_FALSE(srcFromHTML("https://example.com/watch", std::nullopt, std::nullopt));
  EXPECT_FALSE(localFileFor("https://example.com/a.mp4"));
  EXPECT_FALSE(localFileFor("http://localhost:1/"));
}

TEST(PageSource, LocalPageAndTheFileOfItsVideoByDuration) {
  QTemporaryDir dir;
  // 25 frames at 25 a second last 1 s, and the 75 of the next file last 3 s; the two lengths are
  // what tells the videos apart.
  ASSERT_TRUE(fixture::makeNumberedVideo(dir.filePath("short.mp4"), 25, 25, QSize(64, 32)));
  ASSERT_TRUE(fixture::makeNumberedVideo(dir.filePath("long.mp4"), 75, 25, QSize(64, 32)));
  QFile html(dir.filePath("page.html"));
  ASSERT_TRUE(html.open(QIODevice::WriteOnly));
  html.write("<html><video src='short.mp4'></video><video src='long.mp4'></video></html>");
  // Closing writes out the buffered text, which must be on disk before the page is read.
  html.close();
  const QString page = QUrl::fromLocalFile(html.fileName()).toString();
  // The wanted length of 3 s picks the second video on the page, so page order alone does not
  // decide.
  EXPECT_EQ(srcFromHTML(page, std::nullopt, 3.0), QUrl::fromLocalFile(dir.filePath("long.mp4")).toString());
  EXPECT_EQ(srcFromHTML(page, std::nullopt, 7.0), QUrl::fromLocalFile(dir.filePath("short.mp4")).toString())
      << "no length matches: the first";
}

// A Chromium page read while the browser has no DevTools port open: a page
// that shows a video, whether its controls give the time or not, tells the
// person how to open one; a page without a known video says nothing of one,
// and Firefox, read without any port, is never told. A page whose tree the
// browser makes only once asked for it is asked again for its video.
TEST(PageVideo, APageWithAVideoAndNoDevToolsPortAsksForTheBrowsersPort) {
  namespace ax = platform::ax;
  struct Case {
    const char* name;
    QString kind;
    bool videoElement;   // the page's <video>, without controls of its own
    bool timeSlider;     // a player's controls whose slider gives the time
    bool media;          // a video record comes back
    bool portMissing;
    // Rows that leave this out get 0, a tree that is complete at the first read.
    int lateReads = 0;   // reads of the page's children that find none yet
  };
  const Case cases[] = {
      {"a bare video element", "chromium", true, false, false, true},
      {"a player's controls", "chromium", true, true, true, true},
      {"controls without the element's role", "chromium", false, true, true, true},
      {"no video on the page", "chromium", false, false, false, false},
      {"Firefox with a video element", "firefox", true, false, false, false},
      {"a player's controls in a tree made once asked", "chromium", true, true, true, true, 2},
      {"a bare video element in a tree made once asked", "chromium", true, false, false, true, 2},
  };
  constexpr std::int32_t kPid = 4242;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::fake::ScopedFakeDesktop desk;
    desk.desktop.addApp({kPid, "Browser", c.kind, true, {}});
    const AXElement app = desk.desktop.appElement(kPid);
    const AXElement window = desk.desktop.addElement(app, ax::kWindowRole, "Numbers page", QRectF(0, 0, 900, 700));
    desk.desktop.setElementAttribute(app, ax::kFocusedWindow, window);
    const AXElement page = desk.desktop.addElement(window, ax::kWebAreaRole, "Numbers page", QRectF(0, 80, 900, 620));
    desk.desktop.addElement(page, "AXStaticText", "Some words", QRectF(0, 80, 300, 20));
    const QRectF box(0, 100, 640, 360);
    // Both branches add the same group at the same place; the subrole alone marks it as a video
    // element.
    const AXElement player =
        c.videoElement ? desk.desktop.addElement(page, ax::kGroupRole, {}, box, {{ax::kSubrole, QStringLiteral("AXVideo")}})
                       : desk.desktop.addElement(page, ax::kGroupRole, {}, box);
    if (c.timeSlider) {
      desk.desktop.addElement(player, ax::kButtonRole, "pause", QRectF(10, 420, 30, 30));
      desk.desktop.addElement(player, "AXSlider", "video time scrubber", QRectF(50, 430, 500, 10),
                              {{ax::kValue, 4.2}, {ax::kMaxValue, 10.0}});
    }
    // The reading asks until the page shows its video, however slowly this machine runs the test.
    const std::chrono::milliseconds budget = browserReadingBudget();
    // The budget is shared by the whole process, so it is put back after each row, also when an
    // assertion leaves the test early.
    const auto restore = qScopeGuard([budget] { browserReadingBudget() = budget; });
    if (c.lateReads > 0) {
      desk.desktop.setLateChildren(page, c.lateReads);
      browserReadingBudget() = std::chrono::minutes(1);
    }
    // Starts as the opposite of the expected answer, so a call that never writes it fails the
    // check.
    bool portMissing = !c.portMissing;
    // The point (320, 260) lies inside the player's box, which spans 0 to 640 across and 100 to
    // 460 down.
    const std::optional<MediaInfo> media =
        browserMedia(c.kind, c.kind, 0, app, QPointF(320, 260), std::nullopt, "Numbers page", &portMissing);
    EXPECT_EQ(portMissing, c.portMissing);
    // A record comes back just where a slider gives the time; a bare element can set portMissing
    // without one.
    ASSERT_EQ(media.has_value(), c.media);
    if (media) {
      EXPECT_NEAR(media->time, 4.2, 1e-9);
      // The missing port is reported twice, through the flag and among the record's own errors.
      EXPECT_TRUE(media->errors.contains(kDevToolsNoPort)) << media->errors.join('\n').toStdString();
    }
  }
}

TEST(AutomationGate, AnswersAreKeptSixtySecondsAndASlowAskIsNo) {
  // Shared with the asker, which a slow ask leaves running after the test.
  auto asked = std::make_shared<std::atomic<int>>(0);
  auto present = std::make_shared<std::atomic<bool>>(true);
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  AutomationGate::reset();
  // The gate reads its time from here, so a minute passes by adding to the value, without waiting.
  AutomationGate::setClock([now] { return *now; });
  AutomationGate::setAsker([asked, present](const QString& name) {
    // Counted before the sleep, so a slow ask is included even if its answer comes too late.
    ++*asked;
    if (name == "org.mpris.MediaPlayer2.hung") std::this_thread::sleep_for(1s);
    return present->load();
  });
  EXPECT_TRUE(automationAllowed("org.mpris.MediaPlayer2.mpv"));
  *present = false;
  *now += 59s;
  // The asker would now say no; a yes at 59 s can only be the kept answer.
  EXPECT_TRUE(automationAllowed("org.mpris.MediaPlayer2.mpv")) << "kept";
  EXPECT_EQ(*asked, 1);
  *now += 1s;
  // 59 + 1 s makes exactly 60, which already counts as expired.
  EXPECT_FALSE(automationAllowed("org.mpris.MediaPlayer2.mpv")) << "60 s old: asked again";
  EXPECT_EQ(*asked, 2);

  *present = true;
  // Real time is measured here, because the gate's own clock stands still during the ask.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(automationAllowed("org.mpris.MediaPlayer2.hung"));
  // Below the asker's 1 s sleep, so the no comes from the gate giving up: the asker itself would
  // have answered yes.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 900ms);
  EXPECT_FALSE(automationAllowed("org.mpris.MediaPlayer2.hung")) << "the slow no is kept too";
  // Two asks for mpv and one for hung; the second call for hung added none.
  EXPECT_EQ(*asked, 3);
  // The asker, clock and kept answers belong to the gate and outlive this test, so they are
  // cleared for the tests that follow in the same process.
  AutomationGate::setAsker({});
  AutomationGate::setClock({});
  AutomationGate::reset();
}
