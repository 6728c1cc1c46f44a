#include "media/Mp4VideoFile.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace media {

namespace {

// What comes before the first picture: the file type (as the usual MP4
// writers give it), an empty box that a 64-bit media data header can take
// over, and the media data header itself.
constexpr std::uint64_t kFileTypeBytes = 32;
constexpr std::uint64_t kMdatHeaderBytes = 16;  // the empty box and the 32-bit header, or one 64-bit header

// The one-track movie's clock: its length counts in milliseconds.
constexpr std::uint32_t kMovieClock = 1000;

void put8(QByteArray& b, unsigned v) { b.append(char(v & 0xff)); }
void put16(QByteArray& b, unsigned v) {
  put8(b, v >> 8);
  put8(b, v);
}
void put32(QByteArray& b, std::uint32_t v) {
  put16(b, v >> 16);
  put16(b, v & 0xffff);
}
void put64(QByteArray& b, std::uint64_t v) {
  put32(b, std::uint32_t(v >> 32));
  put32(b, std::uint32_t(v));
}
void putType(QByteArray& b, const char (&type)[5]) { b.append(type, 4); }
void zeros(QByteArray& b, int n) { b.append(n, '\0'); }

// A box: its size and type, then what `body` appends.
template <class Body>
void box(QByteArray& b, const char (&type)[5], Body body) {
  const qsizetype start = b.size();
  put32(b, 0);
  putType(b, type);
  body();
  const auto size = std::uint32_t(b.size() - start);
  for (int i = 0; i < 4; ++i) b[start + i] = char(size >> (24 - 8 * i));
}

// A full box: a box whose body starts with a version and flags.
template <class Body>
void fullBox(QByteArray& b, const char (&type)[5], unsigned version, std::uint32_t flags, Body body) {
  box(b, type, [&] {
    put32(b, (std::uint32_t(version) << 24) | (flags & 0xffffff));
    body();
  });
}

// The identity matrix of a track's or a movie's header.
void unityMatrix(QByteArray& b) {
  const std::uint32_t m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
  for (std::uint32_t v : m) put32(b, v);
}

bool writeAt(int fd, const void* data, std::size_t size, off_t at) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, p, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= std::size_t(n);
    at += n;
  }
  return true;
}

}  // namespace

Mp4VideoFile::~Mp4VideoFile() { discard(); }

void Mp4VideoFile::discard() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  ::unlink(temporary_.constData());
}

bool Mp4VideoFile::open(const QString& path, QSize size, int clock, const QByteArray& config, QString* error) {
  discard();
  path_ = path;
  size_ = size;
  clock_ = clock;
  config_ = config;
  samples_.clear();
  temporary_ = QFile::encodeName(path) + ".XXXXXX";
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    if (error) *error = QStringLiteral("cannot write ") + path + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  // As any file the toolkit writes: readable by others, written by its owner.
  (void)::fchmod(fd_, 0644);
  QByteArray head;
  box(head, "ftyp", [&] {
    putType(head, "isom");
    put32(head, 0x200);
    putType(head, "isom");
    putType(head, "iso2");
    putType(head, "avc1");
    putType(head, "mp41");
  });
  box(head, "free", [] {});
  put32(head, 0);  // the media data's size, known at the end
  putType(head, "mdat");
  mdatStart_ = kFileTypeBytes;
  written_ = 0;
  if (std::uint64_t(head.size()) != kFileTypeBytes + kMdatHeaderBytes || !writeAll(head.constData(), head.size())) {
    if (error) *error = QStringLiteral("cannot write ") + path;
    discard();
    return false;
  }
  return true;
}

bool Mp4VideoFile::writeAll(const void* data, std::size_t size) {
  if (!writeAt(fd_, data, size, off_t(written_))) return false;
  written_ += size;
  return true;
}

bool Mp4VideoFile::add(const std::uint8_t* data, std::size_t size, std::int64_t pts, bool key) {
  if (fd_ < 0 || size == 0 || size > std::numeric_limits<std::uint32_t>::max() || pts < 0) return false;
  if (!samples_.empty() && pts <= samples_.back().pts) return false;
  if (!writeAll(data, size)) return false;
  samples_.push_back({std::uint32_t(size), pts, key});
  return true;
}

QByteArray Mp4VideoFile::index(std::int64_t end) const {
  // Each sample lasts until the next; the last one until the end.
  std::vector<std::uint32_t> durations(samples_.size());
  for (std::size_t i = 0; i < samples_.size(); ++i) {
    const std::int64_t next = i + 1 < samples_.size() ? samples_[i + 1].pts : std::max(end, samples_[i].pts + 1);
    durations[i] = std::uint32_t(std::min<std::int64_t>(next - samples_[i].pts, std::numeric_limits<std::int32_t>::max()));
  }
  std::uint64_t media = 0;
  for (std::uint32_t d : durations) media += d;
  // A first picture after the start leaves the start empty (an edit list
  // says so), as the file's times are from its start.
  const std::uint64_t delay = samples_.empty() ? 0 : std::uint64_t(samples_.front().pts);
  auto toMovie = [&](std::uint64_t ticks) {
    return (ticks * kMovieClock + std::uint64_t(clock_) / 2) / std::uint64_t(clock_);
  };
  const std::uint64_t ticks = media;
  const std::uint64_t millis = toMovie(delay + media);
  // Lengths that do not fit 32 bits take the 64-bit versions of the headers.
  const bool longMovie = millis > std::numeric_limits<std::uint32_t>::max();
  const bool longTrack = ticks > std::numeric_limits<std::uint32_t>::max();
  const std::uint64_t firstSample = mdatStart_ + kMdatHeaderBytes;
  const bool farOffsets = written_ > std::numeric_limits<std::uint32_t>::max();
  const auto w = unsigned(size_.width()), h = unsigned(size_.height());

  QByteArray b;
  b.reserve(1024 + 16 * qsizetype(samples_.size()));
  box(b, "moov", [&] {
    fullBox(b, "mvhd", longMovie ? 1 : 0, 0, [&] {
      if (longMovie) {
        zeros(b, 16);  // created, modified
        put32(b, kMovieClock);
        put64(b, millis);
      } else {
        zeros(b, 8);
        put32(b, kMovieClock);
        put32(b, std::uint32_t(millis));
      }
      put32(b, 0x00010000);  // rate 1.0
      put16(b, 0x0100);      // volume 1.0
      zeros(b, 10);
      unityMatrix(b);
      zeros(b, 24);
      put32(b, 2);  // the next track's id
    });
    box(b, "trak", [&] {
      // Enabled and in the movie.
      fullBox(b, "tkhd", longMovie ? 1 : 0, 3, [&] {
        if (longMovie) {
          zeros(b, 16);
          put32(b, 1);  // track id
          zeros(b, 4);
          put64(b, millis);
        } else {
          zeros(b, 8);
          put32(b, 1);
          zeros(b, 4);
          put32(b, std::uint32_t(millis));
        }
        zeros(b, 8);
        put16(b, 0);  // layer
        put16(b, 0);  // alternate group
        put16(b, 0);  // volume: a picture has none
        zeros(b, 2);
        unityMatrix(b);
        put32(b, w << 16);
        put32(b, h << 16);
      });
      if (delay > 0) {
        box(b, "edts", [&] {
          fullBox(b, "elst", 0, 0, [&] {
            put32(b, 2);
            put32(b, std::uint32_t(toMovie(delay)));  // nothing shown
            put32(b, 0xffffffffu);
            put32(b, 0x00010000);
            put32(b, std::uint32_t(toMovie(media)));  // then the pictures from their first
            put32(b, 0);
            put32(b, 0x00010000);
          });
        });
      }
      box(b, "mdia", [&] {
        fullBox(b, "mdhd", longTrack ? 1 : 0, 0, [&] {
          if (longTrack) {
            zeros(b, 16);
            put32(b, std::uint32_t(clock_));
            put64(b, ticks);
          } else {
            zeros(b, 8);
            put32(b, std::uint32_t(clock_));
            put32(b, std::uint32_t(ticks));
          }
          put16(b, 0x55c4);  // language "und"
          put16(b, 0);
        });
        fullBox(b, "hdlr", 0, 0, [&] {
          put32(b, 0);
          putType(b, "vide");
          zeros(b, 12);
          b.append("VideoHandler", 13);  // with its terminating zero
        });
        box(b, "minf", [&] {
          fullBox(b, "vmhd", 0, 1, [&] { zeros(b, 8); });
          box(b, "dinf", [&] {
            fullBox(b, "dref", 0, 0, [&] {
              put32(b, 1);
              fullBox(b, "url ", 0, 1, [] {});  // the data is in this file
            });
          });
          box(b, "stbl", [&] {
            fullBox(b, "stsd", 0, 0, [&] {
              put32(b, 1);
              box(b, "avc1", [&] {
                zeros(b, 6);
                put16(b, 1);  // data reference
                zeros(b, 16);
                put16(b, w);
                put16(b, h);
                put32(b, 0x00480000);  // 72 dpi
                put32(b, 0x00480000);
                put32(b, 0);
                put16(b, 1);    // one picture a sample
                zeros(b, 32);   // no compressor name
                put16(b, 0x18); // colour, no alpha
                put16(b, 0xffff);
                box(b, "avcC", [&] { b.append(config_); });
              });
            });
            // Durations, a run of equal ones an entry.
            QByteArray runs;
            std::uint32_t entries = 0;
            for (std::size_t i = 0; i < durations.size();) {
              std::size_t j = i;
              while (j < durations.size() && durations[j] == durations[i]) ++j;
              put32(runs, std::uint32_t(j - i));
              put32(runs, durations[i]);
              ++entries;
              i = j;
            }
            fullBox(b, "stts", 0, 0, [&] {
              put32(b, entries);
              b.append(runs);
            });
            std::uint32_t keys = 0;
            for (const Sample& s : samples_) keys += s.key ? 1 : 0;
            fullBox(b, "stss", 0, 0, [&] {
              put32(b, keys);
              for (std::size_t i = 0; i < samples_.size(); ++i)
                if (samples_[i].key) put32(b, std::uint32_t(i + 1));
            });
            // A chunk a sample.
            fullBox(b, "stsc", 0, 0, [&] {
              put32(b, 1);
              put32(b, 1);
              put32(b, 1);
              put32(b, 1);
            });
            fullBox(b, "stsz", 0, 0, [&] {
              put32(b, 0);
              put32(b, std::uint32_t(samples_.size()));
              for (const Sample& s : samples_) put32(b, s.size);
            });
            auto offsets = [&](bool wide) {
              put32(b, std::uint32_t(samples_.size()));
              std::uint64_t at = firstSample;
              for (const Sample& s : samples_) {
                if (wide) {
                  put64(b, at);
                } else {
                  put32(b, std::uint32_t(at));
                }
                at += s.size;
              }
            };
            if (farOffsets) {
              fullBox(b, "co64", 0, 0, [&] { offsets(true); });
            } else {
              fullBox(b, "stco", 0, 0, [&] { offsets(false); });
            }
          });
        });
      });
    });
  });
  return b;
}

bool Mp4VideoFile::finish(std::int64_t end, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = QStringLiteral("cannot finish ") + path_ + QStringLiteral(": ") + why;
    discard();
    return false;
  };
  if (fd_ < 0) return fail(QStringLiteral("not open"));
  const std::uint64_t mdatBytes = written_ - mdatStart_ - kMdatHeaderBytes + 8;
  QByteArray header;
  if (mdatBytes <= std::numeric_limits<std::uint32_t>::max()) {
    put32(header, std::uint32_t(mdatBytes));
    putType(header, "mdat");
    if (!writeAt(fd_, header.constData(), std::size_t(header.size()), off_t(mdatStart_ + 8)))
      return fail(QString::fromLocal8Bit(std::strerror(errno)));
  } else {
    // The empty box before the header becomes part of a 64-bit header.
    put32(header, 1);
    putType(header, "mdat");
    put64(header, mdatBytes + 8);
    if (!writeAt(fd_, header.constData(), std::size_t(header.size()), off_t(mdatStart_)))
      return fail(QString::fromLocal8Bit(std::strerror(errno)));
  }
  const QByteArray moov = index(end);
  if (!writeAll(moov.constData(), std::size_t(moov.size()))) return fail(QString::fromLocal8Bit(std::strerror(errno)));
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    ::unlink(temporary_.constData());
    return fail(QString::fromLocal8Bit(std::strerror(errno)));
  }
  // In place whole, or not at all. It is not flushed to the disk: these
  // files are a recording's working copies, made again after a crash.
  if (::rename(temporary_.constData(), QFile::encodeName(path_).constData()) != 0) {
    const int why = errno;
    ::unlink(temporary_.constData());
    if (error) *error = QStringLiteral("cannot finish ") + path_ + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(why));
    return false;
  }
  return true;
}

}  // namespace media
