#pragma once

// An MP4 file of one H.264 video track, written by the toolkit itself: the
// live recorders keep a file going without the codec libraries. The
// pictures go to a temporary file beside the target as they come; the index
// follows them at the end, and only then does the file take its name, so a
// reader never finds a file without its index. Only the toolkit's own
// sources include this.

#include <QByteArray>
#include <QSize>
#include <QString>

#include <cstdint>
#include <vector>

namespace media {

class Mp4VideoFile {
 public:
  Mp4VideoFile() = default;
  ~Mp4VideoFile();  // a file not finished is removed
  Mp4VideoFile(const Mp4VideoFile&) = delete;
  Mp4VideoFile& operator=(const Mp4VideoFile&) = delete;

  // Starts the file that will be `path`: pictures of `size`, times in
  // 1/`clock` s, `config` the contents of the track's avcC box. False with
  // `error` set when the temporary file cannot be made.
  bool open(const QString& path, QSize size, int clock, const QByteArray& config, QString* error);
  // Adds one sample (NAL units after their 4-byte lengths) shown from
  // `pts` on (rising; a first one after 0 leaves the file's start empty).
  // False when it could not be written.
  bool add(const std::uint8_t* data, std::size_t size, std::int64_t pts, bool key);
  // Writes the index, the last sample shown until `end`, and puts the file
  // in place; false with `error` set.
  bool finish(std::int64_t end, QString* error);

 private:
  struct Sample {
    std::uint32_t size;
    std::int64_t pts;
    bool key;
  };
  bool writeAll(const void* data, std::size_t size);
  QByteArray index(std::int64_t end) const;
  void discard();

  QString path_;
  QByteArray temporary_;
  int fd_ = -1;
  QSize size_;
  int clock_ = 90000;
  QByteArray config_;
  std::uint64_t mdatStart_ = 0;  // where the media data box begins
  std::uint64_t written_ = 0;    // bytes in the file so far
  std::vector<Sample> samples_;
};

}  // namespace media
