#pragma once

#include "platform/Windows.h"

#include <QImage>

#include <cstdint>
#include <future>
#include <memory>
#include <thread>
#include <vector>

// The picture of every display, taken on a thread of its own from the moment
// a kesp starts. Without a compositing manager the overlay paints these
// pictures under its panels; taking them while the snapshot is made spares
// the person that wait. Each picture is taken before any panel of ours shows.
class DisplayPictures {
 public:
  // Starts taking a picture of each of `displays` (leaving out the windows
  // of the `excluded` processes where the backend can).
  static std::shared_ptr<DisplayPictures> start(std::vector<platform::DisplayInfo> displays,
                                                std::vector<std::int32_t> excluded);
  // Waits for the pictures still being taken.
  ~DisplayPictures();
  DisplayPictures(const DisplayPictures&) = delete;
  DisplayPictures& operator=(const DisplayPictures&) = delete;

  // The displays the pictures show, as they were when asked for.
  const std::vector<platform::DisplayInfo>& displays() const { return displays_; }
  // Whether they are still the displays of `now` (same ones, places, sizes and scales).
  bool fit(const std::vector<platform::DisplayInfo>& now) const;
  // Waits until every picture is taken.
  void wait() const;
  // Waits for the pictures and hands them over: one per display, in the
  // order of `displays()`, a null image where one could not be taken.
  // Empty when taken already.
  std::vector<QImage> take();

 private:
  DisplayPictures(std::vector<platform::DisplayInfo> displays);

  const std::vector<platform::DisplayInfo> displays_;
  std::future<std::vector<QImage>> pictures_;
  std::thread worker_;
};
