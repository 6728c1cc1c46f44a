#include "recording/RecordingMode.h"

#include "capture/KespFlow.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "notepanel/NotePanel.h"
#include "talk/TalkFolder.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayLookUps.h"
#include "platform/Apps.h"
#include "platform/BoardLogFile.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "recording/RecordingFigma.h"
#include "recording/RecordingVideo.h"
#include "talk/record/TalkRecorder.h"
#include "talk/speech/SpeechListener.h"
#include "ui/SettingsPage.h"

#include <QPointer>

#include <cmath>
#include <memory>
#include <optional>
#include <vector>

// The texts RecordingMode.h names, made once at start rather than in every file that includes it.
const QString kAnotherRecording = QStringLiteral("Another recording is running");
const QString kNothingToRecord = QStringLiteral("Nothing to record");

namespace {

constexpr double kTapKeyCoolDown = 5.0;


// The state of the one recording mode of the process. Main thread.
struct RecordingMode {
  RecordingShell shell;
  QPointer<KespFlow> f;
  std::shared_ptr<Snap> recSnap;
  // The note panel whose Record button started the recording, if one did
  // (`owned` stays set when that panel has gone meanwhile).
  QPointer<NotePanel> owner;
  bool owned = false;
  RecordingVideo video;
  RecordingFigma figma;

  TalkRecorder& recorder() const { return TalkRecorder::shared(); }

  void newRecording() {
    if (!f) return;
    if (shell.recording()) return finishRecording();
    if (f->note) {
      // The open note panel records for itself.
      NotePanel* panel = shell.notePanelOf(f->note.get());
      if (!panel) return;
      switch (panel->talkState.kind) {
        case NotePanel::TalkState::Kind::recording: return panel->stopTalk(true);
        case NotePanel::TalkState::Kind::none: return panel->startTalk();
        case NotePanel::TalkState::Kind::making: return;
        case NotePanel::TalkState::Kind::done: return panel->showHint(NotePanel::kHasRecording, Theme::dim);
      }
      return;
    }
    if (f->overlay && !f->overlay->live() && f->overlay->onRecord) {
      auto record = f->overlay->onRecord;
      return record();
    }
    startRecording(nullptr, {}, std::nullopt);
  }

  void startRecording(std::shared_ptr<Snap> from, std::vector<QPointF> initialStroke,
                      std::optional<std::pair<QPointF, QPointF>> initialDrag) {
    if (!f) return;
    const bool fresh = !from;
    if (fresh) {
      if (f->env.signInGateBlocks && f->env.signInGateBlocks()) {
        if (f->env.showBoard) f->env.showBoard();
        return;
      }
      if (f->busy || f->note) return;
    }
    if (!((from || !f->overlay) && !shell.recording())) return shell.toast(kAnotherRecording, false);
    if (!platform::screenRecordingGranted()) {
      shell.toast(TalkRecorder::kNeedsScreenRecording, false);
      if (shell.askPermission) shell.askPermission(SettingsPage::screenCapture);
      return;
    }
    if (recorder().recording() || recorder().starting()) return shell.toast(kAnotherRecording, false);

    std::shared_ptr<Snap> snap = from;
    if (from) {
      // The pointing overlay may be the caller (its record key, its hint
      // bar's button, its stroke): it goes once the call has returned.
      if (f->overlay) f->overlay->dismiss();
      std::shared_ptr<PointingOverlay> ended(std::move(f->overlay));
      platform::onMain([ended] {});
    } else {
      const auto target = KespFlow::targetAtMouse();
      if (!target) return shell.toast(kNothingToRecord, false);
      f->busy = true;
      snap = Snap::make(target->app, target->windowID);
      // A recording of this program's own window is about that window.
      if (snap->pid == platform::Apps::shared().ownPid()) {
        if (QWidget* own = KespFlow::kespWindow(target->windowID)) snap->use(*own);
      }
      if (f->env.grabClip) snap->clip = f->env.grabClip();
      // Both jobs end the snapshot: the note panel the finish opens waits
      // for it before it lists projects and saves.
      std::weak_ptr<Snap> looked = snap;
      if (f->env.capture) {
        f->env.capture(snap, [this, looked] {
          const auto s = looked.lock();
          if (!s) return;
          s->finishOne();
          if (f && f->overlay) f->overlay->takeMouse(cursorHeldByApp(*s));
        });
      } else {
        snap->finishOne();
      }
      if (f->env.lookUp) {
        f->env.lookUp(snap, [this, looked] {
          const auto s = looked.lock();
          if (!s) return;
          s->finishOne();
          figma.attach(s);
          attachVideoMute(s);
        });
      } else {
        snap->finishOne();
      }
    }
    begin(snap, initialStroke, initialDrag, !fresh);
  }

  // Records for the note panel `panel`, against the snapshot it was opened for.
  void recordFor(QPointer<NotePanel> panel) {
    if (!f || !panel) return;
    if (shell.recording() || !panel->talkSnap) {
      panel->talkMessage(kAnotherRecording, true);
      return;
    }
    owner = panel;
    owned = true;
    begin(panel->talkSnap, {}, std::nullopt, true);
  }

  // The live overlay over the snapshot's screen, and the recorder started.
  // `lookedUp`: the snapshot's look-ups have run (a given snapshot).
  void begin(const std::shared_ptr<Snap>& snap, const std::vector<QPointF>& initialStroke,
             const std::optional<std::pair<QPointF, QPointF>>& initialDrag, bool lookedUp) {
    recorder().prewarm();

    recSnap = snap;
    video.begin();
    shell.setRecording(true);
    if (shell.guideRecording) shell.guideRecording();

    // The live overlay: picks, undo, pass-through and finish go to the recording.
    auto live = f->env.makeOverlay ? f->env.makeOverlay(snap, true, [this](std::optional<Picked>) {
      if (f) f->overlay.reset();
      discardRecording();
    })
                                   : nullptr;
    QPointer<Overlay> overlay = shell.overlayOf(live.get());
    if (overlay) {
      overlay->onPick = [this](const Picked& pick) { recorder().addPick(pick); };
      overlay->onFinish = [this] { finishRecording(); };
      overlay->onUndo = [this] { recorder().undoStroke(); };
      overlay->onPassThrough = [this](bool on) { recorder().setUsingApp(on); };
      overlay->onGestureBegin = [this] { recorder().beginPointerGesture(); };
      overlay->onGestureEnd = [this] { recorder().endPointerGesture(); };
    }
    if (live) {
      // Back from pass-through: the kesp's picture is what the screen shows now.
      live->onResume = [this, snap, overlay] {
        if (!f || !f->env.capture) return;
        f->env.capture(snap, [snap, overlay] {
          if (overlay) overlay->takeMouse(cursorHeldByApp(*snap));
        });
      };
    }
    f->overlay = std::move(live);
    if (overlay) overlay->startLive();
    if (lookedUp) {
      // A snapshot made for the record key over another window is still
      // being looked up: its design-tool layers come once that ends.
      std::weak_ptr<Snap> held = snap;
      snap->whenReady([this, held] {
        const auto s = held.lock();
        if (s && s == recSnap && shell.recording()) figma.attach(s);
      });
    }
    attachVideoMute(snap);
    if (f->env.stateChanged) f->env.stateChanged();

    recorder().onCarry = [overlay](const std::vector<QPointF>& stroke) {
      if (overlay) overlay->showCarry(stroke);
    };
    recorder().onHear = [overlay](float level, const QString& words) {
      if (overlay) overlay->setRecHear(level, words);
    };
    recorder().start(
        snap,
        [overlay](double seconds) {
          if (overlay) overlay->setRecTime(seconds);
        },
        [this] { finishRecording(); },
        [this](const QString& text, bool failed) {
          const QPointer<NotePanel> panel = owner;
          if (failed && shell.recording()) {
            const bool keepBusy = owned;
            owner = nullptr;
            owned = false;
            endRecordingMode(keepBusy);
          }
          if (panel) return panel->talkMessage(text, failed);
          shell.toast(text, !failed);
        });
    if (!initialStroke.empty()) recorder().carryStroke(initialStroke);
    if (initialDrag && overlay) overlay->beginExternalLiveDrag(initialDrag->first, initialDrag->second);
  }

  // The live overlay, when recording mode shows one.
  Overlay* liveOverlay() const {
    if (!shell.recording() || !f || !f->overlay) return nullptr;
    Overlay* o = shell.overlayOf(f->overlay.get());
    return o && o->live ? o : nullptr;
  }

  void endRecordingMode(bool keepBusy) {
    if (!f) return;
    restoreVideo();
    shell.setRecording(false);
    recorder().onHear = nullptr;
    recorder().onCarry = nullptr;
    if (f->overlay && f->overlay->live()) {
      f->overlay->dismiss();
      f->overlay.reset();
    }
    recSnap.reset();
    if (!keepBusy) f->busy = false;
    if (f->env.stateChanged) f->env.stateChanged();
  }

  void finishRecording() {
    if (!f || !shell.recording() || !recSnap) return;
    if (owned) {
      const QPointer<NotePanel> panel = owner;
      owner = nullptr;
      owned = false;
      endRecordingMode(true);
      if (panel) return panel->finishTalk();
      return recorder().stop(true);
    }
    const std::size_t picks = recorder().picks().size();
    const std::optional<QPointF> at = recorder().lastPickPoint();
    const std::shared_ptr<Snap> snap = recSnap;
    endRecordingMode(true);
    Picked pick;
    pick.kind = Picked::Kind::window;
    pick.point = at;
    pick.element = recordingDescription(picks);
    f->openNote(snap, pick, QString(), std::nullopt);
    // The note panel takes the talk over: the recording stops and the talk
    // job's result becomes the panel's talk.
    NotePanel* panel = f->note ? shell.notePanelOf(f->note.get()) : nullptr;
    if (panel) return panel->adoptTalk();
    recorder().stop(false, [](std::optional<TalkResult> result) {
      if (result) removeTalkFolder(result->dir);
    });
  }

  // --- The video under the pointer ---

  void attachVideoMute(const std::shared_ptr<Snap>& snap) {
    video.attach(liveOverlay(), snap, recSnap);
    syncVideo();
  }

  void restoreVideo() {
    video.restore(recSnap);
    syncVideo();
  }

  // The shell keeps the recording's mute state where its quit looks.
  void syncVideo() { shell.videoMuted(video.muted, video.autoMuted); }

  void discardRecording() {
    if (!shell.recording()) return;
    const QPointer<NotePanel> panel = owner;
    const bool keepBusy = owned;
    owner = nullptr;
    owned = false;
    endRecordingMode(keepBusy);
    appendBoardLog(QStringLiteral("recording: discarded"));
    if (panel) return panel->stopTalk(false);
    // A recording of its own thrown away is a kesp cancelled, for the guide too.
    if (f && f->env.guideCancelled) f->env.guideCancelled();
    recorder().stop(true);
  }
};

}  // namespace

QString recordingDescription(std::size_t picks) {
  if (picks == 0) return QStringLiteral("a recording");
  return QStringLiteral("a recording, ") + QString::number(picks) + QStringLiteral(" thing") +
         (picks == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" pointed at");
}

RecordingControls wireRecording(RecordingShell shell, KespFlow& flow, TapKey& tapKey, Shortcuts& shortcuts) {
  // Lives as long as the process: the controls below hold it.
  auto* mode = new RecordingMode;
  mode->shell = std::move(shell);
  mode->f = &flow;
  RecordingControls controls;
  // What the person says is heard live and read again from the voice file.
  TalkSpeech::wireRecorder(TalkRecorder::shared());

  controls.newRecording = [mode] { mode->newRecording(); };
  mode->video.toast = [mode](const QString& text, bool ok) { mode->shell.toast(text, ok); };
  mode->video.changed = [mode] { mode->syncVideo(); };
  mode->figma.toast = mode->video.toast;
  mode->figma.liveOverlay = [mode] { return mode->liveOverlay(); };
  controls.unmuteRecordedVideo = [mode] { mode->restoreVideo(); };
  flow.env.startRecording = [mode](std::shared_ptr<Snap> snap) { mode->startRecording(std::move(snap), {}, std::nullopt); };
  flow.env.finishRecording = [mode] { mode->finishRecording(); };
  flow.env.lookedUp = [mode](const std::shared_ptr<Snap>& snap) { mode->attachVideoMute(snap); };

  // A note panel's Record button records through the recording mode.
  if (auto makeNote = flow.env.makeNotePanel) {
    flow.env.makeNotePanel = [makeNote, mode](QPointF at, const QString& info, bool clip, bool shotWithoutPerm) {
      auto seam = makeNote(at, info, clip, shotWithoutPerm);
      if (NotePanel* panel = seam ? mode->shell.notePanelOf(seam.get()) : nullptr) {
        const QPointer<NotePanel> weak(panel);
        panel->onRecord = [mode, weak] { mode->recordFor(weak); };
      }
      return seam;
    };
  }

  // A stroke drawn over the pointing overlay is carried into the recording it
  // starts. The recorder warms up while the person points, so that a talk
  // begun from pointing starts without a wait, and cools down when pointing
  // ends without one.
  auto make = flow.env.makeOverlay;
  if (make) {
    flow.env.makeOverlay = [make, mode](std::shared_ptr<Snap> snap, bool live,
                                        std::function<void(std::optional<Picked>)> done) {
      if (!live) {
        done = [done = std::move(done)](std::optional<Picked> pick) {
          TalkRecorder::shared().coolDown();
          done(std::move(pick));
        };
      }
      auto seam = make(std::move(snap), live, std::move(done));
      if (Overlay* o = mode->shell.overlayOf(seam.get())) {
        o->carryStroke = [](const std::vector<QPointF>& points) { TalkRecorder::shared().carryStroke(points); };
        if (!live) {
          // The record key, the hint bar's Record button and a stroke drawn
          // while pointing hand the kesp to a recording through the flow's
          // closure; the seam owns the overlay, so it outlives this call.
          PointingOverlay* pointing = seam.get();
          o->onRecord = [pointing] {
            if (pointing->onRecord) pointing->onRecord();
          };
          // The bar was laid out before: now it offers "Record" too.
          if (HintBar* bar = o->hintView()) bar->rebuild();
          TalkRecorder::shared().prewarm();
        }
      }
      return seam;
    };
  }

  // The tap key and the event tap are wired at launch; the recording's keys
  // join them then.
  controls.wireKeys = [mode, &tapKey, &shortcuts] {
    tapKey.onControlDown = [] { TalkRecorder::shared().prewarm(kTapKeyCoolDown); };
    tapKey.onHoldMove = [mode](const std::vector<QPointF>& points) {
      mode->startRecording(nullptr, points, std::nullopt);
    };
    shortcuts.onIdleDragStart = [mode](QPointF start, QPointF now) {
      mode->startRecording(nullptr, {}, std::make_pair(start, now));
    };
    // The drag that started the recording goes on in the live overlay.
    shortcuts.onIdleDragMove = [mode](QPointF p) {
      if (Overlay* o = mode->liveOverlay()) o->dragLiveTo(p);
    };
    shortcuts.onIdleDragEnd = [mode](QPointF p) {
      Overlay* o = mode->liveOverlay();
      if (!o) return;
      QPointer<Overlay> kept(o);
      o->up(p);
      if (kept) kept->onGestureEnd();
    };
    shortcuts.onRecordingFlags = [mode](std::uint64_t flags) {
      if (Overlay* o = mode->liveOverlay()) o->followRecordingFlags(flags);
    };
    shortcuts.onRecordingDrawClick = [mode](platform::EventType type, QPointF at, std::uint64_t flags) {
      Overlay* o = mode->liveOverlay();
      return o && o->handleLiveTapMouse(type, at, flags);
    };
    // A plain Escape reaches the application; the bar says how to discard.
    shortcuts.onPlainEscDuringRecording = [mode] {
      if (Overlay* o = mode->liveOverlay()) o->promptControlEsc();
    };
    shortcuts.onRecordingOtherKey = [mode] {
      if (Overlay* o = mode->liveOverlay()) o->disarmEscape();
    };
    shortcuts.onFinishRecording = [mode] { mode->finishRecording(); };
    shortcuts.onDiscardRecording = [mode] { mode->discardRecording(); };
    shortcuts.onIdleDragCancel = [mode, cancel = shortcuts.onIdleDragCancel] {
      if (mode->shell.recording()) return mode->discardRecording();
      if (cancel) cancel();
    };
  };
  return controls;
}
