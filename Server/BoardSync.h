#pragma once

// The board's sync with the sync service. Every shared project (its
// board.json holds "sync": {"shared": true, "project": <the service's id>})
// is synced in the background with the account the application wrote to
// "cloud.json" in the data folder:
//
// - What changed locally is found by comparing each kesp with what the
//   service last had of it (a hash per field and per activity entry), and
//   queued as changes in "sync.json" in the project's notes folder, in the
//   same write that moves the comparison on, so a change is queued exactly
//   once and survives a stop, a kill or a service that does not answer.
// - Pictures and clips go up once by their hash; the queue then goes up and
//   leaves the file only when the service acknowledged it. A change sent
//   again after a kill carries its id again, and the service keeps it once.
// - What others changed comes down after the project's cursor. Activity
//   entries are appended, never lost; a field takes the service's order,
//   the later writer winning, and a value that loses is kept in the kesp's
//   activity. Lists people add to (captures, proofs) go together item by
//   item, and an item removed on one board stays removed on every board.
// - A kesp that left the project (deleted, or moved to another) is deleted
//   for everyone, unless another board changed it without having seen the
//   delete (before or after it): that change keeps it, in either order.
// - New kesps take numbers the service set aside for this board, so kesps
//   made on two boards, even offline, never share a number.
// - A change the service refuses for good is taken back: the kesp becomes
//   what the service has, and the words that did not go stay in its activity.
// - Kesps kept local never leave this machine.

#include "Board.h"
#include "SyncClient.h"

#include <QJsonObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

// The account the application wrote to "cloud.json" in the data folder,
// when it belongs to the sync address the board was given.
struct SyncAccount {
  QString url;
  QString token;
  QString id;
};
// The account, or nothing with `why` ("sync is off", "not signed in", ...).
std::optional<SyncAccount> readSyncAccount(const QString& dataFolder, QString* why);

class BoardSync {
 public:
  explicit BoardSync(Board& board);
  ~BoardSync();
  BoardSync(const BoardSync&) = delete;
  BoardSync& operator=(const BoardSync&) = delete;

  void start();
  void stop();

  // The sync state of every shared project: {"projects": {id: {...}}}.
  QJsonObject stateReply();
  // Syncs one project (or all) at once and waits for it, up to `bound`;
  // then the state as stateReply gives it.
  QJsonObject syncNow(const std::optional<QString>& project, std::chrono::milliseconds bound);
  // Something changed on the board: sync soon.
  void wake();
  // A project was just shared as the service's `cloud`: a block of kesp
  // numbers is asked for at once, so that kesps made here from now on never
  // take a number another board gives out. Waits at most kNumbersWait for a
  // round that runs; true when the block is here.
  bool reserveNumbers(const QString& id, const QString& cloud);
  static constexpr std::chrono::milliseconds kNumbersWait{5000};

  // How long the board waits between syncs, and at most after failures.
  // An idle board asks the service once per project per interval; the
  // tests that count its calls set a longer one
  // (OSTREVIN_BOARD_SYNC_SECONDS).
  static constexpr std::chrono::milliseconds kInterval{2000};
  static constexpr std::chrono::milliseconds kLongestWait{60000};
  static std::chrono::milliseconds interval();

  // While one lives, what this thread changes on the board is the sync's
  // own doing (taken in from the service): it waits for the next round
  // rather than wake one, since each such change waking another round would
  // keep an idle board from ever resting. The sync thread and the threads a
  // round starts hold one.
  class OwnChanges {
   public:
    OwnChanges();
    ~OwnChanges();
    OwnChanges(const OwnChanges&) = delete;
    OwnChanges& operator=(const OwnChanges&) = delete;
    static bool active();
  };

  struct State {
    bool shared = true;
    QString lastPush, lastPull;
    qint64 pending = 0;
    QString error;
    bool online = true;
    bool syncing = false;
    bool limited = false;
    QString code;
    qint64 filesWaiting = 0;
    std::optional<qint64> filesCap;
    QJsonObject toJson() const;
    // What the board window shows of it, without the times.
    QJsonObject shown() const;
  };

 private:
  void run();
  void syncAll(const std::optional<QString>& only);
  // One round of one project; true when its kesps were looked at (`look`).
  bool syncProject(const QString& id, const QString& cloud, const SyncClient& client, State& state, bool look,
                   const std::function<void(const State&)>& progress);

  Board& board_;
  std::thread thread_;
  // Held through each project's round, and by reserveNumbers: one writer of
  // a project's sync journal at a time.
  std::timed_mutex roundMutex_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  bool stopping_ = false;
  bool woken_ = false;
  std::optional<QString> nowFor_;  // a sync-now asked for this project ("" for all)
  std::uint64_t rounds_ = 0;       // finished rounds
  bool inRound_ = false;
  int failures_ = 0;
  bool nothingShared_ = false;  // the last round found no shared project
  std::map<QString, State> states_;
  std::uint64_t listener_ = 0;
  // Changes on the board so far, and how many each project's last look at
  // its kesps had seen: an idle board does not read every kesp each round.
  // It starts at 1, so the first round of each project looks.
  std::atomic<std::uint64_t> changes_{1};
  std::map<QString, std::uint64_t> looked_;  // the sync thread's own
};
