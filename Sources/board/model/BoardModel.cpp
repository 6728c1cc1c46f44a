/*
 * Keeps a board window's settings, current project and filter in memory and carries them to and
 * from the stored defaults. A new model reads the stored values straight into its fields, then
 * picks its project and loads that project's filter, in that order because the filter's key is
 * built from the project id. Later changes go through setters that announce the new value and then
 * store it. Kesps are looked up by number through an index rebuilt with the list, and a toast is
 * cleared by a timer that the next toast replaces.
 */
#include "board/model/BoardModel.h"

#include "ui/Style.h"
#include "boardhost/BoardServer.h"
#include "platform/Defaults.h"
#include "platform/WorkPool.h"

#include <algorithm>
#include <QClipboard>
#include <QGuiApplication>
#include <QJsonArray>
#include <QThreadPool>
#include <utility>

namespace {

// Stored settings are found under these names: after a rename, the values already saved are no
// longer read and the fallbacks in the constructor apply.
const QString kLayoutKey = QStringLiteral("boardLayout");
const QString kGroupKey = QStringLiteral("boardGroup");
const QString kFoldedKey = QStringLiteral("boardFolded");
const QString kAgentViewKey = QStringLiteral("boardAgentView");
const QString kDetailsPanelKey = QStringLiteral("boardDetailsPanel");
const QString kAppearanceKey = QStringLiteral("appearance");
const QString kOrderKey = QStringLiteral("boardOrder");
const QString kProjectKey = QStringLiteral("boardProject");

// One key per project, so each keeps its own filter: project "web" has "boardFilter.web".
QString filterKey(const QString& project) { return QStringLiteral("boardFilter.") + project; }

Defaults& defaults() { return Defaults::standard(); }

}  // namespace

const QString BoardModel::kNotReached = QStringLiteral("Could not reach the board: ");
const QString BoardModel::kBy = QStringLiteral("you");

BoardModel::Deps BoardModel::defaultDeps() {
  Deps d;
  d.client = BoardClient::api();
  d.openStream = boardStreamSession();
  d.boardStarting = [] { return BoardServer::shared().isStarting(); };
  d.background = [](std::function<void()> work) { platform::workPool().start(std::move(work)); };
  d.copyText = [](const QString& text) {
    QClipboard* clipboard = QGuiApplication::clipboard();
    // Without a clipboard the copy is dropped silently.
    if (!clipboard) return;
    clipboard->clear();
    clipboard->setText(text);
  };
  d.applyAppearance = [] { Theme::applyAppearance(); };
  return d;
}

BoardModel::BoardModel(std::optional<QString> project, std::optional<qint64> note, QObject* parent)
    : BoardModel(std::move(project), note, defaultDeps(), parent) {}

BoardModel::BoardModel(std::optional<QString> project, std::optional<qint64> note, Deps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // The settings are read once, here; every later assignment writes them.
  const Defaults& d = defaults();
  // Anything stored but "list", or nothing at all, reads as "board", so layout_ holds one of these
  // two from the start.
  layout_ = d.string(kLayoutKey) == QStringLiteral("list") ? QStringLiteral("list") : QStringLiteral("board");
  group_ = d.string(kGroupKey).value_or(QStringLiteral("status"));
  if (const auto list = d.array(kFoldedKey)) {
    // All or nothing: a single element that is not a text leaves folded_ empty rather than half
    // restored.
    bool texts = true;
    QSet<QString> set;
    for (const QJsonValue& v : *list) {
      if (!v.isString()) texts = false;
      else set.insert(v.toString());
    }
    if (texts) folded_ = set;
  }
  agentView_ = d.optBool(kAgentViewKey).value_or(false);
  detailsPanel_ = d.optBool(kDetailsPanelKey).value_or(true);
  themePref_ = d.string(kAppearanceKey).value_or(QStringLiteral("system"));
  order_ = d.string(kOrderKey).value_or(QStringLiteral("priority"));
  if (deps_.storedAccount) account_ = deps_.storedAccount();
  started_ = platform::Scheduler::shared().now();

  // A project passed in wins over the remembered one, and both may be absent.
  setProjectId(project ? project : d.string(kProjectKey));
  pendingOpen_ = note;
  loadFilter();
}

BoardModel::~BoardModel() {
  // Timers and the stream hold the model weakly; ending them here keeps a
  // model that was let go without `stop` from leaving work behind.
  stop();
  // A typed filter may still be waiting out its quiet time; written here, it is not lost with the
  // window.
  storeFilter();
  auto& scheduler = platform::Scheduler::shared();
  for (auto* t : {&toastTimer_, &filterTimer_, &filterStoreTimer_, &copiedTimer_})
    if (*t) scheduler.cancel(**t);
}

// ---------------------------------------------------------------------------
// Fields with more to do than announce

void BoardModel::setProjectId(std::optional<QString> id) {
  storeFilter();  // what was typed belongs to the project it was typed in
  assign(projectId_, std::move(id), Field::projectId);
}

// Does by hand what assign does, because the index has to be rebuilt between storing the list and
// announcing it: a listener that calls note() must not meet the old positions.
void BoardModel::setNotes(QList<BNote> notes) {
  notes_ = std::move(notes);
  notesById_.clear();
  notesById_.reserve(notes_.size());
  // The first kesp of a number wins, as a walk of the list finds it. Read
  // through a const view: the list may still be shared with the caller, and
  // a non-const index would copy every kesp.
  for (qsizetype i = 0; i < notes_.size(); ++i) notesById_.insert(std::as_const(notes_)[i]->id, i);
  dropViewLists(Field::notes);
  emit changed(Field::notes);
}

void BoardModel::setLayoutField(QString layout) {
  assign(layout_, std::move(layout), Field::layout);
  // Stored from layout_, as the parameter has been moved from. assign has already announced the
  // change, so a directly connected listener should read layout(), not the default. The setters
  // below work the same way.
  defaults().set(kLayoutKey, layout_);
}

void BoardModel::setGroup(QString group) {
  assign(group_, std::move(group), Field::group);
  defaults().set(kGroupKey, group_);
}

void BoardModel::setFolded(QSet<QString> folded) {
  assign(folded_, std::move(folded), Field::folded);
  QStringList list(folded_.begin(), folded_.end());
  // A set has no fixed order; sorted, the same folded groups always store the same array.
  list.sort();
  defaults().set(kFoldedKey, QJsonArray::fromStringList(list));
}

void BoardModel::setAgentView(bool on) {
  assign(agentView_, on, Field::agentView);
  defaults().set(kAgentViewKey, on);
}

void BoardModel::setDetailsPanel(bool on) {
  assign(detailsPanel_, on, Field::detailsPanel);
  defaults().set(kDetailsPanelKey, on);
}

void BoardModel::setOrder(QString order) {
  assign(order_, std::move(order), Field::order);
  defaults().set(kOrderKey, order_);
}

void BoardModel::setQuery(BQuery query) {
  // Copied before the assignment, since filterChanged needs the old query next to the new one.
  BQuery previous = query_;
  assign(query_, std::move(query), Field::query);
  filterChanged(previous);
}

// ---------------------------------------------------------------------------
// Lookups

QString BoardModel::encodeSegment(const QString& id) {
  // The characters a path segment may carry as they are; "/" and the rest
  // are encoded, byte by byte of the UTF-8 form.
  static const QByteArray keep = QByteArrayLiteral("-._~!$&'()*+,;=:@");
  // "a/b c" becomes "a%2Fb%20c", and "é" becomes "%C3%A9". "%" itself is encoded too, so an id
  // must pass through here only once.
  return QString::fromLatin1(id.toUtf8().toPercentEncoding(keep));
}

QString BoardModel::base(const std::optional<QString>& project) const {
  // With neither an argument nor a current project, the segment is empty and the path ends in
  // "/p/".
  const QString id = project ? *project : projectId_.value_or(QString());
  return QStringLiteral("/__notes/p/") + encodeSegment(id);
}

// Hands out a copy, which stays valid when the list is replaced.
std::optional<BNote> BoardModel::note(qint64 id) const {
  const auto it = notesById_.constFind(id);
  if (it == notesById_.cend()) return std::nullopt;
  return notes_.at(*it);
}

// Also none when a project is chosen but projects_ has no entry of that id, so callers cannot take
// projectId_ as proof of a record.
std::optional<BProject> BoardModel::project() const {
  if (!projectId_) return std::nullopt;
  for (const BProject& p : projects_)
    if (p.id == *projectId_) return p;
  return std::nullopt;
}

// The result tells whether anything was held; with nothing held, no change is announced.
bool BoardModel::release() {
  if (hold_.isEmpty()) return false;
  setHold({});
  holdBatch_.clear();
  return true;
}

void BoardModel::setTheme(const QString& name) {
  // Stored first, because applyAppearance works from the stored setting; announced last, so that
  // listeners find the new appearance already applied.
  defaults().set(kAppearanceKey, name);
  if (deps_.applyAppearance) deps_.applyAppearance();
  setThemePref(name);
}

platform::Millis BoardModel::toastTime(const QString& text) {
  constexpr qint64 kPerCharacterMs = 60;
  constexpr platform::Millis kLongest{10000};
  const platform::Millis reading(kPerCharacterMs * text.size());
  // At 60 ms a character, "Saved" comes to 300 ms and is raised to 2400; 80 characters get 4800;
  // from 167 on, the limit of 10000 holds.
  return std::clamp(reading, kToastTime, kLongest);
}

void BoardModel::toast(const QString& text, std::optional<ToastAction> action) {
  const bool withAction = action.has_value();
  setToastText(text);
  setToastAction(std::move(action));
  auto& scheduler = platform::Scheduler::shared();
  // Otherwise the earlier toast's timer would clear this one: with a second toast 2000 ms after a
  // "Saved", it would vanish after 400 ms.
  if (toastTimer_) scheduler.cancel(*toastTimer_);
  QPointer<BoardModel> self(this);
  toastTimer_ = scheduler.after(withAction ? kToastWithActionTime : toastTime(text), [self] {
    if (!self) return;
    // The timer has fired, so its id is forgotten before the next toast or the destructor could
    // cancel it.
    self->toastTimer_.reset();
    self->setToastText(std::nullopt);
    self->setToastAction(std::nullopt);
  });
}

void BoardModel::loadFilter() {
  // Raised while setQuery runs filterChanged, to mark a query that comes from the store and was
  // not typed.
  loadingFilter_ = true;
  const QString stored =
      projectId_ ? defaults().string(filterKey(*projectId_)).value_or(QString()) : QString();
  setQuery(BQuery(stored));
  // The matches belonged to the query just replaced.
  setMatchIds(std::nullopt);
  loadingFilter_ = false;
}

// Carries the remembered project and the filter over when a project's id changes. It touches the
// defaults alone, not a model already open. The two ids must differ, because the old key is
// removed at the end.
void BoardModel::moveSaved(const QString& from, const QString& to) {
  Defaults& d = defaults();
  if (d.string(kProjectKey) == from) d.set(kProjectKey, to);
  const QString oldKey = filterKey(from);
  if (d.isStored(oldKey)) {
    const QString newKey = filterKey(to);
    // A filter already stored under the new id is kept, and the old one is then discarded.
    if (!d.isStored(newKey)) d.set(newKey, d.value(oldKey));
    d.remove(oldKey);
  }
}

// The note panel offers the same list for a project without one, so a kesp's
// tags read the same wherever they are chosen.
const QStringList& BoardModel::builtInTags() { return defaultProjectTags(); }

// The project's own tags come first, then those of the list reply, then the built-in ones. An
// empty list counts as an answer: a project whose tags are present but empty gets none, not the
// built-in ones.
QStringList BoardModel::projTags() const {
  if (const auto p = project(); p && p->tags) return *p->tags;
  if (listTags_) return *listTags_;
  return builtInTags();
}

// Each pair is the value kept in order_ and the label shown for it. "priority" is also the
// constructor's fallback, so the two have to agree.
const QList<std::pair<QString, QString>>& BoardModel::orders() {
  static const QList<std::pair<QString, QString>> table = {
      {QStringLiteral("priority"), QStringLiteral("Priority")},
      {QStringLiteral("newest"), QStringLiteral("Newest")},
      {QStringLiteral("oldest"), QStringLiteral("Oldest")},
      {QStringLiteral("updated"), QStringLiteral("Last changed")},
  };
  return table;
}

// False for "all", and also while no project is chosen.
bool BoardModel::isSingleProject() const { return projectId_ && *projectId_ != QLatin1String("all"); }
