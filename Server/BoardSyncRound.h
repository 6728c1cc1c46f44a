#pragma once

// One round of one shared project's sync (BoardSync.h tells the whole).

#include "BoardSync.h"

// Sends what changed in `project` since the last round, takes in what others
// changed, and sets `state` to how it went.
void syncRound(Board& board, ProjectState& project, const SyncClient& client, const QString& cloud,
               BoardSync::State& state);
