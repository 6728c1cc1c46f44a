#pragma once

#include "platform/linux/X11.h"

#include <QImage>
#include <QRect>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::linux_x11 {

// Pictures of the root window that the X server writes straight into memory
// shared with it (MIT-SHM). A picture is handed out over its own segment, so
// nothing of ours copies the pixels again; the segment goes back to be
// written again once the last copy of the picture is gone. A few free
// segments are kept for the next pictures, the rest given back at once.
class X11ShmPictures : public std::enable_shared_from_this<X11ShmPictures> {
 public:
  // Null when the server cannot share memory with us (a remote display, no
  // MIT-SHM).
  static std::shared_ptr<X11ShmPictures> open(std::shared_ptr<XConnection> x);
  ~X11ShmPictures();
  X11ShmPictures(const X11ShmPictures&) = delete;
  X11ShmPictures& operator=(const X11ShmPictures&) = delete;

  // `rect` of the root window (inside it) as a Format_RGB32 picture, made
  // opaque when the display is `padded` (24 bits in 32); null when the
  // server refused.
  QImage grab(const QRect& rect, bool padded);

  // Free segments kept for later pictures.
  static constexpr std::size_t kKeptFree = 2;

 private:
  struct Segment {
    std::uint32_t seg = 0;
    void* addr = nullptr;
    std::size_t size = 0;
  };
  struct Lent {
    std::shared_ptr<X11ShmPictures> pool;
    Segment segment;
  };
  explicit X11ShmPictures(std::shared_ptr<XConnection> x) : x_(std::move(x)) {}
  std::optional<Segment> take(std::size_t bytes);
  void giveBack(const Segment& s);
  void release(const Segment& s);
  static void pictureGone(void* lent);

  std::shared_ptr<XConnection> x_;
  std::mutex mutex_;
  std::vector<Segment> free_;
};

// A 24-bit display leaves the fourth byte of each pixel to the server (often
// 0), while an RGB32 picture promises 0xff there: sets it, in place.
void makeOpaque(std::uint32_t* pixels, std::size_t count);

}  // namespace platform::linux_x11
