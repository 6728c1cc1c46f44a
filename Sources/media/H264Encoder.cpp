#include "media/H264Encoder.h"

#include "platform/LateLibraries.h"

extern "C" {
#include <x264.h>
}

#include <algorithm>
#include <cstring>
#include <vector>

namespace media {

namespace {

#define OSTREVIN_X264_STRING2(x) #x
#define OSTREVIN_X264_STRING(x) OSTREVIN_X264_STRING2(x)

// The functions of libx264 the encoder calls, found once in the library the
// header was built against.
struct X264Calls {
  decltype(&::x264_param_default_preset) paramDefaultPreset = nullptr;
  decltype(&::x264_param_parse) paramParse = nullptr;
  decltype(&::x264_param_apply_profile) paramApplyProfile = nullptr;
  decltype(&::x264_param_cleanup) paramCleanup = nullptr;
  decltype(&::x264_encoder_open) encoderOpen = nullptr;
  decltype(&::x264_encoder_headers) encoderHeaders = nullptr;
  decltype(&::x264_encoder_encode) encoderEncode = nullptr;
  decltype(&::x264_encoder_delayed_frames) encoderDelayedFrames = nullptr;
  decltype(&::x264_encoder_close) encoderClose = nullptr;
  decltype(&::x264_picture_init) pictureInit = nullptr;
};

using Loaded = platform::LateTable<X264Calls>;

Loaded openX264() {
  Loaded loaded;
  platform::LateLibraries library{"libx264.so." OSTREVIN_X264_STRING(X264_BUILD)};
  auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(library.find(name));
  };
  X264Calls& t = loaded.table;
  find(t.paramDefaultPreset, "x264_param_default_preset");
  find(t.paramParse, "x264_param_parse");
  find(t.paramApplyProfile, "x264_param_apply_profile");
  find(t.paramCleanup, "x264_param_cleanup");
  find(t.encoderOpen, OSTREVIN_X264_STRING(x264_encoder_open));
  find(t.encoderHeaders, "x264_encoder_headers");
  find(t.encoderEncode, "x264_encoder_encode");
  find(t.encoderDelayedFrames, "x264_encoder_delayed_frames");
  find(t.encoderClose, "x264_encoder_close");
  find(t.pictureInit, "x264_picture_init");
  if (!library.error().isEmpty()) loaded.error = QStringLiteral("the H.264 library ") + library.error();
  return loaded;
}

#undef OSTREVIN_X264_STRING
#undef OSTREVIN_X264_STRING2

const Loaded& x264Once() {
  static const Loaded loaded = openX264();
  return loaded;
}

void put16(QByteArray& b, unsigned v) {
  b.append(char(v >> 8));
  b.append(char(v));
}

// The avcC box's contents for one sequence and one picture parameter set
// (each without its length), with the High profiles' chroma and depth fields.
QByteArray decoderConfigOf(const QByteArray& sps, const QByteArray& pps) {
  QByteArray c;
  c.append(char(1));       // configuration version
  c.append(sps.mid(1, 3));  // profile, its constraint flags, level
  c.append(char(0xff));    // 4-byte NAL unit lengths
  c.append(char(0xe1));    // one sequence parameter set
  put16(c, unsigned(sps.size()));
  c.append(sps);
  c.append(char(1));  // one picture parameter set
  put16(c, unsigned(pps.size()));
  c.append(pps);
  const int profile = std::uint8_t(sps.at(1));
  if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
    c.append(char(0xfc | 1));  // 4:2:0
    c.append(char(0xf8));      // 8-bit luma
    c.append(char(0xf8));      // 8-bit chroma
    c.append(char(0));         // no sequence parameter set extensions
  }
  return c;
}

}  // namespace

struct H264Encoder::Impl {
  const X264Calls* x = nullptr;
  x264_t* h = nullptr;
  x264_picture_t in{};
  x264_picture_t out{};
  std::vector<std::uint8_t> planes;
  int strides[3] = {};
  std::uint8_t* starts[3] = {};
  // The encoder's note of its version and settings (an SEI unit, after its
  // length), carried in the first picture as other writers do, and the
  // first picture with it.
  QByteArray note;
  QByteArray noteKept;
  std::vector<std::uint8_t> first;
  bool key = false;    // the next picture is made a key frame
  bool ended = false;  // pictures held back were asked out: the stream has ended

  ~Impl() {
    if (h) x->encoderClose(h);
  }

  bool take(int bytes, x264_nal_t* nals, int count, H264Sample& sample) {
    sample = {};
    if (bytes < 0) return false;
    if (bytes == 0 || count <= 0) return true;
    // The NAL units of one call lie one after the other from the first.
    sample.data = nals[0].p_payload;
    sample.size = std::size_t(bytes);
    if (!note.isEmpty()) {
      first.assign(note.begin(), note.end());
      first.insert(first.end(), sample.data, sample.data + sample.size);
      note.clear();
      sample.data = first.data();
      sample.size = first.size();
    }
    sample.pts = out.i_pts;
    sample.key = out.b_keyframe != 0;
    return true;
  }
};

H264Encoder::H264Encoder(std::unique_ptr<Impl> d) : d_(std::move(d)) {}

H264Encoder::~H264Encoder() = default;

std::unique_ptr<H264Encoder> H264Encoder::open(QSize size, const EncodeSettings& settings, int clock,
                                               QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = why;
    return nullptr;
  };
  if (size.width() < 2 || size.height() < 2 || size.width() % 2 || size.height() % 2)
    return fail(QStringLiteral("a video needs even sides"));
  if (!x264Once().ready(error)) return nullptr;
  const X264Calls& x = x264Once().calls();

  x264_param_t p;
  // The fastest analysis, and nothing waits for later pictures.
  if (x.paramDefaultPreset(&p, settings.realTime ? "ultrafast" : "medium", "zerolatency") < 0)
    return fail(QStringLiteral("cannot start the H.264 encoder: no such preset"));
  p.i_log_level = X264_LOG_NONE;
  p.i_csp = X264_CSP_I420;
  p.i_width = size.width();
  p.i_height = size.height();
  p.vui.b_fullrange = 0;
  p.i_fps_num = std::uint32_t(std::max(1, settings.fps));
  p.i_fps_den = 1;
  p.i_timebase_num = 1;
  p.i_timebase_den = std::uint32_t(clock);
  p.i_keyint_max = std::max(1, settings.gop);
  p.i_keyint_min = 1;
  p.i_bframe = 0;
  // One thread: a live recorder must cost little, and a few small pictures
  // a second keep one thread far from busy.
  p.i_threads = settings.realTime ? 1 : X264_THREADS_AUTO;
  if (settings.quality) {
    p.rc.i_rc_method = X264_RC_CRF;
    p.rc.f_rf_constant = float(*settings.quality);
  } else {
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = settings.bitRate / 1000;
  }
  // An MP4 file carries the parameter sets once, in its header, and each
  // NAL unit after its length.
  p.b_repeat_headers = 0;
  p.b_annexb = 0;
  // The High profile's 8×8 transform and the deblocking filter cost little;
  // the entropy coding is the caller's choice of time against sharpness.
  bool parsed = true;
  if (settings.realTime) {
    parsed = x.paramParse(&p, "cabac", settings.fastEntropy ? "0" : "1") == 0 &&
             x.paramParse(&p, "8x8dct", "1") == 0 && x.paramParse(&p, "deblock", "1") == 0;
  }
  parsed = parsed && x.paramApplyProfile(&p, "high") == 0;
  if (!parsed) {
    x.paramCleanup(&p);
    return fail(QStringLiteral("cannot start the H.264 encoder: settings refused"));
  }

  auto d = std::make_unique<Impl>();
  d->x = &x;
  d->h = x.encoderOpen(&p);
  x.paramCleanup(&p);
  if (!d->h) return fail(QStringLiteral("cannot start the H.264 encoder"));

  x264_nal_t* nals = nullptr;
  int count = 0;
  if (x.encoderHeaders(d->h, &nals, &count) < 0) return fail(QStringLiteral("cannot start the H.264 encoder"));
  QByteArray sps, pps;
  for (int i = 0; i < count; ++i) {
    // Each unit after its 4-byte length.
    const QByteArray unit(reinterpret_cast<const char*>(nals[i].p_payload) + 4, nals[i].i_payload - 4);
    if (nals[i].i_type == NAL_SPS && sps.isEmpty()) sps = unit;
    if (nals[i].i_type == NAL_PPS && pps.isEmpty()) pps = unit;
    if (nals[i].i_type == NAL_SEI)
      d->note.append(reinterpret_cast<const char*>(nals[i].p_payload), nals[i].i_payload);
  }
  d->noteKept = d->note;
  if (sps.size() < 4 || pps.isEmpty()) return fail(QStringLiteral("cannot start the H.264 encoder: no parameter sets"));

  const int w = size.width(), hgt = size.height();
  d->strides[0] = w;
  d->strides[1] = d->strides[2] = w / 2;
  const std::size_t luma = std::size_t(w) * std::size_t(hgt);
  d->planes.assign(luma + luma / 2, 0);
  d->starts[0] = d->planes.data();
  d->starts[1] = d->starts[0] + luma;
  d->starts[2] = d->starts[1] + luma / 4;
  x.pictureInit(&d->in);
  d->in.img.i_csp = X264_CSP_I420;
  d->in.img.i_plane = 3;
  for (int i = 0; i < 3; ++i) {
    d->in.img.plane[i] = d->starts[i];
    d->in.img.i_stride[i] = d->strides[i];
  }

  std::unique_ptr<H264Encoder> e(new H264Encoder(std::move(d)));
  e->config_ = decoderConfigOf(sps, pps);
  return e;
}

std::uint8_t* H264Encoder::plane(int i) const { return d_->starts[i]; }

int H264Encoder::stride(int i) const { return d_->strides[i]; }

bool H264Encoder::encode(std::int64_t pts, H264Sample& out) {
  Impl& d = *d_;
  d.in.i_pts = pts;
  d.in.i_type = d.key ? X264_TYPE_IDR : X264_TYPE_AUTO;
  d.key = false;
  x264_nal_t* nals = nullptr;
  int count = 0;
  const int bytes = d.x->encoderEncode(d.h, &nals, &count, &d.in, &d.out);
  return d.take(bytes, nals, count, out);
}

bool H264Encoder::flush(H264Sample& out) {
  Impl& d = *d_;
  while (d.x->encoderDelayedFrames(d.h) > 0) {
    d.ended = true;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int bytes = d.x->encoderEncode(d.h, &nals, &count, nullptr, &d.out);
    if (!d.take(bytes, nals, count, out)) return false;
    if (out.size > 0) return true;
  }
  out = {};
  return false;
}

bool H264Encoder::holdsNothing() const { return !d_->ended && d_->x->encoderDelayedFrames(d_->h) == 0; }

void H264Encoder::beginFile() {
  d_->key = true;
  d_->note = d_->noteKept;
}

}  // namespace media
