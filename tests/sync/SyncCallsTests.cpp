// The application's calls and the board's sync calls, over HTTP, on both
// engines.

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

using namespace synctest;

namespace {

// The fixture holds no state: the parameter is the engine's name, and each test passes it to a
// Harness of its own, so accounts and projects made in one test are not handed to the next through
// this class.
class SyncCalls : public ::testing::TestWithParam<std::string> {};

// The returned text becomes the end of the test's name, as in
// Engines/SyncCalls.InvitesExpire/Sqlite. GoogleTest takes only letters, digits and underscores
// there and wants the names to differ, so an engine name with a dash or a space would not do.
std::string paramName(const ::testing::TestParamInfo<std::string>& info) { return info.param; }

// The id doubles as the title in the data, so a test that pulls the change back can tell from the
// title that the data came through with the right change. An empty id is passed on as it is, which
// is how the malformed batch is made.
QJsonObject change(const std::string& id, const std::string& kesp, const std::string& op = "add") {
  return QJsonObject{{"id", q(id)}, {"kesp", q(kesp)}, {"op", q(op)}, {"data", QJsonObject{{"title", q(id)}}}};
}

// The list keeps the order of the arguments. Tests rely on that, since sequence numbers are
// expected to follow the order within the batch.
QJsonObject batch(std::initializer_list<QJsonObject> changes) {
  QJsonArray list;
  for (const QJsonObject& c : changes) list.append(c);
  return QJsonObject{{"changes", list}};
}

}  // namespace

TEST_P(SyncCalls, SignInByMailedLinkGivesAnAccountOnce) {
  Harness h(GetParam());
  EXPECT_EQ(h.call("POST", "/auth/start", QJsonObject{{"email", "no-at-sign.org"}}).status, 400);
  ASSERT_EQ(h.call("POST", "/auth/start", QJsonObject{{"email", " Ann@Example.org "}, {"device", "Ann's box"}, {"news", true}})
                .status,
            200);
  const std::string code = h.mailbox().lastCode("ann@example.org", "kesp://auth?token=");
  ASSERT_EQ(code.size(), 64u);

  // Cutting off the first character leaves 63 of 64, which is answered as malformed, 400, and not
  // as used up, 410. The whole code must still work on the next line, so a bad attempt may not
  // spend it.
  EXPECT_EQ(h.call("GET", "/auth/finish?token=" + code.substr(1)).status, 400);
  const Reply finish = h.call("GET", "/auth/finish?token=" + code);
  ASSERT_EQ(finish.status, 200) << finish.body;
  const std::string token = finish.json.value("token").toString().toStdString();
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(finish.json.value("device").toString(), "Ann's box");
  EXPECT_EQ(finish.json.value("user").toObject().value("email").toString(), "ann@example.org");
  // A new account has no name key at all, rather than an empty one. The profile test checks the
  // other side, where the name is set and comes with the sign-in.
  EXPECT_FALSE(finish.json.value("user").toObject().contains("name"));
  EXPECT_FALSE(finish.json.value("user").toObject().value("id").toString().isEmpty());
  // A link works once.
  EXPECT_EQ(h.call("GET", "/auth/finish?token=" + code).status, 410);

  // Only the token's hash is stored.
  h.db().read([&](ostsync::DbConnection& c) {
    // The plain token must find no row while its SHA-256 finds one. Both queries are needed: the
    // first alone would also pass if no session had been stored.
    EXPECT_TRUE(c.query("SELECT 1 FROM sessions WHERE hash = $1", {token}).empty());
    EXPECT_FALSE(c.query("SELECT 1 FROM sessions WHERE hash = $1", {sha256(token)}).empty());
    EXPECT_TRUE(c.query("SELECT 1 FROM signins WHERE hash = $1", {code}).empty());
  });

  const Reply me = h.call("GET", "/me", {}, token);
  ASSERT_EQ(me.status, 200);
  // The news choice was sent with /auth/start, before the account existed, so it has to be carried
  // over from the sign-in request to the account.
  EXPECT_TRUE(me.json.value("news").toBool());
  EXPECT_FALSE(me.json.value("admin").toBool());
  EXPECT_FALSE(me.json.value("tester").toBool());
  EXPECT_EQ(me.json.value("storage").toObject().value("used").toInteger(), 0);
  // 1LL << 30 is 1073741824 bytes, the cap when the test leaves the configuration alone.
  EXPECT_EQ(me.json.value("storage").toObject().value("cap").toInteger(), 1LL << 30);

  // A token of the right length that belongs to no session is answered just like a missing one,
  // with 401.
  EXPECT_EQ(h.call("GET", "/me", {}, std::string(64, 'a')).status, 401);
  EXPECT_EQ(h.call("GET", "/me").status, 401);
}

TEST_P(SyncCalls, SignInLinkExpiresAndAddressesAreRateLimited) {
  // The limit is set to 3 so that the fourth request within the hour is the first one refused. The
  // clock is moved with h.advance, so nothing here waits.
  Harness h(GetParam(), [](ostsync::SyncConfig& c) { c.signInsPerAddress = 3; });
  ASSERT_EQ(h.call("POST", "/auth/start", QJsonObject{{"email", "bo@example.org"}}).status, 200);
  const std::string code = h.mailbox().lastCode("bo@example.org", "kesp://auth?token=");
  // At 21 minutes the link has run out. The answer is 410, as for a link already used, and not the
  // 400 of a malformed one.
  h.advance(21min);
  EXPECT_EQ(h.call("GET", "/auth/finish?token=" + code).status, 410);

  // The first request, 21 minutes old by now, still counts although its link has expired: 1 + 2
  // makes the 3 allowed, and the next one gets 429.
  EXPECT_EQ(h.call("POST", "/auth/start", QJsonObject{{"email", "bo@example.org"}}).status, 200);
  EXPECT_EQ(h.call("POST", "/auth/start", QJsonObject{{"email", "bo@example.org"}}).status, 200);
  const Reply limited = h.call("POST", "/auth/start", QJsonObject{{"email", "bo@example.org"}});
  EXPECT_EQ(limited.status, 429);
  EXPECT_FALSE(limited.json.value("error").toString().isEmpty());
  // Another address is not held back; the same one is again after an hour.
  EXPECT_EQ(h.call("POST", "/auth/start", QJsonObject{{"email", "cy@example.org"}}).status, 200);
  // This takes the clock to 82 minutes. The two latest accepted requests were made at minute 21
  // and are now 61 minutes old, so none of the three counts any longer.
  h.advance(61min);
  EXPECT_EQ(h.call("POST", "/auth/start", QJsonObject{{"email", "bo@example.org"}}).status, 200);
}

TEST_P(SyncCalls, ProfileNameAndNews) {
  Harness h(GetParam());
  const std::string token = h.signIn("dee@example.org");
  // The name is stored without the spaces around it. The next call sends only news, and the name
  // must survive it: a field left out means unchanged, not cleared.
  const Reply named = h.call("POST", "/me", QJsonObject{{"name", "  Dee Doe "}}, token);
  ASSERT_EQ(named.status, 200);
  EXPECT_EQ(named.json.value("name").toString(), "Dee Doe");
  EXPECT_EQ(h.call("POST", "/me", QJsonObject{{"news", true}}, token).status, 200);
  const Reply me = h.call("GET", "/me", {}, token);
  EXPECT_EQ(me.json.value("name").toString(), "Dee Doe");
  EXPECT_TRUE(me.json.value("news").toBool());
  // An empty name is refused rather than taken as removing the name, and a body with no field to
  // change is refused too.
  EXPECT_EQ(h.call("POST", "/me", QJsonObject{{"name", ""}}, token).status, 400);
  EXPECT_EQ(h.call("POST", "/me", QJsonObject{}, token).status, 400);
  // A later sign-in gives the name with the account.
  ASSERT_EQ(h.call("POST", "/auth/start", QJsonObject{{"email", "dee@example.org"}}).status, 200);
  const Reply again =
      h.call("GET", "/auth/finish?token=" + h.mailbox().lastCode("dee@example.org", "kesp://auth?token="));
  EXPECT_EQ(again.json.value("user").toObject().value("name").toString(), "Dee Doe");
}

TEST_P(SyncCalls, ProjectsInvitesJoinRolesAndTesters) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann, "Checkout");
  // A name of spaces only counts as no name.
  EXPECT_EQ(h.call("POST", "/projects", QJsonObject{{"name", " "}}, ann).status, 400);

  Reply p = h.call("GET", "/projects/" + project, {}, ann);
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.json.value("role").toString(), "owner");
  EXPECT_FALSE(p.json.value("feedback").toBool());
  ASSERT_EQ(p.json.value("members").toArray().size(), 1);

  // Invite, join with the mailed code, which works once and only for the
  // address it went to.
  const std::string bob = h.signIn("bob@example.org");
  const std::string eve = h.signIn("eve@example.org");
  // The invite is sent to an address in mixed case, yet the mail, the project's list of invites
  // and Bob's right to join all go by the lower-case form he signed in with.
  Reply inv = h.call("POST", "/projects/" + project + "/invite", QJsonObject{{"email", "Bob@Example.org"}, {"role", "reporter"}}, ann);
  ASSERT_EQ(inv.status, 200) << inv.body;
  EXPECT_FALSE(inv.json.value("already").toBool());
  const std::string code = h.mailbox().lastCode("bob@example.org", "kesp://join?invite=");
  p = h.call("GET", "/projects/" + project, {}, ann);
  ASSERT_EQ(p.json.value("invites").toArray().size(), 1);
  const QJsonObject invite = p.json.value("invites").toArray().at(0).toObject();
  EXPECT_EQ(invite.value("email").toString(), "bob@example.org");
  EXPECT_EQ(invite.value("role").toString(), "reporter");
  EXPECT_TRUE(invite.value("expires").toString().endsWith("Z"));

  // Eve has to try before Bob does. Her 403 shows that the code is tied to the address, and Bob's
  // later success shows that her attempt did not use it up. Once he has joined, the code is gone
  // and gives 404.
  EXPECT_EQ(h.call("POST", "/join", QJsonObject{{"invite", q(code)}}, eve).status, 403);
  EXPECT_EQ(h.call("POST", "/join", QJsonObject{{"invite", "abc"}}, bob).status, 400);
  const Reply joined = h.call("POST", "/join", QJsonObject{{"invite", q(code)}}, bob);
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_EQ(joined.json.value("project").toString(), q(project));
  EXPECT_FALSE(joined.json.value("tester").toBool());
  EXPECT_EQ(h.call("POST", "/join", QJsonObject{{"invite", q(code)}}, bob).status, 404);

  // Inviting someone already in the project in the same role says so.
  inv = h.call("POST", "/projects/" + project + "/invite", QJsonObject{{"email", "bob@example.org"}, {"role", "reporter"}}, ann);
  EXPECT_TRUE(inv.json.value("already").toBool());
  EXPECT_EQ(h.call("POST", "/projects/" + project + "/invite", QJsonObject{{"email", "x@example.org"}, {"role", "boss"}}, ann).status, 400);

  // Taking an invite back.
  ASSERT_EQ(h.call("POST", "/projects/" + project + "/invite", QJsonObject{{"email", "eve@example.org"}}, ann).status, 200);
  const std::string eveCode = h.mailbox().lastCode("eve@example.org", "kesp://join?invite=");
  ASSERT_EQ(h.call("DELETE", "/projects/" + project + "/invites", QJsonObject{{"email", "eve@example.org"}}, ann).status, 200);
  EXPECT_EQ(h.call("POST", "/join", QJsonObject{{"invite", q(eveCode)}}, eve).status, 404);
  // The list is empty for two reasons: Bob's invite went when he joined, and Eve's was taken back
  // just above.
  EXPECT_TRUE(h.call("GET", "/projects/" + project, {}, ann).json.value("invites").toArray().isEmpty());

  // Roles: Bob becomes a member; the project's owner stays owner.
  const std::string bobId = h.userId(bob);
  const std::string annId = h.userId(ann);
  EXPECT_EQ(h.call("POST", "/projects/" + project + "/role", QJsonObject{{"userId", q(bobId)}, {"role", "member"}}, ann).status, 200);
  EXPECT_EQ(h.call("GET", "/projects/" + project, {}, bob).json.value("role").toString(), "member");
  // Ann is the owner and is calling for herself, and still gets 403: this call does not take the
  // owner's role away. An id that belongs to nobody gives 404 instead.
  EXPECT_EQ(h.call("POST", "/projects/" + project + "/role", QJsonObject{{"userId", q(annId)}, {"role", "member"}}, ann).status, 403);
  EXPECT_EQ(h.call("POST", "/projects/" + project + "/role", QJsonObject{{"userId", "nobody"}, {"role", "member"}}, ann).status, 404);

  // The feedback project: its owner is an administrator, a tester invite
  // makes a tester, and removing the tester leaves a reporter.
  h.db().transaction([&](ostsync::DbConnection& c) {
    // The test marks the project in the database itself. This has to come before Tia's invite, as
    // being an administrator or a tester is expected to follow from the role held in a project
    // with this mark.
    c.query("UPDATE projects SET feedback = 1 WHERE id = $1", {project});
  });
  EXPECT_TRUE(h.call("GET", "/me", {}, ann).json.value("admin").toBool());
  const std::string tia = h.addMember(project, ann, "tia@example.org", "tester");
  EXPECT_TRUE(h.call("GET", "/me", {}, tia).json.value("tester").toBool());
  p = h.call("GET", "/projects/" + project, {}, ann);
  EXPECT_TRUE(p.json.value("feedback").toBool());
  ASSERT_EQ(p.json.value("testers").toArray().size(), 1);
  EXPECT_EQ(p.json.value("testers").toArray().at(0).toObject().value("email").toString(), "tia@example.org");
  // A tester sees herself but no testers list.
  const Reply asTester = h.call("GET", "/projects/" + project, {}, tia);
  EXPECT_FALSE(asTester.json.contains("testers"));
  // Setting tester to false keeps Tia in the project as a reporter instead of putting her out.
  // Doing it again gives 404, because by then she is no tester.
  EXPECT_EQ(h.call("POST", "/projects/" + project + "/testers", QJsonObject{{"email", "tia@example.org"}, {"tester", false}}, ann).status, 200);
  EXPECT_EQ(h.call("GET", "/projects/" + project, {}, tia).json.value("role").toString(), "reporter");
  EXPECT_FALSE(h.call("GET", "/me", {}, tia).json.value("tester").toBool());
  EXPECT_EQ(h.call("POST", "/projects/" + project + "/testers", QJsonObject{{"email", "tia@example.org"}, {"tester", false}}, ann).status, 404);

  // Each person's own projects, so that every board of theirs holds them.
  const Reply mine = h.call("GET", "/projects", {}, tia);
  ASSERT_EQ(mine.status, 200) << mine.body;
  ASSERT_EQ(mine.json.value("projects").toArray().size(), 1);
  const QJsonObject listed = mine.json.value("projects").toArray().at(0).toObject();
  EXPECT_EQ(listed.value("id").toString(), q(project));
  EXPECT_EQ(listed.value("name").toString(), "Checkout");
  EXPECT_EQ(listed.value("role").toString(), "reporter");
  EXPECT_TRUE(listed.value("feedback").toBool());
  // Eve was invited but never joined, so her list is empty with a normal reply. A missing token
  // gives 401 rather than an empty list.
  EXPECT_TRUE(h.call("GET", "/projects", {}, eve).json.value("projects").toArray().isEmpty());
  EXPECT_EQ(h.call("GET", "/projects", {}, "").status, 401);

  // An unknown project and one the caller is not in look the same.
  EXPECT_EQ(h.call("GET", "/projects/" + project, {}, eve).status, 404);
  EXPECT_EQ(h.call("GET", "/projects/0000", {}, eve).status, 404);
}

TEST_P(SyncCalls, InvitesExpire) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string bob = h.signIn("bob@example.org");
  const std::string project = h.createProject(ann);
  ASSERT_EQ(h.call("POST", "/projects/" + project + "/invite", QJsonObject{{"email", "bob@example.org"}}, ann).status, 200);
  const std::string code = h.mailbox().lastCode("bob@example.org", "kesp://join?invite=");
  // 24 * 14 + 1 is 337 hours, one hour more than two weeks. Ann's and Bob's tokens are used again
  // after the jump, so their sessions must outlive the invite.
  h.advance(std::chrono::hours(24 * 14 + 1));
  EXPECT_EQ(h.call("POST", "/join", QJsonObject{{"invite", q(code)}}, bob).status, 410);
  EXPECT_TRUE(h.call("GET", "/projects/" + project, {}, ann).json.value("invites").toArray().isEmpty());
  // A new invite replaces the old code.
  ASSERT_EQ(h.call("POST", "/projects/" + project + "/invite", QJsonObject{{"email", "bob@example.org"}}, ann).status, 200);
  const std::string fresh = h.mailbox().lastCode("bob@example.org", "kesp://join?invite=");
  EXPECT_NE(fresh, code);
  // The old code gave 410 while its invite had merely expired. Now that a new invite has taken its
  // place it is unknown, hence 404.
  EXPECT_EQ(h.call("POST", "/join", QJsonObject{{"invite", q(code)}}, bob).status, 404);
  EXPECT_EQ(h.call("POST", "/join", QJsonObject{{"invite", q(fresh)}}, bob).status, 200);
}

TEST_P(SyncCalls, DeletingTheAccountHandsProjectsOnAndEndsTheSession) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string shared = h.createProject(ann, "Shared");
  const std::string alone = h.createProject(ann, "Alone");
  // Bob joins only the shared project. That gives the two cases to tell apart: a project with
  // someone left to take it over, and one whose only member leaves.
  const std::string bob = h.addMember(shared, ann, "bob@example.org", "member");
  ASSERT_EQ(h.call("DELETE", "/account", {}, ann).status, 200);
  EXPECT_EQ(h.call("GET", "/me", {}, ann).status, 401);
  const Reply p = h.call("GET", "/projects/" + shared, {}, bob);
  ASSERT_EQ(p.status, 200);
  EXPECT_EQ(p.json.value("role").toString(), "owner");
  EXPECT_EQ(p.json.value("members").toArray().size(), 1);
  // This is read from the database because a call could not settle it: a deleted project and one
  // the caller is not in both give 404.
  h.db().read([&](ostsync::DbConnection& c) {
    EXPECT_TRUE(c.query("SELECT 1 FROM projects WHERE id = $1", {alone}).empty());
  });
}

TEST_P(SyncCalls, RetriedPushIsStoredOnceAndPullFollowsTheCursor) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const QJsonObject first = batch({change("c1", "k1"), change("c2", "k1", "edit"), change("c3", "k2")});
  const Reply pushed = h.call("POST", "/projects/" + project + "/push", first, ann);
  ASSERT_EQ(pushed.status, 200) << pushed.body;
  ASSERT_EQ(pushed.json.value("accepted").toArray().size(), 3);
  // Numbers start at 1 in a new project and follow the order in the batch, so the third change
  // gets 3.
  EXPECT_EQ(pushed.json.value("accepted").toArray().at(2).toObject().value("seq").toInteger(), 3);
  // The same batch again, as after a lost reply: the same numbers, nothing new.
  const Reply retried = h.call("POST", "/projects/" + project + "/push", first, ann);
  ASSERT_EQ(retried.status, 200);
  // The whole accepted lists are compared, so a retry must bring back the same ids with the same
  // numbers in the same order. A board that lost the first reply can then go on as if it had
  // received it.
  EXPECT_EQ(retried.json.value("accepted"), pushed.json.value("accepted"));
  // A batch that overlaps the last adds only what is new.
  const Reply overlap =
      h.call("POST", "/projects/" + project + "/push", batch({change("c3", "k2"), change("c4", "k2", "edit")}), ann);
  // c3 is already stored and answers with its old number 3, while c4 is new and gets 4. The number
  // 4 also shows that neither repeat used up a number.
  EXPECT_EQ(overlap.json.value("accepted").toArray().at(0).toObject().value("seq").toInteger(), 3);
  EXPECT_EQ(overlap.json.value("accepted").toArray().at(1).toObject().value("seq").toInteger(), 4);

  Reply pull = h.call("GET", "/projects/" + project + "/pull?after=0", {}, ann);
  ASSERT_EQ(pull.status, 200);
  const QJsonArray all = pull.json.value("changes").toArray();
  ASSERT_EQ(all.size(), 4);
  EXPECT_EQ(all.at(0).toObject().value("id").toString(), "c1");
  EXPECT_EQ(all.at(0).toObject().value("data").toObject().value("title").toString(), "c1");
  EXPECT_EQ(all.at(3).toObject().value("seq").toInteger(), 4);
  EXPECT_EQ(pull.json.value("cursor").toInteger(), 4);
  EXPECT_FALSE(pull.json.value("more").toBool());

  // The start is exclusive: after=1 with a limit of 2 gives the changes numbered 2 and 3. The
  // cursor is then 3, the last one sent, and more is true because 4 is still to come.
  pull = h.call("GET", "/projects/" + project + "/pull?after=1&limit=2", {}, ann);
  EXPECT_EQ(pull.json.value("changes").toArray().size(), 2);
  EXPECT_EQ(pull.json.value("cursor").toInteger(), 3);
  EXPECT_TRUE(pull.json.value("more").toBool());
  pull = h.call("GET", "/projects/" + project + "/pull?after=4", {}, ann);
  EXPECT_TRUE(pull.json.value("changes").toArray().isEmpty());
  // With nothing new the cursor comes back as it was sent, not as 0, so a board may store it after
  // each pull without starting over.
  EXPECT_EQ(pull.json.value("cursor").toInteger(), 4);
  EXPECT_EQ(h.call("GET", "/projects/" + project + "/pull?after=x", {}, ann).status, 400);

  // Malformed batches change nothing.
  EXPECT_EQ(h.call("POST", "/projects/" + project + "/push", QJsonObject{{"changes", 3}}, ann).status, 400);
  // The batch has the right form but its change has an empty id. Without an id a repeat could not
  // be recognised, and the batch is refused. The pull below still counts 4 changes.
  EXPECT_EQ(h.call("POST", "/projects/" + project + "/push", batch({change("", "k9")}), ann).status, 400);
  EXPECT_EQ(h.call("GET", "/projects/" + project + "/pull?after=0", {}, ann).json.value("changes").toArray().size(), 4);
}

TEST_P(SyncCalls, KespNumbersComeFromEachBoardsOwnBlockAndNeverMeet) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string bo = h.addMember(project, ann, "bo@example.org", "member");
  const std::string path = "/projects/" + project;
  // Asks for a block of numbers for one board. The device name matters as much as the account: the
  // same account on another device does not share the block, as one of the cases below shows.
  const auto reserve = [&](const std::string& token, const char* device, int count) {
    return h.call("POST", path + "/numbers", QJsonObject{{"count", count}, {"device", device}}, token);
  };
  const Reply annBlock = reserve(ann, "ann-box", 10);
  const Reply boBlock = reserve(bo, "bo-box", 10);
  ASSERT_EQ(annBlock.status, 200) << annBlock.body;
  EXPECT_EQ(annBlock.json.value("first").toInteger(), 1);
  EXPECT_EQ(annBlock.json.value("last").toInteger(), 10);
  EXPECT_EQ(boBlock.json.value("first").toInteger(), 11);
  // In turn these are too few, one above a thousand, not a whole number, and no device named. The
  // blocks handed out later must not be shifted by them.
  for (const QJsonObject& bad : {QJsonObject{{"count", 0}, {"device", "x"}}, QJsonObject{{"count", 1001}, {"device", "x"}},
                                 QJsonObject{{"count", 2.5}, {"device", "x"}}, QJsonObject{{"count", 3}}})
    EXPECT_EQ(h.call("POST", path + "/numbers", bad, ann).status, 400);

  // Builds the change that makes a kesp. The number is what the board wishes for and the origin is
  // the board it says it comes from; the reply tells the number really given, which may differ.
  const auto create = [](const char* id, const char* kesp, double number, const char* device) {
    return QJsonObject{{"id", id}, {"kesp", kesp}, {"op", "create"},
                       {"data", QJsonObject{{"number", number}, {"origin", device}, {"record", QJsonObject()}}}};
  };
  struct Case {
    const char* what;
    std::string token;
    QJsonObject change;
    long long number;
  };
  // The order of the cases matters, as each number given raises the highest one. Ann's box holds 1
  // to 10 and Bo's 11 to 20. So 3 is kept, 12 is not hers and becomes 21, and 4 from her other
  // board becomes 22. Next, 40 is free and kept, 3 is taken and becomes 41, 0 becomes 42, and 1e9
  // becomes 43 instead of pushing the count up to a billion.
  const Case cases[] = {
      {"from its own block", ann, create("a1", "ka1", 3, "ann-box"), 3},
      {"from another board's block", ann, create("a2", "ka2", 12, "ann-box"), 21},
      {"from the block of the same account's other board", ann, create("a3", "ka3", 4, "ann-other"), 22},
      {"above every number given out", bo, create("b1", "kb1", 40, "bo-box"), 40},
      {"held by another kesp", bo, create("b2", "kb2", 3, "bo-box"), 41},
      {"no number at all", bo, create("b3", "kb3", 0, "bo-box"), 42},
      {"far above every number given out", bo, create("b4", "kb4", 1e9, "bo-box"), 43},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply r = h.call("POST", path + "/push", batch({c.change}), c.token);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.value("accepted").toArray().at(0).toObject().value("number").toInteger(), c.number);
  }
  // Blocks start above every number given out; a retried create keeps its number.
  EXPECT_EQ(reserve(ann, "ann-box", 5).json.value("first").toInteger(), 44);
  // The repeated create still wishes for 12, but gets the 21 it was given the first time, not a
  // fresh number above the new block.
  const Reply again = h.call("POST", path + "/push", batch({cases[1].change}), ann);
  EXPECT_EQ(again.json.value("accepted").toArray().at(0).toObject().value("number").toInteger(), 21);

  // Every change carries its kesp's number; one kesp's changes come alone.
  ASSERT_EQ(h.call("POST", path + "/push", batch({change("a4", "ka1", "comment"), change("a5", "ka2", "edit")}), ann).status, 200);
  const Reply one = h.call("GET", path + "/pull?after=0&kesp=ka1", {}, bo);
  ASSERT_EQ(one.status, 200) << one.body;
  const QJsonArray changes = one.json.value("changes").toArray();
  // ka1 has two changes, the create a1 and the comment a4. The comment was pushed without a
  // number, so the 3 it shows below was filled in from its kesp.
  ASSERT_EQ(changes.size(), 2);
  for (const QJsonValue& c : changes) {
    EXPECT_EQ(c.toObject().value("kesp").toString(), "ka1");
    EXPECT_EQ(c.toObject().value("number").toInteger(), 3);
  }
  // Seven creates and the two later changes make 9; the retried create added none.
  EXPECT_EQ(h.call("GET", path + "/pull?after=0", {}, bo).json.value("changes").toArray().size(), 9);
  // Outsiders get no numbers.
  const std::string eve = h.signIn("eve@example.org");
  EXPECT_EQ(reserve(eve, "eve-box", 5).status, 404);
}

TEST_P(SyncCalls, FilesUploadOnceByHashWithinTheCap) {
  // The cap is 1000 bytes, chosen so that one file of 600 fits while a second of 500 does not.
  Harness h(GetParam(), [](ostsync::SyncConfig& c) { c.accountCap = 1000; });
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string picture(600, 'p');
  const std::string hash = sha256(picture);
  const std::string other = h.createProject(ann, "Other");

  Reply ask = h.call("POST", "/projects/" + project + "/files/ask", QJsonObject{{"hashes", QJsonArray{q(hash)}}}, ann);
  ASSERT_EQ(ask.status, 200);
  EXPECT_EQ(ask.json.value("missing").toArray(), QJsonArray{q(hash)});
  // The name in the path must be the hash of the bytes sent. Here it is the hash of something
  // else, so the upload is refused before the proper one is made.
  EXPECT_EQ(h.put("/projects/" + project + "/files/" + sha256("other bytes"), picture, ann).status, 400);
  Reply up = h.put("/projects/" + project + "/files/" + hash, picture, ann);
  ASSERT_EQ(up.status, 200) << up.body;
  EXPECT_FALSE(up.json.value("already").toBool());
  EXPECT_TRUE(h.put("/projects/" + project + "/files/" + hash, picture, ann).json.value("already").toBool());
  ask = h.call("POST", "/projects/" + project + "/files/ask", QJsonObject{{"hashes", QJsonArray{q(hash)}}}, ann);
  EXPECT_TRUE(ask.json.value("missing").toArray().isEmpty());
  // The same file in a second project is charged once.
  ASSERT_EQ(h.put("/projects/" + other + "/files/" + hash, picture, ann).status, 200);
  // Counting it twice would give 1200, which is over the cap of 1000, so the second upload itself
  // would have failed.
  EXPECT_EQ(h.call("GET", "/me", {}, ann).json.value("storage").toObject().value("used").toInteger(), 600);

  const Reply down = h.call("GET", "/projects/" + project + "/files/" + hash, {}, ann);
  EXPECT_EQ(down.status, 200);
  EXPECT_EQ(down.body, picture);

  // Past the cap: refused with the code the board understands.
  const std::string clip(500, 'c');
  // 600 + 500 is 1100, over the cap of 1000. The refused file must leave nothing behind, so
  // fetching it afterwards gives 404.
  const Reply full = h.put("/projects/" + project + "/files/" + sha256(clip), clip, ann);
  EXPECT_EQ(full.status, 507);
  EXPECT_EQ(full.json.value("code").toString(), "account_files_full");
  EXPECT_EQ(h.call("GET", "/projects/" + project + "/files/" + sha256(clip), {}, ann).status, 404);

  // Someone outside the project gets nothing, even knowing the hash.
  const std::string eve = h.signIn("eve@example.org");
  const std::string eves = h.createProject(eve);
  EXPECT_EQ(h.call("GET", "/projects/" + project + "/files/" + hash, {}, eve).status, 404);
  // Here Eve asks in a project of her own, where she has every right to read. It is still 404: a
  // file is reached through a project it was uploaded to, not by its hash alone.
  EXPECT_EQ(h.call("GET", "/projects/" + eves + "/files/" + hash, {}, eve).status, 404);
}

// The files of a reply to files/fetch, in the order they came: each a line
// "<hash> <size>" and then its bytes.
std::vector<std::pair<std::string, std::string>> fetchedFiles(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> files;
  std::size_t at = 0;
  while (at < body.size()) {
    const std::size_t end = body.find('\n', at);
    const std::size_t space = body.find(' ', at);
    // Stops at a header that has no newline, or no space before the newline. A missing space is
    // npos, which is larger than any position found, so the one comparison covers that too. The
    // files read so far are returned.
    if (end == std::string::npos || space > end) break;
    const std::size_t size = std::stoul(body.substr(space + 1, end - space - 1));
    // The bytes are taken by their count, so a file may itself hold newlines or spaces. If the
    // body ends early, substr gives what there is, and the short file then fails the comparison in
    // the test.
    files.emplace_back(body.substr(at, space - at), body.substr(end + 1, size));
    // The next header follows directly after the bytes. With "ab 3\nxyz" the space is at 2 and the
    // newline at 4, the bytes are at 5 to 7, and the next header would start at 8.
    at = end + 1 + size;
  }
  return files;
}

TEST_P(SyncCalls, SeveralFilesComeDownInOneCallEachOnceAndOnlyTheProjects) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string other = h.createProject(ann, "Other");
  const std::string one(700, '1'), two(900, '2'), elsewhere(500, 'e');
  // Past what one reply carries: left for a call of its own.
  const std::string large(8 * 1024 * 1024 + 1, 'L');
  for (const std::string* bytes : {&one, &two, &large})
    ASSERT_EQ(h.put("/projects/" + project + "/files/" + sha256(*bytes), *bytes, ann).status, 200);
  ASSERT_EQ(h.put("/projects/" + other + "/files/" + sha256(elsewhere), elsewhere, ann).status, 200);
  const std::string bob = h.addMember(project, ann, "bob@example.org", "tester");

  // Six hashes are asked for and two files come back. The one never sent, the one in the other
  // project and the large one are left out without failing the call, and the repeat of the second
  // file is not sent again. What remains comes in the order asked, two before one, although one
  // was uploaded first.
  const QJsonArray asked{q(sha256(two)), q(sha256("never sent")), q(sha256(one)), q(sha256(elsewhere)),
                         q(sha256(two)), q(sha256(large))};
  const Reply got = h.call("POST", "/projects/" + project + "/files/fetch", QJsonObject{{"hashes", asked}}, bob);
  ASSERT_EQ(got.status, 200) << got.body;
  const std::vector<std::pair<std::string, std::string>> expected{{sha256(two), two}, {sha256(one), one}};
  EXPECT_EQ(fetchedFiles(got.body), expected);
  // The large file is not lost to Bob: the call for a single file gives it whole.
  EXPECT_EQ(h.call("GET", "/projects/" + project + "/files/" + sha256(large), {}, bob).body, large);

  const std::string eve = h.signIn("eve@example.org");
  QJsonArray tooMany;
  // All 1001 entries are the same hash, so the limit is shown to count what is listed, not how
  // many different files that means.
  for (int i = 0; i < 1001; ++i) tooMany.append(q(sha256(one)));
  struct Case {
    const char* what;
    std::string token;
    QJsonArray hashes;
    int status;
  };
  // The text that is no hash is sent by Ann, a member, so its 400 is about its form. That differs
  // from a proper hash nobody uploaded, which is merely left out of the reply.
  for (const Case& c : {Case{"signed out", "", asked, 401}, Case{"an outsider", eve, asked, 404},
                        Case{"a hash that is none", ann, QJsonArray{"../../etc/passwd"}, 400},
                        Case{"more than 1000 at once", ann, tooMany, 413}}) {
    SCOPED_TRACE(c.what);
    const Reply refused = h.call("POST", "/projects/" + project + "/files/fetch", QJsonObject{{"hashes", c.hashes}}, c.token);
    EXPECT_EQ(refused.status, c.status);
    EXPECT_EQ(refused.body.find(one), std::string::npos);
  }
}

TEST_P(SyncCalls, PullsAndUploadsOfOutsidersAndTheSignedOutAreRefusedWithNothingOfTheProject) {
  Harness h(GetParam());
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  ASSERT_EQ(h.call("POST", "/projects/" + project + "/push", batch({change("c1", "k1")}), ann).status, 200);
  const std::string picture(600, 'p');
  const std::string hash = sha256(picture);
  ASSERT_EQ(h.put("/projects/" + project + "/files/" + hash, picture, ann).status, 200);
  const std::string eve = h.signIn("eve@example.org");
  // With a project of her own Eve is an ordinary account in good order, so her 404 can only come
  // from not being in Ann's project.
  h.createProject(eve);
  struct Case {
    const char* who;
    std::string token;
    int status;
  };
  for (const Case& c : {Case{"signed out", "", 401}, Case{"an unknown session", std::string(64, 'a'), 401},
                        Case{"an outsider", eve, 404}}) {
    SCOPED_TRACE(c.who);
    const Reply pull = h.call("GET", "/projects/" + project + "/pull?after=0", {}, c.token);
    EXPECT_EQ(pull.status, c.status);
    // Both keys are checked because the cursor alone would tell how many changes the project has.
    EXPECT_FALSE(pull.json.contains("changes"));
    EXPECT_FALSE(pull.json.contains("cursor"));
    // The file the project holds: whether it does is not told either.
    const Reply up = h.put("/projects/" + project + "/files/" + hash, picture, c.token);
    EXPECT_EQ(up.status, c.status);
    EXPECT_FALSE(up.json.contains("already"));
  }
}

TEST_P(SyncCalls, TheSameBatchPushedAtOnceFromManyConnectionsIsStoredOnce) {
  Harness h(GetParam(), {}, 8);
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string bob = h.addMember(project, ann, "bob@example.org", "member");
  // Ann's batch goes out from eight connections at once, while Bob pushes
  // to the same kesps; every copy of Ann's must get the same numbers.
  const QJsonObject annBatch = batch({change("a1", "k1"), change("a2", "k2"), change("a3", "k1", "edit")});
  // The list has its full size before the threads start, so each thread writes to its own element
  // and nothing moves. That is why no lock is needed, and why the replies are read only after the
  // joins.
  std::vector<Reply> replies(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    // The index is copied into the thread; by reference it would keep changing as the loop goes
    // on. Odd indexes push a change of Bob's with an id of its own, b1, b3, b5 or b7, and even
    // ones push Ann's batch.
    threads.emplace_back([&, i] {
      replies[i] = i % 2 ? h.call("POST", "/projects/" + project + "/push", batch({change("b" + std::to_string(i), "k2", "edit")}), bob)
                         : h.call("POST", "/projects/" + project + "/push", annBatch, ann);
    });
  }
  for (std::thread& t : threads) t.join();
  for (std::size_t i = 0; i < replies.size(); ++i) {
    ASSERT_EQ(replies[i].status, 200) << replies[i].body;
    if (i % 2 == 0) {
      EXPECT_EQ(replies[i].json.value("accepted"), replies[0].json.value("accepted"));
    }
  }
  const QJsonArray all = h.call("GET", "/projects/" + project + "/pull?after=0", {}, ann).json.value("changes").toArray();
  // Ann's batch counts once however often it was sent, 3 changes, and Bob's four pushes add one
  // each, which makes 7. Below, the numbers must run from 1 to 7, so the repeats may not leave
  // gaps either.
  ASSERT_EQ(all.size(), 3 + 4);
  for (qsizetype i = 0; i < all.size(); ++i) EXPECT_EQ(all.at(i).toObject().value("seq").toInteger(), i + 1);
}

// Boards pushing to one project at once, while another follows it by its
// cursor: every change is numbered once, in the order the pushes committed,
// so the follower, pulling as the numbers come, never steps over one.
TEST_P(SyncCalls, PushesFromManyBoardsAtOnceAreNumberedInCommitOrderAndFollowedWithoutGaps) {
  constexpr int kBoards = 6;
  constexpr int kPushes = 15;
  Harness h(GetParam(), {}, 8);
  const std::string ann = h.signIn("ann@example.org");
  const std::string project = h.createProject(ann);
  const std::string p = "/projects/" + project;
  std::vector<std::string> tokens;
  for (int b = 0; b < kBoards; ++b)
    tokens.push_back(h.addMember(project, ann, "board" + std::to_string(b) + "@example.org", "member"));
  // One map for each board, filled by that board's thread alone and read after the joins, so it
  // needs no lock.
  std::vector<std::map<std::string, qint64>> acknowledged(kBoards);  // change id → seq
  // Counts the boards still at work. It is atomic because the test's own thread reads it while the
  // boards count it down.
  std::atomic<int> pushing{kBoards};
  std::vector<std::thread> boards;
  for (int b = 0; b < kBoards; ++b) {
    boards.emplace_back([&, b] {
      for (int n = 0; n < kPushes; ++n) {
        const std::string id = std::to_string(b) + "-" + std::to_string(n);
        // Board 0's fourth push sends 0-3a to k0, which all its pushes share, and 0-3b to k0-3, a
        // kesp of its own. Old and new kesps are thus mixed in the same batch.
        const Reply r = h.call("POST", p + "/push",
                               batch({change(id + "a", "k" + std::to_string(b)), change(id + "b", "k" + id)}),
                               tokens[static_cast<std::size_t>(b)]);
        // A push that fails is not reported here, but its changes are then missing from the
        // board's map, and the count at the end shows it.
        if (r.status != 200) continue;
        for (const QJsonValue& v : r.json.value("accepted").toArray())
          acknowledged[static_cast<std::size_t>(b)][v.toObject().value("id").toString().toStdString()] =
              v.toObject().value("seq").toInteger();
      }
      --pushing;
    });
  }
  std::vector<qint64> followed;
  qint64 cursor = 0;
  // Pulls one page from the cursor and takes the new cursor from the reply. A failed ASSERT leaves
  // only this lambda, with the cursor where it was, so the final loop still comes to an end.
  const auto follow = [&] {
    const Reply r = h.call("GET", p + "/pull?after=" + std::to_string(cursor), {}, ann);
    ASSERT_EQ(r.status, 200) << r.body;
    for (const QJsonValue& v : r.json.value("changes").toArray()) followed.push_back(v.toObject().value("seq").toInteger());
    cursor = r.json.value("cursor").toInteger();
  };
  while (pushing > 0) follow();
  for (std::thread& t : boards) t.join();
  // What is left, a page at a time.
  for (qint64 before = -1; before != cursor;) {
    // Starting from -1 makes at least one pull happen even if the cursor is still 0. The loop ends
    // when a pull no longer moves the cursor.
    before = cursor;
    follow();
  }
  // 6 boards with 15 pushes of 2 changes make 180.
  ASSERT_EQ(followed.size(), static_cast<std::size_t>(kBoards * kPushes * 2));
  // If a change became visible after one with a higher number had been pulled, the cursor would
  // already be past it and it would be missing here. A change that came twice or out of order
  // would also break the run from 1 to 180.
  for (std::size_t i = 0; i < followed.size(); ++i) EXPECT_EQ(followed[i], static_cast<qint64>(i + 1));
  // Each board was told the number its change was stored under.
  const QJsonArray all = h.call("GET", p + "/pull?after=0&limit=1000", {}, ann).json.value("changes").toArray();
  // Read afresh in one page, as the limit of 1000 is well above the 180 changes. This gives the
  // stored numbers without relying on what the follower collected.
  std::map<std::string, qint64> stored;
  for (const QJsonValue& v : all) stored[v.toObject().value("id").toString().toStdString()] = v.toObject().value("seq").toInteger();
  for (const auto& mine : acknowledged) {
    EXPECT_EQ(mine.size(), static_cast<std::size_t>(kPushes * 2));
    // An id that was never stored is added by the lookup with 0, which matches no number given,
    // since those start at 1. A change acknowledged but lost therefore fails here.
    for (const auto& [id, seq] : mine) EXPECT_EQ(stored[id], seq) << id;
  }
}

// Runs the whole suite once for each name. The strings reach Harness through GetParam, so they
// must be names it knows, and they also end the test names.
INSTANTIATE_TEST_SUITE_P(Engines, SyncCalls, ::testing::Values("Sqlite", "Postgres"), paramName);
