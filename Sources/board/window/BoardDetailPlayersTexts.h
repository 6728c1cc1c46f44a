#pragma once

// What the kesp page's video and talk blocks show, as pure functions of the
// kesp record: the video moment and its "Open at" address, the clip's
// caption, the talk storyboard's rows and picture cells, the keyframe
// headings, and the recording's chapter rows with the moment that plays.

#include "board/window/BoardDetailTexts.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>

namespace BoardPlayersTexts {

using BoardDetailTexts::Picture;

// --- Video moment ("For agent") ------------------------------------------------------------
struct MediaFace {
  QString line;                      // "▶ " and the video's line
  std::optional<QString> openTitle;  // "Open at 1:23.46" when the video has a file or an address
  std::optional<QString> file;       // the file's path
  QStringList moment;
  std::optional<Picture> exactFrame;
  std::optional<Picture> sheet;
  bool operator==(const MediaFace&) const = default;
};
MediaFace mediaFace(const BNote& n, const BMedia& media);

// The web address that opens a video at its moment: the address before its
// first "#", then "#t=" and the time with one decimal; none when the result
// is not an address.
std::optional<QUrl> timedAddress(const QString& url, double seconds);

// What opening the video does: the desktop's player on the file when it
// exists, else the timed address, else nothing.
struct OpenVideo {
  std::optional<QString> file;
  std::optional<QUrl> address;
  bool operator==(const OpenVideo&) const = default;
};
OpenVideo openVideo(const BMedia& media, bool fileExists);

// --- Clip ("For agent" and attached captures) -----------------------------------------------
struct ClipFace {
  QString caption;
  std::optional<Picture> sheet;  // "Frames of the clip"
  bool operator==(const ClipFace&) const = default;
};
ClipFace clipFace(const BNote& n);

// --- Talk storyboard --------------------------------------------------------------------------
// A pointed-at text without its coordinates and paths.
QString plainPointed(const QString& text);

struct FramesCell {
  QStringList own;  // the moment's own pictures, in order
  // Without own pictures: the first usable frame's picture and the number
  // (from 1) of the moment it belongs to.
  std::optional<std::pair<QString, qint64>> same;
  bool operator==(const FramesCell&) const = default;
};
FramesCell framesCell(const BNote& n, int i, const BMoment& mo);

struct TitledLines {
  QString title;
  QStringList lines;
  bool operator==(const TitledLines&) const = default;
};
struct StoryRow {
  QString head;                  // "2 · 0:07-0:12"
  std::optional<QString> quote;  // between the curly marks
  bool saidNothing = false;
  std::optional<TitledLines> marks;  // "Marked" or "Pointed at"
  std::optional<TitledLines> did;
  QString playTip;  // "Play the recording from 0:07"
  bool operator==(const StoryRow&) const = default;
};
// Times read on the recording's clock (`BNote::onRecording`), as the note
// panel showed the moment.
StoryRow storyRow(const BNote& n, int i, const BMoment& mo, bool simplified);

extern const QString kSaidNothing;
extern const QString kMarked;
extern const QString kPointedAt;
extern const QString kDid;
extern const QString kNoFrame;
extern const QString kSameScreen;
extern const QString kStop;
extern const QString kFromStart;
extern const QString kPlay;

// --- Keyframes ----------------------------------------------------------------------------------
// The label of a keyframe's reason, when the key is known.
std::optional<QString> whyName(const std::optional<QString>& why);
// "Frame 3 · 0:14 · pause", or "3 · 0:14" simplified; the time on the
// recording's clock.
QString frameHead(const BNote& n, const BFrame& f, int k, bool simplified);

// --- Recording with chapters --------------------------------------------------------------------
// "with your voice" only when the talk has words said in it.
QString recordingCaption(bool voiced);
// Whether anything was said in the kesp's talk (marks alone are no voice).
bool hasVoice(const BNote& n);

struct ChapterRow {
  double t = 0;                   // on the kesp's clip, where the player goes
  QString time;                   // talkClock of the start on the recording's clock
  std::optional<QString> thumb;   // picture path
  std::optional<QString> label;   // the marked text, or the keyframe's reason
  std::optional<QString> quote;   // the said text between the curly marks
  std::optional<QString> placeholder;  // "Moment 2"
  QString tip;                    // "Click to inspect moment 2"
  bool moment = true;             // a moment's row; a keyframe's row never lights up
  bool operator==(const ChapterRow&) const = default;
};
// The heading "Moments · 3" and the rows: one per moment, else one per
// keyframe; nothing when the talk has neither.
std::optional<std::pair<QString, QList<ChapterRow>>> chapters(const BNote& n);

// Whether the moment at `i` is the one playing at `current` seconds.
bool isActive(const QList<BMoment>& moments, int i, bool started, double current);

}  // namespace BoardPlayersTexts
