/*
 * Registers the board's route groups on one router and gives those groups shared readers for
 * project ids and JSON body fields. A handler first turns the path into a project through
 * projectOf, which checks the id before it asks the registry, and then reads the body fields it
 * needs one at a time. Each body reader hands back either a value or a BoardError that names the
 * field, which the handler can send on as its answer. The readers only look at the body and change
 * nothing.
 */
#include "Routes.h"

#include <QRegularExpression>

#include <algorithm>

#include "records/BoardRecords.h"

#include <QJsonArray>

void addBoardRoutes(BoardRouter& router, Board& board) {
  addProjectRoutes(router, board);
  addKespRoutes(router, board);
  addEventRoutes(router, board);
  addFileRoutes(router, board);
  addActionRoutes(router, board);
  addExportRoutes(router, board);
  addBoardWideRoutes(router, board);
  addSyncRoutes(router, board);
  addFigmaRoutes(router, board);
}

namespace routes {

namespace {
constexpr qsizetype kMaxIdLength = 200;
}

QJsonObject activity(const QJsonObject& by, const QString& text, const QString& event, const QString& status) {
  QJsonObject entry{{QStringLiteral("by"), by}, {QStringLiteral("text"), text}, {QStringLiteral("event"), event}};
  if (!status.isEmpty()) entry.insert(QStringLiteral("status"), status);
  return entry;
}

bool hasControlCharacter(const QString& text) {
  return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return c.category() == QChar::Other_Control; });
}

std::optional<BoardError> checkProjectId(const QString& id) {
  const auto bad = [&] { return badRequest(QStringLiteral("bad project id %1").arg(id)); };
  if (id.isEmpty() || id.size() > kMaxIdLength) return bad();
  // Two dots in a row are refused anywhere in the id, so "a..b" fails while "a.b" passes.
  if (id == QLatin1String(".") || id == QLatin1String("..") || id.contains(QStringLiteral(".."))) return bad();
  for (const QChar c : id) {
    if (c == QLatin1Char('/') || c == QLatin1Char('\\') || c.category() == QChar::Other_Control) return bad();
  }
  return std::nullopt;
}

Result<std::shared_ptr<ProjectState>> projectOf(Board& board, const BoardRequest& request) {
  const QString id = request.capture(QStringLiteral("project"));
  if (auto bad = checkProjectId(id)) return *bad;
  auto project = board.registry.project(id);
  if (!project) return notFound(QStringLiteral("there is no project %1").arg(id));
  return project;
}

Result<QString> requiredText(const QJsonObject& body, const QString& key) {
  const QJsonValue v = body.value(key);
  if (v.isUndefined() || v.isNull()) return badRequest(QStringLiteral("%1 is missing").arg(key));
  if (!v.isString()) return badRequest(QStringLiteral("%1 must be a text").arg(key));
  return v.toString();
}

// The Result tells whether the field was acceptable, the optional inside it whether it was sent,
// so callers test both. An empty text counts as sent.
Result<std::optional<QString>> optionalText(const QJsonObject& body, const QString& key) {
  const QJsonValue v = body.value(key);
  if (v.isUndefined() || v.isNull()) return std::optional<QString>();
  if (!v.isString()) return badRequest(QStringLiteral("%1 must be a text").arg(key));
  return std::optional<QString>(v.toString());
}

Result<std::optional<QString>> saveId(const QJsonObject& body) {
  const QJsonValue v = body.value(QStringLiteral("saveId"));
  // Only a missing saveId counts as none: a null is refused below, unlike in optionalText. The
  // lower bound of one character matters as well, because an empty id would equal the one read
  // from activity entries that carry none.
  if (v.isUndefined()) return std::optional<QString>();
  static const QRegularExpression plain(QStringLiteral(R"(^[A-Za-z0-9_.:{}-]{1,128}$)"));
  if (!v.isString() || !plain.match(v.toString()).hasMatch())
    return badRequest(QStringLiteral("saveId must be a text of 1 to 128 letters, digits and the characters _ . : { } -"));
  return std::optional<QString>(v.toString());
}

Result<QStringList> textList(const QJsonObject& body, const QString& key) {
  const QJsonValue v = body.value(key);
  if (v.isUndefined() || v.isNull()) return badRequest(QStringLiteral("%1 is missing").arg(key));
  auto list = BRead::stringList(v);
  if (!list) return badRequest(QStringLiteral("%1 must be a list of texts").arg(key));
  return *list;
}

Result<qint64> kespNumber(const QJsonObject& body, const QString& key) {
  const QJsonValue v = body.value(key);
  if (v.isUndefined() || v.isNull()) return badRequest(QStringLiteral("%1 is missing").arg(key));
  const auto n = v.isDouble() ? BRead::integer(v) : std::nullopt;
  // Turned back into a double, the number must equal the one sent, so 2.5 is refused whichever
  // whole number it was read as.
  if (!n || static_cast<double>(*n) != v.toDouble() || *n < 1)
    return badRequest(QStringLiteral("%1 must be the number of a kesp").arg(key));
  return *n;
}

// One bad element refuses the whole list. An empty list passes and repeats stay in, so a caller
// that minds either must deal with it, as kespIds does.
Result<QList<qint64>> kespNumbers(const QJsonObject& body, const QString& key) {
  const QJsonValue v = body.value(key);
  if (v.isUndefined() || v.isNull()) return badRequest(QStringLiteral("%1 is missing").arg(key));
  if (!v.isArray()) return badRequest(QStringLiteral("%1 must be a list of kesp numbers").arg(key));
  QList<qint64> out;
  for (const QJsonValue& e : v.toArray()) {
    const auto n = e.isDouble() ? BRead::integer(e) : std::nullopt;
    if (!n || static_cast<double>(*n) != e.toDouble() || *n < 1)
      return badRequest(QStringLiteral("%1 must be a list of kesp numbers").arg(key));
    out.append(*n);
  }
  return out;
}

}  // namespace routes
