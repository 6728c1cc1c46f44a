#pragma once

// What the kesp page shows, as pure functions of the kesp record and the
// view (For you / For agent): the header's texts and position, the column's
// geometry, which blocks stand in the main column and in which order, what
// each picture block shows with which caption, the region summary, the
// attached captures, and the facts and files of the side panel. The page's
// widgets lay out and paint these values only.

#include "records/BoardRecords.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>
#include <utility>
#include <vector>

namespace BoardDetailTexts {

// --- Header ----------------------------------------------------------------------------
extern const QString kSeparator;
extern const QString kPreviousTitle;
extern const QString kNextTitle;
extern const QString kPreviousTip;
extern const QString kNextTip;
extern const QString kForYou;
extern const QString kForAgent;
extern const QString kYouKey;
extern const QString kAgentKey;
extern const QString kViewTip;
extern const QString kAddCapture;
extern const QString kCopyTip;
extern const QString kHideDetails;
extern const QString kShowDetails;

// The kesp's place among the rows shown: index counted from 0 and the count.
struct Position {
  int index = 0;
  int count = 0;
  bool operator==(const Position&) const = default;
};
// None when the kesp is not among the rows.
std::optional<Position> position(const QList<qint64>& rows, qint64 id);
// "2 / 3".
QString positionText(const Position& p);
// The copy button stands in the header of a Todo kesp only.
bool showsCopyForAgent(const BNote& n);
// "Copy KESP-12 for agent".
QString copyForAgentTitle(qint64 id);
// "Point at another spot on screen and attach it to KESP-12".
QString addCaptureTip(qint64 id);
// "Hide details (Ctrl+I)" while the panel shows, else "Show details (Ctrl+I)".
QString detailsTip(bool on);

// --- Work area -------------------------------------------------------------------------
inline constexpr qreal kNarrowBelow = 620;
inline constexpr qreal kSidePanelWidth = 290;

struct ColumnGeometry {
  bool narrow = false;
  qreal pad = 44;
  qreal width = 0;  // the main column's width
  qreal top = 30;
  bool centred = true;
  bool operator==(const ColumnGeometry&) const = default;
};
// The main column in a main area `areaWidth` points wide: it shrinks with the
// window down to 240 points and never passes its cap (1000 beside the side
// panel, else 1080); centred while the panel is hidden.
ColumnGeometry columnGeometry(qreal areaWidth, bool panel);

// --- Main column -----------------------------------------------------------------------
enum class Block {
  banner,      // "Spotted by the game": a kesp the game suggested
  title,       // the title field
  desc,        // the description field
  checkBar,    // Ready to check
  proofs,      // the agent's proofs
  agentText,   // the text the agent gets
  media,       // the video moment
  shots,       // every screenshot, for the agent
  talkFrames,  // the talk's keyframes
  humanShots,  // the picture and the clip, for the user
  region,      // what a dragged region holds
  pasted,      // pictures pasted into the kesp
  captures,    // captures attached later
  clip,        // the kesp's clip, for the agent
  info,        // one block of raw context, for the agent
  activity,    // the activity and the comment composer
};

struct BlockSpec {
  Block kind = Block::title;
  QString title;      // the info block's title
  QStringList lines;  // the info block's lines
  bool operator==(const BlockSpec&) const = default;
};
// The main column from top to bottom; only the blocks of the chosen view
// differ between For you and For agent.
QList<BlockSpec> mainBlocks(const BNote& n, bool agentView);
// The raw-context blocks of the agent view, each only when it has something.
QList<BlockSpec> infoBlocks(const BNote& n);

extern const QString kBannerTitle;
extern const QString kBannerText;
extern const QString kTitlePlaceholder;
extern const QString kDescPlaceholder;

// --- Pictures --------------------------------------------------------------------------
struct Picture {
  QString path;
  qreal maxHeight = 520;
  int maxPixels = 1600;
  QString caption;
  bool operator==(const Picture&) const = default;
};

// The screenshots of the agent view: pictures with captions, the note that
// there is none, or nothing (the video and talk blocks show theirs).
struct AgentShots {
  QList<Picture> pictures;
  bool noScreenshot = false;
  bool operator==(const AgentShots&) const = default;
};
AgentShots agentShots(const BNote& n);
extern const QString kNoScreenshot;
extern const QString kNoScreenshotBody;

// Whether the kesp holds a talk: keyframes or moments.
bool hasTalkContent(const BNote& n);
// Whether the talk carries speech or marked text.
bool hasTalk(const BNote& n);

// The For-you picture block. `recordingAddress`: the kesp's clip can be
// played (from the project's folder or the board).
struct HumanShots {
  bool recording = false;  // the recording with its chapters stands for all of it
  std::optional<QString> mediaLine;   // "▶ " and the video's line
  std::optional<QString> openTitle;   // "Open at 1:23.46", when the video can be found
  bool talkFrames = false;            // the keyframes stand for the picture
  std::optional<Picture> picture;
  bool noPicture = false;
  bool clip = false;  // the clip section follows
  QString clipCaption;
  std::optional<Picture> clipSheet;
  bool operator==(const HumanShots&) const = default;
};
HumanShots humanShots(const BNote& n, bool recordingAddress);
extern const QString kWithoutPicture;
extern const QString kClipFrames;

// --- Region and context ----------------------------------------------------------------
struct RegionFace {
  QString counts;
  QString preview;
  std::vector<std::pair<QString, QStringList>> sections;
  bool operator==(const RegionFace&) const = default;
};
// None when the summary keeps no item: the block shows nothing then.
std::optional<RegionFace> regionFace(const QStringList& items);
extern const QString kRegionTitle;
extern const QString kShow;
extern const QString kHide;

// --- Pasted pictures and attached captures ----------------------------------------------
// "[image 2], pasted into the kesp" for a path holding "paste2".
QString pastedCaption(const QString& path);
QList<Picture> pastedPictures(const BNote& n);

struct CaptureFace {
  QString uid;
  QString chip;   // "#1"
  QString ago;    // empty without a time
  QString place;  // "Screen › Area · element"
  std::optional<QString> text;
  std::optional<Picture> picture;
  QList<Picture> pasted;
  std::optional<QString> clip;
  bool operator==(const CaptureFace&) const = default;
};
QString capturePlace(const BCapture& c);
CaptureFace captureFace(const BCapture& c, int index, const QDateTime& now);
extern const QString kAttachedCaptures;
extern const QString kRemove;
extern const QString kRemoveTip;

// --- Facts and files of the side panel -------------------------------------------------
struct FactRow {
  QString label;
  QStringList lines;
  bool operator==(const FactRow&) const = default;
};
struct FileEntry {
  QString label;
  QString path;
  bool operator==(const FileEntry&) const = default;
};
// Every file the kesp carries, labelled, in a fixed order.
QList<FileEntry> fileList(const BNote& n);
// The last non-empty component of a path.
QString fileName(const QString& path);

struct Facts {
  QList<FactRow> rows;                   // Screen, Area, Batch, Created, Updated, Page
  std::optional<QList<FactRow>> context;  // the agent view's context, when there is some
  bool files = false;                     // the agent view's file list shows
  QList<FileEntry> fileList;
  QStringList code;
  bool operator==(const Facts&) const = default;
};
Facts facts(const BNote& n, bool agentView, const std::optional<QString>& batch);
extern const QString kContext;
extern const QString kFiles;
extern const QString kNoFiles;
extern const QString kCodeHints;

// What the desktop may open for a file of the kesp: the file in the project's
// folder when the model found it there, else the board's address of it. Both
// come from the model, which refuses paths that leave the project; a path
// read from the record is never opened as it stands.
std::optional<QUrl> openTarget(const std::optional<QString>& localFile, const std::optional<QUrl>& boardAddress);

}  // namespace BoardDetailTexts
