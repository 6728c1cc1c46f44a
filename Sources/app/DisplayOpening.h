#pragma once

#include <QString>

// While the application object opens the X display, the toolkit's messages
// are held back. When the display cannot be opened, the toolkit would write
// its notices and abort; instead the process writes `failure` alone and
// exits with status 1. Otherwise the held messages go out as they came when
// this ends. So a launch needs no connection of its own to the display just
// to find out beforehand. One at a time, on the main thread.
class DisplayOpening {
 public:
  explicit DisplayOpening(QString failure);
  ~DisplayOpening();
  DisplayOpening(const DisplayOpening&) = delete;
  DisplayOpening& operator=(const DisplayOpening&) = delete;
};
