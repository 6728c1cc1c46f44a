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
#include "talk/record/TalkRecorder.h"
#include "ui/SettingsPage.h"

#include <gtest/gtest.h>

namespace {

// The overlay behind the flow's seam, as the application's own seam holds it.
class TestSeam : public PointingOverlay {
 public:
  explicit TestSeam(std::unique_ptr<Overlay> o) : overlay_(std::move(o)) {}
  void done(std::optional<Picked> pick) override { overlay_->done(std::move(pick)); }
  bool hasPanels() const override { return !overlay_->panels.empty(); }
  bool passThrough() const override { return overlay_->passThrough; }
  bool live() const override { return overlay_->live; }
  bool completing() const override { return overlay_->completing; }
  bool zoomedWhilePointing() const override { return false; }
  void setZoomedWhilePointing(bool) override {}
  void togglePassThrough() override {}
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
