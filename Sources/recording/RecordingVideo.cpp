/*
 * Mutes the sound of a recorded video once and keeps the live bar's extra button in step with it.
 * begin clears the state, attach tries the mute, presses go through toggle, and restore gives the
 * sound back. It must run before the next begin, which forgets both the mute and its switch.
 */
#include "recording/RecordingVideo.h"

#include "kesp/Context.h"
#include "overlay/Overlay.h"

#include <QPointer>

// The texts RecordingVideo.h names, made once at start rather than in every file that includes it.
const QString kMuteVideo = QStringLiteral("Mute video");
const QString kUnmuteVideo = QStringLiteral("Unmute video");
const QString kCouldNotMute = QStringLiteral("Could not mute audio");
const QString kCouldNotUnmute = QStringLiteral("Could not unmute audio");

namespace {

std::function<RecordingVideo::Switch()>& switchMaker() {
  static std::function<RecordingVideo::Switch()> make;
  return make;
}

}  // namespace

void RecordingVideo::installSwitchMaker(std::function<Switch()> make) { switchMaker() = std::move(make); }

RecordingVideo::RecordingVideo() {
  // The switch is made at first use and kept, so the unmute goes to the object that muted. Without
  // a maker the answer is false.
  setMuted = [this](bool on, const Snap& snap) {
    if (!switch_ && switchMaker()) switch_ = switchMaker()();
    return switch_ && switch_(on, snap);
  };
}

RecordingVideo::~RecordingVideo() = default;

bool RecordingVideo::showsVideo(const Snap& snap) {
  return snap.media || snap.bundleId == QLatin1String("com.apple.QuickTimePlayerX") ||
         snap.bundleId == QLatin1String("org.videolan.vlc") || snap.bundleId == QLatin1String("vlc");
}

void RecordingVideo::begin() {
  muted = false;
  autoMuted = false;
  switch_ = nullptr;
}

bool RecordingVideo::owns(Overlay* live, const std::shared_ptr<Snap>& snap, const std::shared_ptr<Snap>& recSnap) const {
  if (!live || !live->live || !snap || snap != recSnap) return false;
  // The live bar has one extra button; another feature's stays.
  const auto& extra = live->extraLiveButton();
  // Both of this class's titles contain "video", so its own button can be replaced.
  return !extra || extra->title.contains(QLatin1String("video"));
}

void RecordingVideo::attach(Overlay* live, const std::shared_ptr<Snap>& snap, const std::shared_ptr<Snap>& recSnap) {
  if (!owns(live, snap, recSnap) || !showsVideo(*snap)) return;
  // Set before the try: a later look-up of the same snapshot neither repeats a failed mute nor
  // undoes the person's unmute.
  if (!autoMuted) {
    autoMuted = true;
    if (setMuted(true, *snap)) muted = true;
  }
  refreshButton(live, recSnap);
}

void RecordingVideo::refreshButton(Overlay* live, const std::shared_ptr<Snap>& recSnap) {
  if (!owns(live, recSnap, recSnap)) return;
  QPointer<Overlay> overlay(live);
  std::weak_ptr<Snap> snap = recSnap;
  // The button holds the snapshot weakly; once it is gone, toggle gets null and returns.
  live->setExtraLiveButton(Overlay::LiveButton{muted ? kUnmuteVideo : kMuteVideo, [this, overlay, snap] {
                                                 if (overlay) toggle(overlay.data(), snap.lock());
                                               }});
}

void RecordingVideo::toggle(Overlay* live, const std::shared_ptr<Snap>& recSnap) {
  if (!recSnap) return;
  const bool was = muted;
  if (!setMuted(!was, *recSnap)) {
    toast(was ? kCouldNotUnmute : kCouldNotMute, false);
    return;
  }
  muted = !was;
  changed();
  refreshButton(live, recSnap);
}

void RecordingVideo::restore(const std::shared_ptr<Snap>& recSnap) {
  if (muted && recSnap) setMuted(false, *recSnap);
  muted = false;
}
