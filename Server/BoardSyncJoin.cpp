/*
 * Brings the sync service's projects onto this board. attachJoined asks the service for the
 * account's projects, ties the local feedback project to the first one marked as feedback, and
 * makes a local project for others not yet here. A tie is the "sync" object in a project's
 * board.json; once it is written, BoardSync's rounds pick the project up. prepareChosenFolder
 * checks a folder before a join, and its result can be passed to attachJoined as the chosen
 * folder. The projects handled for each account are kept in a file in the data folder.
 */
#include "BoardSyncJoin.h"

#include "BoardFiles.h"
#include "BoardJsonFiles.h"
#include "BoardLog.h"
#include "BoardSync.h"
#include "Routes.h"
#include "SyncClient.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace boardsyncjoin {

namespace {

// Counted before freeFolder adds its suffix, so a name with "-100" can reach 64 characters.
constexpr qsizetype kMaxFolderName = 60;
// Folders tried for one project before the board gives up on a free name.
constexpr int kFolderTries = 100;
// One JSON object: the key is the account's url, a space and its id; the value is the array of
// service project ids already handled for that account.
const QString kJoinedFile = QStringLiteral("/sync-joined.json");

// A tie can outlive its sharing: `cloud` set with `shared` false means the project is still
// matched to the service's project but not synced.
struct Tie {
  ProjectRef ref;
  QString cloud;
  bool shared = false;
};

// Each registered project with the sync service's project it is tied to,
// read from the settings file so that no project's kesps are loaded.
QList<Tie> ties(Board& board) {
  QList<Tie> out;
  for (const ProjectRef& ref : board.registry.projectRefs()) {
    QString why;
    // A missing or unreadable board.json gives an empty tie, not a skipped project: attachJoined
    // must still find the feedback project here before it was ever shared.
    const QJsonObject sync = boardfiles::readJsonObject(ref.state->notesDir() + QStringLiteral("/board.json"), &why)
                                 .value_or(QJsonObject())
                                 .value(QStringLiteral("sync"))
                                 .toObject();
    out.append(Tie{ref, sync.value(QStringLiteral("project")).toString(), sync.value(QStringLiteral("shared")).toBool()});
  }
  return out;
}

QJsonArray attachedList(Board& board) {
  QJsonArray out;
  for (const Tie& t : ties(board)) {
    // The same test as BoardSync::syncAll makes, so what is listed as attached is what a round
    // would sync.
    if (!t.shared || t.cloud.isEmpty()) continue;
    out.append(QJsonObject{{QStringLiteral("cloudProject"), t.cloud},
                           {QStringLiteral("id"), t.ref.id},
                           {QStringLiteral("name"), board.registry.projectName(t.ref.id)}});
  }
  return out;
}

// Replaces the whole "sync" object, so a former tie is overwritten. It does not wake the sync; the
// caller does that once after all its ties.
bool tieTo(Board& board, const QString& local, const QString& cloud, QString* why) {
  const auto state = board.registry.project(local);
  if (!state) {
    *why = QStringLiteral("there is no project %1").arg(local);
    return false;
  }
  auto saved = board.kesps.changeSettings(*state, QStringLiteral("sync"), [&](QJsonObject& settings) {
    settings.insert(QStringLiteral("sync"), QJsonObject{{QStringLiteral("shared"), true}, {QStringLiteral("project"), cloud}});
    return std::optional<BoardError>();
  });
  if (!saved) {
    *why = saved.error().message;
    return false;
  }
  return true;
}

// A folder under the data folder's spaces that does not exist yet.
std::optional<QString> freeFolder(Board& board, const QString& name) {
  // For "Red Fox" the tries are Red-Fox, Red-Fox-2, and so on up to Red-Fox-100. The path is only
  // picked here, not created.
  const QString base = board.registry.spacesFolder() + QLatin1Char('/') + folderName(name);
  for (int i = 1; i <= kFolderTries; ++i) {
    const QString path = i == 1 ? base : base + QStringLiteral("-%1").arg(i);
    if (!QFileInfo::exists(path)) return path;
  }
  return std::nullopt;
}

}  // namespace

Result<QString> prepareChosenFolder(const QString& path) {
  if (!path.startsWith(QLatin1Char('/'))) return badRequest(QStringLiteral("the chosen folder must be an absolute path"));
  if (routes::hasControlCharacter(path) || path.contains(QChar(0)))
    return badRequest(QStringLiteral("the chosen folder's path may not hold control characters"));
  const QString clean = QDir::cleanPath(path);
  QFileInfo info(clean);
  if (info.exists() && !info.isDir()) return badRequest(QStringLiteral("%1 is not a folder").arg(clean));
  if (!info.exists() && !QDir().mkpath(clean)) return cannotMakeFolder(clean);
  // Asked of a fresh QFileInfo once the folder exists: canonicalFilePath is empty for a missing
  // path, and `info` may hold what it saw before mkpath. Links are resolved, so the checks below
  // and the caller use the real place.
  const QString folder = QFileInfo(clean).canonicalFilePath();
  const QString notes = folder + QStringLiteral("/notes");
  // A folder that holds a project already would mix its kesps with the
  // shared project's.
  if (QFileInfo::exists(notes + QStringLiteral("/board.json")))
    return BoardError{409, QStringLiteral("the folder %1 holds the kesps of another project already").arg(folder)};
  // Making an entry in a folder takes both write and search permission. A notes folder that does
  // not exist yet is passed over here and made below.
  for (const QString& place : {folder, notes}) {
    if (QFileInfo(place).isDir() && ::access(QFile::encodeName(place).constData(), W_OK | X_OK) != 0)
      return BoardError{403, QStringLiteral("ostrevin may not write in the folder %1 (%2): its kesps could not be kept there")
                                 .arg(place, QString::fromLocal8Bit(std::strerror(errno)))};
  }
  // The notes folder is made now: a place where even that fails (a system
  // folder, a read-only disk) is refused here rather than after the join.
  if (!QDir().mkpath(notes)) return cannotMakeFolder(notes);
  return folder;
}

// Each run of other characters becomes one dash: "My  App: v2." gives "My-App-v2." and then, with
// the end trimmed, "My-App-v2". A slash never gets through, so the result is a single path
// component: "../x" becomes "x".
QString folderName(const QString& name) {
  QString out;
  bool dash = false;
  for (const QChar c : name.trimmed()) {
    const bool plain = c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('_') || c == QLatin1Char('-');
    if (plain) {
      out += c;
      dash = false;
    } else if (!dash && !out.isEmpty()) {
      out += QLatin1Char('-');
      dash = true;
    }
  }
  // No folder name of dots alone, none that hides itself, none ending in a dash.
  while (out.startsWith(QLatin1Char('.')) || out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
  // Cut before the end is trimmed, since the cut itself can leave a dash or dot last.
  out = out.left(kMaxFolderName);
  while (out.endsWith(QLatin1Char('-')) || out.endsWith(QLatin1Char('.'))) out.chop(1);
  return out.isEmpty() ? QStringLiteral("shared") : out;
}

// "shared", "role" and "why" in the reply speak of the feedback project or of why the service
// could not be asked; the other projects show in "attached". Until the service has answered with
// 200, nothing on the board is changed.
QJsonObject attachJoined(Board& board, const QString& feedbackId, const std::optional<ChosenFolder>& chosen) {
  QJsonObject reply{{QStringLiteral("shared"), false}, {QStringLiteral("id"), feedbackId}};
  // Reads the ties again when called, so projects tied during this call are in the list.
  const auto finish = [&](const QString& why) {
    if (!why.isEmpty()) reply.insert(QStringLiteral("why"), why);
    reply.insert(QStringLiteral("attached"), attachedList(board));
    return reply;
  };
  QString why;
  const std::optional<SyncAccount> account = readSyncAccount(board.store.dataFolder(), &why);
  if (!account) return finish(why);
  const SyncClient client(account->url, account->token);
  if (!client.usable(&why)) return finish(why);
  const SyncAnswer listed = client.call("GET", QStringLiteral("/projects"), {}, "application/json", kListTimeout);
  if (listed.status != 200) return finish(listed.status == 0 ? QStringLiteral("the sync service is not answering")
                                                             : listed.message());

  // What this board made before, per account: a project removed from the
  // board stays removed.
  const QString joinedFile = board.store.dataFolder() + kJoinedFile;
  QString unread;
  QJsonObject joined = boardfiles::readJsonObject(joinedFile, &unread).value_or(QJsonObject());
  const QString who = account->url + QLatin1Char(' ') + account->id;
  QJsonArray made = joined.value(who).toArray();
  // `made` only grows below, so comparing sizes is enough to tell whether the file needs writing.
  const qsizetype madeBefore = made.size();

  QList<Tie> known = ties(board);
  // Ignores `shared` on purpose of the checks below: a project whose sharing was stopped still
  // counts as tied, so it is neither tied again nor made a second time.
  const auto tiedTo = [&](const QString& cloud) {
    return std::any_of(known.begin(), known.end(), [&](const Tie& t) { return t.cloud == cloud; });
  };
  bool changed = false;
  bool feedbackSeen = false;
  for (const QJsonValue& v : listed.object().value(QStringLiteral("projects")).toArray()) {
    const QJsonObject p = v.toObject();
    const QString cloud = p.value(QStringLiteral("id")).toString();
    const QString role = p.value(QStringLiteral("role")).toString();
    if (cloud.isEmpty()) continue;
    if (p.value(QStringLiteral("feedback")).toBool() && !feedbackSeen) {
      feedbackSeen = true;
      const auto own = std::find_if(known.begin(), known.end(), [&](const Tie& t) { return t.ref.id == feedbackId; });
      // The feedback project goes where the people who read it are; a
      // person who stopped sharing it keeps it on this computer.
      if (own != known.end() && own->cloud != cloud && !tiedTo(cloud)) {
        QString problem;
        if (tieTo(board, feedbackId, cloud, &problem)) {
          // Keeps `known` in step with the file, so the check below reports the new tie at once.
          own->cloud = cloud;
          own->shared = true;
          changed = true;
        } else {
          boardLog(QStringLiteral("sync: the feedback project is not shared: %1").arg(problem));
        }
      }
      if (own != known.end() && own->cloud == cloud && own->shared) {
        reply.insert(QStringLiteral("shared"), true);
        reply.insert(QStringLiteral("role"), role);
      }
      continue;
    }
    if (tiedTo(cloud)) {
      // Recorded even when this function did not make it, so that removing it from the board later
      // does not bring it back on the next call.
      if (!made.contains(QJsonValue(cloud))) made.append(cloud);
      continue;
    }
    const bool choice = chosen && chosen->cloudProject == cloud;
    // Choosing a folder for a project is an explicit wish, so it overrides the record and can
    // bring back a removed project.
    if (made.contains(QJsonValue(cloud)) && !choice) continue;
    // A project joined elsewhere or just now: made here, in the folder the
    // person chose or in its own folder under the data folder.
    const QString name = p.value(QStringLiteral("name")).toString().trimmed();
    const std::optional<QString> folder = choice ? std::optional<QString>(chosen->folder) : freeFolder(board, name);
    // With no free name the project is skipped without being recorded, so a later call tries
    // again.
    if (!folder) continue;
    ProjectInput in{*folder, name.isEmpty() ? std::nullopt : std::optional<QString>(name), std::nullopt};
    auto added = board.registry.addProject(in);
    QString problem;
    if (!added) {
      boardLog(QStringLiteral("sync: the shared project %1 was not made here: %2").arg(cloud, added.error().message));
      if (choice) reply.insert(QStringLiteral("folderWhy"), added.error().message);
      continue;
    }
    if (!tieTo(board, added->id, cloud, &problem)) {
      boardLog(QStringLiteral("sync: the shared project %1 was not made here: %2").arg(cloud, problem));
      continue;
    }
    boardLog(QStringLiteral("sync: joined project %1 is %2 in %3").arg(cloud, added->id, *folder));
    if (!made.contains(QJsonValue(cloud))) made.append(cloud);
    changed = true;
    // Read afresh so that the new project counts as tied for the rest of the list.
    known = ties(board);
  }
  // A failed write is only logged and the joins stand: the next call finds those projects tied and
  // records them again.
  if (made.size() != madeBefore) {
    joined.insert(who, made);
    QString problem;
    if (!platform::writeFileAtomically(joinedFile, QJsonDocument(joined).toJson(QJsonDocument::Compact), &problem,
                                       kBoardFileMode))
      boardLog(QStringLiteral("sync: could not write %1: %2").arg(joinedFile, problem));
  }
  // With nothing shared before, the sync thread sleeps without a time limit, so it has to be woken
  // for the new ties.
  if (changed && board.sync) board.sync->wake();
  if (!feedbackSeen) return finish(QStringLiteral("not a tester"));
  return finish(reply.value(QStringLiteral("shared")).toBool() ? QString() : QStringLiteral("not shared here"));
}

}  // namespace boardsyncjoin
