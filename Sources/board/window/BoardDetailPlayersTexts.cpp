/*
 * Decides what the video and talk blocks say and show, without touching a widget. The functions
 * read the record and return small structs in which an empty optional means that the part is left
 * out, so the widget code needs few rules of its own. Moments point to frames by index, and those
 * indices are checked against the frame list before use. Indices count from 0 inside and from 1 in
 * the texts. Addresses bound for the desktop are also filtered here.
 */
#include "board/window/BoardDetailPlayersTexts.h"

#include <QHash>
#include <QRegularExpression>

// The texts BoardDetailPlayersTexts.h names, made once at start rather than in every file that includes it.
namespace BoardPlayersTexts {
const QString kSaidNothing = QStringLiteral("said nothing");
const QString kMarked = QStringLiteral("Marked");
const QString kPointedAt = QStringLiteral("Pointed at");
const QString kDid = QStringLiteral("Did");
const QString kNoFrame = QStringLiteral("No frame");
// Ends in a space because the storyboard adds the moment's number straight after it.
const QString kSameScreen = QStringLiteral("Same screen as moment ");
const QString kStop = QStringLiteral("Stop");
const QString kFromStart = QStringLiteral("From the start");
const QString kPlay = QStringLiteral("\u25b6 Play");
}  // namespace BoardPlayersTexts

namespace BoardPlayersTexts {

namespace {

const QString kDot = QStringLiteral(" \u00b7 ");

QString quoted(const QString& text) { return QStringLiteral("\u201c") + text + QStringLiteral("\u201d"); }

// Only the web's own addresses are handed to the desktop: an address from a
// record must not make it run a program or open a local file by surprise.
bool webAddress(const QUrl& url) {
  // A host is required besides the scheme, so a web address that names no server is turned down
  // just like a local file address.
  const QString scheme = url.scheme().toLower();
  return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

MediaFace mediaFace(const BNote& n, const BMedia& media) {
  MediaFace f;
  f.line = QStringLiteral("\u25b6 ") + media.line();
  // The title doubles as the sign that there is something to open: without a file or an address no
  // button is made.
  if (media.file || media.url) f.openTitle = QStringLiteral("Open at ") + mediaClock(media.time);
  f.file = media.file;
  f.moment = n->more->moment;
  if (n->more->mediaFrame) {
    QString caption = QStringLiteral("The exact frame of the video at ") + mediaClock(media.time);
    if (media.frame) caption += QStringLiteral(", frame ") + QString::number(*media.frame);
    f.exactFrame = Picture{*n->more->mediaFrame, 520, 1600, caption};
  }
  if (n->more->clipSheet) {
    f.sheet = Picture{*n->more->clipSheet, 520, 1600,
                      BoardDetailTexts::hasTalkContent(n)
                          ? QStringLiteral("Relevant keyframes of the recording, numbered")
                          : QStringLiteral("The frames around it, half a second apart, the moment outlined")};
  }
  return f;
}

// Replaces any fragment with the moment in seconds, to one decimal: an address ending in /v#intro
// at 12.34 seconds comes out ending in /v#t=12.3. Strict parsing makes a malformed address
// invalid, and it then gives nothing.
std::optional<QUrl> timedAddress(const QString& url, double seconds) {
  const QString base = url.section(QLatin1Char('#'), 0, 0);
  const QUrl timed(base + QStringLiteral("#t=") + QString::number(seconds, 'f', 1), QUrl::StrictMode);
  // Tested after the fragment is added, so the check covers the very address that is handed out.
  if (!webAddress(timed)) return std::nullopt;
  return timed;
}

OpenVideo openVideo(const BMedia& media, bool fileExists) {
  OpenVideo o;
  // A file that passed the caller's test wins over the address. If the file fails and the address
  // is missing or refused, both fields stay empty.
  if (media.file && fileExists) o.file = media.file;
  else if (media.url) o.address = timedAddress(*media.url, media.time);
  return o;
}

// Words made of blanks don't count as voice in moments and frames, whereas a transcript counts as
// soon as it isn't empty.
bool hasVoice(const BNote& n) {
  if (!n->more->transcript.isEmpty()) return true;
  for (const BMoment& m : n->more->moments)
    if (!m.said.trimmed().isEmpty()) return true;
  for (const BFrame& f : n->more->frames)
    if (!f.said.trimmed().isEmpty()) return true;
  return false;
}

ClipFace clipFace(const BNote& n) {
  ClipFace f;
  // The order matters: a kesp with frames is captioned as a recording even if it also has a media
  // file.
  if (!n->more->frames.isEmpty()) f.caption = recordingCaption(hasVoice(n));
  else if (n->more->media && n->more->media->file) f.caption = QStringLiteral("The video around that moment");
  else f.caption = QStringLiteral("The last seconds before you made the kesp");
  // With an exact frame in the record the sheet is left out here; mediaFace offers the sheet in
  // its own block.
  if (n->more->clipSheet && !n->more->mediaFrame)
    f.sheet = Picture{*n->more->clipSheet, 420, 1600, QStringLiteral("Frames of the clip")};
  return f;
}

QString plainPointed(const QString& text) {
  // Strips positions and element paths meant for machines: "Save button at x 120, y 48 (web:
  // #save)" becomes "Save button". The patterns are static, so they are compiled once and not for
  // each mark.
  static const QRegularExpression patterns[] = {
      QRegularExpression(QStringLiteral(" at x [0-9.]+, y [0-9.]+")),
      QRegularExpression(QStringLiteral(" ?x [0-9.]+-[0-9.]+, y [0-9.]+-[0-9.]+")),
      QRegularExpression(QStringLiteral(" \\((web|path):[^)]*\\)")),
      QRegularExpression(QStringLiteral("; path: [^)]*")),
      QRegularExpression(QStringLiteral(" \\(nothing readable in it\\)")),
  };
  QString s = text;
  for (const QRegularExpression& re : patterns) s.remove(re);
  // Cutting a piece out of the middle can leave a space from either side of it, and such a pair
  // becomes one.
  s.replace(QStringLiteral("  "), QStringLiteral(" "));
  qsizetype from = 0;
  qsizetype to = s.size();
  // Only spaces and tabs are trimmed at the ends; line breaks stay. A text of nothing but blanks
  // comes out empty, as the two ends meet.
  const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
  while (from < to && blank(s[from])) ++from;
  while (to > from && blank(s[to - 1])) --to;
  return s.mid(from, to - from);
}

FramesCell framesCell(const BNote& n, int i, const BMoment& mo) {
  FramesCell cell;
  // Keeps the indices that lie inside the frame list and whose frame has a picture, so the lookups
  // below need no further checks.
  QList<qint64> usable;
  for (qint64 k : mo.frames)
    if (k >= 0 && k < n->more->frames.size() && n->more->frames[k].shot) usable << k;
  for (qint64 k : usable) {
    const BFrame& f = n->more->frames[k];
    // A frame first used by an earlier moment is not this moment's own. For i = 2, a frame with
    // moment 1 is passed over, and one with moment 2 or with no moment is taken.
    if (!f.moment || *f.moment >= i) cell.own << *f.shot;
  }
  if (cell.own.isEmpty() && !usable.isEmpty()) {
    const BFrame& f = n->more->frames[usable.first()];
    // Reached when all usable frames belong to earlier moments, so the moment number is set here.
    // A stored 1 is shown as 2, to match the row heads.
    cell.same = std::make_pair(*f.shot, f.moment.value_or(0) + 1);
  }
  return cell;
}

StoryRow storyRow(const BNote& n, int i, const BMoment& mo, bool simplified) {
  StoryRow r;
  const QString from = talkClock(n.onRecording(mo.t));
  r.head = QString::number(i + 1) + kDot + from + QLatin1Char('-') + talkClock(n.onRecording(mo.end));
  const QString quote = (mo.marked.isEmpty() ? mo.said : mo.marked).trimmed();
  // In the simplified form a silent moment simply has no quote; the remark that nothing was said
  // belongs to the full form.
  if (!quote.isEmpty()) r.quote = quoted(quote);
  else r.saidNothing = !simplified;
  r.playTip = QStringLiteral("Play the recording from ") + from;
  if (simplified) return r;
  if (!mo.marks.isEmpty()) {
    TitledLines marks{kMarked, {}};
    for (const BTalkMark& m : mo.marks) {
      QString line = QLatin1Char('[') + QString::number(m.n) + QStringLiteral("] ") + plainPointed(m.what);
      // The words said at a mark are added only when there are several marks, giving lines such as
      // [2] Save button: “this one”.
      if (!m.said.isEmpty() && mo.marks.size() > 1) line += QStringLiteral(": ") + quoted(m.said);
      marks.lines << line;
    }
    // Marks and pointed things share this slot, and the pointed ones are used only when there are
    // no marks.
    r.marks = marks;
  } else if (!mo.pointed.isEmpty()) {
    TitledLines pointed{kPointedAt, {}};
    for (const QString& p : mo.pointed) pointed.lines << plainPointed(p);
    r.marks = pointed;
  }
  if (!mo.did.isEmpty()) r.did = TitledLines{kDid, mo.did};
  return r;
}

// Translates the stored reason into the word shown, for example "talk" into "pause". An unknown
// reason gives nothing, so the raw value never reaches the page.
std::optional<QString> whyName(const std::optional<QString>& why) {
  static const QHash<QString, QString> names{
      {QStringLiteral("ink"), QStringLiteral("ink")},       {QStringLiteral("click"), QStringLiteral("click")},
      {QStringLiteral("talk"), QStringLiteral("pause")},    {QStringLiteral("change"), QStringLiteral("screen changed")},
      {QStringLiteral("start"), QStringLiteral("start")},   {QStringLiteral("end"), QStringLiteral("end")},
  };
  if (!why) return std::nullopt;
  const auto it = names.find(*why);
  if (it == names.end()) return std::nullopt;
  return *it;
}

// For k = 2 the simplified head is the number 3 and the time; the full one puts "Frame" before
// them and the reason, if known, after.
QString frameHead(const BNote& n, const BFrame& f, int k, bool simplified) {
  const QString head = QString::number(k + 1) + kDot + talkClock(n.onRecording(f.t));
  if (simplified) return head;
  QString full = QStringLiteral("Frame ") + head;
  if (const auto label = whyName(f.why)) full += kDot + *label;
  return full;
}

QString recordingCaption(bool voiced) {
  return voiced ? QStringLiteral("The recording, with your voice") : QStringLiteral("The recording");
}

std::optional<std::pair<QString, QList<ChapterRow>>> chapters(const BNote& n) {
  QList<ChapterRow> rows;
  if (!n->more->moments.isEmpty()) {
    for (int i = 0; i < n->more->moments.size(); ++i) {
      const BMoment& mo = n->more->moments[i];
      ChapterRow r;
      r.t = mo.t;
      r.time = talkClock(n.onRecording(mo.t));
      // Takes the first frame that has a picture, even one shared with an earlier moment, unlike
      // framesCell.
      for (qint64 k : mo.frames) {
        if (k >= 0 && k < n->more->frames.size() && n->more->frames[k].shot) {
          r.thumb = n->more->frames[k].shot;
          break;
        }
      }
      const QString marked = mo.marked.trimmed();
      const QString said = mo.said.trimmed();
      // A marked text and a quote can appear together. The numbered placeholder stands in only
      // when both are blank, so no row is left with just a time.
      if (!marked.isEmpty()) r.label = marked;
      if (!said.isEmpty()) r.quote = quoted(said);
      else if (marked.isEmpty()) r.placeholder = QStringLiteral("Moment ") + QString::number(i + 1);
      r.tip = QStringLiteral("Click to inspect moment ") + QString::number(i + 1);
      rows << r;
    }
  } else if (!n->more->frames.isEmpty()) {
    for (int i = 0; i < n->more->frames.size(); ++i) {
      const BFrame& f = n->more->frames[i];
      ChapterRow r;
      r.t = f.t;
      r.time = talkClock(n.onRecording(f.t));
      r.thumb = f.shot;
      r.label = whyName(f.why);
      const QString said = f.said.trimmed();
      if (!said.isEmpty()) r.quote = quoted(said);
      r.tip = QStringLiteral("Click to inspect frame ") + QString::number(i + 1);
      // Tells the row view that this is a frame, which keeps it from ever being shown as active.
      r.moment = false;
      rows << r;
    }
  } else {
    return std::nullopt;
  }
  return std::make_pair(QStringLiteral("Moments \u00b7 ") + QString::number(rows.size()), rows);
}

// A moment runs from 0.1 seconds before its start up to the start of the next one. With starts at
// 5 and 12, the second counts from 11.9, while the first ends at 12. The lower limit never falls
// below 0, and the last moment stays active to the end of the recording.
bool isActive(const QList<BMoment>& moments, int i, bool started, double current) {
  if (!started || i < 0 || i >= moments.size()) return false;
  const double lower = std::max(0.0, moments[i].t - 0.1);
  if (current < lower) return false;
  if (i + 1 < moments.size()) return current < moments[i + 1].t;
  return true;
}

}  // namespace BoardPlayersTexts
