#pragma once

// Recording mode: the kesp flow's second road. A recording runs over a live
// overlay that shows its time and takes picks; "New recording", the record
// shortcut, the record key while pointing, a held tap key drawn with and an
// idle Control-drag start one; the finish hands the talk to a note panel.

#include <QString>

#include <cstddef>
#include <functional>

class KespFlow;
class NoteBox;
class NotePanel;
class Overlay;
class PointingOverlay;
class Shortcuts;
class TapKey;

extern const QString kAnotherRecording;
extern const QString kNothingToRecord;

// The finish pick's text: "a recording", or "a recording, N things pointed at".
QString recordingDescription(std::size_t picks);

// What recording mode needs of the tray shell that runs it.
struct RecordingShell {
  std::function<bool()> recording;              // whether a recording mode runs
  std::function<void(bool on)> setRecording;    // enters or leaves it (the video's mute state starts clear)
  std::function<void(bool muted, bool autoMuted)> videoMuted;  // the recorded video's mute state
  std::function<void(const QString& text, bool ok)> toast;
  std::function<void(const QString& pane)> askPermission;  // may be empty
  std::function<void()> guideRecording;  // the shown guide sees the recording; may be empty
  // The overlay and the note panel behind the flow's seams; null for seams of another kind.
  std::function<Overlay*(PointingOverlay*)> overlayOf;
  std::function<NotePanel*(NoteBox*)> notePanelOf;
};

// What the shell's menu and keys call.
struct RecordingControls {
  std::function<void()> newRecording;         // the tray's "New recording" and the record shortcut
  std::function<void()> unmuteRecordedVideo;  // gives a muted video its sound back
  std::function<void()> wireKeys;             // joins the tap key and the event tap once they are wired
};

// Wires the flow's recording hooks, its note panels' Record buttons and its
// overlays' carried strokes to the shared talk recorder. The flow, the tap
// key and the shortcuts must outlive the process's event loop.
RecordingControls wireRecording(RecordingShell shell, KespFlow& flow, TapKey& tapKey, Shortcuts& shortcuts);
