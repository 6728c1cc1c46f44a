#pragma once

#include "boardclient/API.h"
#include "kesp/Context.h"
#include "boardclient/NoteInput.h"
#include "kesp/Picked.h"
#include "platform/MainQueue.h"
#include "platform/Windows.h"

#include <QImage>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWidget;
class KespFlow;
struct MediaInfo;

// A weak reference to the flow for its callbacks: it reads as false once the
// flow is gone. Main thread only.
class FlowRef {
 public:
  explicit FlowRef(std::weak_ptr<KespFlow*> w) : w_(std::move(w)) {}
  explicit operator bool() const { return !w_.expired(); }
  KespFlow* operator->() const {
    const auto p = w_.lock();
    return p ? *p : nullptr;
  }

 private:
  std::weak_ptr<KespFlow*> w_;
};

// What the end of pass-through reads again of the pointed page, with copies
// of the snapshot's values taken on the main thread.
struct PageAgainInput {
  QString bundleId;
  AXElement axApp;
  QRectF frame;
  std::optional<QString> url;
  QString title;
  bool three = false;   // the page's three.js objects
  bool design = false;  // the page's address and the design tool's layers
};
struct PageAgain {
  std::optional<QString> url;  // the address read now; absent when none could be read
  std::shared_ptr<ThreeList> three;
  std::shared_ptr<FigmaScene> figmaScene;
};
// Blocking; away from the main thread.
PageAgain readPageAgain(const PageAgainInput& in);

// What the kesp flow asks of the pointing overlay: the overlay opens its
// panels when made and calls `done` exactly once when pointing ends (with the
// pick, or nothing after Escape). The flow sets the closures it calls while
// pointing goes on.
class PointingOverlay {
 public:
  virtual ~PointingOverlay() = default;

  std::function<void()> onRecord;
  std::function<void()> onZoomSettled;
  std::function<void()> onResume;

  // The completion handler given at creation.
  virtual void done(std::optional<Picked> pick) = 0;
  // The overlay still has its panels (it was not dismissed).
  virtual bool hasPanels() const = 0;
  virtual bool passThrough() const = 0;
  virtual bool live() const = 0;
  virtual bool completing() const = 0;
  virtual bool zoomedWhilePointing() const = 0;
  virtual void setZoomedWhilePointing(bool zoomed) = 0;
  virtual void togglePassThrough() = 0;
  // Ends pointing with `pick` (its target window filled in first).
  virtual void complete(const Picked& pick) = 0;
  // Closes the panels without calling `done`.
  virtual void dismiss() = 0;
  virtual void takeMouse(bool activate) = 0;
  virtual void scroll(double amount) = 0;
  virtual void scheduleZoomRestore(double seconds) = 0;
  // Offers what the context plug-ins found for the snapshot (design-tool
  // layers, three.js objects) once its look-ups have ended.
  virtual void showPluginExtras() {}
  // Shows, over the video under the pointer, the moment the kesp is about.
  virtual void showMediaTime(const MediaInfo& info, const QRectF& window) {
    (void)info;
    (void)window;
  }
};

// What the kesp flow asks of the note panel.
class NoteBox {
 public:
  virtual ~NoteBox() = default;

  std::function<void(const NoteInput&)> onSave;
  std::function<void()> onCancel;
  std::function<void()> onReload;
  // "Report this kesp box": the panel asks for a report about itself, and
  // goes back to the person's own kesp.
  std::function<void()> onReportWindow;
  std::function<void()> onLeaveReport;
  // The person moved the panel; it gets its new frame.
  std::function<void(const QRectF&)> onFrameChange;

  // The panel's window; null once closed.
  virtual QWidget* window() const = 0;
  virtual void setText(const QString& text) = 0;
  // The pointed window kept above our own while the panel is up, and whether
  // showing the panel activates this program.
  virtual void setKeepAbove(std::optional<platform::WindowId> window) = 0;
  virtual void setActivateOnShow(bool activate) = 0;
  // Raised above a window of this layer.
  virtual void setAboveLayer(int layer) = 0;
  virtual void setNewProjectDir(const std::optional<QString>& folder) = 0;
  // Ordered front with the keyboard in its text.
  virtual void showAndFocus() = 0;
  // Brought back (to the screen under the pointer).
  virtual void reveal() = 0;
  virtual void close() = 0;
  virtual void setProjects(const std::vector<Project>& projects, const std::optional<QString>& select) = 0;
  virtual QString hint() const = 0;
  virtual void setHint(const QString& text, bool red) = 0;
  virtual void setSaving(bool saving) = 0;
  virtual void showPick(const std::optional<QImage>& picture, const QRectF& frame, const Picked& pick) = 0;
  virtual void addCaptureFailedNotice(const std::optional<QString>& error) = 0;
  // Says that the browser `appName` (started by `executable`) keeps its pages
  // from us, so the kesp goes without the page and its address.
  virtual void addPagesHiddenNotice(const QString& appName, const QString& executable) = 0;
  // Says that the browser's page shows a video that the browser has no
  // DevTools port open to read, and how to start it with one.
  virtual void addDevToolsPortNotice(const QString& appName, const QString& executable) = 0;
  virtual void setAttachTarget(const QString& project, qint64 id, const QString& title) = 0;
  // Chooses a project of the list by its id.
  virtual void chooseProject(const QString& id) { (void)id; }
  // Brought to the front with the keyboard, unless a talk is being recorded into it.
  virtual void bringForward() { reveal(); }
  // An open note brought back: to the front with the keyboard (unless a talk
  // is being recorded into it), on the screen under the pointer.
  virtual void revealOpen() { reveal(); }
  // The snapshot a talk started from the panel records against.
  virtual void setTalkSnap(std::shared_ptr<Snap> snap) { (void)snap; }
  // Changes each time report mode is entered or left, so that a late picture
  // for a report given up meanwhile is dropped.
  virtual int reportGen() const { return 0; }
  // Shows the report about the panel itself once its picture is ready.
  virtual void becomeReport(const QString& info) { (void)info; }
  // The header line, made again from the completed snapshot.
  virtual void setInfo(const QString& info) { (void)info; }
  // Laid out again, after a setting it shows changed elsewhere.
  virtual void relayout() {}
};

// The road of one kesp, from a trigger to the saved kesp: what a trigger
// means now, the snapshot and the overlay, the end of pointing, the note
// panel, the save and what follows it. It owns the one overlay and the one
// note panel. Main thread only.
class KespFlow : public QObject {
  Q_OBJECT

 public:
  // What a tap that cannot start pointing says.
  static inline const QString kNeedsAccessibility = QStringLiteral(
      "Pointing needs the desktop's accessibility switch: turn it on in Settings → Permissions, then tap again");
  static inline const QString kNothingToPointAt =
      QStringLiteral("Nothing to point at here: move the pointer over a window, then tap again");

  // Readies, while the user writes the note, what the save of `snap` with
  // `pick` needs but the note's words: the body's pictures (`shotsAhead`,
  // while screenshots are on) and the board client's heap for the post.
  // Nothing without a picture.
  static void prepareSave(Snap& snap, const Picked& pick);

  // The rest of the application, as the flow sees it. An unset function does
  // nothing, or answers false or nothing.
  struct Env {
    // The pointing overlay and the note panel (the factories of their
    // subsystems): made at once and shown.
    std::function<std::unique_ptr<PointingOverlay>(std::shared_ptr<Snap>, bool live,
                                                   std::function<void(std::optional<Picked>)> done)>
        makeOverlay;
    std::function<std::unique_ptr<NoteBox>(QPointF at, const QString& info, bool clip, bool shotWithoutPerm)>
        makeNotePanel;
    // The snapshot's two jobs; tests replace them to run them by hand.
    std::function<void(const std::shared_ptr<Snap>&, std::function<void()>)> capture;
    std::function<void(const std::shared_ptr<Snap>&, std::function<void()>)> lookUp;
    // The page read again when pointing resumes after pass-through (blocking;
    // run away from the main thread). Tests replace it.
    std::function<PageAgain(const PageAgainInput&)> readPageAgain;

    // The status menu and board pop-up menus: tracking now, and what a tap
    // does over them.
    std::function<bool()> menuOpen;
    std::function<bool()> popupTracking;
    std::function<void()> popupTap;
    std::function<void()> menuTap;
    // The sign-in gate blocks kesps (on, and nobody signed in).
    std::function<bool()> signInGateBlocks;
    std::function<void()> showBoard;
    // The guide: shown, its permission set-up, the set-up through a new guide.
    std::function<bool()> guideShown;
    std::function<void()> openSetup;
    std::function<void()> showCoach;
    // What the guide follows: a kesp started, the note panel's frame (when it
    // opens and when it changes), a saved kesp, a kesp thrown away.
    std::function<void()> guidePointing;
    std::function<void(const QRectF& notePanel)> guideWriting;
    // The guide's card keeps clear of the note panel the person moved.
    std::function<void(const QRectF& notePanel)> guideAvoid;
    // `withRecording`: the kesp carries a recording (a talk).
    std::function<void(const QString& project, const QString& projectName, std::optional<qint64> id, bool withRecording)>
        guideSaved;
    std::function<void()> guideCancelled;
    // Recording mode (not part of this flow): on, finish, start from a snapshot.
    std::function<bool()> recOn;
    std::function<void()> finishRecording;
    std::function<void(std::shared_ptr<Snap>)> startRecording;
    // A snapshot made for a pick in another window has its look-ups: the
    // live recording about it takes its video's mute.
    std::function<void(std::shared_ptr<Snap>)> lookedUp;
    // Every step's timing line, and the retarget line.
    std::function<void(const QString&)> log;
    // After `busy`, the overlay or the note changed (the shortcuts' claims follow it).
    std::function<void()> stateChanged;

    // The board: the project list with the guess, and the post of a kesp.
    std::function<void(const API::ProjectsQuery&, std::function<void(Result<API::ProjectList>)>)> fetchProjects;
    std::function<void(const QString& path, const QJsonObject& body, std::chrono::milliseconds timeout,
                       std::function<void(Result<QJsonObject>)>)>
        post;
    // The promise of the screen's last seconds; null while Replay is not running.
    std::function<std::shared_ptr<ClipFuture>()> grabClip;
    // The text on the clipboard.
    std::function<void(const QString&)> setClipboard;
    // A toast, and the save bar for a saved kesp; `shown` runs once, when
    // the bar is on the screen (or could not be), with what waits for it.
    std::function<void(const QString& text, bool ok)> toast;
    std::function<void(const QString& text, bool ok, const QString& project, qint64 id, std::function<void()> shown)>
        saveBar;
    // Makes the save bar's window ahead, while a save's post is under way.
    std::function<void()> prepareSaveBar;
    // The projects last fetched, to name a project.
    std::function<std::vector<Project>()> projects;
    std::function<void()> refreshProjects;
    // Keeps a kesp the board did not take (its path and whole body): the
    // file kept, if any; drops a kept one the board took after all; offers
    // the kept ones again.
    std::function<std::optional<QString>(const QString& project, const QString& path, const QJsonObject& body)>
        keepDraft;
    std::function<void(const QString& file)> dropDraft;
    std::function<void()> offerDrafts;
    // This program has a front window that counts (a report starts over it);
    // a sync account is signed in.
    std::function<bool()> ownFrontWindow;
    std::function<bool()> signedIn;
    // Whether a report saved now leaves this computer for the ostrevin team.
    std::function<bool()> reportsLeave;
    // The project last chosen for kesps about ostrevin itself (not its
    // feedback project), and remembering the one just chosen.
    std::function<std::optional<QString>()> ownNotesProject;
    std::function<void(const QString& project)> rememberOwnNotes;
    // A picture of the display under a point, and that display's frame.
    std::function<void(QPointF, std::function<void(std::optional<QImage>, QRectF)>)> captureScreen;
    // The note of a kesp ended (saved or thrown away): a reported menu's
    // frozen pictures go and the menu opens again.
    std::function<void()> noteEnded;
    // The open note is a kesp of an item of this program's own status menu.
    std::function<bool()> aboutStatusMenu;
  };

  // Delays and bounds of the flow.
  static constexpr auto kAttachDelay = std::chrono::milliseconds(180);
  static constexpr auto kRestoreWindowsDelay = std::chrono::milliseconds(300);
  static constexpr auto kKeepGoingDelay = std::chrono::milliseconds(350);
  // A report starts once this program is in front, or once the board window is up.
  static constexpr auto kReportOverWindowDelay = std::chrono::milliseconds(150);
  static constexpr auto kReportOverBoardDelay = std::chrono::milliseconds(600);

  explicit KespFlow(Env env, QObject* parent = nullptr);
  ~KespFlow() override;

  Env env;

  // --- State ---
  bool busy = false;                          // a kesp is under way
  std::unique_ptr<PointingOverlay> overlay;   // the one pointing overlay
  std::unique_ptr<NoteBox> note;              // the one note panel
  struct PendingAttach {
    QString project;
    qint64 id = 0;
    QString title;
  };
  std::optional<PendingAttach> pendingAttach;

  // --- Triggers ---
  // A tap of the tap key (`fromMenus`), the kesp shortcut or its hot key.
  void optionTap(bool fromMenus);
  // Starts a kesp about what the pointer is over (or, with `report`, about ostrevin).
  void startNote(bool report = false);
  // "New kesp" in the status menu.
  void newNote() { startNote(false); }
  void startAttachCapture(const QString& project, qint64 id, const QString& title);
  // Brings the open note panel back instead of starting a second kesp; the
  // guide's card keeps clear of it.
  void revealOpenNote();
  // "Report a problem with ostrevin": the open note becomes a report, or a
  // kesp about ostrevin starts over its front window (the board window when
  // it has none).
  void reportProblem();

  // --- The pointed target ---
  struct Target {
    platform::RunningApp app;
    std::optional<platform::WindowId> windowID;
  };
  static std::optional<Target> targetAtMouse();
  static std::optional<platform::RunningApp> appInFront();
  // This program's own visible window (not a panel) with that number.
  static QWidget* kespWindow(std::optional<platform::WindowId> id);
  // The snapshot to use for a pick that lies in `to`.
  std::shared_ptr<Snap> retargetedSnap(const std::shared_ptr<Snap>& from,
                                       std::optional<std::pair<pid_t, std::uint32_t>> to);

  // --- Answers the shortcuts need ---
  bool isPointing() const;
  bool holdToDrawAllowed(bool unifiedHoldDraw, bool recorderCapturing) const;
  // Control-Escape while pointing, and a cancelled idle drag.
  void cancelPointing();

  // --- The note and the save ---
  void openNote(const std::shared_ptr<Snap>& snap, const Picked& pick, const QString& text,
                std::optional<QPointF> at);
  void loadProjects(const std::shared_ptr<Snap>& snap, NoteBox* into, std::function<void()> then);
  // A kesp of the note panel itself, for a report about it: the panel and a
  // little around it, or the panel's own drawing when no screenshot can be had.
  void reportNoteWindow(NoteBox* box, std::shared_ptr<ClipFuture> clip,
                        std::function<void(std::shared_ptr<Snap>, Picked)> done);
  void save(const std::shared_ptr<Snap>& snap, const Picked& pick, const NoteInput& input,
            std::shared_ptr<Snap> back);
  // Ends the note; the keys go back to the application the kesp is about
  // when ostrevin holds the front then. With `afterPost` that question is
  // asked once the save's post is on its way (frontAfterPost).
  void endNote(const std::shared_ptr<Snap>& snap, bool afterPost = false);
  // Asks the question endNote left for after the post, if any.
  void frontAfterPost();
  // A kesp the board did not take: the path it was posted to and its whole body.
  struct Unsaved {
    QString project;
    QString path;
    QJsonObject body;
  };
  void notSaved(const NoteInput& input, const QString& message, const std::optional<Unsaved>& unsaved = std::nullopt);
  void saved(const std::shared_ptr<Snap>& snap, const QString& project, const QString& projectName,
             std::optional<qint64> id, const std::optional<QString>& extra, const std::optional<QString>& also, bool attached,
             bool withRecording = false, std::function<void()> then = {});
  void remember(const std::shared_ptr<Snap>& snap, const QString& project);

  // The longest a save waits for the snapshot's jobs: what is there by then is posted.
  static constexpr auto kSaveDeadline = std::chrono::milliseconds(15000);

 private:
  void pointingEnded(const std::shared_ptr<Snap>& snap, platform::Millis started, std::optional<Picked> pick);
  // Pass-through ended: the page's three.js objects and design-tool layers
  // are read again, then offered again.
  void refreshPage(const std::shared_ptr<Snap>& snap);
  // Logs how long after `started` a step ended: now, or at `at` when the
  // line is written later than the step.
  void timing(const QString& step, platform::Millis started, std::optional<platform::Millis> at = std::nullopt) const;
  void changed();
  void after(platform::Millis delay, std::function<void()> fn);
  void postBody(const std::shared_ptr<Snap>& snap, const Picked& pick, const NoteInput& input,
                platform::Millis savedAt, bool late);
  void sendBody(const std::shared_ptr<Snap>& snap, const Picked& pick, const NoteInput& input,
                platform::Millis savedAt, bool late, std::optional<ReplayClip> clip,
                std::optional<QString> clipNote);
  void answered(const std::shared_ptr<Snap>& snap, const NoteInput& input, platform::Millis savedAt,
                Result<QJsonObject> reply, const std::optional<QString>& clipNote, const std::optional<Unsaved>& unsaved);
  // A save the board turned away as busy: how often, and its draft.
  struct BusySave {
    int tries = 0;
    std::optional<QString> draft;
  };
  void postSave(const Unsaved& save, std::chrono::milliseconds timeout, const std::shared_ptr<BusySave>& busy,
                std::function<void(Result<QJsonObject>, bool draftKept)> done);

  FlowRef ref() const { return FlowRef(self_); }

  std::vector<platform::TimerId> timers_;
  std::vector<std::unique_ptr<NoteBox>> endedNotes_;  // closed panels, taken down a moment later
  std::function<void()> frontAfterPost_;               // endNote's question, waiting for the post
  const std::shared_ptr<KespFlow*> self_ = std::make_shared<KespFlow*>(this);
};

// The board project that kesps about ostrevin itself go to.
extern const QString kFeedbackProjectId;
extern const QString kReportKeptHere;
extern const QString kReportStaysHere;

// The application key of a snapshot: projects are remembered under it.
QString applicationKey(const Snap& snap);

// What the note and the save show, as plain functions.
namespace KespFlowText {
// "App · Window title", or the application's name alone.
QString header(const Snap& snap);
// Where the note panel opens: `at`, else the pick's point, else left of and
// above the middle of the pointed window.
QPointF panelPlace(const Snap& snap, const Picked& pick, std::optional<QPointF> at);
// The project to select: the board's guess, else the one last chosen for the
// application; a report about ostrevin goes to its feedback project, and so
// does a kesp about ostrevin's own windows while `signedIn`, unless the
// person chose another project for those (`ownNotes`, when it is listed).
std::optional<QString> chooseProject(const Snap& snap, const API::ProjectList& list, const QJsonObject& lastByApp,
                                     bool signedIn = false, const std::optional<QString>& ownNotes = std::nullopt);
// "KESP-12 saved to Web · Backlog, <extra>", "Attached to KESP-12" and the like.
QString savedMessage(const QString& projectName, std::optional<qint64> id, const std::optional<QString>& extra,
                     const std::optional<QString>& also, bool attached);
// "Kesp not saved: <message>. Your text is on the clipboard."
QString notSavedMessage(const QString& message);
}  // namespace KespFlowText

// Puts this program's own normal windows out of the way of the pointed
// window while its panels take the keyboard, and brings them back.
namespace KespWindowsAway {
void watch();
void restore();
// The windows put away now.
std::vector<QPointer<QWidget>>& hidden();
// Hides `w` until restore, unless the person shows or closes it meanwhile.
void putAway(QWidget* w);
}  // namespace KespWindowsAway

// Activates this program; with a pointed window to keep visible, first puts
// its own normal windows away.
void activateKesp(std::optional<platform::WindowId> keepAbove);
