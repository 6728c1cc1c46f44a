// Recording mode as the application wires it: the pointing overlay it makes
// hands over to a recording through the flow's closure and keeps the
// recorder warm while the person points; during a recording a plain Escape
// brings up how to discard it, and any other key takes that away.
#include "recording/RecordingMode.h"

#include "capture/KespFlow.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayHintText.h"
#include "overlay/OverlayTestSupport.h"
#include "media/MediaInfo.h"
#include "platform/Defaults.h"
#include "plugins/FigmaScene.h"
#include "recording/RecordingVideo.h"

#include <QTemporaryDir>
#include "talk/record/TalkRecorder.h"
#include "ui/SettingsPage.h"

#include <gtest/gtest.h>

namespace {

// The overlay behind the flow's seam, as the application's own seam holds it.
class TestSeam : public PointingOverlay {
 public:
  explicit TestSeam(std::unique_ptr<Overlay> o) : overlay_(std::move(o)) {
    overlay_->onResume = [this] {
      if (onResume) onResume();
    };
  }
  void done(std::optional<Picked> pick) override { overlay_->done(std::move(pick)); }
  bool hasPanels() const override { return !overlay_->panels.empty(); }
  bool passThrough() const override { return overlay_->passThrough; }
  bool live() const override { return overlay_->live; }
  bool completing() const override { return overlay_->completing; }
  bool zoomedWhilePointing() const override { return false; }
  void setZoomedWhilePointing(bool) override {}
  void togglePassThrough() override { overlay_->togglePassThrough(); }
  void complete(const Picked& pick) override { overlay_->complete(pick); }
  void dismiss() override { overlay_->dismiss(); }
  void takeMouse(bool) override {}
  void scroll(double) override {}
  void scheduleZoomRestore(double) override {}
  Overlay* overlay() const { return overlay_.get(); }

 private:
  std::unique_ptr<Overlay> overlay_;
};

struct WiredRig {
  OverlayDesk desk;
  bool recording = false;
  std::vector<std::optional<Picked>> ended;
  QStringList toasts;
  QStringList asked;
  std::unique_ptr<KespFlow> flow;
  RecordingControls controls;

  WiredRig() {
    KespFlow::Env env;
    env.makeOverlay = [](std::shared_ptr<Snap> snap, bool live, std::function<void(std::optional<Picked>)> done) {
      return std::make_unique<TestSeam>(std::make_unique<Overlay>(std::move(snap), live, std::move(done)));
    };
    flow = std::make_unique<KespFlow>(std::move(env));
    RecordingShell shell;
    shell.recording = [this] { return recording; };
    shell.setRecording = [this](bool on) { recording = on; };
    shell.videoMuted = [](bool, bool) {};
    shell.toast = [this](const QString& text, bool) { toasts << text; };
    shell.askPermission = [this](const QString& pane) { asked << pane; };
    shell.overlayOf = [](PointingOverlay* seam) -> Overlay* {
      auto* s = dynamic_cast<TestSeam*>(seam);
      return s ? s->overlay() : nullptr;
    };
    shell.notePanelOf = [](NoteBox*) -> NotePanel* { return nullptr; };
    controls = wireRecording(std::move(shell), *flow, TapKey::shared(), Shortcuts::shared());
    controls.wireKeys();
  }
  ~WiredRig() {
    // A recording started here ends here: the next test finds the shared recorder idle.
    TalkRecorder::shared().stop(true);
    desk.clock.scheduler.drain();
    flow->overlay.reset();
    TalkRecorder::shared().coolDown();
  }
  Overlay* overlay() const { return static_cast<TestSeam*>(flow->overlay.get())->overlay(); }
  void open(bool live) {
    flow->overlay = flow->env.makeOverlay(desk.snap(), live, [this](std::optional<Picked> p) { ended.push_back(p); });
    desk.clock.scheduler.drain();
  }
  QString legend() { return plainText(overlay()->hintView()->legend()->line()); }
};

}  // namespace

TEST(RecordingWiring, PointingHandsOverThroughTheFlowAndKeepsTheRecorderWarmMeanwhile) {
  WiredRig x;
  x.open(false);
  Overlay& o = *x.overlay();
  ASSERT_TRUE(o.onRecord) << "the overlay's record key, button and stroke lead nowhere";
  EXPECT_TRUE(TalkRecorder::shared().warmOverlay()) << "the recorder is not warmed while pointing";
  int handedOver = 0;
  x.flow->overlay->onRecord = [&] { ++handedOver; };
  o.onRecord();
  EXPECT_EQ(handedOver, 1);
  EXPECT_TRUE(o.hintView()->buttonTitles().join(u' ').contains(QStringLiteral("Record")));

  // Pointing ends with nothing: the recorder cools down.
  o.done(std::nullopt);
  ASSERT_EQ(x.ended.size(), 1u);
  EXPECT_FALSE(TalkRecorder::shared().warmOverlay());
}

TEST(RecordingWiring, APlainEscapeDuringARecordingSaysHowToDiscardIt) {
  WiredRig x;
  x.open(true);
  x.recording = true;
  x.overlay()->startLive();
  Shortcuts::shared().onPlainEscDuringRecording();
  EXPECT_TRUE(x.legend().contains(QStringLiteral("Press Ctrl esc to discard"))) << x.legend().toStdString();
  Shortcuts::shared().onRecordingOtherKey();
  EXPECT_FALSE(x.legend().contains(QStringLiteral("Press Ctrl esc"))) << x.legend().toStdString();
}

// Back from pass-through during a recording, the kesp's picture is taken
// again: the person changed the screen while the application had the pointer.
TEST(RecordingWiring, PassThroughDuringARecordingTakesTheKespsPictureAgain) {
  WiredRig x;
  int captures = 0;
  x.flow->env.capture = [&](const std::shared_ptr<Snap>& snap, std::function<void()> done) {
    QImage now(40, 30, QImage::Format_RGB32);
    now.fill(QColor::fromHsv((++captures * 60) % 360, 200, 200));
    snap->image = now;
    done();
  };
  const std::shared_ptr<Snap> snap = x.desk.snap();
  QImage atStart(40, 30, QImage::Format_RGB32);
  atStart.fill(Qt::black);
  snap->image = atStart;
  snap->finishOne();
  snap->finishOne();
  x.flow->env.startRecording(snap);
  ASSERT_TRUE(x.recording) << "no recording started";
  ASSERT_TRUE(x.flow->overlay && x.flow->overlay->live());
  // The overlay catches the pointer (the draw key held), then Shift-Tab
  // passes it to the application and back.
  Overlay& o = *x.overlay();
  o.setCatching(true);
  ASSERT_FALSE(o.passThrough);
  o.togglePassThrough();
  ASSERT_TRUE(o.passThrough) << "pass-through did not start";
  EXPECT_EQ(captures, 0);
  o.togglePassThrough();
  ASSERT_FALSE(o.passThrough);
  EXPECT_EQ(captures, 1) << "the picture was not taken again after pass-through";
  ASSERT_TRUE(snap->image);
  EXPECT_NE(*snap->image, atStart) << "the kesp keeps the picture of the recording's start";
}

namespace {

// The record key while pointing at a second window: the recording is about
// a new snapshot of that window, whose look-ups end after the recording
// started. What they find (`found`) joins the recording then; `expect`
// checks the live overlay and the mutes asked.
void recordOverASecondWindow(const platform::RunningApp& app, const std::function<void(Snap&)>& found,
                             const std::function<void(Overlay&, const std::vector<bool>& mutes)>& expect) {
  QTemporaryDir dir;
  Defaults store{dir.filePath(QStringLiteral("defaults.json"))};
  store.set(QStringLiteral("plugin.figma"), true);
  Defaults::setStandard(&store);
  WiredRig x;
  constexpr platform::WindowId kSecond = 20;
  x.desk.fake.desktop.addApp(app);
  platform::WindowInfo w;
  w.id = kSecond;
  w.ownerPid = app.pid;
  w.ownerName = app.name;
  w.layer = 0;
  w.bounds = QRectF(720, 100, 400, 300);
  w.title = QStringLiteral("second");
  x.desk.fake.desktop.addWindow(w);
  std::vector<bool> mutes;
  RecordingVideo::installSwitchMaker([&mutes] {
    return [&mutes](bool muted, const Snap&) {
      mutes.push_back(muted);
      return true;
    };
  });
  x.flow->env.capture = [](const std::shared_ptr<Snap>&, std::function<void()> done) { done(); };
  std::vector<std::function<void()>> lookingUp;
  x.flow->env.lookUp = [&](const std::shared_ptr<Snap>&, std::function<void()> done) {
    lookingUp.push_back(std::move(done));
  };
  const std::shared_ptr<Snap> first = x.desk.snap();
  first->finishOne();
  first->finishOne();

  // As the overlay's record key does: a snapshot of the window under the pointer, then the recording.
  const auto chosen = x.flow->retargetedSnap(first, std::make_pair(pid_t(app.pid), std::uint32_t(kSecond)));
  ASSERT_NE(chosen, first) << "no snapshot of the second window";
  x.flow->env.startRecording(chosen);
  ASSERT_TRUE(x.recording) << "no recording started";
  ASSERT_TRUE(x.flow->overlay && x.flow->overlay->live());
  Overlay& live = *x.overlay();
  EXPECT_FALSE(live.extraLiveButton()) << "a button before anything was looked up";

  ASSERT_EQ(lookingUp.size(), 1u);
  found(*chosen);
  lookingUp[0]();
  expect(live, mutes);
  RecordingVideo::installSwitchMaker(nullptr);
  Defaults::setStandard(nullptr);
}

}  // namespace

// A video player's video is muted once its look-ups end, and the live bar offers its button.
TEST(RecordingWiring, TheRecordKeyOverAVideoInASecondWindowMutesItOnceItsLookUpsEnd) {
  recordOverASecondWindow(
      {5151, "mpv", "mpv", true, {}},
      [](Snap& s) {
        s.media = std::make_shared<MediaInfo>();
        s.media->source = QStringLiteral("mpv");
      },
      [](Overlay& o, const std::vector<bool>& mutes) {
        EXPECT_EQ(mutes, std::vector<bool>{true}) << "the video was not muted when its look-ups ended";
        ASSERT_TRUE(o.extraLiveButton()) << "no button for the video";
        EXPECT_EQ(o.extraLiveButton()->title, kUnmuteVideo);
      });
}

// A design page's live layers, read by its look-ups, become the live overlay's targets.
TEST(RecordingWiring, TheRecordKeyOverADesignPageInASecondWindowTakesItsLayersOnceItsLookUpsEnd) {
  recordOverASecondWindow(
      {5151, "Firefox", "firefox", true, {}},
      [](Snap& s) {
        s.url = QStringLiteral("https://www.figma.com/design/AbC123/Plan");
        auto scene = std::make_shared<FigmaScene>();
        scene->canvasFrame = QRectF(720, 100, 400, 300);
        scene->nodes = {FigmaScene::Node{"1:2", "Card", "FRAME", "", QRectF(760, 140, 300, 200), 1}};
        s.figmaScene = scene;
      },
      [](Overlay& o, const std::vector<bool>& mutes) {
        EXPECT_TRUE(mutes.empty());
        EXPECT_EQ(o.targetRole, QStringLiteral("Figma")) << "the page's layers are not the recording's targets";
        EXPECT_EQ(o.targets.size(), 1u);
      });
}

// Without screen capture a recording does not start: the person is told, and
// the permission guide opens on the desktop's page it knows for it.
TEST(RecordingWiring, ARecordingWithoutScreenCaptureAsksForTheScreenCapturePage) {
  WiredRig x;
  x.desk.fake.desktop.setGranted(platform::Permission::screenRecording, false);
  x.controls.newRecording();
  EXPECT_FALSE(x.recording);
  EXPECT_EQ(x.toasts, QStringList{TalkRecorder::kNeedsScreenRecording});
  EXPECT_EQ(x.asked, QStringList{SettingsPage::screenCapture});
}

// The recording's bar floats in a window of its own: when its line changes
// (a plain Escape, then any other key) the window keeps the bar's size, so no
// part of it is left clear (black where no compositing manager runs).
TEST(RecordingWiring, TheFloatingBarsWindowFollowsTheBarsSize) {
  WiredRig x;
  x.open(true);
  x.recording = true;
  x.overlay()->startLive();
  x.overlay()->floatHint();
  HintBar* bar = x.overlay()->hintView();
  ASSERT_TRUE(bar && bar->floating());
  QWidget* window = bar->window();
  ASSERT_NE(window, bar);
  std::vector<QSize> sizes{bar->size()};
  EXPECT_EQ(window->size(), bar->size());
  Shortcuts::shared().onPlainEscDuringRecording();
  sizes.push_back(bar->size());
  EXPECT_EQ(window->size(), bar->size()) << "after a plain Escape";
  Shortcuts::shared().onRecordingOtherKey();
  sizes.push_back(bar->size());
  EXPECT_EQ(window->size(), bar->size()) << "after another key";
  EXPECT_NE(sizes[1], sizes[2]) << "the bar's line did not change its size";
}
