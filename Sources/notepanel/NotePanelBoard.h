#pragma once

// What the note panel asks of the board: a project's recent kesps (to attach
// to), a project's tag list, and a new project. The live board answers
// through the board client; tests script a fake. Every answer comes on the
// main thread, as a value or an error whose message the panel shows.

#include "boardclient/API.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class NotePanelBoard {
 public:
  virtual ~NotePanelBoard() = default;

  // The open, backlog and ready-to-check kesps of a project, highest number first.
  virtual void recentNotes(const QString& project, std::function<void(Result<std::vector<RecentNote>>)> done) = 0;
  // Replaces the project's whole tag list; `done` gets the board's list after the change.
  virtual void setTags(const QString& project, const QStringList& tags,
                       std::function<void(Result<QStringList>)> done) = 0;
  // Adds the folder `path` as a project (named `name` when given); the
  // answer names the new project's `id`.
  virtual void addProject(const QJsonObject& body, std::function<void(Result<QJsonObject>)> done) = 0;
};

// The board program, through the board client.
std::shared_ptr<NotePanelBoard> liveNotePanelBoard();
