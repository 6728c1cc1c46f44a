// What processing a talk costs, as ratios against ffmpeg in the same run, on
// a 60 s recording at 1920 × 1080 and 30 frames a second with a voice:
//   1. the talk job from the stop to its `TalkResult` (muxing, planning,
//      shooting the keyframes on the grey samples the recorder keeps,
//      grabbing them at full size) ÷ the ffmpeg commands that join the same
//      voice and movie and decode the same keyframes at full size (goal ≤ 1.5);
//   2. the save's cut and files (numbered frames, close-ups, contact sheet,
//      summary and "moments.mp4") ÷ the ffmpeg commands that cut the same
//      pieces and write the same frames as JPEG (goal ≤ 1.5).
// Usage: bench_talk_process [seconds of recording, default 60]
#include "media/Video.h"
#include "talk/TalkJob.h"

#include "BenchLoad.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>

namespace {

constexpr int kToolLimitMs = 600'000;

// Runs ffmpeg to its end; its wall time in seconds, or -1 on failure.
double ffmpeg(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  QElapsedTimer t;
  t.start();
  p.start(QStandardPaths::findExecutable(QStringLiteral("ffmpeg")), QStringList{"-nostdin", "-y", "-v", "error"} + args);
  if (!p.waitForFinished(kToolLimitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::fprintf(stderr, "ffmpeg failed: %s\n", p.readAll().constData());
    p.kill();
    p.waitForFinished();
    return -1;
  }
  return double(t.nsecsElapsed()) / 1e9;
}

QString seconds(double s) { return QString::number(s, 'f', 3); }

// Ten pointed things, each with a sentence around it; silence between.
TalkJob fixtureJob(const QString& dir, double length) {
  TalkJob j;
  j.dir = dir;
  j.video = QDir(dir).filePath("screen.mov");
  j.audio = QDir(dir).filePath("voice.m4a");
  j.seconds = length;
  j.displayFrame = QRectF(0, 0, 1920, 1080);
  std::vector<TalkWord> words;
  const int count = std::max(1, int(length / 6));
  for (int i = 0; i < count; ++i) {
    const double t = 1 + i * length / count;
    TalkPick p;
    p.t = t + 1;
    p.rect = QRectF(200 + 120 * i, 150 + 60 * i, 90, 30);
    p.point = p.rect.center();
    p.label = QStringLiteral("button %1").arg(i + 1);
    j.picks.push_back(p);
    const QStringList said{"look", "at", "this", "button", "here", "it", "is", "wrong"};
    for (int w = 0; w < said.size(); ++w) words.push_back({t + 0.3 * w, t + 0.3 * w + 0.25, said[w]});
  }
  j.known = words;
  return j;
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const double length = argc > 1 ? std::max(10.0, QString::fromLocal8Bit(argv[1]).toDouble()) : 60;
  QTemporaryDir dir;
  const QString raw = dir.filePath("raw");
  const QString talk = dir.filePath("talk");
  QDir().mkpath(raw);
  QDir().mkpath(talk);
  std::printf("making a %.0f s recording at 1920x1080, 30 fps … (load average %.2f)\n", length, loadAverage());
  if (ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=size=1920x1080:rate=30:duration=%1").arg(length), "-c:v",
              "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "30", "-pix_fmt", "yuv420p",
              QDir(raw).filePath("screen.mov")}) < 0 ||
      ffmpeg({"-f", "lavfi", "-i", QStringLiteral("sine=frequency=300:sample_rate=48000:duration=%1").arg(length),
              "-c:a", "aac", QDir(raw).filePath("voice.m4a")}) < 0)
    return 1;
  for (const char* f : {"screen.mov", "voice.m4a"}) QFile::copy(QDir(raw).filePath(f), QDir(talk).filePath(f));

  // The grey samples the recorder keeps beside the movie, one per frame.
  TalkJob job = fixtureJob(talk, length);
  {
    auto reader = media::FrameReader::open(QDir(raw).filePath("screen.mov"));
    if (!reader) return 1;
    ScreenGreys greys;
    for (int k = 0; k < int(length * 30); ++k) {
      const auto f = reader->frameAt(k / 30.0, QSize(ScreenGreys::kWidth, ScreenGreys::kHeight));
      if (!f) break;
      const QImage g = f->image.scaled(ScreenGreys::kWidth, ScreenGreys::kHeight).convertToFormat(QImage::Format_Grayscale8);
      QByteArray px(ScreenGreys::kBytes, '\0');
      for (int r = 0; r < ScreenGreys::kHeight; ++r)
        std::copy_n(reinterpret_cast<const char*>(g.constScanLine(r)), ScreenGreys::kWidth, px.data() + r * ScreenGreys::kWidth);
      greys.times.push_back(f->time);
      greys.px.push_back(px);
    }
    job.greys = std::move(greys);
  }

  // 1. The job.
  QElapsedTimer timer;
  timer.start();
  TalkResult result = job.run();
  const double ours1 = double(timer.nsecsElapsed()) / 1e9;
  double peer1 = ffmpeg({"-i", QDir(raw).filePath("screen.mov"), "-i", QDir(raw).filePath("voice.m4a"), "-map", "0:v",
                         "-map", "1:a", "-c", "copy", "-movflags", "+faststart", dir.filePath("peer.mp4")});
  for (const TalkFrame& f : result.frames) {
    const double t = ffmpeg({"-ss", seconds(f.t), "-i", dir.filePath("peer.mp4"), "-frames:v", "1", "-f", "rawvideo",
                             "-pix_fmt", "bgra", "/dev/null"});
    if (t < 0) return 1;
    peer1 += t;
  }
  std::printf("job: %zu moments, %zu frames (%zu with pictures)\n", result.moments.size(), result.frames.size(),
              result.kept.size());
  std::printf("1. talk job: ostrevin %.2f s, ffmpeg %.2f s, ratio %.2f (goal <= 1.5)\n", ours1, peer1, ours1 / peer1);

  // 2. The save's files and cut.
  std::vector<int> keep = result.keptFrames();
  QJsonObject body;
  timer.restart();
  result.save(keep, true, body);
  const double ours2 = double(timer.nsecsElapsed()) / 1e9;
  double peer2 = 0;
  const bool cut = result.madeCut && result.madeCut->cut;
  if (cut) {
    QStringList pick;
    for (const auto& [a, b] : result.madeCut->cut->ranges) pick << QStringLiteral("between(t,%1,%2)").arg(seconds(a), seconds(b));
    const QString select = pick.join('+');
    peer2 += ffmpeg({"-i", result.movie, "-vf", QStringLiteral("select='%1',setpts=N/FRAME_RATE/TB").arg(select), "-af",
                     QStringLiteral("aselect='%1',asetpts=N/SR/TB").arg(select), "-c:v", "libx264", "-preset", "veryfast",
                     "-crf", "20", "-c:a", "aac", "-movflags", "+faststart", dir.filePath("peer-moments.mp4")});
  }
  for (std::size_t i = 0; i < result.kept.size(); ++i) {
    const double t = ffmpeg({"-ss", seconds(result.frames[std::size_t(result.kept[i])].t), "-i", result.movie,
                             "-frames:v", "1", "-q:v", "3", dir.filePath(QStringLiteral("peer-%1.jpg").arg(i))});
    if (t < 0) return 1;
    peer2 += t;
  }
  std::printf("save: %zu frames written, cut %s (%.1f of %.1f s)\n", result.kept.size(), cut ? "made" : "not made",
              cut ? result.madeCut->cut->seconds : length, length);
  std::printf("2. save's cut and files: ostrevin %.2f s, ffmpeg %.2f s, ratio %.2f (goal <= 1.5)\n", ours2, peer2,
              peer2 > 0 ? ours2 / peer2 : 0.0);
  return 0;
}
