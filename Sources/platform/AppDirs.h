#pragma once

#include <QString>

// The application's own folders: the folder "ostrevin" inside a standard user
// folder. Not created here; each caller creates what it writes into.
namespace AppDirs {

enum class Kind {
  ApplicationSupport,  // $XDG_DATA_HOME/ostrevin (talks)
  Caches,              // $XDG_CACHE_HOME/ostrevin (replay, media)
  Config,              // $XDG_CONFIG_HOME/ostrevin (defaults)
  State,               // $XDG_STATE_HOME/ostrevin (the board log)
};

QString dir(Kind kind);

// Makes `folder` (one of the folders above, or a folder inside one) when it
// is missing, readable by its owner alone, as what the application keeps
// there (logs, its instance socket) names the user's work. False when it
// cannot be made.
bool makePrivate(const QString& folder);

}  // namespace AppDirs
