// The video under the pointer during a recording: muted once at the start,
// toggled by the live bar's extra button, restored at the end, and never in
// the way of another feature's button.
#include "recording/RecordingVideo.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayTestSupport.h"

#include <gtest/gtest.h>

namespace {

struct VideoRig {
  OverlayDesk desk;
  OverlayDesk::Opened live = desk.openOverlay(true);
  std::shared_ptr<Snap> snap = player();
  RecordingVideo video;
  std::vector<bool> calls;  // every mute (true) and unmute (false) asked
  bool works = true;
  std::vector<QString> toasts;

  // A snapshot of a video player in front.
  static std::shared_ptr<Snap> player() {
    return Snap::make(platform::RunningApp{OverlayDesk::kPid, "VLC", "vlc", true, {}}, OverlayDesk::kWindow);
  }
  VideoRig() {
    video.setMuted = [this](bool on, const Snap&) {
      calls.push_back(on);
      return works;
    };
    video.toast = [this](const QString& text, bool) { toasts.push_back(text); };
    video.begin();
  }
  std::optional<QString> button() {
    const auto& b = live.overlay->extraLiveButton();
    return b ? std::optional<QString>(b->title) : std::nullopt;
  }
  void press() {
    const auto b = live.overlay->extraLiveButton();
    ASSERT_TRUE(b);
    b->action();
  }
};

}  // namespace

TEST(RecordingVideo, APlayerIsMutedOnceAndTheButtonTogglesIt) {
  VideoRig x;
  x.video.attach(x.live.overlay.get(), x.snap, x.snap);
  EXPECT_EQ(x.calls, std::vector<bool>{true});
  EXPECT_TRUE(x.video.muted);
  EXPECT_EQ(x.button(), kUnmuteVideo);
  EXPECT_TRUE(x.live.overlay->hintView()->buttonTitles().contains(kUnmuteVideo));

  x.press();
  EXPECT_EQ(x.calls, (std::vector<bool>{true, false}));
  EXPECT_FALSE(x.video.muted);
  EXPECT_EQ(x.button(), kMuteVideo);

  // A later look-up does not mute again after the person unmuted.
  x.video.attach(x.live.overlay.get(), x.snap, x.snap);
  EXPECT_EQ(x.calls.size(), 2u);

  x.press();
  EXPECT_TRUE(x.video.muted);
  x.video.restore(x.snap);
  EXPECT_EQ(x.calls.back(), false) << "the end of the recording brings the sound back";
  EXPECT_FALSE(x.video.muted);
}

TEST(RecordingVideo, AFailedMuteSaysSoAndChangesNothing) {
  VideoRig x;
  x.works = false;
  x.video.attach(x.live.overlay.get(), x.snap, x.snap);
  EXPECT_FALSE(x.video.muted);
  EXPECT_EQ(x.button(), kMuteVideo);
  x.press();
  EXPECT_EQ(x.toasts, std::vector<QString>{kCouldNotMute});
  EXPECT_EQ(x.button(), kMuteVideo);
}

TEST(RecordingVideo, AnotherFeaturesButtonStaysAndItsVideoKeepsItsSound) {
  VideoRig y;
  y.live.overlay->setExtraLiveButton(Overlay::LiveButton{QStringLiteral("Start Figma plugin"), [] {}});
  y.video.attach(y.live.overlay.get(), y.snap, y.snap);
  EXPECT_TRUE(y.calls.empty());
  EXPECT_EQ(y.button(), QStringLiteral("Start Figma plugin"));
}

TEST(RecordingVideo, OnlyTheRecordingsVideoCounts) {
  VideoRig z;
  z.video.attach(z.live.overlay.get(), VideoRig::player(), z.snap);
  const std::shared_ptr<Snap> editor = z.desk.snap();
  z.video.attach(z.live.overlay.get(), editor, editor);
  EXPECT_TRUE(z.calls.empty());
  EXPECT_FALSE(z.button());
}
