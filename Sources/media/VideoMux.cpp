/*
 * Joins the picture of one file and, when given, the sound of another into a new MP4, copying the
 * encoded packets without decoding them. Two packet sources, one for each input, are read in step,
 * and the packet that comes earlier on the movie's timeline is written next. A voice that cannot
 * be opened or does not overlap the movie is dropped, and the movie is still written, silent.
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

// --- Joining a movie and its voice ------------------------------------------


namespace {

// Where the voice lies is kept to 1/600 s, a clock both 24, 25 and 30
// frames a second divide.
constexpr double kMuxClock = 600;
constexpr double kMuxSlack = 1e-3;

// Rounds to the nearest tick: 0.1234 s is 74.04 ticks, so it becomes 74/600, about 0.1233 s.
double onMuxClock(double seconds) { return std::round(seconds * kMuxClock) / kMuxClock; }

// The next packet of one stream of an input, with its time in seconds.
struct PacketSource {
  // Borrowed from the caller's FormatInput, which must outlive this source; null for a voice that
  // is absent, whose times must then not be asked for.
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
    while (!ended) {
      if (av_read_frame(ctx, packet.p) < 0) {
        ended = true;
        break;
      }
      // A packet without any time could not be placed, so it is passed over before `keep` asks for
      // its start.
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

MuxOutcome muxVoice(const QString& video, const std::optional<QString>& audio, double audioOffset, const QString& out) {
  MuxOutcome result;
  FormatInput vin;
  int vs = -1;
  if (!openInput(video, vin, vs, &result.error)) return result;
  if (vs < 0) {
    result.error = QStringLiteral("no video in ") + video;
    return result;
  }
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
      // At most one of the two is above zero. An offset of -0.5 skips the voice's first half
      // second and places the rest at 0; an offset of 2 skips nothing and places it at 2 s.
      skip = onMuxClock(std::max(-audioOffset, 0.0));
      place = onMuxClock(std::max(audioOffset, 0.0));
      // With a voice of 10 s, a skip of 0.5 and a movie of 6 s, this is min(9.5, 6) = 6 s.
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
    // The tag belongs to the input's container; zero lets the MP4 writer choose its own.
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

  // From here on an earlier file at `out` is gone, so `written` is set even if a later step fails.
  QFile::remove(out);
  result.written = true;
  QString opening;
  if (!openOutput(o, outName, out, &opening)) {
    result.error = opening;
    return result;
  }

  PacketSource pictures{vin.ctx, vs};
  PacketSource voice{ain.ctx, as};
  const auto keepPicture = [&](const PacketSource& s) { return s.start() < length; };
  const auto keepVoice = [&](const PacketSource& s) {
    // A packet that straddles the skip point is kept whole, as packets are not cut; one that would
    // end past the span is dropped, so the voice does not outlast the picture.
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
    // The voice's time is moved onto the movie's timeline before comparing: with a skip of 0.5, a
    // packet at 1.5 s counts as 1.0 s. On a tie the picture goes first.
    const bool takeVoice = voice.have && (!pictures.have || voice.start() - skip + place < pictures.start());
    PacketSource& from = takeVoice ? voice : pictures;
    AVStream* to = takeVoice ? oas : ovs;
    AVPacket* p = from.packet.p;
    if (takeVoice) {
      if (p->pts != AV_NOPTS_VALUE) p->pts += shift;
      if (p->dts != AV_NOPTS_VALUE) p->dts += shift;
      result.sound = true;
    }
    // Writing the head may have changed the output stream's time base, so it is read from the
    // stream here, not taken from the input.
    av_packet_rescale_ts(p, from.ctx->streams[from.stream]->time_base, to->time_base);
    p->stream_index = to->index;
    p->pos = -1;
    const int r = av_interleaved_write_frame(o.ctx, p);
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
  const int r = av_write_trailer(o.ctx);
  // After a failed write the trailer's result is ignored, which keeps the first error.
  if (ok && r < 0) {
    result.error = QStringLiteral("cannot finish ") + out + QStringLiteral(": ") + avError(r);
    ok = false;
  }
  if (ok) {
    avio_closep(&o.ctx->pb);
    // Keeps the destructor from closing the file a second time.
    o.opened = false;
  }
  // A movie that could not be completed is not left behind.
  if (!ok) QFile::remove(out);
  result.done = ok;
  return result;
}

}  // namespace media
