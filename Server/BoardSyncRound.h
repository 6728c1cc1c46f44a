#pragma once

// One round of one shared project's sync (BoardSync.h tells the whole).

#include "BoardSync.h"

// Sends what changed in `project` since the last round, takes in what others
// changed, and sets `state` to how it went. Without `look` the kesps are not
// looked through for changes (nothing on the board changed since the last
// look), and only what waits goes up. True when the kesps were looked at and
// what was found is kept for sending. `progress` is told the state whenever
// what is still to send changes during the round.
bool syncRound(Board& board, ProjectState& project, const SyncClient& client, const QString& cloud,
               BoardSync::State& state, bool look,
               const std::function<void(const BoardSync::State&)>& progress = {});

// Sets aside a block of numbers for this board's new kesps in `project`
// when it has few left; true when it has them.
bool syncNumbers(Board& board, ProjectState& project, const SyncClient& client, const QString& cloud,
                 BoardSync::State& state);
