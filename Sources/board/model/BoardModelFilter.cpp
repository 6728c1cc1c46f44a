/*
 * Changes the board's query and carries out what follows from a change: the search, the write to
 * the defaults, and the requests that save views and project tags. An edit copies query_, alters
 * the copy and hands it to setQuery. filterChanged works from the query before the edit and plans
 * the rest on two timers, one for the matches and one for the stored filter. The menu functions
 * read notes_ and query_ to list, count and name the values of a field. Views and tags are posted
 * as whole lists, and the model takes over the list that the reply returns.
 */
#include "board/model/BoardModel.h"

#include "platform/Defaults.h"
#include "records/LineBreaks.h"

#include <QJsonArray>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <algorithm>

namespace {

// The name and tag lengths are compared with graphemes(), not with the number of QChars. The
// messages in saveView and addTag spell these limits out, so a new value has to be changed there
// too.
constexpr int kMaxViewName = 40;
constexpr int kMaxTag = 20;
constexpr int kMaxTags = 12;

// Characters as the user sees them: an accented letter or an emoji counts once.
int graphemes(const QString& text) {
  // The finder starts at 0 and each step ends one character, so the steps before -1 are the count.
  // An "e" followed by a combining accent is two QChars but one step; an empty text gives 0.
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  int n = 0;
  while (finder.toNextBoundary() != -1) ++n;
  return n;
}

// Trims the characters `strip` accepts from both ends.
template <class Pred>
QString trimWhere(const QString& s, Pred strip) {
  // The text kept is the half-open range from a to b. When every character is stripped, a meets b,
  // the second loop does not run and the result is empty.
  qsizetype a = 0, b = s.size();
  while (a < b && strip(s[a])) ++a;
  while (b > a && strip(s[b - 1])) --b;
  return s.mid(a, b - a);
}

const QString kAuthor = QStringLiteral("author");

}  // namespace

// ---------------------------------------------------------------------------
// Editing the query

void BoardModel::filterChanged(const BQuery& previous) {
  // While loadingFilter_ is set, a change of the query starts neither a search nor a write to the
  // defaults.
  if (query_ == previous || loadingFilter_) return;
  release();
  setSel(0);
  // An emptied query shows the whole view at once, without waiting for the timer below: no match
  // set means no kesp is held back.
  if (query_.isEmpty()) setMatchIds(std::nullopt);
  // While typing only the free text changes: wait for a pause before the
  // search, and for a longer rest before the filter is written to the
  // defaults (a file written and synced to the disk, which on a busy disk
  // took longer than the search it delayed). The close and a change of
  // project write it at once.
  const bool typing = query_.fields == previous.fields;
  // The flag marks a write that is still owed. storeFilter clears it, so a later call with nothing
  // new to write does no work.
  if (rememberFilter && isSingleProject()) {
    filterToStore_ = true;
    if (!typing) storeFilter();
    else scheduleFilterStore();
  }
  // Even with no delay the work goes through the scheduler, where it replaces a pause still
  // running from earlier typing.
  scheduleFilterRefresh(typing ? kTypingPause : platform::Millis{0});
}

// Each call cancels the timer before it, so the quiet time counts from the last change and a run
// of keys ends in one write.
void BoardModel::scheduleFilterStore() {
  auto& scheduler = platform::Scheduler::shared();
  if (filterStoreTimer_) scheduler.cancel(*filterStoreTimer_);
  // The timer can outlive the model; the guarded pointer is then null and the callback does
  // nothing.
  QPointer<BoardModel> self(this);
  filterStoreTimer_ = scheduler.after(kFilterStoreQuiet, [self] {
    if (!self) return;
    // The timer has fired, so its handle is dropped first; otherwise storeFilter would try to
    // cancel it.
    self->filterStoreTimer_.reset();
    self->storeFilter();
  });
}

// Runs from the timer or directly. A direct call cancels the waiting timer, so the same change is
// not written a second time later.
void BoardModel::storeFilter() {
  if (filterStoreTimer_) {
    platform::Scheduler::shared().cancel(*filterStoreTimer_);
    filterStoreTimer_.reset();
  }
  if (!filterToStore_) return;
  filterToStore_ = false;
  if (!isSingleProject()) return;
  // The key is built from the project at the time of the write, not of the edit. A pending filter
  // therefore has to be written before projectId_ changes, or it would land under the other
  // project.
  const QString key = QStringLiteral("boardFilter.") + *projectId_;
  // An empty query removes the entry instead of storing an empty text.
  if (query_.isEmpty()) Defaults::standard().remove(key);
  else Defaults::standard().set(key, query_.string());
}

// Restarts the wait on each call. When it ends, a loaded single project fetches only its matches;
// otherwise a refresh is needed, and if one is already under way again_ is set instead of starting
// a second.
void BoardModel::scheduleFilterRefresh(platform::Millis delay) {
  auto& scheduler = platform::Scheduler::shared();
  if (filterTimer_) scheduler.cancel(*filterTimer_);
  QPointer<BoardModel> self(this);
  filterTimer_ = scheduler.after(delay, [self] {
    if (!self) return;
    self->filterTimer_.reset();
    // A list in place needs only the board's matches for the new query.
    if (self->loaded_ && self->isSingleProject()) self->loadMatches();
    else if (self->busy_) self->again_ = true;
    else self->refresh();
  });
}

// Gathers the distinct keys under which the user appears as an author, from the kesps and then the
// members. toggleFilter, filterOptions and filterCount treat these keys as one person.
QStringList BoardModel::youKeys() const {
  QStringList keys;
  const auto take = [&](const BAuthor& a) {
    if (a.kind == QLatin1String("you") && a.name == QLatin1String("You") && !keys.contains(a.key)) keys << a.key;
  };
  for (const BNote& n : notes_) take(n->author);
  for (const BAuthor& a : memberAuthors()) take(a);
  // Keeps the list from being empty, which filterOptions relies on when it takes the first key.
  if (keys.isEmpty()) {
    const auto& me = BAuthor::meId();
    keys << (me ? me->toLower() : QStringLiteral("you"));
  }
  // Moves the plain key "you" behind the others, so first() gives a more specific key when there
  // is one: "you", "ab" becomes "ab", "you".
  std::stable_partition(keys.begin(), keys.end(), [](const QString& k) { return k != QLatin1String("you"); });
  return keys;
}

void BoardModel::toggleFilter(const QString& field, const QString& value) {
  BQuery next = query_;
  QStringList list = next.fields.value(field);
  const QStringList you = youKeys();
  // Any of the user's own keys stands for the whole group, so they are switched on or off
  // together.
  const QStringList group = field == kAuthor && you.contains(value) ? you : QStringList{value};
  // One member of the group is enough to count as on. With the keys "ab" and "you" and only "you"
  // in the filter, toggling "ab" removes "you" and adds nothing.
  const bool any = std::any_of(list.begin(), list.end(), [&](const QString& v) { return group.contains(v); });
  if (any) {
    list.erase(std::remove_if(list.begin(), list.end(), [&](const QString& v) { return group.contains(v); }),
               list.end());
  } else {
    for (const QString& v : group)
      if (!list.contains(v)) list << v;
  }
  // A field without values is taken out altogether, so that no empty list stays behind in the
  // query.
  if (list.isEmpty()) next.fields.remove(field);
  else next.fields.insert(field, list);
  setOpen(std::nullopt);
  setQuery(std::move(next));
}

// Without a field the whole query is dropped. The name "text" stands for the free text, which is
// not kept among the fields.
void BoardModel::clearFilter(const std::optional<QString>& field) {
  BQuery next;
  if (field) {
    next = query_;
    if (*field == QLatin1String("text")) next.text.clear();
    else next.fields.remove(*field);
  }
  setQuery(std::move(next));
}

QString BoardModel::tag() const {
  const QStringList tags = query_.fields.value(QStringLiteral("tag"));
  // Two or more tags in the filter give an empty string, the same as no tag.
  return tags.size() == 1 ? tags.first() : QString();
}

// Choosing the only selected tag again clears it; any other choice replaces the whole selection.
// With "a" and "b" selected, choosing "a" leaves just "a", because tag() is empty then.
void BoardModel::selectTag(const QString& t) {
  BQuery next = query_;
  if (t == tag()) next.fields.remove(QStringLiteral("tag"));
  else next.fields.insert(QStringLiteral("tag"), QStringList{t});
  setOpen(std::nullopt);
  setBroken(std::nullopt);
  setQuery(std::move(next));
}

// ---------------------------------------------------------------------------
// The filter menu

QList<std::pair<QString, QString>> BoardModel::filterOptions(const QString& field) const {
  // Each entry is the value used in the query followed by the label shown for it.
  QList<std::pair<QString, QString>> entries;
  const auto sortByLabel = [](QList<std::pair<QString, QString>>& list) {
    std::stable_sort(list.begin(), list.end(),
                     [](const auto& a, const auto& b) { return a.second.toLower() < b.second.toLower(); });
  };
  const QStringList you = youKeys();
  if (field == QLatin1String("status")) {
    for (const QString& s : {QStringLiteral("suggested"), QStringLiteral("backlog"), QStringLiteral("todo"),
                             QStringLiteral("progress"), QStringLiteral("review"), QStringLiteral("done"),
                             QStringLiteral("canceled")})
      entries.append({s, BS::name(s)});
  } else if (field == QLatin1String("tag")) {
    const QStringList own = projTags();
    // The project's tags keep their own order. Tags found only on kesps follow, sorted, each once.
    for (const QString& t : own) entries.append({t, t});
    QStringList more;
    for (const BNote& n : notes_)
      if (n->tag && !n->tag->isEmpty() && !own.contains(*n->tag) && !more.contains(*n->tag)) more << *n->tag;
    std::sort(more.begin(), more.end());
    for (const QString& t : more) entries.append({t, t});
  } else if (field == QLatin1String("kind")) {
    entries = {{QStringLiteral("bug"), QStringLiteral("Bug")},
               {QStringLiteral("feature"), QStringLiteral("Feature")},
               {QStringLiteral("tuning"), QStringLiteral("Tuning")}};
  } else if (field == kAuthor) {
    QList<std::pair<QString, QString>> others;
    QStringList keys, names;
    const auto consider = [&](const BAuthor& a) {
      if (you.contains(a.key) || keys.contains(a.key)) return;
      // Agents with the same name stay apart by key. Anyone else whose name is already listed,
      // ignoring case, is left out; the kesps are read before the members, so an author's key
      // there wins.
      if (a.kind != QLatin1String("agent") && names.contains(a.name.toLower())) return;
      keys << a.key;
      names << a.name.toLower();
      others.append({a.key, a.name});
    };
    for (const BNote& n : notes_) consider(n->author);
    for (const BAuthor& a : memberAuthors()) consider(a);
    sortByLabel(others);
    // The user's keys were skipped above and get this one entry, placed before the sorted names.
    entries.append({you.first(), QStringLiteral("You")});
    entries.append(others);
  } else if (field == QLatin1String("app")) {
    QStringList seen;
    for (const BNote& n : notes_) {
      // Spellings that differ only in case share one entry: "Mail" and then "mail" give the value
      // "mail" with the label "Mail", the first one met.
      if (!n->app || n->app->isEmpty() || seen.contains(n->app->toLower())) continue;
      seen << n->app->toLower();
      entries.append({n->app->toLower(), *n->app});
    }
    sortByLabel(entries);
  } else if (field == QLatin1String("has")) {
    entries = {{QStringLiteral("shot"), QStringLiteral("A screenshot")},
               {QStringLiteral("clip"), QStringLiteral("A clip")},
               {QStringLiteral("proof"), QStringLiteral("An agent test")},
               {QStringLiteral("comment"), QStringLiteral("Comments")}};
  } else if (field == QLatin1String("priority")) {
    entries = {{QStringLiteral("1"), QStringLiteral("Urgent")},
               {QStringLiteral("2"), QStringLiteral("High")},
               {QStringLiteral("3"), QStringLiteral("Medium")},
               {QStringLiteral("4"), QStringLiteral("Low")},
               {QStringLiteral("0"), QStringLiteral("No priority")}};
  } else {
    return {};
  }
  // A selected value is always listed, also one no kesp has any more.
  for (const QString& v : query_.fields.value(field)) {
    // The user's other keys are already covered by the "You" entry and would otherwise show up as
    // raw keys.
    if (field == kAuthor && you.contains(v)) continue;
    const bool listed = std::any_of(entries.begin(), entries.end(), [&](const auto& e) { return e.first == v; });
    if (!listed) entries.append({v, v});
  }
  return entries;
}

int BoardModel::filterCount(const QString& field, const QString& value) const {
  const QStringList fieldValues = query_.fields.value(field);
  // The matches belong to the whole query. Once this field has a value they are already narrowed
  // by it and would hide the kesps of its other values, so the free text is then left out of the
  // count.
  const bool useMatches = !query_.text.trimmed().isEmpty() && fieldValues.isEmpty();
  const QStringList you = youKeys();
  const QStringList counted = field == kAuthor && you.contains(value) ? you : QStringList{value};
  int n = 0;
  for (const BNote& raw : notes_) {
    // Status and fields are read from the held copy when there is one, as the list does, so the
    // counts agree with the rows.
    const BNote& k = pl(raw);
    if (!inView(k->status)) continue;
    if (useMatches && matchIds_ && !matchIds_->contains(raw->id)) continue;
    bool ok = true;
    for (auto it = query_.fields.cbegin(); ok && it != query_.fields.cend(); ++it) {
      if (it.key() == field || it.value().isEmpty()) continue;
      ok = BoardMatch::matches(k, it.key(), it.value());
    }
    if (ok && BoardMatch::matches(k, field, counted)) ++n;
  }
  return n;
}

QString BoardModel::filterTitle(const QString& field, const QString& value) const {
  if (field == QLatin1String("status")) return BS::names().value(value, value);
  if (field == QLatin1String("priority") && !value.isEmpty()) {
    bool ok = false;
    const int p = value.toInt(&ok);
    // The range check guards the index. A number outside 0 to 4, or a text that is no number, goes
    // on to the menu's labels and at last to the value itself.
    if (ok && p >= 0 && p <= 4) return BS::priorities()[p];
  }
  if (field == kAuthor && youKeys().contains(value)) return QStringLiteral("You");
  for (const auto& [v, label] : filterOptions(field))
    if (v == value) return label;
  return value;
}

// ---------------------------------------------------------------------------
// Saved views and the status tabs

void BoardModel::saveViews(const QList<BSavedView>& views) {
  QJsonArray list;
  for (const BSavedView& v : views)
    list.append(QJsonObject{{QStringLiteral("name"), v.name}, {QStringLiteral("query"), v.query}});
  QPointer<BoardModel> self(this);
  // The whole list is sent, and savedViews_ changes only when a readable reply comes back. On
  // failure the views stay as they were.
  post(QStringLiteral("/views"), QJsonObject{{QStringLiteral("views"), list}},
       [self](std::optional<QJsonObject> reply) {
         if (!self) return;
         const auto objects =
             reply ? BRead::objectList(reply->value(QStringLiteral("views"))) : std::nullopt;
         if (!objects) {
           self->toast(QStringLiteral("Could not save the views"));
           return;
         }
         QList<BSavedView> saved;
         for (const QJsonObject& o : *objects) {
           const QJsonValue name = o.value(QStringLiteral("name"));
           // An entry without a text name is skipped; one without a text query is kept with an
           // empty query.
           if (!name.isString()) continue;
           const QJsonValue q = o.value(QStringLiteral("query"));
           saved.append(BSavedView{name.toString(), q.isString() ? q.toString() : QString()});
         }
         self->setSavedViews(std::move(saved));
       });
}

// Returns false, with the model's views untouched, when the name or the filter is not fit to save.
// True means the new list was handed to saveViews, whose reply comes later.
bool BoardModel::saveView(const QString& name) {
  const QString trimmed =
      trimWhere(name, [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); });
  if (trimmed.isEmpty()) return false;
  if (query_.isEmpty()) {
    toast(QStringLiteral("Set a filter first: a view is a named filter"));
    return false;
  }
  if (graphemes(trimmed) > kMaxViewName) {
    toast(QStringLiteral("A view name is 40 characters at most"));
    return false;
  }
  QList<BSavedView> next;
  // A view of the same name, ignoring case, is replaced, and the new one goes to the end: saving
  // "Bugs" drops "bugs".
  for (const BSavedView& v : savedViews_)
    if (v.name.toLower() != trimmed.toLower()) next.append(v);
  next.append(BSavedView{trimmed, query_.string()});
  saveViews(next);
  setViewnew(false);
  toast(QStringLiteral("Saved the view ") + trimmed);
  return true;
}

void BoardModel::deleteView(const QString& name) {
  setViewdel(QString());
  QList<BSavedView> next;
  for (const BSavedView& v : savedViews_)
    if (v.name != name) next.append(v);
  // A name that matches a view only ignoring case removes nothing: the user
  // is told so rather than told it was deleted.
  if (next.size() == savedViews_.size()) {
    toast(QStringLiteral("Nothing deleted: no view is named ") + name);
    return;
  }
  saveViews(next);
  toast(QStringLiteral("Deleted the view ") + name);
}

bool BoardModel::isOn(const BSavedView& saved) const {
  if (query_.isEmpty()) return false;
  // The saved text is parsed and written out again, so both sides are compared in the form that
  // string() gives.
  return query_.string() == BQuery(saved.query).string();
}

void BoardModel::selectView(const BSavedView& saved) {
  setOpen(std::nullopt);
  setBroken(std::nullopt);
  const BQuery picked(saved.query);
  // Choosing the view that is already on switches it off by going back to an empty query.
  setQuery(query_.string() == picked.string() ? BQuery() : picked);
}

void BoardModel::selectView(BoardViewKind kind) {
  release();
  setView(kind);
  setOpen(std::nullopt);
  setBroken(std::nullopt);
  setSel(0);
  setConfirmDelete(false);
}

// ---------------------------------------------------------------------------
// Project tags

bool BoardModel::addTag(const QString& typed) {
  // Lower case comes before the checks, so "UI" and "ui" are the same tag for the length and the
  // duplicate test.
  const QString t = trimWhere(typed, [](QChar c) { return c.isSpace() && !isLineBreak(c); }).toLower();
  if (t.isEmpty()) return false;
  if (graphemes(t) > kMaxTag) {
    toast(QStringLiteral("A tag is 20 characters at most"));
    return false;
  }
  const QStringList tags = projTags();
  // Tested before the number of tags, so that typing a tag the project already has gets this
  // answer even when the list is full.
  if (tags.contains(t)) {
    toast(t + QStringLiteral(" is already a tag"));
    return false;
  }
  if (tags.size() >= kMaxTags) {
    toast(QStringLiteral("12 tags at most: delete one first"));
    return false;
  }
  saveTags(tags + QStringList{t});
  return true;
}

void BoardModel::deleteTag(const QString& t) {
  setTagdel(QString());
  // The tag leaves the filter too. The toggle runs only when the tag is selected, so it can only
  // remove it.
  if (query_.fields.value(QStringLiteral("tag")).contains(t)) toggleFilter(QStringLiteral("tag"), t);
  QStringList next = projTags();
  next.removeAll(t);
  saveTags(next);
  toast(QStringLiteral("Deleted the tag %1: kesps that have it keep it").arg(t));
}

void BoardModel::saveTags(const QStringList& tags) {
  QPointer<BoardModel> self(this);
  post(QStringLiteral("/tags"), QJsonObject{{QStringLiteral("tags"), QJsonArray::fromStringList(tags)}},
       [self](std::optional<QJsonObject> reply) {
         if (!self) return;
         const auto list = reply ? BRead::stringList(reply->value(QStringLiteral("tags"))) : std::nullopt;
         if (!list) {
           self->toast(QStringLiteral("Could not save the tags"));
           return;
         }
         // The tags taken over are those of the reply, not those sent, and the project's entry
         // below gets the same list.
         self->setListTags(*list);
         if (self->projectId_) {
           QList<BProject> projects = self->projects_;
           for (BProject& p : projects) {
             if (p.id == *self->projectId_) {
               p.tags = *list;
               self->setProjects(std::move(projects));
               // The list has just been moved away, so the loop must not take another step.
               break;
             }
           }
         }
       });
}
