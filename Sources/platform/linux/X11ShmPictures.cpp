#include "platform/linux/X11ShmPictures.h"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>

namespace platform::linux_x11 {

void makeOpaque(std::uint32_t* pixels, std::size_t count) {
  // Whole blocks of a fixed size let the compiler use vector instructions:
  // one pass over memory the server has just written.
  constexpr std::size_t kBlock = 8;
  std::size_t i = 0;
  for (; i + kBlock <= count; i += kBlock) {
    std::uint32_t block[kBlock];
    std::memcpy(block, pixels + i, sizeof block);
    for (std::size_t k = 0; k < kBlock; ++k) block[k] |= 0xff000000u;
    std::memcpy(pixels + i, block, sizeof block);
  }
  for (; i < count; ++i) pixels[i] |= 0xff000000u;
}

std::shared_ptr<X11ShmPictures> X11ShmPictures::open(std::shared_ptr<XConnection> x) {
  // A request of an extension the server lacks would close the connection,
  // so the extension is asked about first.
  xcb_connection_t* c = x->get();
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!shm || !shm->present) return nullptr;
  Reply<xcb_shm_query_version_reply_t> v(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!v) return nullptr;
  return std::shared_ptr<X11ShmPictures>(new X11ShmPictures(std::move(x)));
}

X11ShmPictures::~X11ShmPictures() {
  // Pictures still out hold the pool, so only free segments are left here.
  for (const Segment& s : free_) release(s);
  xcb_flush(x_->get());
}

void X11ShmPictures::release(const Segment& s) {
  xcb_shm_detach(x_->get(), s.seg);
  ::shmdt(s.addr);
}

std::optional<X11ShmPictures::Segment> X11ShmPictures::take(std::size_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // The smallest free segment that holds the picture, unless it is more
    // than twice its size: a window's picture leaves the display's segment
    // to the display's picture that a tap takes next.
    auto best = free_.end();
    for (auto it = free_.begin(); it != free_.end(); ++it) {
      if (it->size >= bytes && (best == free_.end() || it->size < best->size)) best = it;
    }
    if (best != free_.end() && best->size <= 2 * bytes) {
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
  return Segment{seg, addr, bytes};
}

void X11ShmPictures::giveBack(const Segment& s) {
  std::lock_guard lock(mutex_);
  if (free_.size() < kKeptFree) {
    free_.push_back(s);
    return;
  }
  release(s);
  xcb_flush(x_->get());
}

void X11ShmPictures::pictureGone(void* lent) {
  std::unique_ptr<Lent> l(static_cast<Lent*>(lent));
  l->pool->giveBack(l->segment);
}

QImage X11ShmPictures::grab(const QRect& rect, bool padded) {
  const std::size_t bytes = std::size_t(rect.width()) * std::size_t(rect.height()) * 4;
  if (bytes == 0) return {};
  const std::optional<Segment> s = take(bytes);
  if (!s) return {};
  xcb_connection_t* c = x_->get();
  Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, x_->root(), static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                        static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height()), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, s->seg, 0),
      nullptr));
  if (!r) {
    giveBack(*s);
    return {};
  }
  auto* pixels = static_cast<std::uint32_t*>(s->addr);
  if (padded) makeOpaque(pixels, bytes / 4);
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

}  // namespace platform::linux_x11
