#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// What a desktop video player says about what it shows, read over its
// scripting interface (MPRIS on the session bus on Linux).
struct PlayerReading {
  QString name;                   // the player's name on the bus
  QString identity;               // the player's own name ("VLC media player", "mpv")
  std::optional<double> position;  // seconds
  std::optional<double> length;    // seconds
  std::optional<QString> url;      // the address of what it plays
  std::optional<QString> status;   // "Playing", "Paused" or "Stopped"
};

// The desktop players that can be asked where they are. Any thread may call;
// every call is bounded by a short time-out and answers nothing on failure.
class MediaBus {
 public:
  virtual ~MediaBus() = default;
  // The names of the players that the process `pid` runs, in the bus's order.
  virtual std::vector<QString> playersOf(std::int32_t pid) = 0;
  // Whether a player answers under `name` now.
  virtual bool hasName(const QString& name) = 0;
  virtual std::optional<PlayerReading> read(const QString& name) = 0;

  static MediaBus& shared();
  // Installs `b` (not owned); nullptr restores the empty service.
  static void install(MediaBus* b);
};

}  // namespace platform
