#pragma once

// What the media toolkit's Video*.cpp files share of FFmpeg: the libraries
// opened quietly, their errors as texts, owners of their contexts, and the
// clock every file this toolkit writes counts in. Only those files include it.

#include <QFile>
#include <QString>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include "media/CodecCalls.h"

namespace media::videolib {


// Every file this toolkit writes counts time in 1/90000 s, the usual clock
// of video, fine enough for any frame rate.
constexpr AVRational kTimeBase{1, 90000};
constexpr AVRational kMicros{1, 1000000};

inline QString avError(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return QString::fromUtf8(buf);
}

// The libraries, opened at the first use; their own chatter stays off
// standard error, failures are reported through the return values. False
// (with `error` set) when they cannot be opened.
inline bool quiet(QString* error) {
  if (!codecs::ready(error)) return false;
  static const bool once = [] {
    av_log_set_level(AV_LOG_QUIET);
    return true;
  }();
  (void)once;
  return true;
}

inline void setError(QString* error, const QString& text) {
  if (error) *error = text;
}

struct FormatInput {
  AVFormatContext* ctx = nullptr;
  ~FormatInput() {
    if (ctx) avformat_close_input(&ctx);
  }
};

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
inline bool openInput(const QString& path, FormatInput& in, int& stream, QString* error) {
  if (!quiet(error)) return false;
  const QByteArray name = QFile::encodeName(path);
  int r = avformat_open_input(&in.ctx, name.constData(), nullptr, nullptr);
  if (r < 0) {
    in.ctx = nullptr;
    setError(error, QStringLiteral("cannot open ") + path + QStringLiteral(": ") + avError(r));
    return false;
  }
  bool known = true;
  for (unsigned i = 0; i < in.ctx->nb_streams; ++i) {
    if (in.ctx->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_UNKNOWN) known = false;
  }
  if (!known || in.ctx->nb_streams == 0) avformat_find_stream_info(in.ctx, nullptr);
  stream = av_find_best_stream(in.ctx, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  return true;
}

inline double durationOf(const AVFormatContext* ctx, int stream) {
  if (ctx->duration > 0 && ctx->duration != AV_NOPTS_VALUE) return double(ctx->duration) / AV_TIME_BASE;
  if (stream >= 0) {
    const AVStream* st = ctx->streams[stream];
    if (st->duration > 0) return double(st->duration) * av_q2d(st->time_base);
  }
  return 0;
}
}  // namespace media::videolib
