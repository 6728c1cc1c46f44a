#pragma once

// The board's search query (field conditions and free text) with its
// canonical text, the view kinds (status tabs), saved views, and how a view
// kind and a query's conditions are applied to a kesp.

#include "board/BoardModelRecords.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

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
// The whole query as the board program evaluates it for a list request: every
// condition (including `project`, `theme` and `since`) and every free word,
// which must occur in the kesp's texts (any case) or name its number.
class ServerQuery {
 public:
  ServerQuery(const BQuery& query, const QString& projectId, const QString& projectName, const QDateTime& now);
  bool matches(const BNote& note) const;

 private:
  QList<std::pair<QString, QStringList>> fields_;  // lower-case values
  bool projectHolds_ = true;
  QList<std::optional<QDateTime>> since_;
  bool hasSince_ = false;
  QStringList words_;  // lower case
};
bool serverMatches(const BNote& note, const BQuery& query, const QString& projectId, const QString& projectName,
                   const QDateTime& now);
}  // namespace BoardMatch
