#pragma once

#include <QString>

namespace platform {

// The video player the desktop uses for a kind of file.
class DesktopPlayer {
 public:
  virtual ~DesktopPlayer() = default;

  // Asks the desktop's player to open the local video at `path`, moves it
  // to `seconds` and pauses it there. True once the player was asked to
  // open the file; false when no file is at the path or no player for it is
  // installed. `moved`, when given, tells whether the player showed the
  // moment: a player that cannot be moved shows the file from its start.
  // Blocks for some seconds at most; call it off the main thread.
  virtual bool openAt(const QString& path, double seconds, bool* moved = nullptr) = 0;

  static DesktopPlayer& shared();
  // Installs `p` (not owned); nullptr restores the empty service.
  static void install(DesktopPlayer* p);
};

}  // namespace platform
