/*
 * Encodes one channel of float samples as AAC into an MPEG-4 audio file through libav. The create
 * function returns a writer whose file is open and whose header is written, or null. After that,
 * append cuts the incoming samples into encoder-sized frames, and each frame goes through
 * sendFrame and then drain, which moves finished packets into the file. The finish call sends the
 * short remainder, flushes the encoder and writes the trailer; destroying the writer without it
 * just releases the libav objects. All state sits in one Impl, where a failure is remembered and
 * stops further appends.
 */
#include "media/Voice.h"

#include <QFile>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "media/CodecCalls.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace media {

namespace {

QString voiceAvError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

void setVoiceError(QString* error, const QString& text) {
  if (error) *error = text;
}

}  // namespace

struct AudioWriter::Impl {
  QString path;
  int rate = 0;
  AVFormatContext* ctx = nullptr;
  bool opened = false;
  AVCodecContext* enc = nullptr;
  AVStream* stream = nullptr;
  AVFrame* frame = av_frame_alloc();
  AVPacket* packet = av_packet_alloc();
  std::vector<float> pending;  // samples waiting for a whole encoder frame
  std::int64_t sent = 0;       // samples handed to the encoder
  std::int64_t taken = 0;      // samples appended
  bool failed = false;
  bool finished = false;

  // Also runs on a half-built Impl when create returns early, so the pointers may still be null.
  // The output is closed here if avio_open succeeded and finish has not already closed it. The
  // stream belongs to ctx and goes with it.
  ~Impl() {
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&enc);
    if (ctx) {
      if (opened) avio_closep(&ctx->pb);
      avformat_free_context(ctx);
    }
  }

  // Writes out every packet the encoder has ready. EAGAIN means it wants more input and EOF that
  // it is fully flushed, so both count as success.
  bool drain() {
    for (;;) {
      const int r = avcodec_receive_packet(enc, packet);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return false;
      // Packets carry times in 1/rate units, while writing the header may have given the stream a
      // different time base.
      av_packet_rescale_ts(packet, enc->time_base, stream->time_base);
      packet->stream_index = stream->index;
      if (av_interleaved_write_frame(ctx, packet) < 0) return false;
    }
  }

  // The count must not exceed the size the frame buffer was allocated for in create. Only the last
  // frame, sent by finish, may be shorter.
  bool sendFrame(const float* samples, int count) {
    frame->nb_samples = count;
    // The encoder may still hold a reference to the previous buffer; this gives the frame its own
    // copy before it is overwritten.
    if (av_frame_make_writable(frame) < 0) return false;
    std::memcpy(frame->data[0], samples, std::size_t(count) * sizeof(float));
    // Times are counted in samples, matching the 1/rate time base: frames of 1024 get 0, 1024,
    // 2048 and so on.
    frame->pts = sent;
    sent += count;
    return avcodec_send_frame(enc, frame) >= 0 && drain();
  }
};

AudioWriter::AudioWriter(std::unique_ptr<Impl> d) : d_(std::move(d)) {}
AudioWriter::~AudioWriter() = default;

std::unique_ptr<AudioWriter> AudioWriter::create(const QString& path, int rate, int bitRate, QString* error) {
  if (rate <= 0) {
    setVoiceError(error, QStringLiteral("no sample rate"));
    return nullptr;
  }
  // Asked before Impl exists, because its field initialisers already call libav.
  if (!codecs::ready(error)) return nullptr;
  av_log_set_level(AV_LOG_QUIET);
  QFile::remove(path);
  auto d = std::make_unique<Impl>();
  d->path = path;
  d->rate = rate;
  const QByteArray name = QFile::encodeName(path);
  if (avformat_alloc_output_context2(&d->ctx, nullptr, "ipod", name.constData()) < 0 || !d->ctx) {
    setVoiceError(error, QStringLiteral("no MPEG-4 audio writer"));
    return nullptr;
  }
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) {
    setVoiceError(error, QStringLiteral("no AAC encoder"));
    return nullptr;
  }
  d->enc = avcodec_alloc_context3(codec);
  AVCodecContext* enc = d->enc;
  enc->sample_rate = rate;
  enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
  av_channel_layout_default(&enc->ch_layout, 1);
  enc->bit_rate = bitRate;
  enc->time_base = AVRational{1, rate};
  // Such a container keeps the codec setup in its own header, so the encoder must be told before
  // it is opened.
  if (d->ctx->oformat->flags & AVFMT_GLOBALHEADER) enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // The encoder's fast search rather than its default two-loop one: the
  // voice is written live while a talk records, and the two loops cost
  // about three times the processor for a speaking voice (some 4.5% of a
  // core at 48 kHz), which is more than the fast search's few extra bits
  // of a mono voice are worth. An encoder without the choice keeps its own.
  av_opt_set(enc->priv_data, "aac_coder", "fast", 0);
  int r = avcodec_open2(enc, codec, nullptr);
  if (r < 0) {
    setVoiceError(error, QStringLiteral("cannot start the AAC encoder: ") + voiceAvError(r));
    return nullptr;
  }
  d->stream = avformat_new_stream(d->ctx, nullptr);
  if (!d->stream || avcodec_parameters_from_context(d->stream->codecpar, enc) < 0) {
    setVoiceError(error, QStringLiteral("no audio track"));
    return nullptr;
  }
  d->stream->time_base = AVRational{1, rate};
  r = avio_open(&d->ctx->pb, name.constData(), AVIO_FLAG_WRITE);
  if (r < 0) {
    setVoiceError(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + voiceAvError(r));
    return nullptr;
  }
  d->opened = true;
  r = avformat_write_header(d->ctx, nullptr);
  if (r < 0) {
    setVoiceError(error, QStringLiteral("cannot write ") + path + QStringLiteral(": ") + voiceAvError(r));
    return nullptr;
  }
  d->frame->format = AV_SAMPLE_FMT_FLTP;
  d->frame->sample_rate = rate;
  av_channel_layout_default(&d->frame->ch_layout, 1);
  // A frame_size of 0 means the encoder sets no fixed size; 1024 is used then, and append must
  // pick the same number.
  d->frame->nb_samples = enc->frame_size > 0 ? enc->frame_size : 1024;
  if (av_frame_get_buffer(d->frame, 0) < 0) {
    setVoiceError(error, QStringLiteral("out of memory"));
    return nullptr;
  }
  return std::unique_ptr<AudioWriter>(new AudioWriter(std::move(d)));
}

bool AudioWriter::append(const float* samples, std::size_t count) {
  Impl& d = *d_;
  if (d.failed || d.finished) return false;
  // Counts samples on arrival, so samples() includes those still waiting in pending.
  d.taken += std::int64_t(count);
  d.pending.insert(d.pending.end(), samples, samples + count);
  const std::size_t chunk = std::size_t(d.enc->frame_size > 0 ? d.enc->frame_size : 1024);
  std::size_t at = 0;
  // With a chunk of 1024, 300 samples waiting and 2000 new ones, two frames go out and 252 samples
  // stay for the next call.
  while (d.pending.size() - at >= chunk) {
    if (!d.sendFrame(d.pending.data() + at, int(chunk))) {
      d.failed = true;
      return false;
    }
    at += chunk;
  }
  d.pending.erase(d.pending.begin(), d.pending.begin() + std::ptrdiff_t(at));
  return true;
}

bool AudioWriter::finish(QString* error) {
  Impl& d = *d_;
  // A repeated call returns the first result again and leaves error untouched.
  if (d.finished) return !d.failed;
  d.finished = true;
  bool ok = !d.failed;
  // Less than one chunk is left here, since append sends every whole one.
  if (ok && !d.pending.empty()) ok = d.sendFrame(d.pending.data(), int(d.pending.size()));
  d.pending.clear();
  // A null frame tells the encoder that no more input comes, so drain then runs until EOF and
  // collects the delayed packets.
  if (ok) ok = avcodec_send_frame(d.enc, nullptr) >= 0 && d.drain();
  const int r = av_write_trailer(d.ctx);
  if (!ok || r < 0) {
    setVoiceError(error, QStringLiteral("cannot finish ") + d.path);
    d.failed = true;
    return false;
  }
  avio_closep(&d.ctx->pb);
  d.opened = false;
  return true;
}

std::int64_t AudioWriter::samples() const { return d_->taken; }
int AudioWriter::rate() const { return d_->rate; }

}  // namespace media
