#pragma once

#include "board/window/BoardMarksChips.h"
#include "records/BoardQuery.h"
#include "records/BoardRecords.h"
#include "board/model/BoardModelTypes.h"
#include "board/window/BoardWindowKeys.h"

#include <QHash>
#include <QImage>
#include <QJsonObject>
#include <QObject>
#include <QSet>
#include <QUrl>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <optional>
#include <utility>

class BoardModel;
class QClipboard;

// What the board window reads and asks of the board's model: the window, its
// keys, pickers and root view talk to the board only through this. The
// board's data model implements it; tests give a scripted one.
class BoardWindowModel : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  enum class Server { loading, starting, ok, down };
  struct ToastAction {
    QString label;
    std::function<void()> act;
  };

  // --- Published state --------------------------------------------------------------
  virtual Server server() const = 0;
  // The reason kept with the `down` state.
  virtual QString serverMessage() const = 0;
  virtual std::optional<QString> projectId() const = 0;
  virtual QString projectName() const = 0;
  virtual const QList<BNote>& notes() const = 0;
  virtual bool loaded() const = 0;
  virtual std::optional<qint64> open() const = 0;
  virtual int sel() const = 0;
  virtual std::optional<qint64> current() const = 0;
  virtual QString layout() const = 0;
  virtual QString queryText() const = 0;
  // The values the query holds for a field.
  virtual QStringList queryValues(const QString& field) const = 0;
  virtual bool zoomOpen() const = 0;
  virtual bool zoomGallery() const = 0;
  virtual QString tagdel() const = 0;
  virtual QString viewdel() const = 0;
  virtual QString projdel() const = 0;
  virtual bool confirmDelete() const = 0;
  virtual std::optional<qint64> dismissing() const = 0;
  virtual bool commentFocused() const = 0;
  virtual bool detailsPanel() const = 0;
  virtual bool tagnew() const = 0;
  virtual bool viewnew() const = 0;
  virtual QString themePref() const = 0;
  virtual std::optional<QString> toastText() const = 0;
  virtual std::optional<ToastAction> toastAction() const = 0;
  virtual bool signedIn() const = 0;
  virtual QStringList projTags() const = 0;
  virtual QStringList youKeys() const = 0;
  // The menu titles of the projects a kesp can move to, in menu order.
  virtual QStringList moveTargetTitles() const = 0;
  virtual QList<FilterOption> filterOptions(const QString& field) const = 0;
  virtual int filterCount(const QString& field, const QString& value) const = 0;
  virtual std::optional<BNote> note(qint64 number) const = 0;

  // The places menus hang from; views write it, pickers read it.
  virtual BoardAnchors& anchors() = 0;
  // Set by the window controller: views ask for a picker through it.
  using PresentMenu = std::function<void(const QString& kind, qint64 note, const QString& anchor)>;
  virtual void setPresentMenu(PresentMenu present) = 0;
  // Asks for a picker through the installed callback; nothing without one.
  virtual void askMenu(const QString& kind, qint64 note, const QString& anchor) = 0;

  // --- Operations ----------------------------------------------------------------------
  virtual void start() = 0;
  virtual void stop() = 0;
  virtual void refresh() = 0;
  virtual void selectProject(const QString& id, std::optional<qint64> note) = 0;
  virtual void openOrPending(qint64 note) = 0;
  virtual void openIssue(qint64 note) = 0;
  virtual void go(int step) = 0;
  // Points a kesp out: shows it (switching view, filter and layout as needed),
  // selects it and sets the spotlight on it.
  virtual void spot(qint64 note) = 0;
  virtual void back() = 0;
  virtual void setLayout(const QString& layout) = 0;
  virtual void copyForAgent(QClipboard* clipboard) = 0;
  virtual void pick(const QString& field, qint64 note, const QString& value) = 0;
  virtual void pickPriority(qint64 note, qint64 priority) = 0;
  // Moves the kesp to the move target at `index` of `moveTargetTitles`.
  virtual void move(qint64 note, int index) = 0;
  virtual void toggleFilter(const QString& field, const QString& value) = 0;
  virtual void clearFilter(const QString& field) = 0;
  virtual void stepZoom(int step) = 0;
  // Sets the four zoom fields to nothing.
  virtual void closeZoom() = 0;
  virtual void sendComment() = 0;
  virtual void addCommentImage(qint64 note, const QImage& image) = 0;
  virtual void toast(const QString& text, std::optional<ToastAction> action = std::nullopt) = 0;
  virtual void clearToast() = 0;
  virtual void setDetailsPanel(bool on) = 0;
  virtual void setThemePref(const QString& pref) = 0;
  virtual void focusSearch() = 0;
  virtual void closeNewFields() = 0;  // tagnew and viewnew become false
  virtual void clearTagdel() = 0;
  virtual void clearViewdel() = 0;
  virtual void clearProjdel() = 0;
  virtual void clearConfirmDelete() = 0;
  virtual void clearDismissing() = 0;

  // --- Main area: bars, columns, list and inbox -----------------------------------
  virtual BoardViewKind view() const = 0;
  virtual BQuery query() const = 0;
  virtual void setQuery(const BQuery& query) = 0;
  virtual QString group() const = 0;
  virtual void setGroup(const QString& group) = 0;
  virtual QString order() const = 0;
  virtual void setOrder(const QString& order) = 0;
  // The kesps the view kind and query show, and the layouts over them.
  virtual QList<BNote> visible() const = 0;
  virtual QList<BColumn> columns(const QList<BNote>& list) const = 0;
  virtual QList<BGroup> grouped(const QList<BNote>& list) const = 0;
  virtual QSet<QString> folded() const = 0;
  virtual void setFolded(const QSet<QString>& folded) = 0;
  virtual int scrollTick() const = 0;
  virtual int focusSearchTick() const = 0;
  virtual std::optional<qint64> spotlight() const = 0;
  virtual std::optional<QString> copiedStatus() const = 0;
  virtual QList<BInbox> inbox() const = 0;
  virtual std::optional<QUrl> fileURL(const std::optional<QString>& path,
                                      const std::optional<QString>& project = std::nullopt) const = 0;
  virtual QString filterTitle(const QString& field, const QString& value) const = 0;
  // How to start a kesp from the keyboard, or "none".
  virtual QString tapHow() const = 0;
  virtual void setSel(int sel) = 0;
  // "/status" for these kesps with the model's follow-up (toast on failure,
  // then a refresh); the kesps are not held.
  virtual void postStatus(const QList<qint64>& ids, const QString& status) = 0;
  virtual void approve(qint64 note) = 0;
  virtual void dismiss(qint64 note, const QString& reason) = 0;
  virtual void setDismissing(std::optional<qint64> note) = 0;
  // Copies one status's kesps under the filter for an agent.
  virtual void copyStatus(const QString& status, QClipboard* clipboard) = 0;

  // --- Sidebar ---------------------------------------------------------------------------
  virtual QList<BProject> projects() const = 0;
  virtual QList<BSavedView> savedViews() const = 0;
  // How many kesps of the list a view kind holds.
  virtual int count(BoardViewKind kind) const = 0;
  // How many kesps of each tag (an empty one too) and of each priority the
  // current view kind holds, whatever the search.
  // Also every tag the kesps have, whatever the view, sorted: the sidebar
  // is made again for every change announced, and reads it from here rather
  // than from every kesp each time.
  struct ViewCounts {
    QHash<QString, int> tags;
    std::array<int, 5> priorities{};
    QStringList allTags;
  };
  static ViewCounts countInView(const QList<BNote>& notes, BoardViewKind view);
  virtual ViewCounts viewCounts() const { return countInView(notes(), view()); }
  // The query's tag condition when it holds exactly one value, else empty.
  virtual QString tag() const = 0;
  // Whether a saved view is the filter in force.
  virtual bool isOn(const BSavedView& saved) const = 0;
  virtual void selectView(BoardViewKind kind) = 0;
  // A second choice of the view in force clears the filter.
  virtual void selectView(const BSavedView& saved) = 0;
  virtual void selectTag(const QString& tag) = 0;
  virtual bool addTag(const QString& typed) = 0;
  virtual void deleteTag(const QString& tag) = 0;
  virtual bool saveView(const QString& name) = 0;
  virtual void deleteView(const QString& name) = 0;
  virtual void setTagnew(bool on) = 0;
  virtual void setViewnew(bool on) = 0;
  // The confirmations of the sidebar's rows; empty closes them.
  virtual void setTagdel(const QString& tag) = 0;
  virtual void setViewdel(const QString& name) = 0;
  virtual void setProjdel(const QString& id) = 0;
  // Offers a new project by name or a code folder.
  virtual void addProject() = 0;
  virtual void removeProject(const QString& id) = 0;
  // Stores and applies an appearance choice.
  virtual void setTheme(const QString& key) = 0;
  // The user turned away from the window: an open confirmation no longer
  // keeps the board from following the server.
  virtual void releaseConfirmHold() = 0;

  // --- Picture zoom ---------------------------------------------------------------------
  // The four things the picture zoom shows; the overlay reads them and clears
  // the one its card shows.
  virtual std::optional<QUrl> zoom() const = 0;
  virtual std::optional<QImage> zoomImage() const = 0;
  virtual std::optional<ZoomGallery> gallery() const = 0;
  virtual bool zoomPair() const = 0;
  // The before-and-after pair itself, and clearing it alone (its veil and
  // its Close button).
  virtual std::optional<ComparePair> comparePair() const { return std::nullopt; }
  virtual void clearZoomPair() {}
  virtual void setZoom(const std::optional<QUrl>& url) = 0;
  virtual void setZoomImage(const std::optional<QImage>& image) = 0;
  virtual void setZoomGallery(const std::optional<ZoomGallery>& gallery) = 0;
  // Opens a picture of a kesp (else of the open kesp): its gallery, or the
  // picture alone.
  virtual void openZoom(const std::optional<QUrl>& url, const std::optional<BNote>& in) = 0;

  // --- Kesp page ---------------------------------------------------------------------
  // The "For agent" choice of the page; kept in the settings by the model.
  virtual bool agentView() const = 0;
  virtual void setAgentView(bool on) = 0;
  // Raised each time a kesp is opened, so the page returns to its top.
  virtual int detailTop() const = 0;
  // The numbers of the kesps in on-screen order.
  virtual QList<qint64> rowIds() const = 0;
  // The batch a kesp was listed under, if any.
  virtual std::optional<QString> batchOf(qint64 note) const = 0;
  // Edits typed on the page; each sends only what changed.
  virtual void setTitle(const BNote& n, const QString& title) = 0;
  virtual void setDesc(const BNote& n, const QString& text) = 0;
  virtual void removeCapture(qint64 note, const QString& uid) = 0;
  // A kesp's file inside the project's folder on this computer; none when
  // the path leaves the folder or nothing is there.
  virtual std::optional<QString> localFile(const QString& path) const = 0;

  // --- Sheets --------------------------------------------------------------------------
  // The one sheet over the board (none: no sheet), and whether a request of
  // the sheet's forms runs, which keeps a click on the veil from closing it.
  virtual std::optional<BoardSheet> sheet() const { return std::nullopt; }
  virtual void setSheet(std::optional<BoardSheet>) {}
  virtual bool sheetBusy() const { return false; }
  // The board's data model behind this window, for the pages of the sync
  // feature; none for a scripted model.
  virtual BoardModel* boardModel() { return nullptr; }
  // The sidebar's rows of sharing and the account: the current project's
  // sharing row (none: no row), and the account row's case.
  struct CloudRows {
    bool syncSetUp = false;
    std::optional<QString> email;  // signed in as
    QString name;                  // the account's name, for its avatar
    QString shownEmail;            // the address the row shows (an example one for a demo)
    std::optional<QString> shareTitle, shareTip;
    bool shareOn = false;  // the project's share or members sheet shows
    // The sharing row's sync dot: "ok", "accent", "faint" or "red"; none
    // when the dot is not shown.
    std::optional<QString> shareDot;
    // The account's synced files: bytes used and its allowance; the size
    // texts of both; the tooltip of the way to ask for more.
    std::optional<std::pair<qint64, qint64>> storage;
    QString usedText, capText, emailUsTip;
  };
  virtual CloudRows cloudRows() const { return {}; }
  virtual void openShare(const QString&) {}
  virtual void openSignIn() {}
  // The account's menu (sign out, delete the account), at the pointer.
  virtual void openAccountMenu() {}
  // A new mail asking for more synced storage.
  virtual void emailForStorage() {}
  // One project's whole kesp list, read afresh; none when the board did not
  // answer. `done` runs on the main thread.
  virtual void fetchNotes(const QString&, std::function<void(std::optional<QList<BNote>>)> done) {
    done(std::nullopt);
  }
  // --- Kesp page: checking a fix, activity, properties ---------------------------------
  // The unsent comment of a kesp: its text and pasted pictures.
  virtual QString draft(qint64 note) const = 0;
  virtual void setDraft(qint64 note, const QString& text) = 0;
  virtual QList<QImage> draftImages(qint64 note) const = 0;
  virtual void removeCommentImage(qint64 note, int at) = 0;
  // The kesp's comment is on its way to the board: its draft stays, closed
  // to edits, until the board has stored it.
  virtual bool sending(qint64 note) const = 0;
  virtual void setCommentFocused(bool on) = 0;
  virtual void works(qint64 note) = 0;
  virtual void stillBroken(qint64 note) = 0;
  // The text the board exports for one kesp, for the agent view.
  virtual void agentText(qint64 note, std::function<void(std::optional<QString>)> done) = 0;
  virtual void edit(qint64 note, const QJsonObject& fields, bool saved) = 0;
  virtual void setKeepLocal(const BNote& n, bool on) = 0;
  virtual void askDelete() = 0;  // confirmDelete becomes true
  // Deletes kesp `note` of `project`, the kesp the person confirmed.
  virtual void deleteNote(qint64 note, const std::optional<QString>& project) = 0;
  // The members of the shared project by name, in the model's order; the
  // signed-in account's name (none when not signed in); whether the current
  // project is shared.
  virtual QStringList memberNames() const = 0;
  virtual std::optional<QString> accountName() const = 0;
  virtual bool projectShared() const = 0;
  // The projects a kesp can move to: id and menu title, in menu order; and
  // the move of kesp `note`, chosen in project `from`, to project `target`.
  virtual QList<std::pair<QString, QString>> moveTargetList() const = 0;
  virtual void moveTo(qint64 note, const QString& target, const std::optional<QString>& from) = 0;

 signals:
  // Any published state changed: views read the model again.
  void changed();
};
