/*
 * Turns sound into mono 16-bit samples at a rate the caller chooses. One path decodes a file's
 * best audio stream, up to a longest length; the other converts float samples that arrive piece by
 * piece and keeps its converter between calls. Both append through the same helper, and both must
 * drain the converter at the end, since it can hold back samples until more input comes.
 */
#include "media/Video.h"
#include "media/VideoLibav.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace media {

using namespace videolib;

// --- Voices as plain samples -------------------------------------------------


namespace {

struct SwrPtr {
  SwrContext* ctx = nullptr;
  ~SwrPtr() {
    if (ctx) swr_free(&ctx);
  }
};

struct DecoderPtr {
  AVCodecContext* ctx = nullptr;
  ~DecoderPtr() {
    if (ctx) avcodec_free_context(&ctx);
  }
};

// Runs `in` samples through `swr` and appends what comes out to `out`;
// `in` null drains what the converter holds. False on a conversion error.
bool drainMono(SwrContext* swr, const std::uint8_t** in, int inCount, std::vector<std::int16_t>& out) {
  // An upper bound, not the exact count. If it says 1030 and 1024 come out, `out` grows by 1031
  // and is then cut back to 1024 more than before.
  const int room = swr_get_out_samples(swr, inCount);
  if (room < 0) return false;
  // With no room yet the converter still keeps the input for later.
  const std::size_t at = out.size();
  // The extra sample gives `dst` real storage to point at even when `room` is 0.
  out.resize(at + std::size_t(room) + 1);
  std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
  const int made = swr_convert(swr, &dst, room, in, inCount);
  // On an error `out` returns to its old length.
  out.resize(at + std::size_t(std::max(made, 0)));
  return made >= 0;
}

}  // namespace

std::optional<std::vector<std::int16_t>> readMono(const QString& path, int rate, QString* error) {
  FormatInput in;
  int vs = -1;
  if (rate <= 0 || !openInput(path, in, vs, error)) return std::nullopt;
  const int as = av_find_best_stream(in.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (as < 0) {
    setError(error, QStringLiteral("no sound in ") + path);
    return std::nullopt;
  }
  AVStream* st = in.ctx->streams[as];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  DecoderPtr dec;
  if (codec) dec.ctx = avcodec_alloc_context3(codec);
  if (!dec.ctx || avcodec_parameters_to_context(dec.ctx, st->codecpar) < 0 || avcodec_open2(dec.ctx, codec, nullptr) < 0) {
    setError(error, QStringLiteral("cannot decode the sound of ") + path);
    return std::nullopt;
  }
  // A decoder that names no channels is taken to give one.
  if (dec.ctx->ch_layout.nb_channels <= 0) av_channel_layout_default(&dec.ctx->ch_layout, 1);

  SwrPtr swr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&swr.ctx, &mono, AV_SAMPLE_FMT_S16, rate, &dec.ctx->ch_layout, dec.ctx->sample_fmt,
                          dec.ctx->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr.ctx) < 0) {
    setError(error, QStringLiteral("cannot convert the sound of ") + path);
    return std::nullopt;
  }

  const std::size_t most = std::size_t(kMostMonoSeconds * rate);
  std::vector<std::int16_t> out;
  PacketPtr packet;
  FramePtr frame;
  bool failed = false;
  auto takeFrames = [&] {
    // Any negative result ends the loop, whether the decoder wants more input, is at its end or
    // has failed.
    while (!failed && out.size() < most && avcodec_receive_frame(dec.ctx, frame.f) >= 0) {
      failed = !drainMono(swr.ctx, const_cast<const std::uint8_t**>(frame.f->extended_data), frame.f->nb_samples, out);
      av_frame_unref(frame.f);
    }
  };
  while (!failed && out.size() < most && av_read_frame(in.ctx, packet.p) >= 0) {
    // A packet the decoder refuses is passed over and reading goes on.
    if (packet.p->stream_index == as && avcodec_send_packet(dec.ctx, packet.p) >= 0) takeFrames();
    av_packet_unref(packet.p);
  }
  if (!failed && out.size() < most) {
    // The order matters: the null packet makes the decoder give up its last frames, these go
    // through the converter, and only then is the converter drained.
    avcodec_send_packet(dec.ctx, nullptr);
    takeFrames();
    if (!failed) failed = !drainMono(swr.ctx, nullptr, 0, out);
  }
  if (failed) {
    setError(error, QStringLiteral("cannot convert the sound of ") + path);
    return std::nullopt;
  }
  // The limit is checked between frames, so the last one may have run past it.
  if (out.size() > most) out.resize(most);
  if (out.empty()) {
    setError(error, QStringLiteral("no sound in ") + path);
    return std::nullopt;
  }
  return out;
}

struct MonoResampler::Impl {
  int rate = 0;
  // The input rate `swr` was built for, 0 while there is none.
  int inRate = 0;
  SwrPtr swr;
};

MonoResampler::MonoResampler(int rate) : d_(std::make_unique<Impl>()) { d_->rate = rate; }

MonoResampler::~MonoResampler() = default;

void MonoResampler::flush(std::vector<std::int16_t>& out) {
  if (d_->swr.ctx) drainMono(d_->swr.ctx, nullptr, 0, out);
}

bool MonoResampler::convert(const float* samples, std::size_t count, int inRate, std::vector<std::int16_t>& out) {
  if (count == 0) return true;
  // The converter counts samples in an int, hence the upper limit. The libraries must be open
  // before the first call into them below.
  if (inRate <= 0 || d_->rate <= 0 || count > std::size_t(INT32_MAX) || !quiet(nullptr)) return false;
  if (!d_->swr.ctx || inRate != d_->inRate) {
    // What the old converter still holds belongs before the new samples, so it is appended before
    // that converter is freed.
    flush(out);
    swr_free(&d_->swr.ctx);
    d_->inRate = 0;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&d_->swr.ctx, &mono, AV_SAMPLE_FMT_S16, d_->rate, &mono, AV_SAMPLE_FMT_FLT, inRate, 0,
                            nullptr) < 0 ||
        swr_init(d_->swr.ctx) < 0) {
      // With the pointer null again, the next call builds a converter afresh instead of using a
      // half-made one.
      swr_free(&d_->swr.ctx);
      return false;
    }
    d_->inRate = inRate;
  }
  const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(samples);
  return drainMono(d_->swr.ctx, &src, int(count), out);
}

}  // namespace media
