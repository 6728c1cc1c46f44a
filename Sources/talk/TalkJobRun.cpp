// The talk job's run: from a finished recording to a talk result and
// "talk.json", transcribing while the voice is muxed into the movie.

#include "talk/TalkJob.h"

#include "media/Video.h"
#include "platform/AtomicFile.h"
#include "platform/Log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

#include <algorithm>
#include <cmath>
#include <future>

namespace {

constexpr const char* kMovieFile = "talk.mp4";
constexpr const char* kTalkJSONFile = "talk.json";
// A word moved onto the movie's clock ends at least this long after 0.
constexpr double kShortestWordEnd = 0.05;

void logLine(const QString& line) {
  err(line);
  platform::systemLog(line);
}

}  // namespace

std::vector<TalkWord> TalkJob::transcribe(const Services& services) const {
  // Known words are returned untouched, without the offset, so they must already be on the movie's
  // clock.
  if (known) return *known;
  const QString engine = services.engine ? services.engine() : QString();
  std::vector<TalkWord> words = services.best ? services.best(audio, heard, heardAll, heardTo, engine, hints)
                                              : heard.value_or(std::vector<TalkWord>{});
  // With an offset of -0.3, a word from 0.2 to 0.32 would run from -0.1 to 0.02; it becomes 0 to
  // 0.05, so it neither starts before the movie nor ends at 0.
  for (TalkWord& w : words) {
    w.t = std::max(w.t + audioOffset, 0.0);
    w.end = std::max(w.end + audioOffset, kShortestWordEnd);
  }
  return words;
}

bool TalkJob::mux(const QString& to) const {
  const media::MuxOutcome outcome = media::muxVoice(video, audio, audioOffset, to);
  // A line is logged only when the outcome is marked as written but not done. Other failures just
  // return false, and `run` goes on with the raw video.
  if (!outcome.done && outcome.written)
    logLine(QStringLiteral("ostrevin: talk mux failed: ") + (outcome.error.isEmpty() ? QStringLiteral("nil") : outcome.error));
  return outcome.done;
}

QString TalkJob::summaryLine(double seconds, double wordsIn, std::size_t moments, std::size_t frames, double total) {
  return QStringLiteral("ostrevin: talk: ") + QString::number((long long)std::trunc(seconds)) +
         QStringLiteral(" s recording, words in ") + QString::asprintf("%.1f", wordsIn) + QStringLiteral(" s, ") +
         QString::number(moments) + QStringLiteral(" moments and ") + QString::number(frames) +
         QStringLiteral(" frames in ") + QString::asprintf("%.1f", total) + QStringLiteral(" s");
}

TalkResult TalkJob::run(const Services& services) const {
  QElapsedTimer started;
  started.start();
  const QString candidate = QDir(dir).filePath(QLatin1String(kMovieFile));

  // The voice is transcribed while it is muxed into the movie.
  std::future<std::vector<TalkWord>> transcript =
      std::async(std::launch::async, [this, &services] { return transcribe(services); });
  const bool haveVideo = QFile::exists(video);
  const bool muxed = haveVideo && mux(candidate);
  // Without a muxed file the raw video serves as the movie, and is then not removed below. With no
  // video at all, this is the path where the movie would have been.
  const QString movie = muxed ? candidate : (haveVideo ? video : candidate);

  const std::vector<TalkWord> words = clean(transcript.get());
  // Measured from the start of the run, so it also includes the muxing when that takes longer than
  // the transcript.
  const double wordsIn = double(started.nsecsElapsed()) / 1e9;

  Plan p = plan(words);
  if (services.shoot) {
    services.shoot(movie, p);
  } else {
    shoot(movie, p);
  }

  logLine(summaryLine(seconds, wordsIn, p.moments.size(), p.frames.size(), double(started.nsecsElapsed()) / 1e9));

  // The raw recordings are only dropped once the muxed movie holds them.
  if (muxed) {
    QFile::remove(video);
    if (audio) QFile::remove(*audio);
  }

  // Asked again, because the name stands for the words chosen last and `transcribe` asked before
  // the choice was made.
  const QString engine = services.engine ? services.engine() : QString();
  // Must come before the frames and moments are moved into the result; afterwards the plan no
  // longer holds them.
  const QByteArray json = QJsonDocument(talkJSON(p, words, engine)).toJson(QJsonDocument::Indented);
  platform::writeFileAtomically(QDir(dir).filePath(QLatin1String(kTalkJSONFile)), json);

  TalkResult result;
  result.dir = dir;
  result.seconds = seconds;
  result.movie = movie;
  result.frames = std::move(p.frames);
  result.sentences = sentences(words);
  result.words = int(words.size());
  // Words that were already known count as a voice even when there is no audio file.
  result.voice = audio.has_value() || known.has_value();
  result.engine = engine;
  result.snap = snap;
  result.picks = picks;
  result.displayFrame = displayFrame;
  result.moments = std::move(p.moments);
  for (std::size_t i = 0; i < result.frames.size(); ++i) {
    // Frames without a picture stay in `frames`, so these are zero-based positions in the full
    // list, not in a shortened one.
    if (result.frames[i].image) result.kept.push_back(int(i));
  }
  result.greys = greys;
  result.title = result.makeTitle();
  return result;
}
