#pragma once

#include "kesp/Context.h"
#include "kesp/Picked.h"
#include "overlay/OverlayPaint.h"
#include "overlay/OverlayRules.h"
#include "platform/Accessibility.h"
#include "platform/MainQueue.h"
#include "platform/Subscription.h"
#include "platform/Windows.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QAccessibleInterface;
class QWidget;
class OverlayView;
class KespView;
class HintBar;
class HintBanner;
struct MediaInfo;
#include "platform/Input.h"

// The ordinary window under a point: owner, number and frame.
struct HoverWindow {
  std::int32_t pid = 0;
  platform::WindowId id = 0;
  QRectF frame;
};

// One entry of the described chain over the program's own windows.
struct OwnChainEntry {
  std::optional<QRectF> frame;
  QString label;
  QString path;
};

// What the live hint bar shows of the voice: the level in fifths (−1 while
// none is known) and the end of the words heard.
struct LiveHear {
  int level = -1;
  QString words;
};
LiveHear liveHearOf(float level, const QString& words);

// Where the media-time box of `boxWidth` goes in a panel at `panel` (both
// global top-left): 12 points inside the video's top-left corner at `video`,
// kept 8 points inside the panel. In the panel's own coordinates.
QPointF mediaTimeOrigin(const QRectF& video, const QRectF& panel, double boxWidth);
inline constexpr char kMediaTimeId[] = "mediaTime";
inline constexpr double kMediaTimeHeight = 32;

// The pointing step of one kesp: one panel over every screen, above every
// other window, that turns what the user does into one `Picked` (a point, a
// region or the whole window), or nothing when the user throws the kesp away.
// `done` is called at most once, after the panels are gone. A live overlay
// serves a recording: picks go to `onPick` and it stays open.
//
// Everything runs on the main thread. Positions are global top-left points.
class Overlay : public QObject {
  Q_OBJECT

 public:
  using Done = std::function<void(std::optional<Picked>)>;

  Overlay(std::shared_ptr<Snap> snap, bool live, Done done);
  ~Overlay() override;
  Overlay(const Overlay&) = delete;
  Overlay& operator=(const Overlay&) = delete;

  // ---- What the kesp flow calls ----
  void takeMouse(bool activate);
  void down(QPointF p, bool allowsPointPick);
  void up(QPointF p);
  void complete(Picked pick);
  // Closes the overlay; never calls `done`. Idempotent.
  void dismiss();
  void escape();
  void promptControlEsc();
  void disarmEscape();
  void scroll(double delta);
  void redraw();
  void hover(QPointF p);
  // The panels or the hint bar heard a pointer event from the toolkit.
  void panelMoved() { stopUnheardMotion(); }
  void update();
  void refreshTarget();
  // A click: the look still to come runs with the click's own, now.
  void lookAgainNow();
  void refreshDragItems(const QRectF& box, bool force);
  // `keyAt`: when the Shift-Tab that asked was pressed, on the input
  // events' clock (seconds); 0 when no key asked.
  void togglePassThrough(double keyAt = 0);
  void scheduleZoomRestore(double delaySeconds);

  // ---- Derived values ----
  QRectF activeFrame() const;
  std::int32_t currentPid() const;
  bool isSimHere() const;
  AXElement hitApp() const;
  // The pointed application's element: the snapshot's, or, where the tap got
  // none in time from a busy accessibility service, the one asked for again
  // while pointing.
  AXElement snapApp() const { return snap->axApp ? snap->axApp : snapAppAgain_; }

  // Makes the panels of the displays as they are now, hidden, ahead of the
  // first overlay; each overlay shows waiting panels and leaves its own
  // waiting for the next.
  static void preparePanels();
  // Writes the waiting panels' picture memory once, so that the first paint
  // after a tap finds every page of it in place.
  static void warmPanels();
  // Has the window server touch once, on a worker thread, what a panel's
  // first show makes it touch (that memory, and its own screen where no
  // compositing manager runs), so that the first show after launch does not
  // wait for it. After warmPanels (and after any other screen-sized window
  // of ours that a tap shows whole has painted; the recording's ink panel
  // shows only what it draws, which a tap's Control press is not).
  static void warmPanelsOnServer();

  // ---- Look-ups without an overlay ----
  static std::optional<HoverWindow> windowAt(QPointF p);
  static std::optional<std::int32_t> normalWindowApp(QPointF p);

  // ---- Part of the region rules, open for the view and the flow ----
  std::vector<RegionItem> regionTargets(const QRectF& box) const;

  // ---- Ink ----
  void showInk();
  void undoInk();
  void shift(bool down, QPointF p);
  void inkTo(QPointF p);

  // ---- Zoom ----
  // A pinch step (magnification since the last one); `local` when it reached
  // the overlay itself. Posts Ctrl+= / Ctrl+- per 0.14 gathered.
  void handlePinch(double magnification, bool local, bool ended = false);
  // Smart magnify (a two-finger double tap): one zoom-in key.
  void handleSmartMagnify();
  void beginTwoFingerTouch();
  // A zoom key (Ctrl/Command with + = - _ 0) or a Ctrl-scroll, handed on to
  // the application beneath; true when it was.
  bool forwardZoomEvent(const platform::InputEvent& event);

  // ---- Live mode during a recording (OverlayLive.cpp) ----
  // Lets clicks through, floats the hint bar and starts the live step that
  // catches the mouse while the draw modifier is held.
  void startLive();
  void setCatching(bool on);
  // A modifier change while recording: catch while the draw modifier is held.
  void followRecordingFlags(std::uint64_t flags);
  // A left-mouse event seen by the event tap while recording; true when the
  // overlay took it (a draw-modifier click or drag).
  bool handleLiveTapMouse(platform::EventType type, QPointF at, std::uint64_t flags);
  // A drag begun before the overlay opened: it goes on here.
  void beginExternalLiveDrag(QPointF from, QPointF to);
  // The drag under way reaches `p`: a box once it is more than 5 points wide or high.
  void dragLiveTo(QPointF p);
  void setRecTime(double seconds);
  void setRecHear(float level, const QString& words);
  // The stroke the recorder carries over from before the recording ran
  // (global top-left points), shown as a strip on every screen; fewer than
  // two points clear the strips.
  void showCarry(const std::vector<QPointF>& stroke);
  // The moment of the video under the pointer, in a box at the video's
  // top-left corner (`window` when the look-up gave no rectangle). Replaces
  // an earlier box; it stays until the overlay closes.
  void showMediaTime(const MediaInfo& info, const QRectF& window);
  LiveHear recHear;
  bool grabbedFromGame = false;
  // One extra button of the live hint bar (the video's mute): setting it
  // rebuilds the bar.
  struct LiveButton {
    QString title;
    std::function<void()> action;
  };
  const std::optional<LiveButton>& extraLiveButton() const { return extraLiveButton_; }
  void setExtraLiveButton(std::optional<LiveButton> button);
  // A draw gesture of the live overlay begins and ends (the recorder keeps
  // ink away meanwhile).
  std::function<void()> onGestureBegin = [] {};
  std::function<void()> onGestureEnd = [] {};

  // ---- Hint bar ----
  void floatHint();
  void refreshHints();
  bool grabHint(QPointF viewPoint, QWidget* host);
  bool dragHint(QPointF viewPoint, QWidget* host);
  bool dropHint();

  // ---- Fields the kesp flow reads and sets ----
  const std::shared_ptr<Snap> snap;
  const bool live;
  const Done done;
  const bool axOn;
  const bool shotOn;

  std::vector<QPointer<OverlayView>> panels;
  // One per panel, over its whole view: the strokes shown as strips.
  std::vector<QPointer<KespView>> stripViews;
  std::vector<AXElement> chain;
  int depth = 0;
  std::optional<QRectF> highlight;
  QString label;
  std::vector<Target> targets;
  std::optional<Target> target;
  QString targetRole = QStringLiteral("AXMenuItem");
  bool targetsInOrder = false;
  std::function<std::optional<Target>(QPointF)> targetAt;
  std::function<void(QPointF)> onMove;
  std::function<std::optional<Target>(QPointF)> exactAt;
  std::optional<QPointF> dragStart;
  std::optional<QRectF> drag;
  std::vector<RegionItem> dragItems;
  std::vector<RegionItem> dragAX;
  std::optional<QRectF> dragAXFor;
  platform::Millis dragAXAt = kDistantPast;
  AXElement dragWinCache;
  bool dragAXBusy = false;
  bool dragSimDone = false;
  double scrollSum = 0;
  bool passThrough = false;
  std::function<void()> onResume = [] {};
  std::vector<std::vector<QPointF>> ink;
  bool inking = false;
  bool zoomedWhilePointing = false;
  std::function<void()> onZoomSettled;
  bool zoomingPassThrough = false;
  double pinchAccum = 0;
  bool catching = true;
  bool livePointing = false;
  std::function<void(const Picked&)> onPick = [](const Picked&) {};
  std::function<void(bool)> onPassThrough = [](bool) {};
  std::function<void()> onFinish = [] {};
  std::function<void()> onUndo = [] {};
  std::function<void()> onRecord;
  std::optional<int> recSeconds;
  std::optional<platform::Millis> escArmed;
  std::optional<platform::Millis> escHintUntil;
  AXElement liveApp;
  std::int32_t liveAppPid = 0;
  platform::Millis liveAppAt = kDistantPast;
  std::optional<HoverWindow> hoverWin;
  AXElement hoverApp;
  std::int32_t hoverAppPid = 0;
  platform::Millis hoverWinAt = kDistantPast;
  std::vector<OwnChainEntry> ownChainMeta;
  HoverThrottle ownThrottle;
  HoverThrottle extThrottle;
  bool allowsPointPick = false;
  bool liveTapDragging = false;
  // True once a pick is being handed over; the shortcut callbacks then leave
  // the overlay alone.
  bool completing = false;

  // Hooks of the kesp flow: activating the program with the pointed window
  // kept above (`activateKesp`), and quieting the tap key so that releasing
  // it after Escape is no tap.
  std::function<void(std::optional<platform::WindowId>)> activateKesp = [](std::optional<platform::WindowId>) {};
  std::function<void()> quietTapKey = [] {};
  // The recorder's hand-over of a stroke begun here (it carries it on while
  // the draw modifier stays held).
  std::function<void(const std::vector<QPointF>&)> carryStroke = [](const std::vector<QPointF>&) {};

  // The overlay's state as its views paint it.
  OverlayScene scene() const;
  // The view whose screen shows the snapshot's window (the hint bar's home).
  OverlayView* homeView() const;
  HintBar* hintView() const { return hint_; }

 private:
  void open();
  void firstHover();
  // The look under `p` that hover makes: done, held back by a throttle for
  // a later one, or left unanswered by the accessibility service.
  enum class Looked { done, held, unanswered };
  Looked lookUnder(QPointF p);
  // False when the throttle held the look back.
  bool ownHover(QPointF p);
  // One look at the pointer's latest place, `after` from now.
  void scheduleLookAgain(platform::Millis after);
  void clearHighlight();
  void pointPick(QPointF p);
  void regionPick(const QRectF& box);
  std::vector<RegionItem> finalItems(const QRectF& box);
  void rebuildBar();
  void pinchStep(double magnification);
  void letZoomThrough();
  void setPanelsPassInput(bool passes);
  // The opaque panels' pictures of the screen, taken again from the live
  // screen, and the windows' pixels they leave showing found again (call
  // while no panel shows).
  void retakePictures();
  std::int32_t processInQuestion() const;
  void startPass(const QRectF& box);
  void cancelTimers();
  void liveStep();
  void grabFocusFromGame();
  // Another program's open menu holds the pointer and the keyboard.
  void takeFromOpenMenu();
  // The desktop showed another virtual desktop while pointing.
  void desktopSwitched();
  std::optional<LiveButton> extraLiveButton_;
  platform::Subscription desktopWatch_;

  std::vector<platform::TimerId> timers_;
  std::optional<platform::TimerId> zoomRestoreTimer_;
  // A look under the pointer is under way; a motion came meanwhile; the one
  // look still to come.
  bool lookingUp_ = false;
  bool lookAgain_ = false;
  std::optional<platform::TimerId> lookAgainTimer_;
  // The toolkit drops a pointer motion to the very place where it last saw
  // the pointer, most often where the last overlay was clicked, and the
  // outline would stay where the pointer was at the tap. Until the panels
  // hear a motion of their own (after one, the toolkit knows where the
  // pointer is), the pointer is read now and then and a new place looked at.
  std::optional<QPointF> lastHover_;
  std::optional<platform::TimerId> unheardMotionTimer_;
  void watchUnheardMotion();
  void stopUnheardMotion();
  // The hovered application's element was asked for and not given in time.
  bool hoverAppUnanswered_ = false;
  // The tap's application, asked for again when the snapshot has no element
  // of it: asked once, and again at each look while the service leaves the
  // question unanswered (an application without accessibility answers none).
  AXElement snapAppAgain_;
  bool snapAppAsked_ = false;
  bool snapAppUnanswered_ = false;
  int unansweredLooks_ = 0;
  // The look still to come is one of the slow ones after the quick tries.
  bool slowLookAgain_ = false;
  std::vector<platform::Subscription> zoomMonitors_;
  std::unique_ptr<platform::EventTap> passTap_;
  int passRepeats_ = 0;
  HintBar* hint_ = nullptr;
  QPointer<QWidget> banner_;
  bool finished_ = false;
  std::int32_t ownPid_ = 0;
};
