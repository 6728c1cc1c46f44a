/*
 * Resolves which project the board shows, switches between projects, and adds or removes them
 * through the board client. Both ways of adding and the removal end in a server reply that either
 * raises a toast on failure or leads to selectProject or a plain refresh. selectProject is the
 * common path: it swaps the project id, empties the state that belonged to the old project, then
 * refreshes. Reply handlers hold the model through a QPointer, since it may be gone by the time
 * they run.
 */
#include "board/model/BoardModel.h"

#include "platform/Defaults.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

namespace {
const QString kAll = QStringLiteral("all");
}

// Exact ids are tried across the whole list before any alias, so a project's own id wins over
// another project's alias of the same text. An id that matches nothing comes back unchanged, which
// lets a project be selected before projects_ lists it.
QString BoardModel::currentProjectId(const QString& id) const {
  if (id == kAll) return id;
  for (const BProject& p : projects_)
    if (p.id == id) return id;
  for (const BProject& p : projects_)
    if (p.aliases.contains(id)) return p.id;
  return id;
}

QString BoardModel::projectName() const {
  if (const auto p = project()) return p->name;
  if (!game_.isEmpty()) return game_;
  return QStringLiteral("Kesps");
}

void BoardModel::selectProject(const QString& given, std::optional<qint64> noteId) {
  const QString id = currentProjectId(given);
  if (id != given) moveSaved(given, id);
  if (projectId_ == std::optional<QString>(id)) {
    // Choosing the project already shown keeps its notes, drafts and filter and sends no refresh;
    // only what lies open over the board changes.
    if (!noteId) {
      setOpen(std::nullopt);
      setBroken(std::nullopt);
      setDismissing(std::nullopt);
    } else {
      openOrPending(*noteId);
    }
    return;
  }
  setProjectId(id);
  // The resolved id is stored, not the alias that may have been given.
  Defaults::standard().set(QStringLiteral("boardProject"), id);
  release();
  setOpen(std::nullopt);
  setSel(0);
  setBroken(std::nullopt);
  setDismissing(std::nullopt);
  setDrafts({});
  // The pictures of those drafts go with them.
  if (!draftImages_.isEmpty()) setDraftImages({});
  setConfirmDelete(false);
  setNotes({});
  setBatchOf({});
  setListTags(std::nullopt);
  setInbox({});
  setLoaded(false);
  setSavedViews({});
  setViewnew(false);
  setViewdel(QString());
  setProjectSync(std::nullopt);
  setMembers({});
  setInvites({});
  setTesters(std::nullopt);
  setMyRole(std::nullopt);
  membersOf.reset();
  loadFilter();
  // The notes were emptied above, so the wanted note cannot be opened yet and its id is kept for
  // later. Without a note this also clears an id left from an earlier selection. It is set before
  // refresh so that the load it starts can find it.
  pendingOpen_ = noteId;
  refresh();
}

// Walks whole code points, so a letter outside the basic plane is tested as one character and not
// as two surrogates. "My App (2)" becomes "my-app--2-", then "my-app-2" once runs are collapsed
// and the ends trimmed. A name with no letter or digit, such as "!!!", gives "notes".
QString BoardModel::slug(const QString& name) {
  QString out;
  for (const char32_t c : name.toLower().toUcs4()) {
    if (QChar::isLetterOrNumber(c)) out += QString::fromUcs4(&c, 1);
    else out += QLatin1Char('-');
  }
  while (out.contains(QStringLiteral("--"))) out.replace(QStringLiteral("--"), QStringLiteral("-"));
  while (out.startsWith(QLatin1Char('-'))) out.remove(0, 1);
  while (out.endsWith(QLatin1Char('-'))) out.chop(1);
  return out.isEmpty() ? QStringLiteral("notes") : out;
}

void BoardModel::addProject() {
  if (!deps_.popProjectMenu) return;
  QPointer<BoardModel> self(this);
  // Each choice runs after the menu has closed, on the main queue.
  deps_.popProjectMenu(
      [self] {
        platform::onMain([self] {
          if (self) self->addNamedProject();
        });
      },
      [self] {
        platform::onMain([self] {
          if (self) self->addFolderProject();
        });
      });
}

void BoardModel::addNamedProject() {
  if (!deps_.askProjectName) return;
  if (const auto typed = deps_.askProjectName()) addNamedProject(*typed);
}

void BoardModel::addNamedProject(const QString& typed) {
  const QString name = typed.trimmed();
  if (name.isEmpty()) return;
  // A name already in use, compared without regard to case, selects that project and sends nothing
  // to the board.
  for (const BProject& p : projects_) {
    if (p.name.toLower() == name.toLower()) {
      selectProject(p.id);
      return;
    }
  }
  const QString folder = boardDataFolder() + QStringLiteral("/spaces/") + slug(name);
  QDir().mkpath(folder);  // a failure shows in the board's answer
  QPointer<BoardModel> self(this);
  deps_.client->call(QStringLiteral("/__notes/projects/add"), {},
                     QJsonObject{{QStringLiteral("path"), QFileInfo(folder).absoluteFilePath()},
                                 {QStringLiteral("name"), name}},
                     kPostTimeout, [self, name](const Result<QJsonObject>& r) {
                       if (!self) return;
                       if (!r.ok()) return self->toast(QStringLiteral("Not added: ") + r.error().message);
                       self->toast(QStringLiteral("Added ") + name);
                       const QJsonValue id = r.value().value(QStringLiteral("id"));
                       if (id.isString()) self->selectProject(id.toString());
                       else self->refresh();
                     });
}

void BoardModel::addFolderProject() {
  if (!deps_.askFolder) return;
  if (const auto folder = deps_.askFolder(); folder && !folder->isEmpty()) addFolderProject(*folder);
}

void BoardModel::addFolderProject(const QString& folder) {
  const QString path = QFileInfo(folder).absoluteFilePath();
  QPointer<BoardModel> self(this);
  deps_.client->call(QStringLiteral("/__notes/projects/add"), {}, QJsonObject{{QStringLiteral("path"), path}},
                     kPostTimeout, [self, path](const Result<QJsonObject>& r) {
                       if (!self) return;
                       if (!r.ok()) return self->toast(QStringLiteral("Not added: ") + r.error().message);
                       const QJsonValue message = r.value().value(QStringLiteral("message"));
                       self->toast(message.isString() ? message.toString()
                                                      : QStringLiteral("Added ") + QFileInfo(path).fileName());
                       // The reply's id need not be in projects_ yet; selectProject accepts it as
                       // it is.
                       const QJsonValue id = r.value().value(QStringLiteral("id"));
                       if (id.isString()) self->selectProject(id.toString());
                       else self->refresh();
                     });
}

void BoardModel::removeProject(const QString& id) {
  // The name is taken before the request, because the list may have changed when the reply comes;
  // an unknown id stands in for its own name.
  QString name = id;
  for (const BProject& p : projects_) {
    if (p.id == id) {
      name = p.name;
      break;
    }
  }
  // Closing the prompt first also ends the hold it puts on refreshes, unless a tag's delete prompt
  // is still open.
  setProjdel(QString());
  QPointer<BoardModel> self(this);
  deps_.client->call(QStringLiteral("/__notes/projects/remove"), {}, QJsonObject{{QStringLiteral("id"), id}},
                     kPostTimeout, [self, id, name](const Result<QJsonObject>& r) {
                       if (!self) return;
                       if (!r.ok()) return self->toast(QStringLiteral("Not removed: ") + r.error().message);
                       self->toast(QStringLiteral("Removed %1 from ostrevin: its kesps stay in its folder").arg(name));
                       // Only the removal of the project shown leaves it.
                       if (self->projectId_ == id)
                         self->selectProject(kAll);
                       else
                         self->refresh();
                     });
}
