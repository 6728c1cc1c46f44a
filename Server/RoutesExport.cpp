// The export of kesps as text for a coding agent ("Copy for agent") and for
// the board window's view of what the agent gets.

#include "AgentText.h"
#include "Routes.h"

#include <QDateTime>
#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace {

// `ids`: one kesp number, or several separated by commas or blanks.
Result<QList<qint64>> idList(const QString& text) {
  // A run of commas and blanks counts as one separator, so "3, 7" splits into 3 and 7.
  static const QRegularExpression sep(QStringLiteral(R"([\s,]+)"));
  QList<qint64> out;
  for (const QString& part : text.split(sep, Qt::SkipEmptyParts)) {
    bool ok = false;
    const qint64 n = part.toLongLong(&ok);
    // A number too large for 64 bits also fails the conversion and gets this error.
    if (!ok || n < 1) return badRequest(QStringLiteral("ids must be kesp numbers, not %1").arg(part));
    // Repeats are dropped and the first position is kept: "7,3,7" gives 7, 3.
    if (!out.contains(n)) out.append(n);
  }
  if (out.isEmpty()) return badRequest(QStringLiteral("ids is empty: name at least one kesp"));
  return out;
}

// Kesps are chosen in one of two ways: by ids, in the order the caller gave, or by view and query,
// in ascending number. When ids is present, view and q are not read at all. Both ways end in the
// same loop, which fetches the records and builds the text.
BoardReply exportText(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  ProjectState& p = **project;
  const QString workflow = request.queryItem(QStringLiteral("workflow")).value_or(QStringLiteral("1"));
  if (workflow != QLatin1String("1") && workflow != QLatin1String("0"))
    return BoardReply::error(400, QStringLiteral("workflow must be 1 or 0"));
  const QString name = board.registry.projectName(p.id());

  QList<qint64> chosen;
  if (const auto ids = request.queryItem(QStringLiteral("ids"))) {
    auto list = idList(*ids);
    if (!list) return BoardReply::error(list.error());
    // One unknown number refuses the whole export, so the caller never gets a text that silently
    // lacks a kesp it named wrongly.
    for (qint64 id : *list) {
      if (!board.kesps.kesp(p, id))
        return BoardReply::error(404, QStringLiteral("KESP-%1 is not in project %2").arg(QString::number(id), p.id()));
    }
    chosen = *list;
  } else {
    std::optional<BoardViewKind> view;
    // An empty view means no view filter, while an unknown one is an error.
    if (const auto raw = request.queryItem(QStringLiteral("view")); raw && !raw->isEmpty()) {
      view = BoardViewKinds::fromRaw(*raw);
      if (!view) return BoardReply::error(400, QStringLiteral("view %1 is not a view of the board").arg(*raw));
    }
    const BQuery query(request.queryItem(QStringLiteral("q")).value_or(QString()));
    const BoardMatch::ServerQuery matcher(query, p.id(), name, QDateTime::currentDateTimeUtc());
    for (const BNote& n : board.kesps.notes(p)) {
      if (view && !BoardViewKinds::test(*view, n->status)) continue;
      if (matcher.matches(n)) chosen.append(n->id);
    }
    // Sorting makes the order of the text independent of the order in which the notes are held.
    std::sort(chosen.begin(), chosen.end());
  }

  AgentTextInput input{p.id(), name, p.folder(), {}, workflow == QLatin1String("1")};
  for (qint64 id : chosen) {
    // A kesp deleted meanwhile is left out.
    const auto record = board.kesps.kesp(p, id);
    if (!record) continue;
    // A record that does not parse is skipped without an error, so fewer kesps may be exported
    // than were chosen.
    if (auto note = BNote::parse(*record)) input.kesps.append(ExportedKesp{std::move(*note), *record});
  }
  // Counts what was really exported, not what was chosen. With none left the reply still succeeds,
  // with an empty text and a count of 0.
  const qsizetype count = input.kesps.size();
  return BoardReply::json(QJsonObject{{QStringLiteral("text"), count > 0 ? agentText(input) : QString()},
                                      {QStringLiteral("count"), count},
                                      {QStringLiteral("project"), p.id()}});
}

}  // namespace

void addExportRoutes(BoardRouter& router, Board& board) {
  router.get(QStringLiteral("/__notes/p/{project}/export"), [&board](const BoardRequest& r) { return exportText(board, r); });
}
