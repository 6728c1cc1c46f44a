#pragma once

#include "BoardEvents.h"
#include "BoardStore.h"

class BoardSync;

// What every request handler works with: the store, by the part a request
// touches (the project registry, the kesps of a project, housekeeping over
// every project), and the event stream.
struct Board {
  Board(BoardStore& s, EventHub& e)
      : store(s), registry(s.registry()), kesps(s.kesps()), housekeeping(s.housekeeping()), events(e) {}
  BoardStore& store;
  BoardRegistry& registry;
  BoardKesps& kesps;
  BoardHousekeeping& housekeeping;
  EventHub& events;
  // The sync with the sync service; null where the board does not serve
  // (the command line working on the data directly).
  BoardSync* sync = nullptr;
};
