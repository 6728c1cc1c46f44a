/*
 * Sets up the store on one data folder: cleans its path, finds or makes the user's identity, then
 * builds the registry, the kesps and the housekeeping around each other. The identity is read once
 * and never changes afterwards, so you() answers from memory without a lock.
 */
#include "BoardStore.h"

#include "BoardJsonFiles.h"
#include "BoardLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QUuid>

#include <pwd.h>
#include <unistd.h>

namespace {

QString loginName() {
  const struct passwd* pw = ::getpwuid(::getuid());
  if (!pw) return QStringLiteral("you");
  // The full name is the part of the account's comment field before the first comma; an empty one
  // falls back to the login name.
  const QString gecos = QString::fromLocal8Bit(pw->pw_gecos ? pw->pw_gecos : "").section(QLatin1Char(','), 0, 0);
  return gecos.trimmed().isEmpty() ? QString::fromLocal8Bit(pw->pw_name) : gecos.trimmed();
}

// The data folder made when missing, and who this computer's user is in
// it ("me.json"), made on first use.
QJsonObject ensureMe(const QString& dataFolder) {
  QDir().mkpath(dataFolder);
  const QString path = dataFolder + QStringLiteral("/me.json");
  if (auto me = boardfiles::readJsonObject(path, nullptr); me && me->value(QStringLiteral("id")).isString()) return *me;
  const QJsonObject me{{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {QStringLiteral("name"), loginName()}};
  // A file that is there but gave no usable id is set aside first, so the write below does not
  // replace it.
  if (QFileInfo::exists(path)) boardfiles::setAside(path, QStringLiteral("no text id"));
  // A failed write is only logged: the new id then serves this store alone.
  if (auto written = boardfiles::writeJson(path, me); !written)
    boardLog(QStringLiteral("cannot write %1: %2").arg(path, written.error().message));
  return me;
}

}  // namespace

// Members are built in the order the header declares them, so dataFolder_ and startedNs_ must stay
// ahead of the members that use them.
BoardStore::BoardStore(QString dataFolder, EventHub* events)
    : dataFolder_(QDir::cleanPath(std::move(dataFolder))),
      startedNs_(QDateTime::currentMSecsSinceEpoch() * 1000000),
      me_(ensureMe(dataFolder_)),
      registry_(dataFolder_, events, kesps_),
      kesps_(registry_, events, startedNs_),
      housekeeping_(dataFolder_, events, registry_, kesps_) {
  // What a board stopped mid-write left in the data folder itself.
  BoardHousekeeping::removeLeftTemporaries(dataFolder_, startedNs_);
}

QJsonObject BoardStore::you() const {
  QJsonObject by{{QStringLiteral("kind"), QStringLiteral("you")}};
  if (me_.value(QStringLiteral("id")).isString()) by.insert(QStringLiteral("id"), me_.value(QStringLiteral("id")));
  if (me_.value(QStringLiteral("name")).isString()) by.insert(QStringLiteral("name"), me_.value(QStringLiteral("name")));
  return by;
}
