/*
 * Turns notes_ into the rows on the screen and moves the selection over them. The list is made in
 * stages, each kept until dropViewLists discards it: the kesps whose status the view holds, those
 * of them the search shows, then columns or groups, and last the row numbers. Status and sort
 * values are read through pl(), so a held kesp keeps its place while its live data changes. The
 * steps of navigation read a row before release() and look the kesp up again afterwards, since
 * letting go of the hold can move or remove rows.
 */
#include "board/model/BoardModel.h"

#include <algorithm>

namespace {

// The order of the columns on the board. A status missing here gets no column, and columnsOf
// leaves its kesps out.
const QStringList& boardStatuses() {
  static const QStringList order = {QStringLiteral("suggested"), QStringLiteral("backlog"), QStringLiteral("todo"),
                                    QStringLiteral("progress"),  QStringLiteral("review"),  QStringLiteral("done"),
                                    QStringLiteral("canceled")};
  return order;
}

// The order of the groups in the list when it is grouped by status, which differs from that of the
// columns.
const QStringList& statusGroupOrder() {
  static const QStringList order = {QStringLiteral("suggested"), QStringLiteral("review"), QStringLiteral("progress"),
                                    QStringLiteral("todo"),      QStringLiteral("backlog"), QStringLiteral("done"),
                                    QStringLiteral("canceled")};
  return order;
}

// The keys are the priority numbers as text; "0", no priority, comes last though it is the least
// number.
const QStringList& priorityGroupOrder() {
  static const QStringList order = {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4"),
                                    QStringLiteral("0")};
  return order;
}

QString priorityLabel(qint64 p) {
  const QStringList& labels = BS::priorities();
  // A priority without a label shows as its number instead of reading past the labels.
  return p >= 0 && p < labels.size() ? labels[p] : QString::number(p);
}

// The result refers into the note and is good only as long as the note is. Callers compare these
// times as text.
const QString& changedAt(const BNote& n) { return n->updated ? *n->updated : n->time; }

// The first run of numeric characters in a batch name, read as a decimal
// number; 999 when there is none or it does not read.
qint64 batchNumber(const QString& key) {
  qsizetype i = 0;
  while (i < key.size() && !key[i].isNumber()) ++i;
  if (i == key.size()) return 999;
  qsizetype j = i;
  while (j < key.size() && key[j].isNumber()) ++j;
  QString run = key.mid(i, j - i);
  // isNumber also accepts digits outside ASCII, and a run holding one counts as unreadable. "Batch
  // 12b" gives 12; a run too long for 64 bits fails in toLongLong and gives 999.
  for (const QChar c : run)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return 999;
  bool ok = false;
  const qint64 n = run.toLongLong(&ok);
  return ok ? n : 999;
}

// An unknown key ranks 9, behind every known one. This holds while the order lists stay shorter
// than ten entries.
int rank(const QStringList& order, const QString& key) {
  const qsizetype i = order.indexOf(key);
  return i < 0 ? 9 : static_cast<int>(i);
}

}  // namespace

// Gives the copy kept in hold_ if the kesp is held, else the note passed in. The reference points
// into hold_ or at the argument, so it must not be used after either changes.
const BNote& BoardModel::pl(const BNote& n) const {
  const auto it = hold_.constFind(n->id);
  return it == hold_.cend() ? n : *it;
}

bool BoardModel::inView(const QString& status) const {
  return BoardMatch::inView(view_, BoardMatch::boardDone(layout_, view_), status);
}

// Tests the status of the held copy but returns the live notes, so callers go through pl() again
// for what they show or sort by.
QList<BNote> BoardModel::inViewList() const {
  if (!inViewMade_) {
    QList<BNote> shown;
    shown.reserve(notes_.size());
    // This table runs parallel to the list: entry i is the number of kesp i. visible() depends on
    // both being filled in the same pass.
    inViewIds_.clear();
    inViewIds_.reserve(static_cast<size_t>(notes_.size()));
    for (const BNote& n : notes_) {
      if (!inView(pl(n)->status)) continue;
      shown.append(n);
      inViewIds_.push_back(n->id);
    }
    // When nothing is left out, notes_ itself is shared rather than an equal copy, so that
    // sameList can recognise it.
    inViewMade_ = shown.size() == notes_.size() ? notes_ : std::move(shown);
  }
  return *inViewMade_;
}

namespace {
// The matches as one bit a number, over the numbers from the least to the
// greatest the view holds. Numbers too spread out for a small table are
// not marked: `exact` is then false and `has` says no.
class MatchBits {
 public:
  // For a view with numbers 100 to 227 the base is 100 and the table has 127 / 64 + 1 = 2 words.
  // Number 170 is at 70, which is bit 6 of word 1.
  MatchBits(const QSet<qint64>& matches, const std::vector<qint64>& view) {
    if (view.empty()) return;
    const auto [least, most] = std::minmax_element(view.begin(), view.end());
    // A table of bits no larger than a few bytes a kesp of the view.
    constexpr qint64 kBitsPerKesp = 64;
    // Ten kesps allow a spread below 64 * 10 + 4096 = 4736. Refusing negative numbers first also
    // keeps the subtraction from overflowing.
    if (*least < 0 || *most - *least >= kBitsPerKesp * static_cast<qint64>(view.size()) + 4096) return;
    base_ = *least;
    words_.assign(static_cast<size_t>((*most - *least) / 64 + 1), 0);
    for (const qint64 id : matches) {
      // Matches outside the view's range cannot be shown, and writing them would miss the table.
      if (id < base_ || id > *most) continue;
      const quint64 at = static_cast<quint64>(id - base_);
      words_[at / 64] |= quint64(1) << (at % 64);
    }
    exact_ = true;
  }
  bool exact() const { return exact_; }
  bool has(qint64 id) const {
    if (!exact_ || id < base_) return false;
    const quint64 at = static_cast<quint64>(id - base_);
    return at / 64 < words_.size() && (words_[at / 64] >> (at % 64) & 1);
  }

 private:
  qint64 base_ = 0;
  std::vector<quint64> words_;
  bool exact_ = false;
};
}  // namespace

// Without a search everything shows. With one, a held kesp stays even when it no longer matches.
bool BoardModel::matchShows(const BNote& n) const {
  return !matchIds_ || matchIds_->contains(n->id) || hold_.contains(n->id);
}

QList<BNote> BoardModel::visible() const {
  if (!visibleMade_) {
    // A key in the search field changes only the matches: the kesps the
    // view holds are kept from the last list and only tested for a match.
    const QList<BNote> inView = inViewList();
    QList<BNote> shown;
    if (matchIds_) {
      shown.reserve(inView.size());
      // Marks by place in the view's list which kesps are shown. It is filled only while there are
      // matches, the one case in which matchedColumns reads it.
      shownAt_.assign(static_cast<size_t>(inView.size()), 0);
      // The view's numbers are read from their own table and looked up
      // among the matches in a table of bits: reading each kesp for its
      // number and looking it up among thousands of matches missed the
      // processor's cache twice a kesp.
      const MatchBits bits(*matchIds_, inViewIds_);
      for (qsizetype i = 0; i < inView.size(); ++i) {
        const qint64 id = inViewIds_[static_cast<size_t>(i)];
        // With an exact table a clear bit settles the match, and only the hold can still show the
        // kesp. Without one the bits say nothing, so the full test is made.
        if (!bits.has(id) && !(bits.exact() ? hold_.contains(id) : matchShows(inView[i]))) continue;
        shown.append(inView[i]);
        shownAt_[static_cast<size_t>(i)] = 1;
      }
    }
    // Every kesp the view holds shown (no search, most often): that list
    // itself, the whole list when the view holds every kesp, so that what is
    // made of it knows it for the same list.
    visibleMade_ = !matchIds_ || shown.size() == inView.size() ? inView : std::move(shown);
  }
  return *visibleMade_;
}

namespace {
// Whether `a` is the very list `b` (shared, so neither can have changed).
bool sameList(const QList<BNote>& a, const QList<BNote>& b) {
  // Equal contents in separate buffers count as different, which costs only a rebuild. Two empty
  // lists count as the same.
  return a.size() == b.size() && (a.isEmpty() || a.constData() == b.constData());
}
}  // namespace

// Drops what depends on the changed field. The first cases alter the view's list or its sorting,
// so everything goes; a change of matches or grouping keeps the sorted columns. A new field that
// these lists read needs a case here, or they would go stale.
void BoardModel::dropViewLists(Field f) {
  switch (f) {
    case Field::notes:
    case Field::hold:
    case Field::view:
    case Field::layout:
    case Field::order:
    case Field::folded:
      inViewMade_.reset();
      sortedMade_.reset();
      sortedAt_.reset();
      [[fallthrough]];
    case Field::matchIds:
    case Field::group:
    case Field::batchOf:
      visibleMade_.reset();
      rowIdsMade_.reset();
      columnsMade_.reset();
      groupsMade_.reset();
      break;
    default:
      break;
  }
}

// Compares the held copies, so an edit does not move a held row. Equal times or priorities fall
// back to the higher number first, which leaves no ties between different kesps.
bool BoardModel::byPrio(const BNote& a0, const BNote& b0) const {
  const BNote& a = pl(a0);
  const BNote& b = pl(b0);
  if (order_ == QLatin1String("newest")) return a->id > b->id;
  if (order_ == QLatin1String("oldest")) return a->id < b->id;
  if (order_ == QLatin1String("updated")) {
    const QString& ua = changedAt(a);
    const QString& ub = changedAt(b);
    if (ua != ub) return ua > ub;
    return a->id > b->id;
  }
  // No priority is stored as 0 but sorts as 9: priorities 0, 3 and 1 come out as 1, 3, 0.
  const auto r = [](const BNote& x) { return x->priority == 0 ? 9 : x->priority; };
  if (r(a) != r(b)) return r(a) < r(b);
  return a->id > b->id;
}

QList<BColumn> BoardModel::columnsOf(const QList<BNote>& list) const {
  const bool anySuggested = std::any_of(list.begin(), list.end(),
                                        [&](const BNote& n) { return pl(n)->status == QLatin1String("suggested"); });
  QList<BColumn> cols;
  for (const QString& s : boardStatuses()) {
    if (!inView(s)) continue;
    // Outside its own view the suggested column appears only when the list has a kesp for it; the
    // other columns stay even when empty.
    if (s == QLatin1String("suggested") && view_ != BoardViewKind::suggested && !anySuggested) continue;
    cols.append(BColumn{s, {}, false});
  }
  for (const BNote& n : list) {
    const QString& status = pl(n)->status;
    for (BColumn& c : cols) {
      if (c.status == status) {
        c.notes.append(n);
        break;
      }
    }
  }
  for (BColumn& c : cols) {
    // Finished kesps go by the latest change, whatever order the user picked for the rest.
    if (c.status == QLatin1String("done")) {
      std::stable_sort(c.notes.begin(), c.notes.end(),
                       [&](const BNote& a, const BNote& b) { return changedAt(pl(a)) > changedAt(pl(b)); });
    } else {
      std::stable_sort(c.notes.begin(), c.notes.end(), [&](const BNote& a, const BNote& b) { return byPrio(a, b); });
    }
    // A column that stands alone is shown open even if its status is marked as folded.
    c.folded = cols.size() != 1 && folded_.contains(c.status);
  }
  return cols;
}

QList<BColumn> BoardModel::matchedColumns() const {
  // Made from the whole view, not from the matches, so it outlasts a new search and is sorted
  // once.
  if (!sortedMade_) sortedMade_ = columnsOf(inViewList());
  if (!matchIds_) return *sortedMade_;
  // Marks which kesps the search shows, by their place in the view's list.
  visible();
  // Holds, for each sorted column, the places its kesps have in the view's list, which is how
  // shownAt_ is indexed. View 7, 9, 4 sorted as 9, 7, 4 has the places 1, 0, 2; with the marks 1,
  // 0, 1 the column keeps 7 and 4.
  if (!sortedAt_) {
    const QList<BNote> inView = inViewList();
    QHash<qint64, qsizetype> at;
    at.reserve(inView.size());
    for (qsizetype i = 0; i < inView.size(); ++i) at.insert(inView[i]->id, i);
    sortedAt_.emplace();
    sortedAt_->reserve(sortedMade_->size());
    for (const BColumn& all : std::as_const(*sortedMade_)) {
      // One entry for each sorted column in the same order, so the index k below serves both.
      std::vector<qsizetype>& places = sortedAt_->emplace_back();
      places.reserve(static_cast<size_t>(all.notes.size()));
      for (const BNote& n : all.notes) places.push_back(at.value(n->id, -1));
    }
  }
  // A stable sort of some of the kesps is the sort of them all with the
  // others left out, so a new search only filters the columns made once.
  const QList<BColumn>& sorted = *sortedMade_;
  QList<BColumn> cols;
  cols.reserve(sorted.size());
  for (qsizetype k = 0; k < sorted.size(); ++k) {
    const BColumn& all = sorted[k];
    const std::vector<qsizetype>& places = (*sortedAt_)[k];
    BColumn c{all.status, {}, false};
    c.notes.reserve(all.notes.size());
    for (qsizetype j = 0; j < all.notes.size(); ++j) {
      const qsizetype i = places[static_cast<size_t>(j)];
      if (i >= 0 && static_cast<size_t>(i) < shownAt_.size() && shownAt_[static_cast<size_t>(i)])
        c.notes.append(all.notes[j]);
    }
    // The suggested column shows in its own view, else only while it holds a kesp.
    if (c.status == QLatin1String("suggested") && view_ != BoardViewKind::suggested && c.notes.isEmpty()) continue;
    cols.append(std::move(c));
  }
  // Set only now because dropping the suggested column may have left a single one, which must not
  // be folded.
  for (BColumn& c : cols) c.folded = cols.size() != 1 && folded_.contains(c.status);
  return cols;
}

// Remembers the result for the last list asked for. The copy kept with it holds on to the list's
// buffer, so the address compared by sameList cannot be reused by another list.
QList<BColumn> BoardModel::columns(const QList<BNote>& list) const {
  if (columnsMade_ && sameList(columnsMade_->first, list)) return columnsMade_->second;
  // The shortcut through the sorted columns is right only for the list visible() made, since the
  // marks describe that one. Any other list is sorted from scratch.
  QList<BColumn> out = visibleMade_ && sameList(*visibleMade_, list) ? matchedColumns() : columnsOf(list);
  columnsMade_.emplace(list, out);
  return out;
}

// Any name other than "board" means the list. The selection returns to the top unless a kesp is
// open.
void BoardModel::setLayout(const QString& layout) {
  release();
  setLayoutField(layout == QLatin1String("board") ? QStringLiteral("board") : QStringLiteral("list"));
  if (!open_) setSel(0);
}

// Puts each kesp into the group of its key, then sorts the groups and last the kesps inside them.
// With no grouping there is one group, also for an empty list.
QList<BGroup> BoardModel::groupsOf(const QList<BNote>& list) const {
  const auto sortNotes = [&](QList<BNote>& notes) {
    std::stable_sort(notes.begin(), notes.end(), [&](const BNote& a, const BNote& b) { return byPrio(a, b); });
  };
  if (group_ == QLatin1String("none")) {
    BGroup all{QStringLiteral("all"), QString(), std::nullopt, std::nullopt, list};
    sortNotes(all.notes);
    return {all};
  }
  QList<BGroup> groups;
  QHash<QString, qsizetype> index;
  for (const BNote& n : list) {
    const BNote& p = pl(n);
    QString key, label;
    std::optional<QString> icon;
    std::optional<qint64> priority;
    if (group_ == QLatin1String("status")) {
      key = p->status;
      label = BS::names().value(p->status, QStringLiteral("Todo"));
      icon = p->status;
    } else if (group_ == QLatin1String("priority")) {
      key = QString::number(p->priority);
      label = priorityLabel(p->priority);
      priority = p->priority;
    } else if (group_ == QLatin1String("screen")) {
      key = p->screen;
      label = p->screen.isEmpty() ? QStringLiteral("No screen") : p->screen;
    } else if (group_ == QLatin1String("theme")) {
      // The prefix keeps a theme that is an empty text, with key "t:", apart from having no theme,
      // whose key is empty.
      key = p->more->theme ? QStringLiteral("t:") + *p->more->theme : QString();
      label = p->more->theme ? *p->more->theme : QStringLiteral("No theme");
    } else {
      // A held kesp uses the batch noted when it was held, so it stays in its group if the batch
      // changes. Without a batch its status names the group.
      const bool held = hold_.contains(n->id);
      const QHash<qint64, QString>& names = held ? holdBatch_ : batchOf_;
      const auto it = names.constFind(n->id);
      if (it != names.cend()) {
        key = *it;
      } else if (p->status == QLatin1String("done")) {
        key = QStringLiteral("Done");
      } else if (p->status == QLatin1String("canceled")) {
        key = QStringLiteral("Canceled");
      } else if (p->status == QLatin1String("review")) {
        key = QStringLiteral("Ready to check");
      } else {
        key = QStringLiteral("Other");
      }
      label = key;
    }
    // The index gives a key's position in groups. The positions stay right because the groups are
    // sorted only after the last kesp is placed.
    auto found = index.constFind(key);
    if (found == index.cend()) {
      found = index.insert(key, groups.size());
      groups.append(BGroup{key, label, icon, priority, {}});
    }
    groups[*found].notes.append(n);
  }
  // Grouping by screen has no case below, so those groups stay in the order in which their first
  // kesps came.
  if (group_ == QLatin1String("status")) {
    std::stable_sort(groups.begin(), groups.end(), [](const BGroup& a, const BGroup& b) {
      return rank(statusGroupOrder(), a.key) < rank(statusGroupOrder(), b.key);
    });
  } else if (group_ == QLatin1String("priority")) {
    std::stable_sort(groups.begin(), groups.end(), [](const BGroup& a, const BGroup& b) {
      return rank(priorityGroupOrder(), a.key) < rank(priorityGroupOrder(), b.key);
    });
  } else if (group_ == QLatin1String("batch")) {
    // Numbers are compared, not text, so "Batch 2" comes before "Batch 10". Names without a
    // number, such as "Done", share 999 and keep the order they were met in.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const BGroup& a, const BGroup& b) { return batchNumber(a.key) < batchNumber(b.key); });
  } else if (group_ == QLatin1String("theme")) {
    std::stable_sort(groups.begin(), groups.end(), [](const BGroup& a, const BGroup& b) {
      const bool na = a.key.isEmpty(), nb = b.key.isEmpty();
      if (na != nb) return nb;  // the "No theme" group last
      if (na) return false;
      return a.label < b.label;  // by code unit: upper case before lower case
    });
  }
  for (BGroup& g : groups) sortNotes(g.notes);
  return groups;
}

QList<BGroup> BoardModel::grouped(const QList<BNote>& list) const {
  if (groupsMade_ && sameList(groupsMade_->first, list)) return groupsMade_->second;
  QList<BGroup> out = groupsOf(list);
  groupsMade_.emplace(list, out);
  return out;
}

// The order that stepping and sel_ count in. Kesps in a folded column have no row, so they cannot
// be reached by stepping.
QList<BNote> BoardModel::rowsInOrder() const {
  QList<BNote> rows;
  const QList<BNote> shown = visible();
  rows.reserve(shown.size());
  if (layout_ != QLatin1String("board")) {
    for (const BGroup& g : grouped(shown)) rows.append(g.notes);
    return rows;
  }
  for (const BColumn& c : columns(shown))
    if (!c.folded) rows.append(c.notes);
  return rows;
}

// Kept until dropViewLists resets it, so a setter that changes the view, hold or matches makes the
// next call build a new order.
QList<qint64> BoardModel::rowIds() const {
  if (rowIdsMade_) return *rowIdsMade_;
  QList<qint64> ids;
  const QList<BNote> rows = rowsInOrder();
  ids.reserve(rows.size());
  for (const BNote& n : rows) ids.append(n->id);
  rowIdsMade_ = ids;
  return ids;
}

namespace {
std::optional<qsizetype> rowOf(const QList<qint64>& rows, qint64 id) {
  const qsizetype i = rows.indexOf(id);
  if (i < 0) return std::nullopt;
  return i;
}
int clampRow(qsizetype pos, qsizetype count) {
  // For an empty list the inner minimum is -1 and the result 0. Position 7 among 5 rows gives 4.
  return static_cast<int>(std::max<qsizetype>(0, std::min(pos, count - 1)));
}
}  // namespace

// An open kesp wins over the selected row. The bounds are tested because sel_ may point past a
// list that has become shorter.
std::optional<qint64> BoardModel::current() const {
  if (open_) return open_;
  const QList<qint64> rows = rowIds();
  if (sel_ >= 0 && sel_ < rows.size()) return rows[sel_];
  return std::nullopt;
}

void BoardModel::spot(qint64 id) {
  const auto found = note(id);
  // A kesp not loaded yet is remembered in pendingSpot_, and nothing else changes.
  if (!found) {
    pendingSpot_ = id;
    return;
  }
  release();
  setOpen(std::nullopt);
  // The view is switched only when it does not hold the kesp's status, and likewise the filter
  // below is cleared only when it hides the kesp.
  if (!inView((*found)->status))
    setView((*found)->status == QLatin1String("suggested") ? BoardViewKind::suggested : BoardViewKind::all);
  if (matchIds_ && !matchIds_->contains(id)) setQuery(BQuery());
  setLayoutField(QStringLiteral("board"));
  // The row is looked up after the view, filter and layout are settled, since each of them can
  // change the order. In a folded column there is no row and the selection stays.
  if (const auto row = rowOf(rowIds(), id)) setSel(static_cast<int>(*row));
  setSpotlight(id);
  // Counting up makes this a change even when the same kesp is spotted twice in a row.
  setScrollTick(scrollTick_ + 1);
}

void BoardModel::holdNotes(const QList<qint64>& ids) {
  HoldMap next = hold_;
  bool added = false;
  for (qint64 id : ids) {
    // The first copy is kept: holding a kesp again does not replace what is shown with newer data.
    if (next.contains(id)) continue;
    const auto n = note(id);
    if (!n) continue;
    next.insert(id, *n);
    added = true;
    const auto batch = batchOf_.constFind(id);
    // The remove clears a batch name left from an earlier hold, which groupsOf would otherwise
    // show for a kesp that now has none. holdBatch_ is thus up to date before setHold makes the
    // new hold known.
    if (batch != batchOf_.cend()) holdBatch_.insert(id, *batch);
    else holdBatch_.remove(id);
  }
  if (added) setHold(std::move(next));
}

// Counts by live status over all notes, without regard to the hold, the filter or the layout.
int BoardModel::count(BoardViewKind kind) const {
  return static_cast<int>(std::count_if(notes_.begin(), notes_.end(),
                                        [&](const BNote& n) { return BoardViewKinds::test(kind, n->status); }));
}

void BoardModel::openIssue(qint64 id) {
  // Opening the same kesp again keeps its hold; only a move to another one lets go.
  if (!open_ || *open_ != id) release();
  setOpen(id);
  setZoom(std::nullopt);
  setZoomImage(std::nullopt);
  setZoomGallery(std::nullopt);
  setZoomPair(std::nullopt);
  setBroken(std::nullopt);
  setConfirmDelete(false);
  // A dismissal in progress survives only if it belongs to the kesp being opened.
  if (dismissing_ != std::optional<qint64>(id)) setDismissing(std::nullopt);
  // A kesp without a row, for example one the filter hides, still opens, and the selection stays
  // where it was.
  if (const auto row = rowOf(rowIds(), id)) setSel(static_cast<int>(*row));
  setDetailTop(detailTop_ + 1);
}

void BoardModel::back() {
  setZoom(std::nullopt);
  setZoomImage(std::nullopt);
  setZoomGallery(std::nullopt);
  setZoomPair(std::nullopt);
  std::optional<qsizetype> before;
  // Read before release(), because afterwards the open kesp may have lost its row.
  if (open_) before = rowOf(rowIds(), *open_);
  if (before) setSel(static_cast<int>(*before));
  if (release()) {
    const QList<qint64> rows = rowIds();
    // Follows the kesp to its new row. If it is gone, the old position is clamped: the last of
    // five rows, row 4, becomes row 3 of the four left.
    const auto now = open_ ? rowOf(rows, *open_) : std::nullopt;
    if (now) setSel(static_cast<int>(*now));
    else setSel(clampRow(before.value_or(sel_), rows.size()));
  }
  setOpen(std::nullopt);
  setBroken(std::nullopt);
  setConfirmDelete(false);
  setScrollTick(scrollTick_ + 1);
}

void BoardModel::go(int step) {
  const QList<qint64> rows = rowIds();
  if (rows.isEmpty()) return;
  // Taken before release(), which may empty the hold.
  const qsizetype heldBefore = hold_.size();
  if (!open_) {
    const int oldSel = sel_;
    const int target = clampRow(static_cast<qsizetype>(sel_) + step, rows.size());
    // The target is fixed by its number on the old order, so rows that move at the release do not
    // change where the step leads.
    const qint64 targetId = rows[target];
    release();
    const QList<qint64> now = rowIds();
    if (const auto row = rowOf(now, targetId)) setSel(static_cast<int>(*row));
    else setSel(clampRow(step < 0 ? static_cast<qsizetype>(oldSel) + step : oldSel, now.size()));
    setScrollTick(scrollTick_ + 1);
    return;
  }
  // An open kesp that has no row counts as being at row 0.
  const qsizetype pos = rowOf(rows, *open_).value_or(0);
  const int target = clampRow(pos + step, rows.size());
  const qint64 targetId = rows[target];
  release();
  // Nothing was held, so the release cannot have taken the target off the list.
  if (heldBefore == 0) {
    openIssue(targetId);
    return;
  }
  const QList<qint64> now = rowIds();
  if (rowOf(now, targetId)) {
    openIssue(targetId);
    return;
  }
  // The target left the list with its hold: the next kesp after it on the
  // old order that is still listed, wrapping round.
  for (qsizetype k = 0; k < rows.size(); ++k) {
    // With rows 5, 6, 7 and target row 2, the order tried is 7, 5, 6.
    const qint64 candidate = rows[(target + k) % rows.size()];
    if (rowOf(now, candidate)) {
      openIssue(candidate);
      return;
    }
  }
  // Reached when none of the old rows is listed any more; the target is opened even without a row.
  openIssue(targetId);
}
