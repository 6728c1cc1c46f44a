// From the pick to the saved kesp: the note panel, its project, the save and
// what the user is told after it.
#include "boardhost/Report.h"
#include "capture/KespFlow.h"

#include "capture/Note.h"
#include "media/MediaGrab.h"
#include "media/MediaInfo.h"
#include "media/Replay.h"
#include "overlay/OverlayLookUps.h"
#include "platform/Apps.h"
#include "records/BoardRecords.h"
#include "platform/Defaults.h"
#include "platform/Permissions.h"
#include "platform/WorkPool.h"
#include "plugins/DeviceInfo.h"
#include "plugins/FigmaRef.h"
#include "talk/TalkResult.h"

#include <QJsonDocument>
#include <QLocale>
#include <QThreadPool>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace {

using namespace std::chrono_literals;

const QString kLastProjectByApp = QStringLiteral("lastProjectByApp");
const QString kKeepGoing = QStringLiteral("keepGoing");
const QString kWithShot = QStringLiteral("withShot");
const QString kRecordingPrefix = QStringLiteral("a recording");
const QString kNotSavedPrefix = QStringLiteral("Kesp not saved: ");
const QString kNotSavedSuffix = QStringLiteral(". Your text is on the clipboard.");
const QString kSnapshotLate = QStringLiteral("the screenshot or a look-up did not finish in time");
const QString kMayBeSaved = QStringLiteral("; the kesp may be saved");

// Where the note panel goes when the pick names no point.
constexpr QPointF kPanelOffset(-310, -125);
// A window at this layer or above gets the panel raised above it.
constexpr int kRaiseAboveLayer = 25;

// Requested time-outs of the post; the board client raises every POST to its floor.
constexpr auto kPostTimeout = 4000ms;
constexpr auto kSlowPostTimeout = 30000ms;
constexpr auto kTalkPostTimeout = 90000ms;
// A board too busy to take a save (HTTP 503) is asked again after this
// pause, this many times at most, before the save counts as not taken.
constexpr auto kBusyPause = 1000ms;
constexpr int kBusyTries = 60;

std::int32_t ownPid() { return platform::Apps::shared().ownPid(); }

constexpr char kReportWindowInfo[] = "ostrevin \u00b7 Kesp window";
constexpr char kReportWindowLog[] = "report this window: ";
// Room around the panel in the picture of a report about it.
constexpr double kReportMargin = 16;

// The picked place beside the text; a plain whole window (or a recording)
// shows no row.
void showOpeningPick(NoteBox& box, const Snap& snap, const Picked& pick) {
  const bool plainWhole = pick.kind == Picked::Kind::window && pick.ink.empty() &&
                          (!pick.element || pick.element->startsWith(kRecordingPrefix));
  if (!plainWhole) box.showPick(snap.image, snap.imageFrame, pick);
}

// A number with at least one fraction digit, as the log's rectangles show them.
QString logNumber(double v) {
  QString t = QString::number(v, 'g', QLocale::FloatingPointShortest);
  if (std::isfinite(v) && !t.contains(QLatin1Char('.')) && !t.contains(QLatin1Char('e'))) t += QStringLiteral(".0");
  return t;
}

QString logRect(const QRectF& r) {
  return QStringLiteral("(%1, %2, %3, %4)").arg(logNumber(r.x()), logNumber(r.y()), logNumber(r.width()), logNumber(r.height()));
}

QJsonObject lastProjects() { return Defaults::standard().object(kLastProjectByApp).value_or(QJsonObject{}); }

std::optional<QString> nonEmpty(const std::optional<QString>& s) {
  if (!s || s->isEmpty()) return std::nullopt;
  return s;
}

// What the post of a kesp with a `marked` picture writes: both pictures as
// JPEG in Base64, about a byte for each pixel of the marked one at a
// screenshot's detail, then that text once more as the request, at most the
// heap's keep-free threshold's worth.
constexpr std::size_t kMostPostBytes = 6u << 20;
std::size_t postBytes(QSize marked) {
  if (marked.isEmpty()) return 0;
  const std::size_t pixels = std::size_t(marked.width()) * std::size_t(marked.height());
  return std::min(pixels * 3 / 2, kMostPostBytes);
}

}  // namespace

void KespFlow::prepareSave(Snap& snap, const Picked& pick) {
  if (!snap.image) return;
  const QImage& shot = *snap.image;
  // With screenshots off the pictures are made only if the person turns
  // them on for this note, at Return.
  if (Defaults::standard().boolean(kWithShot))
    snap.shotsAhead = std::make_shared<const ShotsAhead>(shot, snap.imageFrame, pick, snap.fullImage ? *snap.fullImage : shot);
  API::readyForPost(postBytes(jpeg::fittedSize(shot, kMarkedShot.maxWidth)));
}

// The app on a simulator or emulator is what a kesp of it is about: its
// project is remembered and guessed for that app, not for the emulator.
QString applicationKey(const Snap& snap) {
  if (snap.device && snap.device->bundleId && !snap.device->bundleId->isEmpty()) return *snap.device->bundleId;
  return snap.bundleId;
}

namespace {

// The title the board matches a project by: the device app's name for a
// device (empty when it has none), else the window's.
QString projectTitle(const Snap& snap) {
  if (snap.device) return snap.device->appName.value_or(QString());
  return snap.title;
}

}  // namespace

QString KespFlowText::header(const Snap& snap) {
  const QString dot = QStringLiteral(" · ");
  QString line = snap.appName;
  if (!snap.title.isEmpty() && snap.title != snap.appName) line += dot + snap.title;
  if (const DeviceInfo* device = snap.device.get()) {
    const QString platformName = DeviceInfo::label(device->platform);
    const QString app = device->appName && !device->appName->isEmpty() ? *device->appName : platformName;
    line = app + dot + (device->device.isEmpty() ? platformName : device->device);
  }
  if (snap.media) line = QStringLiteral("Video at ") + mediaClock(snap.media->time) + dot + line;
  if (const std::optional<FigmaRef> ref = FigmaRef::from(snap.url)) {
    line = (ref->node ? QStringLiteral("Figma layer ") + *ref->node : QStringLiteral("Figma, no layer selected")) + dot +
           line;
  }
  return line;
}

QPointF KespFlowText::panelPlace(const Snap& snap, const Picked& pick, std::optional<QPointF> at) {
  if (at) return *at;
  if (pick.point) return *pick.point;
  return snap.frame.center() + kPanelOffset;
}

std::optional<QString> KespFlowText::chooseProject(const Snap& snap, const API::ProjectList& list,
                                                   const QJsonObject& lastByApp, bool signedIn,
                                                   const std::optional<QString>& ownNotes) {
  std::optional<QString> remembered;
  const QJsonValue stored = lastByApp.value(applicationKey(snap));
  if (stored.isString()) remembered = stored.toString();
  const bool listed = std::any_of(list.projects.begin(), list.projects.end(),
                                  [](const Project& p) { return p.id == kFeedbackProjectId; });
  // A report about ostrevin itself goes to its feedback project.
  if (snap.pid == ownPid() && snap.forceReport && listed) return kFeedbackProjectId;
  // Signed in, a kesp about ostrevin's own windows reaches its team.
  if (snap.pid == ownPid() && signedIn && listed) {
    const bool chosen = ownNotes && std::any_of(list.projects.begin(), list.projects.end(),
                                                [&](const Project& p) { return p.id == *ownNotes; });
    return chosen ? *ownNotes : kFeedbackProjectId;
  }
  if (list.guess) return list.guess;
  if (remembered) return remembered;
  // A board of one project (its feedback project aside) leaves nothing to
  // pick: a new application's kesp goes there rather than asking.
  std::optional<QString> only;
  for (const Project& p : list.projects) {
    if (p.id == kFeedbackProjectId) continue;
    if (only) return std::nullopt;
    only = p.id;
  }
  return only;
}

QString KespFlowText::savedMessage(const QString& projectName, std::optional<qint64> id,
                                   const std::optional<QString>& extra, const std::optional<QString>& also,
                                   bool attached) {
  QString m;
  if (attached) {
    m = QStringLiteral("Attached to ") + (id ? QStringLiteral("KESP-") + QString::number(*id) : QStringLiteral("kesp"));
  } else {
    m = (id ? QStringLiteral("KESP-") + QString::number(*id) : QStringLiteral("Kesp")) + QStringLiteral(" saved to ") +
        projectName;
  }
  if (also) m += QStringLiteral(" · ") + *also;
  if (extra) m += QStringLiteral(", ") + *extra;
  return m;
}

QString KespFlowText::notSavedMessage(const QString& message) { return kNotSavedPrefix + message + kNotSavedSuffix; }

// --- Opening the note ------------------------------------------------------------------

void KespFlow::openNote(const std::shared_ptr<Snap>& snap, const Picked& pick, const QString& text,
                        std::optional<QPointF> at) {
  if (!env.makeNotePanel) {
    // Nothing to write in: the kesp ends as a cancelled one does.
    endNote(snap);
    return;
  }
  // A picked design-tool layer: the kesp's link names that layer, so the
  // agent opens the design at it.
  if (pick.element && FigmaRef::from(snap->url))
    if (const std::optional<QString> node = FigmaRef::nodeId(*pick.element))
      snap->url = FigmaRef::withNode(*node, snap->url);
  const QPointF place = KespFlowText::panelPlace(*snap, pick, at);
  const QString header = KespFlowText::header(*snap);
  std::unique_ptr<NoteBox> panel = env.makeNotePanel(place, header, snap->clip != nullptr,
                                                         snap->media && snap->media->file);
  if (!panel) {
    endNote(snap);
    return;
  }
  const bool own = snap->pid == ownPid();
  const std::optional<platform::WindowId> keepAbove = own ? std::nullopt : snap->windowID;
  panel->setKeepAbove(keepAbove);
  // A browser that hid the pointer and holds it keeps it unless this
  // program is brought forward with the panel.
  panel->setActivateOnShow(!own && cursorHeldByApp(*snap));
  if (!own && snap->topLayer >= kRaiseAboveLayer) panel->setAboveLayer(snap->topLayer);
  panel->setText(text);
  panel->setNewProjectDir(snap->cwd);
  panel->setTalkSnap(snap);

  const FlowRef weak = ref();
  NoteBox* box = panel.get();
  panel->onCancel = [weak, snap] {
    if (!weak) return;
    if (weak->env.guideCancelled) weak->env.guideCancelled();
    weak->endNote(snap);
  };
  panel->onReload = [weak, snap, box] {
    if (weak && weak->note.get() == box) weak->loadProjects(snap, box, nullptr);
  };
  // The snapshot and pick the save sends: the opening ones, or the report
  // about the panel itself while the panel shows one.
  struct Current {
    std::shared_ptr<Snap> snap;
    Picked pick;
  };
  auto current = std::make_shared<Current>(Current{snap, pick});
  panel->onSave = [weak, snap, current](const NoteInput& input) {
    if (weak) weak->save(current->snap, current->pick, input, snap);
  };
  panel->onReportWindow = [weak, snap, box, current] {
    if (!weak || weak->note.get() != box) return;
    const int gen = box->reportGen();
    weak->reportNoteWindow(box, snap->clip, [weak, box, current, gen](std::shared_ptr<Snap> report, Picked pick) {
      if (!weak || weak->note.get() != box || box->reportGen() != gen) return;
      *current = Current{std::move(report), std::move(pick)};
      prepareSave(*current->snap, current->pick);
      box->showPick(current->snap->image, current->snap->imageFrame, current->pick);
      box->becomeReport(QString::fromUtf8(kReportWindowInfo));
    });
  };
  panel->onLeaveReport = [weak, snap, pick, box, current] {
    *current = Current{snap, pick};
    if (weak && weak->note.get() == box) showOpeningPick(*box, *snap, pick);
  };
  panel->onFrameChange = [weak, box](const QRectF& frame) {
    if (weak && weak->note.get() == box && weak->env.guideAvoid)
      weak->env.guideAvoid(frame);
  };
  note = std::move(panel);
  note->showAndFocus();
  // Kesps the board did not take before are offered again beside the new one.
  if (env.offerDrafts) env.offerDrafts();
  if (env.guideWriting && note->window()) env.guideWriting(QRectF(note->window()->frameGeometry()));
  changed();

  const std::optional<PendingAttach> attach = std::exchange(pendingAttach, std::nullopt);
  // The snapshot keeps this closure until its jobs end; a strong reference
  // to itself inside it would keep a snapshot whose jobs never end alive for good.
  snap->whenReady([weak, weakSnap = std::weak_ptr<Snap>(snap), pick, box, attach, header] {
    const std::shared_ptr<Snap> snap = weakSnap.lock();
    if (!snap || !weak || weak->note.get() != box) return;
    // A device, video or design page the look-ups found after the panel
    // opened belongs in its header too.
    if (const QString now = KespFlowText::header(*snap); now != header) box->setInfo(now);
    weak->loadProjects(snap, box, [weak, box, attach] {
      if (weak && weak->note.get() == box && attach) box->setAttachTarget(attach->project, attach->id, attach->title);
    });
    showOpeningPick(*box, *snap, pick);
    // The save's pictures are made while the user writes.
    prepareSave(*snap, pick);
    if (!snap->image && platform::screenRecordingGranted() && Defaults::standard().boolean(kWithShot)) {
      box->addCaptureFailedNotice(snap->captureError);
    }
    if (snap->pagesHidden) box->addPagesHiddenNotice(snap->appName, snap->app.executable);
    if (snap->devToolsPortMissing) box->addDevToolsPortNotice(snap->appName, snap->app.executable);
  });
}

void KespFlow::loadProjects(const std::shared_ptr<Snap>& snap, NoteBox* into, std::function<void()> then) {
  API::ProjectsQuery query;
  query.url = nonEmpty(snap->url);
  query.app = nonEmpty(applicationKey(*snap));
  query.title = nonEmpty(projectTitle(*snap));
  query.cwd = nonEmpty(snap->cwd);
  if (snap->media) query.file = nonEmpty(snap->media->file);
  const FlowRef weak = ref();
  auto done = [weak, snap, into, then = std::move(then)](Result<API::ProjectList> r) {
    // The panel may have closed while the board answered.
    if (!weak || weak->note.get() != into) return;
    if (!r.ok()) {
      into->setSaving(false);
      into->setHint(r.error().message, true);
      return;
    }
    const Env& env = weak->env;
    const bool signedIn = env.signedIn && env.signedIn();
    const std::optional<QString> ownNotes = env.ownNotesProject ? env.ownNotesProject() : std::nullopt;
    into->setProjects(r.value().projects, KespFlowText::chooseProject(*snap, r.value(), lastProjects(), signedIn, ownNotes));
    if (into->hint() == API::kNotRunning) into->setHint(QString(), false);
    if (env.log) env.log(QStringLiteral("note: projects listed"));
    if (then) then();
  };
  if (env.fetchProjects) {
    env.fetchProjects(query, std::move(done));
  } else {
    API::projects(query, std::move(done));
  }
}

void KespFlow::reportNoteWindow(NoteBox* box, std::shared_ptr<ClipFuture> clip,
                                std::function<void(std::shared_ptr<Snap>, Picked)> done) {
  QWidget* window = box->window();
  if (!window) return;
  const QRectF panel(window->frameGeometry());
  if (env.log) env.log(QString::fromLatin1(kReportWindowLog) + QStringLiteral("the kesp box at ") + logRect(panel));
  const FlowRef weak = ref();
  const QPointer<QWidget> panelWindow(window);
  auto finish = [weak, panel, panelWindow, clip, done = std::move(done)](std::optional<QImage> picture, QRectF display) {
    if (!weak) return;
    const auto own = platform::Apps::shared().application(ownPid());
    if (!own) return;
    std::shared_ptr<Snap> snap = Snap::make(*own, std::nullopt);
    snap->forceReport = true;
    snap->title = QStringLiteral("Kesp window");
    snap->clip = clip;
    const QRectF area = panel.adjusted(-kReportMargin, -kReportMargin, kReportMargin, kReportMargin) & display;
    bool cropped = false;
    if (picture && !picture->isNull() && !area.isEmpty()) {
      const double scale = picture->width() / std::max(display.width(), 1.0);
      const QRect pixels(static_cast<int>((area.x() - display.x()) * scale), static_cast<int>((area.y() - display.y()) * scale),
                         static_cast<int>(area.width() * scale), static_cast<int>(area.height() * scale));
      if (picture->rect().contains(pixels) && !pixels.isEmpty()) {
        snap->image = picture->copy(pixels);
        snap->imageFrame = area;
        snap->frame = area;
        cropped = true;
      }
    }
    if (!cropped) {
      // No screenshot: the panel draws itself.
      if (panelWindow) {
        const QImage drawn = panelWindow->grab().toImage();
        if (!drawn.isNull()) snap->image = drawn;
      }
      snap->imageFrame = panel;
      snap->frame = panel;
    }
    snap->finishOne();
    snap->finishOne();
    if (weak->env.log) {
      const QString size = snap->image ? QStringLiteral("%1x%2").arg(snap->image->width()).arg(snap->image->height())
                                       : QStringLiteral("none");
      weak->env.log(QString::fromLatin1(kReportWindowLog) + QStringLiteral("shot ") + size + QStringLiteral(" of ") +
                    logRect(snap->imageFrame));
    }
    Picked pick;
    pick.kind = Picked::Kind::window;
    pick.element = QStringLiteral("Kesp window");
    done(snap, pick);
  };
  if (platform::screenRecordingGranted() && env.captureScreen) {
    env.captureScreen(panel.center(), std::move(finish));
  } else {
    finish(std::nullopt, QRectF());
  }
}

// --- The save ------------------------------------------------------------------------------

namespace {

// A finished talk joins the body: its files are written and its movie cut
// here, off the main thread; a sentence about what was left out replaces
// the clip's note.
void addTalkTo(QJsonObject& body, const NoteInput& input, std::optional<QString>& clipNote) {
  if (!input.talk) return;
  TalkResult talk = *input.talk;
  talk.left = QSet<int>(input.talkLeft.begin(), input.talkLeft.end());
  if (std::optional<QString> note = talk.save(input.talkKeep, input.clip, body)) clipNote = std::move(note);
}

}  // namespace

void KespFlow::save(const std::shared_ptr<Snap>& snap, const Picked& pick, const NoteInput& input,
                    std::shared_ptr<Snap> back) {
  const platform::Millis savedAt = platform::Scheduler::shared().now();
  const std::shared_ptr<Snap> focus = back ? back : snap;
  // A kesp of the status menu ends with that menu open again, not with pointing.
  const bool keepGoing = Defaults::standard().boolean(kKeepGoing) && !(env.aboutStatusMenu && env.aboutStatusMenu());

  // The snapshot's jobs are awaited, but never for longer than the save's
  // deadline: a job that never answers must not swallow the kesp.
  const FlowRef weak = ref();
  auto started = std::make_shared<bool>(false);
  auto go = [weak, snap, pick, input, savedAt, started](bool late) {
    if (*started) return;
    *started = true;
    if (!weak) return;
    if (late && weak->env.log) weak->env.log(QStringLiteral("save: ") + kSnapshotLate + QStringLiteral("; posting what is there"));
    weak->postBody(snap, pick, input, savedAt, late);
  };
  const platform::TimerId deadline = platform::Scheduler::shared().after(kSaveDeadline, [go] { go(true); });
  // A snapshot that is ready has its body started before the note ends:
  // ending it hides the panel and hands the keyboard back, which waits on
  // the display, and the body is made on the work pool meanwhile.
  snap->whenReady([snap, go, deadline] {
    auto onceShot = [snap, go, deadline] {
      snap->afterDeviceShot([go, deadline] {
        platform::Scheduler::shared().cancel(deadline);
        go(false);
      });
    };
    if (platform::isMainThread())
      onceShot();
    else
      platform::onMain(std::move(onceShot));
  });

  // A body made at once (no clip, talk or video grab to wait for) is posted
  // within moments: the front is asked after that post, as the question
  // waits on the display and the post need not.
  const bool bodyAtOnce = *started && !input.talk && !snap->mediaGrab && !(input.clip && snap->clip);
  endNote(focus, bodyAtOnce);
  if (keepGoing) {
    after(kKeepGoingDelay, [this, focus] {
      if (busy) return;
      const auto front = platform::Apps::shared().frontmost();
      if (!front || front->pid != focus->pid) platform::Apps::shared().activate(focus->pid);
      startNote(false);
    });
  }
}

void KespFlow::postBody(const std::shared_ptr<Snap>& snap, const Picked& pick, const NoteInput& input,
                        platform::Millis savedAt, bool late) {
  // The Replay clip is waited for only when the note asks for it and no talk
  // or video grab brings its own.
  if (!input.clip || input.talk || snap->mediaGrab || !snap->clip) {
    sendBody(snap, pick, input, savedAt, late, std::nullopt, std::nullopt);
    return;
  }
  const FlowRef weak = ref();
  snap->clip->get([weak, snap, pick, input, savedAt, late](const ClipFuture::Outcome& outcome) {
    if (!weak) return;
    if (!outcome.ok()) {
      weak->sendBody(snap, pick, input, savedAt, late, std::nullopt,
                     QStringLiteral("no clip (") + outcome.error().message + QStringLiteral(")"));
      return;
    }
    weak->sendBody(snap, pick, input, savedAt, late, outcome.value(), clipField(outcome.value().data).dropped);
  });
}

void KespFlow::sendBody(const std::shared_ptr<Snap>& snap, const Picked& pick, const NoteInput& input,
                        platform::Millis savedAt, bool late, std::optional<ReplayClip> clip,
                        std::optional<QString> clipNote) {
  const FlowRef weak = ref();
  auto send = [weak, snap, input, savedAt](QJsonObject body, std::optional<QString> clipNote) {
    if (!weak) return;
    const bool slow = body.contains(QStringLiteral("clip")) || body.contains(QStringLiteral("mediaFrame")) ||
                      body.contains(QStringLiteral("frames"));
    const auto timeout = input.talk ? kTalkPostTimeout : slow ? kSlowPostTimeout : kPostTimeout;
    // The project id is one path segment: an id can never steer the request elsewhere.
    const QString path = API::projectPath(input.project, QStringLiteral("/"));
    auto answered = [weak, snap, input, savedAt, clipNote, path, body](Result<QJsonObject> r, bool draftKept) {
      // A kesp kept as a draft while the board was busy stays kept.
      if (weak)
        weak->answered(snap, input, savedAt, std::move(r), clipNote,
                       draftKept ? std::nullopt : std::optional<Unsaved>(Unsaved{input.project, path, body}));
    };
    weak->postSave(Unsaved{input.project, path, body}, timeout, std::make_shared<BusySave>(), std::move(answered));
    if (!weak) return;
    weak->frontAfterPost();
    // The board stores the kesp meanwhile: the bar that tells of it has
    // only to be filled and mapped when the answer comes.
    if (weak->env.prepareSaveBar) weak->env.prepareSaveBar();
  };
  if (late) {
    // A job may still write the snapshot, so the body is built here, on the
    // main thread; a talk's files and cut are made away from it.
    QJsonObject body = noteBody(*snap, pick, input, clip);
    if (!input.talk) {
      send(std::move(body), clipNote);
      return;
    }
    platform::workPool().start([input, send, clipNote, body = std::move(body)]() mutable {
      addTalkTo(body, input, clipNote);
      platform::onMain([send, body = std::move(body), clipNote] { send(body, clipNote); });
    });
    return;
  }
  platform::workPool().start([snap, pick, input, send, clip, clipNote]() mutable {
    // The video's frame and clip are usually taken by now; the kesp never
    // waits for them longer than this.
    if (snap->mediaGrab) snap->mediaGrab->wait(MediaGrab::kSaveWait);
    QJsonObject body = noteBody(*snap, pick, input, clip);
    addTalkTo(body, input, clipNote);
    platform::onMain([send, body = std::move(body), clipNote] { send(body, clipNote); });
  });
}

// A save the board turned away as busy is sent again after a pause, kept
// as a draft meanwhile, so that neither a quit nor a crash loses it; the
// draft goes once the board has taken the kesp.
void KespFlow::postSave(const Unsaved& save, std::chrono::milliseconds timeout, const std::shared_ptr<BusySave>& busy,
                        std::function<void(Result<QJsonObject>, bool draftKept)> done) {
  const FlowRef weak = ref();
  auto answer = [weak, save, timeout, busy, done](Result<QJsonObject> r) {
    if (!weak) return;
    if (!r.ok() && r.error().busy && busy->tries < kBusyTries) {
      ++busy->tries;
      if (!busy->draft && weak->env.keepDraft) busy->draft = weak->env.keepDraft(save.project, save.path, save.body);
      if (weak->env.log) weak->env.log(QStringLiteral("save: the board is busy; sending the kesp again"));
      weak->after(kBusyPause, [weak, save, timeout, busy, done] { weak->postSave(save, timeout, busy, done); });
      return;
    }
    if (busy->draft && r.ok() && weak->env.dropDraft) weak->env.dropDraft(*busy->draft);
    done(std::move(r), busy->draft.has_value());
  };
  if (env.post) {
    env.post(save.path, save.body, timeout, std::move(answer));
  } else {
    API::call(save.path, {}, save.body, timeout, std::move(answer));
  }
}

void KespFlow::answered(const std::shared_ptr<Snap>& snap, const NoteInput& input, platform::Millis savedAt,
                        Result<QJsonObject> r, const std::optional<QString>& clipNote, const std::optional<Unsaved>& unsaved) {
  if (!r.ok()) {
    // A board that took the kesp and gave no whole answer may have stored it.
    const bool mayBeSaved = r.error().message == API::kNoAnswerInTime || r.error().message == API::kClosedBeforeAnswer;
    notSaved(input, mayBeSaved ? r.error().message + kMayBeSaved : r.error().message, unsaved);
    return;
  }
  // The line goes to the log once the person has been told: writing it
  // opens the log file, which the save bar has no need to wait for.
  const auto ms = (platform::Scheduler::shared().now() - savedAt).count();
  auto logSent = [weak = ref(), ms] {
    if (weak && weak->env.log)
      weak->env.log(QStringLiteral("timing: kesp sent ") + QString::number(ms) + QStringLiteral(" ms after Save"));
  };
  const QJsonObject& reply = r.value();
  std::optional<qint64> id;
  const QJsonValue idValue = reply.value(QStringLiteral("id"));
  if (idValue.isDouble() && idValue.toDouble() == static_cast<double>(idValue.toInteger())) id = idValue.toInteger();
  bool attached = false;
  std::optional<QString> also;
  if (reply.value(QStringLiteral("attached")).toBool(false)) {
    attached = true;
  } else if (!input.attachTo) {
    if (input.status == QLatin1String("backlog")) also = QStringLiteral("Backlog");
  } else {
    // Asked to attach, and the board does not say otherwise.
    attached = true;
  }
  // The talk's folder stays: its summary names the movie, the numbered
  // frames and the contact sheet in it for readers and agents, and the daily
  // housekeeping removes it after a week.
  saved(snap, input.project, input.projectName, id, clipNote, also, attached, input.talk != nullptr, std::move(logSent));
}

void KespFlow::frontAfterPost() {
  auto ask = std::exchange(frontAfterPost_, {});
  // A kesp begun meanwhile has the keys now.
  if (ask && !busy) ask();
}

void KespFlow::endNote(const std::shared_ptr<Snap>& snap, bool afterPost) {
  if (note) {
    note->close();
    // The panel may be the caller: it goes once the call has returned, and
    // not on the main queue, where taking its windows down would hold back
    // a save's post queued behind it.
    // Held by the flow meanwhile, so a flow that ends first takes it down
    // with itself rather than leaving it to a timer that outlives the
    // application's windows.
    endedNotes_.push_back(std::move(note));
    after(kRestoreWindowsDelay, [this] {
      if (!endedNotes_.empty()) endedNotes_.erase(endedNotes_.begin());
    });
  }
  busy = false;
  // An earlier note's question still waiting is this note's to answer now.
  frontAfterPost_ = {};
  if (snap && snap->pid != ownPid()) {
    auto giveBack = [pid = snap->pid] {
      // Only whose the active window is: learning the whole application
      // reads every window from the display, which the save's post has no
      // need to wait for.
      if (platform::Apps::shared().frontmostPid() != ownPid()) return;
      // On the main queue: finding the application's window reads every
      // window's properties from the display, and a save's post, queued
      // there once its body is made, goes out first.
      platform::onMain([pid] { platform::Apps::shared().activate(pid); });
    };
    if (afterPost)
      frontAfterPost_ = std::move(giveBack);
    else
      giveBack();
  }
  after(kRestoreWindowsDelay, [] { KespWindowsAway::restore(); });
  changed();
  if (env.noteEnded) env.noteEnded();
}

void KespFlow::notSaved(const NoteInput& input, const QString& message, const std::optional<Unsaved>& unsaved) {
  if (env.setClipboard) env.setClipboard(input.text);
  // The clipboard holds the text only, and only while this program runs:
  // the whole kesp, pictures and pick included, is kept as a draft.
  if (unsaved && env.keepDraft) env.keepDraft(unsaved->project, unsaved->path, unsaved->body);
  if (env.toast) env.toast(KespFlowText::notSavedMessage(message), false);
}

void KespFlow::saved(const std::shared_ptr<Snap>& snap, const QString& project, const QString& projectName,
                     std::optional<qint64> id, const std::optional<QString>& extra, const std::optional<QString>& also,
                     bool attached, bool withRecording, std::function<void()> then) {
  // A kesp about ostrevin itself while its reports can go: the project is
  // remembered for the next one. A report goes to the feedback project by
  // itself and keeps the person's choice as it is.
  if (snap && snap->pid == ownPid() && !snap->forceReport && env.rememberOwnNotes && env.signedIn && env.signedIn()) {
    const std::vector<Project> listed = env.projects ? env.projects() : std::vector<Project>{};
    if (std::any_of(listed.begin(), listed.end(), [](const Project& p) { return p.id == kFeedbackProjectId; }))
      env.rememberOwnNotes(project);
  }
  // The person is told the project's name, never its id: a project made in
  // the panel just now is known to the panel before the app's list has it.
  QString name = projectName.isEmpty() ? project : projectName;
  const std::vector<Project> known = env.projects ? env.projects() : std::vector<Project>{};
  for (const Project& p : known) {
    if (p.id == project) name = p.name;
  }
  // The person is told first; the rest waits until the save bar is on the
  // screen: the guide's next step, the project list asked for again, the
  // project remembered (a post, and the defaults written to the disk) and
  // what the caller adds.
  const FlowRef weak = ref();
  auto rest = [weak, snap, project, name, id, withRecording, then = std::move(then)] {
    if (weak) {
      if (weak->env.guideSaved) weak->env.guideSaved(project, name, id, withRecording);
      if (weak->env.refreshProjects) weak->env.refreshProjects();
      if (snap) weak->remember(snap, project);
    }
    if (then) then();
  };
  // Without an account a report stays on this computer, and the person is told so.
  if (project == kFeedbackProjectId && !(env.signedIn && env.signedIn())) {
    if (env.toast) env.toast(kReportKeptHere, true);
    rest();
    return;
  }
  // Signed in to a service that takes no reports: the report stays too.
  if (project == kFeedbackProjectId && env.reportsLeave && !env.reportsLeave()) {
    if (env.toast) env.toast(kReportStaysHere + KespReport::kTurnOnReports, true);
    rest();
    return;
  }
  const QString message = KespFlowText::savedMessage(name, id, extra, also, attached);
  const bool ok = !extra.has_value();
  if (id && env.saveBar) {
    env.saveBar(message, ok, project, *id, std::move(rest));
    return;
  }
  if (!id && env.toast) env.toast(message, ok);
  rest();
}

void KespFlow::remember(const std::shared_ptr<Snap>& snap, const QString& project) {
  const QString key = applicationKey(*snap);
  QJsonObject body{{QStringLiteral("id"), project}, {QStringLiteral("app"), key}};
  if (snap->url) body.insert(QStringLiteral("url"), *snap->url);
  if (const QString title = projectTitle(*snap); !title.isEmpty()) body.insert(QStringLiteral("title"), title);
  if (snap->cwd) body.insert(QStringLiteral("cwd"), *snap->cwd);
  const QString path = QStringLiteral("/__notes/projects/remember");
  if (env.post) {
    env.post(path, body, kPostTimeout, [](Result<QJsonObject>) {});
  } else {
    API::call(path, {}, body, kPostTimeout, [](Result<QJsonObject>) {});
  }
  QJsonObject last = lastProjects();
  // Saving again to the project last used from this application changes
  // nothing in the defaults, and writes nothing.
  if (last.value(key) == QJsonValue(project)) return;
  last.insert(key, project);
  Defaults::standard().set(kLastProjectByApp, last);
}
