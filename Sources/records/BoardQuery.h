#pragma once

// The board's search query (field conditions and free text) with its
// canonical text, the view kinds (status tabs), saved views, and how a view
// kind and a query's conditions are applied to a kesp.

#include "records/BoardRecords.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

struct BQuery {
  // Field conditions: field name → values, in first-mentioned order, lower
  // case, without repeats. A key with an empty list is no condition.
  QMap<QString, QStringList> fields;
  // The free words joined by single blanks, as typed.
  QString text;

  BQuery() = default;
  BQuery(QMap<QString, QStringList> f, QString t) : fields(std::move(f)), text(std::move(t)) {}
  // Parses a typed text.
  explicit BQuery(const QString& typed);

  // The field names, in canonical order.
  static const QStringList& fieldNames();
  // Splits a text into words: runs of non-blank characters, or an optional
  // field prefix followed by a phrase in double quotes (quotes dropped).
  static QStringList words(const QString& text);

  bool hasFields() const;
  bool isEmpty() const;
  // The canonical text: conditions in the fixed field order, then free text.
  QString string() const;
  bool operator==(const BQuery&) const = default;
};

// The status tabs of the board window.
enum class BoardViewKind { active, backlog, suggested, review, all, done, canceled };

namespace BoardViewKinds {
const QList<BoardViewKind>& allCases();
QString rawValue(BoardViewKind kind);
std::optional<BoardViewKind> fromRaw(const QString& raw);
QString displayName(BoardViewKind kind);
// Whether the kind admits a kesp of that status.
bool test(BoardViewKind kind, const QString& status);
}  // namespace BoardViewKinds

// A named filter of one project.
struct BSavedView {
  QString name;
  QString query;
  const QString& id() const { return name; }
  bool operator==(const BSavedView&) const = default;
};

// How the view kind and single field conditions apply to a kesp.
namespace BoardMatch {
// The column layout's Active view, which also shows backlog, done and
// suggested kesps.
bool boardDone(const QString& layout, BoardViewKind view);
bool inView(BoardViewKind view, bool boardDone, const QString& status);
// One field condition as the application evaluates it: any value holds (for
// `has`: every value); `project`, `theme` and `since` always hold.
bool matches(const BNote& note, const QString& field, const QStringList& values);
// What a query looks at in one kesp, worked out once when the kesp is read
// rather than on every request: the status as its place in the status
// table, the texts of conditions in lower case, and the free-word search
// text in lower case as UTF-8 in one buffer. The condition texts are one
// shared part, since many kesps of a project have the same tag, application
// and author.
struct KespFacets {
  QString otherStatus;  // a status the status table does not know
  QString tag;          // lower case, empty when none
  QString kind;         // lower case, empty when none
  QString theme;        // lower case, empty when none
  QString app;          // lower case, empty when none
  QString screen;       // lower case
  QString authorKey;    // lower case
  QString authorName;   // lower case
  bool authorIsYou = false;  // the author's shown name is "You"
  bool operator==(const KespFacets&) const = default;
};
size_t qHash(const KespFacets& f, size_t seed = 0);

struct KespKeys {
  enum Has : quint8 { hasShot = 1, hasClip = 2, hasProof = 4, hasComment = 8, hasVideo = 16 };
  // Where the status stands in BS::statuses(); kOtherStatus for one the
  // table does not know.
  static constexpr quint8 kOtherStatus = 0xff;

  qint64 id = 0;
  qint64 priority = 0;
  qint64 created = 0;  // the kesp's time in milliseconds since 1970 (when `hasCreated`)
  bool hasCreated = false;
  quint8 status = 0;
  quint8 has = 0;
  std::shared_ptr<const KespFacets> facets;
  QByteArray text;  // "kesp-<n>", title, text, tag and the other searched texts, lower case, one per line

  static KespKeys of(const BNote& note);
  static KespFacets facetsOf(const BNote& note);
  static QByteArray textOf(const BNote& note);
  // The same from fields read without a kesp around them (see
  // BNote::parseInto), as the board reads them to keep only these keys.
  static KespKeys of(const BNoteFields& fields);
  static KespFacets facetsOf(const BNoteFields& fields);
  static QByteArray textOf(const BNoteFields& fields);
};

// The whole query as the board program evaluates it for a list request: every
// condition (including `project`, `theme` and `since`) and every free word,
// which must occur in the kesp's texts (any case) or name its number.
class ServerQuery {
 public:
  ServerQuery(const BQuery& query, const QString& projectId, const QString& projectName, const QDateTime& now);
  bool matches(const BNote& note) const;
  bool matches(const KespKeys& keys) const;

 private:
  // One field condition with its values read once: which statuses and
  // priorities they name, the rest in lower case.
  enum class Field : quint8 { status, tag, kind, theme, priority, author, app, has, other };
  struct Condition {
    Field field = Field::other;
    QStringList values;        // lower case
    quint8 statusMask = 0;     // status: the table's statuses any value names
    QList<qint64> priorities;  // priority: the priorities any value names
    quint8 hasMask = 0;        // has: what every value asks for
  };
  // One free word: lower case in UTF-8, and the kesp number it names ("12",
  // "#12", "kesp-12") when it names one.
  struct Word {
    QByteArray text;
    std::optional<qint64> number;
  };
  QList<Condition> fields_;
  bool projectHolds_ = true;
  QList<std::optional<QDateTime>> since_;
  bool hasSince_ = false;
  QList<Word> words_;
};
bool serverMatches(const BNote& note, const BQuery& query, const QString& projectId, const QString& projectName,
                   const QDateTime& now);
}  // namespace BoardMatch
