#pragma once

// What the media toolkit's Video*.cpp files share of FFmpeg: the libraries
// opened quietly, their errors as texts, owners of their contexts, and the
// clock every file this toolkit writes counts in. Only those files include it.

#include <QFile>
#include <QString>

#include <cmath>
#include <cstdint>
#include <cstring>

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

// How far a stream's pictures are turned clockwise to stand as they are
// meant to be seen (0, 90, 180 or 270): a phone stores them as its sensor
// saw them and says the turn in the stream's display matrix.
inline int rotationOf(const AVStream* st) {
  for (int i = 0; i < st->nb_side_data; ++i) {
    const AVPacketSideData& sd = st->side_data[i];
    if (sd.type != AV_PKT_DATA_DISPLAYMATRIX || sd.size < int(9 * sizeof(std::int32_t))) continue;
    std::int32_t m[9];
    std::memcpy(m, sd.data, sizeof m);
    // The matrix's first column in 16.16 fixed point; its angle is the
    // counter-clockwise turn the matrix applies.
    const double a = double(m[0]) / 65536.0, b = double(m[1]) / 65536.0;
    const double c = double(m[3]) / 65536.0, d = double(m[4]) / 65536.0;
    const double sx = std::hypot(a, c), sy = std::hypot(b, d);
    if (sx == 0 || sy == 0) return 0;
    const double counter = -std::atan2(b / sy, a / sx) * 180.0 / M_PI;
    int clockwise = int(std::lround(-counter)) % 360;
    if (clockwise < 0) clockwise += 360;
    return (clockwise + 45) / 90 % 4 * 90;
  }
  return 0;
}

// The stream's display matrix, copied onto `out` so a copy stands as the
// original does; true when there was none or it was copied.
inline bool copyRotation(const AVStream* in, AVStream* out) {
  for (int i = 0; i < in->nb_side_data; ++i) {
    const AVPacketSideData& sd = in->side_data[i];
    if (sd.type != AV_PKT_DATA_DISPLAYMATRIX) continue;
    std::uint8_t* to = av_stream_new_side_data(out, sd.type, sd.size);
    if (!to) return false;
    std::memcpy(to, sd.data, sd.size);
  }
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
// Opens `out` (named `outName` in the file system's encoding) for writing and
// writes the MP4 head, with the index up front so that a player can start
// before the whole file is read. The error, when it fails, names the file.
inline bool openOutput(FormatOutput& o, const QByteArray& outName, const QString& out, QString* error) {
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
  return true;
}

}  // namespace media::videolib
