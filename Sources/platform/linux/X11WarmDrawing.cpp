#include "platform/linux/X11WarmDrawing.h"

#include "platform/linux/X11.h"
#include "platform/linux/X11LateExtensions.h"

#include <xcb/shm.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace platform::linux_x11 {

namespace {

constexpr std::uint32_t kSegmentPage = 4096;
// The tallest scratch pixmap the protocol allows: segments are read up to
// this many pages (128 MB), more than a screen's backing store needs.
constexpr std::uint16_t kSegmentPagesMost = 32767;

// The X server's bits per pixel at `depth` (0 when it has no such format).
std::uint8_t bitsPerPixelAt(const xcb_setup_t* setup, std::uint8_t depth) {
  xcb_format_iterator_t f = xcb_setup_pixmap_formats_iterator(setup);
  for (; f.rem; xcb_format_next(&f)) {
    if (f.data->depth == depth) return f.data->bits_per_pixel;
  }
  return 0;
}

// The shared segments `window`'s client holds, by X-Resource.
std::vector<xcb_shm_seg_t> segmentsOf(xcb_connection_t* c, xcb_window_t window, const ResCalls& res) {
  Reply<xcb_res_query_version_reply_t> version(
      res.xcb_res_query_version_reply(c, res.xcb_res_query_version(c, 1, 2), nullptr));
  if (!version || version->server_major < 1 || (version->server_major == 1 && version->server_minor < 2)) return {};
  // The type's name as the server reports it. The server makes its atom only
  // when it first reports the type, so it is made here if need be (the
  // same atom either way).
  static constexpr char kSegmentType[] = "ShmSeg";
  const xcb_intern_atom_cookie_t typeAsked =
      xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(kSegmentType)), kSegmentType);
  // Every resource of the client: a filter by type in the request found
  // nothing.
  const xcb_res_resource_id_spec_t all{0, 0};
  Reply<xcb_res_query_resource_bytes_reply_t> bytes(
      res.xcb_res_query_resource_bytes_reply(c, res.xcb_res_query_resource_bytes(c, window, 1, &all), nullptr));
  Reply<xcb_intern_atom_reply_t> type(xcb_intern_atom_reply(c, typeAsked, nullptr));
  if (!bytes || !type || type->atom == XCB_ATOM_NONE) return {};
  std::vector<xcb_shm_seg_t> segments;
  xcb_res_resource_size_value_iterator_t it = res.xcb_res_query_resource_bytes_sizes_iterator(bytes.get());
  for (; it.rem; res.xcb_res_resource_size_value_next(&it)) {
    if (it.data->size.spec.type == type->atom) segments.push_back(it.data->size.spec.resource);
  }
  return segments;
}

// Reads one pixel of each of the first `pages` pages of `segment` into
// `scratch` (rows of one page each); false when the segment is smaller or gone.
bool readPages(xcb_connection_t* c, xcb_pixmap_t scratch, xcb_gcontext_t gc, std::uint8_t depth,
               std::uint16_t rowPixels, xcb_shm_seg_t segment, std::uint16_t pages) {
  const xcb_void_cookie_t put = xcb_shm_put_image_checked(c, scratch, gc, rowPixels, pages, 0, 0, 1, pages, 0, 0, depth,
                                                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment, 0);
  Reply<xcb_generic_error_t> error(xcb_request_check(c, put));
  return !error;
}

}  // namespace

std::size_t readSharedSegmentsOf(xcb_connection_t* c, xcb_window_t window) {
  if (!c || xcb_connection_has_error(c) || window == XCB_NONE) return 0;
  const ResCalls* resCalls = resLibrary();
  const xcb_query_extension_reply_t* res = extensionData(c, resCalls);
  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  if (!res || !res->present || !shm || !shm->present) return 0;
  const std::vector<xcb_shm_seg_t> segments = segmentsOf(c, window, *resCalls);
  if (segments.empty()) return 0;

  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  const std::uint8_t depth = screen->root_depth;
  const std::uint8_t bits = bitsPerPixelAt(setup, depth);
  // A row of the image the server reads is exactly one page.
  if (bits == 0 || (kSegmentPage * 8) % bits != 0) return 0;
  const auto rowPixels = static_cast<std::uint16_t>(kSegmentPage * 8 / bits);

  const xcb_pixmap_t scratch = xcb_generate_id(c);
  xcb_create_pixmap(c, depth, scratch, screen->root, 1, kSegmentPagesMost);
  const xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, scratch, 0, nullptr);

  std::size_t read = 0;
  for (const xcb_shm_seg_t segment : segments) {
    // The segment's size is not told: the most pages that read without
    // error, found by halving. Every read that succeeds reads the pages
    // from the start, so the last one has read them all.
    std::uint32_t fits = 0, fails = std::uint32_t(kSegmentPagesMost) + 1;
    if (readPages(c, scratch, gc, depth, rowPixels, segment, kSegmentPagesMost)) fits = kSegmentPagesMost;
    while (fails - fits > 1) {
      const std::uint32_t mid = fits + (fails - fits) / 2;
      if (readPages(c, scratch, gc, depth, rowPixels, segment, static_cast<std::uint16_t>(mid))) {
        fits = mid;
      } else {
        fails = mid;
      }
    }
    if (fits == 0) continue;
    read += fits;
    // The part of a page after the whole ones, where there is one.
    const xcb_void_cookie_t tail =
        xcb_shm_put_image_checked(c, scratch, gc, 1, 1, 0, 0, 1, 1, 0, 0, depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment,
                                  fits * kSegmentPage);
    Reply<xcb_generic_error_t> error(xcb_request_check(c, tail));
    if (!error) ++read;
  }
  xcb_free_gc(c, gc);
  xcb_free_pixmap(c, scratch);
  xcb_flush(c);
  return read;
}

bool rewriteScreenInPlace(xcb_connection_t* c, int screenNumber) {
  if (!c || xcb_connection_has_error(c)) return false;
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && roots.rem; ++i) xcb_screen_next(&roots);
  if (!roots.rem) return false;
  const xcb_screen_t* screen = roots.data;
  const xcb_atom_t compositor = compositorSelection(c, screenNumber);
  if (compositor == XCB_ATOM_NONE || selectionOwned(c, compositor)) return false;
  const xcb_gcontext_t gc = xcb_generate_id(c);
  // Windows included, and no exposure events for the parts the copy could
  // not read: it reads the screen exactly where it writes.
  const std::uint32_t values[] = {XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS, 0};
  xcb_create_gc(c, gc, screen->root, XCB_GC_SUBWINDOW_MODE | XCB_GC_GRAPHICS_EXPOSURES, values);
  const xcb_void_cookie_t copy = xcb_copy_area_checked(c, screen->root, screen->root, gc, 0, 0, 0, 0,
                                                       screen->width_in_pixels, screen->height_in_pixels);
  Reply<xcb_generic_error_t> error(xcb_request_check(c, copy));
  xcb_free_gc(c, gc);
  xcb_flush(c);
  return !error;
}

}  // namespace platform::linux_x11
