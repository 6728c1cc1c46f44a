#pragma once

// The board's project registry: the projects ("projects.json" in the data
// folder) with their folders and older ids, what saves taught the project
// guess, and the default project. It has a lock of its own, taken before a
// project's lock when both are needed and never while one is held.

#include "BoardEvents.h"
#include "BoardKesps.h"
#include "BoardResult.h"

#include <QJsonArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <mutex>
#include <optional>

// Why the folder `dir` could not be made: a place the board may not write in
// is the request's fault (403, naming that place), anything else the board's.
BoardError cannotMakeFolder(const QString& dir);

// One project as the board's own pages and housekeeping go through them.
struct ProjectRef {
  QString id;
  QString name;
  std::shared_ptr<ProjectState> state;
};

struct ProjectInput {
  QString path;
  std::optional<QString> name;
  // The id the project must have (the board's own projects); it is given
  // only when no project holds it.
  std::optional<QString> id;
};

struct AddedProject {
  QString id;
  QString name;
  QString dir;
  bool existed = false;
};

struct GuessInput {
  QString app, cwd, file, title, url;
};

struct RememberInput {
  QString id, app, url, title, cwd;
};

class BoardRegistry {
 public:
  // Reads the registry of `dataFolder`. `events` may be null (the command
  // line working on the data directly); `kesps` reads and names a project's
  // kesps folder.
  BoardRegistry(QString dataFolder, EventHub* events, BoardKesps& kesps);
  BoardRegistry(const BoardRegistry&) = delete;
  BoardRegistry& operator=(const BoardRegistry&) = delete;

  QString spacesFolder() const { return dataFolder_ + QStringLiteral("/spaces"); }

  // The projects as the project list sends them, in registry order.
  QJsonArray projectList();
  // A project by its id in either form (percent-decoded by the caller) or by
  // one of its older ids; nothing when unknown.
  std::shared_ptr<ProjectState> project(const QString& idOrAlias);
  // The project's display name.
  QString projectName(const QString& id);
  Result<AddedProject> addProject(const ProjectInput& input);
  Status removeProject(const QString& idOrAlias);
  Status remember(const RememberInput& input);
  std::optional<QString> guess(const GuessInput& input);
  std::optional<QString> defaultProject();
  // The registered projects, in registry order.
  QList<ProjectRef> projectRefs();
  // Every project whose kesps were asked for, registered or since removed.
  QList<std::shared_ptr<ProjectState>> loadedStates();
  // What the board tells the person about the registry since it started:
  // the projects it recovered from a damaged project list.
  std::optional<QString> notice();
  // A kesp was saved in project `id`: it becomes the default project.
  void keepAsDefault(const QString& id);

  // A folder name from a project's name: lower case, runs of anything but
  // letters and digits as one "-", "notes" when nothing is left.
  static QString slug(const QString& name);

 private:
  struct Registered {
    QString id;
    QString name;
    QString dir;  // the notes folder
    QStringList aliases;
    QString added;
  };
  struct Learned {
    QString id, app, url, title, cwd, time;
  };

  void load();
  // The projects, what was learned and the default of a project list.
  void readDocument(const QJsonObject& doc);
  void readProject(const QJsonObject& o);
  // The last good copy of the project list, written when its projects change.
  void writeLastGood(const QJsonObject& doc);
  // A damaged project list: the projects of its last good copy, those the
  // damaged list still holds and those whose notes folders say who they
  // are, registered again.
  void recover(const QByteArray& damaged, const QString& why);
  Status saveLocked();
  void raise(const QJsonObject& event);
  std::shared_ptr<ProjectState> stateLocked(const Registered& r);
  const Registered* findLocked(const QString& idOrAlias) const;
  QStringList projectUrlsLocked(const QString& id) const;

  const QString dataFolder_;
  EventHub* events_;
  BoardKesps& kesps_;
  std::mutex mutex_;
  QList<Registered> registry_;
  QList<Learned> learned_;
  std::optional<QString> default_;
  QString notice_;
  QJsonArray lastGood_;  // the projects of the last good copy
  std::map<QString, std::shared_ptr<ProjectState>> states_;
};
