// The note panel alone on a desktop, for tests: opens beside the point given
// on the command line, loads its projects from the board named by the
// environment, and reports on standard output what happens ("ready", the
// chosen project, the hint, and the NoteInput handed over). Commands on
// standard input: "new-project", "geometry", "quit".
#include "capture/API.h"
#include "notepanel/NotePanel.h"
#include "platform/Defaults.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

void say(const QString& line) {
  std::fputs((line + "\n").toUtf8().constData(), stdout);
  std::fflush(stdout);
}

QString geometry(const QWidget* w) {
  const QRect g = w->geometry();
  return QStringLiteral("%1 %2 %3 %4").arg(g.x()).arg(g.y()).arg(g.width()).arg(g.height());
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QStringList at = args.value(1, "200,200").split(',');
  const QPointF point(at.value(0).toDouble(), at.value(1).toDouble());
  const QString info = args.value(2, "Probe");
  const QString cwd = args.value(3);
  // What the application registers at launch.
  Defaults::standard().registerDefaults(QJsonObject{{"withShot", true}, {"withContext", true}});

  auto panel = std::make_unique<NotePanel>(point, info, std::make_pair(true, true), false, false);
  NotePanel* p = panel.get();
  auto load = [p, cwd] {
    API::ProjectsQuery query;
    if (!cwd.isEmpty()) query.cwd = cwd;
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
  p->onCancel = [] {
    say("cancelled");
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  p->onSave = [p](const NoteInput& input) {
    QJsonObject o{{"project", input.project}, {"text", input.text},       {"tag", input.tag},
                  {"shot", input.shot},       {"context", input.context}, {"priority", input.priority},
                  {"status", input.status},   {"pasted", input.pasted.size()}};
    if (input.attachTo) o["attachTo"] = *input.attachTo;
    say("saved " + QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
    p->close();
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
  };
  p->panel->show();
  p->panel->raise();
  p->panel->activateWindow();
  p->text->setFocus();
  load();
  QTimer::singleShot(300, p->panel, [p] { say("ready " + geometry(p->panel)); });

  QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
    char buffer[256];
    const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer - 1);
    if (n <= 0) {
      input.setEnabled(false);
      return;
    }
    for (const QString& line : QString::fromUtf8(buffer, static_cast<int>(n)).split('\n', Qt::SkipEmptyParts)) {
      if (line == "new-project") p->startNewProject();
      else if (line == "geometry") say("geometry " + geometry(p->panel));
      else if (line == "tag") say("tag " + p->tag());
      else if (line == "quit") app.quit();
    }
  });
  return app.exec();
}
