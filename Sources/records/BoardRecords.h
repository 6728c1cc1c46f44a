#pragma once

// The board records (projects, kesps and their parts) as the application and
// the board program read them from the board's JSON. Reading is lenient:
// every field has a default, a value of another JSON type counts as missing,
// and only a kesp without a numeric `id` or a project without a text `id` is
// dropped.

#include <QDateTime>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSharedData>
#include <QSizeF>
#include <QString>
#include <QStringList>

#include "records/CompactText.h"
#include "records/Shared.h"
#include "records/Sparse.h"

#include <optional>
#include <utility>

// The data folder: the `HOME` setting (through kespEnv) when set, else
// ".ostrevin" in the user's home folder. Read afresh at each call.
QString boardDataFolder();

// "%d:%05.2f" minutes and seconds of a position in a video (negative as 0),
// such as 1:15.50 for 75.5 s.
QString mediaClock(double seconds);
// "%d:%02d" minutes and whole seconds of a length, rounded to the nearest
// second (negative as 0), such as 1:05 for 65.4 s.
QString talkClock(double seconds);

// The value readers shared by every board record. JSON booleans count as the
// numbers 1 and 0 wherever a number is read.
namespace BRead {
// A JSON number (or boolean) as a double.
std::optional<double> number(const QJsonValue& v);
// A number's integer part, dropped toward zero, as a 64-bit value; a number
// outside that range counts as missing.
std::optional<qint64> integer(const QJsonValue& v);
// A JSON string only.
std::optional<QString> strictText(const QJsonValue& v);
// An array whose every element is an object; anything else is missing.
std::optional<QList<QJsonObject>> objectList(const QJsonValue& v);
// An array whose every element is a string; anything else is missing.
std::optional<QStringList> stringList(const QJsonValue& v);
// Any array, each element made one line by `BNote::oneLine`; else empty.
QStringList lineList(const QJsonValue& v);
// JSON true or the number 1.
bool flag(const QJsonValue& v);
}  // namespace BRead

// The tags a project offers while it has no list of its own: the one list
// the note panel, the board's filter and its sidebar all start from.
const QStringList& defaultProjectTags();

// One project as the board lists it.
struct BProject {
  QString id;
  QString name;
  QString dir;
  qint64 open = 0;
  qint64 review = 0;
  qint64 suggested = 0;
  bool missing = false;
  std::optional<QStringList> tags;
  QStringList urls;
  QStringList aliases;

  static std::optional<BProject> parse(const QJsonObject& o);
  // The `projects` value of a project list reply: an object list, elements
  // without a text `id` dropped.
  static QList<BProject> parseList(const QJsonValue& v);
  bool operator==(const BProject&) const = default;
};
size_t qHash(const BProject& p, size_t seed = 0);

// The status and verdict tables.
struct BS {
  // Keys and labels, in table order.
  static const QList<std::pair<QString, QString>>& statuses();
  static const QList<std::pair<QString, QString>>& verdictList();
  static const QHash<QString, QString>& names();
  static const QHash<QString, QString>& verdicts();
  // The label of a status key; any other key gives "Todo".
  static QString name(const QString& key);
  // The priority labels, indexed by priority 0 to 4.
  static const QStringList& priorities();
};

// Who made a kesp or a comment.
struct BAuthor {
  QString kind = QStringLiteral("you");
  QString name = QStringLiteral("You");
  QString key = QStringLiteral("you");

  // The identity of this computer's user, the `id` of "me.json" in the data
  // folder, read once per process.
  static const std::optional<QString>& meId();
  static BAuthor parse(const QJsonValue& v);
  static BAuthor parse(const QJsonValue& v, const std::optional<QString>& me);
  // An author object's fields as `parse` reads them: whether its `kind` is
  // "agent", and its `id` and `name` texts.
  static BAuthor fromFields(bool agent, const std::optional<QString>& id, const std::optional<QString>& name,
                            const std::optional<QString>& me);
  bool operator==(const BAuthor&) const = default;
};
size_t qHash(const BAuthor& a, size_t seed = 0);

// The board's ISO-8601 times and their short texts.
struct BDate {
  // RFC 3339 date and time, with or without fractional seconds; a text with
  // only a date, or without "Z" or an offset, gives nothing.
  static std::optional<QDateTime> date(const std::optional<QString>& text);
  static QString day(const std::optional<QString>& text);
  static QString clock(const std::optional<QString>& text);
  static QString ago(const std::optional<QString>& text);
  static QString ago(const std::optional<QString>& text, const QDateTime& now);
};

// One keyframe of a talk.
struct BFrame {
  double t = 0;
  std::optional<QString> shot;
  QString said;
  std::optional<QString> why;
  std::optional<qint64> moment;

  static BFrame parse(const QJsonObject& o);
  bool operator==(const BFrame&) const = default;
};

// One transcript segment.
struct BSaid {
  double t = 0;
  double end = 0;
  QString text;

  static std::optional<BSaid> parse(const QJsonObject& o);
  bool operator==(const BSaid&) const = default;
};

// One numbered mark inside a moment.
struct BTalkMark {
  qint64 n = 0;
  double t = 0;
  QString what;
  QString said;

  static std::optional<BTalkMark> parse(const QJsonObject& o, double momentT);
  bool operator==(const BTalkMark&) const = default;
};

// One moment of a talk.
struct BMoment {
  double t = 0;
  double end = 0;
  QString said;
  QStringList pointed;
  QStringList did;
  QList<qint64> frames;
  QList<BTalkMark> marks;
  QString marked;

  static std::optional<BMoment> parse(const QJsonObject& o, qsizetype frameCount);
  bool operator==(const BMoment&) const = default;
};

// One entry of a kesp's context list.
struct BKV {
  QString key;
  QStringList lines;

  // The kesp's `context` object as an ordered list: "report" first, "log"
  // last, the rest in text order; the talk summary as "recording".
  static QList<BKV> parseContext(const QJsonValue& context);
  bool operator==(const BKV&) const = default;
};

// One comment or activity entry of a kesp.
struct BComment {
  QString by = QStringLiteral("you");
  QString time;
  QString text;
  Sparse<std::optional<QString>> status;
  QString name = QStringLiteral("You");
  Sparse<std::optional<QString>> event;
  Sparse<QStringList> images;
  // Kept by this board after the sync service refused it: a note of the
  // sync about the refusal (with an `event`), or the person's own entry
  // that the service did not take.
  bool syncKept = false;

  static BComment parse(const QJsonObject& o);
  bool operator==(const BComment&) const = default;
};

// An agent's proof of a fix.
struct BProof {
  QString time;
  QString text;
  QString verdict = QStringLiteral("not-reproduced");
  std::optional<QString> shot;
  std::optional<QString> clip;
  std::optional<QString> clipSheet;

  static BProof parse(const QJsonObject& o);
  bool operator==(const BProof&) const = default;
};

// A capture attached to a kesp after it was made.
struct BCapture {
  QString uid;
  QString time;
  std::optional<QString> text;
  std::optional<QString> screen;
  std::optional<QString> area;
  std::optional<QString> url;
  std::optional<QString> element;
  Sparse<QStringList> items;
  std::optional<QString> shot;
  std::optional<QString> shotFull;
  std::optional<QString> clip;
  std::optional<QString> clipSheet;
  std::optional<QString> mediaFrame;
  QStringList pasted;

  static BCapture parse(const QJsonObject& o, qsizetype index);
  const QString& id() const { return uid; }
  bool operator==(const BCapture&) const = default;
};

// The position in the video under the pointer.
struct BMedia {
  std::optional<QString> file;
  std::optional<QString> url;
  double time = 0;
  std::optional<qint64> frame;
  std::optional<QString> source;

  static std::optional<BMedia> parse(const QJsonObject& o);
  QString name() const;
  QString line() const;
  bool operator==(const BMedia&) const = default;
};

// The fields of a kesp that few kesps set: pasted texts and errors, a
// video's position, a talk's parts, proofs, later captures, triage and sync
// marks. They are held together behind one pointer, as none while all are
// unset, so that a kesp without any pays eight bytes for them; each is also
// held on its own, so that a kesp with one pays for that one alone.
struct BNoteMore {
  Sparse<QStringList> errors;
  Sparse<QStringList> pasted;
  Sparse<std::optional<QString>> shotFull;
  Sparse<std::optional<QString>> clip;
  Sparse<std::optional<QString>> clipSheet;
  Sparse<std::optional<QString>> repro;
  Sparse<std::optional<QString>> mediaFrame;
  Sparse<std::optional<BMedia>> media;
  Sparse<QStringList> moment;
  Sparse<QList<BFrame>> frames;
  Sparse<QList<BSaid>> transcript;
  Sparse<QList<BMoment>> moments;
  Sparse<QStringList> code;
  Sparse<std::optional<QString>> theme;
  Sparse<std::optional<QString>> kind;
  Sparse<std::optional<qint64>> duplicateOf;
  Sparse<QList<BProof>> proofs;
  Sparse<QList<BCapture>> captures;
  Sparse<std::optional<QString>> owner;
  Sparse<std::optional<QString>> dismissed;
  Sparse<std::optional<QRectF>> rectFull;
  // The stretches of the recording, in seconds from its start, that a
  // talk's clip was cut from, in clip order; empty when the clip is the
  // whole recording.
  Sparse<QList<std::pair<double, double>>> talkCut;

  bool operator==(const BNoteMore&) const = default;
};

// The fields of one kesp as the board lists it. The rare ones are read
// through `more` (`n->more->clip`), which reading never makes, and changed
// through `more.edit()`.
//
// Fields most kesps leave unset (a title of its own, a list's items) are
// held as `Sparse`, eight bytes while unset: ten thousand kesps pay for each
// field's full size otherwise.
struct BNoteFields {
  qint64 id = 0;
  QString time;
  CompactText text;  // one byte a character while it is Latin-1
  Sparse<std::optional<QString>> title;
  std::optional<QString> tag;
  QString status = QStringLiteral("todo");
  qint64 priority = 0;
  std::optional<QString> updated;
  QString screen;
  QString area;
  QString url;
  std::optional<QString> element;
  Sparse<QStringList> items;
  std::optional<QString> shot;
  QList<BComment> comments;
  Shared<BAuthor> author;
  bool keepLocal = false;
  std::optional<QString> app;
  QList<BKV> context;
  std::optional<QRectF> rect;
  std::optional<QPointF> point;
  std::optional<QSizeF> view;
  Sparse<BNoteMore> more;

  // The title, else the text's first line, else "Untitled".
  QString titleText() const;
  // Whether `rect` is a region the person dragged: a click keeps its
  // element's frame there too, with that element's name.
  bool draggedRegion() const;
  bool operator==(const BNoteFields&) const = default;
};

// One kesp as the board lists it: a handle on fields that its copies share,
// so that a list of kesps, and every list made from it, holds a pointer per
// kesp. The fields are read through `->` and `*`; `edit()` is the only way to
// change them, and first gives this handle fields of its own while others
// share them, so a change never reaches a copy. A handle moved from holds no
// fields until it is given new ones. The fields live as long as a handle on
// them: a loop over `f()->comments`, with `f` giving a kesp by value, reads
// freed memory; hold the kesp in a variable first.
class BNote {
 public:
  BNote();
  explicit BNote(BNoteFields fields);

  const BNoteFields* operator->() const { return &d_->fields; }
  const BNoteFields& operator*() const { return d_->fields; }
  BNoteFields& edit();

  // A JSON string gives itself, a number its decimal text, anything else
  // (or no value) nothing.
  static std::optional<QString> str(const QJsonValue& v);
  // Any value as one line: numbers as decimal text, null as "null", arrays
  // and objects as compact JSON with sorted keys.
  static QString oneLine(const QJsonValue& v);

  static std::optional<BNote> parse(const QJsonObject& o);
  static std::optional<BNote> parse(const QJsonObject& o, const std::optional<QString>& me);
  // Whether `parse` makes a kesp of the object: it has a numeric `id`.
  static bool readsAsKesp(const QJsonObject& o);
  // The fields `parse` reads, into fields as default-made (on the stack, for
  // a reader that only looks at them: no shared block is made); false, and
  // `n` left as it was, when the object is not a kesp.
  static bool parseInto(const QJsonObject& o, const std::optional<QString>& me, BNoteFields& n);

  QString titleText() const;
  QString desc() const;
  // A time of the kesp's talk (a frame, a moment, a mark or a said line, on
  // the clip the kesp carries) on the recording's own clock, seconds from
  // the recording's start: the clock the note panel and the talk's summary
  // showed the same moment on. Without a cut the two clocks are one.
  double onRecording(double t) const;
  // The cut stretches of a kesp's `context` object, under "talk" → "cut";
  // empty when there are none or any is not a pair of numbers in order.
  static QList<std::pair<double, double>> talkCutOf(const QJsonObject& context);
  // Copies of one kesp are equal without reading their fields.
  bool operator==(const BNote& o) const { return d_ == o.d_ || d_->fields == o.d_->fields; }

 private:
  struct Block : QSharedData {
    Block() = default;
    explicit Block(BNoteFields f) : fields(std::move(f)) {}
    BNoteFields fields;
  };
  static Block* bare();
  QExplicitlySharedDataPointer<Block> d_;
};
Q_DECLARE_TYPEINFO(BNote, Q_RELOCATABLE_TYPE);
size_t qHash(const BNote& n, size_t seed = 0);
size_t qHash(const BCapture& c, size_t seed = 0);

// One project's entry of the all-projects inbox.
struct BInbox {
  BProject project;
  QList<BNote> notes;

  // The kesps of a list reply that belong in the inbox: todo, in progress,
  // ready to check and suggested, in reply order.
  static BInbox make(const BProject& project, const QList<BNote>& notes);
  const QString& id() const { return project.id; }
  bool operator==(const BInbox&) const = default;
};
