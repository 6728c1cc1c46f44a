#include "onboarding/LoginItem.h"

#include "platform/Defaults.h"
#include "platform/LoginItem.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QFileInfo>

// The texts LoginItem.h names, made once at start rather than in every file that includes it.
namespace LoginItem {
const QString kInitializedKey = QStringLiteral("startAtLoginInitialized");
}  // namespace LoginItem

namespace LoginItem {

Deps standardDeps() {
  Deps d;
  d.store = &Defaults::standard();
  d.items = &platform::LoginItems::shared();
  d.inBundle = [] { return isBundle(QCoreApplication::applicationDirPath()); };
  d.log = [](const QString& line) { err(line); };
  return d;
}

bool isBundle(const QString& folder) {
  const QFileInfo board(folder + QStringLiteral("/resources/ostrevin-board"));
  return board.isFile() && board.isExecutable();
}

void ensureDefaultOn(const Deps& deps) {
  if (deps.store->boolean(kInitializedKey)) return;
  // Set first, so the default is applied at most once whatever happens next.
  deps.store->set(kInitializedKey, true);
  if (!deps.inBundle || !deps.inBundle()) return;
  // An entry the user switched off in the desktop's settings stays off.
  if (deps.items->status() != platform::LoginItemStatus::notRegistered) return;
  deps.items->registerApp();
}

void setEnabled(bool on, const Deps& deps) {
  deps.store->set(kInitializedKey, true);
  QString why;
  const bool done = on ? deps.items->registerApp(&why) : deps.items->unregisterApp(&why);
  if (!done && deps.log) {
    deps.log(QStringLiteral("ostrevin: start at login ") +
             (on ? QStringLiteral("register") : QStringLiteral("unregister")) + QStringLiteral(" failed: ") + why);
  }
}

bool enabled(const Deps& deps) { return deps.items->status() == platform::LoginItemStatus::enabled; }

}  // namespace LoginItem
