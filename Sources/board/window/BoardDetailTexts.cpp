/*
 * Turns a note into the plain values its detail page is built from: header strings, an ordered
 * list of blocks, pictures with captions, facts and file entries. mainBlocks picks the sections by
 * status and by view and takes the agent's extra text blocks from infoBlocks; agentShots and
 * humanShots then decide which pictures each view gets and how they are captioned. Results are
 * returned as values and nothing is stored between calls, so the functions can be called in any
 * order. Absent data is mostly expressed by leaving a field unset or an entry out.
 */
#include "board/window/BoardDetailTexts.h"

#include "board/window/BoardViewsMainTexts.h"
#include "notepanel/RegionSummary.h"

#include <QRegularExpression>

#include <algorithm>

// The texts BoardDetailTexts.h names, made once at start rather than in every file that includes it.
namespace BoardDetailTexts {
// These strings are set up during static initialisation, whose order between source files is
// unspecified, so a global object in another file must not read them in its constructor.
const QString kSeparator = QStringLiteral("\u203a");
const QString kPreviousTitle = QStringLiteral("\u2191");
const QString kNextTitle = QStringLiteral("\u2193");
const QString kPreviousTip = QStringLiteral("Previous (k)");
const QString kNextTip = QStringLiteral("Next (j)");
const QString kForYou = QStringLiteral("For you");
const QString kForAgent = QStringLiteral("For agent");
const QString kYouKey = QStringLiteral("you");
const QString kAgentKey = QStringLiteral("agent");
const QString kViewTip = QStringLiteral(
    "For you: the picture and the clip. For agent: the text your agent gets, every picture and the raw context");
const QString kAddCapture = QStringLiteral("Add capture");
const QString kCopyTip = QStringLiteral("This kesp as text for your agent, with the ostrevin commands (c)");
const QString kHideDetails = QStringLiteral("Hide details");
const QString kShowDetails = QStringLiteral("Show details");
const QString kBannerTitle = QStringLiteral("Spotted by the game");
const QString kBannerText = QStringLiteral(
    "The game noticed this by itself while you played. Approve it to make it a Todo for the agents, or dismiss it.");
const QString kTitlePlaceholder = QStringLiteral("Title");
const QString kDescPlaceholder = QStringLiteral("Add a description...");
const QString kNoScreenshot = QStringLiteral("No screenshot");
const QString kNoScreenshotBody = QStringLiteral("This kesp was saved without one.");
const QString kWithoutPicture = QStringLiteral("This kesp was saved without a picture.");
const QString kClipFrames = QStringLiteral("Clip frames");
const QString kRegionTitle = QStringLiteral("In this area");
const QString kShow = QStringLiteral("Show");
const QString kHide = QStringLiteral("Hide");
const QString kAttachedCaptures = QStringLiteral("Attached captures");
const QString kRemove = QStringLiteral("Remove");
const QString kRemoveTip = QStringLiteral("Remove this attached capture");
const QString kContext = QStringLiteral("Context");
const QString kFiles = QStringLiteral("Files");
const QString kNoFiles = QStringLiteral("No files");
const QString kCodeHints = QStringLiteral("Code hints");
}  // namespace BoardDetailTexts

namespace BoardDetailTexts {

namespace {
const QString kDot = QStringLiteral(" \u00b7 ");
const QString kChevron = QStringLiteral(" \u203a ");

// Treats an absent string and an empty one alike. Callers dereference the optional only after this
// returns true.
bool present(const std::optional<QString>& s) { return s && !s->isEmpty(); }
}  // namespace

// --- Header ----------------------------------------------------------------------------

std::optional<Position> position(const QList<qint64>& rows, qint64 id) {
  // The index is zero-based and the first match counts. Rows 7, 9, 4 with id 9 give index 1 and
  // count 3, which positionText shows as "2 / 3"; an id that is not in the rows gives no position
  // at all.
  const qsizetype at = rows.indexOf(id);
  if (at < 0) return std::nullopt;
  return Position{static_cast<int>(at), static_cast<int>(rows.size())};
}

QString positionText(const Position& p) { return QStringLiteral("%1 / %2").arg(p.index + 1).arg(p.count); }

// The comparison is exact and case-sensitive, so every other status hides the action.
bool showsCopyForAgent(const BNote& n) { return n->status == QLatin1String("todo"); }

QString copyForAgentTitle(qint64 id) {
  return QStringLiteral("Copy ") + BoardMainTexts::kespNumber(id) + QStringLiteral(" for agent");
}

QString addCaptureTip(qint64 id) {
  return QStringLiteral("Point at another spot on screen and attach it to ") + BoardMainTexts::kespNumber(id);
}

// The tip names what the click will do, not the current state: with the details on it offers to
// hide them.
QString detailsTip(bool on) { return (on ? kHideDetails : kShowDetails) + QStringLiteral(" (Ctrl+I)"); }

// --- Work area -------------------------------------------------------------------------

ColumnGeometry columnGeometry(qreal areaWidth, bool panel) {
  ColumnGeometry g;
  g.narrow = areaWidth < kNarrowBelow;
  g.pad = g.narrow ? 18 : 44;
  g.top = g.narrow ? 18 : 30;
  const qreal cap = panel ? 1000 : 1080;
  // The column takes the area less the padding on both sides, up to the cap and never below 240.
  // With padding 44 and the panel open, an area of 1300 leaves 1212 and is capped at 1000. With
  // padding 18, an area of 250 leaves 214 and is raised to 240, so the minimum wins over the
  // padding. The qreal(240) keeps both arguments of std::max the same type.
  g.width = std::max(std::min(cap, areaWidth - 2 * g.pad), qreal(240));
  g.centred = !panel;
  return g;
}

// --- Main column -----------------------------------------------------------------------

QList<BlockSpec> infoBlocks(const BNote& n) {
  QList<BlockSpec> blocks;
  // Title and lines arrive by value and are moved into the block. These are the blocks that carry
  // their own text, unlike those mainBlocks adds itself.
  const auto add = [&](QString title, QStringList lines) { blocks.append({Block::info, std::move(title), std::move(lines)}); };
  if (present(n->element)) add(QStringLiteral("Pointed at"), {*n->element});
  if (!n->items.isEmpty()) add(QStringLiteral("In the region (%1)").arg(n->items.size()), n->items);
  if (!n->more->errors.isEmpty()) add(QStringLiteral("Console errors"), n->more->errors);
  // Moments suppress this block even when the transcript has text. Each line is the clock of the
  // sentence on the recording, two spaces, then the words.
  if (!n->more->transcript.isEmpty() && n->more->moments.isEmpty()) {
    QStringList said;
    for (const BSaid& s : n->more->transcript) said << talkClock(n.onRecording(s.t)) + QStringLiteral("  ") + s.text;
    add(QStringLiteral("What you said"), said);
  }
  return blocks;
}

// The list order is the order of the sections. Banner, title, description, check bar, proofs and
// activity follow the same rules in both views; only the middle part differs.
QList<BlockSpec> mainBlocks(const BNote& n, bool agentView) {
  QList<BlockSpec> blocks;
  const auto add = [&](Block b) { blocks.append({b, {}, {}}); };
  if (n->status == QLatin1String("suggested")) add(Block::banner);
  add(Block::title);
  add(Block::desc);
  if (n->status == QLatin1String("review")) add(Block::checkBar);
  // Added without looking at whether the note has any proofs, as are several blocks below, so a
  // block in this list does not promise content.
  add(Block::proofs);
  if (agentView) {
    add(Block::agentText);
    if (n->more->media) add(Block::media);
    add(Block::shots);
    add(Block::talkFrames);
    add(Block::pasted);
    add(Block::captures);
    if (n->more->clip) add(Block::clip);
    blocks += infoBlocks(n);
  } else {
    add(Block::humanShots);
    // The human view drops the region once there are moments, while infoBlocks lists the same
    // items for the agent regardless.
    if (!n->items.isEmpty() && n->more->moments.isEmpty()) add(Block::region);
    add(Block::pasted);
    add(Block::captures);
  }
  add(Block::activity);
  return blocks;
}

// --- Pictures --------------------------------------------------------------------------

AgentShots agentShots(const BNote& n) {
  AgentShots s;
  // For a note on a video, only the surroundings of the video are handled here. With frames or
  // moments the result stays empty; otherwise the whole screen is preferred over the shot, and the
  // caption mentions an outline only when that whole screen is used and a region exists.
  if (n->more->mediaFrame) {
    if (!n->more->frames.isEmpty() || !n->more->moments.isEmpty()) return s;
    const auto& path = n->more->shotFull ? n->more->shotFull : n->shot;
    if (!path) return s;
    const QString caption = n->more->shotFull && n->rect
                                ? QStringLiteral("Around the video: the whole screen, the region outlined")
                                : QStringLiteral("Around the video");
    s.pictures.append({*path, 260, 1600, caption});
    return s;
  }
  // The note's own shot decides this case: without it the result is noScreenshot even if a
  // whole-screen picture exists, whereas humanShots falls back to that picture.
  if (!n->shot) {
    s.noScreenshot = true;
    return s;
  }
  // The caption must fit what the shot contains. Without a whole-screen picture the outline is
  // described as being on the shot itself; with one, the shot is captioned as the pointed-at or
  // dragged part and the whole screen follows as a second picture.
  QString first;
  // The talk's contact sheet is the kesp's picture only when the kesp had
  // no screenshot of its own; else the sheet is its clip sheet.
  if (!n->more->frames.isEmpty() && !n->more->clipSheet) first = QStringLiteral("Every keyframe of the recording, numbered");
  else if (!n->more->shotFull) first = QStringLiteral("Screenshot: the red outline is what you pointed at");
  else if (!n->draggedRegion()) first = QStringLiteral("What you pointed at");
  else first = QStringLiteral("The region you dragged");
  s.pictures.append({*n->shot, 520, 1600, first});
  if (n->more->shotFull)
    s.pictures.append(
        {*n->more->shotFull, 520, 1600,
         n->draggedRegion() ? QStringLiteral("The whole screen, the region outlined") : QStringLiteral("The whole screen")});
  return s;
}

// Frames or moments count even if nothing was said in them; a transcript alone does not.
bool hasTalkContent(const BNote& n) { return !n->more->frames.isEmpty() || !n->more->moments.isEmpty(); }

// Asks for actual words or marks: any transcript entry is enough, but moments and frames count
// only if their text is more than white space.
bool hasTalk(const BNote& n) {
  if (!n->more->transcript.isEmpty()) return true;
  for (const BMoment& m : n->more->moments)
    if (!m.said.trimmed().isEmpty() || !m.marked.trimmed().isEmpty()) return true;
  return std::any_of(n->more->frames.cbegin(), n->more->frames.cend(),
                     [](const BFrame& f) { return !f.said.trimmed().isEmpty(); });
}

HumanShots humanShots(const BNote& n, bool recordingAddress) {
  HumanShots h;
  const bool talk = hasTalkContent(n);
  // A talk with a recording address is shown by the recording alone, so all other fields keep
  // their defaults. Past this point, an address therefore means a note without talk frames or
  // moments.
  if (talk && recordingAddress) {
    h.recording = true;
    return h;
  }
  if (n->more->media) {
    h.mediaLine = QStringLiteral("\u25b6 ") + n->more->media->line();
    if (n->more->media->file || n->more->media->url)
      h.openTitle = QStringLiteral("Open at ") + mediaClock(n->more->media->time);
  }
  // Exactly one branch runs, so talk frames, a single picture and noPicture exclude one another.
  // The order sets the preference: talk, video frame, shot, whole screen.
  if (talk) {
    h.talkFrames = true;
  } else if (n->more->mediaFrame) {
    h.picture = Picture{*n->more->mediaFrame, 520, 1600, QStringLiteral("The video at that moment")};
  } else if (n->shot) {
    QString caption = QStringLiteral("What you pointed at, outlined");
    if (n->more->shotFull)
      caption = n->draggedRegion() ? QStringLiteral("The region you dragged") : QStringLiteral("What you pointed at");
    h.picture = Picture{*n->shot, 520, 1600, caption};
  } else if (n->more->shotFull) {
    h.picture = Picture{*n->more->shotFull, 520, 1600, QStringLiteral("The whole screen")};
  } else {
    h.noPicture = true;
  }
  // The clip sheet is passed on only together with a clip; without an address neither is set, even
  // if the note has a sheet.
  if (recordingAddress) {
    h.clip = true;
    h.clipCaption = n->more->media && n->more->media->file
                        ? QStringLiteral("The video around that moment")
                        : QStringLiteral("The last seconds before you made the kesp");
    if (n->more->clipSheet) h.clipSheet = Picture{*n->more->clipSheet, 180, 1200, {}};
  }
  return h;
}

// --- Region and context ----------------------------------------------------------------

std::optional<RegionFace> regionFace(const QStringList& items) {
  const RegionSummary summary(items);
  const qsizetype total = summary.buttons.size() + summary.links.size() + summary.fields.size() +
                          summary.headings.size() + summary.texts.size() + summary.other.size();
  // Tests the sorted groups rather than the item list, so a list that yields no entry in any group
  // has no face either.
  if (total == 0) return std::nullopt;
  return RegionFace{summary.countsLine(), summary.compactSubline(), summary.sections()};
}

// --- Pasted pictures and attached captures ----------------------------------------------

QString pastedCaption(const QString& path) {
  // Built once and reused by later calls. It captures a single digit after "paste" anywhere in the
  // path: "paste2.png" becomes "[image 2], pasted into the kesp". Without a match the number is
  // left empty.
  static const QRegularExpression digit(QStringLiteral("paste(\\d)"));
  const QRegularExpressionMatch m = digit.match(path);
  return QStringLiteral("[image ") + (m.hasMatch() ? m.captured(1) : QString()) +
         QStringLiteral("], pasted into the kesp");
}

QList<Picture> pastedPictures(const BNote& n) {
  QList<Picture> pictures;
  for (const QString& path : n->more->pasted) pictures.append({path, 520, 1600, pastedCaption(path)});
  return pictures;
}

// Joins only the parts that are present, so no stray separator appears. Screen "Map", area "Hud"
// and element "Door" give "Map › Hud · Door"; the element alone gives "Door", and nothing gives an
// empty string.
QString capturePlace(const BCapture& c) {
  QStringList where;
  if (present(c.screen)) where << *c.screen;
  if (present(c.area)) where << *c.area;
  QStringList parts;
  if (!where.isEmpty()) parts << where.join(kChevron);
  if (present(c.element)) parts << *c.element;
  return parts.join(kDot);
}

CaptureFace captureFace(const BCapture& c, int index, const QDateTime& now) {
  CaptureFace f;
  f.uid = c.uid;
  f.chip = QStringLiteral("#") + QString::number(index + 1);
  if (!c.time.isEmpty()) f.ago = BDate::ago(c.time, now);
  f.place = capturePlace(c);
  if (present(c.text)) f.text = c.text;
  // The first path that is set wins, so the order matters: the capture's shot, then the video
  // frame, then the whole screen. Unlike in humanShots, the shot comes before the video frame.
  for (const auto* path : {&c.shot, &c.mediaFrame, &c.shotFull})
    if (*path) {
      f.picture = Picture{**path, 340, 1600, {}};
      break;
    }
  for (const QString& path : c.pasted) f.pasted.append({path, 200, 640, {}});
  f.clip = c.clip;
  return f;
}

// --- Facts and files -------------------------------------------------------------------

QList<FileEntry> fileList(const BNote& n) {
  QList<FileEntry> files;
  // Skips absent paths, so callers can offer every candidate without checking it first.
  const auto add = [&](const QString& label, const std::optional<QString>& path) {
    if (path) files.append({label, *path});
  };
  add(QStringLiteral("Screenshot"), n->shot);
  add(QStringLiteral("Whole screen"), n->more->shotFull);
  add(QStringLiteral("Clip"), n->more->clip);
  add(QStringLiteral("Clip frames"), n->more->clipSheet);
  add(QStringLiteral("Video frame"), n->more->mediaFrame);
  add(QStringLiteral("Repro"), n->more->repro);
  // Numbers come from the position in the list, so an entry left out causes a gap rather than
  // renumbering the rest. The moment index is zero-based too: the third frame with moment 0 reads
  // "Frame 3 (moment 1)".
  for (qsizetype i = 0; i < n->more->frames.size(); ++i) {
    const BFrame& f = n->more->frames[i];
    QString label = QStringLiteral("Frame ") + QString::number(i + 1);
    if (!n->more->moments.isEmpty() && f.moment) label += QStringLiteral(" (moment %1)").arg(*f.moment + 1);
    add(label, f.shot);
  }
  for (qsizetype i = 0; i < n->more->proofs.size(); ++i) {
    // A single proof gets no number and reads "After"; with two, the labels are "After 1", "After
    // clip 2" and so on.
    const QString suffix = n->more->proofs.size() == 1 ? QString() : QStringLiteral(" ") + QString::number(i + 1);
    add(QStringLiteral("After") + suffix, n->more->proofs[i].shot);
    add(QStringLiteral("After clip") + suffix, n->more->proofs[i].clip);
    add(QStringLiteral("After frames") + suffix, n->more->proofs[i].clipSheet);
  }
  // Comments without images add nothing but still count, so the second image of the third comment
  // is "Comment 3 image 2" whatever the earlier ones hold.
  for (qsizetype c = 0; c < n->comments.size(); ++c)
    for (qsizetype j = 0; j < n->comments[c].images.size(); ++j)
      add(QStringLiteral("Comment %1 image %2").arg(c + 1).arg(j + 1), n->comments[c].images[j]);
  return files;
}

QString fileName(const QString& path) {
  // Skipping empty parts lets a trailing slash through: "/a/b/" gives "b". An empty path or a lone
  // "/" has no parts and is returned unchanged.
  const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
  return parts.isEmpty() ? path : parts.last();
}

Facts facts(const BNote& n, bool agentView, const std::optional<QString>& batch) {
  Facts f;
  const auto stamp = [](const std::optional<QString>& t) { return BDate::day(t) + QLatin1Char(' ') + BDate::clock(t); };
  f.rows.append({QStringLiteral("Screen"), {n->screen}});
  if (agentView) f.rows.append({QStringLiteral("Area"), {n->area}});
  if (agentView && batch) f.rows.append({QStringLiteral("Batch"), {*batch}});
  f.rows.append({QStringLiteral("Created"), {stamp(n->time)}});
  if (n->updated) f.rows.append({QStringLiteral("Updated"), {stamp(n->updated)}});
  f.rows.append({QStringLiteral("Page"), {n->url}});
  // The human view ends here with context, files and code at their defaults; anything added below
  // reaches the agent view alone.
  if (!agentView) return f;
  // The context stays unset, rather than becoming an empty list, when the note has none.
  if (!n->context.isEmpty()) {
    QList<FactRow> context;
    for (const BKV& kv : n->context) context.append({kv.key, kv.lines});
    f.context = context;
  }
  // Set even when the list turns out empty, so the flag tells that files belong in this view, not
  // that there are some.
  f.files = true;
  f.fileList = fileList(n);
  f.code = n->more->code;
  return f;
}

std::optional<QUrl> openTarget(const std::optional<QString>& localFile, const std::optional<QUrl>& boardAddress) {
  // A local file takes precedence over the board's address. Only an empty path is ruled out;
  // whether the file exists is not checked. Without a usable path or a valid address there is
  // nothing to open.
  if (localFile && !localFile->isEmpty()) return QUrl::fromLocalFile(*localFile);
  if (boardAddress && boardAddress->isValid()) return boardAddress;
  return std::nullopt;
}

}  // namespace BoardDetailTexts
