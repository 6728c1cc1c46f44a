#pragma once

// H.264 straight from libx264, for the live recorders: the codec libraries
// (and the hundred libraries they pull in) are opened only to read, cut or
// join files, not to keep a screen recording going. libx264 itself, with
// its few dependencies, is opened at the first encoder. Only the toolkit's
// own sources include this.

#include "media/Video.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>

namespace media {

// One encoded picture: its NAL units, each after its 4-byte big-endian
// length (as an MP4 sample holds them), valid until the encoder's next call.
struct H264Sample {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  std::int64_t pts = 0;  // in the encoder's clock (see `open`)
  bool key = false;      // an IDR picture: decoding may start here
};

class H264Encoder {
 public:
  // An encoder of `size` pictures (even sides) in 4:2:0, counting time in
  // 1/`clock` s, set up as `settings` ask (High profile, no frame
  // reordering); nothing, with `error` set, when libx264 cannot be opened
  // or refuses the settings.
  static std::unique_ptr<H264Encoder> open(QSize size, const EncodeSettings& settings, int clock, QString* error);
  ~H264Encoder();
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // The planes the next picture is written into (0 luma, 1 Cb, 2 Cr).
  std::uint8_t* plane(int i) const;
  int stride(int i) const;

  // Encodes the picture in the planes as shown from `pts` on (rising).
  // True with `out` empty (size 0) when the encoder holds it back for now.
  bool encode(std::int64_t pts, H264Sample& out);
  // What the encoder still holds, one sample a call; false once it is empty.
  bool flush(H264Sample& out);
  // Whether pictures encoded now come out at once (so a file may end and
  // the next begin without a flush that would end the stream).
  bool holdsNothing() const;
  // The next picture begins a new file: a key frame that carries the
  // encoder's note again, as a first picture does.
  void beginFile();

  // The decoder configuration an MP4 file carries for the stream (the
  // contents of its avcC box: the sequence and picture parameter sets).
  const QByteArray& decoderConfig() const { return config_; }

 private:
  struct Impl;
  explicit H264Encoder(std::unique_ptr<Impl> d);
  std::unique_ptr<Impl> d_;
  QByteArray config_;
};

}  // namespace media
