#include "media/Video.h"
#include "media/VideoLibav.h"
#include "media/PixelConvert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>

#include <QTransform>

namespace media {

using namespace videolib;

// --- Probing -----------------------------------------------------------------

std::optional<VideoInfo> probe(const QString& path) {
  FormatInput in;
  int si = -1;
  if (!openInput(path, in, si, nullptr)) return std::nullopt;
  VideoInfo info;
  info.duration = durationOf(in.ctx, si);
  if (si >= 0) {
    const AVStream* st = in.ctx->streams[si];
    info.hasVideo = true;
    info.size = QSize(st->codecpar->width, st->codecpar->height);
    if (rotationOf(st) % 180 != 0) info.size.transpose();
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) info.fps = av_q2d(rate);
  }
  return info;
}

// --- Reading -----------------------------------------------------------------

namespace {

// Whether an H.264 packet holds only pictures no other picture refers to
// (every slice's nal_ref_idc is 0): leaving it out of the decoder then
// changes no other picture. `lengthSize` is the size of the NAL units'
// length fields (the MP4 form), 0 for start codes.
bool h264Disposable(const std::uint8_t* data, std::size_t size, int lengthSize) {
  bool slice = false;
  auto unit = [&slice](std::uint8_t header) {
    const int type = header & 0x1f;
    if (type < 1 || type > 5) return true;
    slice = true;
    return (header & 0x60) == 0;
  };
  if (lengthSize > 0) {
    std::size_t at = 0;
    while (at + std::size_t(lengthSize) < size) {
      std::size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = (length << 8) | data[at + std::size_t(i)];
      at += std::size_t(lengthSize);
      if (length == 0 || length > size - at) return false;
      if (!unit(data[at])) return false;
      at += length;
    }
    return slice && at == size;
  }
  for (std::size_t at = 0; at + 3 < size; ++at) {
    if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
      at += 3;
      if (!unit(data[at])) return false;
    }
  }
  return slice;
}

}  // namespace

struct FrameReader::Impl {
  FormatInput in;
  int stream = -1;
  AVCodecContext* dec = nullptr;
  SwsContext* sws = nullptr;
  PacketPtr packet;
  FramePtr shown;  // the last frame taken, at `shownTime`
  FramePtr ahead;  // a decoded frame not yet taken
  bool haveShown = false;
  bool haveAhead = false;
  bool eof = false;
  double shownTime = 0;
  double length = 0;
  AVRational tb{1, 1};
  int rotation = 0;  // clockwise, as the display matrix says
  // H.264 only: the size of the NAL units' length fields, 0 for start codes.
  std::optional<int> h264Lengths;
  // Since the last seek: the latest packet time at or before the time asked
  // for, and the latest time of a picture left out.
  double latestBefore = -std::numeric_limits<double>::infinity();
  double latestLeftOut = -std::numeric_limits<double>::infinity();

  ~Impl() {
    sws_freeContext(sws);
    avcodec_free_context(&dec);
  }

  double timeOf(const AVFrame* f) const {
    std::int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    return ts == AV_NOPTS_VALUE ? 0 : double(ts) * av_q2d(tb);
  }

  void seek(double seconds) {
    const std::int64_t ts = std::int64_t(std::floor(seconds / av_q2d(tb)));
    if (avformat_seek_file(in.ctx, stream, INT64_MIN, ts, ts, 0) < 0)
      avformat_seek_file(in.ctx, stream, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    avcodec_flush_buffers(dec);
    haveShown = haveAhead = eof = false;
    latestBefore = latestLeftOut = -std::numeric_limits<double>::infinity();
  }

  // Whether a packet's picture can be left out on the way to the frame on
  // screen at `seconds`: no picture refers to it, and a packet already read
  // shows later but not after `seconds`, so it is neither that frame nor
  // needed to decode it.
  bool leaveOut(const AVPacket* p, double seconds) {
    if (p->pts == AV_NOPTS_VALUE) return false;
    const double at = double(p->pts) * av_q2d(tb);
    const bool out = h264Lengths && at < latestBefore && h264Disposable(p->data, std::size_t(p->size), *h264Lengths);
    if (out) latestLeftOut = std::max(latestLeftOut, at);
    else if (at <= seconds) latestBefore = std::max(latestBefore, at);
    return out;
  }

  // When the key frame at or before `seconds` starts, as the file's index
  // says; nothing without an index entry.
  std::optional<double> keyFrameBefore(double seconds) {
    AVStream* st = in.ctx->streams[stream];
    const std::int64_t ts = std::int64_t(std::floor(seconds / av_q2d(tb)));
    const AVIndexEntry* e = avformat_index_get_entry_from_timestamp(st, ts, AVSEEK_FLAG_BACKWARD);
    if (!e || !(e->flags & AVINDEX_KEYFRAME)) return std::nullopt;
    return double(e->timestamp) * av_q2d(tb);
  }

  // The next frame in show order into `ahead`; false at the end. Pictures
  // that cannot be the frame at `seconds` nor lead to it may be skipped.
  bool peek(double seconds) {
    if (haveAhead) return true;
    for (;;) {
      const int r = avcodec_receive_frame(dec, ahead.f);
      if (r >= 0) {
        haveAhead = true;
        return true;
      }
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) return false;
      if (eof) return false;
      const int rr = av_read_frame(in.ctx, packet.p);
      if (rr < 0) {
        eof = true;
        avcodec_send_packet(dec, nullptr);
        continue;
      }
      if (packet.p->stream_index == stream && !leaveOut(packet.p, seconds)) avcodec_send_packet(dec, packet.p);
      av_packet_unref(packet.p);
    }
  }

  void take() {
    av_frame_unref(shown.f);
    av_frame_move_ref(shown.f, ahead.f);
    haveAhead = false;
    haveShown = true;
    shownTime = timeOf(shown.f);
  }

  QImage picture(QSize fit) {
    const AVFrame* f = shown.f;
    QSize to(f->width, f->height);
    // The fit is of the picture as it stands, so of the stored one turned.
    if (fit.isValid() && rotation % 180 != 0) fit.transpose();
    if (fit.isValid() && (to.width() > fit.width() || to.height() > fit.height()))
      to = to.scaled(fit, Qt::KeepAspectRatio);
    to = to.expandedTo(QSize(1, 1));
    QImage out(to, QImage::Format_RGB32);
    if (out.isNull()) return out;
    sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), to.width(), to.height(),
                               AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return QImage();
    std::uint8_t* dst[1] = {out.bits()};
    const int stride[1] = {int(out.bytesPerLine())};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    if (rotation != 0) return out.transformed(QTransform().rotate(rotation));
    return out;
  }
};

FrameReader::FrameReader(std::unique_ptr<Impl> d) : d_(std::move(d)) {}
FrameReader::~FrameReader() = default;

std::unique_ptr<FrameReader> FrameReader::open(const QString& path, QString* error) {
  if (!quiet(error)) return nullptr;
  auto d = std::make_unique<Impl>();
  if (!openInput(path, d->in, d->stream, error)) return nullptr;
  if (d->stream < 0) {
    setError(error, QStringLiteral("no video in ") + path);
    return nullptr;
  }
  AVStream* st = d->in.ctx->streams[d->stream];
  const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
  if (!codec) {
    setError(error, QStringLiteral("no decoder for ") + path);
    return nullptr;
  }
  d->dec = avcodec_alloc_context3(codec);
  if (avcodec_parameters_to_context(d->dec, st->codecpar) < 0) return nullptr;
  d->dec->thread_count = 1;
  d->dec->pkt_timebase = st->time_base;
  if (avcodec_open2(d->dec, codec, nullptr) < 0) {
    setError(error, QStringLiteral("cannot decode ") + path);
    return nullptr;
  }
  d->tb = st->time_base;
  d->rotation = rotationOf(st);
  if (st->codecpar->codec_id == AV_CODEC_ID_H264) {
    const AVCodecParameters* p = st->codecpar;
    // An avcC record (MP4) gives the size of the length fields; else start codes.
    d->h264Lengths = p->extradata_size >= 5 && p->extradata[0] == 1 ? (p->extradata[4] & 3) + 1 : 0;
  }
  d->length = durationOf(d->in.ctx, d->stream);
  return std::unique_ptr<FrameReader>(new FrameReader(std::move(d)));
}

double FrameReader::duration() const { return d_->length; }

QSize FrameReader::size() const {
  const AVCodecParameters* p = d_->in.ctx->streams[d_->stream]->codecpar;
  const QSize stored(p->width, p->height);
  return d_->rotation % 180 != 0 ? stored.transposed() : stored;
}

std::optional<FrameReader::Frame> FrameReader::frameAt(double seconds, QSize fit) {
  Impl& d = *d_;
  constexpr double kEps = 1e-6;
  // Forward decodes on, unless a key frame lies between the frames decoded
  // so far and the time: seeking to it then decodes only from there. Without
  // an index, forward within a few seconds decodes on. Anything else seeks to
  // the key frame before the time.
  bool seek = !d.haveShown || seconds + kEps < d.shownTime;
  if (!seek) {
    const double decoded = d.haveAhead ? d.timeOf(d.ahead.f) : d.shownTime;
    const std::optional<double> key = d.keyFrameBefore(seconds);
    seek = key ? *key > decoded + kEps : seconds - d.shownTime > 2.0;
  }
  auto decodeTo = [&d, seconds] {
    while (d.peek(seconds + kEps)) {
      if (d.haveShown && d.timeOf(d.ahead.f) > seconds + kEps) break;
      d.take();
      if (d.shownTime > seconds + kEps) break;  // the time lies before the first frame
    }
  };
  if (seek) d.seek(seconds);
  decodeTo();
  // A picture left out shows later than the one found: the later picture it
  // was left out for never came (a damaged packet). Decode the whole way.
  if (d.haveShown && d.latestLeftOut > d.shownTime && d.shownTime <= seconds + kEps) {
    const std::optional<int> lengths = d.h264Lengths;
    d.h264Lengths.reset();
    d.seek(seconds);
    decodeTo();
    d.h264Lengths = lengths;
  }
  if (!d.haveShown) return std::nullopt;
  // A frame that began before an edit list's start shows from zero on.
  Frame out{d.picture(fit), std::max(d.shownTime, 0.0)};
  if (out.image.isNull()) return std::nullopt;
  return out;
}

// --- Cropping ----------------------------------------------------------------

bool cropVideo(const QString& in, const QString& out, const QRectF& unit, int fps, int minSide, QString* error) {
  auto reader = FrameReader::open(in, error);
  if (!reader) return false;
  const QSize full = reader->size();
  const int w = 2 * int(std::floor(full.width() * unit.width() / 2));
  const int h = 2 * int(std::floor(full.height() * unit.height() / 2));
  if (w < minSide || h < minSide) {
    setError(error, QStringLiteral("the cut is too small"));
    return false;
  }
  const QRect cut(int(std::floor(unit.x() * full.width())), int(std::floor(unit.y() * full.height())), w, h);
  EncodeSettings settings;
  settings.fps = fps;
  settings.gop = fps;
  settings.quality = 18;
  settings.realTime = false;
  auto writer = VideoWriter::create(out, QSize(w, h), settings, error);
  if (!writer) return false;
  const double length = reader->duration();
  const int count = std::max(1, int(std::ceil(length * fps - 1e-9)));
  for (int k = 0; k < count; ++k) {
    const auto f = reader->frameAt(double(k) / fps);
    if (!f) break;
    const QImage part = f->image.copy(cut);
    if (!writer->append(part, std::int64_t(k) * 1000000 / fps)) break;
  }
  if (writer->frames() == 0) {
    setError(error, QStringLiteral("no frame could be cut"));
    return false;
  }
  return writer->finish(std::int64_t(length * 1e6), error);
}

}  // namespace media
