#pragma once

// The video under the pointer during a recording: its sound goes once when
// the recording meets it, and the live hint bar's extra button brings it
// back and takes it away again; the end of the recording restores it.

#include <QString>

#include <functional>
#include <memory>

class Overlay;
class Snap;

extern const QString kMuteVideo;
extern const QString kUnmuteVideo;
extern const QString kCouldNotMute;
extern const QString kCouldNotUnmute;

// Main thread. The owner keeps `muted` and `autoMuted` with the recording
// and hands in the recording's live overlay and snapshot at each call.
class RecordingVideo {
 public:
  RecordingVideo();
  ~RecordingVideo();

  // A snapshot that shows a video: one found under the pointer, or a video
  // player in front.
  static bool showsVideo(const Snap& snap);

  // The sound is muted for this recording and not yet restored.
  bool muted = false;
  // The automatic mute of this recording was tried.
  bool autoMuted = false;

  // Mutes or unmutes the sound for `snap`; true when it changed.
  using Switch = std::function<bool(bool muted, const Snap& snap)>;
  // By default a switch made for each recording by the installed maker (the
  // program installs the media toolkit's, which remembers what to restore);
  // tests replace it.
  Switch setMuted;
  static void installSwitchMaker(std::function<Switch()> make);
  std::function<void(const QString& text, bool ok)> toast = [](const QString&, bool) {};
  // Told after the button changed `muted`.
  std::function<void()> changed = [] {};

  // A new recording: nothing muted, nothing tried.
  void begin();
  // The recording meets `snap` (at its start, or when a look-up finishes):
  // mutes once and shows the button, when `snap` is the recording's and
  // shows a video and no other feature holds the extra button.
  void attach(Overlay* live, const std::shared_ptr<Snap>& snap, const std::shared_ptr<Snap>& recSnap);
  // The button's press.
  void toggle(Overlay* live, const std::shared_ptr<Snap>& recSnap);
  // The recording ends: a muted sound comes back.
  void restore(const std::shared_ptr<Snap>& recSnap);

 private:
  bool owns(Overlay* live, const std::shared_ptr<Snap>& snap, const std::shared_ptr<Snap>& recSnap) const;
  void refreshButton(Overlay* live, const std::shared_ptr<Snap>& recSnap);
  Switch switch_;  // this recording's
};
