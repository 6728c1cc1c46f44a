/*
 * Lets the board window work on a BoardModel through the BoardWindowModel interface. The object
 * owns the model, and most overrides pass a single call on to it, so the board's state lives there
 * and only the sidebar counts are kept here. Actions go down as direct calls; news comes back
 * through the model's changed signal, which drops outdated counts and is then sent on as this
 * class's own. The static function slots belong to the class, not to one window, so a source set
 * once serves each instance.
 */
#pragma once

#include <functional>

#include "board/model/BoardModel.h"
#include "board/window/BoardWindowModel.h"

#include <QHash>

#include <memory>
#include <optional>

// The board window's view of the board's own model.
class BoardWindowModelLive : public BoardWindowModel {
  Q_OBJECT

 public:
  // Takes over the model, which must not be null: the constructor connects to it and the forwards
  // use it without a check.
  explicit BoardWindowModelLive(std::unique_ptr<BoardModel> model, QObject* parent = nullptr);
  // From now on the board window is made on the board's model, and board
  // addresses (kesp:, vesk:) reach that window.
  static void install();
  // Where the board reads how a kesp starts from the keyboard (the tap key's
  // or the kesp shortcut's name); "none" until the shell sets it.
  static std::function<QString()>& tapHowSource();
  // The reference is borrowed and ends with this object.
  BoardModel& board() { return *m_; }

  Server server() const override;
  // Comes from the same server state as server(), which gives only the kind.
  QString serverMessage() const override { return m_->server().text; }
  std::optional<QString> projectId() const override { return m_->projectId(); }
  QString projectName() const override { return m_->projectName(); }
  const QList<BNote>& notes() const override { return m_->notes(); }
  bool loaded() const override { return m_->loaded(); }
  std::optional<qint64> open() const override { return m_->open(); }
  int sel() const override { return m_->sel(); }
  std::optional<qint64> current() const override { return m_->current(); }
  QString layout() const override { return m_->layout(); }
  QString queryText() const override { return m_->query().text; }
  // A field the query does not mention gives an empty list.
  QStringList queryValues(const QString& field) const override { return m_->query().fields.value(field); }
  bool zoomOpen() const override;
  // Tells only whether a gallery is up; gallery() hands out its contents.
  bool zoomGallery() const override { return m_->zoomGallery().has_value(); }
  QString tagdel() const override { return m_->tagdel(); }
  QString viewdel() const override { return m_->viewdel(); }
  QString projdel() const override { return m_->projdel(); }
  bool confirmDelete() const override { return m_->confirmDelete(); }
  std::optional<qint64> dismissing() const override { return m_->dismissing(); }
  // Read straight from a member of the model, and setCommentFocused() writes it the same way. No
  // setter runs, so the write itself announces no change.
  bool commentFocused() const override { return m_->commentFocused; }
  bool detailsPanel() const override { return m_->detailsPanel(); }
  bool tagnew() const override { return m_->tagnew(); }
  bool viewnew() const override { return m_->viewnew(); }
  QString themePref() const override { return m_->themePref(); }
  std::optional<QString> toastText() const override { return m_->toastText(); }
  std::optional<ToastAction> toastAction() const override;
  // Being signed in means no more than that the model holds an account; accountName() reads the
  // same value.
  bool signedIn() const override { return m_->account().has_value(); }
  QStringList projTags() const override { return m_->projTags(); }
  QStringList youKeys() const override { return m_->youKeys(); }
  // A title's place in this list is the index move() expects. moveTargetList() gives ids instead,
  // for moveTo(), which still finds the right project after the list has changed.
  QStringList moveTargetTitles() const override;
  QList<FilterOption> filterOptions(const QString& field) const override;
  int filterCount(const QString& field, const QString& value) const override { return m_->filterCount(field, value); }
  std::optional<BNote> note(qint64 number) const override { return m_->note(number); }
  // This is the model's own object, not a copy, so what the window records in it is there for the
  // model too.
  BoardAnchors& anchors() override { return m_->anchors; }
  // The presenter is kept in the model, where askMenu() looks for it; setting a new one replaces
  // the last.
  void setPresentMenu(PresentMenu present) override { m_->presentMenu = std::move(present); }

  void start() override { m_->start(); }
  // A closed window keeps no kesps: the next start reads them again.
  void stop() override {
    // The model is stopped before its list is released, so the list is not taken from a model
    // still running.
    m_->stop();
    m_->releaseList();
  }
  void refresh() override { m_->refresh(); }
  void selectProject(const QString& id, std::optional<qint64> n) override { m_->selectProject(id, n); }
  void openOrPending(qint64 n) override { m_->openOrPending(n); }
  void openIssue(qint64 n) override { m_->openIssue(n); }
  void go(int step) override { m_->go(step); }
  void spot(qint64 n) override { m_->spot(n); }
  void back() override { m_->back(); }
  void setLayout(const QString& layout) override { m_->setLayout(layout); }
  // The clipboard argument has no name because the model's call takes none; copyStatus() does the
  // same, but passes a status along.
  void copyForAgent(QClipboard*) override { m_->copyForAgent(); }
  void pick(const QString& field, qint64 n, const QString& value) override { m_->pick(field, n, QJsonValue(value)); }
  // The priority travels as a JSON number, while pick() wraps its value as a JSON string: 2 here,
  // "2" there.
  void pickPriority(qint64 n, qint64 p) override { m_->pick(QStringLiteral("priority"), n, QJsonValue(p)); }
  void move(qint64 n, int index) override;
  void toggleFilter(const QString& field, const QString& value) override { m_->toggleFilter(field, value); }
  // An empty field name takes the whole filter off.
  void clearFilter(const QString& field) override {
    m_->clearFilter(field.isEmpty() ? std::nullopt : std::optional<QString>(field));
  }
  void stepZoom(int step) override { m_->stepZoom(step); }
  void closeZoom() override;
  void sendComment() override { m_->sendComment(); }
  void addCommentImage(qint64 n, const QImage& image) override { m_->addCommentImage(n, image); }
  void toast(const QString& text, std::optional<ToastAction> action = std::nullopt) override;
  void clearToast() override;
  void setDetailsPanel(bool on) override { m_->setDetailsPanel(on); }
  void setThemePref(const QString& pref) override { m_->setThemePref(pref); }
  // A counter rather than a flag, so that each request is a new value: going from 4 to 5 can be
  // noticed even if the search field was asked for just before.
  void focusSearch() override { m_->setFocusSearchTick(m_->focusSearchTick() + 1); }
  void closeNewFields() override;
  // An empty string stands for no tag waiting to be deleted, and likewise for views and projects
  // below. The two after those use false and nullopt.
  void clearTagdel() override { m_->setTagdel(QString()); }
  void clearViewdel() override { m_->setViewdel(QString()); }
  void clearProjdel() override { m_->setProjdel(QString()); }
  void clearConfirmDelete() override { m_->setConfirmDelete(false); }
  void clearDismissing() override { m_->setDismissing(std::nullopt); }
  void askMenu(const QString& kind, qint64 n, const QString& anchor) override {
    // Until a presenter is set, the request is dropped without a sign.
    if (m_->presentMenu) m_->presentMenu(kind, n, anchor);
  }

  // viewCounts() compares its kept result with this value, so a change of view needs no clearing
  // of the cache.
  BoardViewKind view() const override { return m_->view(); }
  BQuery query() const override { return m_->query(); }
  void setQuery(const BQuery& q) override { m_->setQuery(q); }
  QString group() const override { return m_->group(); }
  void setGroup(const QString& g) override { m_->setGroup(g); }
  QString order() const override { return m_->order(); }
  void setOrder(const QString& o) override { m_->setOrder(o); }
  QList<BNote> visible() const override { return m_->visible(); }
  QList<BColumn> columns(const QList<BNote>& list) const override { return m_->columns(list); }
  QList<BGroup> grouped(const QList<BNote>& list) const override { return m_->grouped(list); }
  QSet<QString> folded() const override { return m_->folded(); }
  void setFolded(const QSet<QString>& f) override { m_->setFolded(f); }
  int scrollTick() const override { return m_->scrollTick(); }
  int focusSearchTick() const override { return m_->focusSearchTick(); }
  std::optional<qint64> spotlight() const override { return m_->spotlight(); }
  std::optional<QString> copiedStatus() const override { return m_->copiedStatus(); }
  QList<BInbox> inbox() const override { return m_->inbox(); }
  std::optional<QUrl> fileURL(const std::optional<QString>& path, const std::optional<QString>& project) const override {
    return m_->fileURL(path, project);
  }
  QString filterTitle(const QString& field, const QString& value) const override { return m_->filterTitle(field, value); }
  // How the tap key (or the kesp shortcut) starts a kesp now, "none" when nothing does.
  QString tapHow() const override;
  void setSel(int s) override { m_->setSel(s); }
  // Goes to the model's setStatus(), which takes a list, so one call can cover several kesps.
  void postStatus(const QList<qint64>& ids, const QString& status) override { m_->setStatus(ids, status); }
  void approve(qint64 n) override { m_->approve(n); }
  void dismiss(qint64 n, const QString& reason) override { m_->dismiss(n, reason); }
  // Only marks the kesp as being dismissed; dismiss() carries the reason, and clearDismissing()
  // takes the mark off.
  void setDismissing(std::optional<qint64> n) override { m_->setDismissing(n); }
  void copyStatus(const QString& status, QClipboard*) override { m_->copyForAgent(status); }

  // --- Sidebar ---------------------------------------------------------------------------
  QList<BProject> projects() const override { return m_->projects(); }
  QList<BSavedView> savedViews() const override { return m_->savedViews(); }
  // Const, yet it fills the caches on first use, so the first call after new notes walks the list
  // and later ones do not.
  int count(BoardViewKind kind) const override;
  // Returns a copy, which stays as it was when the cache is next dropped.
  ViewCounts viewCounts() const override;
  QString tag() const override { return m_->tag(); }
  bool isOn(const BSavedView& saved) const override { return m_->isOn(saved); }
  void selectView(BoardViewKind kind) override { m_->selectView(kind); }
  void selectView(const BSavedView& saved) override { m_->selectView(saved); }
  void selectTag(const QString& t) override { m_->selectTag(t); }
  bool addTag(const QString& typed) override { return m_->addTag(typed); }
  void deleteTag(const QString& t) override { m_->deleteTag(t); }
  bool saveView(const QString& name) override { return m_->saveView(name); }
  void deleteView(const QString& name) override { m_->deleteView(name); }
  void setTagnew(bool on) override { m_->setTagnew(on); }
  void setViewnew(bool on) override { m_->setViewnew(on); }
  void setTagdel(const QString& t) override { m_->setTagdel(t); }
  void setViewdel(const QString& name) override { m_->setViewdel(name); }
  void setProjdel(const QString& id) override { m_->setProjdel(id); }
  void addProject() override { m_->addProject(); }
  void removeProject(const QString& id) override { m_->removeProject(id); }
  void setTheme(const QString& key) override { m_->setTheme(key); }
  void releaseConfirmHold() override { m_->releaseConfirmHold(); }

  // The model's hooks into the window: the add-project menu at the pointer
  // and its two dialogs.
  static BoardModel::Deps windowDeps();

  // --- Picture zoom ---
  std::optional<QUrl> zoom() const override { return m_->zoom(); }
  std::optional<QImage> zoomImage() const override { return m_->zoomImage(); }
  std::optional<ZoomGallery> gallery() const override { return m_->zoomGallery(); }
  bool zoomPair() const override { return m_->zoomPair().has_value(); }
  std::optional<ComparePair> comparePair() const override { return m_->zoomPair(); }
  // Closes the pair alone; another form of zoom that is set stays, and zoomOpen() remains true for
  // it.
  void clearZoomPair() override { m_->setZoomPair(std::nullopt); }
  void setZoom(const std::optional<QUrl>& url) override { m_->setZoom(url); }
  void setZoomImage(const std::optional<QImage>& image) override { m_->setZoomImage(image); }
  void setZoomGallery(const std::optional<ZoomGallery>& gallery) override { m_->setZoomGallery(gallery); }
  void openZoom(const std::optional<QUrl>& url, const std::optional<BNote>& in) override { m_->openZoom(url, in); }

  // --- Kesp page ---
  bool agentView() const override { return m_->agentView(); }
  void setAgentView(bool on) override { m_->setAgentView(on); }
  int detailTop() const override { return m_->detailTop(); }
  QList<qint64> rowIds() const override { return m_->rowIds(); }
  std::optional<QString> batchOf(qint64 n) const override;
  void setTitle(const BNote& n, const QString& title) override { m_->setTitle(n, title); }
  void setDesc(const BNote& n, const QString& text) override { m_->setDesc(n, text); }
  void removeCapture(qint64 n, const QString& uid) override { m_->removeCapture(n, uid); }
  std::optional<QString> localFile(const QString& path) const override { return m_->localFile(path); }

  std::optional<BoardSheet> sheet() const override { return m_->sheet(); }
  // The sheet is taken by value and moved on; nullopt leaves the model with no sheet.
  void setSheet(std::optional<BoardSheet> sheet) override { m_->setSheet(std::move(sheet)); }
  // The pointer is for use only: m_ keeps ownership, so the caller must not delete it or hold it
  // longer than this object.
  BoardModel* boardModel() override { return m_.get(); }
  bool sheetBusy() const override { return m_->flow().busy; }
  // What the sync feature shows in the sidebar, once it is installed.
  static std::function<CloudRows(const BoardModel&)>& cloudRowsSource();
  // Gives default rows while no source is installed, so the sidebar can ask at any time.
  CloudRows cloudRows() const override;
  // The account's menu and the mail for more storage, as the sync feature
  // gives them.
  static std::function<void()>& accountMenuSource();
  static std::function<void()>& storageMailSource();
  void openAccountMenu() override;
  void emailForStorage() override;
  void openShare(const QString& project) override { m_->openShare(project); }
  void openSignIn() override { m_->openSignIn(); }
  // The answer arrives through the callback, where nullopt can be told from an empty list of
  // kesps.
  void fetchNotes(const QString& project, std::function<void(std::optional<QList<BNote>>)> done) override {
    m_->fetchNotes(project, std::move(done));
  }
  // --- Kesp page: checking a fix, activity, properties ---
  QString draft(qint64 n) const override { return m_->drafts().value(n); }
  // Does nothing while sending() is true for the kesp, so the text on its way stays as it was.
  void setDraft(qint64 n, const QString& text) override;
  // A kesp without pictures gives an empty list, and no entry is made for it.
  QList<QImage> draftImages(qint64 n) const override { return m_->draftImages().value(n); }
  void removeCommentImage(qint64 n, int at) override { m_->removeCommentImage(n, at); }
  bool sending(qint64 n) const override { return m_->sending(n); }
  void setCommentFocused(bool on) override { m_->commentFocused = on; }
  void works(qint64 n) override { m_->works(n); }
  void stillBroken(qint64 n) override { m_->stillBroken(n); }
  void agentText(qint64 n, std::function<void(std::optional<QString>)> done) override {
    m_->agentText(n, std::move(done));
  }
  void edit(qint64 n, const QJsonObject& fields, bool saved) override { m_->edit(n, fields, saved); }
  void setKeepLocal(const BNote& n, bool on) override { m_->setKeepLocal(n, on); }
  // Deletes nothing: it raises the flag confirmDelete() reads. clearConfirmDelete() lowers it, and
  // deleteNote() is the call that removes a kesp.
  void askDelete() override { m_->setConfirmDelete(true); }
  void deleteNote(qint64 n, const std::optional<QString>& project) override { m_->deleteNote(n, project); }
  QStringList memberNames() const override;
  std::optional<QString> accountName() const override;
  // The first test guards the second: a project with no sync state counts as not shared.
  bool projectShared() const override { return m_->projectSync() && m_->projectSync()->shared; }
  QList<std::pair<QString, QString>> moveTargetList() const override;
  // Takes the first target whose id matches; when there is none, nothing moves and a toast says
  // so.
  void moveTo(qint64 n, const QString& target, const std::optional<QString>& from) override;

 private:
  // Set in the constructor and not replaced afterwards, which is why the one connection made there
  // is enough.
  std::unique_ptr<BoardModel> m_;
  // The view kinds' counts, made once per list of kesps: the sidebar reads
  // them for every change announced, a key in the search field too.
  mutable QHash<int, int> counts_;  // by view kind
  // The kesps by status, counted once a list: each view kind's count is the
  // sum over the few statuses it holds, not a pass over every kesp.
  mutable std::optional<QHash<QString, int>> byStatus_;
  // Mutable because the const viewCounts() fills it. The kind is stored beside the counts so that
  // a result for another view is not mistaken for this one.
  mutable std::optional<std::pair<BoardViewKind, ViewCounts>> viewCounts_;  // of that view kind
};
