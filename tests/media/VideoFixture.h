#pragma once

// A video made with the ffmpeg program: frame k shows the number k as a row
// of blocks (PatternSupport.h), at a constant frame rate, encoded as most
// files are (with reordered frames), optionally with a sound track.

#include "PatternSupport.h"

#include <QProcess>
#include <QString>
#include <QStringList>

namespace fixture {

// A key frame every `gop` frames (0: every second).
inline bool makeNumberedVideo(const QString& path, int frames, int fps, QSize size, bool sound = false, int gop = 0) {
  QProcess ffmpeg;
  QStringList args{"-loglevel", "error", "-y", "-f", "rawvideo", "-pix_fmt", "bgra", "-s",
                   QString::number(size.width()) + "x" + QString::number(size.height()), "-r", QString::number(fps),
                   "-i", "-"};
  if (sound) args << "-f" << "lavfi" << "-i" << "sine=frequency=440:sample_rate=48000" << "-shortest" << "-c:a" << "aac";
  args << "-c:v" << "libx264" << "-preset" << "veryfast" << "-g" << QString::number(gop > 0 ? gop : fps) << "-pix_fmt" << "yuv420p" << path;
  ffmpeg.start(QStringLiteral("ffmpeg"), args);
  if (!ffmpeg.waitForStarted(10000)) return false;
  for (int k = 0; k < frames; ++k) {
    const QImage frame = pattern::image(size, k).convertToFormat(QImage::Format_ARGB32);
    ffmpeg.write(reinterpret_cast<const char*>(frame.constBits()), frame.sizeInBytes());
    if (!ffmpeg.waitForBytesWritten(10000)) return false;
  }
  ffmpeg.closeWriteChannel();
  return ffmpeg.waitForFinished(60000) && ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0;
}

}  // namespace fixture
