#pragma once

#include "BoardEvents.h"
#include "BoardStore.h"

// What every request handler works with: the store and the event stream.
struct Board {
  BoardStore& store;
  EventHub& events;
};
