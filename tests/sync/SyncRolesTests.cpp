// Every role against every project call: allowed, or refused.

#include "SyncTestSupport.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <functional>

using namespace synctest;

namespace {

// Builds the body of a push holding one change: pushOf("a1", "ann-kesp", "add") gives {"changes":
// [{"id": "a1", "kesp": "ann-kesp", "op": "add"}]}. Pushes to the same project use different ids
// here: a1, t1, w1 and w2.
QJsonObject pushOf(const std::string& id, const std::string& kesp, const std::string& op) {
  return QJsonObject{{"changes", QJsonArray{QJsonObject{{"id", q(id)}, {"kesp", q(kesp)}, {"op", q(op)}}}}};
}

// The parameter is the engine name, which the test hands to Harness to choose the database.
class SyncRoles : public ::testing::TestWithParam<std::string> {};

// One project set up for one role's turn: Ann owns it and has a kesp and a
// file in it, Dan is a member, Tia a tester with a kesp of her own, an invite
// to Oz is open, and the person under test joined in `role` ("outsider":
// not at all).
struct Scene {
  std::string project, ann, dan, tia, who, danId, file;
};

Scene setUp(Harness& h, const std::string& role, int turn) {
  Scene s;
  const std::string n = std::to_string(turn);
  s.ann = h.signIn("ann" + n + "@example.org");
  s.project = h.createProject(s.ann);
  s.dan = h.addMember(s.project, s.ann, "dan" + n + "@example.org", "member");
  s.danId = h.userId(s.dan);
  s.tia = h.addMember(s.project, s.ann, "tia" + n + "@example.org", "tester");
  const std::string email = "who" + n + "@example.org";
  // An outsider still signs in and holds a token, so a refusal comes from not being in the project
  // rather than from a missing account. An "owner" here is a second owner beside Ann.
  s.who = role == "outsider" ? h.signIn(email) : h.addMember(s.project, s.ann, email, role);
  // Each push carries its author's own token, which is what makes one kesp Ann's and the other
  // Tia's. These checks are EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  EXPECT_EQ(h.call("POST", "/projects/" + s.project + "/push", pushOf("a1", "ann-kesp", "add"), s.ann).status, 200);
  EXPECT_EQ(h.call("POST", "/projects/" + s.project + "/push", pushOf("t1", "tia-kesp", "add"), s.tia).status, 200);
  s.file = "picture " + n;
  EXPECT_EQ(h.put("/projects/" + s.project + "/files/" + sha256(s.file), s.file, s.ann).status, 200);
  EXPECT_EQ(h.call("POST", "/projects/" + s.project + "/invite", QJsonObject{{"email", q("oz" + n + "@example.org")}}, s.ann)
                .status,
            200);
  return s;
}

}  // namespace

// All roles share one server, but each gets a new project. The rows run in order on that project
// and see what earlier rows did: the owner removes Tia before "see testers' kesps", which still
// expects her kesp in the pull.
TEST_P(SyncRoles, EachRoleMayDoWhatTheTableSays) {
  Harness h(GetParam());
  const std::vector<std::string> roles = {"owner", "member", "reporter", "tester", "outsider"};
  struct Row {
    const char* what;
    // The position in the string is the index into roles, so a new role needs a letter in every
    // row.
    const char* allowed;  // per role above: Y allowed, N refused
    std::function<int(Harness&, const Scene&, int turn)> act;
  };
  const std::vector<Row> table = {
      {"read the project", "YYYYN",
       [](Harness& h, const Scene& s, int) { return h.call("GET", "/projects/" + s.project, {}, s.who).status; }},
      {"invite a member", "YYNNN",
       [](Harness& h, const Scene& s, int t) {
         return h.call("POST", "/projects/" + s.project + "/invite",
                       QJsonObject{{"email", q("new" + std::to_string(t) + "@example.org")}, {"role", "member"}}, s.who)
             .status;
       }},
      {"invite an owner", "YNNNN",
       [](Harness& h, const Scene& s, int t) {
         return h.call("POST", "/projects/" + s.project + "/invite",
                       QJsonObject{{"email", q("boss" + std::to_string(t) + "@example.org")}, {"role", "owner"}}, s.who)
             .status;
       }},
      {"cancel an invite", "YYNNN",
       [](Harness& h, const Scene& s, int t) {
         return h.call("DELETE", "/projects/" + s.project + "/invites",
                       QJsonObject{{"email", q("oz" + std::to_string(t) + "@example.org")}}, s.who)
             .status;
       }},
      {"change a role", "YNNNN",
       [](Harness& h, const Scene& s, int) {
         return h.call("POST", "/projects/" + s.project + "/role", QJsonObject{{"userId", q(s.danId)}, {"role", "reporter"}},
                       s.who)
             .status;
       }},
      {"remove a tester", "YNNNN",
       [](Harness& h, const Scene& s, int t) {
         return h.call("POST", "/projects/" + s.project + "/testers",
                       QJsonObject{{"email", q("tia" + std::to_string(t) + "@example.org")}, {"tester", false}}, s.who)
             .status;
       }},
      {"add a kesp", "YYYYN",
       [](Harness& h, const Scene& s, int) {
         return h.call("POST", "/projects/" + s.project + "/push", pushOf("w1", "who-kesp", "add"), s.who).status;
       }},
      {"edit someone else's kesp", "YYNNN",
       [](Harness& h, const Scene& s, int) {
         return h.call("POST", "/projects/" + s.project + "/push", pushOf("w2", "ann-kesp", "edit"), s.who).status;
       }},
      {"pull", "YYYYN",
       [](Harness& h, const Scene& s, int) {
         return h.call("GET", "/projects/" + s.project + "/pull?after=0", {}, s.who).status;
       }},
      {"see testers' kesps", "YYNNN",
       [](Harness& h, const Scene& s, int) {
         // A pull answers 200 to reporters and testers too, so the status alone cannot tell who
         // sees Tia's kesp. This row looks inside the reply and turns the finding into a status
         // the common check can compare: 200 if her kesp is there, 403 if it is not.
         const Reply r = h.call("GET", "/projects/" + s.project + "/pull?after=0", {}, s.who);
         if (r.status != 200) return 404;
         for (const QJsonValue& c : r.json.value("changes").toArray()) {
           if (c.toObject().value("kesp").toString() == "tia-kesp") return 200;
         }
         return 403;
       }},
      {"upload a file", "YYYYN",
       [](Harness& h, const Scene& s, int t) {
         // The path must carry the hash of the very bytes sent, so both come from the same string.
         const std::string bytes = "clip " + std::to_string(t);
         return h.put("/projects/" + s.project + "/files/" + sha256(bytes), bytes, s.who).status;
       }},
      {"download a file", "YYYYN",
       [](Harness& h, const Scene& s, int) {
         return h.call("GET", "/projects/" + s.project + "/files/" + sha256(s.file), {}, s.who).status;
       }},
  };
  for (std::size_t r = 0; r < roles.size(); ++r) {
    const int turn = static_cast<int>(r);
    const Scene scene = setUp(h, roles[r], turn);
    for (const Row& row : table) {
      // For the tester r is 3, and "YYNNN"[3] is N, so inviting a member must give 403.
      const bool allowed = row.allowed[r] == 'Y';
      // Someone outside the project is told it does not exist.
      const int refused = roles[r] == "outsider" ? 404 : 403;
      // A mismatch is reported, as in "tester may not invite a member", and the remaining rows
      // still run.
      EXPECT_EQ(row.act(h, scene, turn), allowed ? 200 : refused) << roles[r] << " may " << (allowed ? "" : "not ")
                                                                 << row.what;
    }
  }
}

// The last argument names each case after its engine, so one engine can be picked with a test
// filter.
INSTANTIATE_TEST_SUITE_P(Engines, SyncRoles, ::testing::Values("Sqlite", "Postgres"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });
