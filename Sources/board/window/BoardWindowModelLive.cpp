/*
 * Connects the board window and the board's address handler to a BoardModel, and holds the answers
 * that take more than a plain forward. install() fills shared hooks, so each window asked for gets
 * a fresh model whose menu and dialogs find the window when they run. Counts come from the model's
 * list of kesps, are kept between reads, and are dropped when the model announces new notes.
 * Features outside the board plug in through static function slots, and an empty slot gives a
 * quiet default.
 */
#include "board/window/BoardWindowModelLive.h"

#include "board/window/BoardWindow.h"
#include "board/window/BoardWindowURL.h"

#include <QFileDialog>
#include <QInputDialog>

#include <algorithm>

void BoardWindowModelLive::install() {
  BoardWindowController::hooks().makeModel = [](std::optional<QString> project,
                                                std::optional<qint64> note) -> std::unique_ptr<BoardWindowModel> {
    return std::make_unique<BoardWindowModelLive>(std::make_unique<BoardModel>(project, note, windowDeps()));
  };
  auto& links = BoardURLHandler::hooks();
  links.show = [](std::optional<QString> project, std::optional<qint64> note) {
    BoardWindowController::show(std::move(project), note);
  };
  links.toast = [](const QString& text) {
    // A toast goes only to a window that exists; with no controller the text is dropped, and no
    // window is opened for it.
    if (BoardWindowController* c = BoardWindowController::shared()) c->model().toast(text);
  };
}

BoardModel::Deps BoardWindowModelLive::windowDeps() {
  // Starting from the defaults keeps every entry that is not replaced below.
  BoardModel::Deps d = BoardModel::defaultDeps();
  d.popProjectMenu = [](std::function<void()> named, std::function<void()> folder) {
    BoardWindowController::popMenu({std::pair{QStringLiteral("New project…"), std::move(named)},
                                    std::pair{QStringLiteral("Add a code folder…"), std::move(folder)}},
                                   QString());
  };
  // The window is looked up at each call, since windowDeps() runs while the window's model is
  // still being made. A null result gives the dialogs no parent.
  const auto window = [] {
    BoardWindowController* c = BoardWindowController::shared();
    return c ? static_cast<QWidget*>(c->window()) : nullptr;
  };
  d.askProjectName = [window]() -> std::optional<QString> {
    bool ok = false;
    const QString name = QInputDialog::getText(window(), QStringLiteral("New project"),
                                               QStringLiteral("The project's name:"), QLineEdit::Normal, QString(), &ok);
    // The flag tells Cancel from OK on an empty field: the first gives nullopt, the second an
    // empty name.
    if (!ok) return std::nullopt;
    return name;
  };
  d.askFolder = [window]() -> std::optional<QString> {
    const QString folder = QFileDialog::getExistingDirectory(window(), QStringLiteral("Add a code folder"));
    // Qt returns an empty string when the folder dialog is cancelled.
    if (folder.isEmpty()) return std::nullopt;
    return folder;
  };
  return d;
}

BoardWindowModelLive::BoardWindowModelLive(std::unique_ptr<BoardModel> model, QObject* parent)
    : BoardWindowModel(parent), m_(std::move(model)) {
  // The caches are emptied before changed() is passed on, because a listener may read the counts
  // at once and would get the old ones. Other fields leave them alone; a changed view is noticed
  // in viewCounts().
  connect(m_.get(), &BoardModel::changed, this, [this](BoardModel::Field f) {
    if (f == BoardModel::Field::notes) {
      counts_.clear();
      byStatus_.reset();
      viewCounts_.reset();
    }
    emit changed();
  });
}

int BoardWindowModelLive::count(BoardViewKind kind) const {
  const int key = static_cast<int>(kind);
  const auto it = counts_.constFind(key);
  // The test is for presence, not value, so a count of zero is kept too.
  if (it != counts_.cend()) return *it;
  if (!byStatus_) {
    byStatus_.emplace();
    for (const BNote& n : m_->notes()) ++(*byStatus_)[n->status];
  }
  int n = 0;
  // With statuses a, a and b, byStatus_ holds a:2 and b:1; a kind that accepts both gets 3, and
  // one that accepts only b gets 1.
  for (auto s = byStatus_->cbegin(); s != byStatus_->cend(); ++s)
    if (BoardViewKinds::test(kind, s.key())) n += s.value();
  return *counts_.insert(key, n);
}

BoardWindowModel::ViewCounts BoardWindowModel::countInView(const QList<BNote>& notes, BoardViewKind view) {
  ViewCounts c;
  QSet<QString> seen;
  for (const BNote& n : notes) {
    // Tags are gathered before the view test below, so allTags names those of the whole list while
    // the counts cover just the kesps in view.
    if (n->tag && !n->tag->isEmpty() && !seen.contains(*n->tag)) {
      seen.insert(*n->tag);
      c.allTags << *n->tag;
    }
    if (!BoardViewKinds::test(view, n->status)) continue;
    if (n->tag) ++c.tags[*n->tag];
    // The priority is used as an array index, so both ends are checked: with five slots, 0 to 4
    // count, and -1 or 5 is passed over.
    if (n->priority >= 0 && n->priority < static_cast<qint64>(c.priorities.size()))
      ++c.priorities[static_cast<size_t>(n->priority)];
  }
  std::sort(c.allTags.begin(), c.allTags.end());
  return c;
}

BoardWindowModel::ViewCounts BoardWindowModelLive::viewCounts() const {
  const BoardViewKind view = m_->view();
  // One view is kept at a time: going from one to another and back counts again.
  if (!viewCounts_ || viewCounts_->first != view) viewCounts_.emplace(view, countInView(m_->notes(), view));
  return viewCounts_->second;
}

BoardWindowModel::Server BoardWindowModelLive::server() const {
  // With no default label, the compiler can warn about a kind not handled here.
  switch (m_->server().kind) {
    case BoardModel::Server::Kind::down:
      return Server::down;
    case BoardModel::Server::Kind::loading:
      return Server::loading;
    case BoardModel::Server::Kind::starting:
      return Server::starting;
    case BoardModel::Server::Kind::ok:
      break;
  }
  return Server::ok;
}

bool BoardWindowModelLive::zoomOpen() const {
  // closeZoom() clears these same four; a new form of zoom has to be added in both places.
  return m_->zoom() || m_->zoomImage() || m_->zoomGallery() || m_->zoomPair();
}

std::optional<BoardWindowModel::ToastAction> BoardWindowModelLive::toastAction() const {
  const auto& a = m_->toastAction();
  if (!a) return std::nullopt;
  return ToastAction{a->label, a->run};
}

QStringList BoardWindowModelLive::moveTargetTitles() const {
  QStringList titles;
  for (const BProject& p : m_->moveTargets()) titles << m_->moveTitle(p);
  return titles;
}

QList<FilterOption> BoardWindowModelLive::filterOptions(const QString& field) const {
  QList<FilterOption> options;
  for (const auto& [value, label] : m_->filterOptions(field)) options << FilterOption{value, label};
  return options;
}

void BoardWindowModelLive::move(qint64 n, int index) {
  // One copy serves both the bounds check and the read. The index counts in the order
  // moveTargetTitles() gives, so the list must not change between the two calls.
  const QList<BProject> targets = m_->moveTargets();
  if (index < 0 || index >= targets.size()) return;
  m_->move({n}, targets[index]);
}

void BoardWindowModelLive::closeZoom() {
  m_->setZoom(std::nullopt);
  m_->setZoomImage(std::nullopt);
  m_->setZoomGallery(std::nullopt);
  m_->setZoomPair(std::nullopt);
}

void BoardWindowModelLive::toast(const QString& text, std::optional<ToastAction> action) {
  if (action) m_->toast(text, BoardModel::ToastAction{action->label, action->act});
  else m_->toast(text);
}

void BoardWindowModelLive::clearToast() {
  m_->setToastText(std::nullopt);
  m_->setToastAction(std::nullopt);
}

void BoardWindowModelLive::closeNewFields() {
  if (m_->tagnew()) m_->setTagnew(false);
  if (m_->viewnew()) m_->setViewnew(false);
}

std::optional<QString> BoardWindowModelLive::batchOf(qint64 n) const {
  // A kesp in no batch gives nullopt, which stays distinct from an empty batch name.
  const auto found = m_->batchOf().constFind(n);
  if (found == m_->batchOf().cend()) return std::nullopt;
  return *found;
}

// Returns a reference so that assigning to it installs the source. The static is made on first use
// and shared by all windows.
std::function<BoardWindowModel::CloudRows(const BoardModel&)>& BoardWindowModelLive::cloudRowsSource() {
  static std::function<CloudRows(const BoardModel&)> source;
  return source;
}

BoardWindowModel::CloudRows BoardWindowModelLive::cloudRows() const {
  const auto& source = cloudRowsSource();
  return source ? source(*m_) : CloudRows{};
}

std::function<void()>& BoardWindowModelLive::accountMenuSource() {
  static std::function<void()> source;
  return source;
}

std::function<void()>& BoardWindowModelLive::storageMailSource() {
  static std::function<void()> source;
  return source;
}

void BoardWindowModelLive::openAccountMenu() {
  // Calling an empty std::function throws, hence the test first.
  if (accountMenuSource()) accountMenuSource()();
}

void BoardWindowModelLive::emailForStorage() {
  if (storageMailSource()) storageMailSource()();
}

std::function<QString()>& BoardWindowModelLive::tapHowSource() {
  static std::function<QString()> source;
  return source;
}

QString BoardWindowModelLive::tapHow() const {
  const auto& source = tapHowSource();
  return source ? source() : QStringLiteral("none");
}

void BoardWindowModelLive::setDraft(qint64 n, const QString& text) {
  // A draft on its way to the board is not edited under it.
  if (m_->sending(n)) return;
  // The whole map is copied, changed and handed back, so the change goes through the model's
  // setter.
  DraftMap drafts = m_->drafts();
  drafts.insert(n, text);
  m_->setDrafts(std::move(drafts));
}

QStringList BoardWindowModelLive::memberNames() const {
  QStringList names;
  for (const CloudMember& member : m_->members()) names << member.name;
  return names;
}

std::optional<QString> BoardWindowModelLive::accountName() const {
  if (!m_->account()) return std::nullopt;
  return m_->account()->name;
}

QList<std::pair<QString, QString>> BoardWindowModelLive::moveTargetList() const {
  QList<std::pair<QString, QString>> targets;
  for (const BProject& p : m_->moveTargets()) targets.append({p.id, m_->moveTitle(p)});
  return targets;
}

void BoardWindowModelLive::moveTo(qint64 n, const QString& target, const std::optional<QString>& from) {
  // The project the person chose, looked up by its id now: a list of
  // projects that changed while the menu was open cannot swap it for another.
  for (const BProject& p : m_->moveTargets()) {
    if (p.id != target) continue;
    // The return ends the walk at the first match and keeps the toast below for the case where no
    // id matched.
    m_->move({n}, p, from);
    return;
  }
  m_->toast(QStringLiteral("Not moved: the project is no longer there"));
}
