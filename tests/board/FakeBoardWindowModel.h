/*
 * Stands in for the board window's model, so that a test can set what the window reads and then
 * look at what the window asked for. Getters answer from the fields, or work their answer out from
 * `notes_`, `query_` and the like at call time, so a field set directly counts from the next read
 * but sends no signal. An operation that changes state and is logged makes its change first and
 * then calls `record`, which adds one line of text to `calls` and emits `changed`. Two requests,
 * `agentText` and `fetchNotes`, answer through a callback instead, with data the test has laid out
 * beforehand.
 */
#pragma once

#include "board/window/BoardWindowModel.h"

#include <QJsonObject>
#include <QMap>
#include <QStringList>

// A board model the test scripts: its state is plain fields, and each
// operation is recorded (and, where the window depends on it, applied).
class FakeBoardWindowModel : public BoardWindowModel {
 public:
  Server server_ = Server::ok;
  QString serverMessage_;
  // Starts with a project chosen; `projectName` gives this same id back as the name, and "Kesps"
  // once it is reset.
  std::optional<QString> projectId_ = QStringLiteral("web");
  QList<BNote> notes_;
  std::optional<qint64> open_;
  int sel_ = 0;
  QString layout_ = QStringLiteral("board");
  QString queryText_;
  // Forces `zoomOpen()` to true without a picture being set; `gallery_` does the same for
  // `zoomGallery()`. The real pictures are in `zoom_`, `zoomImage_` and `zoomGallery_` further
  // down.
  bool zoomOpen_ = false;
  bool gallery_ = false;
  bool commentFocused_ = false;
  bool confirmDelete_ = false;
  bool detailsPanel_ = false;
  bool signedIn_ = false;
  QString themePref_ = QStringLiteral("system");
  std::optional<QString> toastText_;
  std::optional<ToastAction> toastAction_;
  QStringList projTags_;
  QStringList moveTargets_;
  // The log in call order, repeats included: the operation's name, then its arguments separated by
  // spaces, such as "move 7 2". Tests compare these strings, so a changed format breaks them.
  QStringList calls;
  BoardAnchors anchors_;
  PresentMenu presentMenu;
  BoardViewKind view_ = BoardViewKind::active;
  BQuery query_;
  QString group_ = QStringLiteral("status");
  QString order_ = QStringLiteral("priority");
  QSet<QString> folded_;
  int scrollTick_ = 0;
  // `focusSearch()` only logs its call and leaves this number alone; a test that wants the window
  // to see a new tick changes the field itself.
  int focusSearchTick_ = 0;
  std::optional<qint64> spotlight_;
  std::optional<qint64> dismissing_;
  std::optional<QString> copiedStatus_;
  QList<BInbox> inbox_;
  QString tapHow_ = QStringLiteral("none");
  QString tagdel_;
  QString viewdel_;
  QString projdel_;
  bool tagnew_ = false;
  bool viewnew_ = false;
  QList<BProject> projects_;
  QList<BSavedView> savedViews_;
  // What `addTag` returns; set it to false to play a refused tag. `saveViewResult_` does the same
  // for `saveView`, where it also decides whether the new-view field closes.
  bool addTagResult_ = true;
  bool saveViewResult_ = true;
  int releasedHolds_ = 0;
  // The board layout's columns, by status in board order; every status
  // present among the kesps has one.
  QStringList columnStatuses_ = {QStringLiteral("backlog"), QStringLiteral("todo"), QStringLiteral("progress"),
                                 QStringLiteral("review"), QStringLiteral("done")};

  // Handed out by reference, so changes a caller makes through it land in `anchors_`, where a test
  // can read them.
  BoardAnchors& anchors() override { return anchors_; }
  void setPresentMenu(PresentMenu present) override { presentMenu = std::move(present); }
  void askMenu(const QString& kind, qint64 n, const QString& anchor) override {
    // Without a presenter the request is dropped, and in neither case does it reach `calls`; a
    // test that wants to see menu requests sets its own presenter.
    if (presentMenu) presentMenu(kind, n, anchor);
  }

  void record(const QString& call) {
    // The entry is added before the signal, because directly connected slots run inside the emit
    // and may read `calls`. For the same reason callers change their fields before they come here:
    // a slot that reads the model during `changed` must find the new state.
    calls << call;
    emit changed();
  }

  Server server() const override { return server_; }
  QString serverMessage() const override { return serverMessage_; }
  std::optional<QString> projectId() const override { return projectId_; }
  QString projectName() const override { return projectId_.value_or(QStringLiteral("Kesps")); }
  const QList<BNote>& notes() const override { return notes_; }
  bool loaded() const override { return true; }
  std::optional<qint64> open() const override { return open_; }
  int sel() const override { return sel_; }
  std::optional<qint64> current() const override {
    // `sel_` can be out of range, since `setSel` stores any number and a test may shorten
    // `notes_`. With no notes the default 0 already fails the second check, so the answer is none.
    if (sel_ < 0 || sel_ >= notes_.size()) return std::nullopt;
    return notes_[sel_]->id;
  }
  QString layout() const override { return layout_; }
  QString queryText() const override { return queryText_; }
  // A field the query does not mention gives an empty list.
  QStringList queryValues(const QString& field) const override { return query_.fields.value(field); }
  // Any one source is enough: the test's plain flag, a picture address, an image, a gallery or the
  // pair flag. `pair_` on its own does not count; `zoomPair_` has to be set as well.
  bool zoomOpen() const override { return zoomOpen_ || zoom_ || zoomImage_ || zoomGallery_ || zoomPair_; }
  bool zoomGallery() const override { return gallery_ || zoomGallery_.has_value(); }
  QString tagdel() const override { return tagdel_; }
  QString viewdel() const override { return viewdel_; }
  QString projdel() const override { return projdel_; }
  bool confirmDelete() const override { return confirmDelete_; }
  std::optional<qint64> dismissing() const override { return dismissing_; }
  bool commentFocused() const override { return commentFocused_; }
  bool detailsPanel() const override { return detailsPanel_; }
  bool tagnew() const override { return tagnew_; }
  bool viewnew() const override { return viewnew_; }
  QString themePref() const override { return themePref_; }
  std::optional<QString> toastText() const override { return toastText_; }
  std::optional<ToastAction> toastAction() const override { return toastAction_; }
  bool signedIn() const override { return signedIn_; }
  QStringList projTags() const override { return projTags_; }
  QStringList youKeys() const override { return {QStringLiteral("you")}; }
  QStringList moveTargetTitles() const override { return moveTargets_; }
  QList<FilterOption> filterOptions(const QString&) const override { return {}; }
  int filterCount(const QString&, const QString&) const override { return 0; }
  std::optional<BNote> note(qint64 number) const override {
    // The first match in list order wins, so of two notes with the same number the later one is
    // never returned.
    for (const BNote& n : notes_)
      if (n->id == number) return n;
    return std::nullopt;
  }

  void start() override { record(QStringLiteral("start")); }
  void stop() override { record(QStringLiteral("stop")); }
  void refresh() override { record(QStringLiteral("refresh")); }
  void selectProject(const QString& id, std::optional<qint64> n) override {
    projectId_ = id;
    // No note is logged as -1, which keeps the entry at a fixed number of parts: "selectProject
    // web -1".
    record(QStringLiteral("selectProject %1 %2").arg(id).arg(n.value_or(-1)));
  }
  // Only logged; `open_` stays as it was, unlike with `openIssue`.
  void openOrPending(qint64 n) override { record(QStringLiteral("openOrPending %1").arg(n)); }
  void openIssue(qint64 n) override {
    open_ = n;
    record(QStringLiteral("openIssue %1").arg(n));
  }
  void go(int step) override {
    // The selection stops at both ends instead of wrapping: with 3 notes and `sel_` at 2, a step
    // of 1 stays at 2, yet "go 1" is still logged. The inner `max` is for an empty list, where
    // size - 1 is -1 and `std::clamp` must not be given an upper bound below its lower one.
    sel_ = std::clamp(sel_ + step, 0, std::max(0, static_cast<int>(notes_.size()) - 1));
    record(QStringLiteral("go %1").arg(step));
  }
  void spot(qint64 n) override { record(QStringLiteral("spot %1").arg(n)); }
  void back() override {
    open_.reset();
    record(QStringLiteral("back"));
  }
  void setLayout(const QString& l) override {
    layout_ = l;
    record(QStringLiteral("setLayout ") + l);
  }
  void copyForAgent(QClipboard*) override { record(QStringLiteral("copyForAgent")); }
  void pick(const QString& field, qint64 n, const QString& value) override {
    record(QStringLiteral("pick %1 %2 %3").arg(field).arg(n).arg(value));
  }
  void pickPriority(qint64 n, qint64 p) override { record(QStringLiteral("pickPriority %1 %2").arg(n).arg(p)); }
  void move(qint64 n, int index) override { record(QStringLiteral("move %1 %2").arg(n).arg(index)); }
  void toggleFilter(const QString& f, const QString& v) override { record(QStringLiteral("toggleFilter %1 %2").arg(f, v)); }
  void clearFilter(const QString& f) override {
    // Only the typed text is really cleared; for any other field the call is logged and `query_`
    // keeps its values.
    if (f == QLatin1String("text")) queryText_.clear();
    record(QStringLiteral("clearFilter ") + f);
  }
  void stepZoom(int step) override {
    // With no gallery or fewer than two slides the index stays put, which also keeps the remainder
    // below from dividing by zero. The step is logged either way.
    if (zoomGallery_ && zoomGallery_->slides.size() >= 2) {
      const int n = static_cast<int>(zoomGallery_->slides.size());
      // Wraps in both directions. The remainder of a negative number is negative in C++, hence the
      // added `n`: with 3 slides at index 0, a step of -1 gives -1, then 2, and the last remainder
      // leaves 2. From index 2 a step of 1 gives 3, which becomes 0.
      zoomGallery_->index = ((zoomGallery_->index + step) % n + n) % n;
    }
    record(QStringLiteral("stepZoom %1").arg(step));
  }
  // Resets everything `zoomOpen()` and `zoomGallery()` look at, the two plain flags included, so
  // both are false by the time `changed` is emitted. `pair_` keeps its value; `clearZoomPair` is
  // what resets it.
  void closeZoom() override {
    zoomOpen_ = false;
    gallery_ = false;
    zoom_.reset();
    zoomImage_.reset();
    zoomGallery_.reset();
    zoomPair_ = false;
    record(QStringLiteral("closeZoom"));
  }
  void sendComment() override { record(QStringLiteral("sendComment")); }
  void addCommentImage(qint64 n, const QImage&) override { record(QStringLiteral("addCommentImage %1").arg(n)); }
  void toast(const QString& text, std::optional<ToastAction> action = std::nullopt) override {
    toastText_ = text;
    toastAction_ = std::move(action);
    record(QStringLiteral("toast ") + text);
  }
  void clearToast() override {
    toastText_.reset();
    toastAction_.reset();
    record(QStringLiteral("clearToast"));
  }
  void setDetailsPanel(bool on) override {
    detailsPanel_ = on;
    // The flag is formatted as a number, so the entry reads "setDetailsPanel 1" or
    // "setDetailsPanel 0", as with the other on/off operations.
    record(QStringLiteral("setDetailsPanel %1").arg(on));
  }
  void setThemePref(const QString& p) override {
    themePref_ = p;
    record(QStringLiteral("setThemePref ") + p);
  }
  void focusSearch() override { record(QStringLiteral("focusSearch")); }
  void closeNewFields() override {
    tagnew_ = viewnew_ = false;
    record(QStringLiteral("closeNewFields"));
  }
  void clearTagdel() override {
    tagdel_.clear();
    record(QStringLiteral("clearTagdel"));
  }
  void clearViewdel() override {
    viewdel_.clear();
    record(QStringLiteral("clearViewdel"));
  }
  void clearProjdel() override {
    projdel_.clear();
    record(QStringLiteral("clearProjdel"));
  }
  void clearConfirmDelete() override {
    confirmDelete_ = false;
    record(QStringLiteral("clearConfirmDelete"));
  }
  void clearDismissing() override {
    dismissing_.reset();
    record(QStringLiteral("clearDismissing"));
  }

  BoardViewKind view() const override { return view_; }
  BQuery query() const override { return query_; }
  void setQuery(const BQuery& q) override {
    // The new query shows at once in `query()`, `queryValues()`, `tag()` and `isOn()`.
    // `queryText_` is a separate field and does not follow it.
    query_ = q;
    record(QStringLiteral("setQuery ") + q.string());
  }
  QString group() const override { return group_; }
  void setGroup(const QString& g) override {
    group_ = g;
    record(QStringLiteral("setGroup ") + g);
  }
  QString order() const override { return order_; }
  void setOrder(const QString& o) override {
    order_ = o;
    record(QStringLiteral("setOrder ") + o);
  }
  // All notes, whatever `view_`, `query_` or `queryText_` say; a test that wants a narrowed list
  // puts just those notes in `notes_`.
  QList<BNote> visible() const override { return notes_; }
  // Makes one column for each entry of `columnStatuses_`, in that order and also when it holds no
  // note; within a column the notes keep the order of `list`. A note whose status is not among
  // them appears in no column, so a test using another status has to add it there.
  QList<BColumn> columns(const QList<BNote>& list) const override {
    QList<BColumn> out;
    for (const QString& s : columnStatuses_) {
      BColumn c{s, {}, false};
      for (const BNote& n : list)
        if (n->status == s) c.notes << n;
      // A lone column is never folded, even when its status is in `folded_`.
      c.folded = columnStatuses_.size() > 1 && folded_.contains(s);
      out << c;
    }
    return out;
  }
  // Sorts notes by status as `columns` does, but leaves out statuses without notes. The grouping
  // is by status whatever `group_` holds.
  QList<BGroup> grouped(const QList<BNote>& list) const override {
    QList<BGroup> out;
    for (const QString& s : columnStatuses_) {
      BGroup g{s, BS::name(s), s, std::nullopt, {}};
      for (const BNote& n : list)
        if (n->status == s) g.notes << n;
      if (!g.notes.isEmpty()) out << g;
    }
    return out;
  }
  QSet<QString> folded() const override { return folded_; }
  void setFolded(const QSet<QString>& f) override {
    folded_ = f;
    QStringList keys(f.begin(), f.end());
    keys.sort();
    record(QStringLiteral("setFolded ") + keys.join(','));
  }
  int scrollTick() const override { return scrollTick_; }
  int focusSearchTick() const override { return focusSearchTick_; }
  std::optional<qint64> spotlight() const override { return spotlight_; }
  std::optional<QString> copiedStatus() const override { return copiedStatus_; }
  QList<BInbox> inbox() const override { return inbox_; }
  // Puts the path behind a fixed loopback base so that a test can predict the result; the second
  // argument plays no part. No path gives no address.
  std::optional<QUrl> fileURL(const std::optional<QString>& path, const std::optional<QString>&) const override {
    if (!path) return std::nullopt;
    return QUrl(QStringLiteral("http://127.0.0.1:1/") + *path);
  }
  QString filterTitle(const QString& field, const QString& value) const override {
    return field == QLatin1String("status") ? BS::name(value) : value;
  }
  QString tapHow() const override { return tapHow_; }
  void setSel(int s) override {
    // Stored without a range check; `current()` copes with a number outside the list, and the next
    // `go` brings it back in.
    sel_ = s;
    record(QStringLiteral("setSel %1").arg(s));
  }
  // Logs the ids in the order given, so 3 and 5 with "done" become "postStatus 3,5 done". The
  // notes keep their status; a test that needs the move to show edits `notes_` itself.
  void postStatus(const QList<qint64>& ids, const QString& status) override {
    QStringList t;
    for (qint64 id : ids) t << QString::number(id);
    record(QStringLiteral("postStatus %1 %2").arg(t.join(','), status));
  }
  void approve(qint64 n) override { record(QStringLiteral("approve %1").arg(n)); }
  void dismiss(qint64 n, const QString& reason) override { record(QStringLiteral("dismiss %1 %2").arg(n).arg(reason)); }
  void setDismissing(std::optional<qint64> n) override {
    dismissing_ = n;
    record(QStringLiteral("setDismissing %1").arg(n.value_or(-1)));
  }
  void copyStatus(const QString& status, QClipboard*) override { record(QStringLiteral("copyStatus ") + status); }

  // --- Sidebar ---------------------------------------------------------------------------
  QList<BProject> projects() const override { return projects_; }
  QList<BSavedView> savedViews() const override { return savedViews_; }
  // Counts over all of `notes_`, so neither the current view nor the query changes the number.
  int count(BoardViewKind kind) const override {
    int n = 0;
    for (const BNote& note : notes_)
      if (BoardViewKinds::test(kind, note->status)) ++n;
    return n;
  }
  QString tag() const override {
    const QStringList tags = query_.fields.value(QStringLiteral("tag"));
    // A tag is current only when the query names exactly one; with none or several the answer is
    // an empty string.
    return tags.size() == 1 ? tags.first() : QString();
  }
  bool isOn(const BSavedView& saved) const override {
    // The saved text is parsed and written out again before comparing, so both sides are in the
    // form `string()` gives. An empty query matches no saved view, not even one whose own query is
    // empty.
    return !query_.isEmpty() && query_.string() == BQuery(saved.query).string();
  }
  void selectView(BoardViewKind kind) override {
    view_ = kind;
    record(QStringLiteral("selectView ") + BoardViewKinds::rawValue(kind));
  }
  // Logged under a name of its own, "selectSavedView", to tell it from the overload above. `view_`
  // and `query_` stay as they were, so `isOn` does not turn true through this call.
  void selectView(const BSavedView& saved) override { record(QStringLiteral("selectSavedView ") + saved.name); }
  void selectTag(const QString& t) override { record(QStringLiteral("selectTag ") + t); }
  bool addTag(const QString& typed) override {
    record(QStringLiteral("addTag ") + typed);
    return addTagResult_;
  }
  void deleteTag(const QString& t) override {
    // Ends the pending confirmation only; the tag stays in `projTags_`. `deleteView` and
    // `removeProject` likewise leave their lists alone.
    tagdel_.clear();
    record(QStringLiteral("deleteTag ") + t);
  }
  bool saveView(const QString& name) override {
    // The field closes only when the save succeeds, and before the signal; after a refusal
    // `viewnew_` keeps its value.
    if (saveViewResult_) viewnew_ = false;
    record(QStringLiteral("saveView ") + name);
    return saveViewResult_;
  }
  void deleteView(const QString& name) override {
    viewdel_.clear();
    record(QStringLiteral("deleteView ") + name);
  }
  void setTagnew(bool on) override {
    tagnew_ = on;
    record(QStringLiteral("setTagnew %1").arg(on));
  }
  void setViewnew(bool on) override {
    viewnew_ = on;
    record(QStringLiteral("setViewnew %1").arg(on));
  }
  void setTagdel(const QString& t) override {
    tagdel_ = t;
    record(QStringLiteral("setTagdel ") + t);
  }
  void setViewdel(const QString& name) override {
    viewdel_ = name;
    record(QStringLiteral("setViewdel ") + name);
  }
  void setProjdel(const QString& id) override {
    projdel_ = id;
    record(QStringLiteral("setProjdel ") + id);
  }
  void addProject() override { record(QStringLiteral("addProject")); }
  void removeProject(const QString& id) override {
    projdel_.clear();
    record(QStringLiteral("removeProject ") + id);
  }
  void setTheme(const QString& key) override {
    // Shares its field with `setThemePref`; only the log entry shows which of the two was called.
    themePref_ = key;
    record(QStringLiteral("setTheme ") + key);
  }
  // Counted apart from `calls`: the window releases on every hide and
  // deactivation, which the other tests do not follow.
  void releaseConfirmHold() override { ++releasedHolds_; }

  // --- Picture zoom ---
  std::optional<QUrl> zoom_;
  std::optional<QImage> zoomImage_;
  std::optional<ZoomGallery> zoomGallery_;
  bool zoomPair_ = false;
  std::optional<QUrl> zoom() const override { return zoom_; }
  std::optional<QImage> zoomImage() const override { return zoomImage_; }
  std::optional<ZoomGallery> gallery() const override { return zoomGallery_; }
  bool zoomPair() const override { return zoomPair_; }
  std::optional<ComparePair> pair_;
  std::optional<ComparePair> comparePair() const override { return pair_; }
  void clearZoomPair() override {
    pair_.reset();
    zoomPair_ = false;
    record(QStringLiteral("clearZoomPair"));
  }
  void setZoom(const std::optional<QUrl>& url) override {
    zoom_ = url;
    record(QStringLiteral("setZoom ") + (url ? url->toString() : QStringLiteral("none")));
  }
  void setZoomImage(const std::optional<QImage>& image) override {
    zoomImage_ = image;
    record(QStringLiteral("setZoomImage ") + (image ? QStringLiteral("picture") : QStringLiteral("none")));
  }
  void setZoomGallery(const std::optional<ZoomGallery>& gallery) override {
    zoomGallery_ = gallery;
    record(QStringLiteral("setZoomGallery ") + (gallery ? QString::number(gallery->index) : QStringLiteral("none")));
  }
  // Logs the request without setting `zoom_`, so `zoomOpen()` does not change; a test that needs
  // the picture open calls `setZoom`. A missing address is logged as "none" and a missing note as
  // -1.
  void openZoom(const std::optional<QUrl>& url, const std::optional<BNote>& in) override {
    record(QStringLiteral("openZoom %1 %2").arg(url ? url->toString() : QStringLiteral("none")).arg(in ? (*in)->id : -1));
  }

  // --- Kesp page ---
  bool agentView_ = false;
  int detailTop_ = 0;
  std::optional<QList<qint64>> rowIds_;  // none: the kesps in list order
  QHash<qint64, QString> batchOf_;
  QHash<QString, QString> localFiles_;
  bool agentView() const override { return agentView_; }
  void setAgentView(bool on) override {
    agentView_ = on;
    record(QStringLiteral("setAgentView %1").arg(on));
  }
  int detailTop() const override { return detailTop_; }
  QList<qint64> rowIds() const override {
    // A list that is set but empty counts as an answer and means no rows; only an unset one falls
    // back to the notes.
    if (rowIds_) return *rowIds_;
    QList<qint64> ids;
    for (const BNote& n : notes_) ids << n->id;
    return ids;
  }
  std::optional<QString> batchOf(qint64 n) const override {
    // Looks the key up instead of taking a default value, so a note without a batch gives none,
    // which differs from a batch stored as an empty string.
    const auto found = batchOf_.constFind(n);
    return found == batchOf_.cend() ? std::nullopt : std::optional<QString>(*found);
  }
  void setTitle(const BNote& n, const QString& title) override {
    record(QStringLiteral("setTitle %1 %2").arg(n->id).arg(title));
  }
  void setDesc(const BNote& n, const QString& text) override { record(QStringLiteral("setDesc %1 %2").arg(n->id).arg(text)); }
  void removeCapture(qint64 n, const QString& uid) override { record(QStringLiteral("removeCapture %1 %2").arg(n).arg(uid)); }
  std::optional<QString> localFile(const QString& path) const override {
    const auto found = localFiles_.constFind(path);
    return found == localFiles_.cend() ? std::nullopt : std::optional<QString>(*found);
  }

  // Sheets: the one shown, the busy flag, and each project's list by id
  // (a project without one does not answer).
  std::optional<BoardSheet> sheet_;
  bool sheetBusy_ = false;
  QHash<QString, QList<BNote>> lists_;
  std::optional<BoardSheet> sheet() const override { return sheet_; }
  // The sync feature's rows, and what their clicks asked for.
  CloudRows cloudRows_;
  // These clicks are only counted: they add nothing to `calls` and do not emit `changed`.
  int accountMenus_ = 0, storageMails_ = 0, signIns_ = 0;
  CloudRows cloudRows() const override { return cloudRows_; }
  void openAccountMenu() override { ++accountMenus_; }
  void emailForStorage() override { ++storageMails_; }
  void openSignIn() override { ++signIns_; }
  // Emits `changed` without a log entry, so tests check `sheet_` and not `calls`.
  void setSheet(std::optional<BoardSheet> sheet) override {
    sheet_ = std::move(sheet);
    emit changed();
  }
  bool sheetBusy() const override { return sheetBusy_; }
  void fetchNotes(const QString& project, std::function<void(std::optional<QList<BNote>>)> done) override {
    const auto found = lists_.constFind(project);
    // The callback runs before `fetchNotes` returns, so a caller must be ready for its answer by
    // then. An unlisted project gives none, while a listed one without notes gives an empty list.
    done(found == lists_.cend() ? std::nullopt : std::optional<QList<BNote>>(*found));
  }

  // --- Kesp page: checking a fix, activity, properties ---
  QMap<qint64, QString> drafts_;
  QMap<qint64, QList<QImage>> draftImages_;
  QSet<qint64> sending_;
  QStringList memberNames_;
  std::optional<QString> accountName_;
  bool projectShared_ = false;
  QList<std::pair<QString, QString>> moveTargetList_;
  // What `agentText` hands over; none: the request is left waiting in
  // `agentTextAsks`.
  std::optional<std::optional<QString>> agentTextReply_;
  // Requests still waiting, each with its note number and callback. The test answers by calling
  // the stored callback itself, which lets it change things between request and reply.
  QList<std::pair<qint64, std::function<void(std::optional<QString>)>>> agentTextAsks;
  QList<QJsonObject> edits;

  QString draft(qint64 n) const override { return drafts_.value(n); }
  // Emits `changed` but is not logged, so typing does not fill `calls`; read `drafts_` to check
  // the text.
  void setDraft(qint64 n, const QString& text) override {
    drafts_.insert(n, text);
    emit changed();
  }
  QList<QImage> draftImages(qint64 n) const override { return draftImages_.value(n); }
  void removeCommentImage(qint64 n, int at) override { record(QStringLiteral("removeCommentImage %1 %2").arg(n).arg(at)); }
  bool sending(qint64 n) const override { return sending_.contains(n); }
  // Neither logged nor signalled; only the field changes.
  void setCommentFocused(bool on) override { commentFocused_ = on; }
  void works(qint64 n) override { record(QStringLiteral("works %1").arg(n)); }
  void stillBroken(qint64 n) override { record(QStringLiteral("stillBroken %1").arg(n)); }
  void agentText(qint64 n, std::function<void(std::optional<QString>)> done) override {
    // Added to `calls` directly, so `changed` is not emitted here. It comes before the reply so
    // that anything the callback logs stands after the request.
    calls << QStringLiteral("agentText %1").arg(n);
    // The outer optional says whether to reply now, the inner one is the reply: a set outer value
    // holding none calls back at once with none, a failed request as the caller sees it.
    if (agentTextReply_) done(*agentTextReply_);
    else agentTextAsks.append({n, std::move(done)});
  }
  void edit(qint64 n, const QJsonObject& fields, bool saved) override {
    QJsonObject body = fields;
    // The number goes into a copy of the fields so that an entry in `edits` shows which note it
    // belongs to; an "id" already among the fields is replaced.
    body.insert(QStringLiteral("id"), n);
    edits << body;
    record(QStringLiteral("edit %1%2").arg(n).arg(saved ? QStringLiteral(" saved") : QString()));
  }
  void setKeepLocal(const BNote& n, bool on) override { record(QStringLiteral("setKeepLocal %1 %2").arg(n->id).arg(on)); }
  void askDelete() override {
    confirmDelete_ = true;
    record(QStringLiteral("askDelete"));
  }
  // Logs a missing project as "-", as `moveTo` does for its origin. The note stays in `notes_`,
  // and `confirmDelete_` stays set until `clearConfirmDelete`.
  void deleteNote(qint64 n, const std::optional<QString>& project) override {
    record(QStringLiteral("deleteNote %1 %2").arg(n).arg(project.value_or(QStringLiteral("-"))));
  }
  QStringList memberNames() const override { return memberNames_; }
  std::optional<QString> accountName() const override { return accountName_; }
  bool projectShared() const override { return projectShared_; }
  QList<std::pair<QString, QString>> moveTargetList() const override { return moveTargetList_; }
  void moveTo(qint64 n, const QString& target, const std::optional<QString>& from) override {
    record(QStringLiteral("moveTo %1 %2 %3").arg(n).arg(target, from.value_or(QStringLiteral("-"))));
  }
};
