#pragma once

// Recording mode: the kesp flow's second road. A recording runs over a live
// overlay that shows its time and takes picks; "New recording", the record
// shortcut, the record key while pointing, a held tap key drawn with and an
// idle Control-drag start one; the finish hands the talk to a note panel.

#include <QString>

#include <cstddef>

class AppDelegate;
class KespFlow;
class Shortcuts;
class TapKey;

extern const QString kAnotherRecording;
extern const QString kNothingToRecord;

// The finish pick's text: "a recording", or "a recording, N things pointed at".
QString recordingDescription(std::size_t picks);

// Wires the delegate's "New recording", the flow's recording hooks, the tap
// key and the event tap's recording keys to the shared talk recorder. All of
// them must outlive the process's event loop.
void wireRecording(AppDelegate& delegate, KespFlow& flow, TapKey& tapKey, Shortcuts& shortcuts);
