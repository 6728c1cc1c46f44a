#pragma once

// The shared projects a person is in, held on their board. A project joined
// by invite (here or on another computer) becomes a project of this board,
// in a folder under the data folder, shared with the sync service's project
// so that its kesps, pictures and numbers come in by the rounds. The board's
// feedback project is tied to the sync service's feedback project, so that
// a signed-in tester's reports reach the people who read them.
//
// A project of the service is made here once: a person who removes it from
// the board keeps it removed (the data folder's "sync-joined.json" lists
// what was made), until they join it again.

#include "Board.h"

#include <QJsonObject>
#include <QString>

#include <chrono>
#include <optional>

namespace boardsyncjoin {

using namespace std::chrono_literals;

// How long the board waits for the sync service's list of projects.
constexpr std::chrono::milliseconds kListTimeout = 15s;

// A project just joined at the sync service that the person wants in a folder
// of their choosing rather than under the data folder.
struct ChosenFolder {
  QString cloudProject;
  QString folder;
};

// Checks and makes the chosen folder: an absolute path whose notes folder
// the board may write, holding no kesps yet. The error says why not.
Result<QString> prepareChosenFolder(const QString& path);

// The reply of the feedback request: `shared` (the feedback project is
// synced), `role` or `why`, `id` (the local feedback project), and
// `attached`: each local project tied to a project of the sync service,
// {cloudProject, id, name}; `folderWhy` when the chosen folder could not
// take the project after all. `feedbackId` is the local feedback project, which
// exists.
// With `chosen`, that project is made in its folder, even when it was made
// and removed before (joining again brings it back).
QJsonObject attachJoined(Board& board, const QString& feedbackId, const std::optional<ChosenFolder>& chosen = {});

// A folder name for a project of the service named `name`: its letters,
// digits, ".", "_" and "-", other runs as one "-", without a leading dot,
// never empty, at most 60 characters.
QString folderName(const QString& name);

}  // namespace boardsyncjoin
