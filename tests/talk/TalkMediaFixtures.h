/*
 * Runs ffmpeg to make small movies and voices, and turns ffprobe's JSON answer back into plain
 * stream records. The makers tell success by a bool, so a caller can stop before testing against a
 * missing file. A test hands a finished file to streams and then picks one track out of the list
 * with streamOf.
 */
#pragma once

// Movies and voices made with the ffmpeg program for the talk job's tests,
// and what ffprobe reads back from a file.

#include "platform/Run.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <chrono>
#include <optional>

namespace talkmedia {

constexpr auto kToolLimit = std::chrono::seconds(60);

// A silent H.264 screen movie of `seconds` at 10 frames a second.
inline bool makeScreenMovie(const QString& path, double seconds) {
  // With -bf 0 there are no B-frames, so pictures are stored in the order they are shown. -y lets
  // ffmpeg overwrite without asking, and -nostdin keeps it from waiting for input.
  const auto r = platform::runProcess(
      QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
      {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
       QStringLiteral("testsrc=size=160x120:rate=10:duration=%1").arg(seconds), "-c:v", "libx264", "-pix_fmt",
       "yuv420p", "-bf", "0", path},
      kToolLimit);
  return r.exitStatus == 0 && QFile::exists(path);
}

// An AAC voice of `seconds`.
inline bool makeVoice(const QString& path, double seconds) {
  const auto r = platform::runProcess(
      QStandardPaths::findExecutable(QStringLiteral("ffmpeg")),
      {"-nostdin", "-y", "-v", "error", "-f", "lavfi", "-i",
       QStringLiteral("sine=frequency=440:sample_rate=44100:duration=%1").arg(seconds), "-c:a", "aac", path},
      kToolLimit);
  return r.exitStatus == 0 && QFile::exists(path);
}

struct StreamInfo {
  QString type;
  QString codec;
  double start = 0;
  double duration = 0;
};

inline std::vector<StreamInfo> streams(const QString& path) {
  const auto r = platform::runProcess(QStandardPaths::findExecutable(QStringLiteral("ffprobe")),
                                      {"-v", "error", "-show_entries", "stream=codec_type,codec_name,start_time,duration",
                                       "-of", "json", path},
                                      kToolLimit);
  std::vector<StreamInfo> out;
  // A failed probe gives an empty list, which a caller's check of the size catches.
  if (r.exitStatus != 0) return out;
  for (const QJsonValue& v : QJsonDocument::fromJson(r.output).object().value("streams").toArray()) {
    const QJsonObject o = v.toObject();
    out.push_back({o.value("codec_type").toString(), o.value("codec_name").toString(),
                   o.value("start_time").toString().toDouble(), o.value("duration").toString().toDouble()});
  }
  return out;
}

inline std::optional<StreamInfo> streamOf(const std::vector<StreamInfo>& all, const QString& type) {
  for (const StreamInfo& s : all) {
    // The first stream of the type wins; later ones of the same type are not looked at.
    if (s.type == type) return s;
  }
  return std::nullopt;
}

}  // namespace talkmedia
