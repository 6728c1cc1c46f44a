// The board model's slice of accounts and sync: signing in by an e-mailed
// link, joining by invite, and what the board reports of syncing, the
// account's storage and the people of a shared project.

#include "board/model/BoardModel.h"

#include "board/window/BoardWindow.h"
#include "cloud/Cloud.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "platform/Defaults.h"
#include "platform/Log.h"

#include <QJsonArray>
#include <QPointer>

using namespace std::chrono_literals;

namespace {

// A join the service took while this computer's board has not listed the project.
const QString kNotHereYet = QStringLiteral("The invite is accepted, but the project is not on this computer yet: ");

constexpr platform::Millis kCloudBoardTimeout{4000};
constexpr platform::Millis kSyncNowTimeout{60000};
constexpr qint64 kRefreshAgeSeconds = 60;
constexpr int kJoinFeedbackTries = 3;

const QString kAll = QStringLiteral("all");
// These two are compared with the `code` a project's sync entry carries, so they must match it
// letter for letter.
const QString kFilesFullAccount = QStringLiteral("account_files_full");
const QString kFilesFullService = QStringLiteral("service_files_full");


// A loose test for empty or half-typed entries: "a@b" fails for want of a dot, "a.b@c" passes.
bool looksLikeAddress(const QString& email) {
  return email.contains(QLatin1Char('@')) && email.contains(QLatin1Char('.'));
}

// An invalid time is not recent, and the loaders below rely on it: after a failed request they
// reset their stamp, so the next call asks again. Exactly 60 seconds still counts as recent.
bool recent(const QDateTime& at) {
  return at.isValid() && at.secsTo(QDateTime::currentDateTimeUtc()) <= kRefreshAgeSeconds;
}

// JSON numbers are doubles, so a fraction is cut off: 3.9 becomes 3. A number written as a string
// gives nothing.
std::optional<qint64> wholeNumber(const QJsonValue& v) {
  if (!v.isDouble()) return std::nullopt;
  return static_cast<qint64>(v.toDouble());
}

// Reads one project's entry leniently: a field that is absent or of the wrong type takes its
// default instead of failing the entry. An entry that says nothing of `shared` counts as shared,
// which keeps it in the map parseSync builds.
BSyncState syncStateOf(const QJsonObject& o, bool topOnline) {
  BSyncState s;
  const auto flag = [&](const QString& key, bool missing) {
    const QJsonValue v = o.value(key);
    return v.isBool() ? v.toBool() : missing;
  };
  const auto text = [&](const QString& key) -> std::optional<QString> {
    const QJsonValue v = o.value(key);
    if (!v.isString()) return std::nullopt;
    return v.toString();
  };
  s.shared = flag(QStringLiteral("shared"), true);
  s.lastPush = text(QStringLiteral("lastPush"));
  s.lastPull = text(QStringLiteral("lastPull"));
  s.pending = wholeNumber(o.value(QStringLiteral("pending"))).value_or(0);
  // The error may be plain text or an object with a `message`; in any other shape it stays unset.
  const QJsonValue error = o.value(QStringLiteral("error"));
  if (error.isString()) {
    s.error = error.toString();
  } else if (error.isObject() && error.toObject().value(QStringLiteral("message")).isString()) {
    s.error = error.toObject().value(QStringLiteral("message")).toString();
  }
  // Either level can switch a project offline: an entry that says true under a top-level false
  // ends as false.
  s.online = flag(QStringLiteral("online"), true) && topOnline;
  s.syncing = flag(QStringLiteral("syncing"), false);
  s.limited = flag(QStringLiteral("limited"), false);
  s.code = text(QStringLiteral("code"));
  s.filesWaiting = wholeNumber(o.value(QStringLiteral("filesWaiting"))).value_or(0);
  s.filesCap = wholeNumber(o.value(QStringLiteral("filesCap")));
  return s;
}

}  // namespace

// --- The sync state's summary -------------------------------------------------

BSyncState::Kind BSyncState::kind() const {
  // The order is the priority, since several conditions can hold at once. A limited project that
  // also has an error is paused, and one with 3 pending changes and no connection is offline, not
  // syncing.
  if (limited) return Kind::paused;
  if (error && !error->isEmpty()) return Kind::error;
  if (!online) return Kind::offline;
  if (syncing || pending > 0) return Kind::syncing;
  return Kind::synced;
}

bool BSyncState::filesFull() const {
  // The code alone is not enough: with no file waiting, full storage holds nothing back.
  return filesWaiting >= 1 && (code == kFilesFullAccount || code == kFilesFullService);
}

std::optional<QString> BSyncState::storageNote() const {
  if (filesWaiting <= 0) return std::nullopt;
  if (code == kFilesFullAccount) {
    const QString used = filesCap ? QStringLiteral("your ") + Cloud::sizeText(*filesCap) : QStringLiteral("all your");
    return QStringLiteral("You've used ") + used + QStringLiteral(" of synced files. Need more? Email ") +
           Cloud::kContactAddress;
  }
  if (code == kFilesFullService)
    return QStringLiteral("ostrevin's file storage is full for now. Kesps still sync, new pictures wait. We've been told.");
  return std::nullopt;
}

// --- Form state ----------------------------------------------------------------

void BoardModel::updateFlow(const std::function<void(CloudFlow&)>& change) {
  // The change runs before the signal, so listeners see all of its edits together and one signal
  // covers the whole batch.
  change(flow_);
  emit changed(Field::flow);
}

// --- Sign-in and joining ---------------------------------------------------------

void BoardModel::openSignIn(std::optional<BoardSheet> then) {
  // Clears what an earlier attempt left but keeps the typed address. `then` waits in the flow
  // until signedIn opens it; it may be moved from because updateFlow calls the change exactly
  // once.
  updateFlow([&](CloudFlow& f) {
    f.busy = false;
    f.error.reset();
    f.then = std::move(then);
    f.sentTo.reset();
  });
  setSheet(BoardSheet{BoardSheet::Kind::signIn, {}});
}

void BoardModel::sendSignInLink() {
  // A second tap while a request runs does nothing; the reply clears `busy`, whether it succeeded
  // or failed.
  if (flow_.busy) return;
  const QString email = Cloud::trimBlanks(flow_.email);
  if (!looksLikeAddress(email)) {
    updateFlow([](CloudFlow& f) { f.error = QStringLiteral("Type your email address"); });
    return;
  }
  updateFlow([](CloudFlow& f) {
    f.busy = true;
    f.error.reset();
  });
  // Only a ticked choice is written, before the request, so it holds even when sending the link
  // fails. An unticked one leaves the stored value as it was.
  if (flow_.shareUsage) Defaults::standard().set(QStringLiteral("usageOn"), true);
  if (flow_.emailNews) Defaults::standard().set(QStringLiteral("emailNews"), true);
  // The pointer turns null when the model is destroyed, so a late reply is dropped instead of
  // reaching a dead object.
  QPointer<BoardModel> self(this);
  Cloud::startSignIn(email, flow_.emailNews, [self, email](std::optional<APIError> failure) {
    if (!self) return;
    self->updateFlow([&](CloudFlow& f) {
      f.busy = false;
      if (failure) f.error = failure->message;
      else f.sentTo = email;
    });
  });
}

void BoardModel::signedIn(const CloudAccount& account) {
  // The account is set first because loadStorage and joinInvite further down look for one.
  setAccount(account);
  std::optional<BoardSheet> next;
  // The follow-up sheet may only take an empty place or that of the sign-in sheet. When another
  // sheet is open, that one stays and `then` remains in the flow.
  const bool replace = !sheet_ || sheet_->kind == BoardSheet::Kind::signIn;
  updateFlow([&](CloudFlow& f) {
    f.sentTo.reset();
    f.busy = false;
    f.error.reset();
    if (replace) {
      next = f.then;
      f.then.reset();
    }
  });
  // Without a remembered project, the next loadSync fetches the members again even if the last
  // load is under 60 seconds old.
  membersOf.reset();
  if (replace) setSheet(next);
  toast(QStringLiteral("Signed in as ") + account.email);
  setStorage(std::nullopt);
  // Forced, since the time stamp may still be fresh from a load made for an earlier account.
  loadStorage(true);
  loadSync();
  if (Cloud::hooks().signedInNow) Cloud::hooks().signedInNow();
  if (BoardWindowController* c = BoardWindowController::shared()) c->syncSignInWindowSize(true);
  if (const std::optional<QString> pending = Cloud::pendingInvite()) joinInvite(*pending);
}

void BoardModel::signOut() {
  Cloud::signOut();
  setAccount(std::nullopt);
  setStorage(std::nullopt);
  setTesters(std::nullopt);
  setMyRole(std::nullopt);
  setSheet(std::nullopt);
  setMembers({});
  setInvites({});
  if (BoardWindowController* c = BoardWindowController::shared()) c->syncSignInWindowSize(true);
  toast(QStringLiteral("Signed out: shared projects wait until you sign in again"));
}

// Joining takes two services in turn: the sync service accepts the code, then the board is asked
// to attach the project and its answer is searched for it. The invite can be used up while the
// project is still not here, so the second stage has messages of its own.
void BoardModel::joinInvite(const QString& code) {
  if (!Cloud::isCode(code)) {
    toast(QStringLiteral("That invite link is not complete"));
    return;
  }
  // The stored account stands in while the model holds none, so an invite can be taken up before
  // the model has loaded its account.
  const std::optional<CloudAccount> who = account_ ? account_ : Cloud::account();
  if (!who) {
    // On disk, so that a restart or a sign-in another day still finds it.
    if (const auto failure = Cloud::keepInvite(code))
      err(QStringLiteral("ostrevin: cloud: the invite is not kept: ") + failure->message);
    // No follow-up sheet is passed: after the sign-in, signedIn asks for the pending invite and
    // calls this method again.
    openSignIn();
    toast(Cloud::base() ? QStringLiteral("Sign in with the address the invite went to, then the project opens")
                        : QStringLiteral("Set the sync address the invite mail names in Settings, then sign in"));
    return;
  }
  // One request per code at a time, so a link opened twice does not post twice. The reply takes
  // the code out again, and a failed join can then be retried.
  if (joiningInvites.contains(code)) return;
  joiningInvites.insert(code);
  toast(QStringLiteral("Joining the shared project\u2026"));
  QPointer<BoardModel> self(this);
  Cloud::call(
      QStringLiteral("POST"), QStringLiteral("/join"), QJsonObject{{QStringLiteral("invite"), code}}, who->token,
      [self, code](const Result<QJsonObject>& r) {
        // Used, or refused by the service (spent, expired, for someone
        // else): it waits no longer. A lost connection keeps it.
        if (r.ok() || r.error().answered) Cloud::dropInvite(code);
        // This test comes after dropInvite because a used invite must be forgotten even when the
        // model is gone.
        if (!self) return;
        self->joiningInvites.remove(code);
        // A sign-in that waited for this join left the feedback project to
        // the join's attach: a join that brings no project attaches it plainly.
        const auto attachPlainly = [] {
          if (Cloud::hooks().ensureFeedback)
            Cloud::hooks().ensureFeedback(kJoinFeedbackTries, {}, [](const Result<QJsonObject>&) {});
        };
        if (!r.ok()) {
          attachPlainly();
          self->toast(QStringLiteral("Not joined: ") + r.error().message);
          return;
        }
        // Only a JSON true makes a tester; a missing field or the text "true" goes on to the
        // project path.
        if (r.value().value(QStringLiteral("tester")) == QJsonValue(true)) {
          attachPlainly();
          Cloud::ensureName();
          // The key as this computer has it set, not a key it may not use.
          const QString how = TapKey(Defaults::standard(), Shortcuts::shared()).how();
          self->toast(QStringLiteral("You are an ostrevin tester now: ") +
                      (how == QLatin1String("none") ? QStringLiteral("start a kesp") : how) +
                      QStringLiteral(" on any ostrevin window or menu and the kesp goes straight to the ostrevin team"));
          return;
        }
        const QString project = r.value().value(QStringLiteral("project")).toString();
        // The person may choose where the project's kesps live; without a
        // choice the board makes its folder under the data folder.
        std::optional<QString> folder;
        // A name made of blanks trims to nothing, and the chooser is then given the project's id
        // instead.
        const QString name = r.value().value(QStringLiteral("name")).toString().trimmed();
        if (!project.isEmpty() && Cloud::hooks().chooseJoinFolder)
          folder = Cloud::hooks().chooseJoinFolder(name.isEmpty() ? project : name);
        QJsonObject body;
        if (folder) body = QJsonObject{{QStringLiteral("cloudProject"), project}, {QStringLiteral("folder"), *folder}};
        const bool chosen = folder.has_value();
        const auto attached = [self, project, chosen](const Result<QJsonObject>& ensured) {
          // The rest touches the model and the window, so it is handed to the main thread. `self`
          // is tested there, at the moment of use, because the model may go away in between.
          platform::onMain([self, project, chosen, ensured] {
            if (!self) return;
            // The service took the invite; "Joined" waits until this
            // computer's board lists the project, as before that nothing of
            // it can arrive.
            if (chosen && ensured.ok() && ensured.value().value(QStringLiteral("folderWhy")).isString()) {
              self->toast(kNotHereYet + QStringLiteral("not made in that folder: ") +
                          ensured.value().value(QStringLiteral("folderWhy")).toString());
              return;
            }
            // The entry stays empty when the call failed, the list is missing or the project is
            // not in it, so the single test of `id` below covers all three.
            QJsonObject entry;
            if (ensured.ok()) {
              for (const QJsonValue& v : ensured.value().value(QStringLiteral("attached")).toArray()) {
                if (v.toObject().value(QStringLiteral("cloudProject")).toString() == project) {
                  entry = v.toObject();
                  break;
                }
              }
            }
            self->refresh();
            if (!entry.value(QStringLiteral("id")).isString()) {
              // The reason is sought in order: the board's own `why` or the failed call's message,
              // then a fixed sentence when that is empty.
              QString why = ensured.ok() ? ensured.value().value(QStringLiteral("why")).toString() : ensured.error().message;
              if (why.isEmpty()) why = QStringLiteral("the board did not list it");
              self->toast(kNotHereYet + why);
              return;
            }
            // Reached only with an id the board gave: the window is opened by that local id, not
            // by the sync service's project id.
            BoardWindowController::show(entry.value(QStringLiteral("id")).toString());
            const QJsonValue name = entry.value(QStringLiteral("name"));
            self->toast(name.isString() ? QStringLiteral("Joined ") + name.toString() +
                                              QStringLiteral(": its kesps are coming in")
                                        : QStringLiteral("Joined the project"));
          });
        };
        // Without the hook, `attached` is still run with an error, so the person is told the
        // project is not here yet instead of hearing nothing.
        if (Cloud::hooks().ensureFeedback) Cloud::hooks().ensureFeedback(kJoinFeedbackTries, body, attached);
        else attached(APIError{Cloud::kNotSetUp});
      });
}

// --- Sync state ----------------------------------------------------------------------

SyncMap BoardModel::parseSync(const QJsonObject& reply) {
  SyncMap out;
  // Only an explicit false takes all projects offline; a missing or oddly typed value counts as
  // online.
  const bool topOnline = reply.value(QStringLiteral("online")) != QJsonValue(false);
  // Three shapes are read: a `projects` list whose entries carry their id, a `projects` object
  // keyed by id, and a reply that is itself such an object.
  const QJsonValue list = reply.contains(QStringLiteral("projects")) ? reply.value(QStringLiteral("projects"))
                                                                     : QJsonValue(reply);
  if (list.isArray()) {
    for (const QJsonValue& v : list.toArray()) {
      if (!v.isObject()) continue;
      const QJsonObject o = v.toObject();
      QJsonValue name = o.value(QStringLiteral("id"));
      // `project` is tried only when `id` is absent. An `id` that is null or a number does not
      // fall back, and the entry is skipped.
      if (name.isUndefined()) name = o.value(QStringLiteral("project"));
      if (!name.isString()) continue;
      out.insert(name.toString(), syncStateOf(o, topOnline));
    }
  } else if (list.isObject()) {
    const QJsonObject map = list.toObject();
    for (auto it = map.begin(); it != map.end(); ++it) {
      if (!it.value().isObject()) continue;
      const QJsonObject o = it.value().toObject();
      // When the whole reply serves as the map, objects that are no projects may sit beside the
      // entries, so one must have at least one of these keys to count.
      if (!o.contains(QStringLiteral("shared")) && !o.contains(QStringLiteral("pending")) &&
          !o.contains(QStringLiteral("online")))
        continue;
      out.insert(it.key(), syncStateOf(o, topOnline));
    }
  }
  for (auto it = out.begin(); it != out.end();) {
    // erase already returns the next entry, so the iterator is advanced only when nothing was
    // removed; doing both would skip an entry or run past the end.
    if (!it->shared) it = out.erase(it);
    else ++it;
  }
  return out;
}

std::optional<BSyncState> BoardModel::syncState() const {
  if (!projectId_) return std::nullopt;
  const auto it = syncInfo_.constFind(*projectId_);
  // A project missing from the map is one the board did not report as shared, and the caller gets
  // no state instead of a default "synced" one.
  if (it == syncInfo_.cend()) return std::nullopt;
  return *it;
}

void BoardModel::storageToast(const BSyncState& state) {
  const std::optional<QString> note = state.storageNote();
  if (!note) return;
  if (state.code == kFilesFullAccount) {
    toast(*note, ToastAction{QStringLiteral("Email us"), [] { Cloud::emailForStorage(); }});
  } else {
    toast(*note);
  }
}

// Sends two separate requests: the state of all projects, then the settings of the chosen one,
// whose answer may lead on to loadMembers. They can return in either order, so each reply updates
// fields of its own.
void BoardModel::loadSync() {
  QPointer<BoardModel> self(this);
  deps_.client->call(QStringLiteral("/vesk/sync"), {}, std::nullopt, kCloudBoardTimeout,
                     [self](const Result<QJsonObject>& r) {
                       if (!self) return;
                       BoardModel& m = *self;
                       // A failed call counts as an empty map, so old states are cleared instead
                       // of being shown as current.
                       const SyncMap next = r.ok() ? parseSync(r.value()) : SyncMap{};
                       if (next == m.syncInfo_) {
                         // With nothing new, storage is asked for again only once its last load is
                         // more than 60 seconds old.
                         m.loadStorage(false);
                         return;
                       }
                       // Reads the old map, so it must run before setSyncInfo. It limits the toast
                       // to the moment storage becomes full: with a full code, going from 0 to 2
                       // waiting files shows it, from 2 to 5 does not.
                       const auto wasFull = [&](const QString& id) {
                         const auto old = m.syncInfo_.constFind(id);
                         return old != m.syncInfo_.cend() && old->filesFull();
                       };
                       if (m.projectId_) {
                         const auto now = next.constFind(*m.projectId_);
                         if (now != next.cend() && now->filesFull() && !wasFull(*m.projectId_)) m.storageToast(*now);
                       }
                       // A project that has just become full forces a storage reload whichever
                       // project is open; the toast above concerns the open one alone.
                       bool force = false;
                       for (auto it = next.cbegin(); it != next.cend(); ++it)
                         if (it->filesFull() && !wasFull(it.key())) force = true;
                       m.setSyncInfo(next);
                       m.loadStorage(force);
                     });
  // The "all" view is no single project and has no settings to ask for.
  if (!projectId_ || *projectId_ == kAll) return;
  const QString asked = *projectId_;
  deps_.client->call(base(asked) + QStringLiteral("/settings/sync"), {}, std::nullopt, kCloudBoardTimeout,
                     [self, asked](const Result<QJsonObject>& r) {
                       // The person may have switched projects while the request ran, and the
                       // answer for the earlier one must not land on the new one.
                       if (!self || self->projectId_ != asked) return;
                       BoardModel& m = *self;
                       const QJsonValue sync = r.ok() ? r.value().value(QStringLiteral("sync")) : QJsonValue();
                       // A failed call is treated like a reply without sync settings: what was
                       // known is cleared, and no members are loaded.
                       if (!sync.isObject()) {
                         if (m.projectSync_) m.setProjectSync(std::nullopt);
                         return;
                       }
                       const QJsonObject o = sync.toObject();
                       BSyncSettings settings;
                       settings.shared = o.value(QStringLiteral("shared")).toBool(false);
                       if (o.value(QStringLiteral("project")).isString())
                         settings.project = o.value(QStringLiteral("project")).toString();
                       if (m.projectSync_ != settings) m.setProjectSync(settings);
                       // Members are fetched when they belong to another project or are over 60
                       // seconds old, so repeated calls here do not ask each time.
                       if (settings.shared && settings.project &&
                           !(m.membersOf == settings.project && recent(m.membersAt)))
                         m.loadMembers(*settings.project);
                     });
}

void BoardModel::loadStorage(bool force) {
  if (!account_) {
    if (storage_) setStorage(std::nullopt);
    return;
  }
  if (!force && recent(storageAt)) return;
  // Stamped before the request goes out, so that unforced calls made meanwhile do not send
  // another. A failure resets the stamp, which lets the next call try again.
  storageAt = QDateTime::currentDateTimeUtc();
  QPointer<BoardModel> self(this);
  const QString token = account_->token;
  Cloud::call(QStringLiteral("GET"), QStringLiteral("/me"), std::nullopt, token,
              [self, token](const Result<QJsonObject>& r) {
                // A sign-out or a change of account during the request makes the tokens differ,
                // and the old account's storage is then dropped.
                if (!self || !self->account_ || self->account_->token != token) return;
                if (!r.ok()) {
                  self->storageAt = QDateTime();
                  return;
                }
                const std::optional<CloudStorage> next = Cloud::storageOf(r.value().value(QStringLiteral("storage")));
                if (next != self->storage_) self->setStorage(next);
              });
}

void BoardModel::syncNowTapped() {
  setSyncNow(true);
  QJsonObject body;
  // In the "all" view, or with no project open, the body stays empty and names no project.
  if (projectId_ && *projectId_ != kAll) body.insert(QStringLiteral("project"), *projectId_);
  QPointer<BoardModel> self(this);
  deps_.client->call(
      QStringLiteral("/vesk/sync/now"), {}, body, kSyncNowTimeout, [self](const Result<QJsonObject>& r) {
        if (!self) return;
        BoardModel& m = *self;
        // Cleared before the result is looked at, so the flag set above ends on failure as well as
        // on success.
        m.setSyncNow(false);
        m.loadStorage(true);
        if (!r.ok()) {
          m.toast(QStringLiteral("Not synced: ") + r.error().message);
          m.loadSync();
          return;
        }
        const SyncMap next = parseSync(r.value());
        // Unlike in loadSync, an empty map changes nothing here: a reply that lists no projects
        // leaves the shown states alone.
        if (!next.isEmpty() && next != m.syncInfo_) m.setSyncInfo(next);
        const bool single = m.projectId_ && *m.projectId_ != kAll;
        // The end iterator stands for having no single project to report on; the tap then ends
        // without a toast of its own.
        const auto it = single ? next.constFind(*m.projectId_) : next.cend();
        if (it != next.cend()) {
          const BSyncState& s = *it;
          const bool noError = !s.error || s.error->isEmpty();
          // The order decides which message wins. A pause comes first because it may carry an
          // error text of its own, full storage is mentioned only when there is no error and a
          // connection, and "Synced" needs all of these ruled out.
          if (s.limited) {
            m.toast(QStringLiteral("Sync paused: ") + s.error.value_or(QStringLiteral("the sync service asked to wait")) +
                    QStringLiteral(". Changes wait here."));
          } else if (s.filesFull() && noError && s.online) {
            m.storageToast(s);
            return;
          } else if (!noError) {
            m.toast(QStringLiteral("Sync error: ") + *s.error);
          } else if (s.online) {
            m.toast(s.syncing || s.pending > 0 ? QStringLiteral("Syncing") : QStringLiteral("Synced"));
          } else {
            m.toast(QStringLiteral("The sync service is not answering: changes wait here"));
          }
        }
        m.loadSync();
      });
}

void BoardModel::loadMembers(const QString& syncProject) {
  // Without an account there is nobody to ask as, so the lists of an earlier one are emptied
  // instead of left standing.
  if (!account_) {
    setMembers({});
    setInvites({});
    setTesters(std::nullopt);
    setMyRole(std::nullopt);
    return;
  }
  // Both are set before the request: loadSync then does not ask again within 60 seconds, and the
  // reply can tell whether its project is still wanted.
  membersOf = syncProject;
  membersAt = QDateTime::currentDateTimeUtc();
  QPointer<BoardModel> self(this);
  Cloud::call(QStringLiteral("GET"), QStringLiteral("/projects/") + syncProject, std::nullopt, account_->token,
              [self, syncProject](const Result<QJsonObject>& r) {
                if (!self) return;
                BoardModel& m = *self;
                // The reply is used if its project is the open one's sync project or the last one
                // asked for. Anything else would put one project's people under another.
                const bool current = (m.projectSync_ && m.projectSync_->project == syncProject) ||
                                     m.membersOf == syncProject;
                if (!current) return;
                if (!r.ok()) {
                  // The invalid time lets the next loadSync try again. The message goes into the
                  // form only while a sheet is open to show it.
                  m.membersAt = QDateTime();
                  if (m.sheet_) m.updateFlow([&](CloudFlow& f) { f.error = r.error().message; });
                  return;
                }
                const QJsonObject& o = r.value();
                const QList<CloudMember> members = Cloud::members(o);
                const QList<CloudInvite> invites = Cloud::invites(o);
                const bool admin = Cloud::account() && Defaults::standard().boolean(QStringLiteral("veskAdmin"));
                // Without the admin setting this is empty, and the comparison below then clears a
                // tester list loaded earlier.
                const std::optional<QList<CloudMember>> testers = admin ? Cloud::testers(o) : std::nullopt;
                const QJsonValue role = o.value(QStringLiteral("role"));
                const std::optional<QString> myRole =
                    role.isString() ? std::optional<QString>(role.toString()) : std::nullopt;
                if (members != m.members_) m.setMembers(members);
                if (invites != m.invites_) m.setInvites(invites);
                if (testers != m.testers_) m.setTesters(testers);
                if (myRole != m.myRole_) m.setMyRole(myRole);
                // Reached only after a successful load; a failed one returns above and leaves
                // `invited` as it was.
                m.updateFlow([](CloudFlow& f) { f.invited.clear(); });
              });
}
