#pragma once

// A fixture movie whose every frame shows its own number, made with the
// ffmpeg program: ten vertical stripes, stripe k white when bit k of the
// frame number is set. `frameNumber` reads it back from a decoded picture.

#include "TalkMediaFixtures.h"

#include <QImage>

namespace talkmedia {

constexpr int kNumberBits = 10;

// `seconds` at `fps` frames a second, `size` pixels, with a tone when `sound`.
inline bool makeNumberedMovie(const QString& path, double seconds, int fps = 10, QSize size = QSize(320, 180),
                              bool sound = true) {
  const QString picture = QStringLiteral("color=c=black:s=%1x%2:r=%3:d=%4,format=yuv420p,"
                                         "geq=lum='255*mod(floor(N/pow(2\\,floor(X*%5/W)))\\,2)':cb=128:cr=128")
                              .arg(size.width())
                              .arg(size.height())
                              .arg(fps)
                              .arg(seconds)
                              .arg(kNumberBits);
  QStringList args{"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i", picture};
  if (sound)
    args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds);
  args << "-c:v" << "libx264" << "-pix_fmt" << "yuv420p" << "-bf" << "0" << "-g" << QString::number(fps)
       << "-crf" << "12";
  if (sound) args << "-c:a" << "aac" << "-shortest";
  args << path;
  const auto r = platform::runProcess(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), args, kToolLimit);
  return r.exitStatus == 0 && QFile::exists(path);
}

// The number a frame of that movie shows; -1 for a picture of no such frame.
inline int frameNumber(const QImage& picture) {
  if (picture.isNull()) return -1;
  int n = 0;
  const int y = picture.height() / 2;
  for (int k = 0; k < kNumberBits; ++k) {
    const int x = int((k + 0.5) * picture.width() / kNumberBits);
    const int level = qGray(picture.pixel(x, y));
    if (level > 170) n |= 1 << k;
    else if (level > 85) return -1;
  }
  return n;
}

}  // namespace talkmedia
