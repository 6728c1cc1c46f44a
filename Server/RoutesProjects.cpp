#include "BoardSync.h"
#include "BoardSyncJoin.h"
#include "Routes.h"

#include <QJsonArray>

#include <mutex>

namespace {

// A project's own tag list: far more than a person picks from, far less
// than would weigh on every list.
constexpr qsizetype kMaxTags = 500;
constexpr qsizetype kMaxTagLength = 100;
constexpr qsizetype kMaxProjectName = 200;

BoardReply projects(Board& board, const BoardRequest& request) {
  GuessInput in;
  in.app = request.queryItem(QStringLiteral("app")).value_or(QString());
  in.cwd = request.queryItem(QStringLiteral("cwd")).value_or(QString());
  in.file = request.queryItem(QStringLiteral("file")).value_or(QString());
  in.title = request.queryItem(QStringLiteral("title")).value_or(QString());
  in.url = request.queryItem(QStringLiteral("url")).value_or(QString());
  QJsonObject reply{{QStringLiteral("projects"), board.registry.projectList()}};
  if (auto guess = board.registry.guess(in)) reply.insert(QStringLiteral("guess"), *guess);
  if (auto fallback = board.registry.defaultProject()) reply.insert(QStringLiteral("default"), *fallback);
  if (auto notice = board.registry.notice()) reply.insert(QStringLiteral("notice"), *notice);
  return BoardReply::json(reply);
}

BoardReply remember(Board& board, const BoardRequest& request) {
  const QJsonObject& body = request.body;
  auto id = routes::requiredText(body, QStringLiteral("id"));
  if (!id) return BoardReply::error(id.error());
  if (auto bad = routes::checkProjectId(*id)) return BoardReply::error(*bad);
  auto app = routes::requiredText(body, QStringLiteral("app"));
  if (!app) return BoardReply::error(app.error());
  RememberInput in{*id, *app, {}, {}, {}};
  for (auto [key, slot] : {std::pair{"url", &in.url}, std::pair{"title", &in.title}, std::pair{"cwd", &in.cwd}}) {
    auto value = routes::optionalText(body, QLatin1String(key));
    if (!value) return BoardReply::error(value.error());
    *slot = value->value_or(QString());
  }
  if (auto done = board.registry.remember(in); !done) return BoardReply::error(done.error());
  return BoardReply::json(QJsonObject{{QStringLiteral("ok"), true}});
}

BoardReply add(Board& board, const BoardRequest& request) {
  auto path = routes::requiredText(request.body, QStringLiteral("path"));
  if (!path) return BoardReply::error(path.error());
  auto name = routes::optionalText(request.body, QStringLiteral("name"));
  if (!name) return BoardReply::error(name.error());
  if (*name && routes::hasControlCharacter(**name))
    return BoardReply::error(400, QStringLiteral("a project name may not hold control characters"));
  if (*name && (*name)->size() > kMaxProjectName)
    return BoardReply::error(400, QStringLiteral("a project name is %1 characters at most").arg(kMaxProjectName));
  auto added = board.registry.addProject(ProjectInput{*path, *name});
  if (!added) return BoardReply::error(added.error());
  QJsonObject reply{{QStringLiteral("id"), added->id},
                    {QStringLiteral("name"), added->name},
                    {QStringLiteral("dir"), added->dir}};
  if (added->existed)
    reply.insert(QStringLiteral("message"), QStringLiteral("%1 is already on the board").arg(added->name));
  return BoardReply::json(reply);
}

BoardReply remove(Board& board, const BoardRequest& request) {
  auto id = routes::requiredText(request.body, QStringLiteral("id"));
  if (!id) return BoardReply::error(id.error());
  if (auto bad = routes::checkProjectId(*id)) return BoardReply::error(*bad);
  if (auto done = board.registry.removeProject(*id); !done) return BoardReply::error(done.error());
  return BoardReply::json(QJsonObject{{QStringLiteral("ok"), true}});
}

// The project's whole tag list replaces the one it had; blanks around a tag,
// empty tags and repeats are dropped.
BoardReply tags(Board& board, const BoardRequest& request) {
  auto project = routes::projectOf(board, request);
  if (!project) return BoardReply::error(project.error());
  auto list = routes::textList(request.body, QStringLiteral("tags"));
  if (!list) return BoardReply::error(list.error());
  QStringList clean;
  for (const QString& tag : *list)
    if (const QString t = tag.trimmed(); !t.isEmpty()) clean.append(t);
  // Qt drops repeats in one pass, keeping the first of each.
  clean.removeDuplicates();
  // The tags travel with every project list and every list of the project.
  if (clean.size() > kMaxTags) return BoardReply::error(400, QStringLiteral("a project has %1 tags at most").arg(kMaxTags));
  for (const QString& t : clean) {
    if (t.size() > kMaxTagLength)
      return BoardReply::error(400, QStringLiteral("a tag is %1 characters at most").arg(kMaxTagLength));
    if (routes::hasControlCharacter(t)) return BoardReply::error(400, QStringLiteral("a tag may not hold control characters"));
  }
  auto saved = board.kesps.changeSettings(**project, QStringLiteral("tags"), [&](QJsonObject& settings) {
    settings.insert(QStringLiteral("tags"), QJsonArray::fromStringList(clean));
    return std::optional<BoardError>();
  });
  if (!saved) return BoardReply::error(saved.error());
  return BoardReply::json(QJsonObject{{QStringLiteral("tags"), saved->value(QStringLiteral("tags"))}});
}

// The board's feedback project: kesps about ostrevin itself. Without a sync
// account it lives on this computer alone.
const QString kFeedbackId = QStringLiteral("vesk-feedback");
const QString kFeedbackName = QStringLiteral("ostrevin feedback");

BoardReply feedback(Board& board, const BoardRequest& request) {
  // One attach at a time: two at once (the sign-in's and a join's) would
  // each find the joined project untied and each make it, once in the folder
  // the person chose and once under the data folder.
  static std::mutex attaching;
  const std::lock_guard<std::mutex> one(attaching);
  // A project just joined may come with the folder the person chose for it:
  // a folder the board may not write is refused before anything is made.
  std::optional<boardsyncjoin::ChosenFolder> chosen;
  auto folder = routes::optionalText(request.body, QStringLiteral("folder"));
  if (!folder) return BoardReply::error(folder.error());
  // Without an account nothing can be joined: the folder is not made.
  QString signedOut;
  if (*folder && !readSyncAccount(board.store.dataFolder(), &signedOut)) *folder = std::nullopt;
  if (*folder) {
    auto cloud = routes::requiredText(request.body, QStringLiteral("cloudProject"));
    if (!cloud) return BoardReply::error(cloud.error());
    auto made = boardsyncjoin::prepareChosenFolder(**folder);
    if (!made) return BoardReply::error(made.error());
    chosen = boardsyncjoin::ChosenFolder{*cloud, *made};
  }
  if (!board.registry.project(kFeedbackId)) {
    ProjectInput in{board.registry.spacesFolder() + QLatin1Char('/') + kFeedbackId, kFeedbackName, kFeedbackId};
    auto added = board.registry.addProject(in);
    if (!added) return BoardReply::error(added.error());
    if (added->id != kFeedbackId)
      return BoardReply::error(500, QStringLiteral("the feedback folder belongs to the project %1").arg(added->id));
  }
  // Signed in, the feedback project and the projects the person joined are
  // tied to the sync service's.
  QJsonObject reply = boardsyncjoin::attachJoined(board, kFeedbackId, chosen);
  if (!signedOut.isEmpty()) reply.insert(QStringLiteral("folderWhy"), signedOut);
  return BoardReply::json(reply);
}

}  // namespace

void addProjectRoutes(BoardRouter& router, Board& board) {
  router.get(QStringLiteral("/__notes/projects"), [&board](const BoardRequest& r) { return projects(board, r); });
  router.post(QStringLiteral("/__notes/projects/remember"), [&board](const BoardRequest& r) { return remember(board, r); });
  router.post(QStringLiteral("/__notes/projects/add"), [&board](const BoardRequest& r) { return add(board, r); });
  router.post(QStringLiteral("/__notes/projects/remove"), [&board](const BoardRequest& r) { return remove(board, r); });
  router.post(QStringLiteral("/__notes/p/{project}/tags"), [&board](const BoardRequest& r) { return tags(board, r); });
  router.post(QStringLiteral("/__notes/feedback"), [&board](const BoardRequest& r) { return feedback(board, r); });
}
