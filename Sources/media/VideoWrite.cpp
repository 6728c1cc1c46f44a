#include "media/Video.h"
#include "media/VideoLibav.h"
#include "media/PixelConvert.h"
#include "media/H264Encoder.h"
#include "media/Mp4VideoFile.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace media {

using namespace videolib;

// --- Writing --------------------------------------------------------------

namespace {

// The live recorders' MP4 files are written without the codec libraries:
// libx264 and the toolkit's own MP4 writer are all a recording needs.
bool writesItself(const EncodeSettings& settings) {
  return settings.realTime && std::strcmp(settings.container, "mp4") == 0;
}

}  // namespace

struct VideoWriter::Impl {
  QString path;
  QSize size;
  SwsContext* sws = nullptr;
  QSize swsFrom;
  QRect fitted;  // where a picture lands inside the frame
  std::int64_t lastTime = -1;
  std::int64_t lastPts = -1;  // the last picture's time on the file's clock
  int frames = 0;
  bool failed = false;
  bool finished = false;

  // Written by the toolkit itself (see `writesItself`)...
  std::unique_ptr<H264Encoder> direct;
  Mp4VideoFile file;
  // The encoder's clock runs on over the files it writes: a file's time 0
  // is this on the encoder's clock.
  std::int64_t base = 0;

  // ...or through the codec libraries.
  struct Libav {
    FormatOutput out;
    AVCodecContext* enc = nullptr;
    AVStream* stream = nullptr;
    FramePtr frame;
    PacketPtr packet;
    // The last encoded packet is held back until the next one (or the end)
    // says how long its frame stays on screen.
    PacketPtr held;
    bool holding = false;

    ~Libav() { avcodec_free_context(&enc); }

    bool writeHeld(std::int64_t nextPts) {
      if (!holding) return true;
      holding = false;
      AVPacket* p = held.p;
      p->duration = std::max<std::int64_t>(1, nextPts - p->pts);
      av_packet_rescale_ts(p, enc->time_base, stream->time_base);
      p->stream_index = stream->index;
      const int r = av_interleaved_write_frame(out.ctx, p);
      av_packet_unref(p);
      return r >= 0;
    }

    // Takes every packet the encoder has ready.
    bool drain() {
      for (;;) {
        const int r = avcodec_receive_packet(enc, packet.p);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        packet.p->dts = packet.p->pts;  // no reordering: decode order is show order
        if (!writeHeld(packet.p->pts)) return false;
        av_packet_move_ref(held.p, packet.p);
        holding = true;
      }
    }
  };
  std::unique_ptr<Libav> av;

  ~Impl() {
    // The scaler is there only when the codec libraries were opened for it.
    if (sws) sws_freeContext(sws);
  }

  // Writes `source` into the 4:2:0 planes `dst` (strides `lines`).
  bool convert(const QImage& source, std::uint8_t* const dst[3], const int lines[3]) {
    QImage img = source;
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32 &&
        img.format() != QImage::Format_ARGB32_Premultiplied)
      img = img.convertToFormat(QImage::Format_RGB32);
    if (img.isNull()) return false;
    if (img.size() == size && !(size.width() % 2) && !(size.height() % 2)) {
      // Nothing to scale: the colour conversion alone, without the scaler.
      bgraToI420(img.constBits(), int(img.bytesPerLine()), size.width(), size.height(), dst[0], lines[0], dst[1],
                 lines[1], dst[2], lines[2]);
      return true;
    }
    if (img.width() == 2 * size.width() && img.height() == 2 * size.height() && !(size.width() % 2) &&
        !(size.height() % 2)) {
      // Exactly twice the size (a 1920 × 1080 display in a 960 × 540 movie):
      // halved and converted in one pass, without the scaler.
      bgraHalfToI420(img.constBits(), int(img.bytesPerLine()), size.width(), size.height(), dst[0], lines[0], dst[1],
                     lines[1], dst[2], lines[2]);
      return true;
    }
    // Any other size takes the general scaler, opened with the codec
    // libraries the first time it is needed.
    if (!quiet(nullptr)) return false;
    if (!sws || swsFrom != img.size()) {
      // The picture keeps its aspect: it is scaled to fit and centred, the
      // rest of the frame black.
      const QSize fit = img.size().scaled(size, Qt::KeepAspectRatio);
      const int w = std::max(2, fit.width() & ~1);
      const int h = std::max(2, fit.height() & ~1);
      fitted = QRect(((size.width() - w) / 2) & ~1, ((size.height() - h) / 2) & ~1, w, h);
      if (sws) sws_freeContext(sws);
      sws = sws_getContext(img.width(), img.height(), AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR,
                           nullptr, nullptr, nullptr);
      swsFrom = img.size();
      if (!sws) return false;
    }
    if (fitted.size() != size) {
      std::memset(dst[0], 16, std::size_t(lines[0]) * std::size_t(size.height()));
      std::memset(dst[1], 128, std::size_t(lines[1]) * std::size_t(size.height() / 2));
      std::memset(dst[2], 128, std::size_t(lines[2]) * std::size_t(size.height() / 2));
    }
    std::uint8_t* to[3] = {
        dst[0] + fitted.y() * lines[0] + fitted.x(),
        dst[1] + fitted.y() / 2 * lines[1] + fitted.x() / 2,
        dst[2] + fitted.y() / 2 * lines[2] + fitted.x() / 2,
    };
    const std::uint8_t* src[1] = {img.constBits()};
    const int srcStride[1] = {int(img.bytesPerLine())};
    sws_scale(sws, src, srcStride, 0, img.height(), to, lines);
    return true;
  }

  bool appendDirect(const QImage& image, std::int64_t pts) {
    std::uint8_t* const planes[3] = {direct->plane(0), direct->plane(1), direct->plane(2)};
    const int lines[3] = {direct->stride(0), direct->stride(1), direct->stride(2)};
    if (!convert(image, planes, lines)) return false;
    H264Sample sample;
    if (!direct->encode(base + pts, sample) ||
        (sample.size > 0 && !file.add(sample.data, sample.size, sample.pts - base, sample.key))) {
      failed = true;
      return false;
    }
    return true;
  }

  bool appendLibav(const QImage& image, std::int64_t pts) {
    Libav& a = *av;
    if (av_frame_make_writable(a.frame.f) < 0) return false;
    if (!convert(image, a.frame.f->data, a.frame.f->linesize)) return false;
    a.frame.f->pts = pts;
    if (avcodec_send_frame(a.enc, a.frame.f) < 0 || !a.drain()) {
      failed = true;
      return false;
    }
    return true;
  }
};

VideoWriter::VideoWriter(std::unique_ptr<Impl> d) : d_(std::move(d)) {}

VideoWriter::~VideoWriter() = default;

std::unique_ptr<VideoWriter> VideoWriter::create(const QString& path, QSize size, const EncodeSettings& settings,
                                                 QString* error) {
  if (size.width() < 2 || size.height() < 2 || size.width() % 2 || size.height() % 2) {
    setError(error, QStringLiteral("a video needs even sides"));
    return nullptr;
  }
  auto d = std::make_unique<Impl>();
  d->path = path;
  d->size = size;
  if (writesItself(settings)) {
    d->direct = H264Encoder::open(size, settings, kTimeBase.den, error);
    if (!d->direct || !d->file.open(path, size, kTimeBase.den, d->direct->decoderConfig(), error)) return nullptr;
    return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(d)));
  }
  if (!quiet(error)) return nullptr;
  d->av = std::make_unique<Impl::Libav>();
  Impl::Libav& a = *d->av;
  const QByteArray name = QFile::encodeName(path);
  if (avformat_alloc_output_context2(&a.out.ctx, nullptr, settings.container, name.constData()) < 0 || !a.out.ctx) {
    setError(error, QStringLiteral("no MP4 writer"));
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) {
    setError(error, QStringLiteral("no H.264 encoder"));
    return nullptr;
  }
  a.enc = avcodec_alloc_context3(codec);
  AVCodecContext* enc = a.enc;
  enc->width = size.width();
  enc->height = size.height();
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->color_range = AVCOL_RANGE_MPEG;
  enc->time_base = kTimeBase;
  enc->framerate = AVRational{settings.fps, 1};
  enc->gop_size = settings.gop;
  enc->keyint_min = 1;
  enc->max_b_frames = 0;
  enc->profile = FF_PROFILE_H264_HIGH;
  // One thread per encoder: a live recorder must cost little, and a few
  // small frames a second keep one thread far from busy.
  enc->thread_count = settings.realTime ? 1 : 0;
  if (settings.quality) {
    av_opt_set_int(enc->priv_data, "crf", *settings.quality, 0);
  } else {
    enc->bit_rate = settings.bitRate;
  }
  if (a.out.ctx->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // A live recorder takes the fastest analysis and keeps the High
  // profile's 8×8 transform and the deblocking filter, which cost little;
  // nothing waits for later frames (no lookahead). Its entropy coding is the
  // caller's choice of time against sharpness.
  av_opt_set(enc->priv_data, "preset", settings.realTime ? "ultrafast" : "medium", 0);
  av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
  if (settings.realTime)
    av_opt_set(enc->priv_data, "x264-params",
               settings.fastEntropy ? "cabac=0:8x8dct=1:deblock=1" : "cabac=1:8x8dct=1:deblock=1", 0);
  av_opt_set(enc->priv_data, "profile", "high", 0);
  int r = avcodec_open2(enc, codec, nullptr);
  if (r < 0) {
    setError(error, QStringLiteral("cannot start the H.264 encoder: ") + avError(r));
    return nullptr;
  }
  a.stream = avformat_new_stream(a.out.ctx, nullptr);
  if (!a.stream || avcodec_parameters_from_context(a.stream->codecpar, enc) < 0) {
    setError(error, QStringLiteral("no video track"));
    return nullptr;
  }
  a.stream->time_base = kTimeBase;
  a.stream->avg_frame_rate = AVRational{settings.fps, 1};
  r = avio_open(&a.out.ctx->pb, name.constData(), AVIO_FLAG_WRITE);
  if (r < 0) {
    setError(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + avError(r));
    return nullptr;
  }
  a.out.opened = true;
  r = avformat_write_header(a.out.ctx, nullptr);
  if (r < 0) {
    setError(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + avError(r));
    return nullptr;
  }
  a.frame.f->format = AV_PIX_FMT_YUV420P;
  a.frame.f->width = size.width();
  a.frame.f->height = size.height();
  if (av_frame_get_buffer(a.frame.f, 0) < 0) {
    setError(error, QStringLiteral("out of memory"));
    return nullptr;
  }
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(d)));
}

bool VideoWriter::append(const QImage& image, std::int64_t time) {
  Impl& d = *d_;
  if (d.failed || d.finished || time <= d.lastTime) return false;
  // Two times on one tick of the file's clock would be one picture.
  const std::int64_t pts = (time * kTimeBase.den + kMicros.den / 2) / kMicros.den;
  if (pts <= d.lastPts) return false;
  if (!(d.direct ? d.appendDirect(image, pts) : d.appendLibav(image, pts))) return false;
  d.lastTime = time;
  d.lastPts = pts;
  ++d.frames;
  return true;
}

bool VideoWriter::finish(std::int64_t end, QString* error) {
  Impl& d = *d_;
  const std::int64_t endPts = (std::max(end, d.lastTime + 1) * kTimeBase.den + kMicros.den / 2) / kMicros.den;
  if (d.direct) {
    bool ok = !d.failed;
    H264Sample sample;
    while (ok && d.direct->flush(sample)) ok = d.file.add(sample.data, sample.size, sample.pts - d.base, sample.key);
    if (!ok) {
      setError(error, QStringLiteral("cannot finish ") + d.path);
      d.failed = true;
      return false;
    }
    if (!d.file.finish(std::max(endPts, d.lastPts + 1), error)) {
      d.failed = true;
      return false;
    }
    d.finished = true;
    d.base += std::max(endPts, d.lastPts + 1);
    return true;
  }
  Impl::Libav& a = *d.av;
  bool ok = !d.failed;
  if (ok) ok = avcodec_send_frame(a.enc, nullptr) >= 0 && a.drain();
  if (ok) ok = a.writeHeld(av_rescale_q(std::max(end, d.lastTime + 1), kMicros, kTimeBase));
  const int r = av_write_trailer(a.out.ctx);
  if (!ok || r < 0) {
    setError(error, QStringLiteral("cannot finish ") + d.path + (r < 0 ? QStringLiteral(": ") + avError(r) : QString()));
    d.failed = true;
    return false;
  }
  avio_closep(&a.out.ctx->pb);
  a.out.opened = false;
  return true;
}

bool VideoWriter::restart(const QString& path, QString* error) {
  Impl& d = *d_;
  if (!d.direct || !d.finished || d.failed || !d.direct->holdsNothing()) {
    setError(error, QStringLiteral("this writer cannot go on into another file"));
    return false;
  }
  if (!d.file.open(path, d.size, kTimeBase.den, d.direct->decoderConfig(), error)) {
    d.failed = true;
    return false;
  }
  d.direct->beginFile();
  d.path = path;
  d.finished = false;
  d.lastTime = -1;
  d.lastPts = -1;
  d.frames = 0;
  return true;
}

int VideoWriter::frames() const { return d_->frames; }
QSize VideoWriter::size() const { return d_->size; }

// --- Stitching -------------------------------------------------------------

bool stitch(const std::vector<SegmentSpan>& segments, std::int64_t from, std::int64_t end, const QString& out,
            QString* error) {
  if (!quiet(error)) return false;
  std::vector<const SegmentSpan*> used;
  for (const SegmentSpan& s : segments) {
    if (s.end > from && s.start < end) used.push_back(&s);
  }
  if (used.empty()) {
    setError(error, QStringLiteral("nothing recorded in the last seconds"));
    return false;
  }
  const std::int64_t clipStart = std::max(used.front()->start, from);
  FormatOutput o;
  const QByteArray outName = QFile::encodeName(out);
  if (avformat_alloc_output_context2(&o.ctx, nullptr, "mp4", outName.constData()) < 0 || !o.ctx) {
    setError(error, QStringLiteral("no MP4 writer"));
    return false;
  }
  AVStream* os = nullptr;
  PacketPtr packet;
  PacketPtr held;
  bool holding = false;
  std::int64_t cursor = clipStart;
  std::int64_t lastPts = std::numeric_limits<std::int64_t>::min();

  auto writeHeld = [&](std::int64_t nextPts) {
    if (!holding) return true;
    holding = false;
    // The frame on screen at the clip's start begins the clip: the frames
    // before it only feed the decoder, and the edit list hides them.
    if (held.p->pts < 0 && nextPts > 0) held.p->pts = held.p->dts = 0;
    held.p->duration = std::max<std::int64_t>(1, nextPts - held.p->pts);
    av_packet_rescale_ts(held.p, kTimeBase, os->time_base);
    held.p->stream_index = os->index;
    const int r = av_interleaved_write_frame(o.ctx, held.p);
    av_packet_unref(held.p);
    return r >= 0;
  };

  for (const SegmentSpan* s : used) {
    FormatInput in;
    int si = -1;
    if (!openInput(s->path, in, si, error)) return false;
    if (si < 0) continue;  // no video: nothing to take
    AVStream* is = in.ctx->streams[si];
    const std::int64_t length = std::int64_t(durationOf(in.ctx, si) * 1e6);
    const std::int64_t a = std::max(s->start, clipStart);
    const std::int64_t b = std::min({end, s->end, s->start + length});
    if (b <= a) continue;
    if (!os) {
      os = avformat_new_stream(o.ctx, nullptr);
      if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) {
        setError(error, QStringLiteral("no composition track"));
        return false;
      }
      os->codecpar->codec_tag = 0;
      os->time_base = kTimeBase;
      if (!openOutput(o, outName, out, error)) return false;
    }
    // From the key frame at or before the wanted start; the frames before
    // the start get times before the clip's zero, which the edit list hides.
    const std::int64_t relA = a - s->start;
    const std::int64_t relB = b - s->start;
    if (relA > 0) avformat_seek_file(in.ctx, si, INT64_MIN, av_rescale_q(relA, kMicros, is->time_base), INT64_MAX, 0);
    bool keyed = false;
    while (av_read_frame(in.ctx, packet.p) >= 0) {
      if (packet.p->stream_index != si || packet.p->pts == AV_NOPTS_VALUE) {
        av_packet_unref(packet.p);
        continue;
      }
      const std::int64_t rel = av_rescale_q(packet.p->pts, is->time_base, kMicros);
      if (rel >= relB) {
        av_packet_unref(packet.p);
        break;
      }
      if (!keyed && !(packet.p->flags & AV_PKT_FLAG_KEY)) {
        av_packet_unref(packet.p);
        continue;
      }
      keyed = true;
      std::int64_t pts = av_rescale_q(s->start + rel - clipStart, kMicros, kTimeBase);
      if (pts <= lastPts) {
        av_packet_unref(packet.p);
        continue;
      }
      lastPts = pts;
      if (!writeHeld(pts)) {
        setError(error, QStringLiteral("cannot write ") + out);
        return false;
      }
      packet.p->pts = packet.p->dts = pts;
      packet.p->pos = -1;
      av_packet_move_ref(held.p, packet.p);
      holding = true;
    }
    if (holding) {
      // The segment's last frame lasts until the segment's part ends.
      if (!writeHeld(av_rescale_q(b - clipStart, kMicros, kTimeBase))) {
        setError(error, QStringLiteral("cannot write ") + out);
        return false;
      }
    }
    cursor = b;
  }
  if (!os || cursor <= clipStart || lastPts == std::numeric_limits<std::int64_t>::min()) {
    setError(error, QStringLiteral("the clip is empty"));
    return false;
  }
  const int r = av_write_trailer(o.ctx);
  if (r < 0) {
    setError(error, QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(r));
    return false;
  }
  return true;
}

}  // namespace media
