/*
 * Cuts movies into MP4 files in two ways. `cutCopy` keeps one span and moves its encoded packets
 * unchanged: a first pass finds the picture on screen at the start, a second copies from the key
 * frame before it with all times shifted. `cutPieces` joins several spans: pictures are decoded,
 * placed on a running output timeline and encoded again, while sound packets are copied through a
 * second handle on the same input. There, encoded pictures and waiting sound meet in small lambdas
 * that share the output, the `ok` flag and the last packet, so their order of calls decides how
 * the file is interleaved.
 */
#include "media/Video.h"
#include "media/VideoLibav.h"
#include "media/PixelConvert.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace media {

using namespace videolib;

// --- Cutting without re-encoding ---------------------------------------------

constexpr std::int64_t kReorderReachUs = 1'000'000;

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
    // A stream whose codec MP4 cannot hold keeps -1 in `map`, and its packets are skipped later.
    // If that is the video, `keyed` never turns true, so no sound is copied either.
    if (avformat_query_codec(o.ctx->oformat, is->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) continue;
    AVStream* os = avformat_new_stream(o.ctx, nullptr);
    if (!os || avcodec_parameters_copy(os->codecpar, is->codecpar) < 0) {
      setError(error, QStringLiteral("cannot copy the streams of ") + in);
      return false;
    }
    // The tag belongs to the input's container; zero lets the MP4 writer choose its own for the
    // codec.
    os->codecpar->codec_tag = 0;
    // Only a wish: the muxer may pick another time base when the header is written, which is why
    // packets are rescaled to the output stream's own base before writing.
    os->time_base = is->time_base;
    if (!copyRotation(is, os)) {
      setError(error, QStringLiteral("out of memory"));
      return false;
    }
    map[i] = os->index;
  }
  if (!openOutput(o, outName, out, error)) return false;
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
  // First pass: only timestamps are read, nothing is written. A start of zero or below needs
  // neither this pass nor a seek.
  if (fromUs > 0) {
    avformat_seek_file(input.ctx, si, INT64_MIN, seekTo, seekTo, 0);
    std::optional<std::int64_t> shown;
    while (av_read_frame(input.ctx, packet.p) >= 0) {
      const bool mine = packet.p->stream_index == si && packet.p->pts != AV_NOPTS_VALUE;
      const std::int64_t ptsUs = mine ? av_rescale_q(packet.p->pts, vs->time_base, kMicros) : 0;
      const std::int64_t dtsUs =
          mine && packet.p->dts != AV_NOPTS_VALUE ? av_rescale_q(packet.p->dts, vs->time_base, kMicros) : ptsUs;
      av_packet_unref(packet.p);
      if (!mine) continue;
      // Packets come in decode order, so the latest time not after `from` is kept, not the last
      // one read. With `from` at 4.98 s and times 4.92, 5.04, 4.96, 5.00, the clip's zero becomes
      // 4.96.
      if (ptsUs <= fromUs && (!shown || ptsUs > *shown)) shown = ptsUs;
      // Reordered pictures come at most a few frames late.
      if (dtsUs > fromUs + kReorderReachUs) break;
    }
    // Without a picture at or before the start, the zero stays at `from` itself.
    if (shown) zeroUs = *shown;
    // The scan has read past the cut, so the input goes back to the same key frame for the copy.
    avformat_seek_file(input.ctx, si, INT64_MIN, seekTo, seekTo, 0);
  }
  // Set before the copy begins, so it can hold a value even when the call then returns false.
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
    // Packets with only a decode time are placed by that; those with neither time cannot be placed
    // and are dropped.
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
      // Pictures before the first key frame could not be decoded in the new file, since what they
      // refer to is not in it.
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
    if (whenUs >= toUs) {
      av_packet_unref(packet.p);
      continue;
    }
    // The same zero in each stream's own units keeps picture and sound together. With a zero of
    // 4.96 s and a time base of 1/12800 the shift is 63488; a key frame at 4.0 s (51200) then gets
    // -12288, or 0.96 s before the clip's zero.
    const std::int64_t shift = av_rescale_q(zeroUs, kMicros, is->time_base);
    if (packet.p->pts != AV_NOPTS_VALUE) packet.p->pts -= shift;
    if (packet.p->dts != AV_NOPTS_VALUE) packet.p->dts -= shift;
    av_packet_rescale_ts(packet.p, is->time_base, o.ctx->streams[target]->time_base);
    packet.p->stream_index = target;
    // The byte position in the input means nothing in the new file.
    packet.p->pos = -1;
    // The muxer takes over the packet's data and leaves the packet blank, so the loop can reuse it
    // without an unref.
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
  const int r = av_write_trailer(o.ctx);
  if (r < 0) {
    setError(error, QStringLiteral("cannot write ") + out + QStringLiteral(": ") + avError(r));
    return false;
  }
  return true;
}


// --- Cutting a movie to pieces -----------------------------------------------


namespace {

// A frame is taken as the one on screen at a piece's start when it begins
// within this much after it; sound packets may overhang a piece by as much.
constexpr double kCutSlack = 1e-3;

// Owns a codec context, so that every early return of `cutPieces` frees it. Hand it on by
// reference: a copy would free the same context again.
struct CodecPtr {
  AVCodecContext* c = nullptr;
  ~CodecPtr() {
    if (c) avcodec_free_context(&c);
  }
};

// Owns the scaler in the same way; `s` stays null until a frame first needs converting.
struct SwsPtr {
  SwsContext* s = nullptr;
  ~SwsPtr() {
    if (s) sws_freeContext(s);
  }
};

// The encoder of a cut: the pieces are short and wanted soon, so it favours
// speed and keeps the picture sharp (constant quality), every core helping.
bool openCutEncoder(const AVCodecContext* dec, AVFormatContext* octx, CodecPtr& enc, AVRational rate, QString& error) {
  // x264 is asked for by name because the options set below are its own; any other H.264 encoder
  // is the fallback.
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
  if (!codec) {
    error = QStringLiteral("no H.264 encoder");
    return false;
  }
  enc.c = avcodec_alloc_context3(codec);
  AVCodecContext* e = enc.c;
  // 4:2:0 colour has one sample for two pixels each way, so the sides are rounded down to even:
  // 853 becomes 852.
  e->width = std::max(2, dec->width & ~1);
  e->height = std::max(2, dec->height & ~1);
  e->pix_fmt = AV_PIX_FMT_YUV420P;
  e->color_range = AVCOL_RANGE_MPEG;
  e->time_base = kTimeBase;
  e->framerate = rate;
  // A key frame at least about every two seconds: 60 frames at 30 a second, and also at 29.97.
  e->gop_size = std::max(1, int(std::lround(2 * av_q2d(rate))));
  // `drain` copies each packet's presentation time to its decode time, which holds only while no
  // B-frames are made.
  e->max_b_frames = 0;
  e->thread_count = 0;
  // MP4 keeps the codec's parameter sets in the file header, not in the stream; the flag has to be
  // set before the encoder is opened.
  if (octx->oformat->flags & AVFMT_GLOBALHEADER) e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  // Results are not checked: an encoder that lacks one of these options goes on with its own
  // defaults.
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

// Each piece is laid at `offset`, the summed length of the pieces before it: a time t in piece (a,
// b) becomes offset + (t - a). For pieces (2, 5) and (10, 12) the second starts at 3, its frame at
// 10.5 s goes to 3.5, and the file ends at 5.
CutOutcome cutPieces(const QString& in, const std::vector<std::pair<double, double>>& pieces, const QString& out,
                     double limitSeconds) {
  CutOutcome result;
  const auto started = std::chrono::steady_clock::now();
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
    int unused = -1;
    // No error is passed on: an input without readable sound leaves `as` negative, and the cut is
    // made with the picture alone.
    if (openInput(in, ain, unused, nullptr)) as = av_find_best_stream(ain.ctx, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  }

  FormatOutput o;
  const QByteArray outName = QFile::encodeName(out);
  if (avformat_alloc_output_context2(&o.ctx, nullptr, "mp4", outName.constData()) < 0 || !o.ctx) {
    result.error = QStringLiteral("no MP4 writer");
    return result;
  }
  AVRational rate = vst->avg_frame_rate.num > 0 && vst->avg_frame_rate.den > 0 ? vst->avg_frame_rate : AVRational{30, 1};
  CodecPtr enc;
  // Opened before the output track is made, because the track's parameters, headers included, are
  // taken from the running encoder.
  if (!openCutEncoder(dec.c, o.ctx, enc, rate, result.error)) return result;
  AVStream* ovs = avformat_new_stream(o.ctx, nullptr);
  if (!ovs || avcodec_parameters_from_context(ovs->codecpar, enc.c) < 0) {
    result.error = QStringLiteral("no video track");
    return result;
  }
  ovs->time_base = kTimeBase;
  ovs->avg_frame_rate = rate;
  // The pictures are encoded as stored; the copy says their turn as the original does.
  if (!copyRotation(vst, ovs)) {
    result.error = QStringLiteral("out of memory");
    return result;
  }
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

  // Left until the decoder, encoder and tracks are ready, so a failure before this point does not
  // touch a file already at `out`.
  QFile::remove(out);
  QString opening;
  if (!openOutput(o, outName, out, &opening)) {
    result.error = opening;
    if (o.opened) QFile::remove(out);
    return result;
  }

  bool ok = true;
  // Keeps the first reason only; later failures usually follow from it. Once `ok` is false the
  // loops stop and no more packets are written.
  const auto fail = [&](const QString& why) {
    if (ok) result.error = why;
    ok = false;
  };
  const AVRational vtb = vst->time_base;
  const AVRational atb = oas ? ain.ctx->streams[as]->time_base : AVRational{1, 1};

  // Sound waiting for the picture to pass its time, so the file stays interleaved.
  std::vector<AVPacket*> sound;
  std::size_t soundNext = 0;
  const auto soundSeconds = [&](const AVPacket* p) { return double(p->pts) * av_q2d(atb); };
  // Packets before `soundNext` have been handed to the muxer, which takes their data but not the
  // `AVPacket` itself; `dropSound` frees those for written and unwritten ones alike.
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
  // Gives the waiting packet the time up to `nextPts` as its duration: held at 3000 with the next
  // at 6000, it lasts 3000. Sound due by its own time is written first. After a failure the packet
  // is only released.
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
      // The encoder wants another frame, or has been emptied after the final flush; neither is an
      // error.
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
  // `at` is in seconds of the output. Times must rise strictly, so a frame that rounds to the tick
  // of the last one, or before it, is left out.
  const auto encode = [&](AVFrame* f, double at) {
    const std::int64_t pts = std::llround(at / av_q2d(kTimeBase));
    if (pts <= lastPts) return;
    AVFrame* send = f;
    if (f->format != AV_PIX_FMT_YUV420P || f->width != enc.c->width || f->height != enc.c->height) {
      sws.s = sws_getCachedContext(sws.s, f->width, f->height, AVPixelFormat(f->format), enc.c->width, enc.c->height,
                                   AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
      // Takes fresh buffers each time, since the encoder may still hold a reference to the
      // previous picture.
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
    // A decoded frame carries the picture type it had in the input, which would force the
    // encoder's choice; clearing it leaves the key frames to the encoder.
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
  double offset = 0;
  for (const auto& [a, b] : pieces) {
    if (!ok) break;
    // Empty and reversed pieces are skipped, as are ones with a NaN bound, and `offset` does not
    // move.
    if (!(b > a)) continue;

    // The piece's sound: every packet that lies wholly inside it.
    dropSound();
    if (oas) {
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
        if (s > b) {
          av_packet_unref(p);
          break;
        }
        // A packet across the edge is left out, not trimmed. With a piece ending at 5 s and
        // packets of 21.3 ms, one at 4.970 is kept and one at 4.990 is not, as it would end at
        // 5.011.
        if (s >= a - kCutSlack && e <= b + kCutSlack) {
          const std::int64_t shift = std::llround((offset - a) / av_q2d(atb));
          p->pts += shift;
          p->dts = p->pts;
          sound.push_back(p);
          // `sound` now owns the packet, so reading goes on with a new one; a failed allocation
          // ends the loop.
          p = av_packet_alloc();
        } else {
          av_packet_unref(p);
        }
      }
      av_packet_free(&p);
    }

    // The picture: from the key frame before the start, decoded on to the end.
    const std::int64_t ts = std::int64_t(std::floor(a / av_q2d(vtb)));
    // If seeking to a point at or before the start fails, a second try asks for the earliest
    // position, from where decoding still reaches the piece.
    if (avformat_seek_file(vin.ctx, vs, INT64_MIN, ts, ts, 0) < 0)
      avformat_seek_file(vin.ctx, vs, INT64_MIN, INT64_MIN, INT64_MIN, 0);
    // Drops frames left from the last piece and lets the decoder accept packets again after it was
    // drained at the end of the input.
    avcodec_flush_buffers(dec.c);
    bool haveFirst = false;
    bool done = false;
    bool eof = false;
    while (ok && !done) {
      if (overTime()) {
        fail(QStringLiteral("timed out"));
        break;
      }
      const int got = avcodec_receive_frame(dec.c, frame.f);
      if (got == AVERROR(EAGAIN)) {
        if (eof) break;
        const int rr = av_read_frame(vin.ctx, packet.p);
        if (rr < 0) {
          eof = true;
          // An empty packet makes the decoder give out the frames it still holds; after them it
          // reports the end and the loop stops.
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
      // Each frame up to the start replaces the one before, so the last remains. For a start at
      // 2.0 and frames at 1.96, 2.0005 and 2.04, the second is shown at `offset` and the third at
      // `offset` + 0.04.
      if (t <= a + kCutSlack) {
        av_frame_unref(first.f);
        av_frame_move_ref(first.f, frame.f);
        haveFirst = true;
        continue;
      }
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
    // Still waiting when no other frame began inside the piece, as with a still picture or a piece
    // shorter than a frame: this one frame then fills it all.
    if (ok && haveFirst) encode(first.f, offset);
    av_frame_unref(first.f);
    // Moves on by the piece's length, not by its last frame, so picture and sound of the next
    // piece start from the same point.
    offset += b - a;
    // What remains of the piece's sound goes before the next piece's picture.
    writeSoundUpTo(offset);
  }
  if (ok) {
    // A null frame empties the encoder. The last packet has no successor, so the total length
    // closes it and its picture lasts to the end of the final piece.
    if (avcodec_send_frame(enc.c, nullptr) >= 0) drain();
    writeHeld(std::llround(offset / av_q2d(kTimeBase)));
    writeSoundUpTo(offset + 1);
  }
  dropSound();
  // `lastPts` still has its starting value when no frame reached the encoder, for instance with an
  // empty list of pieces.
  if (ok && lastPts == std::numeric_limits<std::int64_t>::min()) fail(QStringLiteral("nothing to cut"));
  const int r = av_write_trailer(o.ctx);
  if (ok && r < 0) fail(QStringLiteral("cannot finish ") + out + QStringLiteral(": ") + avError(r));
  if (ok) {
    // Closing here puts buffered data into the file before `done` is reported; `opened` is cleared
    // to match.
    avio_closep(&o.ctx->pb);
    o.opened = false;
  } else {
    QFile::remove(out);
  }
  result.done = ok;
  return result;
}

}  // namespace media
