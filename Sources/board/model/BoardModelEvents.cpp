#include "board/model/BoardModel.h"
#include "records/HeapTrim.h"

#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace {

// More kesps than this named by events at once are read with the whole list.
constexpr qsizetype kMostKespsByNumber = 200;

std::optional<qint64> eventNumber(const QJsonValue& v) { return v.isDouble() ? BRead::integer(v) : std::nullopt; }

}  // namespace

void BoardModel::trimHeap() { BoardMemory::trimHeap(); }

void BoardModel::trimThenDrop(const std::function<void(std::function<void()>)>& background,
                              QList<std::shared_ptr<const void>> marks) {
  auto job = [marks = std::move(marks)]() mutable {
    trimHeap();
    BoardMemory::freeGivingTopsBack([&marks] { marks.clear(); });
  };
  if (background) background(std::move(job));
  else job();
}

void BoardModel::placeNotes(QList<BNote> notes) {
  std::optional<qint64> selected;
  if (!open_) {
    const QList<qint64> rows = rowIds();
    if (sel_ >= 0 && sel_ < rows.size()) selected = rows[sel_];
  }
  setNotes(std::move(notes));
  if (selected) {
    const qsizetype row = rowIds().indexOf(*selected);
    if (row >= 0 && row != sel_) setSel(static_cast<int>(row));
  }
}

void BoardModel::announceIfHidden(const BNote& newest) {
  const QList<BNote> shown = visible();
  const bool seen = std::any_of(shown.begin(), shown.end(), [&](const BNote& n) { return n->id == newest->id; });
  if (!seen) showNewcomer(newest);
}

// ---------------------------------------------------------------------------
// Searching a list in place

void BoardModel::loadMatches() {
  if (!projectId_) return;
  const QString p = *projectId_;
  const QString t = query_.string();
  const quint64 ticket = ++searchTicket_;
  if (t.isEmpty()) {
    if (matchIds_) setMatchIds(std::nullopt);
    return;
  }
  QPointer<BoardModel> self(this);
  // The answer is the matching kesps' numbers alone: read where it lands.
  deps_.client->callSmall(
      base(p) + QStringLiteral("/list"), {{QStringLiteral("q"), t}, {QStringLiteral("only"), QStringLiteral("ids")}},
      kListTimeout, [self, p, t, ticket](const Result<QJsonObject>& r) {
        if (!self || self->released_) return;
        BoardModel& m = *self;
        // Overtaken by a newer search, another query or another project:
        // drawing it would show the wrong kesps for a moment.
        if (ticket != m.searchTicket_ || m.projectId_ != std::optional<QString>(p) || m.query_.string() != t) return;
        std::optional<QSet<qint64>> ids = r.ok() ? matchesOf(r.value()) : std::nullopt;
        if (!ids) {
          // The whole refresh tells a board that is down, and tries again.
          if (m.busy_) m.again_ = true;
          else m.refresh();
          return;
        }
        if (m.matchIds_ != ids) m.setMatchIds(std::move(ids));
      });
}

// ---------------------------------------------------------------------------
// Events of the board

void BoardModel::eventHeard(const QByteArray& data) {
  const QJsonObject event = QJsonDocument::fromJson(data.trimmed()).object();
  const QJsonValue project = event.value(QStringLiteral("project"));
  bool whole = !(loaded_ && isSingleProject() && project.isString()) ||
               event.value(QStringLiteral("type")).toString() == QLatin1String("projects");
  if (!whole) {
    const QString& here = *projectId_;
    // A kesp moved here from another project arrives under its new number.
    if (event.value(QStringLiteral("to")).toString() == here) {
      if (const auto n = eventNumber(event.value(QStringLiteral("newId")))) eventKesps_.insert(*n);
      else whole = true;
    }
    if (project.toString() == here) {
      if (const auto n = eventNumber(event.value(QStringLiteral("id")))) eventKesps_.insert(*n);
      else whole = true;
    }
    // Every change moves a project's counts in the sidebar.
    eventProjects_ = true;
  }
  if (whole) {
    eventKesps_.clear();
    eventProjects_ = false;
    return heard();
  }
  if (confirmHolds()) {
    // The list stays as it is under the prompt; the catch-up after it reads
    // the whole list.
    eventKesps_.clear();
    eventProjects_ = false;
    lastRefresh_.reset();
    return;
  }
  catchUpEvents();
}

void BoardModel::catchUpEvents() {
  if (busy_ || released_ || (!eventProjects_ && eventKesps_.isEmpty())) return;
  if (!isSingleProject() || eventKesps_.size() > kMostKespsByNumber) {
    eventKesps_.clear();
    eventProjects_ = false;
    return refresh();
  }
  if (eventProjects_) {
    eventProjects_ = false;
    return refresh({}, false);  // its end comes back here for the kesps
  }
  loadKesps(std::exchange(eventKesps_, {}));
}

void BoardModel::loadKesps(const QSet<qint64>& ids) {
  busy_ = true;
  const QString p = *projectId_;
  const quint64 ticket = ++nextListTicket_;
  QList<qint64> sorted(ids.begin(), ids.end());
  std::sort(sorted.begin(), sorted.end());
  QStringList numbers;
  for (qint64 id : sorted) numbers << QString::number(id);
  QPointer<BoardModel> self(this);
  deps_.client->call(base(p) + QStringLiteral("/list"), {{QStringLiteral("ids"), numbers.join(QLatin1Char(','))}},
                     std::nullopt, kListTimeout, [self, p, ids, ticket](const Result<QJsonObject>& r) {
                       if (!self) return;
                       BoardModel& m = *self;
                       m.busy_ = false;
                       if (!r.ok()) {
                         // The whole refresh tells a board that is down.
                         m.again_ = false;
                         return m.refresh();
                       }
                       m.applyKesps(p, ids, parseList(r, std::nullopt, false), ticket);
                       // A changed kesp may have come into the search or left it.
                       if (m.projectId_ == std::optional<QString>(p) && !m.query_.isEmpty()) m.loadMatches();
                       if (m.again_) {
                         m.again_ = false;
                         m.refresh();
                       } else {
                         m.catchUpEvents();
                       }
                     });
}

void BoardModel::applyKesps(const QString& p, const QSet<qint64>& asked, const ParsedList& parsed, quint64 ticket) {
  if (projectId_ != std::optional<QString>(p) || released_ || !parsed.listOk || !loaded_) return;
  // A whole list asked for after these kesps is newer than they are.
  if (ticket < appliedListTicket_) return;
  QHash<qint64, const BNote*> fetched;
  for (const BNote& n : parsed.notes)
    if (asked.contains(n->id)) fetched.insert(n->id, &n);

  QList<BNote> next = notes_;  // shares the records until one changes
  bool changed = false;
  for (qsizetype i = next.size(); i-- > 0;) {
    const qint64 id = next.at(i)->id;
    if (!asked.contains(id)) continue;
    const auto found = fetched.constFind(id);
    if (found == fetched.cend()) {
      next.removeAt(i);  // deleted, or moved to another project
      changed = true;
      continue;
    }
    if (!(next.at(i) == **found)) {
      next[i] = **found;
      changed = true;
    }
    fetched.erase(found);
  }
  // New kesps join in the board's order, the highest number first.
  std::optional<BNote> newest;
  for (const BNote* n : std::as_const(fetched)) {
    const auto at = std::find_if(next.cbegin(), next.cend(), [&](const BNote& o) { return o->id < (*n)->id; });
    next.insert(at - next.cbegin(), *n);
    changed = true;
    if (!newest || (*n)->id > (*newest)->id) newest = *n;
  }
  if (changed) placeNotes(std::move(next));
  if (newest) announceIfHidden(*newest);

  BatchMap batches = batchOf_;
  for (qint64 id : asked) {
    const auto batch = parsed.batchOf.constFind(id);
    if (batch != parsed.batchOf.cend()) batches.insert(id, *batch);
    else batches.remove(id);
  }
  if (batches != batchOf_) setBatchOf(std::move(batches));
  if (open_ && !notesById_.contains(*open_)) setOpen(std::nullopt);
}

// ---------------------------------------------------------------------------
// Letting go of the list

void BoardModel::releaseList() {
  released_ = true;
  eventKesps_.clear();
  eventProjects_ = false;
  ++searchTicket_;  // a search on its way is not drawn
  if (!notes_.isEmpty()) setNotes({});
  if (!batchOf_.isEmpty()) setBatchOf({});
  if (!inbox_.isEmpty()) setInbox({});
  if (!hold_.isEmpty()) setHold({});
  holdBatch_.clear();
  if (loaded_) setLoaded(false);
  // What the list held goes back to the system, not only to the allocator:
  // once the close that let it go is over, so that what the window drops
  // after its model (its pictures, its views) goes back with it.
  QList<std::shared_ptr<const void>> marks = takeDroppedMarks();
  if (listMarks_) marks.append(std::exchange(listMarks_, nullptr));
  platform::onMain([background = deps_.background, marks = std::move(marks)] { trimThenDrop(background, marks); });
}
