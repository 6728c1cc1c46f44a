// The sync state of shared projects, a project's sync settings, and sync now.

#include "BoardSync.h"
#include "Routes.h"

#include <QJsonArray>

namespace {

// Longest sync service project id that share takes, counted in UTF-16 units before trimming: 199
// characters with a blank on each side make 201 and are refused.
constexpr qsizetype kMaxCloudId = 200;
constexpr auto kSyncNowBound = std::chrono::seconds(50);

// Stands in for the answer of board.sync when the board has none, so a client still finds a
// "projects" object, an empty one, and no error.
QJsonObject noSync() { return QJsonObject{{QStringLiteral("projects"), QJsonObject()}}; }

// A missing or malformed "sync" setting reads as an empty object, so a project that was never
// shared answers shared false with no project key.
BoardReply settingsOf(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  const QJsonObject sync = board.kesps.settings(**project).value(QStringLiteral("sync")).toObject();
  QJsonObject out{{QStringLiteral("shared"), sync.value(QStringLiteral("shared")).toBool()}};
  if (sync.value(QStringLiteral("project")).isString()) out.insert(QStringLiteral("project"), sync.value(QStringLiteral("project")));
  return BoardReply::json(QJsonObject{{QStringLiteral("sync"), out}});
}

// Checks the whole request before changeSettings runs, so a refused request leaves the stored
// settings as they were.
BoardReply share(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  const QJsonValue shared = request.body.value(QStringLiteral("shared"));
  // A missing key fails here too, as an undefined JSON value is not a bool.
  if (!shared.isBool()) return BoardReply::error(400, QStringLiteral("shared must be true or false"));
  auto cloud = routes::optionalText(request.body, QStringLiteral("project"));
  if (!cloud) return BoardReply::error(cloud.error());
  // Turning sharing on needs the id in this very request, even when one is already stored; turning
  // it off may leave it out.
  if (shared.toBool() && (!*cloud || (*cloud)->trimmed().isEmpty()))
    return BoardReply::error(400, QStringLiteral("project is missing: the sync service's id of the project"));
  if (*cloud && ((*cloud)->size() > kMaxCloudId || routes::hasControlCharacter(**cloud)))
    return BoardReply::error(400, QStringLiteral("project is not an id of the sync service"));
  auto saved = board.kesps.changeSettings(**project, QStringLiteral("sync"), [&](QJsonObject& settings) {
    QJsonObject sync{{QStringLiteral("shared"), shared.toBool()}};
    // Without an id in the request the stored one is kept: {"shared": true, "project": "abc"}
    // followed by a request of just {"shared": false} becomes {"shared": false, "project": "abc"}.
    if (*cloud) sync.insert(QStringLiteral("project"), (*cloud)->trimmed());
    else if (settings.value(QStringLiteral("sync")).toObject().value(QStringLiteral("project")).isString())
      sync.insert(QStringLiteral("project"), settings.value(QStringLiteral("sync")).toObject().value(QStringLiteral("project")));
    settings.insert(QStringLiteral("sync"), sync);
    return std::optional<BoardError>();
  });
  if (!saved) return BoardReply::error(saved.error());
  const QJsonObject now = saved->value(QStringLiteral("sync")).toObject();
  // Works from the saved settings, whose id is already trimmed, and reserves numbers only while
  // the project is shared.
  if (board.sync && now.value(QStringLiteral("shared")).toBool())
    board.sync->reserveNumbers((*project)->id(), now.value(QStringLiteral("project")).toString());
  if (board.sync) board.sync->wake();
  return BoardReply::json(QJsonObject{{QStringLiteral("sync"), saved->value(QStringLiteral("sync"))}});
}

// Without a sync object the answer comes before the project is looked at, so even an unknown id
// gets the empty reply. An absent or empty project leaves `only` unset.
BoardReply syncNow(Board& board, const BoardRequest& request) {
  auto project = routes::optionalText(request.body, QStringLiteral("project"));
  if (!project) return BoardReply::error(project.error());
  if (!board.sync) return BoardReply::json(noSync());
  std::optional<QString> only;
  if (*project && !(*project)->isEmpty()) {
    if (auto bad = routes::checkProjectId(**project)) return BoardReply::error(*bad);
    const auto state = board.registry.project(**project);
    if (!state) return BoardReply::error(404, QStringLiteral("there is no project %1").arg(**project));
    only = state->id();
  }
  return BoardReply::json(board.sync->syncNow(only, kSyncNowBound));
}

}  // namespace

// The handlers hold `board` by reference, so it must outlive the router. They test board.sync at
// each request, not when the routes are added.
void addSyncRoutes(BoardRouter& router, Board& board) {
  router.get(QStringLiteral("/vesk/sync"),
             [&board](const BoardRequest&) { return BoardReply::json(board.sync ? board.sync->stateReply() : noSync()); });
  router.post(QStringLiteral("/vesk/sync/now"), [&board](const BoardRequest& r) { return syncNow(board, r); });
  router.get(QStringLiteral("/__notes/p/{project}/settings/sync"),
             [&board](const BoardRequest& r) { return settingsOf(board, r); });
  router.post(QStringLiteral("/__notes/p/{project}/settings/sync"),
              [&board](const BoardRequest& r) { return share(board, r); });
}
