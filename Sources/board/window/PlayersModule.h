#pragma once

// The kesp page's video players are built on the media toolkit, which with
// its sound and codec libraries costs a launch more than anything else it
// loads. They live in a module of their own, `lib/players.so` beside the
// program, opened at the first player a page asks for: a launch never loads
// the toolkit, and a missing module costs only the players.
//
// The module takes the program's own code and state from the program (the
// program exports what the module uses), so there is one board model, one
// set of page slots, one log.

#include "board/window/BoardDetailBlocks.h"
#include "media/MediaInfo.h"

#include <QPointF>

#include <functional>
#include <optional>

// What the module gives the program once opened.
struct PlayersModuleCalls {
  // The page's player blocks, in the page's own slots.
  DetailSlots pageSlots;
  // The board player under a point (global top-left points), or nothing.
  std::function<std::optional<MediaInfo>(QPointF)> ownVideoAt;
  // Mutes or unmutes every shown board player; true when one was set.
  std::function<bool(bool muted)> muteShown;
};

// The module's one entry, looked up by this name: fills `calls`.
extern "C" void ostrevin_players_open(PlayersModuleCalls* calls);
inline constexpr const char* kPlayersModuleEntry = "ostrevin_players_open";
// Where the module lies, from the program's own folder.
inline constexpr const char* kPlayersModulePath = "lib/players.so";
