#pragma once

// What the calls of SyncService share: the call's context, the refusal that
// ends a call, and small readers of bodies and rows.

#include "SyncRoles.h"
#include "SyncService.h"

#include <QJsonArray>
#include <QJsonObject>

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace ostsync {

// Ends a call with an HTTP status and a sentence for the person; `code`, when
// set, is a machine-readable reason the board understands.
struct Refusal {
  int status;
  std::string message;
  std::string code;
};

struct User {
  std::string id;
  std::string email;
  std::string name;
};

// One change a board pushes.
struct Change {
  std::string id;    // the board's own id of the change: a retry sends it again
  std::string kesp;  // which kesp it is about
  std::string op;
  std::string data;  // the change's JSON object, kept as the board sent it
};

// Pushes to one project wait here while another push to it commits, and then
// go to the database together in one transaction: a busy project pays one
// commit (and one flush to disk) for many pushes, not one each. A waiting
// push holds no thread: the queue's own threads commit the groups and hand
// each push of a group its outcome. On an engine of several writers the
// project's next group is sent while one commits and waits in the database
// for the project's row, so that it goes on the moment that commit ends
// rather than a round trip later; otherwise one group of a project runs at
// a time.
class PushQueue {
 public:
  struct Outcome {
    QJsonArray accepted;              // [{id, seq}] in the order sent
    std::optional<Refusal> refusal;   // this push alone was refused
    std::exception_ptr failure;       // the database failed the group
  };
  explicit PushQueue(long long numbersBudget);
  // Commits what was queued, then ends its threads.
  ~PushQueue();
  PushQueue(const PushQueue&) = delete;
  PushQueue& operator=(const PushQueue&) = delete;
  // Queues the push; `done` hears its outcome once it is committed, on the
  // queue's thread that committed it.
  void push(Db& db, long long now, const std::string& project, const std::string& user, const std::string& role,
            std::vector<Change> changes, std::function<void(Outcome)> done);
  // Kesp numbers one account may take in a project a day (SyncConfig).
  const long long numbersBudget;

  struct Pending;

 private:
  struct Project {
    std::vector<std::shared_ptr<Pending>> waiting;
    bool ready = false;  // on the ready list
    int running = 0;     // groups being committed
    Db* db = nullptr;
  };
  // Commits a group of the project's pushes; called with `lock` held.
  void commitAll(const std::string& project, std::unique_lock<std::mutex>& lock);
  // Puts the project on the ready list when a group of it may start; under `mutex_`.
  void mayStart(const std::string& project, Project& q);
  void serve();
  std::mutex mutex_;
  std::condition_variable ready_;
  std::map<std::string, Project> projects_;
  std::deque<std::string> readyProjects_;  // projects with pushes and no thread yet
  bool ending_ = false;
  std::vector<std::thread> threads_;
};

// The uploads under way in this process, by account. Their bytes are on the
// disk too, so they count against the account's cap as the charged ones do.
// An upload's share goes in the same step as its file's charge is
// committed, and whoever judges an account's room counts its charged bytes
// and its uploads under way both before that step or both after it: no
// upload counts twice (charged and still under way), nor not at all.
class UploadsUnderWay : public std::enable_shared_from_this<UploadsUnderWay> {
 public:
  // Accounts share a few locks: one each would only cost memory.
  static constexpr std::size_t kStripes = 64;
  // How many charges had ended on each stripe, taken before an account's
  // charged bytes are read.
  using Marks = std::array<unsigned long long, kStripes>;
  Marks marks() const;
  // Holds `user`'s charges back for the caller, once none is under way.
  // `*stale`: the charged bytes read after `marks` may have missed a charge
  // whose share is gone, or counted one whose share is still there; read
  // them again while this is held. Throws the refusal when charges stay
  // under way too long.
  std::unique_lock<std::mutex> still(const std::string& user, const Marks& marks, bool* stale);
  // Takes `bytes` of `user`'s room (the caller judged they fit, with
  // still() held). Nothing once `user` has `most` uploads under way.
  std::shared_ptr<UploadShare> take(const std::string& user, long long bytes, int most);
  // `user`'s uploads under way and their bytes; with still() held.
  std::pair<int, long long> underWay(const std::string& user);
  // Runs `commit`, which commits a file's charge to `user`, and lets
  // `share` go in the same step once it committed.
  void charge(const std::string& user, const std::shared_ptr<UploadShare>& share, const std::function<void()>& commit);

 private:
  friend class UploadShare;
  struct Stripe {
    std::mutex mutex;
    std::condition_variable idle;                // no charge under way
    int charging = 0;                            // under `mutex`
    std::atomic<unsigned long long> charged{0};  // charges ended, moved on under `mutex`
  };
  struct Account {
    int uploads = 0;
    long long bytes = 0;
  };
  Stripe& stripeOf(const std::string& user);
  // Lets the share's bytes go; `whole`: its upload too.
  void release(UploadShare& share, bool whole);
  std::array<Stripe, kStripes> stripes_;
  std::mutex mutex_;
  std::map<std::string, Account> accounts_;
};

// An admitted upload's share of its account's cap; the bytes go when its
// file is charged or when the last copy goes, and the upload with the last
// copy.
class UploadShare {
 public:
  UploadShare(std::shared_ptr<UploadsUnderWay> all, std::string user, long long bytes)
      : all_(std::move(all)), user_(std::move(user)), bytes_(bytes) {}
  ~UploadShare() { all_->release(*this, true); }
  UploadShare(const UploadShare&) = delete;
  UploadShare& operator=(const UploadShare&) = delete;

 private:
  friend class UploadsUnderWay;
  std::shared_ptr<UploadsUnderWay> all_;
  std::string user_;
  long long bytes_;  // under UploadsUnderWay::mutex_
};

struct Call {
  Db& db;
  FileStore& files;
  Mailer& mailer;
  const SyncConfig& config;
  const SyncRequest& request;
  std::vector<std::string> segments;  // the path's segments, decoded
  QJsonObject body;                   // a JSON body's object
  User user;                          // set for signed-in calls
  PushQueue& pushes;
  UploadsUnderWay& uploads;

  long long now() const { return config.now(); }
  void log(const std::string& line) const {
    if (config.log) config.log(line);
  }
};

// UTF-8 without a NUL: text every engine keeps as it came.
bool isCleanText(std::string_view text);
// The length of the longest start of `text` of at most `most` bytes that
// ends between two UTF-8 characters.
std::size_t utf8Cut(std::string_view text, std::size_t most);
// Holds a line break or another control character.
bool hasControl(const std::string& text);

// Body readers: the value when the key holds that type, else nothing; a
// text holding a NUL is refused (400).
std::optional<std::string> textField(const QJsonObject& o, const char* key);
std::optional<bool> boolField(const QJsonObject& o, const char* key);
// A required text of 1..max characters after trimming blanks, else the refusal.
std::string requiredText(const QJsonObject& o, const char* key, std::size_t max, const char* missing);
// A mail address from the body, trimmed and in lower case, else 400.
std::string requiredEmail(const QJsonObject& o, const char* key);

QByteArray toJson(const QJsonObject& o);
QString qs(const std::string& s);
std::string isoTime(long long ms);

// The signed-in user of the call's bearer token; 401 without one.
User signedInUser(DbConnection& c, const Call& call);
// The user's role in a project. A project the user is not in is answered as
// one that does not exist, so ids cannot be probed.
std::string roleIn(DbConnection& c, const std::string& project, const std::string& user);
// roleIn, then 403 unless the role allows `what`.
std::string requireRole(DbConnection& c, const std::string& project, const std::string& user, Can what);
// signedInUser and requireRole in one look-up, for the board's frequent
// calls: sets call.user and returns the role; 401, 404 and 403 as those two.
std::string signedInMember(DbConnection& c, Call& call, const std::string& project, Can what);
// The same, with `also` sent in the same round trip: a read, since it runs
// whether or not the call may go on, that needs nothing of the caller
// (call.user is set by the look-up); `also`'s rows, once the call may go on.
DbRows signedInMember(DbConnection& c, Call& call, const std::string& project, Can what, const DbStatement& also,
                      std::string* role = nullptr);
// Counts one use of a limited action; 429 with `refusal` past `limit`
// within the hour.
void countRate(DbConnection& c, const std::string& key, int limit, long long now, const char* refusal = nullptr);

// Files no change names any more. A change names a file by
// "sync-file:<hash>:<name>" anywhere in its data.
void addNamedFiles(std::string_view data, std::set<std::string>& into);
// Takes out of `project` each file that no change of it names and that it
// took in before `before` or that is among `also`; the hashes taken out.
std::vector<std::string> forgetUnnamedFiles(DbConnection& c, const std::string& project, long long before,
                                            const std::set<std::string>& also);
// Of `hashes`, forgets each file that no project holds any more, and what
// any account was charged for it; the hashes the store may then let go.
std::vector<std::string> dropUnheldFiles(DbConnection& c, const std::set<std::string>& hashes);
// Once that has committed: removes from the store each of `hashes` that
// the database does not know again by now (uploaded anew meanwhile).
void removeStoredFiles(const Call& call, const std::vector<std::string>& hashes);

// The calls. Each reads `call` and returns the reply object, or throws a
// Refusal (or a DbError, which the service answers itself).
QJsonObject authStart(Call& call);
QJsonObject authFinish(Call& call);
QJsonObject getMe(Call& call);
QJsonObject postMe(Call& call);
QJsonObject joinInvite(Call& call);
QJsonObject deleteAccount(Call& call);
QJsonObject createProject(Call& call);
// The projects the signed-in person is in: [{id, name, role, feedback}].
QJsonObject listProjects(Call& call);
QJsonObject getProject(Call& call, const std::string& id);
QJsonObject inviteToProject(Call& call, const std::string& id);
QJsonObject cancelInvite(Call& call, const std::string& id);
QJsonObject removeTester(Call& call, const std::string& id);
QJsonObject changeRole(Call& call, const std::string& id);
// Checks the push (throws the refusal) and queues it; `done` hears its
// outcome once it is committed.
void pushChanges(Call& call, const std::string& id, std::function<void(PushQueue::Outcome)> done);
SyncReply pullChanges(Call& call, const std::string& id);
QJsonObject reserveNumbers(Call& call, const std::string& id);
QJsonObject askFiles(Call& call, const std::string& id);
QJsonObject uploadFile(Call& call, const std::string& id, const std::string& hash);
// An upload judged by its head: signed in and allowed to add (else throws
// the refusal); what its account is charged for already.
struct UploadAccount {
  long long used = 0;    // bytes charged
  bool charged = false;  // this file among them
};
UploadAccount admitUpload(Call& call, const std::string& id, const std::string& hash);
// What the signed-in account of `call` is charged for already, read again.
UploadAccount chargedTo(Call& call, const std::string& hash);
// The refusal of a file past the account's cap, with the code boards know.
Refusal filesFull();
// Answers with the file itself.
SyncReply downloadFile(Call& call, const std::string& id, const std::string& hash);
// Answers with several of the project's files (`hashes`, at most 1000): for
// each, in the order asked, a line "<hash> <size>" and then its bytes. Files
// the project does not hold, and those past the reply's room, are left out.
SyncReply downloadFiles(Call& call, const std::string& id);

}  // namespace ostsync
