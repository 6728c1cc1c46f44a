/*
 * Fills the caller's struct with the player blocks and two calls into BoardVideoRegistry; C
 * linkage keeps the entry's name findable.
 */
#include "board/window/PlayersModule.h"

#include "board/window/BoardDetailPlayers.h"
#include "media/BoardVideoRegistry.h"

extern "C" __attribute__((visibility("default"))) void ostrevin_players_open(PlayersModuleCalls* calls) {
  installPlayerBlocks(calls->pageSlots);
  calls->ownVideoAt = [](QPointF point) { return BoardVideoRegistry::snapshot(point); };
  calls->muteShown = [](bool muted) { return BoardVideoRegistry::setMuted(muted); };
}
