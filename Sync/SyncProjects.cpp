// The calls about shared projects and their people.

#include "SyncCalls.h"
#include "SyncCrypto.h"

namespace ostsync {

namespace {

// Counted by requiredText in UTF-8 bytes after trimming, so a name written in three-byte
// characters holds 66 of them at most.
constexpr std::size_t kMaxProjectName = 200;
// The LL suffix makes products with it long long: 30 days are 2,592,000,000 ms, more than a 32-bit
// int holds.
constexpr long long kDayMs = 24LL * 3600 * 1000;
const char* const kTooManyInvites = "too many invites were sent: try again in an hour";

// A stored text for a mail: a name kept before line breaks were refused
// may still hold one, which goes as a blank.
std::string forMail(std::string text) {
  for (char& c : text) {
    // The cast matters where char is signed: the bytes of a UTF-8 "é" would be negative there,
    // count as below 0x20 and turn into blanks.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';
  }
  return text;
}

}  // namespace

// Ownership is written twice: projects.owner names the one recorded owner, which changeRole
// protects, and the members row carries the role that requireRole reads. Both inserts share a
// transaction, since a project without the members row would answer its own creator with 404.
QJsonObject createProject(Call& call) {
  const std::string name = requiredText(call.body, "name", kMaxProjectName, "the project needs a name");
  const std::string id = randomHex(16);
  call.db.transaction([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    const std::string now = std::to_string(call.now());
    c.query("INSERT INTO projects (id, name, owner, created) VALUES ($1, $2, $3, $4)", {id, name, call.user.id, now});
    c.query("INSERT INTO members (project, user_id, role, joined) VALUES ($1, $2, 'owner', $3)",
            {id, call.user.id, now});
  });
  return QJsonObject{{"id", qs(id)}};
}

// There is no role check here because the join starts at the caller's own members rows, so a
// project they are not in cannot appear.
QJsonObject listProjects(Call& call) {
  QJsonArray projects;
  call.db.read([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    // The projects the person is in, so that each of their boards can hold
    // the ones they joined elsewhere.
    const DbRows p = c.query(
        "SELECT p.id, p.name, m.role, p.feedback FROM members m JOIN projects p ON p.id = m.project"
        " WHERE m.user_id = $1 ORDER BY m.joined, p.id",
        {call.user.id});
    for (std::size_t i = 0; i < p.size(); ++i) {
      projects.append(QJsonObject{{"id", qs(p.text(i, 0))},
                                  {"name", qs(p.text(i, 1))},
                                  {"role", qs(p.text(i, 2))},
                                  {"feedback", p.integer(i, 3) != 0}});
    }
  });
  return QJsonObject{{"projects", projects}};
}

QJsonObject getProject(Call& call, const std::string& id) {
  QJsonObject reply;
  call.db.read([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    // Comes before the project is read: a caller without a members row gets the same 404 as for an
    // id that does not exist.
    const std::string role = requireRole(c, id, call.user.id, Can::read);
    const DbRows p = c.query("SELECT name, feedback FROM projects WHERE id = $1", {id});
    const bool feedback = p.integer(0, 1) != 0;
    const bool seeTesters = allows(role, Can::seeTesters);
    // Testers are listed only to those who triage what they send; other
    // testers never see each other's addresses.
    const DbRows m = c.query(
        "SELECT u.id, u.name, u.email, m.role FROM members m JOIN users u ON u.id = m.user_id"
        " WHERE m.project = $1 ORDER BY m.joined, u.id",
        {id});
    QJsonArray members;
    QJsonArray testers;
    for (std::size_t i = 0; i < m.size(); ++i) {
      const bool tester = m.text(i, 3) == "tester";
      // A tester still finds their own row. With testers A and B, A's list holds A and the
      // non-testers; a reporter's list holds no tester.
      if (tester && !seeTesters && m.text(i, 0) != call.user.id) continue;
      const std::string name = m.text(i, 1).empty() ? m.text(i, 2) : m.text(i, 1);
      members.append(QJsonObject{{"id", qs(m.text(i, 0))},
                                 {"name", qs(name)},
                                 {"email", qs(m.text(i, 2))},
                                 {"role", qs(m.text(i, 3))},
                                 {"tester", tester}});
      // Testers stay in `members` too, marked by the flag; this second list is collected only for
      // roles that may see them.
      if (tester && seeTesters)
        testers.append(QJsonObject{{"id", qs(m.text(i, 0))}, {"name", qs(name)}, {"email", qs(m.text(i, 2))}});
    }
    QJsonArray invites;
    // Asked with `allows`, not requireRole, so a reporter still gets the project, with an empty
    // invite list, instead of a 403.
    if (allows(role, Can::invite)) {
      // Expired invites are filtered out, not deleted. The bound matches joinInvite, which refuses
      // an invite once `expires` is at or below the current time.
      const DbRows inv = c.query(
          "SELECT email, role, expires FROM invites WHERE project = $1 AND expires > $2 ORDER BY email",
          {id, std::to_string(call.now())});
      for (std::size_t i = 0; i < inv.size(); ++i) {
        invites.append(QJsonObject{
            {"email", qs(inv.text(i, 0))}, {"role", qs(inv.text(i, 1))}, {"expires", qs(isoTime(inv.integer(i, 2)))}});
      }
    }
    reply = QJsonObject{{"id", qs(id)},         {"name", qs(p.text(0, 0))}, {"role", qs(role)},
                        {"members", members},   {"invites", invites},       {"feedback", feedback}};
    if (feedback && seeTesters) reply.insert("testers", testers);
  });
  return reply;
}

// The code itself goes only into the mail, while the table keeps its hash, which joinInvite looks
// up. The invite is stored before the mail is sent, so a 502 leaves it in place; inviting again
// writes a fresh code over it.
QJsonObject inviteToProject(Call& call, const std::string& id) {
  const std::string email = requiredEmail(call.body, "email");
  const std::string role = textField(call.body, "role").value_or("member");
  if (!knownRole(role)) throw Refusal{400, "there is no role \"" + role + "\"", {}};
  const std::string code = randomHex();
  std::string projectName;
  bool already = false;
  call.db.transaction([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    // Otherwise a member, who may invite but not manage, could hand out ownership.
    requireRole(c, id, call.user.id, role == "owner" ? Can::manage : Can::invite);
    projectName = forMail(c.query("SELECT name FROM projects WHERE id = $1", {id}).text(0, 0));
    const DbRows member = c.query(
        "SELECT m.role FROM members m JOIN users u ON u.id = m.user_id WHERE m.project = $1 AND u.email = $2",
        {id, email});
    if (!member.empty()) {
      // An invite does not change the role of someone already in the project. The same role again
      // counts as done: no invite is stored, no rate is counted and no mail goes out.
      if (member.text(0, 0) != role)
        throw Refusal{409, email + " is in the project already: change their role in the list", {}};
      already = true;
      return;
    }
    // A project holds one invite per address. Inviting again replaces the hash, role and expiry,
    // so the link mailed earlier stops working.
    c.query(
        "INSERT INTO invites (project, email, role, hash, expires) VALUES ($1, $2, $3, $4, $5)"
        " ON CONFLICT (project, email) DO UPDATE SET role = excluded.role, hash = excluded.hash,"
        " expires = excluded.expires",
        {id, email, role, sha256Hex(code), std::to_string(call.now() + call.config.inviteDays * kDayMs)});
    // Each invite sends a mail to an address the inviter chose.
    countRate(c, "invites by " + call.user.id, call.config.invitesPerAccount, call.now(), kTooManyInvites);
    // The two limits count separately: one across all projects of an account, one across all
    // inviters of a project. With a limit of 5, five invites pass within an hour and the sixth
    // gets 429.
    countRate(c, "invites to " + id, call.config.invitesPerProject, call.now(), kTooManyInvites);
  });
  if (already) return QJsonObject{{"already", true}};
  const std::string inviter = forMail(call.user.name.empty() ? call.user.email : call.user.name);
  const Mail mail{email, "Join " + projectName + " on ostrevin",
                  inviter + " invites you to the shared project \"" + projectName + "\" as a " + role +
                      ".\n\nOpen this link on a computer with ostrevin:\n\nkesp://join?invite=" + code +
                      "\n\n" +
                      (call.config.address.empty()
                           ? std::string()
                           : "The project syncs through the service at " + call.config.address +
                                 ": if ostrevin's Settings name no sync address, set this one there first.\n\n") +
                      "Sign in with this address (" + email + "). The invite works for " +
                      std::to_string(call.config.inviteDays) + " days.\n"};
  std::string why;
  // Sent outside the transaction, so a slow relay does not keep it open.
  if (!call.mailer.send(mail, &why)) {
    call.log("invite mail to " + email + " not sent: " + why);
    throw Refusal{502, "the invite mail could not be sent", {}};
  }
  return QJsonObject{{"already", false}};
}

QJsonObject cancelInvite(Call& call, const std::string& id) {
  const std::string email = requiredEmail(call.body, "email");
  call.db.transaction([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    requireRole(c, id, call.user.id, Can::invite);
    // Deleting nothing is no error, so cancelling twice gives the same empty reply. A link taken
    // back this way gets 404 from joinInvite.
    c.query("DELETE FROM invites WHERE project = $1 AND email = $2", {id, email});
  });
  return {};
}

QJsonObject removeTester(Call& call, const std::string& id) {
  const std::string email = requiredEmail(call.body, "email");
  // A missing or non-boolean field gives nullopt, which also differs from false, so only an
  // explicit false goes on.
  if (boolField(call.body, "tester") != false) throw Refusal{400, "testers are added by invite; send tester false", {}};
  call.db.transaction([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    requireRole(c, id, call.user.id, Can::manage);
    // The person stays in the project as a reporter.
    const DbRows r = c.query(
        "UPDATE members SET role = 'reporter' WHERE project = $1 AND role = 'tester'"
        " AND user_id IN (SELECT id FROM users WHERE email = $2) RETURNING user_id",
        {id, email});
    // An unknown address, someone outside the project and a person with another role all end here,
    // because the update touches tester rows only.
    if (r.empty()) throw Refusal{404, email + " is not a tester of this project", {}};
  });
  return {};
}

QJsonObject changeRole(Call& call, const std::string& id) {
  const std::string target = requiredText(call.body, "userId", 100, "say whose role changes");
  // Unlike an invite, a missing role has no default: the empty text is refused as unknown below.
  const std::string role = textField(call.body, "role").value_or("");
  if (!knownRole(role)) throw Refusal{400, "there is no role \"" + role + "\"", {}};
  call.db.transaction([&](DbConnection& c) {
    call.user = signedInUser(c, call);
    requireRole(c, id, call.user.id, Can::manage);
    const DbRows p = c.query("SELECT owner FROM projects WHERE id = $1", {id});
    // Several people may hold the role "owner", but only the one in projects.owner is fixed. If A
    // is recorded and B was made owner later, A can turn B into a reporter, while B trying the
    // same on A gets 403.
    if (p.text(0, 0) == target && role != "owner") throw Refusal{403, "the project's owner stays its owner", {}};
    const DbRows r = c.query("UPDATE members SET role = $1 WHERE project = $2 AND user_id = $3 RETURNING user_id",
                             {role, id, target});
    if (r.empty()) throw Refusal{404, "that person is not in the project", {}};
  });
  return {};
}

}  // namespace ostsync
