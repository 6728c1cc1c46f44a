#include "platform/linux/X11ShmPictures.h"

#include "platform/LargeImage.h"
#include "platform/MainQueue.h"
#include "platform/WorkPool.h"

#include <xcb/render.h>
#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <QThreadPool>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace platform::linux_x11 {

void copyMadeOpaque(const std::uint32_t* from, std::uint32_t* to, std::size_t count) {
  // Whole blocks of a fixed size let the compiler use vector instructions:
  // one pass over memory the server has just written.
  constexpr std::size_t kBlock = 8;
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    std::uint32_t block[kBlock];
    std::memcpy(block, from + i, sizeof block);
    for (std::size_t k = 0; k < kBlock; ++k) block[k] |= 0xff000000u;
    std::memcpy(to + i, block, sizeof block);
  }
  for (; i < count; ++i) to[i] = from[i] | 0xff000000u;
}

void makeOpaque(std::uint32_t* pixels, std::size_t count) {
  // In place: each block is read whole before it is written back.
  copyMadeOpaque(pixels, pixels, count);
}

namespace {

// `part(at, n)` over `count` pixels, in pieces shared out between the
// calling thread and helpers from the work pool. Each piece is claimed by
// whoever comes to it first, and the caller claims pieces too, so it never
// waits for a helper that has not started (on a busy machine a thread may
// be scheduled milliseconds late, and a new thread costs its making): at
// worst it copies everything itself, and it waits only for pieces a helper
// is copying now.
template <class Part>
void inParts(std::size_t count, const Part& part) {
  constexpr std::size_t kHelpers = 3;
  // Pieces short enough that the last one a helper copies holds the caller
  // up for little, of whole cache lines.
  constexpr std::size_t kPieces = 32;
  // Below this many pixels sharing the work costs more than it saves.
  constexpr std::size_t kSideBySide = 256 * 1024;
  if (count < kSideBySide) return part(0, count);
  struct Shared {
    std::function<void(std::size_t, std::size_t)> part;
    std::size_t count = 0, each = 0, pieces = 0;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable finished;
    std::size_t done = 0;  // under mutex
    // Copies pieces until none is left unclaimed.
    void work() {
      std::size_t copied = 0;
      for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < pieces; ++copied) {
        const std::size_t at = i * each;
        part(at, std::min(each, count - at));
      }
      if (copied == 0) return;
      std::lock_guard lock(mutex);
      done += copied;
      if (done == pieces) finished.notify_all();
    }
  };
  auto shared = std::make_shared<Shared>();
  shared->part = part;
  shared->count = count;
  shared->each = (count / kPieces + 15) & ~std::size_t(15);
  shared->pieces = (count + shared->each - 1) / shared->each;
  // A helper that comes late finds nothing left and touches no pixel: the
  // pieces are all claimed before the caller returns.
  for (std::size_t h = 0; h < kHelpers; ++h) workPool().start([shared] { shared->work(); });
  shared->work();
  std::unique_lock lock(shared->mutex);
  shared->finished.wait(lock, [&] { return shared->done == shared->pieces; });
}

void copyRun(const std::uint32_t* from, std::uint32_t* to, std::size_t n, bool opaque) {
  if (opaque) {
    copyMadeOpaque(from, to, n);
  } else {
    std::memcpy(to, from, n * sizeof *to);
  }
}

}  // namespace

void copyPixels(const std::uint32_t* from, std::uint32_t* to, std::size_t count, bool opaque) {
  inParts(count, [from, to, opaque](std::size_t at, std::size_t n) { copyRun(from + at, to + at, n, opaque); });
}

void copyPixelsLeaving(std::uint32_t* from, std::uint32_t* to, std::size_t count, bool opaque, PixelPass leave) {
  // Runs small enough to stay in the first-level cache: `leave` reads each
  // run of the copy where it was just written, not from memory again.
  static constexpr std::size_t kRun = 2048;
  inParts(count, [from, to, opaque, leave](std::size_t at, std::size_t n) {
    for (std::size_t k = at; k < at + n; k += kRun) {
      const std::size_t m = std::min(kRun, at + n - k);
      copyRun(from + k, to + k, m, opaque);
      leave(to + k, from + k, m);
    }
  });
}

std::shared_ptr<X11ShmPictures> X11ShmPictures::open(std::shared_ptr<XConnection> x) {
  // A request of an extension the server lacks would close the connection,
  // so the extension is asked about first.
  xcb_connection_t* c = x->get();
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!shm || !shm->present) return nullptr;
  Reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!v) return nullptr;
  std::shared_ptr<X11ShmPictures> pictures(new X11ShmPictures(std::move(x)));
  pictures->prepareOpaqueCopy(v->shared_pixmaps != 0);
  return pictures;
}

void X11ShmPictures::prepareOpaqueCopy(bool sharedPixmaps) {
  xcb_connection_t* c = x_->get();
  const xcb_screen_t* screen = x_->screen();
  if (!sharedPixmaps || screen->root_depth != 24) return;
  const xcb_query_extension_reply_t* render = xcb_get_extension_data(c, &xcb_render_id);
  if (!render || !render->present) return;
  Reply<xcb_render_query_version_reply_t> version(
      xcb_render_query_version_reply(c, xcb_render_query_version(c, 0, 11), nullptr));
  Reply<xcb_render_query_pict_formats_reply_t> formats(
      xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
  if (!version || !formats) return;
  // The copy writes blue, green, red, alpha in memory order: the picture's
  // own layout. The root's pixels must be laid out the same, alpha aside.
  const auto isRGB = [](const xcb_render_directformat_t& d) {
    return d.red_shift == 16 && d.red_mask == 0xff && d.green_shift == 8 && d.green_mask == 0xff && d.blue_shift == 0 &&
           d.blue_mask == 0xff;
  };
  std::uint32_t argb = 0;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem; xcb_render_pictforminfo_next(&it)) {
    const xcb_render_pictforminfo_t* f = it.data;
    if (f->type == XCB_RENDER_PICT_TYPE_DIRECT && f->depth == 32 && isRGB(f->direct) && f->direct.alpha_shift == 24 &&
        f->direct.alpha_mask == 0xff)
      argb = f->id;
  }
  std::uint32_t rootFormat = 0;
  for (auto s = xcb_render_query_pict_formats_screens_iterator(formats.get()); s.rem; xcb_render_pictscreen_next(&s)) {
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d)) {
      for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v)) {
        if (v.data->visual == screen->root_visual) rootFormat = v.data->format;
      }
    }
  }
  bool rootIsRGB = false;
  for (auto it = xcb_render_query_pict_formats_formats_iterator(formats.get()); it.rem; xcb_render_pictforminfo_next(&it)) {
    if (it.data->id == rootFormat) rootIsRGB = it.data->type == XCB_RENDER_PICT_TYPE_DIRECT && isRGB(it.data->direct);
  }
  if (!argb || !rootIsRGB) return;
  // Windows on the root are part of the picture, as they are of a GetImage.
  const std::uint32_t picture = xcb_generate_id(c);
  const std::uint32_t inferiors = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
  Reply<xcb_generic_error_t> err(xcb_request_check(
      c, xcb_render_create_picture_checked(c, picture, x_->root(), rootFormat, XCB_RENDER_CP_SUBWINDOW_MODE, &inferiors)));
  if (err) return;
  argbFormat_ = argb;
  rootPicture_ = picture;
}

bool X11ShmPictures::copyOpaque(const QRect& rect, const Segment& s, const std::function<void()>& meanwhile) {
  xcb_connection_t* c = x_->get();
  const auto width = static_cast<std::uint16_t>(rect.width());
  const auto height = static_cast<std::uint16_t>(rect.height());
  // A pixmap over the segment for the server to draw into; it and its
  // picture go at once, the segment stays.
  const std::uint32_t pixmap = xcb_generate_id(c);
  const std::uint32_t picture = xcb_generate_id(c);
  const xcb_void_cookie_t made = xcb_shm_create_pixmap_checked(c, pixmap, x_->root(), width, height, 32, s.seg, 0);
  const xcb_void_cookie_t pictured = xcb_render_create_picture_checked(c, picture, pixmap, argbFormat_, 0, nullptr);
  const xcb_void_cookie_t copied =
      xcb_render_composite_checked(c, XCB_RENDER_PICT_OP_SRC, rootPicture_, XCB_NONE, picture,
                                   static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()), 0, 0, 0, 0,
                                   width, height);
  xcb_render_free_picture(c, picture);
  xcb_free_pixmap(c, pixmap);
  xcb_flush(c);
  if (meanwhile) meanwhile();
  // One round trip: once the copy is answered for, the requests before it are too.
  Reply<xcb_generic_error_t> copyError(xcb_request_check(c, copied));
  Reply<xcb_generic_error_t> madeError(xcb_request_check(c, made));
  Reply<xcb_generic_error_t> pictureError(xcb_request_check(c, pictured));
  return !copyError && !madeError && !pictureError;
}

bool X11ShmPictures::copyInto(const QRect& rect, bool padded, const Segment& s, const std::function<void()>& meanwhile,
                              bool* opaque) {
  *opaque = false;
  if (padded && rootPicture_) {
    if (copyOpaque(rect, s, meanwhile)) {
      *opaque = true;
      return true;
    }
    // A server that refused once is not asked that way again.
    rootPicture_ = 0;
  }
  xcb_connection_t* c = x_->get();
  const xcb_shm_get_image_cookie_t cookie =
      xcb_shm_get_image(c, x_->root(), static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                        static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height()), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, s.seg, 0);
  xcb_flush(c);
  if (meanwhile) meanwhile();
  Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(c, cookie, nullptr));
  return r != nullptr;
}

X11ShmPictures::~X11ShmPictures() {
  // Pictures still out hold the pool, so only free segments are left here.
  for (const Segment& s : free_) release(s);
  if (const std::uint32_t picture = rootPicture_) xcb_render_free_picture(x_->get(), picture);
  xcb_flush(x_->get());
}

void X11ShmPictures::release(const Segment& s) {
  xcb_shm_detach(x_->get(), s.seg);
  ::shmdt(s.addr);
}

std::optional<X11ShmPictures::Segment> X11ShmPictures::take(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // The smallest free segment that holds the picture. One more than twice
    // its size is taken only while another free one holds the picture too: a
    // window's picture leaves the display's segment to the display's picture
    // that a tap takes next, but a spare one of that size serves windows of
    // any size without a new segment.
    auto best = free_.end();
    std::size_t holding = 0;
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->size < bytes) continue;
      ++holding;
      if (best == free_.end() || it->size < best->size) best = it;
    }
    if (best != free_.end() && (best->size <= 2 * bytes || holding > 1)) {
      const Segment s = *best;
      free_.erase(best);
      return s;
    }
    // Free segments too small for pictures of this size go.
    std::erase_if(free_, [&](const Segment& s) {
      if (s.size >= bytes) return false;
      release(s);
      return true;
    });
  }
  xcb_connection_t* c = x_->get();
  const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return std::nullopt;
  void* addr = ::shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    ::shmctl(id, IPC_RMID, nullptr);
    return std::nullopt;
  }
  const std::uint32_t seg = xcb_generate_id(c);
  Reply<xcb_generic_error_t> err(xcb_request_check(c, xcb_shm_attach_checked(c, seg, static_cast<std::uint32_t>(id), 0)));
  // Once the server holds it, the segment goes when the last user detaches.
  ::shmctl(id, IPC_RMID, nullptr);
  if (err) {
    ::shmdt(addr);
    return std::nullopt;
  }
  // Its pages are mapped now, once: the server fills the segment, and the
  // first reader of each picture over it (the overlay's paint) would
  // otherwise fault on every page of it.
  const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  auto* bytesOf = static_cast<volatile std::uint8_t*>(addr);
  for (std::size_t at = 0; at < bytes; at += pageSize) bytesOf[at] = 0;
  return Segment{seg, addr, bytes};
}

void X11ShmPictures::giveBack(const Segment& s) {
  std::size_t canvasBytes = 0;
  {
    std::lock_guard canvasLock(canvasMutex_);
    if (canvas_) canvasBytes = canvas_->size;
  }
  std::lock_guard lock(mutex_);
  // Pictures of about the canvas's size are read through it: no segment of
  // that size is kept beside it.
  if (canvasBytes && s.size * 2 >= canvasBytes) {
    release(s);
    xcb_flush(x_->get());
    return;
  }
  free_.push_back(s);
  if (free_.size() <= kKeptFree) return;
  // The biggest are kept: they serve pictures of any smaller size.
  const auto smallest = std::min_element(free_.begin(), free_.end(),
                                         [](const Segment& a, const Segment& b) { return a.size < b.size; });
  release(*smallest);
  free_.erase(smallest);
  xcb_flush(x_->get());
}

void X11ShmPictures::pictureGone(void* lent) {
  std::unique_ptr<Lent> l(static_cast<Lent*>(lent));
  l->pool->giveBack(l->segment);
}

QImage X11ShmPictures::grab(const QRect& rect, bool padded) {
  const std::size_t bytes = std::size_t(rect.width()) * std::size_t(rect.height()) * 4;
  if (bytes == 0) return {};
  if (QImage picture = grabThroughCanvas(rect, padded, bytes); !picture.isNull()) return picture;
  const std::optional<Segment> s = take(bytes);
  if (!s) return {};
  bool opaque = false;
  if (!copyInto(rect, padded, *s, {}, &opaque)) {
    giveBack(*s);
    return {};
  }
  if (padded && !opaque) makeOpaque(static_cast<std::uint32_t*>(s->addr), bytes / 4);
  auto lent = std::make_unique<Lent>(Lent{shared_from_this(), *s});
  QImage picture(static_cast<uchar*>(s->addr), rect.width(), rect.height(), rect.width() * 4, QImage::Format_RGB32,
                 &X11ShmPictures::pictureGone, lent.get());
  if (picture.isNull()) {
    giveBack(*s);
    return {};
  }
  (void)lent.release();  // the picture's clean-up owns it now
  return picture;
}

void X11ShmPictures::prepareCopy() {
  std::size_t bytes = 0;
  {
    std::lock_guard lock(canvasMutex_);
    if (!canvas_ || !canvasLent_) return;
    bytes = canvas_->size;
  }
  std::uint64_t round = 0;
  {
    std::lock_guard lock(preparedMutex_);
    // Memory made or being made serves; its time is not lengthened, so a
    // key pressed again and again never keeps it for long.
    if (making_ != Making::none || prepared_.size() >= bytes) return;
    making_ = Making::queued;
    round = ++preparedRound_;
  }
  const std::weak_ptr<X11ShmPictures> weak = weak_from_this();
  platform::workPool().start([weak, bytes, round] {
    {
      const std::shared_ptr<X11ShmPictures> self = weak.lock();
      if (!self) return;
      std::lock_guard lock(self->preparedMutex_);
      // A picture that came first did not wait for a job not yet begun.
      if (self->making_ != Making::queued || self->preparedRound_ != round) return;
      self->making_ = Making::underWay;
    }
    LargeMemory memory(bytes);
    const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    auto* bytesOf = reinterpret_cast<volatile std::uint8_t*>(memory.data());
    for (std::size_t at = 0; memory && at < bytes; at += pageSize) bytesOf[at] = 0;
    const std::shared_ptr<X11ShmPictures> self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lock(self->preparedMutex_);
      // Made after its time ran out: given back at once (below).
      if (self->expiredRound_ != round) self->prepared_ = std::move(memory);
      self->making_ = Making::none;
    }
    self->preparedMade_.notify_all();
  });
  platform::Scheduler::shared().after(std::chrono::duration_cast<Millis>(kPreparedFor), [weak, round] {
    const std::shared_ptr<X11ShmPictures> self = weak.lock();
    if (!self) return;
    LargeMemory unused;
    std::lock_guard lock(self->preparedMutex_);
    self->expiredRound_ = round;
    if (self->preparedRound_ == round) unused = std::move(self->prepared_);
  });
}

bool X11ShmPictures::copyPrepared() {
  std::lock_guard lock(preparedMutex_);
  return static_cast<bool>(prepared_);
}

LargeMemory X11ShmPictures::takePrepared(std::size_t bytes) {
  std::unique_lock lock(preparedMutex_);
  // Memory not begun yet is made by the picture itself; memory being made
  // is waited for, rather than made twice at once.
  if (making_ == Making::queued) making_ = Making::none;
  preparedMade_.wait_for(lock, kPreparedWait, [this] { return making_ == Making::none; });
  if (making_ != Making::none || prepared_.size() < bytes) return {};
  return std::move(prepared_);
}

QImage X11ShmPictures::grabThroughCanvas(const QRect& rect, bool padded, std::size_t bytes) {
  std::lock_guard lock(canvasMutex_);
  if (!canvas_ || !canvasLent_ || canvas_->size < bytes) return {};
  LargeMemory made = takePrepared(bytes);
  QImage picture = made ? platform::largeImage(std::move(made), rect.size(), QImage::Format_RGB32)
                        : platform::largeImage(rect.size(), QImage::Format_RGB32);
  if (picture.isNull() || std::size_t(picture.bytesPerLine()) != std::size_t(rect.width()) * 4) return {};
  auto* to = reinterpret_cast<std::uint32_t*>(picture.bits());
  // While the server copies the screen, the picture's fresh pages are
  // brought in, so the copy out below only writes.
  const auto pageSize = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  const auto bringIn = [&] {
    auto* bytesOf = reinterpret_cast<volatile std::uint8_t*>(to);
    for (std::size_t at = 0; at < bytes; at += pageSize) bytesOf[at] = 0;
  };
  bool opaque = false;
  const std::uint32_t rootPicture = rootPicture_;
  if (!copyInto(rect, padded, *canvas_, bringIn, &opaque)) {
    // The canvas's segment is what failed, most likely (its owner gave it
    // up): it is dropped, and the server's opaque copy still asked for.
    rootPicture_ = rootPicture;
    canvas_.reset();
    canvasLeftWith_.reset();
    return {};
  }
  auto* from = static_cast<std::uint32_t*>(canvas_->addr);
  // The canvas's owner draws over a picture of its whole size first: that
  // is left in the canvas in the same pass.
  if (canvasPass_ && bytes == canvas_->size) {
    copyPixelsLeaving(from, to, bytes / 4, padded && !opaque, canvasPass_);
    canvasLeftWith_ = picture.cacheKey();
  } else {
    copyPixels(from, to, bytes / 4, padded && !opaque);
    canvasLeftWith_.reset();
  }
  return picture;
}

bool X11ShmPictures::adoptCanvas(xcb_connection_t* other, std::uint32_t before, std::uint32_t after, std::uint8_t* at,
                                 std::size_t bytes, PixelPass leave) {
  // Candidates: the ids `other` handed out in between, a few at most.
  constexpr int kMostCandidates = 32;
  std::lock_guard lock(canvasMutex_);
  canvas_.reset();
  canvasLent_ = false;
  canvasPass_ = leave;
  canvasLeftWith_.reset();
  if (!other || !at || bytes < 4) return false;
  const std::uint32_t mask = xcb_get_setup(other)->resource_id_mask;
  const std::uint32_t step = mask & (~mask + 1);
  if (step == 0 || after <= before) return false;
  xcb_connection_t* c = x_->get();
  const xcb_screen_t* screen = x_->screen();
  constexpr std::uint32_t kColour = 0x3c5a78;
  const std::uint32_t pixmap = xcb_generate_id(c);
  const std::uint32_t gc = xcb_generate_id(c);
  xcb_create_pixmap(c, screen->root_depth, pixmap, x_->root(), 1, 1);
  xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &kColour);
  const xcb_rectangle_t one{0, 0, 1, 1};
  xcb_poly_fill_rectangle(c, pixmap, gc, 1, &one);
  auto* first = reinterpret_cast<volatile std::uint32_t*>(at);
  const std::uint32_t was = *first;
  std::optional<std::uint32_t> found;
  int tried = 0;
  for (std::uint32_t id = before + step; id < after && tried < kMostCandidates && !found; id += step, ++tried) {
    *first = ~kColour;
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
        c, xcb_shm_get_image(c, pixmap, 0, 0, 1, 1, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0), &error));
    std::free(error);
    if (r && (*first & 0xffffffu) == kColour) found = id;
  }
  *first = was;
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, pixmap);
  xcb_flush(c);
  if (!found) return false;
  canvas_ = Segment{*found, at, bytes};
  // Kept segments the canvas's size serve nothing now.
  std::lock_guard freeLock(mutex_);
  std::erase_if(free_, [&](const Segment& s) {
    if (s.size * 2 < bytes) return false;
    release(s);
    return true;
  });
  xcb_flush(c);
  return true;
}

void X11ShmPictures::lendCanvas(const std::uint8_t* at, std::size_t bytes, bool lent) {
  std::lock_guard lock(canvasMutex_);
  if (!canvas_) return;
  if (canvas_->addr != at || canvas_->size != bytes) {
    // Other memory: the canvas's owner made new memory, and ours may be gone.
    if (lent) canvas_.reset();
    return;
  }
  canvasLent_ = lent;
  // Lent again, it is its owner's no more: what the owner drew since is in it.
  if (lent) canvasLeftWith_.reset();
}

bool X11ShmPictures::canvasHolds(const std::uint8_t* at, std::size_t bytes, const QImage& picture) const {
  std::lock_guard lock(canvasMutex_);
  return canvas_ && canvas_->addr == at && canvas_->size == bytes && canvasLeftWith_ &&
         *canvasLeftWith_ == picture.cacheKey();
}

bool X11ShmPictures::canvasLent() const {
  std::lock_guard lock(canvasMutex_);
  return canvas_ && canvasLent_;
}

}  // namespace platform::linux_x11
