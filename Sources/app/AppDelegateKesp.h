#pragma once

#include "app/AppDelegateMenu.h"
#include "capture/KespFlow.h"

class AppDelegate;
class NotePanel;
class Overlay;
class Shortcuts;
class TapKey;

// Ties the kesp flow to the delegate, the tap key and the shortcuts: the
// delegate's kesp hooks call the flow, the tap key and the event tap call
// the flow, and the flow reads the delegate's menus and shows its toasts
// and save bars. The flow's overlay and note-panel factories are left as
// they are. All of them must outlive the process's event loop.
void wireKespFlow(AppDelegate& delegate, KespFlow& flow, TapKey& tapKey, Shortcuts& shortcuts);

// A picture from the clipboard as a new kesp about it, filed to `project`
// when one is given ("all" names none).
void notePasted(AppDelegate& delegate, KespFlow& flow, const std::optional<QString>& project);

// Recording mode run by the delegate: its "New recording", the recorded
// video's sound, the record keys, its state in the tray and its toasts.
void wireRecordingMode(AppDelegate& delegate, KespFlow& flow, TapKey& tapKey, Shortcuts& shortcuts);

// Kesps of the open status menu and board pop-ups, wired to the flow.
void wireMenuKesps(AppDelegate& delegate, KespFlow& flow);

// The flow's services as this build has them: the snapshot's jobs, the board
// client, and the pointing overlay and note panel factories.
KespFlow::Env kespFlowServices();
// The overlay and the note panel behind the flow's seams of this build; null
// for seams of another kind (tests).
Overlay* overlayOf(PointingOverlay* seam);
NotePanel* notePanelOf(NoteBox* seam);

// Copies kesp `id` of `project` for a coding agent: the board's agent text on
// the clipboard; `done` says whether it is there.
void copyNote(const QString& project, qint64 id, std::function<void(bool)> done);

// The status menu's texts about the tap key and the shortcuts.
StatusMenu::TapUI tapUIOf(const TapKey& tapKey, const Shortcuts& shortcuts);
