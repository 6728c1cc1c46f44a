/*
 * Writes, joins, cuts, reads and resamples movies through the FFmpeg libraries. VideoWriter
 * encodes pictures to H.264 and FrameReader decodes the picture shown at a time; cropVideo chains
 * the two. stitch, cutCopy and muxVoice copy packets without decoding them, while cutPieces
 * encodes the picture anew and copies the sound. Where a frame's duration depends on its
 * successor, one packet is held back until the next time is known. The libraries must be open
 * before anything is allocated, so entry points pass through quiet, directly or by way of
 * openInput, and small owner structs free what was acquired on every early return.
 */
#include "media/Video.h"
#include "media/PixelConvert.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/CodecCalls.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace media {

namespace {

// Every file this toolkit writes counts time in 1/90000 s, the usual clock
// of video, fine enough for any frame rate.
constexpr AVRational kTimeBase{1, 90000};
constexpr AVRational kMicros{1, 1000000};

QString avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

// The libraries, opened at the first use; their own chatter stays off
// standard error, failures are reported through the return values. False
// (with `error` set) when they cannot be opened.
bool quiet(QString* error) {
  if (!codecs::ready(error)) return false;
  // A local static is initialised once even when two threads arrive together, so the log level is
  // set a single time.
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
  return true;
}

void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

struct FormatInput {
  AVFormatContext* ctx = nullptr;
  ~FormatInput() {
    if (ctx) avformat_close_input(&ctx);
  }
};

// `opened` is true while the file handle is this struct's to close. avformat_free_context does not
// close it, so that comes first; code that closes the file itself clears the flag.
struct FormatOutput {
  AVFormatContext* ctx = nullptr;
  bool opened = false;
  ~FormatOutput() {
    if (!ctx) return;
    if (opened) avio_closep(&ctx->pb);
    avformat_free_context(ctx);
  }
};

struct PacketPtr {
  AVPacket* p = av_packet_alloc();
  ~PacketPtr() { av_packet_free(&p); }
};

struct FramePtr {
  AVFrame* f = av_frame_alloc();
  ~FramePtr() { av_frame_free(&f); }
};

// Opens a file for reading and finds its first video stream (-1 when none).
bool openInput(const QString& path, FormatInput& in, int& stream, QString* error) {
  if (!quiet(error)) return false;
  const QByteArray name = QFile::encodeName(path);
  int r = avformat_open_input(&in.ctx, name.constData(), nullptr, nullptr);
  if (r < 0) {
    in.ctx = nullptr;
    setError(error, QStringLiteral("cannot open ") + path + QStringLiteral(": ") + avError(r));
    return false;
  }
  // avformat_find_stream_info reads into the file, so it is skipped when the header already names
  // the type of each stream.
  bool known = true;
  for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
    if (in.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN) known = false;
  }
  if (!known || in.ctx->nb_streams == 0) avformat_find_stream_info(in.ctx, nullptr);
  // Finding no video is not a failure here, since readMono opens plain sound files this way;
  // callers that need a picture test for a negative index.
  stream = av_find_best_stream(in.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  return true;
}

// The container's own length is preferred, then the stream's, for instance 450000 ticks of 1/90000
// s = 5 s. Zero means the length is unknown.
double durationOf(const AVFormatContext* ctx, int stream) {
  if (ctx->duration > 0 && ctx->duration != AV_NOPTS_VALUE) return double(ctx->duration) / AV_TIME_BASE;
  if (stream >= 0) {
    const AVStream* st = ctx->streams[stream];
    if (st->duration > 0) return double(st->duration) * av_q2d(st->time_base);
  }
  return 0;
}

}  // namespace

// --- Writing --------------------------------------------------------------

struct VideoWriter::Impl {
  QString path;
  QSize size;
  FormatOutput out;
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  SwsContext* sws = nullptr;
  // The picture size `sws` and `fitted` were worked out for; a picture of another size makes
  // convert build both again.
  QSize swsFrom;
  QRect fitted;  // where a picture lands inside the frame
  FramePtr frame;
  PacketPtr packet;
  // The last encoded packet is held back until the next one (or the end)
  // says how long its frame stays on screen.
  PacketPtr held;
  bool holding = false;
  // Below zero, so that a first frame at time 0 passes the rising-time test in append.
  std::int64_t lastTime = -1;
  int frames = 0;
  // Set when encoding or writing breaks down, after which append refuses frames. A picture that
  // merely cannot be converted does not set it.
  bool failed = false;

  // Both calls accept null, so an Impl given up halfway through create is freed as well.
  ~Impl() {
    sws_freeContext(sws);
    avcodec_free_context(&enc);
  }

  // `nextPts` is the time, on the encoder's clock, at which the held frame leaves the screen. With
  // frames at 0 and 0.1 s the first lasts 9000 ticks; the minimum of 1 keeps a duration from being
  // zero or negative.
  bool writeHeld(std::int64_t nextPts) {
    if (!holding) return true;
    holding = false;
    AVPacket* p = held.p;
    p->duration = std::max<std::int64_t>(1, nextPts - p->pts);
    // avformat_write_header may replace the stream's time base with one of the muxer's choosing,
    // so the ticks are converted rather than assumed equal.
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
      // Neither code is a failure: the encoder wants another frame first, or it has been flushed
      // and is empty.
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      packet.p->dts = packet.p->pts;  // no reordering: decode order is show order
      if (!writeHeld(packet.p->pts)) return false;
      // Moving leaves `packet` blank for the next receive and passes the data on without copying
      // it.
      av_packet_move_ref(held.p, packet.p);
      holding = true;
    }
  }

  bool convert(const QImage& source) {
    QImage img = source;
    // These three formats have the same B, G, R byte order in memory on a little-endian machine
    // and go through as they are; other formats are converted first. The fourth byte is not used.
    if (img.format() != QImage::Format_RGB32 && img.format() != QImage::Format_ARGB32 &&
        img.format() != QImage::Format_ARGB32_Premultiplied)
      img = img.convertToFormat(QImage::Format_RGB32);
    if (img.isNull()) return false;
    if (img.size() == size && !(size.width() % 2) && !(size.height() % 2)) {
      // Nothing to scale: the colour conversion alone, without the scaler.
      if (av_frame_make_writable(frame.f) < 0) return false;
      bgraToI420(img.constBits(), int(img.bytesPerLine()), size.width(), size.height(), frame.f->data[0],
                 frame.f->linesize[0], frame.f->data[1], frame.f->linesize[1], frame.f->data[2], frame.f->linesize[2]);
      return true;
    }
    if (!sws || swsFrom != img.size()) {
      // The picture keeps its aspect: it is scaled to fit and centred, the
      // rest of the frame black.
      const QSize fit = img.size().scaled(size, Qt::KeepAspectRatio);
      // Sizes and offsets are made even because the chroma planes have half the resolution. A 1280
      // × 1024 picture in 960 × 540 fits as 675 × 540, so w = 674; the left edge (960 − 674) / 2 =
      // 143 becomes 142.
      const int w = std::max(2, fit.width() & ~1);
      const int h = std::max(2, fit.height() & ~1);
      fitted = QRect(((size.width() - w) / 2) & ~1, ((size.height() - h) / 2) & ~1, w, h);
      sws_freeContext(sws);
      sws = sws_getContext(img.width(), img.height(), AV_PIX_FMT_BGRA, w, h, AV_PIX_FMT_YUV420P, SWS_FAST_BILINEAR,
                           nullptr, nullptr, nullptr);
      swsFrom = img.size();
      if (!sws) return false;
    }
    // The encoder may still hold a reference to the buffer of the frame before; this gives the
    // frame a buffer of its own before it is drawn over.
    if (av_frame_make_writable(frame.f) < 0) return false;
    // Black in video range is luma 16 with both chroma values at 128. The whole frame is filled
    // again, or the edges of an earlier picture of another shape would stay in the bars.
    if (fitted.size() != size) {
      std::memset(frame.f->data[0], 16, std::size_t(frame.f->linesize[0]) * std::size_t(size.height()));
      std::memset(frame.f->data[1], 128, std::size_t(frame.f->linesize[1]) * std::size_t(size.height() / 2));
      std::memset(frame.f->data[2], 128, std::size_t(frame.f->linesize[2]) * std::size_t(size.height() / 2));
    }
    // The chroma offsets are half the luma ones: a left edge of 142 starts at byte 142 of a luma
    // row and at byte 71 of a chroma row.
    std::uint8_t* dst[3] = {
        frame.f->data[0] + fitted.y() * frame.f->linesize[0] + fitted.x(),
        frame.f->data[1] + fitted.y() / 2 * frame.f->linesize[1] + fitted.x() / 2,
        frame.f->data[2] + fitted.y() / 2 * frame.f->linesize[2] + fitted.x() / 2,
    };
    const std::uint8_t* src[1] = {img.constBits()};
    const int srcStride[1] = {int(img.bytesPerLine())};
    sws_scale(sws, src, srcStride, 0, img.height(), dst, frame.f->linesize);
    return true;
  }
};

VideoWriter::VideoWriter(std::unique_ptr<Impl> d) : d_(std::move(d)) {}

// Defined here because destroying the unique_ptr needs the complete Impl.
VideoWriter::~VideoWriter() = default;

std::unique_ptr<VideoWriter> VideoWriter::create(const QString& path, QSize size, const EncodeSettings& settings,
                                                 QString* error) {
  // In 4:2:0 each chroma sample covers 2 × 2 pixels, so an odd side is refused.
  if (size.width() < 2 || size.height() < 2 || size.width() % 2 || size.height() % 2) {
    setError(error, QStringLiteral("a video needs even sides"));
    return nullptr;
  }
  // Has to come before the Impl is made, whose members already allocate a packet and a frame
  // through the library.
  if (!quiet(error)) return nullptr;
  auto d = std::make_unique<Impl>();
  d->path = path;
  d->size = size;
  const QByteArray name = QFile::encodeName(path);
  if (avformat_alloc_output_context2(&d->out.ctx, nullptr, settings.container, name.constData()) < 0 || !d->out.ctx) {
    setError(error, QStringLiteral("no MP4 writer"));
    return nullptr;
  }
  // libx264 is preferred because the crf, preset and tune options below are its own. The results
  // of setting them are not checked, so an encoder without them still opens with its defaults.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) {
    setError(error, QStringLiteral("no H.264 encoder"));
    return nullptr;
  }
  d->enc = avcodec_alloc_context3(codec);
  AVCodecContext* enc = d->enc;
  enc->width = size.width();
  enc->height = size.height();
  enc->pix_fmt = AV_PIX_FMT_YUV420P;
  enc->color_range = AVCOL_RANGE_MPEG;
  enc->time_base = kTimeBase;
  enc->framerate = AVRational{settings.fps, 1};
  enc->gop_size = settings.gop;
  enc->keyint_min = 1;
  // Without B-frames packets leave the encoder in show order, which drain depends on when it sets
  // the decode time equal to the show time.
  enc->max_b_frames = 0;
  enc->profile = FF_PROFILE_H264_HIGH;
  // One thread per encoder: a live recorder must cost little, and a few
  // small frames a second keep one thread far from busy.
  enc->thread_count = settings.realTime ? 1 : 0;
  // With a quality set, the size follows the content at a constant rate factor; otherwise the
  // encoder aims at an average bit rate.
  if (settings.quality) {
    av_opt_set_int(enc->priv_data, "crf", *settings.quality, 0);
  } else {
    enc->bit_rate = settings.bitRate;
  }
  // Such containers, MP4 among them, keep the codec's parameter sets in the file header instead of
  // in the stream. The flag works only if set before the encoder is opened.
  if (d->out.ctx->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // A live recorder takes the fastest analysis and keeps the High
  // profile's entropy coding and 8×8 transform, which cost little and keep
  // the files small; nothing waits for later frames (no lookahead).
  av_opt_set(enc->priv_data, "preset", settings.realTime ? "ultrafast" : "medium", 0);
  av_opt_set(enc->priv_data, "tune", "zerolatency", 0);
  if (settings.realTime) av_opt_set(enc->priv_data, "x264-params", "cabac=1:8x8dct=1:deblock=1", 0);
  av_opt_set(enc->priv_data, "profile", "high", 0);
  int r = avcodec_open2(enc, codec, nullptr);
  if (r < 0) {
    setError(error, QStringLiteral("cannot start the H.264 encoder: ") + avError(r));
    return nullptr;
  }
  // Comes after avcodec_open2, since the encoder's header data copied into the stream does not
  // exist before that.
  d->stream = avformat_new_stream(d->out.ctx, nullptr);
  if (!d->stream || avcodec_parameters_from_context(d->stream->codecpar, enc) < 0) {
    setError(error, QStringLiteral("no video track"));
    return nullptr;
  }
  d->stream->time_base = kTimeBase;
  d->stream->avg_frame_rate = AVRational{settings.fps, 1};
  r = avio_open(&d->out.ctx->pb, name.constData(), AVIO_FLAG_WRITE);
  if (r < 0) {
    setError(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + avError(r));
    return nullptr;
  }
  d->out.opened = true;
  r = avformat_write_header(d->out.ctx, nullptr);
  if (r < 0) {
    setError(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + avError(r));
    return nullptr;
  }
  // Format and size must be set before the buffer is requested, as they decide how large it is.
  d->frame.f->format = AV_PIX_FMT_YUV420P;
  d->frame.f->width = size.width();
  d->frame.f->height = size.height();
  if (av_frame_get_buffer(d->frame.f, 0) < 0) {
    setError(error, QStringLiteral("out of memory"));
    return nullptr;
  }
  return std::unique_ptr<VideoWriter>(new VideoWriter(std::move(d)));
}

// `time` is in microseconds from the start of the movie and must rise from call to call. False
// means the frame was not taken; unless `failed` was set, a later frame may still be.
bool VideoWriter::append(const QImage& image, std::int64_t time) {
  Impl& d = *d_;
  if (d.failed || time <= d.lastTime) return false;
  if (!d.convert(image)) return false;
  d.frame.f->pts = av_rescale_q(time, kMicros, kTimeBase);
  // Two different microsecond times can fall on one tick of 1/90000 s, about 11 µs: 100000 and
  // 100005 both give 9000. The second is refused.
  if (d.holding && d.frame.f->pts <= d.held.p->pts) return false;
  if (avcodec_send_frame(d.enc, d.frame.f) < 0 || !d.drain()) {
    d.failed = true;
    return false;
  }
  d.lastTime = time;
  ++d.frames;
  return true;
}

bool VideoWriter::finish(std::int64_t end, QString* error) {
  Impl& d = *d_;
  bool ok = !d.failed;
  // The null frame tells the encoder that no more will come; drain then writes all its packets but
  // the last, which stays held for the end time.
  if (ok) ok = avcodec_send_frame(d.enc, nullptr) >= 0 && d.drain();
  if (ok) {
    // An end at or before the last frame is moved to 1 µs after it. With the last frame at 4.9 s
    // and the end at 5 s, the pts are 441000 and 450000, so it lasts 9000 ticks.
    const std::int64_t endPts = av_rescale_q(std::max(end, d.lastTime + 1), kMicros, kTimeBase);
    ok = d.writeHeld(endPts);
  }
  // Called even after a failure, because it also frees what the muxer allocated for the header.
  const int r = av_write_trailer(d.out.ctx);
  if (!ok || r < 0) {
    setError(error, QStringLiteral("cannot finish ") + d.path + (r < 0 ? QStringLiteral(": ") + avError(r) : QString()));
    d.failed = true;
    return false;
  }
  // Closed here rather than in the destructor, so the file can be read at once while the caller
  // still holds the writer, as Replay does with its spare.
  avio_closep(&d.out.ctx->pb);
  d.out.opened = false;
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
    // Takes segments that overlap the span from `from` up to `end`; one that merely touches a
    // border is left out. The list must be in order of start, as the first one used fixes the
    // clip's zero.
    if (s.end > from && s.start < end) used.push_back(&s);
  }
  if (used.empty()) {
    setError(error, QStringLiteral("nothing recorded in the last seconds"));
    return false;
  }
  // If the recording began after `from`, the clip starts there and is shorter: with `from` at 3 s
  // and a first segment from 5 s, zero lies at 5 s.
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

  // Times in here are ticks of 1/90000 s from the clip's zero. A frame held at −4500 whose
  // successor comes at 4500 is moved to 0 and lasts 4500 ticks.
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
    // The file's real length also bounds the part, so a segment shorter than its noted span is not
    // counted beyond its last picture.
    const std::int64_t b = std::min({end, s->end, s->start + length});
    if (b <= a) continue;
    // The track is set up from the first segment that contributes. Later packets are copied under
    // the same codec parameters, so the segments must share picture size and encoder settings.
    if (!os) {
      os = avformat_new_stream(o.ctx, nullptr);
      if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) {
        setError(error, QStringLiteral("no composition track"));
        return false;
      }
      // Zero lets the muxer choose the tag that suits its own format instead of inheriting the
      // source's.
      os->codecpar->codec_tag = 0;
      os->time_base = kTimeBase;
      AVDictionary* opts = nullptr;
      // Moves the index to the front of the file when the trailer is written, so a player can
      // start before it has everything.
      av_dict_set(&opts, "movflags", "+faststart", 0);
      int r = avio_open(&o.ctx->pb, outName.constData(), AVIO_FLAG_WRITE);
      if (r >= 0) {
        o.opened = true;
        r = avformat_write_header(o.ctx, &opts);
      }
      av_dict_free(&opts);
      if (r < 0) {
        setError(error, QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(r));
        return false;
      }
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
      // Packets come in show order here, so the first one at or past the end finishes the segment.
      if (rel >= relB) {
        av_packet_unref(packet.p);
        break;
      }
      // A frame before the first key frame has nothing to be decoded from and is skipped.
      if (!keyed && !(packet.p->flags & AV_PKT_FLAG_KEY)) {
        av_packet_unref(packet.p);
        continue;
      }
      keyed = true;
      // Moves the packet from the segment's clock to the clip's. With a segment from 5 s and zero
      // at 7 s, a key frame 1 s into the file lands at −1 s, or −90000 ticks.
      std::int64_t pts = av_rescale_q(s->start + rel - clipStart, kMicros, kTimeBase);
      // Times must rise over the whole track, so a packet that overlapping segments place at or
      // before the last one is dropped.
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
      // The byte position belonged to the source file and says nothing about the new one.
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
  // Segments may have been found and still yield nothing, for instance when their files have no
  // video or no packet fell inside the part.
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

// --- Cutting without re-encoding ---------------------------------------------

constexpr std::int64_t kReorderReachUs = 1'000'000;

// Copies packets in two passes: the first finds when the picture on screen at `from` began, the
// second copies from the key frame before it. The cut may therefore begin a little earlier than
// asked, and `start` receives the actual time in seconds.
bool cutCopy(const QString& in, double from, double to, const QString& out, double* start, QString* error) {
  FormatInput input;
  int si = -1;
  if (!openInput(in, input, si, error)) return false;
  if (si < 0) {
    setError(error, QStringLiteral("no video in ") + in);
    return false;
  }
  FormatOutput o;
  const QByteArray outName = QFile::encodeName(out);
  if (avformat_alloc_output_context2(&o.ctx, nullptr, "mp4", outName.constData()) < 0 || !o.ctx) {
    setError(error, QStringLiteral("no MP4 writer"));
    return false;
  }
  // The picture and the sound are copied; other streams (subtitles, data) are left.
  std::vector<int> map(input.ctx->nb_streams, -1);
  for (unsigned i = 0; i < input.ctx->nb_streams; ++i) {
    const AVStream* is = input.ctx->streams[i];
    const AVMediaType type = is->codecpar->codec_type;
    if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) continue;
    if (type == AVMEDIA_TYPE_VIDEO && int(i) != si) continue;
    // A stream whose codec MP4 cannot carry keeps −1 in `map` and is passed over below.
    if (avformat_query_codec(o.ctx->oformat, is->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) continue;
    AVStream* os = avformat_new_stream(o.ctx, nullptr);
    if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) {
      setError(error, QStringLiteral("cannot copy the streams of ") + in);
      return false;
    }
    os->codecpar->codec_tag = 0;
    os->time_base = is->time_base;
    map[i] = os->index;
  }
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "movflags", "+faststart", 0);
  int r = avio_open(&o.ctx->pb, outName.constData(), AVIO_FLAG_WRITE);
  if (r >= 0) {
    o.opened = true;
    r = avformat_write_header(o.ctx, &opts);
  }
  av_dict_free(&opts);
  if (r < 0) {
    setError(error, QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(r));
    return false;
  }
  const AVStream* vs = input.ctx->streams[si];
  const std::int64_t fromUs = std::int64_t(std::max(0.0, from) * 1e6);
  const std::int64_t toUs = std::int64_t(to * 1e6);
  // From the key frame at or before the start: the frames before it only
  // feed the decoder, get times before the clip's zero, and the edit list
  // hides them.
  const std::int64_t seekTo = av_rescale_q(fromUs, kMicros, vs->time_base);
  PacketPtr packet;
  // The clip starts where the picture shown at `from` starts: a picture that
  // began before the cut would otherwise be hidden with the ones that only
  // feed the decoder.
  std::int64_t zeroUs = fromUs;
  if (fromUs > 0) {
    // The upper bound equals the target, so the seek cannot land on a key frame after the start.
    avformat_seek_file(input.ctx, si, INT64_MIN, seekTo, seekTo, 0);
    std::optional<std::int64_t> shown;
    while (av_read_frame(input.ctx, packet.p) >= 0) {
      const bool mine = packet.p->stream_index == si && packet.p->pts != AV_NOPTS_VALUE;
      const std::int64_t ptsUs = mine ? av_rescale_q(packet.p->pts, vs->time_base, kMicros) : 0;
      const std::int64_t dtsUs =
          mine && packet.p->dts != AV_NOPTS_VALUE ? av_rescale_q(packet.p->dts, vs->time_base, kMicros) : ptsUs;
      av_packet_unref(packet.p);
      if (!mine) continue;
      // Looks for the latest picture not after `from`; packets come in decode order, so the first
      // match need not be it. With pictures at 1.96, 2.00 and 2.04 s and `from` at 2.02, `shown`
      // ends at 2.00.
      if (ptsUs <= fromUs && (!shown || ptsUs > *shown)) shown = ptsUs;
      // Reordered pictures come at most a few frames late.
      if (dtsUs > fromUs + kReorderReachUs) break;
    }
    // Without a picture at or before `from`, the cut's zero stays at `from`.
    if (shown) zeroUs = *shown;
    // The first pass has read past the start, so the input goes back to the same key frame for
    // copying.
    avformat_seek_file(input.ctx, si, INT64_MIN, seekTo, seekTo, 0);
  }
  if (start) *start = double(zeroUs) / 1e6;
  bool keyed = false;
  bool wrote = false;
  while (av_read_frame(input.ctx, packet.p) >= 0) {
    const int idx = packet.p->stream_index;
    const int target = idx >= 0 && idx < int(map.size()) ? map[idx] : -1;
    if (target < 0) {
      av_packet_unref(packet.p);
      continue;
    }
    const AVStream* is = input.ctx->streams[idx];
    // Either time will do to place a packet; one that has neither cannot be placed and is dropped.
    const std::int64_t when = packet.p->pts != AV_NOPTS_VALUE ? packet.p->pts : packet.p->dts;
    if (when == AV_NOPTS_VALUE) {
      av_packet_unref(packet.p);
      continue;
    }
    const std::int64_t whenUs = av_rescale_q(when, is->time_base, kMicros);
    const std::int64_t decodeUs =
        packet.p->dts != AV_NOPTS_VALUE ? av_rescale_q(packet.p->dts, is->time_base, kMicros) : whenUs;
    if (idx == si) {
      // Past the end in decode order: no later picture can belong to the cut.
      if (decodeUs >= toUs) {
        av_packet_unref(packet.p);
        break;
      }
      if (!keyed && !(packet.p->flags & AV_PKT_FLAG_KEY)) {
        av_packet_unref(packet.p);
        continue;
      }
      keyed = true;
    } else if (!keyed || whenUs < zeroUs) {
      // Sound before the first picture, or before the start, is not heard in the cut.
      av_packet_unref(packet.p);
      continue;
    }
    // Shown at or after the end although decoded before it. Only this packet is left out; with
    // reordering, one that follows may still belong to the cut.
    if (whenUs >= toUs) {
      av_packet_unref(packet.p);
      continue;
    }
    // The same instant is subtracted from each stream, expressed in that stream's own ticks, so
    // picture and sound stay in step.
    const std::int64_t shift = av_rescale_q(zeroUs, kMicros, is->time_base);
    if (packet.p->pts != AV_NOPTS_VALUE) packet.p->pts -= shift;
    if (packet.p->dts != AV_NOPTS_VALUE) packet.p->dts -= shift;
    // The output's time base is read now because writing the header may have changed it.
    av_packet_rescale_ts(packet.p, is->time_base, o.ctx->streams[target]->time_base);
    packet.p->stream_index = target;
    packet.p->pos = -1;
    if (av_interleaved_write_frame(o.ctx, packet.p) < 0) {
      setError(error, QStringLiteral("cannot write ") + out);
      return false;
    }
    wrote = true;
  }
  if (!wrote) {
    setError(error, QStringLiteral("the clip is empty"));
    return false;
  }
  r = av_write_trailer(o.ctx);
  if (r < 0) {
    setError(error, QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(r));
    return false;
  }
  return true;
}

// --- Probing -----------------------------------------------------------------

std::optional<VideoInfo> probe(const QString& path) {
  // A file without video still gives a result, with its duration and `hasVideo` left unset; only a
  // file that cannot be opened gives none.
  FormatInput in;
  int si = -1;
  if (!openInput(path, in, si, nullptr)) return std::nullopt;
  VideoInfo info;
  info.duration = durationOf(in.ctx, si);
  if (si >= 0) {
    const AVStream* st = in.ctx->streams[si];
    info.hasVideo = true;
    info.size = QSize(st->codecpar->width, st->codecpar->height);
    // Falls back to the base rate libavformat worked out when the file gives no average rate.
    const AVRational rate = st->avg_frame_rate.num > 0 ? st->avg_frame_rate : st->r_frame_rate;
    if (rate.num > 0 && rate.den > 0) info.fps = av_q2d(rate);
  }
  return info;
}

// --- Reading -----------------------------------------------------------------

struct FrameReader::Impl {
  // `shown` and `ahead` form a window of two frames over the decoder: peek fills `ahead`, take
  // moves it to `shown`, and seek empties both. That lets frameAt look one frame on without losing
  // it.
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

  ~Impl() {
    sws_freeContext(sws);
    avcodec_free_context(&dec);
  }

  double timeOf(const AVFrame* f) const {
    // The decoder's best estimate comes first, then the frame's own time. A frame with neither
    // counts as time 0.
    std::int64_t ts = f->best_effort_timestamp;
    if (ts == AV_NOPTS_VALUE) ts = f->pts;
    return ts == AV_NOPTS_VALUE ? 0 : double(ts) * av_q2d(tb);
  }

  void seek(double seconds) {
    // Rounded down to a tick, and with `ts` as the upper bound the seek ends on a key frame at or
    // before the time. If there is none, the second call goes to the earliest position.
    const std::int64_t ts = std::int64_t(std::floor(seconds / av_q2d(tb)));
    if (avformat_seek_file(in.ctx, stream, INT64_MIN, ts, ts, 0) < 0)
      avformat_seek_file(in.ctx, stream, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    // The decoder still holds frames from the old position. Flushing also lets it take packets
    // again after it has been drained at the end of the file.
    avcodec_flush_buffers(dec);
    haveShown = haveAhead = eof = false;
  }

  // The next frame in show order into `ahead`; false at the end.
  bool peek() {
    if (haveAhead) return true;
    for (;;) {
      const int r = avcodec_receive_frame(dec, ahead.f);
      if (r >= 0) {
        haveAhead = true;
        return true;
      }
      if (r == AVERROR_EOF) return false;
      if (r != AVERROR(EAGAIN)) return false;
      // The end of the file has already been signalled to the decoder, so there is nothing more to
      // feed it.
      if (eof) return false;
      const int rr = av_read_frame(in.ctx, packet.p);
      if (rr < 0) {
        eof = true;
        // An empty packet makes the decoder hand out the frames it was still holding back; the
        // loop goes on to collect them.
        avcodec_send_packet(dec, nullptr);
        continue;
      }
      // The decoder has just asked for input, so it has room for this packet. One it rejects is
      // passed over and reading continues.
      if (packet.p->stream_index == stream) avcodec_send_packet(dec, packet.p);
      av_packet_unref(packet.p);
    }
  }

  // To be called only after peek has returned true, since it moves out whatever `ahead` holds.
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
    // `fit` only shrinks: a smaller picture keeps its size, and an invalid `fit` means full size.
    if (fit.isValid() && (to.width() > fit.width() || to.height() > fit.height()))
      to = to.scaled(fit, Qt::KeepAspectRatio);
    // Fitting a very long, thin picture can round a side down to zero, which would make an empty
    // image.
    to = to.expandedTo(QSize(1, 1));
    QImage out(to, QImage::Format_RGB32);
    if (out.isNull()) return out;
    // Reuses the scaler while sizes and format stay the same and otherwise replaces it, so the
    // returned pointer has to be stored.
    sws = sws_getCachedContext(sws, f->width, f->height, AVPixelFormat(f->format), to.width(), to.height(),
                               AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!sws) return QImage();
    std::uint8_t* dst[1] = {out.bits()};
    const int stride[1] = {int(out.bytesPerLine())};
    sws_scale(sws, f->data, f->linesize, 0, f->height, dst, stride);
    return out;
  }
};

FrameReader::FrameReader(std::unique_ptr<Impl> d) : d_(std::move(d)) {}
FrameReader::~FrameReader() = default;

std::unique_ptr<FrameReader> FrameReader::open(const QString& path, QString* error) {
  // Needed before the Impl is made, because its packet and frames are allocated by the library.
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
  // Tells the decoder in which unit the packet times are, so it can estimate the time of frames
  // that lack one.
  d->dec->pkt_timebase = st->time_base;
  if (avcodec_open2(d->dec, codec, nullptr) < 0) {
    setError(error, QStringLiteral("cannot decode ") + path);
    return nullptr;
  }
  d->tb = st->time_base;
  d->length = durationOf(d->in.ctx, d->stream);
  return std::unique_ptr<FrameReader>(new FrameReader(std::move(d)));
}

double FrameReader::duration() const { return d_->length; }

QSize FrameReader::size() const {
  const AVCodecParameters* p = d_->in.ctx->streams[d_->stream]->codecpar;
  return QSize(p->width, p->height);
}

std::optional<FrameReader::Frame> FrameReader::frameAt(double seconds, QSize fit) {
  Impl& d = *d_;
  // Absorbs rounding between a requested time such as k / fps and the same time computed from
  // ticks.
  constexpr double kEps = 1e-6;
  // Forward within a few seconds decodes on; anything else seeks to the key
  // frame before the time.
  if (!d.haveShown || seconds + kEps < d.shownTime || seconds - d.shownTime > 2.0) d.seek(seconds);
  while (d.peek()) {
    // The test on `haveShown` lets the first frame after a seek be taken even if it begins after
    // the wanted time.
    if (d.haveShown && d.timeOf(d.ahead.f) > seconds + kEps) break;
    d.take();
    if (d.shownTime > seconds + kEps) break;  // the time lies before the first frame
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
  // Rounded down to even sides for the encoder: 0.333 of 1920 is 639.36, half of it 319.68 becomes
  // 319, and w is 638.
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
  // A part of a frame interval still gets a frame: 2.01 s at 30 a second is 60.3, so 61. The small
  // subtraction keeps a 60 that came out a hair too large from becoming 61, and the maximum gives
  // at least one frame.
  const int count = std::max(1, int(std::ceil(length * fps - 1e-9)));
  for (int k = 0; k < count; ++k) {
    const auto f = reader->frameAt(double(k) / fps);
    // The source ran out early; the frames written so far still make the movie.
    if (!f) break;
    const QImage part = f->image.copy(cut);
    // Each time is computed from `k` rather than by adding steps, so the rounding of 1000000 / 30
    // to 33333 µs does not build up.
    if (!writer->append(part, std::int64_t(k) * 1000000 / fps)) break;
  }
  if (writer->frames() == 0) {
    setError(error, QStringLiteral("no frame could be cut"));
    return false;
  }
  // Ending at the source's length makes the last frame last until then instead of for one
  // interval.
  return writer->finish(std::int64_t(length * 1e6), error);
}

}  // namespace media

// --- Joining a movie and its voice ------------------------------------------

namespace media {

namespace {

// Where the voice lies is kept to 1/600 s, a clock both 24, 25 and 30
// frames a second divide.
constexpr double kMuxClock = 600;
// Tolerance in seconds when a sound packet's end is compared with the bounds of the voice, which
// are themselves rounded.
constexpr double kMuxSlack = 1e-3;

// For example 0.123 s is 73.8 units, rounds to 74 and gives 0.12333 s.
double onMuxClock(double seconds) { return std::round(seconds * kMuxClock) / kMuxClock; }

// The next packet of one stream of an input, with its time in seconds.
struct PacketSource {
  // `have` says that `packet` holds a packet not yet written. The time functions are meant for
  // that state, in which next has made sure that a pts or a dts is there.
  AVFormatContext* ctx = nullptr;
  int stream = -1;
  PacketPtr packet;
  bool have = false;
  bool ended = false;

  double seconds(std::int64_t ts) const { return double(ts) * av_q2d(ctx->streams[stream]->time_base); }
  double start() const { return seconds(packet.p->pts != AV_NOPTS_VALUE ? packet.p->pts : packet.p->dts); }
  double end() const { return start() + seconds(packet.p->duration); }

  // Reads on to the next packet of the stream for which `keep` holds.
  template <typename Keep>
  bool next(Keep keep) {
    // `keep` is called with the packet already loaded, so it can ask for start and end. Rejected
    // packets are released at once, and once the input has ended further calls return false
    // without reading.
    while (!ended) {
      if (av_read_frame(ctx, packet.p) < 0) {
        ended = true;
        break;
      }
      if (packet.p->stream_index == stream && (packet.p->pts != AV_NOPTS_VALUE || packet.p->dts != AV_NOPTS_VALUE) &&
          keep(*this)) {
        have = true;
        return true;
      }
      av_packet_unref(packet.p);
    }
    have = false;
    return false;
  }
};

}  // namespace

// Copies the movie's picture and, if there is a usable voice, its sound. A positive `audioOffset`
// starts the voice that many seconds after the picture, a negative one skips that much of it. A
// voice that is absent, unreadable or out of range is not an error: the movie is written without
// it and `sound` stays unset.
MuxOutcome muxVoice(const QString& video, const std::optional<QString>& audio, double audioOffset, const QString& out) {
  MuxOutcome result;
  FormatInput vin;
  int vs = -1;
  if (!openInput(video, vin, vs, &result.error)) return result;
  if (vs < 0) {
    result.error = QStringLiteral("no video in ") + video;
    return result;
  }
  // The length is required because it limits both the pictures and the voice.
  const double length = durationOf(vin.ctx, vs);
  if (length <= 0) {
    result.error = QStringLiteral("the length of ") + video + QStringLiteral(" is unknown");
    return result;
  }

  // The voice: what lies before the first frame is skipped, and it ends
  // with the picture.
  FormatInput ain;
  int as = -1;
  double skip = 0;
  double place = 0;
  double span = 0;
  if (audio) {
    int unused = -1;
    if (openInput(*audio, ain, unused, nullptr)) {
      as = av_find_best_stream(ain.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
      const double voiceLength = as >= 0 ? durationOf(ain.ctx, as) : 0;
      skip = onMuxClock(std::max(-audioOffset, 0.0));
      place = onMuxClock(std::max(audioOffset, 0.0));
      // What is left of the voice or of the movie, whichever is shorter: 8 s of voice placed at 3
      // s in a 10 s movie gives min(8, 7) = 7. Zero or less means they do not meet.
      span = std::min(voiceLength - skip, length - place);
      if (as < 0 || voiceLength <= 0 || span <= 0) as = -1;
    }
  }

  FormatOutput o;
  const QByteArray outName = QFile::encodeName(out);
  if (avformat_alloc_output_context2(&o.ctx, nullptr, "mp4", outName.constData()) < 0 || !o.ctx) {
    result.error = QStringLiteral("no MP4 writer");
    return result;
  }
  const auto addStream = [&](const AVStream* from) -> AVStream* {
    AVStream* s = avformat_new_stream(o.ctx, nullptr);
    if (!s || avcodec_parameters_copy(s->codecpar, from->codecpar) < 0) return nullptr;
    s->codecpar->codec_tag = 0;
    s->time_base = from->time_base;
    return s;
  };
  AVStream* ovs = addStream(vin.ctx->streams[vs]);
  AVStream* oas = as >= 0 ? addStream(ain.ctx->streams[as]) : nullptr;
  if (!ovs) {
    result.error = QStringLiteral("no video track");
    return result;
  }

  // From here on an earlier file at `out` is gone; `written` records that even if the work fails
  // and `done` stays false.
  QFile::remove(out);
  result.written = true;
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "movflags", "+faststart", 0);
  int r = avio_open(&o.ctx->pb, outName.constData(), AVIO_FLAG_WRITE);
  if (r >= 0) {
    o.opened = true;
    r = avformat_write_header(o.ctx, &opts);
  }
  av_dict_free(&opts);
  if (r < 0) {
    result.error = QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(r);
    return result;
  }

  PacketSource pictures{vin.ctx, vs};
  PacketSource voice{ain.ctx, as};
  const auto keepPicture = [&](const PacketSource& s) { return s.start() < length; };
  // A packet that straddles the skip point is kept, since sound is copied in whole packets; one
  // that would run past the picture's end by more than the slack is not.
  const auto keepVoice = [&](const PacketSource& s) {
    const bool afterSkip = skip <= 0 || s.end() > skip + kMuxSlack;
    return afterSkip && s.end() <= skip + span + kMuxSlack;
  };
  pictures.next(keepPicture);
  if (oas) voice.next(keepVoice);
  // The voice's samples move by this much on its own clock.
  const std::int64_t shift =
      oas ? std::int64_t(std::llround((place - skip) / av_q2d(ain.ctx->streams[as]->time_base))) : 0;
  bool ok = true;
  while (ok && (pictures.have || voice.have)) {
    // Writes whichever comes first on the movie's clock. The voice's time is converted for the
    // comparison because its packet is shifted only once chosen.
    const bool takeVoice = voice.have && (!pictures.have || voice.start() - skip + place < pictures.start());
    PacketSource& from = takeVoice ? voice : pictures;
    AVStream* to = takeVoice ? oas : ovs;
    AVPacket* p = from.packet.p;
    if (takeVoice) {
      if (p->pts != AV_NOPTS_VALUE) p->pts += shift;
      if (p->dts != AV_NOPTS_VALUE) p->dts += shift;
      result.sound = true;
    }
    av_packet_rescale_ts(p, from.ctx->streams[from.stream]->time_base, to->time_base);
    p->stream_index = to->index;
    p->pos = -1;
    r = av_interleaved_write_frame(o.ctx, p);
    // Releases the packet before next reads another one into the same place.
    av_packet_unref(p);
    if (r < 0) {
      result.error = QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(r);
      ok = false;
      break;
    }
    if (takeVoice) {
      voice.next(keepVoice);
    } else {
      pictures.next(keepPicture);
    }
  }
  r = av_write_trailer(o.ctx);
  if (ok && r < 0) {
    result.error = QStringLiteral("cannot finish ") + out + QStringLiteral(": ") + avError(r);
    ok = false;
  }
  if (ok) {
    // Closed before returning, so the caller finds a complete file; clearing the flag keeps the
    // destructor from closing it again.
    avio_closep(&o.ctx->pb);
    o.opened = false;
  }
  // A movie that could not be completed is not left behind.
  if (!ok) QFile::remove(out);
  result.done = ok;
  return result;
}

}  // namespace media

// --- Voices as plain samples -------------------------------------------------

namespace media {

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
  // An upper estimate that includes samples the converter still holds. `out` grows by that much
  // and is then cut back to what was really made.
  const int room = swr_get_out_samples(swr, inCount);
  if (room < 0) return false;
  // With no room yet the converter still keeps the input for later.
  const std::size_t at = out.size();
  // The extra element gives `dst` a valid address even when `room` is 0 and `out` is empty.
  out.resize(at + std::size_t(room) + 1);
  std::uint8_t* dst = reinterpret_cast<std::uint8_t*>(out.data() + at);
  const int made = swr_convert(swr, &dst, room, in, inCount);
  // On an error the new part is removed again and earlier samples stay as they were.
  out.resize(at + std::size_t(std::max(made, 0)));
  return made >= 0;
}

}  // namespace

std::optional<std::vector<std::int16_t>> readMono(const QString& path, int rate, QString* error) {
  FormatInput in;
  int vs = -1;
  if (rate <= 0 || !openInput(path, in, vs, error)) return std::nullopt;
  // The video index from openInput is not used; the sound is looked for separately, so a file
  // without a picture works too.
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
  // Some files name no channels; the sound is then treated as mono, because the converter cannot
  // be set up without a layout.
  if (dec.ctx->ch_layout.nb_channels <= 0) av_channel_layout_default(&dec.ctx->ch_layout, 1);

  SwrPtr swr;
  AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
  if (swr_alloc_set_opts2(&swr.ctx, &mono, AV_SAMPLE_FMT_S16, rate, &dec.ctx->ch_layout, dec.ctx->sample_fmt,
                          dec.ctx->sample_rate, 0, nullptr) < 0 ||
      swr_init(swr.ctx) < 0) {
    setError(error, QStringLiteral("cannot convert the sound of ") + path);
    return std::nullopt;
  }

  // Bounds memory and time for long files: reading stops once this many samples are there.
  const std::size_t most = std::size_t(kMostMonoSeconds * rate);
  std::vector<std::int16_t> out;
  PacketPtr packet;
  FramePtr frame;
  bool failed = false;
  auto takeFrames = [&] {
    while (!failed && out.size() < most && avcodec_receive_frame(dec.ctx, frame.f) >= 0) {
      // The extended data pointers also cover planar sound with more channels than the frame's
      // fixed array has room for.
      failed = !drainMono(swr.ctx, const_cast<const std::uint8_t**>(frame.f->extended_data), frame.f->nb_samples, out);
      av_frame_unref(frame.f);
    }
  };
  while (!failed && out.size() < most && av_read_frame(in.ctx, packet.p) >= 0) {
    if (packet.p->stream_index == as && avcodec_send_packet(dec.ctx, packet.p) >= 0) takeFrames();
    av_packet_unref(packet.p);
  }
  // Empties the decoder first and the converter second, because the decoder's last frames still
  // have to pass through the converter. Both are skipped once the limit is reached.
  if (!failed && out.size() < most) {
    avcodec_send_packet(dec.ctx, nullptr);
    takeFrames();
    if (!failed) failed = !drainMono(swr.ctx, nullptr, 0, out);
  }
  if (failed) {
    setError(error, QStringLiteral("cannot convert the sound of ") + path);
    return std::nullopt;
  }
  // The last decoded frame may have gone past the limit.
  if (out.size() > most) out.resize(most);
  if (out.empty()) {
    setError(error, QStringLiteral("no sound in ") + path);
    return std::nullopt;
  }
  return out;
}

struct MonoResampler::Impl {
  int rate = 0;
  // The input rate `swr` was set up for, or 0 while there is none.
  int inRate = 0;
  SwrPtr swr;
};

MonoResampler::MonoResampler(int rate) : d_(std::make_unique<Impl>()) { d_->rate = rate; }

MonoResampler::~MonoResampler() = default;

// Appends the tail the converter holds back; before the first conversion there is no converter and
// nothing is added.
void MonoResampler::flush(std::vector<std::int16_t>& out) {
  if (d_->swr.ctx) drainMono(d_->swr.ctx, nullptr, 0, out);
}

// Appends to `out` and keeps the converter between calls, so consecutive blocks join without a
// seam. No samples is a success even before the rates are checked.
bool MonoResampler::convert(const float* samples, std::size_t count, int inRate, std::vector<std::int16_t>& out) {
  if (count == 0) return true;
  if (inRate <= 0 || d_->rate <= 0 || count > std::size_t(INT32_MAX) || !quiet(nullptr)) return false;
  if (!d_->swr.ctx || inRate != d_->inRate) {
    // The old converter's tail goes out ahead of the new samples, so a change of rate loses
    // nothing.
    flush(out);
    swr_free(&d_->swr.ctx);
    // Cleared until the new converter is ready; a failure below thus leaves the state of no
    // converter, and the next call starts over.
    d_->inRate = 0;
    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (swr_alloc_set_opts2(&d_->swr.ctx, &mono, AV_SAMPLE_FMT_S16, d_->rate, &mono, AV_SAMPLE_FMT_FLT, inRate, 0,
                            nullptr) < 0 ||
        swr_init(d_->swr.ctx) < 0) {
      swr_free(&d_->swr.ctx);
      return false;
    }
    d_->inRate = inRate;
  }
  const std::uint8_t* src = reinterpret_cast<const std::uint8_t*>(samples);
  return drainMono(d_->swr.ctx, &src, int(count), out);
}

}  // namespace media

// --- Cutting a movie to pieces -----------------------------------------------

namespace media {

namespace {

// A frame is taken as the one on screen at a piece's start when it begins
// within this much after it; sound packets may overhang a piece by as much.
constexpr double kCutSlack = 1e-3;

struct CodecPtr {
  AVCodecContext* c = nullptr;
  ~CodecPtr() {
    if (c) avcodec_free_context(&c);
  }
};

struct SwsPtr {
  SwsContext* s = nullptr;
  ~SwsPtr() {
    if (s) sws_freeContext(s);
  }
};

// The encoder of a cut: the pieces are short and wanted soon, so it favours
// speed and keeps the picture sharp (constant quality), every core helping.
bool openCutEncoder(const AVCodecContext* dec, AVFormatContext* octx, CodecPtr& enc, AVRational rate, QString& error) {
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) {
    error = QStringLiteral("no H.264 encoder");
    return false;
  }
  enc.c = avcodec_alloc_context3(codec);
  AVCodecContext* e = enc.c;
  // Odd sides lose one pixel, 1921 becoming 1920, and encode scales frames to this size.
  e->width = std::max(2, dec->width & ~1);
  e->height = std::max(2, dec->height & ~1);
  e->pix_fmt = AV_PIX_FMT_YUV420P;
  e->color_range = AVCOL_RANGE_MPEG;
  e->time_base = kTimeBase;
  e->framerate = rate;
  // A key frame at least every two seconds: at 29.97 frames a second 59.94 rounds to 60.
  e->gop_size = std::max(1, int(std::lround(2 * av_q2d(rate))));
  // cutPieces sets decode times equal to show times, which holds only without B-frames.
  e->max_b_frames = 0;
  e->thread_count = 0;
  if (octx->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  av_opt_set(e->priv_data, "preset", "veryfast", 0);
  av_opt_set_int(e->priv_data, "crf", 20, 0);
  av_opt_set(e->priv_data, "profile", "high", 0);
  const int r = avcodec_open2(e, codec, nullptr);
  if (r < 0) {
    error = QStringLiteral("cannot start the H.264 encoder: ") + avError(r);
    return false;
  }
  return true;
}

}  // namespace

// Plays the given spans of `in`, in seconds and in the order listed, one after another into `out`.
// `limitSeconds` is a limit on the working time, not on the length of the movie; when it is
// exceeded the cut fails and the file is removed.
CutOutcome cutPieces(const QString& in, const std::vector<std::pair<double, double>>& pieces, const QString& out,
                     double limitSeconds) {
  CutOutcome result;
  const auto started = std::chrono::steady_clock::now();
  // A steady clock, so a change of the system's time neither ends the work early nor prolongs it.
  const auto overTime = [&] {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() > limitSeconds;
  };
  FormatInput vin;
  int vs = -1;
  if (!openInput(in, vin, vs, &result.error)) return result;
  if (vs < 0) {
    result.error = QStringLiteral("no video in ") + in;
    return result;
  }
  AVStream* vst = vin.ctx->streams[vs];
  const AVCodec* decoder = avcodec_find_decoder(vst->codecpar->codec_id);
  CodecPtr dec;
  if (decoder) dec.c = avcodec_alloc_context3(decoder);
  if (!dec.c || avcodec_parameters_to_context(dec.c, vst->codecpar) < 0) {
    result.error = QStringLiteral("no decoder for ") + in;
    return result;
  }
  dec.c->thread_count = 0;
  dec.c->pkt_timebase = vst->time_base;
  if (avcodec_open2(dec.c, decoder, nullptr) < 0) {
    result.error = QStringLiteral("cannot decode ") + in;
    return result;
  }

  // The sound is read through its own handle, so each piece's packets can
  // be gathered before its picture is encoded.
  FormatInput ain;
  int as = -1;
  {
    // If no sound can be opened, `as` stays negative and the cut is silent rather than failed.
    int unused = -1;
    if (openInput(in, ain, unused, nullptr)) as = av_find_best_stream(ain.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }

  FormatOutput o;
  const QByteArray outName = QFile::encodeName(out);
  if (avformat_alloc_output_context2(&o.ctx, nullptr, "mp4", outName.constData()) < 0 || !o.ctx) {
    result.error = QStringLiteral("no MP4 writer");
    return result;
  }
  // Files that give no average rate are treated as 30 frames a second; this steers the encoder,
  // while the frames keep their own times.
  AVRational rate = vst->avg_frame_rate.num > 0 && vst->avg_frame_rate.den > 0 ? vst->avg_frame_rate : AVRational{30, 1};
  CodecPtr enc;
  if (!openCutEncoder(dec.c, o.ctx, enc, rate, result.error)) return result;
  AVStream* ovs = avformat_new_stream(o.ctx, nullptr);
  if (!ovs || avcodec_parameters_from_context(ovs->codecpar, enc.c) < 0) {
    result.error = QStringLiteral("no video track");
    return result;
  }
  ovs->time_base = kTimeBase;
  ovs->avg_frame_rate = rate;
  AVStream* oas = nullptr;
  if (as >= 0) {
    oas = avformat_new_stream(o.ctx, nullptr);
    if (!oas || avcodec_parameters_copy(oas->codecpar, ain.ctx->streams[as]->codecpar) < 0) {
      result.error = QStringLiteral("no audio track");
      return result;
    }
    oas->codecpar->codec_tag = 0;
    oas->time_base = ain.ctx->streams[as]->time_base;
  }

  QFile::remove(out);
  AVDictionary* opts = nullptr;
  av_dict_set(&opts, "movflags", "+faststart", 0);
  int r = avio_open(&o.ctx->pb, outName.constData(), AVIO_FLAG_WRITE);
  if (r >= 0) {
    o.opened = true;
    r = avformat_write_header(o.ctx, &opts);
  }
  av_dict_free(&opts);
  if (r < 0) {
    result.error = QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(r);
    // Removes the file only if this call opened it; if opening failed there is nothing of its own
    // to remove.
    if (o.opened) QFile::remove(out);
    return result;
  }

  bool ok = true;
  // Keeps the first reason, as later failures tend to follow from it. Clearing `ok` also stops the
  // loops and the writing below.
  const auto fail = [&](const QString& why) {
    if (ok) result.error = why;
    ok = false;
  };
  const AVRational vtb = vst->time_base;
  const AVRational atb = oas ? ain.ctx->streams[as]->time_base : AVRational{1, 1};

  // Sound waiting for the picture to pass its time, so the file stays interleaved.
  std::vector<AVPacket*> sound;
  // Packets before this index have been handed to the muxer; dropSound frees their empty shells
  // along with the rest.
  std::size_t soundNext = 0;
  const auto soundSeconds = [&](const AVPacket* p) { return double(p->pts) * av_q2d(atb); };
  const auto writeSoundUpTo = [&](double seconds) {
    while (ok && soundNext < sound.size() && soundSeconds(sound[soundNext]) <= seconds) {
      AVPacket* p = sound[soundNext++];
      p->stream_index = oas->index;
      p->pos = -1;
      const int w = av_interleaved_write_frame(o.ctx, p);
      if (w < 0) fail(QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(w));
      result.sound = true;
    }
  };
  const auto dropSound = [&] {
    for (AVPacket*& p : sound) av_packet_free(&p);
    sound.clear();
    soundNext = 0;
  };

  // The last encoded packet waits until the next says how long it shows.
  PacketPtr held;
  PacketPtr packet;
  bool holding = false;
  // Writes the sound due up to this picture first and then the picture. After a failure nothing
  // more is written, but the packet is still released.
  const auto writeHeld = [&](std::int64_t nextPts) {
    if (!holding) return;
    holding = false;
    AVPacket* p = held.p;
    p->duration = std::max<std::int64_t>(1, nextPts - p->pts);
    writeSoundUpTo(double(p->pts) * av_q2d(kTimeBase));
    av_packet_rescale_ts(p, kTimeBase, ovs->time_base);
    p->stream_index = ovs->index;
    const int w = ok ? av_interleaved_write_frame(o.ctx, p) : 0;
    av_packet_unref(p);
    if (w < 0) fail(QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(w));
  };
  const auto drain = [&] {
    for (;;) {
      const int e = avcodec_receive_packet(enc.c, packet.p);
      // The encoder needs more frames, or has been flushed and is empty; neither is a failure.
      if (e == AVERROR(EAGAIN) || e == AVERROR_EOF) return;
      if (e < 0) {
        fail(QStringLiteral("cannot encode the cut: ") + avError(e));
        return;
      }
      packet.p->dts = packet.p->pts;  // no reordering
      writeHeld(packet.p->pts);
      av_packet_move_ref(held.p, packet.p);
      holding = true;
    }
  };

  SwsPtr sws;
  FramePtr converted;
  std::int64_t lastPts = std::numeric_limits<std::int64_t>::min();
  // `at` is the frame's time in the output, in seconds. The time stamp is set here, replacing the
  // one the frame had in the source.
  const auto encode = [&](AVFrame* f, double at) {
    const std::int64_t pts = std::llround(at / av_q2d(kTimeBase));
    // At the seam between pieces, rounding can put a frame on a tick already used; the encoder
    // needs rising times, so it is left out.
    if (pts <= lastPts) return;
    AVFrame* send = f;
    if (f->format != AV_PIX_FMT_YUV420P || f->width != enc.c->width || f->height != enc.c->height) {
      sws.s = sws_getCachedContext(sws.s, f->width, f->height, AVPixelFormat(f->format), enc.c->width, enc.c->height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      // A new buffer for each frame, because the encoder may still be reading the one it was given
      // before.
      av_frame_unref(converted.f);
      converted.f->format = AV_PIX_FMT_YUV420P;
      converted.f->width = enc.c->width;
      converted.f->height = enc.c->height;
      if (!sws.s || av_frame_get_buffer(converted.f, 0) < 0) {
        fail(QStringLiteral("out of memory"));
        return;
      }
      sws_scale(sws.s, f->data, f->linesize, 0, f->height, converted.f->data, converted.f->linesize);
      send = converted.f;
    }
    send->pts = pts;
    // A decoded frame carries the picture type it had in the source, which the encoder would take
    // as an order; cleared, the encoder chooses for itself.
    send->pict_type = AV_PICTURE_TYPE_NONE;
    if (avcodec_send_frame(enc.c, send) < 0) {
      fail(QStringLiteral("cannot encode the cut"));
      return;
    }
    lastPts = pts;
    drain();
  };

  FramePtr frame;
  FramePtr first;  // the frame on screen at the piece's start, until a later one comes
  // Where the current piece begins in the output. For pieces 2–5 and 10–12 it is 0 and then 3, and
  // it ends at 5.
  double offset = 0;
  for (const auto& [a, b] : pieces) {
    if (!ok) break;
    // Written this way round, the test also skips a piece with a bound that is not a number.
    if (!(b > a)) continue;

    // The piece's sound: every packet that lies wholly inside it.
    dropSound();
    if (oas) {
      // Starts a second early, so that the packets around the piece's start are not missed.
      const std::int64_t from = std::llround((a - 1.0) / av_q2d(atb));
      avformat_seek_file(ain.ctx, as, INT64_MIN, from, from, 0);
      AVPacket* p = av_packet_alloc();
      while (p && av_read_frame(ain.ctx, p) >= 0) {
        if (p->stream_index != as || p->pts == AV_NOPTS_VALUE) {
          av_packet_unref(p);
          continue;
        }
        const double s = double(p->pts) * av_q2d(atb);
        const double e = s + double(p->duration) * av_q2d(atb);
        // Sound arrives in order of time, so nothing after this can belong to the piece.
        if (s > b) {
          av_packet_unref(p);
          break;
        }
        if (s >= a - kCutSlack && e <= b + kCutSlack) {
          // Moves the packet from the source's clock to the output's: with a = 10 and offset = 3,
          // sound at 10.5 s goes to 3.5 s.
          const std::int64_t shift = std::llround((offset - a) / av_q2d(atb));
          p->pts += shift;
          p->dts = p->pts;
          // The list owns the packet from here on, so reading goes on with a new one. If that
          // allocation fails the loop ends, and the call after it accepts null.
          sound.push_back(p);
          p = av_packet_alloc();
        } else {
          av_packet_unref(p);
        }
      }
      av_packet_free(&p);
    }

    // The picture: from the key frame before the start, decoded on to the end.
    const std::int64_t ts = std::int64_t(std::floor(a / av_q2d(vtb)));
    if (avformat_seek_file(vin.ctx, vs, INT64_MIN, ts, ts, 0) < 0)
      avformat_seek_file(vin.ctx, vs, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    // Besides dropping frames of the piece before, this makes the decoder usable again if that
    // piece ran to the end of the file.
    avcodec_flush_buffers(dec.c);
    bool haveFirst = false;
    bool done = false;
    bool eof = false;
    while (ok && !done) {
      if (overTime()) {
        fail(QStringLiteral("timed out"));
        break;
      }
      // A frame is asked for first, and packets are read only when the decoder wants more; at the
      // end of the file an empty packet brings out what it still holds.
      const int got = avcodec_receive_frame(dec.c, frame.f);
      if (got == AVERROR(EAGAIN)) {
        if (eof) break;
        const int rr = av_read_frame(vin.ctx, packet.p);
        if (rr < 0) {
          eof = true;
          avcodec_send_packet(dec.c, nullptr);
        } else {
          if (packet.p->stream_index == vs) avcodec_send_packet(dec.c, packet.p);
          av_packet_unref(packet.p);
        }
        continue;
      }
      if (got < 0) break;
      std::int64_t fts = frame.f->best_effort_timestamp;
      if (fts == AV_NOPTS_VALUE) fts = frame.f->pts;
      const double t = fts == AV_NOPTS_VALUE ? 0 : double(fts) * av_q2d(vtb);
      // Only the latest frame up to the start is kept. With a = 2.02 and frames at 1.96, 2.00 and
      // 2.04 s, the one from 2.00 is encoded at `offset` and the one from 2.04 at `offset` + 0.02.
      if (t <= a + kCutSlack) {
        av_frame_unref(first.f);
        av_frame_move_ref(first.f, frame.f);
        haveFirst = true;
        continue;
      }
      // A frame that starts within 1 ms of the end, or later, belongs to what follows the piece
      // and finishes it.
      if (t >= b - kCutSlack) {
        done = true;
      } else {
        if (haveFirst) {
          encode(first.f, offset);
          haveFirst = false;
        }
        encode(frame.f, offset + (t - a));
      }
      av_frame_unref(frame.f);
    }
    // No later frame came inside the piece, as when it is shorter than one frame's time; the frame
    // on screen still has to be shown.
    if (ok && haveFirst) encode(first.f, offset);
    av_frame_unref(first.f);
    // Advances by the piece's nominal length, not by its last frame, so rounding does not push
    // later sound and picture apart.
    offset += b - a;
    // What remains of the piece's sound goes before the next piece's picture.
    writeSoundUpTo(offset);
  }
  // The order matters: flushing yields the last packets, the held one then learns that it lasts to
  // the end of all pieces, and the extra second lets through any sound still waiting.
  if (ok) {
    if (avcodec_send_frame(enc.c, nullptr) >= 0) drain();
    writeHeld(std::llround(offset / av_q2d(kTimeBase)));
    writeSoundUpTo(offset + 1);
  }
  dropSound();
  // An empty list, or pieces that contain no frame, count as a failure, so no movie without a
  // picture is left.
  if (ok && lastPts == std::numeric_limits<std::int64_t>::min()) fail(QStringLiteral("nothing to cut"));
  r = av_write_trailer(o.ctx);
  if (ok && r < 0) fail(QStringLiteral("cannot finish ") + out + QStringLiteral(": ") + avError(r));
  // On success the file is closed here, so it is complete when the caller gets the result;
  // otherwise the unfinished file is removed.
  if (ok) {
    avio_closep(&o.ctx->pb);
    o.opened = false;
  } else {
    QFile::remove(out);
  }
  result.done = ok;
  return result;
}

}  // namespace media
