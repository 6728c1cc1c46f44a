#include "board/model/BoardModel.h"
#include "board/model/BoardSharedTexts.h"
#include "platform/WorkPool.h"
#include "records/BoardRecordsBytes.h"
#include "records/HeapTrim.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QScopeGuard>
#include <QRegularExpression>

#include <QThread>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <memory>
#include <mutex>
#include <vector>

namespace {

const QString kAll = QStringLiteral("all");
constexpr platform::Millis kTrimDelay{1000};
const QString kNoSuchProject = QStringLiteral("No project %1 on this board");

// Counts the outstanding parts of one refresh; the last to end finishes it.
struct RefreshGroup {
  int pending = 0;
  std::function<void()> finish;
  void enter() { ++pending; }
  void leave() {
    if (--pending == 0 && finish) {
      auto f = std::move(finish);
      finish = nullptr;
      f();
    }
  }
};

std::optional<qint64> wholeNumber(const QString& key) {
  static const QRegularExpression decimal(QStringLiteral("\\A[+-]?[0-9]+\\z"));
  if (!decimal.match(key).hasMatch()) return std::nullopt;
  bool ok = false;
  const qint64 n = key.toLongLong(&ok);
  return ok ? std::optional<qint64>(n) : std::nullopt;
}

// Lists of this many kesps or more are read by several threads at once.
constexpr qsizetype kNotesPerReader = 2000;
constexpr int kMostReaders = 4;

// A block each reader of a long list takes after its kesps (see
// ParsedList::marks). Large enough that no hole left by the read fits it, so
// it comes from the top of the reader's heap; small enough for the heap to
// serve it rather than a mapping of its own. Only its first page is touched.
constexpr size_t kListMarkBytes = 96 * 1024;

class ListMarks {
 public:
  explicit ListMarks(size_t readers) : blocks_(readers, nullptr) {}
  ~ListMarks() {
    for (void* b : blocks_) std::free(b);
  }
  ListMarks(const ListMarks&) = delete;
  ListMarks& operator=(const ListMarks&) = delete;
  void take(size_t reader) { blocks_[reader] = std::malloc(kListMarkBytes); }
  // A block the reader took itself.
  void hold(size_t reader, void* block) { blocks_[reader] = block; }

 private:
  std::vector<void*> blocks_;
};

// Reads `count` kesps with up to four threads for a long list, in order,
// kesps without a number left out: `readAt(i, me, kesp)` reads the i-th into
// `kesp` (left empty for an object that is no kesp), false when it is not
// an object. Nothing when one of them is not.
template <class ReadAt>
std::optional<QList<BNote>> readKesps(qsizetype count, const ReadAt& readAt,
                                      std::shared_ptr<const void>* marks = nullptr) {
  const std::optional<QString>& me = BAuthor::meId();
  // Each kesp is read into its own place, so that the readers never meet;
  // the places of kesps without a number are left out afterwards.
  QList<BNote> notes(count);
  std::vector<char> read(static_cast<size_t>(count), 0);
  std::atomic<bool> failed = false;
  BNote* const places = notes.data();  // detached once, before the readers start
  std::shared_ptr<ListMarks> marked;
  const auto readRange = [&](int reader, qsizetype from, qsizetype to) {
    const auto mark = qScopeGuard([&] {
      if (marked) marked->take(static_cast<size_t>(reader));
    });
    BoardSharedTexts shared;
    for (qsizetype i = from; i < to && !failed; ++i) {
      std::optional<BNote> n;
      if (!readAt(i, me, n)) {
        failed = true;
        return;
      }
      if (n) {
        shared.share(*n);
        places[i] = std::move(*n);
        read[static_cast<size_t>(i)] = 1;
      }
    }
  };
  const int readers = static_cast<int>(
      std::clamp<qsizetype>(count / kNotesPerReader, 1, std::min(kMostReaders, std::max(1, QThread::idealThreadCount()))));
  if (marks && count >= kNotesPerReader) marked = std::make_shared<ListMarks>(static_cast<size_t>(readers));
  const qsizetype step = (count + readers - 1) / readers;
  if (readers == 1) {
    readRange(0, 0, count);
  } else {
    // Every part on the kept readers, the asking thread's own too: which
    // thread asks changes from list to list.
    std::latch read(readers);
    for (int r = 0; r < readers; ++r)
      platform::readerPool(kMostReaders).start([&, r] {
        readRange(r, r * step, std::min(count, (r + 1) * step));
        read.count_down();
      });
    read.wait();
  }
  if (failed) return std::nullopt;
  if (marks) *marks = std::move(marked);
  if (std::find(read.begin(), read.end(), 0) != read.end()) {
    qsizetype kept = 0;
    for (qsizetype i = 0; i < count; ++i)
      if (read[static_cast<size_t>(i)]) {
        if (kept != i) places[kept] = std::move(places[i]);
        ++kept;
      }
    notes.resize(kept);
  }
  return notes;
}

QList<BNote> readNotes(const QJsonObject& reply) {
  const auto list = BRead::objectList(reply.value(QStringLiteral("notes")));
  if (!list) return {};
  return readKesps(list->size(),
                   [&](qsizetype i, const std::optional<QString>& me, std::optional<BNote>& n) {
                     n = BNote::parse(list->at(i), me);
                     return true;
                   })
      .value_or(QList<BNote>{});
}

}  // namespace

// Named rather than in the file's own namespace: a streamed list's state
// (BoardListStream::State) holds one.
namespace boardlistbytes {

// A list reply's bytes in parts: the reply with its "notes" list emptied,
// and where each kesp of that list lies. Each part then reads as it reads
// inside the whole. Nothing when the reply is not plainly one object with
// one list of objects under "notes" (it is then read whole).
struct ListBytesParts {
  QByteArray rest;
  QList<std::pair<qsizetype, qsizetype>> kesps;  // from, length
};

// Nesting past this is left to the whole read, whose depth limit counts the
// reply's own two levels too.
constexpr int kListBytesDeepest = 512;

// Finds the kesps of a list reply in its bytes, also while they arrive: it
// goes on from where it stopped each time more bytes are there, a kesp
// found once all of its bytes are in.
class ListBytesSplit {
 public:
  enum class Scan {
    more,   // all there is was read; the rest is to come
    whole,  // a plain list, read to its end
    not_,   // not plainly one object with one list of objects under "notes"
  };

  // Goes on over the first `have` bytes of `body` (the same place each
  // call, only longer); `whole` when no more will come. Each kesp of the
  // list, once its bytes are in, goes to `found(from, length)`, in order.
  template <class Found>
  Scan scan(const char* body, qsizetype have, bool whole, const Found& found) {
    if (state_ == Scan::not_ || (state_ == Scan::whole && have == n_)) return state_;
    b_ = body;
    n_ = have;
    // A part that did not end within the bytes there were is tried again
    // from its start once twice as many of its bytes are in, so that a long
    // part is not read over and over as it arrives.
    if (!whole && n_ < retryAt_) return Scan::more;
    while (phase_ != Phase::end) {
      const qsizetype at = i_;
      short_ = false;
      if (step(found)) continue;
      i_ = at;
      if (!short_ || whole) return state_ = Scan::not_;
      retryAt_ = at + 2 * (n_ - at);
      return Scan::more;
    }
    space();
    if (i_ < n_) return state_ = Scan::not_;  // something after the reply
    if (!whole) return Scan::more;
    return state_ = listFrom_ >= 0 ? Scan::whole : Scan::not_;
  }

  // The reply with its list emptied, once read whole.
  QByteArray rest() const {
    return QByteArray(b_, listFrom_) + "[]" + QByteArray(b_ + listTo_, n_ - listTo_);
  }

  static std::optional<ListBytesParts> split(const QByteArray& body) {
    ListBytesParts parts;
    ListBytesSplit split;
    const auto found = [&](qsizetype from, qsizetype length) { parts.kesps.append({from, length}); };
    if (split.scan(body.constData(), body.size(), true, found) != Scan::whole) return std::nullopt;
    parts.rest = split.rest();
    return parts;
  }

 private:
  enum class Phase { open, member, afterMember, kesp, afterKesp, end };

  // One part of the reply; true when it was read, and only then is
  // anything of it kept. A part that fails sets `short_` when it ran out of
  // bytes rather than met a wrong one.
  template <class Found>
  bool step(const Found& found) {
    space();
    switch (phase_) {
      case Phase::open:
        if (!take('{')) return false;
        space();
        if (i_ >= n_) return short_ = true, false;
        if (b_[i_] == '}') {
          ++i_;
          phase_ = Phase::end;
        } else {
          phase_ = Phase::member;
        }
        return true;
      case Phase::member: {
        const qsizetype keyFrom = i_;
        if (!string()) return false;
        const QByteArrayView key(b_ + keyFrom + 1, i_ - keyFrom - 2);
        // A key written with escapes might name "notes" too.
        if (key.contains('\\')) return false;
        space();
        if (!take(':')) return false;
        space();
        if (key == "notes") {
          if (listFrom_ >= 0) return false;  // a second list: the whole read decides which holds
          const qsizetype from = i_;
          if (!take('[')) return false;
          space();
          if (i_ >= n_) return short_ = true, false;
          listFrom_ = from;
          if (b_[i_] == ']') {
            ++i_;
            listTo_ = i_;
            phase_ = Phase::afterMember;
          } else {
            phase_ = Phase::kesp;
          }
          return true;
        }
        if (!value()) return false;
        phase_ = Phase::afterMember;
        return true;
      }
      case Phase::afterMember:
        if (take('}')) {
          phase_ = Phase::end;
          return true;
        }
        if (!take(',')) return false;
        phase_ = Phase::member;
        return true;
      case Phase::kesp: {
        if (i_ >= n_) return short_ = true, false;
        if (b_[i_] != '{') return false;
        const qsizetype from = i_;
        if (!value()) return false;
        found(from, i_ - from);
        phase_ = Phase::afterKesp;
        return true;
      }
      case Phase::afterKesp:
        if (take(']')) {
          listTo_ = i_;
          phase_ = Phase::afterMember;
          return true;
        }
        if (!take(',')) return false;
        phase_ = Phase::kesp;
        return true;
      case Phase::end:
        return true;
    }
    return false;
  }

  void space() {
    while (i_ < n_ && (b_[i_] == ' ' || b_[i_] == '\t' || b_[i_] == '\n' || b_[i_] == '\r')) ++i_;
  }
  bool take(char c) {
    if (i_ >= n_) return short_ = true, false;
    if (b_[i_] != c) return false;
    ++i_;
    return true;
  }
  // A string, quotes included; its escapes are only stepped over. Its end
  // is the first quote after an even run of backslashes (none included).
  bool string() {
    if (!take('"')) return false;
    while (i_ < n_) {
      const void* quote = std::memchr(b_ + i_, '"', static_cast<size_t>(n_ - i_));
      if (!quote) break;
      const qsizetype at = static_cast<const char*>(quote) - b_;
      qsizetype slashes = 0;
      while (at - 1 - slashes >= i_ && b_[at - 1 - slashes] == '\\') ++slashes;
      i_ = at + 1;
      if (slashes % 2 == 0) return true;
    }
    i_ = n_;
    short_ = true;
    return false;
  }
  // Any value, stepped over by its brackets and strings alone: what it
  // holds is read, and checked, by the JSON reader afterwards.
  bool value() {
    std::vector<char>& open = open_;
    open.clear();
    do {
      if (i_ >= n_) return short_ = true, false;
      const char c = b_[i_];
      if (c == '"') {
        if (!string()) return false;
        continue;
      }
      ++i_;
      if (c == '{' || c == '[') {
        open.push_back(c == '{' ? '}' : ']');
        if (open.size() > kListBytesDeepest) return false;
      } else if (c == '}' || c == ']') {
        if (open.empty() || open.back() != c) return false;
        open.pop_back();
      } else if (open.empty()) {
        // A number, true, false or null: up to what ends it (which, at the
        // end of what came, may be still to come).
        while (i_ < n_ && !std::strchr(",}] \t\r\n", b_[i_])) ++i_;
        if (i_ >= n_) return short_ = true, false;
      }
    } while (!open.empty());
    return true;
  }

  const char* b_ = nullptr;
  qsizetype n_ = 0;
  qsizetype i_ = 0;
  Phase phase_ = Phase::open;
  Scan state_ = Scan::more;
  bool short_ = false;
  qsizetype retryAt_ = 0;
  qsizetype listFrom_ = -1, listTo_ = -1;
  std::vector<char> open_;  // the brackets open in `value`, kept between values
};

}  // namespace boardlistbytes

namespace {

using boardlistbytes::ListBytesSplit;

// Reads the kesp of `length` bytes at `from` into `n` (left empty for an
// object that is no kesp); false when it is not an object.
bool readKespAt(const char* bytes, qsizetype from, qsizetype length, const std::optional<QString>& me,
                std::optional<BNote>& n) {
  BNote kesp;
  switch (readKespBytes(QByteArrayView(bytes + from, length), me, kesp.edit())) {
    case KespBytesRead::kesp:
      n = std::move(kesp);
      return true;
    case KespBytesRead::notKesp:
      return true;
    case KespBytesRead::unsure:
      break;
  }
  QJsonParseError error{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromRawData(bytes + from, length), &error);
  if (error.error != QJsonParseError::NoError || !doc.isObject()) return false;
  n = BNote::parse(doc.object(), me);
  return true;
}

// The kesps of a streamed list are read in runs of this many, each run by
// one reader as soon as its last kesp is in.
constexpr qsizetype kKespsPerRun = 400;
// The heap a kesp's read takes, against its bytes in the list (at 10,000
// kesps, 7.9 MB for 6.4 MB): a little under, so that what is made ready is
// all used, and none is left written and free at the top of a reader's heap.
constexpr double kHeapPerKespByte = 1.15;

}  // namespace

BoardModel::ParsedList BoardModel::parseList(const Result<QJsonObject>& list,
                                             const std::optional<Result<QJsonObject>>& matches, bool filtered) {
  ParsedList out;
  if (filtered && matches && matches->ok()) out.matches = matchesOf(matches->value()).value_or(QSet<qint64>{});
  if (!list.ok()) return out;
  out.listOk = true;
  const QJsonObject& r = list.value();
  for (const QJsonObject& v : BRead::objectList(r.value(QStringLiteral("views"))).value_or(QList<QJsonObject>{})) {
    const QJsonValue name = v.value(QStringLiteral("name"));
    if (!name.isString()) continue;
    const QJsonValue query = v.value(QStringLiteral("query"));
    out.views.append(BSavedView{name.toString(), query.isString() ? query.toString() : QString()});
  }
  out.notes = readNotes(r);
  const QJsonValue batches = r.value(QStringLiteral("batchOf"));
  if (batches.isObject()) {
    const QJsonObject o = batches.toObject();
    for (auto it = o.begin(); it != o.end(); ++it) {
      const auto n = wholeNumber(it.key());
      if (n && it.value().isString()) out.batchOf.insert(*n, it.value().toString());
    }
  }
  out.tags = BRead::stringList(r.value(QStringLiteral("tags")));
  const QJsonValue game = r.value(QStringLiteral("game"));
  out.game = game.isString() ? game.toString() : QString();
  return out;
}

BoardModel::ParsedList BoardModel::parseListReply(const QString& path, const BoardClient::Reply& list,
                                                  const std::optional<Result<QJsonObject>>& matches, bool filtered,
                                                  BoardListStream* streamed) {
  if (const auto* read = std::get_if<Result<QJsonObject>>(&list)) return parseList(*read, matches, filtered);
  const API::Outcome& outcome = std::get<API::Outcome>(list);
  // The reply without its kesps is read as the whole would be, its error
  // and status rules included; then each kesp alone, several at a time, in
  // place of one tree of the whole reply read on one thread.
  const auto withRest = [&](const QByteArray& rest) {
    API::Outcome restOnly = outcome;
    restOnly.body = rest;
    return parseList(API::readReply(path, restOnly), matches, filtered);
  };
  // Read while it arrived: only the reply's rest is left to read.
  if (auto early = streamed ? streamed->take(outcome.body) : std::nullopt) {
    ParsedList out = withRest(early->rest);
    if (!out.listOk) return out;
    out.notes = std::move(early->notes);
    out.marks = std::move(early->marks);
    return out;
  }
  if (auto parts = ListBytesSplit::split(outcome.body)) {
    ParsedList out = withRest(parts->rest);
    if (!out.listOk) return out;
    const char* const bytes = outcome.body.constData();
    const auto readAt = [&](qsizetype i, const std::optional<QString>& me, std::optional<BNote>& n) {
      const auto [from, length] = parts->kesps[i];
      return readKespAt(bytes, from, length, me, n);
    };
    auto notes = readKesps(parts->kesps.size(), readAt, &out.marks);
    if (notes) {
      out.notes = std::move(*notes);
      return out;
    }
  }
  return parseList(API::readReply(path, outcome), matches, filtered);
}

// What a streamed list shares between the thread its bytes arrive on, the
// readers of its runs and the thread that takes the result.
struct BoardListStream::State {
  struct Run {
    QList<BNote> notes;
    bool failed = false;
    void* mark = nullptr;
  };
  std::optional<QString> me;
  ListBytesSplit split;
  ListBytesSplit::Scan scanned = ListBytesSplit::Scan::more;
  const char* body = nullptr;
  qsizetype have = 0;
  std::shared_ptr<const void> memory;  // the bytes, kept while a reader may read them
  QList<std::pair<qsizetype, qsizetype>> found;  // kesps found, not yet handed to a reader
  qsizetype kesps = 0;
  std::vector<std::shared_ptr<Run>> runs;
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;

  // Hands the kesps found so far to a reader.
  void startRun() {
    if (found.isEmpty()) return;
    auto run = std::make_shared<Run>();
    runs.push_back(run);
    {
      std::lock_guard lock(mutex);
      ++running;
    }
    // The reader holds the bytes and this state: a reply dropped before its
    // end does not free them under it.
    platform::readerPool(kMostReaders).start([this, keep = memory, run, kesps = std::exchange(found, {}),
                                              bytes = body, me = me] {
      // What the run's kesps take in the heap, about this many times their
      // bytes, made ready at once rather than page by page.
      qsizetype runBytes = 0;
      for (const auto& k : kesps) runBytes += k.second;
      BoardMemory::readyHeap(static_cast<size_t>(static_cast<double>(runBytes) * kHeapPerKespByte));
      BoardSharedTexts shared;
      for (const auto& [from, length] : kesps) {
        std::optional<BNote> n;
        if (!readKespAt(bytes, from, length, me, n)) {
          run->failed = true;
          break;
        }
        if (n) {
          shared.share(*n);
          run->notes.append(std::move(*n));
        }
      }
      // See ParsedList::marks.
      run->mark = std::malloc(kListMarkBytes);
      std::lock_guard lock(mutex);
      if (--running == 0) ended.notify_all();
    });
  }

  void waitForRuns() {
    std::unique_lock lock(mutex);
    ended.wait(lock, [&] { return running == 0; });
  }
};

BoardListStream::BoardListStream(std::optional<QString> me) : s_(std::make_shared<State>()) { s_->me = std::move(me); }

BoardListStream::~BoardListStream() {
  // Its readers point into this state.
  s_->waitForRuns();
  for (const auto& run : s_->runs) std::free(run->mark);
}

void BoardListStream::arrived(const char* body, qsizetype have, qsizetype length,
                              const std::shared_ptr<const void>& memory) {
  State& s = *s_;
  if (s.body && s.body != body) s.scanned = ListBytesSplit::Scan::not_;  // not the bytes it began with
  if (s.scanned != ListBytesSplit::Scan::more) return;
  if (!s.memory) s.memory = memory;
  s.body = body;
  s.have = have;
  s.scanned = s.split.scan(body, have, have >= length, [&](qsizetype from, qsizetype size) {
    s.found.append({from, size});
    ++s.kesps;
    if (s.found.size() >= kKespsPerRun) s.startRun();
  });
  if (s.scanned == ListBytesSplit::Scan::whole) s.startRun();
}

std::optional<BoardListStream::Read> BoardListStream::take(const QByteArray& body) {
  State& s = *s_;
  s.waitForRuns();
  if (s.scanned != ListBytesSplit::Scan::whole || s.body != body.constData() || s.have != body.size())
    return std::nullopt;
  Read read;
  read.rest = s.split.rest();
  read.notes.reserve(s.kesps);
  auto marks = std::make_shared<ListMarks>(s.runs.size());
  for (size_t r = 0; r < s.runs.size(); ++r) {
    State::Run& run = *s.runs[r];
    marks->hold(r, std::exchange(run.mark, nullptr));
    if (run.failed) return std::nullopt;
    for (BNote& n : run.notes) read.notes.append(std::move(n));
    run.notes = {};
  }
  if (s.kesps >= kNotesPerReader) read.marks = std::move(marks);
  return read;
}

std::optional<QSet<qint64>> BoardModel::matchesOf(const QJsonObject& reply) {
  QSet<qint64> ids;
  const auto take = [&](const QJsonValue& id) {
    if (const auto n = id.isDouble() ? BRead::integer(id) : std::nullopt) ids.insert(*n);
  };
  if (const QJsonValue numbers = reply.value(QStringLiteral("ids")); numbers.isArray()) {
    const QJsonArray list = numbers.toArray();
    ids.reserve(list.size());
    for (const QJsonValue& id : list) take(id);
    return ids;
  }
  // A board that answers a match request with the kesps themselves.
  const QJsonValue notes = reply.value(QStringLiteral("notes"));
  if (!notes.isArray()) return std::nullopt;
  for (const QJsonValue& entry : notes.toArray()) take(entry.toObject().value(QStringLiteral("id")));
  return ids;
}

void BoardModel::refresh(std::function<void()> then, bool withList) {
  busy_ = true;
  lastRefresh_ = platform::Scheduler::shared().now();
  QPointer<BoardModel> self(this);
  auto group = std::make_shared<RefreshGroup>();
  group->finish = [self, then = std::move(then)] {
    if (self) {
      self->busy_ = false;
      if (self->again_) {
        self->again_ = false;
        self->refresh();
      } else {
        self->catchUpEvents();
      }
    }
    if (then) then();
  };
  group->enter();  // the project list
  const bool single = isSingleProject();
  if (single && withList) {
    group->enter();
    loadList([group] { group->leave(); });
  }
  const bool listsDue = !single;
  deps_.client->call(
      QStringLiteral("/__notes/projects"), {}, std::nullopt, kListTimeout,
      [self, group, listsDue](const Result<QJsonObject>& r) {
        if (!self) return group->leave();
        BoardModel& m = *self;
        if (!r.ok()) {
          const platform::Millis since = platform::Scheduler::shared().now() - m.started_;
          const bool starting = since < kStartingGrace || (m.deps_.boardStarting && m.deps_.boardStarting());
          const Server next = starting ? Server::starting() : Server::down(r.error().message);
          if (!(next == m.server_)) m.setServer(next);
          return group->leave();
        }
        const QJsonObject& reply = r.value();
        QList<BProject> projects;
        for (const QJsonObject& o :
             BRead::objectList(reply.value(QStringLiteral("projects"))).value_or(QList<QJsonObject>{}))
          if (auto p = BProject::parse(o)) projects.append(std::move(*p));
        const QJsonValue def = reply.value(QStringLiteral("default"));
        m.defaultProject_ = def.isString() ? std::optional<QString>(def.toString()) : std::nullopt;
        // What the board has to tell the person about its data (a project
        // list it recovered), once in this program's run. Models run on the
        // interface thread alone.
        static QString noticeShown;
        if (const QString notice = reply.value(QStringLiteral("notice")).toString();
            !notice.isEmpty() && notice != noticeShown) {
          noticeShown = notice;
          m.toast(notice);
        }
        if (projects != m.projects_) m.setProjects(projects);
        if (!(m.server_ == Server::ok())) m.setServer(Server::ok());

        bool due = listsDue;
        const auto hasId = [&](const QString& id) {
          return std::any_of(m.projects_.begin(), m.projects_.end(), [&](const BProject& p) { return p.id == id; });
        };
        // A project the board now knows under a new id.
        if (m.isSingleProject() && !hasId(*m.projectId_)) {
          const QString old = *m.projectId_;
          for (const BProject& p : m.projects_) {
            if (p.aliases.contains(old)) {
              m.setProjectId(p.id);
              moveSaved(old, p.id);
              m.setLoaded(false);
              m.loadFilter();
              due = true;
              break;
            }
          }
        }
        if (!(m.projectId_ && (*m.projectId_ == kAll || hasId(*m.projectId_)))) {
          // A project asked for by name (a board link, a remembered one)
          // that the board does not hold: said, as the board shows another.
          if (m.isSingleProject()) m.toast(kNoSuchProject.arg(*m.projectId_));
          QString chosen = kAll;
          if (m.defaultProject_ && hasId(*m.defaultProject_)) chosen = *m.defaultProject_;
          else if (!m.projects_.isEmpty()) chosen = m.projects_.first().id;
          m.setProjectId(chosen);
          m.setLoaded(false);
          m.loadFilter();
          due = true;
        }
        if (due) {
          group->enter();
          m.loadList([group] { group->leave(); });
        }
        group->leave();
      });
  // What the board reports of syncing follows every refresh of one project.
  if (single && withList) loadSync();
}

void BoardModel::loadList(std::function<void()> done) {
  if (!projectId_) return done();
  if (*projectId_ == kAll) return loadInbox(std::move(done));
  const QString p = *projectId_;
  const QString t = query_.string();
  const bool filtered = !t.isEmpty();
  const quint64 ticket = ++nextListTicket_;

  struct Replies {
    std::optional<BoardClient::Reply> list;
    std::optional<Result<QJsonObject>> matches;
    // Reads the list's kesps while they arrive.
    std::shared_ptr<BoardListStream> stream;
    int waiting = 0;
  };
  auto replies = std::make_shared<Replies>();
  replies->waiting = filtered ? 2 : 1;
  replies->stream = std::make_shared<BoardListStream>(BAuthor::meId());
  QPointer<BoardModel> self(this);
  auto background = deps_.background;
  const QString path = base(p) + QStringLiteral("/list");
  auto arrived = [self, replies, p, t, filtered, ticket, background, path, done = std::move(done)] {
    if (--replies->waiting > 0) return;
    auto work = [self, replies, p, t, filtered, ticket, done, background, path] {
      ParsedList parsed = parseListReply(path, *replies->list, replies->matches, filtered, replies->stream.get());
      replies->stream.reset();  // what it read is the parse's now
      // Let go after the trim below, which then gives back the reply's text.
      std::shared_ptr<const void> bodyMark;
      if (auto* bytes = std::get_if<API::Outcome>(&*replies->list)) bodyMark = std::move(bytes->mark);
      replies->list.reset();  // the reply is not held beside its parse
      replies->matches.reset();
      const bool large = parsed.notes.size() >= kLargeList;
      // The reply's text and what its read left behind are given back while
      // the views draw the list, not before: the draw waits on nothing.
      const auto trimAfter = qScopeGuard([large] {
        if (large) trimHeap();
      });
      platform::onMain([self, p, t, ticket, done, background, large, parsed = std::move(parsed)]() mutable {
        if (self) self->applyList(p, t, parsed, ticket);
        // A list overtaken by a later one, or come after the close, is not
        // applied: its readers' marks too wait for the trim below, or what
        // the readers took stays in their heaps as free top.
        std::shared_ptr<const void> marks = std::move(parsed.marks);
        parsed = {};
        done();
        // The reply's text and its parse were the largest blocks this list
        // took: given back to the system rather than kept by the allocator,
        // once the views have drawn the list (the trim holds the allocator
        // while it runs).
        if (!large) return;
        // The marks wait in the model while it lives, so that a close before
        // the trim lets them go with its own trim rather than a second later.
        QList<std::shared_ptr<const void>> dropped;
        if (marks) {
          if (self) self->droppedMarks_.append(std::move(marks));
          else dropped.append(std::move(marks));
        }
        platform::Scheduler::shared().after(kTrimDelay, [self, background, dropped]() mutable {
          if (self) dropped.append(self->takeDroppedMarks());
          trimThenDrop(background, dropped);
        });
      });
    };
    if (background) background(std::move(work));
    else work();
  };
  deps_.client->callBytes(
      path, {}, kListTimeout,
      [replies, arrived](BoardClient::Reply r) {
        replies->list = std::move(r);
        arrived();
      },
      replies->stream);
  if (filtered) {
    deps_.client->call(path, {{QStringLiteral("q"), t}, {QStringLiteral("only"), QStringLiteral("ids")}}, std::nullopt,
                       kListTimeout,
                       [replies, arrived](const Result<QJsonObject>& r) {
                         replies->matches = r;
                         arrived();
                       });
  }
}

void BoardModel::loadInbox(std::function<void()> done) {
  const QList<BProject> projects = projects_;
  struct Lists {
    QList<std::optional<QList<BNote>>> notes;
    qsizetype waiting = 0;
  };
  auto lists = std::make_shared<Lists>();
  lists->notes.resize(projects.size());
  lists->waiting = projects.size();
  QPointer<BoardModel> self(this);
  const quint64 ticket = ++nextListTicket_;
  auto finish = [self, lists, projects, done, ticket] {
    // As for a project's list: an inbox overtaken by a later one is dropped.
    if (self && !self->released_ && self->projectId_ == std::optional<QString>(kAll) &&
        ticket >= self->appliedListTicket_) {
      self->appliedListTicket_ = ticket;
      QList<BInbox> inbox;
      for (qsizetype i = 0; i < projects.size(); ++i)
        inbox.append(BInbox::make(projects[i], lists->notes[i].value_or(QList<BNote>{})));
      if (inbox != self->inbox_) self->setInbox(std::move(inbox));
      self->setLoaded(true);
    }
    done();
  };
  if (projects.isEmpty()) return finish();
  for (qsizetype i = 0; i < projects.size(); ++i) {
    deps_.client->call(base(projects[i].id) + QStringLiteral("/list"), {}, std::nullopt, kListTimeout,
                       [lists, i, finish](const Result<QJsonObject>& r) {
                         if (r.ok()) lists->notes[i] = readNotes(r.value());
                         if (--lists->waiting == 0) finish();
                       });
  }
}

void BoardModel::applyList(const QString& p, const QString& t, const ParsedList& parsed, quint64 ticket) {
  if (projectId_ != std::optional<QString>(p) || released_) return;
  // A reply overtaken by a later one that is already in place would put
  // older kesps back on screen.
  if (ticket != 0 && ticket < appliedListTicket_) return;
  // A list fetched for an older query: the search for the present one is
  // on its way or waits for the typing pause, and brings its matches.
  if (query_.string() != t) {
  } else if (!t.isEmpty() && parsed.matches) {
    if (matchIds_ != parsed.matches) setMatchIds(parsed.matches);
  } else if (t.isEmpty() && matchIds_) {
    setMatchIds(std::nullopt);
  }
  if (!parsed.listOk) return;
  if (ticket != 0) appliedListTicket_ = ticket;
  if (parsed.views != savedViews_) setSavedViews(parsed.views);

  std::optional<BNote> newest;
  if (loaded_) {
    for (const BNote& n : parsed.notes)
      if (!notesById_.contains(n->id) && (!newest || n->id > (*newest)->id)) newest = n;
  }
  if (parsed.notes != notes_) {
    placeNotes(parsed.notes);
    if (listMarks_) droppedMarks_.append(listMarks_);
    listMarks_ = parsed.marks;
  } else if (parsed.marks) {
    droppedMarks_.append(parsed.marks);  // the same kesps read again, let go with the parse
  }
  if (newest) announceIfHidden(*newest);
  if (parsed.batchOf != batchOf_) setBatchOf(parsed.batchOf);
  if (parsed.tags != listTags_) setListTags(parsed.tags);
  if (parsed.game != game_) setGame(parsed.game);
  if (!loaded_) setLoaded(true);
  if (pendingOpen_) {
    const qint64 id = *pendingOpen_;
    pendingOpen_.reset();
    if (notesById_.contains(id)) openIssue(id);
  }
  if (pendingSpot_) {
    const qint64 id = *pendingSpot_;
    pendingSpot_.reset();
    spot(id);
  }
  if (open_ && !notesById_.contains(*open_)) setOpen(std::nullopt);
}

void BoardModel::showNewcomer(const BNote& n) {
  const QString status = BS::names().value(n->status, n->status);
  QPointer<BoardModel> self(this);
  ToastAction show{QStringLiteral("Show"), [self, n] {
                     if (!self) return;
                     if (!self->inView(n->status))
                       self->setView(n->status == QLatin1String("suggested") ? BoardViewKind::suggested
                                                                            : BoardViewKind::all);
                     if (self->matchIds_ && !self->matchIds_->contains(n->id)) self->setQuery(BQuery());
                     self->openIssue(n->id);
                   }};
  toast(QStringLiteral("KESP-%1 added to %2, hidden by this view").arg(n->id).arg(status), std::move(show));
}

void BoardModel::openOrPending(qint64 id) {
  if (notesById_.contains(id)) return openIssue(id);
  pendingOpen_ = id;
  if (!busy_) refresh();
}

void BoardModel::fetchNotes(const QString& project, std::function<void(std::optional<QList<BNote>>)> done) {
  deps_.client->call(base(project) + QStringLiteral("/list"), {}, std::nullopt, kListTimeout,
                     [done = std::move(done)](const Result<QJsonObject>& r) {
                       if (!r.ok()) return done(std::nullopt);
                       done(readNotes(r.value()));
                     });
}
