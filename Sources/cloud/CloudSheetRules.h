#pragma once

// What the sharing, members and sign-in pages and the sync mark show, as
// plain functions of the board model's values, so the pages only paint.

#include "board/model/BoardModelTypes.h"
#include "ui/Style.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace CloudSheetRules {

// The members page's summary sentences.
QString summary(int people, int invites, const QList<CloudMember>& members);
QString feedbackSummary(int reporters, int testers, int invites);

// The members in the page's order: owners, members, everyone else, each by
// lower-cased name; ties keep the model's order.
QList<CloudMember> memberOrder(const QList<CloudMember>& members);

// The open invites the page lists: the service's, then those invited from
// here that neither the invites nor the members list yet.
QList<CloudInvite> inviteList(const QList<CloudInvite>& invites, const QList<std::pair<QString, QString>>& invited,
                              const QList<CloudMember>& members);

// Who may do what on the members page.
bool mayChangeRole(const std::optional<QString>& myRole, const CloudMember& member, int ownerCount);
bool mayCancelInvite(const std::optional<QString>& myRole, const CloudInvite& invite);

// The invite row's second line ("Invited, joins when they sign in. Expires 3 Jan").
QString inviteNote(const CloudInvite& invite);
// "You are a member here. The owner invites people."
QString roleSentence(const QString& role);

// The sync mark: its colour and word, and its tooltip.
struct SyncMarkLook {
  Theme::DynamicColor color;
  QString label;
  bool emailLink = false;  // "Email us" beside the mark
};
SyncMarkLook syncMarkLook(const BSyncState& state, bool syncNowRunning);
QString syncMarkHelp(const BSyncState& state, const QDateTime& now);
// The sidebar's sync dot of a state's kind: "ok", "accent", "faint" or "red".
QString syncDotColor(BSyncState::Kind kind);

// The share page's introduction and which of its states shows.
enum class ShareState { notSetUp, signedOut, signedIn };
ShareState shareState(bool syncSetUp, bool signedIn);
QString shareIntro(const QString& name, bool shared);

// The "What leaves this computer" list: its rows, captions marked.
struct LeavesRow {
  enum class Kind { caption, bullet, footnote };
  Kind kind;
  QString text;
};
QList<LeavesRow> leavesRows(int keepLocalCount);

// The name a page gives a project: its board name, else the id.
QString projectName(const QList<BProject>& projects, const QString& id);

// The sidebar's sharing row: its title and tooltip.
QString sharingRowTitle(bool shared, bool membersLoaded, int others, int invited);
QString sharingRowTip(bool shared, const std::optional<QString>& owner);

}  // namespace CloudSheetRules
