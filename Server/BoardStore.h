#pragma once

// The board's storage. The data folder holds the project registry
// "projects.json", "me.json", and the named projects under "spaces"; each
// project keeps its kesps in the "notes" folder of its own folder.
//
// The store has three parts, each with its own lock, and a route names the
// part it touches:
// - the project registry (projects, the guess, the default project):
//   BoardRegistry.h, the registry lock;
// - the kesps and settings of one project: BoardKesps.h, that project's
//   lock;
// - housekeeping over every project (sizes, pruning, index files, the
//   background loading, what a stopped board left): BoardHousekeeping.h,
//   the housekeeping lock, then each project's lock in turn.
// This class only holds the three together, and who "you" is.

#include "BoardEvents.h"
#include "BoardHousekeeping.h"
#include "BoardKesps.h"
#include "BoardRegistry.h"

#include <QJsonObject>
#include <QString>

class BoardStore {
 public:
  // `events` may be null (the command line working on the data directly).
  explicit BoardStore(QString dataFolder, EventHub* events = nullptr);
  BoardStore(const BoardStore&) = delete;
  BoardStore& operator=(const BoardStore&) = delete;

  const QString& dataFolder() const { return dataFolder_; }
  // Who "you" is in records made by this computer's user.
  QJsonObject you() const;

  BoardRegistry& registry() { return registry_; }
  BoardKesps& kesps() { return kesps_; }
  BoardHousekeeping& housekeeping() { return housekeeping_; }

 private:
  const QString dataFolder_;
  // When this store began, in ns since 1970.
  const qint64 startedNs_;
  const QJsonObject me_;
  BoardRegistry registry_;
  BoardKesps kesps_;
  // Last, so that it ends first: its background work stops and the index
  // files are written while the registry and the kesps are still there.
  BoardHousekeeping housekeeping_;
};
