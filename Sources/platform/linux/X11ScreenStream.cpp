#include "platform/linux/X11ScreenStream.h"

#include "platform/LargeImage.h"

#include "platform/linux/X11.h"
#include "platform/linux/X11LateExtensions.h"

#include <QPainter>

#include <xcb/shm.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace platform::linux_x11 {

namespace {

// How often, while nothing is damaged, the pointer's place is looked at: a
// moving pointer is a change of the picture too.
constexpr int kPointerPollMs = 100;
// Where the server reports the pointer's motion (XInput 2 raw motion), its
// place is looked at only after motion, and otherwise this seldom: a pointer
// put somewhere by a program (a warp) makes no motion event.
constexpr int kStillPointerPollMs = 1000;

// madvise's advice to map every page of a range at once (Linux 5.14).
#ifdef MADV_POPULATE_READ
constexpr int kPopulateRead = MADV_POPULATE_READ;
#else
constexpr int kPopulateRead = 22;
#endif

// A shared-memory segment attached to the server, sized for one display.
class ShmImage {
 public:
  explicit ShmImage(xcb_connection_t* c) : c_(c) {}
  ~ShmImage() { release(); }
  ShmImage(const ShmImage&) = delete;
  ShmImage& operator=(const ShmImage&) = delete;

  // Room for `bytes`; false when shared memory cannot be had.
  bool reserve(std::size_t bytes) {
    if (addr_ && bytes <= size_) return true;
    release();
    const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* addr = ::shmat(id, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1)) {
      ::shmctl(id, IPC_RMID, nullptr);
      return false;
    }
    const std::uint32_t seg = xcb_generate_id(c_);
    Reply<xcb_generic_error_t> err(xcb_request_check(c_, xcb_shm_attach_checked(c_, seg, id, 0)));
    // Once the server holds it, the segment goes when the last user detaches.
    ::shmctl(id, IPC_RMID, nullptr);
    if (err) {
      ::shmdt(addr);
      return false;
    }
    // Every page of the segment is mapped here in one call: reached one at a
    // time by the first picture read from it, each page costs a trap into
    // the kernel, which here made a whole screen's segment cost 25-50 ms
    // against about 5. A kernel without this mapping call maps them as they
    // are reached, as before.
    ::madvise(addr, bytes, kPopulateRead);
    seg_ = seg;
    addr_ = addr;
    size_ = bytes;
    return true;
  }
  std::uint32_t seg() const { return seg_; }
  const std::uint8_t* data() const { return static_cast<const std::uint8_t*>(addr_); }
  std::uint8_t* data() { return static_cast<std::uint8_t*>(addr_); }

 private:
  void release() {
    if (!addr_) return;
    xcb_shm_detach(c_, seg_);
    ::shmdt(addr_);
    addr_ = nullptr;
    size_ = 0;
  }
  xcb_connection_t* c_;
  std::uint32_t seg_ = 0;
  void* addr_ = nullptr;
  std::size_t size_ = 0;
};

// A segment that a frame is read into and that the picture handed on reads
// in place, without a copy: free again once the last copy of that picture is
// gone, whichever thread lets go of it. It keeps its connection open.
struct FrameSegment {
  explicit FrameSegment(std::shared_ptr<XConnection> connection) : x(std::move(connection)), shm(x->get()) {}
  std::shared_ptr<XConnection> x;
  ShmImage shm;
  std::atomic<bool> inUse{false};
};

// Pictures read in place at once; a receiver that holds on to more gets copies.
constexpr std::size_t kFrameSegments = 3;

void releaseFrameSegment(void* info) {
  auto* held = static_cast<std::shared_ptr<FrameSegment>*>(info);
  (*held)->inUse.store(false);
  delete held;
}

class X11ScreenStream final : public ScreenStream {
 public:
  X11ScreenStream(std::shared_ptr<XConnection> x, std::function<std::optional<QRect>(DisplayId)> displayRect,
                  const ScreenStreams::Options& options, ScreenStreams::FrameSink frames,
                  ScreenStreams::StopSink stopped)
      : x_(std::move(x)),
        displayRect_(std::move(displayRect)),
        display_(options.display),
        intervalUs_(1000000 / std::max(1, options.maxFps)),
        frames_(std::move(frames)),
        stopped_(std::move(stopped)),
        wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        shm_(x_->get()) {}

  ~X11ScreenStream() override {
    stop();
    if (wake_ >= 0) ::close(wake_);
  }

  bool prepare(CaptureError* error) {
    xcb_connection_t* c = x_->get();
    damageCalls_ = damageLibrary();
    const auto* damage = extensionData(c, damageCalls_);
    const auto* fixes = xcb_get_extension_data(c, &xcb_xfixes_id);
    const auto* shm = xcb_get_extension_data(c, &xcb_shm_id);
    if (!damage || !damage->present || !fixes || !fixes->present || !shm || !shm->present) {
      if (error) *error = {QStringLiteral("the display cannot be recorded"),
                           QStringLiteral("the X server lacks DAMAGE, XFIXES or MIT-SHM")};
      return false;
    }
    Reply<xcb_xfixes_query_version_reply_t> fv(
        xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
    Reply<xcb_damage_query_version_reply_t> dv(
        damageCalls_->xcb_damage_query_version_reply(c, damageCalls_->xcb_damage_query_version(c, 1, 1), nullptr));
    if (!fv || !dv || x_->screen()->root_depth < 24) {
      if (error) *error = {QStringLiteral("the display cannot be recorded"),
                           QStringLiteral("the X server's DAMAGE or XFIXES did not answer, or its depth is below 24")};
      return false;
    }
    // The pointer's motion, where the server tells of it: a still pointer
    // then costs no look every tenth of a second.
    const auto* xi = xcb_get_extension_data(c, &xcb_input_id);
    if (xi && xi->present) {
      Reply<xcb_input_xi_query_version_reply_t> v(
          xcb_input_xi_query_version_reply(c, xcb_input_xi_query_version(c, 2, 0), nullptr));
      if (v && v->major_version >= 2) {
        struct {
          xcb_input_event_mask_t head;
          std::uint32_t mask;
        } sel{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, XCB_INPUT_XI_EVENT_MASK_RAW_MOTION};
        Reply<xcb_generic_error_t> err(
            xcb_request_check(c, xcb_input_xi_select_events_checked(c, x_->root(), 1, &sel.head)));
        if (!err) motionOpcode_ = xi->major_opcode;
      }
    }
    damageEvent_ = damage->first_event + XCB_DAMAGE_NOTIFY;
    cursorEvent_ = fixes->first_event + XCB_XFIXES_CURSOR_NOTIFY;
    damage_ = xcb_generate_id(c);
    damageCalls_->xcb_damage_create(c, damage_, x_->root(), XCB_DAMAGE_REPORT_LEVEL_BOUNDING_BOX);
    xcb_xfixes_select_cursor_input(c, x_->root(), XCB_XFIXES_CURSOR_NOTIFY_MASK_DISPLAY_CURSOR);
    xcb_flush(c);
    if (!displayRect_(display_)) {
      if (error) *error = {QStringLiteral("no display to record"), QStringLiteral("the display is gone")};
      return false;
    }
    thread_ = std::thread([this] { run(); });
    return true;
  }

  bool switchDisplay(DisplayId display) override {
    if (!displayRect_(display)) return false;
    {
      std::lock_guard lock(mutex_);
      display_ = display;
    }
    poke();
    return true;
  }

  void stop() override {
    if (stopping_.exchange(true)) {
      if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
      return;
    }
    poke();
    if (thread_.joinable()) {
      if (thread_.get_id() == std::this_thread::get_id()) {
        thread_.detach();
      } else {
        thread_.join();
      }
    }
  }

 private:
  void poke() {
    const std::uint64_t one = 1;
    if (wake_ >= 0) (void)!::write(wake_, &one, sizeof one);
  }

  void run() {
    xcb_connection_t* c = x_->get();
    bool dirty = true;  // the first frame shows the display as it is
    DisplayId shown = 0;
    std::optional<QRect> rect;
    QPoint lastPointer(-1, -1);
    std::int64_t lastFrame = 0;
    std::int64_t lastPoll = 0;
    bool moved = true;  // the pointer may have moved since it was last looked at
    while (!stopping_.load()) {
      {
        std::lock_guard lock(mutex_);
        if (display_ != shown || !rect) {
          shown = display_;
          rect = displayRect_(shown);
          dirty = true;
        }
      }
      if (!rect) {
        // The display was taken away: the window server ended this stream.
        if (stopped_) stopped_({QStringLiteral("the display is gone"), QStringLiteral("the display is gone")}, true);
        return;
      }
      // Events that came in with a reply are queued already; the socket is
      // waited on only when none are.
      xcb_generic_event_t* queued = xcb_poll_for_queued_event(c);
      if (!queued) {
        const std::int64_t now = hostClockMicros();
        int timeout = motionOpcode_ < 0 || moved ? kPointerPollMs : kStillPointerPollMs;
        if (dirty) timeout = frameWaitMs(lastFrame + intervalUs_ - now);
        pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
        ::poll(fds, 2, timeout);
        if (fds[1].revents & POLLIN) {
          std::uint64_t n = 0;
          (void)!::read(wake_, &n, sizeof n);
        }
      }
      if (stopping_.load()) {
        std::free(queued);
        break;
      }
      while (xcb_generic_event_t* e = queued ? std::exchange(queued, nullptr) : xcb_poll_for_event(c)) {
        const int type = e->response_type & 0x7f;
        if (type == damageEvent_) {
          const auto* d = reinterpret_cast<xcb_damage_notify_event_t*>(e);
          const QRect area(d->area.x, d->area.y, d->area.width, d->area.height);
          // A software pointer is taken off and put back around every
          // read of the screen, which damages the place under it: that
          // alone is no change (a moving pointer is seen by its position).
          const bool pointerOnly = cursorRect_.adjusted(-2, -2, 2, 2).contains(area);
          if (rect && area.intersects(*rect) && !pointerOnly) dirty = true;
        } else if (type == cursorEvent_) {
          dirty = true;
        } else if (type == XCB_GE_GENERIC && motionOpcode_ >= 0) {
          const auto* ge = reinterpret_cast<xcb_ge_generic_event_t*>(e);
          if (ge->extension == motionOpcode_ && ge->event_type == XCB_INPUT_RAW_MOTION) moved = true;
        }
        std::free(e);
      }
      if (x_->broken()) {
        if (!stopping_.load() && stopped_)
          stopped_({QStringLiteral("the display went away"), QStringLiteral("the X server closed the connection")},
                   false);
        return;
      }
      const std::int64_t t = hostClockMicros();
      const int pollMs = motionOpcode_ < 0 || moved ? kPointerPollMs : kStillPointerPollMs;
      if (t - lastPoll >= std::int64_t(pollMs) * 1000) {
        lastPoll = t;
        moved = false;
        Reply<xcb_query_pointer_reply_t> p(xcb_query_pointer_reply(c, xcb_query_pointer(c, x_->root()), nullptr));
        if (p) {
          const QPoint at(p->root_x, p->root_y);
          if (at != lastPointer) {
            if (rect && (rect->contains(at) || rect->contains(lastPointer))) dirty = true;
            lastPointer = at;
          }
        }
      }
      if (!dirty || !rect || t - lastFrame < intervalUs_) continue;
      // Damage is taken off before the picture is read, so what changes
      // while it is read is reported again.
      damageCalls_->xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
      ScreenFrame frame;
      frame.time = hostClockMicros();
      if (!grab(*rect, frame.image)) {
        rect.reset();  // the display may have changed its size: look again
        continue;
      }
      dirty = false;
      lastFrame = frame.time;
      if (!stopping_.load() && frames_) frames_(std::move(frame));
    }
  }

  bool grab(const QRect& rect, QImage& out) {
    xcb_connection_t* c = x_->get();
    const std::size_t stride = std::size_t(rect.width()) * 4;
    const std::size_t bytes = stride * std::size_t(rect.height());
    // A free segment of our own takes the frame and is handed on as it is.
    std::shared_ptr<FrameSegment> segment;
    for (const auto& s : segments_) {
      if (!s->inUse.load()) {
        segment = s;
        break;
      }
    }
    if (!segment && segments_.size() < kFrameSegments) {
      segment = std::make_shared<FrameSegment>(x_);
      segments_.push_back(segment);
    }
    if (segment && !segment->shm.reserve(bytes)) segment.reset();
    ShmImage& target = segment ? segment->shm : shm_;
    if (!segment && !shm_.reserve(bytes)) return false;
    Reply<xcb_shm_get_image_reply_t> r(xcb_shm_get_image_reply(
        c,
        xcb_shm_get_image(c, x_->root(), static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                          static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height()), ~0u,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, target.seg(), 0),
        nullptr));
    if (!r) return false;
    if (segment) {
      segment->inUse.store(true);
      auto* held = new std::shared_ptr<FrameSegment>(segment);
      out = QImage(segment->shm.data(), rect.width(), rect.height(), qsizetype(stride), QImage::Format_RGB32,
                   releaseFrameSegment, held);
      if (out.isNull()) {
        releaseFrameSegment(held);  // a picture that was not made never lets go itself
        return false;
      }
      drawPointer(out, rect.topLeft());
      return true;
    }
    // One picture is kept and written in place once the receiver has let go
    // of the last one, so a steady stream allocates nothing. While the
    // receiver still holds it, a fresh one is made rather than a copy of the
    // old picture that the new one would overwrite at once.
    // Made in memory whose first write does not trap once a page: this
    // happens when the receiver falls behind, where a whole screen's fresh
    // pages would cost more than the frame's encoding.
    if (buffer_.size() != rect.size() || !buffer_.isDetached())
      buffer_ = largeImage(rect.size(), QImage::Format_RGB32);
    if (buffer_.isNull()) return false;
    const std::uint8_t* from = shm_.data();
    for (int y = 0; y < rect.height(); ++y) std::memcpy(buffer_.scanLine(y), from + stride * std::size_t(y), stride);
    // The pointer goes in before the picture is shared: drawn into a shared
    // picture, it would make the painter copy all of it first.
    drawPointer(buffer_, rect.topLeft());
    out = buffer_;
    return true;
  }

  void drawPointer(QImage& image, QPoint origin) {
    xcb_connection_t* c = x_->get();
    Reply<xcb_xfixes_get_cursor_image_reply_t> r(
        xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!r || r->width == 0 || r->height == 0) return;
    if (r->cursor_serial != cursorSerial_ || cursor_.isNull()) {
      cursor_ = QImage(r->width, r->height, QImage::Format_ARGB32_Premultiplied);
      const std::uint32_t* px = xcb_xfixes_get_cursor_image_cursor_image(r.get());
      for (int y = 0; y < r->height; ++y)
        std::memcpy(cursor_.scanLine(y), px + std::size_t(y) * r->width, std::size_t(r->width) * 4);
      cursorSerial_ = r->cursor_serial;
    }
    cursorRect_ = QRect(r->x - r->xhot, r->y - r->yhot, r->width, r->height);
    const QPoint at(cursorRect_.topLeft() - origin);
    if (!QRect(at, cursor_.size()).intersects(image.rect())) return;
    QPainter p(&image);
    p.drawImage(at, cursor_);
  }

  std::shared_ptr<XConnection> x_;
  std::function<std::optional<QRect>(DisplayId)> displayRect_;
  std::mutex mutex_;
  DisplayId display_;
  const std::int64_t intervalUs_;
  ScreenStreams::FrameSink frames_;
  ScreenStreams::StopSink stopped_;
  int wake_;
  ShmImage shm_;
  std::vector<std::shared_ptr<FrameSegment>> segments_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  int damageEvent_ = -1;
  int motionOpcode_ = -1;  // XInput's major opcode when raw motion is reported
  int cursorEvent_ = -1;
  std::uint32_t damage_ = 0;
  const DamageCalls* damageCalls_ = nullptr;
  QImage buffer_;
  QImage cursor_;
  std::uint32_t cursorSerial_ = 0;
  QRect cursorRect_;  // where the pointer was drawn last, root pixels
};

class X11ScreenStreams final : public ScreenStreams {
 public:
  explicit X11ScreenStreams(std::function<std::optional<QRect>(DisplayId)> displayRect)
      : displayRect_(std::move(displayRect)) {}

  std::unique_ptr<ScreenStream> start(const Options& options, FrameSink frames, StopSink stopped,
                                      CaptureError* error) override {
    auto x = XConnection::open();
    if (!x) {
      if (error) *error = {QStringLiteral("no display to record"), QStringLiteral("the X server does not answer")};
      return nullptr;
    }
    auto s = std::make_unique<X11ScreenStream>(std::move(x), displayRect_, options, std::move(frames),
                                               std::move(stopped));
    if (!s->prepare(error)) return nullptr;
    return s;
  }

 private:
  std::function<std::optional<QRect>(DisplayId)> displayRect_;
};

}  // namespace

std::unique_ptr<ScreenStreams> makeX11ScreenStreams(std::function<std::optional<QRect>(DisplayId)> displayRect) {
  return std::make_unique<X11ScreenStreams>(std::move(displayRect));
}

int frameWaitMs(std::int64_t remainingUs) {
  if (remainingUs <= 0) return 0;
  return int(std::min<std::int64_t>((remainingUs + 999) / 1000, std::numeric_limits<int>::max()));
}

}  // namespace platform::linux_x11
