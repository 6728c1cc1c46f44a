#pragma once

// The one media toolkit of ostrevin: H.264 in MP4 files written, stitched,
// probed and read frame by frame. Only its source includes the codec
// libraries; everything else sees these types.

#include <QImage>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace media {

// How a writer encodes: H.264 (High profile, no frame reordering) at a
// nominal rate, a key frame at least every `gop` frames, and either an
// average bit rate or, with `quality` set, a constant quality (lower is better).
struct EncodeSettings {
  int fps = 10;
  int gop = 10;
  int bitRate = 1'500'000;
  std::optional<int> quality;
  // Favour speed over size: the encoder must keep up with a live screen.
  bool realTime = true;
  // With `realTime`: code the bits with the variable-length tables instead of
  // the arithmetic coder. On a detailed screen at the same bit rate that
  // took the encoder a fifth to a half less time, for pictures about 1 dB
  // less sharp.
  bool fastEntropy = false;
  // The file's container: "mp4", or "mov" for a QuickTime movie.
  const char* container = "mp4";
};

// An MP4 file of one H.264 video track being written. Times are
// microseconds from the file's start; frames must come in rising time.
class VideoWriter {
 public:
  // The writer, or nothing with `error` set. `size` has even sides.
  static std::unique_ptr<VideoWriter> create(const QString& path, QSize size, const EncodeSettings& settings,
                                             QString* error = nullptr);
  ~VideoWriter();
  VideoWriter(const VideoWriter&) = delete;
  VideoWriter& operator=(const VideoWriter&) = delete;

  // Adds a picture shown from `time` on, scaled to fit the writer's size
  // with its aspect kept. False when it could not be encoded.
  bool append(const QImage& image, std::int64_t time);
  // Ends the file; the last frame lasts until `end`. False (with `error`)
  // when the file could not be completed.
  bool finish(std::int64_t end, QString* error = nullptr);
  // After a `finish` that succeeded, goes on into a new file at `path` with
  // the same encoder and settings (its times count from its own start, its
  // first picture a key frame): a rolling recorder then sets nothing up
  // again for each file. False (`error` set) when this writer cannot; a new
  // writer is made then.
  bool restart(const QString& path, QString* error = nullptr);
  int frames() const;
  QSize size() const;

 private:
  struct Impl;
  explicit VideoWriter(std::unique_ptr<Impl> d);
  std::unique_ptr<Impl> d_;
};

// A segment file and the span of the host clock it covers (microseconds).
struct SegmentSpan {
  QString path;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

// Copies the video of `segments` (sorted by start) that lies between `from`
// and `end` into one MP4 file at `out`, without re-encoding, on one timeline
// that starts at the later of `from` and the first used segment's start. A
// hole between segments stays a hole of the same length (the frame before
// it stays on screen); a start inside a segment is taken from the key frame
// before it and hidden by an edit list. The file's header comes first.
// False with `error` set ("nothing recorded in the last seconds", "the clip
// is empty" or the reason a file could not be read or written).
bool stitch(const std::vector<SegmentSpan>& segments, std::int64_t from, std::int64_t end, const QString& out,
            QString* error = nullptr);

// Copies the picture and sound of `in` between `from` and `to` (seconds)
// into the MP4 file `out` without re-encoding. The clip's zero is the start
// of the picture shown at `from` (given in `start`); the pictures from the
// key frame before it up to there are hidden by an edit list.
bool cutCopy(const QString& in, double from, double to, const QString& out, double* start = nullptr,
             QString* error = nullptr);

// What a file holds: its length in seconds and its first video track.
struct VideoInfo {
  double duration = 0;  // 0 when unknown
  bool hasVideo = false;
  QSize size;
  double fps = 0;  // nominal frame rate; 0 when unknown
};
std::optional<VideoInfo> probe(const QString& path);

// Reads the frames of a file's first video track. Not thread-safe; one per thread.
class FrameReader {
 public:
  static std::unique_ptr<FrameReader> open(const QString& path, QString* error = nullptr);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  struct Frame {
    QImage image;       // Format_RGB32
    double time = 0;    // seconds at which the file shows it
  };

  double duration() const;
  QSize size() const;
  // Exactly the frame on screen at `seconds`: the last one that starts at or
  // before it (the first frame for a time before it). Asking for rising
  // times decodes forward without seeking again. `fit`, when valid, scales
  // the picture down to fit inside it with its aspect kept.
  std::optional<Frame> frameAt(double seconds, QSize fit = {});

 private:
  struct Impl;
  explicit FrameReader(std::unique_ptr<Impl> d);
  std::unique_ptr<Impl> d_;
};

// Writes `in` cut to the unit rectangle `unit` (fractions of the frame, top
// left origin) as a new MP4 at `out`, re-encoded at `fps` frames a second
// over the whole length of `in`. The cut's sides are rounded down to even
// pixels; false when either is below `minSide`, or on any failure.
bool cropVideo(const QString& in, const QString& out, const QRectF& unit, int fps, int minSide,
               QString* error = nullptr);

}  // namespace media

namespace media {

// How joining a movie and a voice ended.
struct MuxOutcome {
  bool done = false;     // the file at `out` is complete
  bool written = false;  // writing `out` began (a failure after this is worth a log line)
  bool sound = false;    // some of the voice is in it
  QString error;
};

// Joins the first video track of `video`, whole and from time 0, and the
// first audio track of `audio` (when given and readable) into the MP4 file
// `out`, copying the encoded samples without re-encoding. The voice's first
// sample lies `audioOffset` seconds after the movie's first frame (before it
// when negative): the part before the first frame is skipped, and the sound
// is cut at the end of the picture. A voice that cannot be read, or that
// has nothing left within the picture, leaves the movie without sound. Any
// file at `out` is replaced; the file's index comes first.
MuxOutcome muxVoice(const QString& video, const std::optional<QString>& audio, double audioOffset, const QString& out);

}  // namespace media

namespace media {

// --- Voices as plain samples, for speech recognition ---

// The longest voice read into memory at once: a talk is minutes long, and
// two hours of 16 kHz samples stay near 230 MB.
inline constexpr double kMostMonoSeconds = 2 * 3600;

// The first audio track of `path`, decoded, mixed down to one channel and
// resampled to `rate` Hz as 16-bit samples. Nothing (with `error` set) when
// the file cannot be read or holds no sound; a voice longer than
// `kMostMonoSeconds` is cut there.
std::optional<std::vector<std::int16_t>> readMono(const QString& path, int rate, QString* error = nullptr);

// Turns mono float buffers (full scale ±1) of any rate into 16-bit mono
// samples at one rate, buffer by buffer. The converter is kept while the
// buffers' rate stays the same, and what it holds back is carried over
// when the rate changes. Not thread-safe: one feeding thread.
class MonoResampler {
 public:
  explicit MonoResampler(int rate);
  ~MonoResampler();
  MonoResampler(const MonoResampler&) = delete;
  MonoResampler& operator=(const MonoResampler&) = delete;

  // Appends the samples of one buffer, converted, to `out`; false when
  // this buffer could not be converted (it is dropped).
  bool convert(const float* samples, std::size_t count, int inRate, std::vector<std::int16_t>& out);
  // Appends what the converter still holds.
  void flush(std::vector<std::int16_t>& out);

 private:
  struct Impl;
  std::unique_ptr<Impl> d_;
};

// How cutting a movie into its pieces ended.
struct CutOutcome {
  bool done = false;   // the file at `out` is complete
  bool sound = false;  // some of the sound is in it
  QString error;
};

// Writes the pieces of `in` (start and end in seconds, in rising order, not
// overlapping) one after the other into the MP4 file `out`. The picture is
// encoded again, so that each piece begins with exactly the frame on screen
// at its start; the sound of the first audio track is copied, every packet
// that lies wholly inside a piece. A file at `out` is replaced; the file's
// index comes first. Gives up, removing what it wrote, when the work takes
// longer than `limitSeconds`; a failed cut leaves no file behind.
CutOutcome cutPieces(const QString& in, const std::vector<std::pair<double, double>>& pieces, const QString& out,
                     double limitSeconds);

}  // namespace media
