#pragma once

#include "platform/LargeMemory.h"
#include "platform/linux/X11.h"

#include <QImage>
#include <QRect>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::linux_x11 {

// A pass over `count` pixels from `from`, written to `to`.
using PixelPass = void (*)(const std::uint32_t* from, std::uint32_t* to, std::size_t count);

// Pictures of the root window that the X server writes straight into memory
// shared with it (MIT-SHM). A picture is handed out over its own segment, so
// nothing of ours copies the pixels again; the segment goes back to be
// written again once the last copy of the picture is gone. A few free
// segments, the biggest, are kept for the next pictures, the rest given back
// at once.
//
// On a 24-bit display the fourth byte of each pixel is the server's to fill
// (often 0), while the picture promises 0xff there. Where the server can draw
// into shared memory (shared pixmaps and Render), it copies the screen into
// the segment as 32-bit pixels with an opaque alpha, in its one pass over
// them; elsewhere it copies the pixels as they are and we set the byte after.
//
// A screen-sized segment kept for the next tap would be a second screen of
// memory beside the one a waiting overlay panel already shares with the
// server for its own drawing. So that memory, once adopted as the canvas,
// takes the display's picture while the panel waits hidden: the server
// writes the screen into it, and the picture handed out is a copy in memory
// of its own (LargeMemory, cheap to make fresh), so the panel may draw over
// the canvas at once. No segment of that size is then kept.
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

  // Whether the server itself makes the pictures of a 24-bit display opaque.
  bool opaqueByServer() const { return rootPicture_ != 0; }

  // Adopts `bytes` at `at`, memory that the connection `other` shares with
  // the server, as the canvas: `other` handed out the ids after `before` and
  // before `after`, one of them the segment of that memory. Each is tried
  // with a pixel of a known colour read through it, so only the segment whose
  // read lands at `at` is taken. False, and no canvas, when none is.
  // `leave` (when not null) is what a picture of the canvas's whole size
  // leaves in the canvas as it is copied out (see `canvasHolds`).
  bool adoptCanvas(xcb_connection_t* other, std::uint32_t before, std::uint32_t after, std::uint8_t* at,
                   std::size_t bytes, PixelPass leave = nullptr);
  // Whether the canvas at `at` may take pictures now: only while its owner
  // neither draws in it nor shows it. Taking it back waits for a picture
  // being read through it. Memory at another place is not the canvas (its
  // owner made new memory): the canvas is then dropped.
  void lendCanvas(const std::uint8_t* at, std::size_t bytes, bool lent);
  // Whether a canvas is adopted and lent now.
  bool canvasLent() const;
  // Whether the canvas at `at` holds `leave` of `picture`: the last picture
  // read through it, unchanged, with the canvas not lent again since.
  bool canvasHolds(const std::uint8_t* at, std::size_t bytes, const QImage& picture) const;

  // A picture through the canvas is likely in a moment: the memory it is
  // copied into is made now on a worker thread, since fresh memory can cost
  // tens of milliseconds here (the kernel making room for large pages). It
  // is kept for `kPreparedFor`, then given back unless a picture took it.
  void prepareCopy();
  // Whether memory made ahead waits for the next picture.
  bool copyPrepared();
  static constexpr auto kPreparedFor = std::chrono::seconds(3);
  // A picture waits at most this long for memory being made for it.
  static constexpr auto kPreparedWait = std::chrono::milliseconds(50);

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
  // Readies the server's opaque copy: the root as a Render source with the
  // windows on it, and the 32-bit format it is copied into.
  void prepareOpaqueCopy(bool sharedPixmaps);
  // The server's copy of `rect` into `s`, opaque; false when it failed.
  bool copyOpaque(const QRect& rect, const Segment& s, const std::function<void()>& meanwhile);
  std::optional<Segment> take(std::size_t bytes);
  void giveBack(const Segment& s);
  void release(const Segment& s);
  static void pictureGone(void* lent);
  // The picture of `rect` read through the canvas, in memory of its own;
  // null when the canvas is not lent, too small or the server refused.
  QImage grabThroughCanvas(const QRect& rect, bool padded, std::size_t bytes);
  // The server's copy of `rect` into `s` (opaque by the server when it can),
  // `meanwhile` run while it copies; false when it failed. `opaque` tells
  // whether the server made it opaque.
  bool copyInto(const QRect& rect, bool padded, const Segment& s, const std::function<void()>& meanwhile,
                bool* opaque);

  std::shared_ptr<XConnection> x_;
  std::mutex mutex_;
  std::vector<Segment> free_;
  // Render's picture of the root (0: the server does not make pictures opaque)
  // and its 32-bit format with alpha.
  std::atomic<std::uint32_t> rootPicture_{0};
  std::uint32_t argbFormat_ = 0;

  // The canvas: another connection's segment, never attached or detached by
  // us. Held while a picture is read through it.
  mutable std::mutex canvasMutex_;
  std::optional<Segment> canvas_;
  bool canvasLent_ = false;
  PixelPass canvasPass_ = nullptr;
  // The key (QImage::cacheKey) of the picture whose `canvasPass_` the canvas holds.
  std::optional<qint64> canvasLeftWith_;

  // Memory made ahead for the next picture through the canvas.
  std::mutex preparedMutex_;
  std::condition_variable preparedMade_;
  enum class Making { none, queued, underWay };
  Making making_ = Making::none;
  LargeMemory prepared_;
  std::uint64_t preparedRound_ = 0;  // the last making begun
  std::uint64_t expiredRound_ = 0;   // the last making whose time ran out
  // The memory made ahead, if it holds `bytes` (waiting for a making under way).
  LargeMemory takePrepared(std::size_t bytes);
};

// A 24-bit display leaves the fourth byte of each pixel to the server (often
// 0), while an RGB32 picture promises 0xff there: sets it, in place.
void makeOpaque(std::uint32_t* pixels, std::size_t count);
// The same, written to `to` as it is read from `from`.
void copyMadeOpaque(const std::uint32_t* from, std::uint32_t* to, std::size_t count);
// A screen's pixels copied from `from` to `to`, made opaque on the way when
// `opaque`, in parts side by side: on the way to a tap's first frame, where
// one thread alone moves memory at a third of the speed four do.
void copyPixels(const std::uint32_t* from, std::uint32_t* to, std::size_t count, bool opaque);
// The same, and `from` left holding `leave` of what was copied, in the same
// pass: each run is read from memory once.
void copyPixelsLeaving(std::uint32_t* from, std::uint32_t* to, std::size_t count, bool opaque, PixelPass leave);

}  // namespace platform::linux_x11
