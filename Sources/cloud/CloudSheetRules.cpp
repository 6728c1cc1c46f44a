/*
 * Turns membership, invite and sync state into the texts, row order, colours and yes-or-no answers
 * that a view needs. The functions take plain values and return new ones without changing their
 * input; the one thing kept between calls is the date format in inviteNote. Small local helpers
 * give the public functions a shared plural form and role order. Invites pass through several
 * steps: inviteList merges two sources and leaves the expiry unset on the entries it adds, and
 * both mayCancelInvite and inviteNote read that unset expiry.
 */
#include "cloud/CloudSheetRules.h"

#include "cloud/Cloud.h"
#include "records/BoardRecords.h"

#include <QLocale>

#include <algorithm>

namespace CloudSheetRules {

namespace {

// Only adds an "s", so the word must form its plural that way: 1 gives "1 invite", 0 gives "0
// invites".
QString plural(int n, const QString& word) {
  return QString::number(n) + QLatin1Char(' ') + word + (n == 1 ? QString() : QStringLiteral("s"));
}

QString waiting(int invites) { return plural(invites, QStringLiteral("invite")) + QStringLiteral(" waiting."); }

// Reporters and any role not named here share the last rank, so memberOrder sorts them together by
// name.
int roleRank(const QString& role) {
  if (role == QLatin1String("owner")) return 0;
  if (role == QLatin1String("member")) return 1;
  return 2;
}

// Lower case by the Unicode default mapping, compared by code points of the
// composed form, whatever the locale.
QString sortKey(const QString& name) { return name.toLower().normalized(QString::NormalizationForm_C); }

}  // namespace

// The total comes from people, while the breakdown is counted from members, so a role outside the
// three listed appears in no part. With 3 people, one owner, two members and 1 invite the result
// is "Shared with 3 people: 1 owner, 2 members. 1 invite waiting."
QString summary(int people, int invites, const QList<CloudMember>& members) {
  // Below two people the members list isn't read at all; waiting invites then replace the "Only
  // you" text.
  if (people < 2) return invites > 0 ? waiting(invites) : QStringLiteral("Only you so far.");
  QStringList parts;
  for (const QString& role : {QStringLiteral("owner"), QStringLiteral("member"), QStringLiteral("reporter")}) {
    const int n = static_cast<int>(std::count_if(members.cbegin(), members.cend(),
                                                 [&](const CloudMember& m) { return m.role == role; }));
    if (n > 0) parts << plural(n, role);
  }
  QString s = QStringLiteral("Shared with ") + QString::number(people) + QStringLiteral(" people: ") +
              parts.join(QStringLiteral(", ")) + QLatin1Char('.');
  if (invites > 0) s += QLatin1Char(' ') + waiting(invites);
  return s;
}

// Unlike summary, zero counts stay in the sentence: "0 reporters, 1 tester."
QString feedbackSummary(int reporters, int testers, int invites) {
  QString s = QStringLiteral("Every ostrevin account reports here: ") + plural(reporters, QStringLiteral("reporter")) +
              QStringLiteral(", ") + plural(testers, QStringLiteral("tester")) + QLatin1Char('.');
  if (invites > 0) s += QLatin1Char(' ') + waiting(invites);
  return s;
}

QList<CloudMember> memberOrder(const QList<CloudMember>& members) {
  QList<CloudMember> out = members;
  // The sort is stable, so members with equal rank and equal sort key keep the order they came in.
  std::stable_sort(out.begin(), out.end(), [](const CloudMember& a, const CloudMember& b) {
    const int ra = roleRank(a.role);
    const int rb = roleRank(b.role);
    if (ra != rb) return ra < rb;
    return sortKey(a.name) < sortKey(b.name);
  });
  return out;
}

// Keeps the invites first and in order, then appends those pairs from invited whose e-mail is
// found neither among the invites nor among the members. Someone who has already joined is thus
// not shown as invited again.
QList<CloudInvite> inviteList(const QList<CloudInvite>& invites, const QList<std::pair<QString, QString>>& invited,
                              const QList<CloudMember>& members) {
  QList<CloudInvite> out = invites;
  for (const auto& [email, role] : invited) {
    const bool listed =
        std::any_of(invites.cbegin(), invites.cend(), [&](const CloudInvite& i) { return i.email == email; }) ||
        std::any_of(members.cbegin(), members.cend(), [&](const CloudMember& m) { return m.email == email; });
    // No expiry is known for such an entry, which means no date in its note and no cancelling.
    if (!listed) out.append(CloudInvite{email, role, std::nullopt});
  }
  return out;
}

// An owner's role can change only while another owner remains: with ownerCount 1 the answer is
// false, with 2 it is true. An unset myRole never equals "owner", so it is refused too.
bool mayChangeRole(const std::optional<QString>& myRole, const CloudMember& member, int ownerCount) {
  if (myRole != QStringLiteral("owner")) return false;
  return member.role != QLatin1String("owner") || ownerCount > 1;
}

bool mayCancelInvite(const std::optional<QString>& myRole, const CloudInvite& invite) {
  // This comes before the role test, so an entry without an expiry is refused even to an owner.
  if (!invite.expires) return false;
  return myRole == QStringLiteral("owner") || invite.role == QLatin1String("tester");
}

QString inviteNote(const CloudInvite& invite) {
  QString s = invite.role == QLatin1String("tester") ? QStringLiteral("Tester once they accept")
                                                      : QStringLiteral("Invited, joins when they sign in");
  if (invite.expires) {
    // Day and short month in the order the user's locale writes them.
    static const QString format = [] {
      // Compares where the month and day letters stand: "M/d/yy" has M first and gives "MMM d",
      // "dd.MM.yy" gives "d MMM". The static keeps the first answer for the life of the process.
      const QString shortFormat = QLocale().dateFormat(QLocale::ShortFormat);
      return shortFormat.indexOf(QLatin1Char('M')) < shortFormat.indexOf(QLatin1Char('d')) ? QStringLiteral("MMM d")
                                                                                            : QStringLiteral("d MMM");
    }();
    // The conversion to local time must come before taking the date, since an expiry late in the
    // UTC day can fall on another local day.
    s += QStringLiteral(". Expires ") + QLocale().toString(invite.expires->toLocalTime().date(), format);
  }
  return s;
}

// Every role but reporter gets the member wording.
QString roleSentence(const QString& role) {
  return QStringLiteral("You are ") +
         (role == QLatin1String("reporter") ? QStringLiteral("a reporter") : QStringLiteral("a member")) +
         QStringLiteral(" here. The owner invites people.");
}

SyncMarkLook syncMarkLook(const BSyncState& s, bool syncNowRunning) {
  SyncMarkLook look{Theme::ok, QStringLiteral("Synced"), false};
  // Worked out before the chain because each branch replaces the whole look and has to carry this
  // flag over.
  look.emailLink = s.filesWaiting >= 1 && s.code == QStringLiteral("account_files_full");
  // The first match wins, so the order is the priority: offline with 3 changes pending reads
  // "Offline", not "Syncing", and a running sync hides even a pause or an error.
  if (syncNowRunning) look = {Theme::accent, QStringLiteral("Syncing"), look.emailLink};
  else if (s.limited) look = {Theme::faint, QStringLiteral("Sync paused"), look.emailLink};
  else if (s.error && !s.error->isEmpty()) look = {Theme::red, QStringLiteral("Sync error"), look.emailLink};
  else if (!s.online) look = {Theme::faint, QStringLiteral("Offline"), look.emailLink};
  else if (s.syncing || s.pending > 0) look = {Theme::accent, QStringLiteral("Syncing"), look.emailLink};
  else if (s.filesFull()) look = {Theme::faint, QStringLiteral("Synced, pictures wait"), look.emailLink};
  return look;
}

// Where syncMarkLook picks one state, this collects a line for each condition that holds, so
// offline and pending changes can both appear.
QString syncMarkHelp(const BSyncState& s, const QDateTime& now) {
  QStringList lines;
  // While paused, the error text serves as the reason for the pause; the else keeps it from
  // appearing a second time as an error.
  if (s.limited) {
    lines << QStringLiteral("Paused: ") + s.error.value_or(QStringLiteral("the sync service asked to wait"));
    lines << QStringLiteral("Nothing is lost: changes wait here and go by themselves when there is room again");
  } else if (s.error && !s.error->isEmpty()) {
    lines << QStringLiteral("Error: ") + *s.error;
  }
  if (const auto note = s.storageNote()) {
    const QString many = s.filesWaiting == 1 ? QString() : QStringLiteral("s");
    lines << *note;
    lines << QString::number(s.filesWaiting) + QStringLiteral(" picture") + many + QStringLiteral(" or clip") + many +
                 QStringLiteral(" wait here and go by themselves when there is room");
  }
  if (!s.online) lines << QStringLiteral("The sync service is not answering: changes wait here");
  if (s.pending > 0) lines << plural(static_cast<int>(s.pending), QStringLiteral("change")) + QStringLiteral(" to send");
  // The times are optional, and a line is left out when its time is unset.
  if (s.lastPush) lines << QStringLiteral("Sent ") + BDate::ago(s.lastPush, now);
  if (s.lastPull) lines << QStringLiteral("Checked ") + BDate::ago(s.lastPull, now);
  lines << QStringLiteral("Click to sync now");
  return lines.join(QLatin1Char('\n'));
}

// Sign-in counts only once sync is set up.
ShareState shareState(bool syncSetUp, bool signedIn) {
  if (!syncSetUp) return ShareState::notSetUp;
  return signedIn ? ShareState::signedIn : ShareState::signedOut;
}

QString shareIntro(const QString& name, bool shared) {
  return QStringLiteral("Invite people to work on ") + name + QStringLiteral(" with you. ") +
         (shared ? QStringLiteral("They see its kesps once they join.") : QStringLiteral("Kesps sync once you invite someone."));
}

// Row order matters, as each caption heads the bullets after it. Only the Keep local row varies: 0
// tells where to find the mark, 3 gives "(3 in this project)".
QList<LeavesRow> leavesRows(int keepLocalCount) {
  using K = LeavesRow::Kind;
  return {
      {K::caption, QStringLiteral("Leaves this computer")},
      {K::bullet, QStringLiteral("The text of kesps, their titles, tags and comments")},
      {K::bullet, QStringLiteral("Screenshots, clips and video frames")},
      {K::bullet, QStringLiteral("Saved game or page states (to rebuild a kesp's moment)")},
      {K::bullet, QStringLiteral("Window titles and page addresses")},
      {K::bullet, QStringLiteral("File paths, written as ~/... so your home folder's name stays here")},
      {K::caption, QStringLiteral("Stays on this computer")},
      {K::bullet, QStringLiteral("Code hints")},
      {K::bullet, QStringLiteral("Saved game or page states over 5 MB")},
      {K::bullet, keepLocalCount == 0 ? QStringLiteral("Kesps marked Keep local (in a kesp's details)")
                                      : QStringLiteral("Kesps marked Keep local (") + QString::number(keepLocalCount) +
                                            QStringLiteral(" in this project)")},
      {K::bullet, QStringLiteral("What a page marks as private")},
      {K::footnote, QStringLiteral("The notes folder on this computer stays the main copy.")},
  };
}

QString projectName(const QList<BProject>& projects, const QString& id) {
  for (const BProject& p : projects)
    if (p.id == id) return p.name;
  // An unknown id is returned itself, so the caller still has something to show.
  return id;
}

QString sharingRowTitle(bool shared, bool membersLoaded, int others, int invited) {
  if (!shared) return QStringLiteral("Share project\u2026");
  // Until the members are loaded the counts aren't used, which avoids showing a wrong number.
  if (!membersLoaded) return QStringLiteral("Shared");
  if (others >= 1) return QStringLiteral("Shared with ") + QString::number(others);
  // Reached only with no other members: 0 others and 2 invites give "2 invited", while 1 other
  // gives "Shared with 1" whatever the invites.
  return QString::number(invited) + QStringLiteral(" invited");
}

QString sharingRowTip(bool shared, const std::optional<QString>& owner) {
  if (!shared) return QStringLiteral("Share this project's kesps with people you invite");
  if (owner) return QStringLiteral("Owned by ") + *owner + QStringLiteral(" \u2014 who is in it, and invite people");
  return QStringLiteral("Who is in it, and invite people");
}

// Returns a colour's name, not a colour. With no default label, a compiler that checks enum
// switches can point out a newly added kind; until handled, it would get "faint".
QString syncDotColor(BSyncState::Kind kind) {
  switch (kind) {
    case BSyncState::Kind::synced:
      return QStringLiteral("ok");
    case BSyncState::Kind::syncing:
      return QStringLiteral("accent");
    case BSyncState::Kind::error:
      return QStringLiteral("red");
    case BSyncState::Kind::offline:
    case BSyncState::Kind::paused:
      break;
  }
  return QStringLiteral("faint");
}

}  // namespace CloudSheetRules
