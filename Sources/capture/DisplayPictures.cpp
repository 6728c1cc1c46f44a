/*
 * Takes one picture of each display on a separate thread and hands the set over once. start
 * launches the thread, fit tells whether the displays are still the same, and take waits for the
 * pictures and gives them up through a future. The destructor joins the thread, so dropping the
 * object can block until the last picture is taken.
 */
#include "capture/DisplayPictures.h"

#include "platform/Screenshots.h"

#include <utility>

DisplayPictures::DisplayPictures(std::vector<platform::DisplayInfo> displays) : displays_(std::move(displays)) {}

std::shared_ptr<DisplayPictures> DisplayPictures::start(std::vector<platform::DisplayInfo> displays,
                                                        std::vector<std::int32_t> excluded) {
  std::shared_ptr<DisplayPictures> p(new DisplayPictures(std::move(displays)));
  std::packaged_task<std::vector<QImage>()> shoot([displays = p->displays_, excluded = std::move(excluded)] {
    std::vector<QImage> pictures;
    pictures.reserve(displays.size());
    for (const platform::DisplayInfo& d : displays) {
      const platform::Shot shot = platform::Screenshots::shared().shootDisplay(d.id, excluded, d.frame.size().toSize());
      pictures.push_back(shot.ok() ? shot.image : QImage());
    }
    return pictures;
  });
  p->pictures_ = shoot.get_future();
  p->worker_ = std::thread(std::move(shoot));
  return p;
}

DisplayPictures::~DisplayPictures() {
  if (worker_.joinable()) worker_.join();
}

bool DisplayPictures::fit(const std::vector<platform::DisplayInfo>& now) const {
  if (now.size() != displays_.size()) return false;
  for (std::size_t i = 0; i < now.size(); ++i) {
    if (now[i].id != displays_[i].id || now[i].frame != displays_[i].frame || now[i].scale != displays_[i].scale) return false;
  }
  return true;
}

void DisplayPictures::wait() const {
  // Taking the pictures leaves the future invalid, so a wait after that returns at once.
  if (pictures_.valid()) pictures_.wait();
}

std::vector<QImage> DisplayPictures::take() {
  if (!pictures_.valid()) return {};
  return pictures_.get();
}
