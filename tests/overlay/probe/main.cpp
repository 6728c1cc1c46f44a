// Opens the pointing overlay over whatever lies under the pointer on a real
// X11 desktop, for the overlay's desktop tests and benchmarks. Commands on
// standard input, one per line; answers on standard output, one line each:
//   open            snapshot of the window under the pointer, overlay shown:
//                   "panel x y w h" per panel (global points), then "opened"
//   look [s]        as `open`, with the snapshot's look-ups run as a tap runs
//                   them while the overlay is up; the "kesp" line then also
//                   carries the kesp's media, whether it has a frame picture
//                   and whether the note tells that the browser keeps its pages
//                   or has no DevTools port open to read the page's video. A
//                   page's Accessibility reading may take s seconds, else its
//                   own bound
//   state           "state <label>|x y w h" of the highlight ("state none")
//   box             "box <label>|<label>…": the items the dragged box shows
//                   now ("box" alone while no box shows any)
//   pressed         "pressed yes" once the overlay has taken a press (a
//                   drag's start), else "pressed no"
//   hover x y       hovers at a global point, then answers as `state`
//                   then "took <ms>": opening to every panel shown
//   step x y        one hover step (hit test to repaint): "took <ms>"
//   bar             "bar x y w h": the hint bar in global points
//   pass            "pass on" or "pass off"
//   own             a window of the probe's own with a button "Beneath":
//                   "own <pid> x y w h" of the button
//   seethrough on|off  whether the panels hand accessibility hit tests on
//   ink [x y]       a recording's ink panel over the first display, with a
//                   live stroke, a kept strip and two pick outlines within
//                   440 x 280 points from (x, y) (the display's corner): "ink
//                   <png> <png>", what a translucent panel shows over black
//                   and (white) where it shows, once it has had time to show
//   first           as `open`, with nothing posted run (no first look under
//                   the pointer), and before the event loop runs: "first
//                   <png> <png> held yes|no", the home screen as the server
//                   shows it at once, then after the events of the show were
//                   handled and every panel painted again in full; whether the
//                   pointer and keyboard grabs held
//   flow            a tap as the application wires it (the kesp flow with its
//                   overlay, the page read again when pointing resumes): when
//                   pointing ends, "flowpicked <element>|<three.js context or
//                   none>", the kesp's three.js context with the pick
//   flowthree       "flowthree <names>|none": the objects the pointing of
//                   `flow` offers now, comma-separated
//   flowstate       as `state`, of the overlay of `flow` where the pointer is
//   addon [s]       "addon yes|no": whether the plug-ins sheet's check finds a
//                   browser page with the three.js add-on, asked as the sheet
//                   asks it (within s seconds, else the sheet's own bound),
//                   from a process that has not read that page before
//   kesp            as `open`, with the look-ups a tap starts (the video
//                   and deck plug-ins on): once pointing ends, besides the
//                   lines below, "media <json>" and "deck <json>" of the
//                   kesp's context, "mediaFrame <png path>" of the video's
//                   frame it carries and "clipSheet <png path>" of its frame
//                   sheet, then "context told"
//   chip            "chip <text>" of the video's moment shown over the
//                   overlay, "chip none" while none shows
//   quit            exits
// When pointing ends: "picked <json>" (or "picked none"), then, once the
// screenshot is in, "marks <png path> <frame x y w h>" with the pick drawn on
// the snapshot's picture (into the folder named by the first argument), then
// "picture <png path>": the snapshot's picture as taken, and "kesp <json>": the
// element, window title ("area"), application ("screen", "bundleId") and
// rectangle of the kesp's body.
#include "kesp/Context.h"
#include "capture/ContextMedia.h"
#include "capture/Note.h"
#include "media/BrowserVideo.h"
#include "media/MediaGrab.h"
#include "app/AppDelegateKesp.h"
#include "board/window/PluginsSheet.h"
#include "capture/KespFlow.h"
#include "plugins/Plugins.h"
#include "plugins/ThreeList.h"
#include "platform/Defaults.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayView.h"
#include "platform/Apps.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"
#include "platform/Panels.h"
#include "platform/Screenshots.h"
#include "platform/Windows.h"
#include "platform/fake/ManualScheduler.h"
#include "platform/linux/LinuxPlatform.h"
#include "talk/record/TalkOverlay.h"
#include "ui/KeyPanel.h"
#include "ui/Style.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTextDocument>
#include <QTextStream>
#include <QWindow>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <thread>

namespace {

constexpr int kShowBound = 3000;  // ms for a window of the probe's to show

void say(const QString& line) {
  std::fputs((line + '\n').toUtf8().constData(), stdout);
  std::fflush(stdout);
}

QString rectText(const QRectF& r) {
  return QStringLiteral("%1 %2 %3 %4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

QJsonArray rectJson(const QRectF& r) { return {r.x(), r.y(), r.width(), r.height()}; }

QJsonObject pickJson(const Picked& p) {
  QJsonObject o;
  o["kind"] = p.kind == Picked::Kind::point ? "point" : p.kind == Picked::Kind::region ? "region" : "window";
  if (p.element) o["element"] = *p.element;
  if (p.axPath) o["axPath"] = *p.axPath;
  if (p.rect) o["rect"] = rectJson(*p.rect);
  o["items"] = QJsonArray::fromStringList(p.items);
  o["ink"] = int(p.ink.size());
  if (p.targetWindow) o["window"] = double(p.targetWindow->second);
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto offGlib = std::make_unique<platform::linux_x11::MainLoopOffGlib>();
  QApplication app(argc, argv);
  offGlib.reset();
  const QString folder = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
  platform::linux_x11::install();
  std::unique_ptr<Overlay> overlay;
  std::shared_ptr<Snap> snap;
  std::unique_ptr<QWidget> own;
  QPushButton* ownButton = nullptr;
  std::unique_ptr<platform::fake::ScopedManualScheduler> frozenClock;
  std::unique_ptr<TalkOverlay> ink;
  std::unique_ptr<KespFlow> flow;
  std::weak_ptr<Snap> flowSnap;
  std::unique_ptr<Defaults> settings;

  const auto state = [&] {
    if (!overlay || !overlay->highlight) {
      say(QStringLiteral("state none"));
      return;
    }
    say(QStringLiteral("state ") + overlay->label + QLatin1Char('|') + rectText(*overlay->highlight));
  };

  // The video's moment shown over the overlay.
  const auto chip = [&] {
    if (overlay)
      for (const auto& view : overlay->panels)
        for (QWidget* box : view ? view->findChildren<QWidget*>(QString::fromLatin1(kMediaTimeId),
                                                                Qt::FindDirectChildrenOnly)
                                 : QList<QWidget*>())
          if (const auto* label = box->findChild<QLabel*>()) {
            QTextDocument text;
            text.setHtml(label->text());
            say(QStringLiteral("chip ") + text.toPlainText().simplified());
            return;
          }
    say(QStringLiteral("chip none"));
  };

  // What the kesp made from `s` and `kept` carries of the video and the deck,
  // once the video's grab has ended, as the save waits for it.
  const auto sayContext = [&](const std::shared_ptr<Snap>& s, const Picked& kept) {
    const auto tell = [&, s, kept] {
      NoteInput input;
      input.text = QStringLiteral("probe");
      const QJsonObject body = noteBody(*s, kept, input, std::nullopt);
      const QJsonObject context = body[QStringLiteral("context")].toObject();
      say(QStringLiteral("media ") + QString::fromUtf8(QJsonDocument(context[QStringLiteral("media")].toObject())
                                                          .toJson(QJsonDocument::Compact)));
      say(QStringLiteral("deck ") + QString::fromUtf8(QJsonDocument(context[QStringLiteral("deck")].toObject())
                                                         .toJson(QJsonDocument::Compact)));
      for (const char* key : {"mediaFrame", "clipSheet"}) {
        const QString url = body[QLatin1String(key)].toString();
        const qsizetype comma = url.indexOf(QLatin1Char(','));
        if (!url.startsWith(QStringLiteral("data:image/")) || comma < 0) continue;
        const QString path = folder + QLatin1Char('/') + QLatin1String(key) + QStringLiteral(".png");
        QImage::fromData(QByteArray::fromBase64(url.mid(comma + 1).toLatin1())).save(path);
        say(QLatin1String(key) + QLatin1Char(' ') + path);
      }
      say(QStringLiteral("context told"));
    };
    if (!s->mediaGrab) return tell();
    std::thread([grab = s->mediaGrab, tell] {
      grab->wait(MediaGrab::kSaveWait);
      QMetaObject::invokeMethod(qApp, tell, Qt::QueuedConnection);
    }).detach();
  };

  // Opens the overlay over the window under the pointer, as a tap does.
  const auto openOverlay = [&](bool lookUps) {
    QElapsedTimer clock;
    clock.start();
    const QPointF pointer = platform::Windows::shared().pointer();
    auto window = Overlay::windowAt(pointer);
    std::optional<platform::RunningApp> target;
    if (window) target = platform::Apps::shared().application(window->pid);
    if (!target) target = platform::RunningApp{platform::Apps::shared().ownPid(), "probe", {}, true, {}};
    snap = Snap::make(*target, window ? std::optional(window->id) : std::nullopt);
    snap->capture([s = snap] { s->finishOne(); });
    if (lookUps) {
      // As the kesp flow does: the video's moment shows over the overlay.
      snap->lookUp(false, [&, s = snap] {
        s->finishOne();
        if (s->media)
          SnapMedia::whenMoment(s, [&, frame = s->frame](const MediaInfo& media) {
            if (overlay) overlay->showMediaTime(media, frame);
          });
      });
    } else {
      snap->finishOne();  // no look-ups here
    }
    overlay = std::make_unique<Overlay>(snap, false, [&, folder, lookUps](std::optional<Picked> pick) {
      if (!pick) {
        say(QStringLiteral("picked none"));
        return;
      }
      say(QStringLiteral("picked ") + QString::fromUtf8(QJsonDocument(pickJson(*pick)).toJson(QJsonDocument::Compact)));
      const Picked kept = *pick;
      // Once every other step waiting for the snapshot has run (the video's
      // frame from its file begins there), as a save comes after them.
      snap->whenReady([&, folder, kept, lookUps, s = snap] { QMetaObject::invokeMethod(qApp, [&, folder, kept, lookUps, s] {
        if (!s->image) {
          say(QStringLiteral("marks none"));
          return;
        }
        const auto marked = annotate(*s->image, s->imageFrame, kept);
        const QString path = folder + QStringLiteral("/marks.png");
        if (marked) marked->save(path);
        say(QStringLiteral("marks ") + path + QLatin1Char(' ') + rectText(s->imageFrame));
        const QString raw = folder + QStringLiteral("/picture.png");
        s->image->save(raw);
        say(QStringLiteral("picture ") + raw);
        NoteInput input;
        input.text = QStringLiteral("probe");
        // As a save does: the video's own frame is waited for.
        if (s->mediaGrab) s->mediaGrab->wait(MediaGrab::kSaveWait);
        const QJsonObject body = noteBody(*s, kept, input, std::nullopt);
        QJsonObject kesp;
        for (const char* key : {"element", "area", "screen", "rect", "url"})
          if (body.contains(QLatin1String(key))) kesp[key] = body[key];
        kesp["bundleId"] = body["context"].toObject()["bundleId"];
        if (const QJsonValue media = body["context"].toObject()["media"]; media.isObject()) kesp["media"] = media;
        kesp["mediaFrame"] = body.contains(QStringLiteral("mediaFrame"));
        kesp["pagesHidden"] = s->pagesHidden;
        kesp["devToolsPortMissing"] = s->devToolsPortMissing;
        say(QStringLiteral("kesp ") + QString::fromUtf8(QJsonDocument(kesp).toJson(QJsonDocument::Compact)));
        if (lookUps) sayContext(s, kept);
      }, Qt::QueuedConnection); });
    });
    // As the kesp flow does: the picture is taken again when pointing resumes.
    overlay->onResume = [s = snap] { s->capture([] {}); };
    for (const auto& view : overlay->panels) say(QStringLiteral("panel ") + rectText(view->displayFrame()));
    say(QStringLiteral("opened"));
    say(QStringLiteral("took %1").arg(clock.nsecsElapsed() / 1e6, 0, 'f', 2));
  };

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (n <= 0) {
      QApplication::quit();
      return;
    }
    for (const QString& line : QString::fromUtf8(buffer, int(n)).split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QStringList words = line.split(QLatin1Char(' '));
      if (words[0] == QLatin1String("open")) {
        openOverlay(false);
      } else if (words[0] == QLatin1String("look")) {
        // The plug-ins as a fresh install has them (the video look-up on).
        Plugin::registerDefaults();
        if (words.size() > 1)
          browserReadingBudget() = std::chrono::milliseconds(qRound64(words[1].toDouble() * 1000));
        openOverlay(true);
      } else if (words[0] == QLatin1String("kesp")) {
        if (!settings) {
          settings = std::make_unique<Defaults>(folder + QStringLiteral("/defaults.json"));
          Defaults::setStandard(settings.get());
          Plugin::registerDefaults();
        }
        openOverlay(true);
      } else if (words[0] == QLatin1String("first") && !overlay) {
        // Nothing posted runs, so the panels show only what the opening itself painted.
        frozenClock = std::make_unique<platform::fake::ScopedManualScheduler>();
        openOverlay(false);
        // Once the server has carried out the probe's requests, the screen shows the first frame.
        const auto home = overlay->homeView();
        const QRectF frame = home ? home->displayFrame() : QRectF();
        platform::Panels::shared().settle();
        const QImage first = platform::Screenshots::shared().shootRect(frame).image;
        QDeadlineTimer handled(kShowBound / 6);
        while (!handled.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        for (const auto& view : overlay->panels) view->repaint();
        platform::Panels::shared().settle();
        const QImage again = platform::Screenshots::shared().shootRect(frame).image;
        const QString firstPath = folder + QStringLiteral("/first.png"), againPath = folder + QStringLiteral("/again.png");
        first.save(firstPath);
        again.save(againPath);
        say(QStringLiteral("first ") + firstPath + QLatin1Char(' ') + againPath + QStringLiteral(" held ") +
            (platform::Panels::shared().inputHeld() ? QStringLiteral("yes") : QStringLiteral("no")));
      } else if (words[0] == QLatin1String("chip")) {
        chip();
      } else if (words[0] == QLatin1String("state")) {
        state();
      } else if (words[0] == QLatin1String("pressed")) {
        const bool pressed = overlay && overlay->dragStart.has_value();
        say(pressed ? QStringLiteral("pressed yes") : QStringLiteral("pressed no"));
      } else if (words[0] == QLatin1String("box")) {
        QStringList labels;
        if (overlay && overlay->drag)
          for (const RegionItem& item : overlay->dragItems) labels << item.label;
        say(QStringLiteral("box ") + labels.join(QLatin1Char('|')));
      } else if (words[0] == QLatin1String("hover") && words.size() == 3 && overlay) {
        overlay->hover(QPointF(words[1].toDouble(), words[2].toDouble()));
        state();
      } else if (words[0] == QLatin1String("step") && words.size() == 3 && overlay) {
        // One hover step as the pointer makes it: the hit test, then every
        // panel painted; "took <ms>".
        QElapsedTimer clock;
        clock.start();
        overlay->hover(QPointF(words[1].toDouble(), words[2].toDouble()));
        for (const auto& view : overlay->panels) view->repaint();
        say(QStringLiteral("took %1").arg(clock.nsecsElapsed() / 1e6, 0, 'f', 2));
      } else if (words[0] == QLatin1String("bar") && overlay && overlay->hintView()) {
        const QWidget* bar = overlay->hintView();
        const auto* view = overlay->homeView();
        const QPointF at = view ? view->map().toGlobal(QPointF(bar->pos())) : QPointF(bar->pos());
        const double ratio = view ? view->map().ratio : 1.0;
        say(QStringLiteral("bar ") + rectText(QRectF(at, QSizeF(bar->size()) * ratio)));
      } else if (words[0] == QLatin1String("pass") && flow && flow->overlay) {
        say(QStringLiteral("pass ") + (flow->overlay->passThrough() ? QStringLiteral("on") : QStringLiteral("off")));
      } else if (words[0] == QLatin1String("pass") && overlay) {
        say(QStringLiteral("pass ") + (overlay->passThrough ? QStringLiteral("on") : QStringLiteral("off")));
      } else if (words[0] == QLatin1String("own")) {
        // A window of the probe's own with one button, for a look beneath
        // the overlay: "own <pid> x y w h" of the button once it shows.
        if (!own) {
          own = std::make_unique<QWidget>();
          own->setWindowTitle(QStringLiteral("Probe window"));
          ownButton = new QPushButton(QStringLiteral("Beneath"), own.get());
          ownButton->setGeometry(40, 40, 160, 40);
          own->setGeometry(200, 200, 400, 200);
          own->show();
          QDeadlineTimer shown(kShowBound);
          while (!shown.hasExpired() && !(own->windowHandle() && own->windowHandle()->isExposed()))
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        }
        say(QStringLiteral("own %1 ").arg(QCoreApplication::applicationPid()) +
            rectText(QRectF(ownButton->mapToGlobal(QPoint(0, 0)), QSizeF(ownButton->size()))));
      } else if (words[0] == QLatin1String("seethrough") && words.size() == 2 && overlay) {
        // Whether the overlay's panels hand hit tests on: "seethrough on|off".
        for (const auto& view : overlay->panels) KeyPanel::setInvisibleToAX(view, words[1] == QLatin1String("on"));
        say(QStringLiteral("seethrough ") + words[1]);
      } else if (words[0] == QLatin1String("ink") && !ink) {
        const auto displays = platform::Windows::shared().displays();
        if (displays.empty()) {
          say(QStringLiteral("ink none"));
          continue;
        }
        // Its strips and outlines stay as they are: their time stands still.
        frozenClock = std::make_unique<platform::fake::ScopedManualScheduler>();
        ink = std::make_unique<TalkOverlay>(displays.front());
        ink->orderFront();
        // Within 440 x 280 points from the given corner (the test window's).
        const QPointF o = words.size() == 3 ? QPointF(words[1].toDouble(), words[2].toDouble())
                                            : displays.front().frame.topLeft();
        std::vector<QPointF> stroke;
        for (int i = 0; i < 24; ++i) stroke.push_back(o + QPointF(20 + 8 * i, 200 + 2 * i));
        ink->begin(stroke);
        ink->end();
        stroke.clear();
        for (int i = 0; i < 20; ++i) stroke.push_back(o + QPointF(250 + 7 * i, 40 + 5 * (i % 4)));
        ink->begin(stroke);
        ink->flash(QRectF(o + QPointF(20, 40), QSizeF(150, 40)), QStringLiteral("AXButton 'Save'"), false, {});
        ink->flash(QRectF(o + QPointF(220, 120), QSizeF(200, 100)), QStringLiteral("2 items"), true,
                   {QRectF(o + QPointF(230, 135), QSizeF(80, 30)), QRectF(o + QPointF(320, 150), QSizeF(80, 30))});
        QDeadlineTimer shown(kShowBound / 3);
        while (!shown.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // A translucent window shows its premultiplied pixels as they are,
        // as if laid on black, where its shape lets it show.
        QImage painted(ink->size(), QImage::Format_ARGB32_Premultiplied);
        painted.fill(Qt::transparent);
        ink->render(&painted, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
        QImage onBlack(painted.size(), QImage::Format_RGB32);
        for (int y = 0; y < painted.height(); ++y) {
          const auto* from = reinterpret_cast<const QRgb*>(painted.constScanLine(y));
          auto* to = reinterpret_cast<QRgb*>(onBlack.scanLine(y));
          for (int x = 0; x < painted.width(); ++x) to[x] = from[x] | 0xff000000u;
        }
        QImage where(painted.size(), QImage::Format_RGB32);
        where.fill(Qt::black);
        QPainter mark(&where);
        for (const QRect& r : ink->shownArea()) mark.fillRect(r, Qt::white);
        mark.end();
        const QString paintedPath = folder + QStringLiteral("/ink.png"), wherePath = folder + QStringLiteral("/shown.png");
        onBlack.save(paintedPath);
        where.save(wherePath);
        say(QStringLiteral("ink ") + paintedPath + QLatin1Char(' ') + wherePath);
      } else if (words[0] == QLatin1String("flow") && !flow) {
        // The three.js plug-in as the person turned it on.
        Plugin::registerDefaults();
        Plugin(Plugin::three).set(true);
        KespFlow::Env env = kespFlowServices();
        auto make = env.makeOverlay;
        env.makeOverlay = [make, &flowSnap](std::shared_ptr<Snap> s, bool live,
                                            std::function<void(std::optional<Picked>)> done) {
          std::weak_ptr<Snap> weak = s;
          flowSnap = s;
          return make(s, live, [weak, done = std::move(done)](std::optional<Picked> pick) {
            const auto snapNow = weak.lock();
            QString three = QStringLiteral("none");
            if (snapNow && snapNow->three)
              three = QString::fromUtf8(QJsonDocument(snapNow->three->context()).toJson(QJsonDocument::Compact));
            say(QStringLiteral("flowpicked ") + (pick && pick->element ? *pick->element : QStringLiteral("none")) +
                QLatin1Char('|') + three);
            done(std::move(pick));
          });
        };
        flow = std::make_unique<KespFlow>(std::move(env));
        flow->newNote();
        say(QStringLiteral("flow ") + (flow->overlay ? QStringLiteral("pointing") : QStringLiteral("none")));
      } else if (words[0] == QLatin1String("flowstate")) {
        Overlay* served = nullptr;
        for (QWidget* w : QApplication::topLevelWidgets())
          if (auto* view = qobject_cast<OverlayView*>(w); view && view->served()) served = view->served();
        if (!served || !served->highlight) {
          say(QStringLiteral("state none"));
        } else {
          say(QStringLiteral("state ") + served->label + QLatin1Char('|') + rectText(*served->highlight));
        }
      } else if (words[0] == QLatin1String("flowthree")) {
        const auto s = flowSnap.lock();
        QStringList names;
        if (s && s->three)
          for (const ThreeList::Obj& o : s->three->objects) names << o.name;
        say(QStringLiteral("flowthree ") + (s && s->three ? names.join(QLatin1Char(',')) : QStringLiteral("none")));
      } else if (words[0] == QLatin1String("addon")) {
        // On a worker, as the sheet asks.
        const double budget = words.size() == 2 ? words[1].toDouble() : PluginRow::kAddonBudgetSeconds;
        platform::workPool().start([budget] {
          const bool open = threeAddonOpen(budget);
          platform::onMain([open] { say(QStringLiteral("addon ") + (open ? QStringLiteral("yes") : QStringLiteral("no"))); });
        });
      } else if (words[0] == QLatin1String("quit")) {
        QApplication::quit();
      }
    }
  });
  // As the application does once it has launched.
  Theme::applyAppearance();
  Overlay::preparePanels();
  say(QStringLiteral("ready"));
  return app.exec();
}
