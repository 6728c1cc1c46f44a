#pragma once

#include <QString>

namespace platform {

// The video player the desktop uses for a kind of file.
class DesktopPlayer {
 public:
  virtual ~DesktopPlayer() = default;

  // Asks the desktop's player to open the local video at `path` and moves
  // it to `seconds`. True once the player was asked to open the file (the
  // move is tried but not promised); false when no file is at the path or
  // no player for it is installed. Blocks for a few seconds at most; call
  // it off the main thread.
  virtual bool openAt(const QString& path, double seconds) = 0;

  static DesktopPlayer& shared();
  // Installs `p` (not owned); nullptr restores the empty service.
  static void install(DesktopPlayer* p);
};

}  // namespace platform
