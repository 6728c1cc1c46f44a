// The board model's sharing: making a project shared, inviting people,
// cancelling invites, removing testers and changing roles, and what the
// sidebar and the sheets compute from the people of a shared project.

#include "board/model/BoardModel.h"

#include "cloud/Cloud.h"

#include <QPointer>

namespace {

// Limits the second request in share, the one to the board's own settings address. The Cloud::call
// before it is given no limit here.
constexpr platform::Millis kShareBoardTimeout{30000};

const QString kTakeFailed = QStringLiteral("The project was made on the sync service, but this computer did not take it: ");

// Words the role for the toast after an invite. A role it does not know reads as "a member", and
// that includes "owner", which roleArticle knows and this one does not.
QString inviteArticle(const QString& role) {
  if (role == QLatin1String("reporter")) return QStringLiteral("a reporter");
  if (role == QLatin1String("tester")) return QStringLiteral("a tester");
  return QStringLiteral("a member");
}

QString roleArticle(const QString& role) {
  if (role == QLatin1String("owner")) return QStringLiteral("an owner");
  if (role == QLatin1String("reporter")) return QStringLiteral("a reporter");
  return QStringLiteral("a member");
}

}  // namespace

// The e-mail address is tried first and the id second, so a member the service lists without an
// address is still found when the account carries an id. Both comparisons are exact, letter case
// included.
bool BoardModel::isOwn(const CloudMember& member) const {
  if (!account_) return false;
  if (member.email && *member.email == account_->email) return true;
  return account_->id && *account_->id == member.id;
}

// Sharing takes two requests in a row: the sync service creates the project and answers its id,
// then the board is told to sync under that id. The flow stays busy across both and is released by
// whichever answer ends the chain. The callback gets true after both have succeeded; if the model
// is destroyed in between, it is not called.
void BoardModel::share(const QString& project, std::function<void(bool)> done) {
  const auto finish = [done](bool ok) {
    if (done) done(ok);
  };
  if (!Cloud::base()) {
    updateFlow([](CloudFlow& f) { f.error = QStringLiteral("Sync is not set up yet."); });
    return finish(false);
  }
  // The share sheet for this project goes along to openSignIn. The caller still gets false, as
  // nothing has been shared at this point.
  if (!account_) {
    openSignIn(BoardSheet{BoardSheet::Kind::share, project});
    return finish(false);
  }
  // The id stands in for the name when the project is not in projects_, so the service gets some
  // text to show.
  QString name = project;
  for (const BProject& p : projects_)
    if (p.id == project) name = p.name;
  updateFlow([](CloudFlow& f) {
    f.busy = true;
    f.error.reset();
  });
  QPointer<BoardModel> self(this);
  Cloud::call(
      QStringLiteral("POST"), QStringLiteral("/projects"), QJsonObject{{QStringLiteral("name"), name}}, account_->token,
      [self, project, finish](const Result<QJsonObject>& r) {
        if (!self) return;
        // An answer without a string id counts as a failure even when the request went through:
        // the settings call and loadMembers below both need that id.
        if (!r.ok() || !r.value().value(QStringLiteral("id")).isString()) {
          const QString why = r.ok() ? QStringLiteral("bad answer from the sync service") : r.error().message;
          self->updateFlow([&](CloudFlow& f) {
            f.busy = false;
            f.error = QStringLiteral("Not shared: ") + why;
          });
          return finish(false);
        }
        const QString id = r.value().value(QStringLiteral("id")).toString();
        // From here on the project exists on the service. A failure of this call therefore gets
        // its own text, kTakeFailed, instead of "Not shared".
        self->deps_.client->call(
            self->base(project) + QStringLiteral("/settings/sync"), {},
            QJsonObject{{QStringLiteral("shared"), true}, {QStringLiteral("project"), id}}, kShareBoardTimeout,
            [self, project, id, finish](const Result<QJsonObject>& taken) {
              if (!self) return;
              BoardModel& m = *self;
              m.updateFlow([&](CloudFlow& f) {
                f.busy = false;
                if (!taken.ok()) f.error = kTakeFailed + taken.error().message;
              });
              if (!taken.ok()) return finish(false);
              // The person may have selected another project while the two requests ran.
              // projectSync_ describes the selected project, so it is left alone unless that is
              // still this one.
              if (m.projectId_ == project) m.setProjectSync(BSyncSettings{true, id});
              m.loadMembers(id);
              m.loadSync();
              finish(true);
            });
      });
}

// Invites the address typed into the flow. On a project that is not shared yet it shares first and
// then calls itself again, which is why the address and the role are read from flow_ on each run
// and not passed in.
void BoardModel::invite(std::function<void(bool)> done) {
  const auto finish = [done](bool ok) {
    if (done) done(ok);
  };
  // Lower case here means that the comparisons with flow_.invited below, and the address sent to
  // the service, do not depend on how it was typed.
  const QString email = Cloud::trimBlanks(flow_.inviteEmail).toLower();
  if (!account_) return finish(false);
  if (!email.contains(QLatin1Char('@')) || !email.contains(QLatin1Char('.'))) {
    updateFlow([](CloudFlow& f) { f.error = QStringLiteral("Type their email address"); });
    return finish(false);
  }
  if (!projectSync_ || !projectSync_->shared || !projectSync_->project) {
    // "all" is not a single project, so there is nothing to share for it.
    if (!projectId_ || *projectId_ == QLatin1String("all")) return finish(false);
    const QString project = *projectId_;
    QPointer<BoardModel> self(this);
    // share sets projectSync_ for the selected project before it calls back, so the second run
    // gets past this branch and sends the invite.
    share(project, [self, project, finish](bool shared) {
      if (!self || !shared) return finish(false);
      self->invite([self, project, finish](bool invited) {
        // The members sheet opens if the project is still the selected one; otherwise it would
        // cover a project the person has since moved to.
        if (self && invited && self->projectId_ == project)
          self->setSheet(BoardSheet{BoardSheet::Kind::members, project});
        finish(invited);
      });
    });
    return;
  }
  const QString syncId = *projectSync_->project;
  QString role = flow_.inviteRole;
  // When testers_ holds a list, anyone but an owner can invite testers and nothing else, whatever
  // the flow says. With myRole_ "member" and inviteRole "member", the request carries "tester". An
  // unset myRole_ also differs from "owner" and is treated the same way.
  if (myRole_ != QStringLiteral("owner") && testers_) role = QStringLiteral("tester");
  updateFlow([](CloudFlow& f) {
    f.busy = true;
    f.error.reset();
  });
  QPointer<BoardModel> self(this);
  Cloud::call(QStringLiteral("POST"), QStringLiteral("/projects/") + syncId + QStringLiteral("/invite"),
              QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("role"), role}}, account_->token,
              [self, email, role, syncId, finish](const Result<QJsonObject>& r) {
                if (!self) return;
                BoardModel& m = *self;
                if (!r.ok()) {
                  m.updateFlow([&](CloudFlow& f) {
                    f.busy = false;
                    f.error = QStringLiteral("Not invited: ") + r.error().message;
                  });
                  return finish(false);
                }
                // Anything but a JSON true, a missing field included, means a new invite. An
                // address that was a tester already still ends in finish(true), with the notice in
                // the flow's error field and no toast.
                const bool already = r.value().value(QStringLiteral("already")) == QJsonValue(true);
                m.updateFlow([&](CloudFlow& f) {
                  f.busy = false;
                  f.inviteEmail.clear();
                  if (already) {
                    f.error = email + QStringLiteral(" is a tester already");
                    return;
                  }
                  // One entry for each address, so that inviting somebody twice does not raise
                  // invitedCount twice.
                  const bool listed = std::any_of(f.invited.cbegin(), f.invited.cend(),
                                                  [&](const auto& pair) { return pair.first == email; });
                  if (!listed) f.invited.append({email, role});
                });
                if (!already) m.toast(QStringLiteral("Invited ") + email + QStringLiteral(" as ") + inviteArticle(role));
                m.loadMembers(syncId);
                finish(true);
              });
}

// Unlike share and invite, this and the two methods after it do not mark the flow busy. Each
// clears the old error, sends its request, changes the local lists once the service agrees, and
// then calls loadMembers.
void BoardModel::cancelInvite(const QString& email) {
  if (!account_ || !projectSync_ || !projectSync_->project) return;
  const QString syncId = *projectSync_->project;
  updateFlow([](CloudFlow& f) { f.error.reset(); });
  QPointer<BoardModel> self(this);
  Cloud::call(QStringLiteral("DELETE"), QStringLiteral("/projects/") + syncId + QStringLiteral("/invites"),
              QJsonObject{{QStringLiteral("email"), email}}, account_->token,
              [self, email, syncId](const Result<QJsonObject>& r) {
                if (!self) return;
                BoardModel& m = *self;
                if (!r.ok()) {
                  m.updateFlow([&](CloudFlow& f) { f.error = QStringLiteral("Not canceled: ") + r.error().message; });
                  return;
                }
                QList<CloudInvite> left = m.invites_;
                left.removeIf([&](const CloudInvite& i) { return i.email == email; });
                m.setInvites(left);
                // The address has to leave this list as well as invites_: invitedCount adds
                // entries of flow_.invited that it finds nowhere else, so a canceled invite would
                // still be counted.
                m.updateFlow([&](CloudFlow& f) { f.invited.removeIf([&](const auto& p) { return p.first == email; }); });
                m.toast(QStringLiteral("Canceled the invite to ") + email);
                m.loadMembers(syncId);
              });
}

void BoardModel::removeTester(const QString& email) {
  if (!account_ || !projectSync_ || !projectSync_->project) return;
  const QString syncId = *projectSync_->project;
  updateFlow([](CloudFlow& f) { f.error.reset(); });
  QPointer<BoardModel> self(this);
  Cloud::call(QStringLiteral("POST"), QStringLiteral("/projects/") + syncId + QStringLiteral("/testers"),
              QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("tester"), false}}, account_->token,
              [self, email, syncId](const Result<QJsonObject>& r) {
                if (!self) return;
                BoardModel& m = *self;
                if (!r.ok()) {
                  m.updateFlow([&](CloudFlow& f) { f.error = QStringLiteral("Not removed: ") + r.error().message; });
                  return;
                }
                // An unset testers_ stays unset. Turning it into an empty list would change what
                // invite and othersInProject do, since both test whether it holds a value.
                if (m.testers_) {
                  QList<CloudMember> left = *m.testers_;
                  left.removeIf([&](const CloudMember& t) { return t.email == email; });
                  m.setTesters(left);
                }
                m.toast(email + QStringLiteral(" is no longer a tester (still a reporter)"));
                m.loadMembers(syncId);
              });
}

void BoardModel::setMemberRole(const CloudMember& member, const QString& to) {
  if (!account_ || !projectSync_ || !projectSync_->project || member.role == to) return;
  const QString syncId = *projectSync_->project;
  updateFlow([](CloudFlow& f) { f.error.reset(); });
  QPointer<BoardModel> self(this);
  Cloud::call(QStringLiteral("POST"), QStringLiteral("/projects/") + syncId + QStringLiteral("/role"),
              QJsonObject{{QStringLiteral("userId"), member.id}, {QStringLiteral("role"), to}}, account_->token,
              [self, member, to, syncId](const Result<QJsonObject>& r) {
                if (!self) return;
                BoardModel& m = *self;
                if (!r.ok()) {
                  const QString why = r.error().message;
                  m.updateFlow([&](CloudFlow& f) { f.error = QStringLiteral("Role not changed: ") + why; });
                  return;
                }
                // The member is looked up again by id in the current list, which may have changed
                // while the request was under way.
                QList<CloudMember> list = m.members_;
                for (CloudMember& c : list) {
                  if (c.id != member.id) continue;
                  c.role = to;
                  // myRole_ follows a change to one's own row, because invite and sharedWithOthers
                  // decide by it.
                  if (m.isOwn(c)) m.setMyRole(to);
                  break;
                }
                m.setMembers(list);
                m.toast(member.name + QStringLiteral(" is now ") + roleArticle(to));
                m.loadMembers(syncId);
              });
}

void BoardModel::openShare(const QString& project) {
  updateFlow([](CloudFlow& f) {
    f.busy = false;
    f.error.reset();
  });
  // Selection comes before the choice of sheet, since sharedWithOthers answers for the selected
  // project.
  if (projectId_ != project) selectProject(project);
  const BoardSheet::Kind kind = sharedWithOthers() ? BoardSheet::Kind::members : BoardSheet::Kind::share;
  setSheet(BoardSheet{kind, project});
}

QList<BAuthor> BoardModel::memberAuthors() const {
  QList<BAuthor> out;
  if (!projectSync_ || !projectSync_->shared) return out;
  for (const CloudMember& member : members_) {
    BAuthor a;
    a.kind = QStringLiteral("you");
    if (isOwn(member)) {
      a.name = QStringLiteral("You");
      // One's own key comes from the board's identity when there is one and falls back to the
      // member id. All keys are lower case.
      a.key = BAuthor::meId().value_or(member.id).toLower();
    } else {
      a.name = member.name;
      a.key = member.id.toLower();
    }
    out.append(a);
  }
  return out;
}

int BoardModel::othersInProject() const {
  if (!projectSync_ || !projectSync_->shared) return 0;
  int n = 0;
  for (const CloudMember& member : members_) {
    if (isOwn(member)) continue;
    // With testers_ set, reporters are not counted: one owner, one member and five reporters give
    // the owner 1, not 6.
    if (member.role == QLatin1String("reporter") && testers_) continue;
    ++n;
  }
  return n;
}

// Adds the invites the service listed to those sent from here that it has not listed yet. With
// invites_ holding A and flow_.invited holding A and B, the result is 2, or 1 once B appears in
// members_.
int BoardModel::invitedCount() const {
  int n = static_cast<int>(invites_.size());
  for (const auto& [email, role] : flow_.invited) {
    const bool listed = std::any_of(invites_.cbegin(), invites_.cend(), [&](const auto& i) { return i.email == email; }) ||
                        std::any_of(members_.cbegin(), members_.cend(), [&](const auto& m) { return m.email == email; });
    if (!listed) ++n;
  }
  return n;
}

// Answers true while the people are not known: signed out, members loaded for another project, or
// an empty list. Once they are known, an owner alone with no invites gets false, and so does
// someone whose role is unset.
bool BoardModel::sharedWithOthers() const {
  if (!projectSync_ || !projectSync_->shared || !projectSync_->project) return false;
  if (!account_) return true;
  if (membersOf != projectSync_->project) return true;
  if (members_.isEmpty()) return true;
  if (othersInProject() + invitedCount() >= 1) return true;
  if (!myRole_) return false;
  return *myRole_ != QLatin1String("owner");
}

// Gives the first owner in the list, and nothing when the project is not shared or no owner is
// listed.
std::optional<QString> BoardModel::ownerLabel() const {
  if (!projectSync_ || !projectSync_->shared) return std::nullopt;
  for (const CloudMember& member : members_) {
    if (member.role != QLatin1String("owner")) continue;
    return isOwn(member) ? QStringLiteral("you") : member.name;
  }
  return std::nullopt;
}
