#pragma once

// The voice part of the media toolkit: one channel of float samples encoded
// as AAC into an MPEG-4 audio file (".m4a").

#include <QString>

#include <memory>

namespace media {

class AudioWriter {
 public:
  // The writer at `rate` samples a second, `bitRate` bit/s; nothing with
  // `error` set when the file or the encoder cannot be made. Any file at
  // `path` is replaced.
  static std::unique_ptr<AudioWriter> create(const QString& path, int rate, int bitRate, QString* error = nullptr);
  ~AudioWriter();
  AudioWriter(const AudioWriter&) = delete;
  AudioWriter& operator=(const AudioWriter&) = delete;

  // Adds samples after the ones written so far. False once encoding failed.
  bool append(const float* samples, std::size_t count);
  // Ends the file. False (with `error`) when it could not be completed.
  bool finish(QString* error = nullptr);
  // Samples taken so far.
  std::int64_t samples() const;
  int rate() const;

 private:
  struct Impl;
  explicit AudioWriter(std::unique_ptr<Impl> d);
  std::unique_ptr<Impl> d_;
};

}  // namespace media
