// The note panel alone on a desktop, for tests: opens beside the point given
// on the command line, loads its projects from the board named by the
// environment, and reports on standard output what happens ("ready", the
// chosen project, the hint, and the NoteInput handed over). Commands on
// standard input: "new-project", "geometry", "save-bar" (shows the bar a save
// brings up), "quit"; "talk" gives the panel a
// finished talk of three moments, and "head", "close-up N", "words N" and
// "viewer" report where the strip's parts are and what the viewer shows.
#include "app/SaveBar.h"
#include "boardclient/API.h"
#include "notepanel/NotePanel.h"
#include "notepanel/FrameViewer.h"
#include "notepanel/PickRow.h"
#include "notepanel/TalkStrip.h"
#include "platform/Defaults.h"
#include "platform/Panels.h"
#include "platform/linux/X11Panels.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

// Each report is flushed at once: when standard output is a pipe it is buffered in blocks, and a
// driver waiting for "ready" would otherwise see nothing until the buffer fills or the program
// ends.
void say(const QString& line) {
  std::fputs((line + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}

// A recorder whose stop hands over a made-up talk of three moments.
class TalkRecorderStandIn final : public NotePanelRecorder {
 public:
  bool busy() override { return false; }
  void takeOver(std::function<void(const QString&, bool)>) override {}
  // A discarded stop returns without calling done. Otherwise done runs from a zero timer, so the
  // caller gets its talk only after stop has returned and the event loop has turned.
  void stop(bool discard, std::function<void(std::optional<TalkResult>)> done) override {
    if (discard) return;
    QTimer::singleShot(0, qApp, [done] { done(talk()); });
  }
  static TalkResult talk() {
    TalkResult t;
    t.seconds = 14;
    t.words = 12;
    t.voice = true;
    t.displayFrame = QRectF(0, 0, 1280, 720);
    const char* said[] = {"this button does nothing", "the menu opens twice", "and the list is empty"};
    const QColor colours[] = {QColor(200, 60, 60), QColor(60, 160, 60), QColor(60, 80, 200), QColor(200, 160, 40)};
    // The moments run 0 to 3, 4 to 7 and 8 to 11 seconds, leaving a second between neighbours.
    for (int m = 0; m < 3; ++m) {
      TalkMoment moment;
      moment.t = m * 4;
      moment.end = m * 4 + 3;
      moment.said = QString::fromLatin1(said[m]);
      moment.pointed = {QStringLiteral("button Item %1 at x 10, y 10").arg(m + 1)};
      moment.kind = QStringLiteral("click");
      t.moments.push_back(moment);
    }
    // Four frames at 0.5, 3.5, 6.5 and 9.5 seconds are shared among three moments: frames 0 and 1
    // go to moment 0, frame 2 to moment 1 and frame 3 to moment 2. Frame 1 falls just after moment
    // 0 ends at 3, hence its "after".
    for (int i = 0; i < 4; ++i) {
      TalkFrame f;
      f.t = i * 3 + 0.5;
      f.why = i == 1 ? QStringLiteral("after") : QStringLiteral("click");
      f.moment = i == 0 ? 0 : i - 1;
      QImage picture(640, 360, QImage::Format_RGB32);
      picture.fill(colours[i]);
      QPainter painter(&picture);
      painter.setPen(Qt::white);
      painter.setFont(QFont(QString(), 80));
      painter.drawText(picture.rect(), Qt::AlignCenter, QString::number(i + 1));
      f.image = picture;
      t.frames.push_back(f);
      // The link is kept both ways, the frame holding its moment's index and the moment listing
      // the frame's. Moments must therefore be filled before this loop, and both lists keep their
      // order.
      t.moments[static_cast<std::size_t>(f.moment)].frames.push_back(i);
    }
    return t;
  }
};

// Global coordinates, so that a driver can aim the pointer at the widget wherever the panel
// stands.
QString centre(const QWidget* w) {
  const QPoint c = w->mapToGlobal(w->rect().center());
  return QStringLiteral("%1 %2").arg(c.x()).arg(c.y());
}

// Qt leaves any window frame out of geometry(), and for a top-level window the position is on the
// desktop.
QString geometry(const QWidget* w) {
  const QRect g = w->geometry();
  return QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  // Missing arguments fall back through value(): no point means 200,200, and a part that is absent
  // or not a number becomes 0, so "300" alone gives (300, 0).
  const QStringList at = args.value(1, "200,200").split(',');
  const QPointF point(at.value(0).toDouble(), at.value(1).toDouble());
  const QString info = args.value(2, "Probe");
  const QString cwd = args.value(3);
  // What the application registers and applies at launch.
  Defaults::standard().registerDefaults(QJsonObject{{"withShot", true}, {"withContext", true}});
  Theme::applyAppearance();
  // The window server's side of our panels, as the application installs it.
  const auto panels = platform::linux_x11::makeX11Panels();
  // Only a raw pointer is passed on; `panels` keeps ownership. Being declared before the note
  // panel, it is destroyed after it.
  platform::Panels::install(panels.get());

  std::optional<QImage> shot;
  QRectF shotFrame;
  std::optional<Picked> pick;
  // The fourth argument describes a pick as "element|x,y,w,h". For example "Save|10,20,80,30"
  // gives the element "Save", that rectangle, and the point (50, 35) at its centre.
  if (args.size() > 4) {
    const QStringList parts = args[4].split('|');
    const QStringList r = parts.value(1).split(',');
    Picked picked;
    picked.kind = Picked::Kind::point;
    picked.element = parts.value(0);
    picked.rect = QRectF(r.value(0).toDouble(), r.value(1).toDouble(), r.value(2).toDouble(), r.value(3).toDouble());
    picked.point = picked.rect->center();
    pick = picked;
    // The screen is grabbed before the panel is built, so the panel is not in its own picture.
    // Without a primary screen the shot stays empty, but the pick is still shown.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      shot = screen->grabWindow(0).toImage();
      shotFrame = screen->geometry();
    }
  }

  auto panel = std::make_unique<NotePanel>(point, info, std::make_pair(true, true), false, false);
  NotePanel* p = panel.get();
  // Used both for the first load below and for the panel's reload. An empty cwd is left out of the
  // query instead of being sent as an empty string.
  auto load = [p, cwd] {
    API::ProjectsQuery query;
    if (!cwd.isEmpty()) query.cwd = cwd;
    // A failure shows on the panel and is reported as "hint", with no "project=" line. On success
    // the projects are set first, because the line reports what the panel then has chosen; no
    // choice gives an empty name.
    API::projects(query, [p](Result<API::ProjectList> reply) {
      if (!reply.ok()) {
        p->showHint(reply.error().message, Theme::red);
        say("hint " + reply.error().message);
        return;
      }
      p->setProjects(reply.value().projects, reply.value().guess);
      say("project=" + p->project().value_or(QString()));
    });
  };
  p->onReload = load;
  // Quitting is put off to the next turn of the event loop, so the panel's code that made this
  // call can finish first.
  p->onCancel = [] {
    say("cancelled");
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  // The report carries counts in place of pictures and moments. "moments", "edited" and "keep"
  // appear only when a talk came with the note, and "edited" looks at the first moment alone.
  p->onSave = [p](const NoteInput& input) {
    QJsonObject o{{"project", input.project}, {"text", input.text},       {"tag", input.tag},
                  {"shot", input.shot},       {"context", input.context}, {"priority", input.priority},
                  {"status", input.status},   {"pasted", static_cast<qint64>(input.pastedPictures.size())}};
    if (input.attachTo) o["attachTo"] = *input.attachTo;
    if (input.talk) {
      o["moments"] = static_cast<qint64>(input.talk->moments.size());
      o["edited"] = input.talk->moments.empty() ? QString() : input.talk->moments[0].edited.value_or(QString());
      o["keep"] = static_cast<qint64>(input.talkKeep.size());
    }
    // Compact JSON holds no line breaks, so the whole report stays one line for a driver that
    // reads line by line.
    say("saved " + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    p->close();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  if (pick) p->showPick(shot, shotFrame, *pick);
  p->panel->show();
  p->panel->raise();
  p->panel->activateWindow();
  p->text->setFocus();
  load();
  // The window system places a window some time after show(), so the geometry is read 300 ms
  // later. With the panel as context, the timer is dropped if the panel is destroyed first.
  QTimer::singleShot(300, p->panel, [p] { say("ready " + geometry(p->panel)); });

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    // A command has to arrive whole within one read of at most 255 bytes, since no partial line is
    // carried over. Several commands in one read are run in turn.
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
    // At the end of input the descriptor stays readable and the notifier would fire without pause,
    // so it is turned off. The panel itself goes on running.
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    for (const QString& line : QString::fromUtf8(buffer, static_cast<int>(n)).split('\n', Qt::SkipEmptyParts)) {
      if (line == "new-project") p->startNewProject();
      else if (line == "prio-menu") QTimer::singleShot(0, p, [p] { p->openPriorityMenu(); });
      else if (line == "attach-menu") QTimer::singleShot(0, p, [p] { p->openAttachMenu(); });
      else if (line == "state")
        say(QStringLiteral("state priority=%1 status=%2 save=%3 attach=%4")
                .arg(p->priority())
                .arg(p->status(), p->saveButton->title())
                .arg(p->attachTo().value_or(0)));
      else if (line == "fold" && p->pickRow) {
        const QPoint c = p->pickRow->fold->mapToGlobal(p->pickRow->fold->rect().center());
        say(QStringLiteral("fold %1 %2 %3").arg(c.x()).arg(c.y()).arg(p->pickRow->head->text()));
      } else if (line.startsWith("thumb ") && p->pickRow) {
        // "saved" needs both a thumb that is not hidden and a successful write to the path after
        // "thumb "; otherwise the answer is "hidden".
        const bool saved = !p->pickRow->thumb->isHidden() && p->pickRow->thumb->grab().save(line.mid(6), "PNG");
        say(QStringLiteral("thumb %1 %2").arg(saved ? "saved" : "hidden").arg(p->pickRow->height()));
      }
      else if (line == "geometry") say("geometry " + geometry(p->panel));
      else if (line == "save-bar") {
        QWidget* bar = SaveBar::show(QStringLiteral("Saved to Alpha as KESP-1"), true, false, {});
        say("save-bar " + geometry(bar));
      }
      else if (line == "talk") {
        p->recorder = std::make_shared<TalkRecorderStandIn>();
        p->adoptTalk();
        QTimer::singleShot(0, p, [p] {
          QTimer::singleShot(0, p, [p] { say("talk " + centre(p->talkStrip->head)); });
        });
      } else if (line == "head") {
        say("head " + centre(p->talkStrip->head) + " " + p->talkStrip->head->axTitle());
      } else if (line.startsWith("close-up ")) {
        // The number is looked up as a key, not a position, so a missing one is reported as
        // "hidden", like a thumb that exists but is not visible.
        const auto t = p->talkStrip->thumbs.find(line.mid(9).toInt());
        say("close-up " + (t != p->talkStrip->thumbs.end() && t->second->isVisible() ? centre(t->second) : "hidden"));
      } else if (line.startsWith("words ")) {
        // The range is tested before the row is touched, so a number past the last row also
        // answers "hidden".
        const std::size_t n = line.mid(6).toUInt();
        say("words " + (n < p->talkStrip->rows.size() && p->talkStrip->rows[n]->isVisible()
                             ? centre(p->talkStrip->rows[n]->words)
                             : QStringLiteral("hidden")));
      } else if (line == "viewer") {
        // There may be no viewer yet: the answer is then open=0, i=-1 and active=0. The panel's
        // own activity is reported beside it to show which of the two windows has the focus.
        FrameViewer* v = p->talkStrip->viewer;
        say(QStringLiteral("viewer open=%1 i=%2 active=%3 panel-active=%4")
                .arg(v && v->panel->isVisible() ? 1 : 0)
                .arg(v ? v->i : -1)
                .arg(v && v->panel->isActiveWindow() ? 1 : 0)
                .arg(p->panel->isActiveWindow() ? 1 : 0));
      }
      else if (line == "tag") say("tag " + p->tag());
      else if (line == "note") say("note " + p->text->toPlainText());
      else if (line == "quit") app.quit();
    }
  });
  return app.exec();
}
