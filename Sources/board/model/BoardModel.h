#pragma once

// The model of one board window: the board's state, the projects, the current
// project's kesps, the view and filter settings, the selection, the prompts,
// the zoom view and the toast, and every change sent to the board. It alone
// talks to the board client and its event stream; views read its fields,
// listen to `changed` and call its operations.

#include "board/model/BoardModelTypes.h"

#include "platform/MainQueue.h"

#include <QHash>
#include <QImage>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QRectF>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// A published field with its reader and a setter that announces every
// assignment, also one of an equal value.
#define BOARD_FIELD(Type, name, setter, ...)                                               \
 public:                                                                                   \
  const Type& name() const { return name##_; }                                             \
  void setter(Type value) { assign(name##_, std::move(value), Field::name); }              \
                                                                                           \
 private:                                                                                  \
  Type name##_ __VA_ARGS__;

using BatchMap = QHash<qint64, QString>;
using DraftMap = QMap<qint64, QString>;
using DraftImageMap = QMap<qint64, QList<QImage>>;
using HoldMap = QHash<qint64, BNote>;
using SyncMap = QMap<QString, BSyncState>;

// A project's list read while its bytes arrive: each kesp is read, several
// at a time on the reader threads, as soon as its last byte is in, so that
// the read ends soon after the reply does. What it read is taken by
// `BoardModel::parseListReply` once the reply is whole.
class BoardListStream final : public API::BodyReader {
 public:
  // `me`: the person's id, as the kesps' authors are read against it.
  explicit BoardListStream(std::optional<QString> me);
  ~BoardListStream() override;
  BoardListStream(const BoardListStream&) = delete;
  BoardListStream& operator=(const BoardListStream&) = delete;

  void arrived(const char* body, qsizetype have, qsizetype length,
               const std::shared_ptr<const void>& memory) override;

  // What was read of `body` once it is whole: the reply with its "notes"
  // list emptied, the kesps of that list in order (those without a number
  // left out), and the readers' marks (see BoardModel::ParsedList::marks).
  // Nothing when the reader did not see all of `body` or it is not plainly
  // one object with one list of objects under "notes": it is then read as
  // it would have been without this. Waits for the readers still at work.
  struct Read {
    QByteArray rest;
    QList<BNote> notes;
    std::shared_ptr<const void> marks;
  };
  std::optional<Read> take(const QByteArray& body);

 private:
  struct State;
  std::shared_ptr<State> s_;
};

class BoardModel : public QObject {
  Q_OBJECT

 public:
  // The published fields, named in `changed`.
  enum class Field {
    server, projects, projectId, notes, batchOf, listTags, game, inbox, loaded,
    view, layout, group, folded, agentView, detailsPanel,
    query, matchIds, savedViews, viewnew, viewdel,
    open, sel, dismissing, broken, drafts, draftImages, tagnew, tagdel, projdel, confirmDelete, hold,
    zoom, zoomImage, zoomGallery, zoomPair,
    toastText, toastAction,
    sheet, account, projectSync, syncInfo, members, invites, testers, myRole, syncNow, storage,
    themePref, scrollTick, focusSearchTick, focusCommentTick, detailTop, spotlight,
    order, copiedStatus, flow,
  };
  Q_ENUM(Field)

  // The board as the window sees it.
  struct Server {
    enum class Kind { down, loading, starting, ok };
    Kind kind = Kind::loading;
    QString text;  // the failure, for `down`
    static Server down(QString t) { return {Kind::down, std::move(t)}; }
    static Server loading() { return {Kind::loading, {}}; }
    static Server starting() { return {Kind::starting, {}}; }
    static Server ok() { return {Kind::ok, {}}; }
    bool operator==(const Server& o) const { return kind == o.kind && (kind != Kind::down || text == o.text); }
  };

  struct ToastAction {
    QString label;
    std::function<void()> run;
  };

  // What the model needs from outside; tests replace each part.
  struct Deps {
    std::shared_ptr<BoardClient> client;
    OpenBoardStream openStream;
    // Whether the board process supervisor is still probing its board.
    std::function<bool()> boardStarting;
    // Runs work off the main thread (the parsing of a list reply).
    std::function<void(std::function<void()>)> background;
    // Replaces the general clipboard's content with plain text.
    std::function<void(const QString&)> copyText;
    // Applies the `appearance` setting to the whole application.
    std::function<void()> applyAppearance;
    // The window's dialogs: a project name typed, a folder chosen (absent when
    // cancelled), and the add-project menu with its two choices. Absent
    // hooks make their operation do nothing.
    std::function<std::optional<QString>()> askProjectName;
    std::function<std::optional<QString>()> askFolder;
    std::function<void(std::function<void()> named, std::function<void()> folder)> popProjectMenu;
    // The signed-in account, read when a model is made.
    std::function<std::optional<CloudAccount>()> storedAccount;
  };
  static Deps defaultDeps();

  // Timings of the model, one name each.
  static constexpr platform::Millis kToastTime{2400};
  static constexpr platform::Millis kToastWithActionTime{6000};
  // How long a toast without an action stays: long enough to read it, a
  // failure's sentence as much as a "Saved".
  static platform::Millis toastTime(const QString& text);
  static constexpr platform::Millis kListTimeout{4000};
  static constexpr platform::Millis kPostTimeout{4000};  // the client raises a POST to 30 s
  static constexpr platform::Millis kExportTimeout{15000};
  static constexpr platform::Millis kMoveTimeout{60000};
  static constexpr platform::Millis kStartingGrace{15000};
  static constexpr platform::Millis kPollInterval{2000};
  static constexpr platform::Millis kStreamQuietRefresh{30000};
  static constexpr platform::Millis kStreamFirstBackoff{1000};
  static constexpr platform::Millis kStreamMaxBackoff{30000};
  static constexpr platform::Millis kTypingPause{250};
  // How long typing rests before the typed filter is written to the
  // defaults: longer than the pause, so that the write (a file synced to
  // the disk) is not in the way of the search the pause sends.
  static constexpr platform::Millis kFilterStoreQuiet{2000};
  static constexpr platform::Millis kCopiedMarkTime{1600};
  // The longest an open delete confirmation holds back the board's refreshes.
  static constexpr platform::Millis kConfirmHoldTime{5000};

  // A model on `project` (none: the remembered one) that opens kesp `note`
  // once its list is in. It sends nothing until `start`.
  explicit BoardModel(std::optional<QString> project = std::nullopt, std::optional<qint64> note = std::nullopt,
                      QObject* parent = nullptr);
  BoardModel(std::optional<QString> project, std::optional<qint64> note, Deps deps, QObject* parent = nullptr);
  ~BoardModel() override;

  // --- Board data -----------------------------------------------------------
  BOARD_FIELD(Server, server, setServer, )
  BOARD_FIELD(QList<BProject>, projects, setProjects, )
 public:
  const std::optional<QString>& defaultProject() const { return defaultProject_; }
  const std::optional<QString>& projectId() const { return projectId_; }
  void setProjectId(std::optional<QString> id);
  const QList<BNote>& notes() const { return notes_; }
  // Also rebuilds the index by number.
  void setNotes(QList<BNote> notes);
  BOARD_FIELD(BatchMap, batchOf, setBatchOf, )
  BOARD_FIELD(std::optional<QStringList>, listTags, setListTags, )
  BOARD_FIELD(QString, game, setGame, )
  BOARD_FIELD(QList<BInbox>, inbox, setInbox, )
  BOARD_FIELD(bool, loaded, setLoaded, = false)

  // --- View settings (each assignment is stored at once) ----------------------
  BOARD_FIELD(BoardViewKind, view, setView, = BoardViewKind::active)
 public:
  const QString& layout() const { return layout_; }
  void setLayoutField(QString layout);
  const QString& group() const { return group_; }
  void setGroup(QString group);
  const QSet<QString>& folded() const { return folded_; }
  void setFolded(QSet<QString> folded);
  bool agentView() const { return agentView_; }
  void setAgentView(bool on);
  bool detailsPanel() const { return detailsPanel_; }
  void setDetailsPanel(bool on);
  const QString& order() const { return order_; }
  void setOrder(QString order);

  // --- Filter and saved views -----------------------------------------------
  const BQuery& query() const { return query_; }
  // Runs the filter step with the previous query.
  void setQuery(BQuery query);
  BOARD_FIELD(std::optional<QSet<qint64>>, matchIds, setMatchIds, )
  BOARD_FIELD(QList<BSavedView>, savedViews, setSavedViews, )
  BOARD_FIELD(bool, viewnew, setViewnew, = false)
  BOARD_FIELD(QString, viewdel, setViewdel, )

  // --- Selection and prompts --------------------------------------------------
  BOARD_FIELD(std::optional<qint64>, open, setOpen, )
  BOARD_FIELD(int, sel, setSel, = 0)
  BOARD_FIELD(std::optional<qint64>, dismissing, setDismissing, )
  BOARD_FIELD(std::optional<qint64>, broken, setBroken, )
  BOARD_FIELD(DraftMap, drafts, setDrafts, )
  BOARD_FIELD(DraftImageMap, draftImages, setDraftImages, )
  BOARD_FIELD(bool, tagnew, setTagnew, = false)
  // Opening a tag's or a project's delete confirmation holds back the
  // board's refreshes for a while, so the row stays put while the user
  // decides; closing both ends the hold.
 public:
  const QString& tagdel() const { return tagdel_; }
  void setTagdel(QString value);
  const QString& projdel() const { return projdel_; }
  void setProjdel(QString value);
  // Whether an open confirmation holds back refreshes now.
  bool confirmHolds() const;
  // Lets the board follow the server again although a confirmation is still
  // open (the window lost the user's attention); a refresh held back runs.
  void releaseConfirmHold();
  BOARD_FIELD(bool, confirmDelete, setConfirmDelete, = false)
  BOARD_FIELD(HoldMap, hold, setHold, )

  // --- Zoom view --------------------------------------------------------------
  BOARD_FIELD(std::optional<QUrl>, zoom, setZoom, )
  BOARD_FIELD(std::optional<QImage>, zoomImage, setZoomImage, )
  BOARD_FIELD(std::optional<ZoomGallery>, zoomGallery, setZoomGallery, )
  BOARD_FIELD(std::optional<ComparePair>, zoomPair, setZoomPair, )

  // --- Toast ------------------------------------------------------------------
  BOARD_FIELD(std::optional<QString>, toastText, setToastText, )
  BOARD_FIELD(std::optional<ToastAction>, toastAction, setToastAction, )

  // --- Sheets, account, sync and sharing (filled by the sync features) -------
  BOARD_FIELD(std::optional<BoardSheet>, sheet, setSheet, )
  BOARD_FIELD(std::optional<CloudAccount>, account, setAccount, )
  BOARD_FIELD(std::optional<BSyncSettings>, projectSync, setProjectSync, )
  BOARD_FIELD(SyncMap, syncInfo, setSyncInfo, )
  BOARD_FIELD(QList<CloudMember>, members, setMembers, )
  BOARD_FIELD(QList<CloudInvite>, invites, setInvites, )
  BOARD_FIELD(std::optional<QList<CloudMember>>, testers, setTesters, )
  BOARD_FIELD(std::optional<QString>, myRole, setMyRole, )
  BOARD_FIELD(bool, syncNow, setSyncNow, = false)
  BOARD_FIELD(std::optional<CloudStorage>, storage, setStorage, )

  // --- Appearance, focus requests and anchors -------------------------------
  BOARD_FIELD(QString, themePref, setThemePref, )
  BOARD_FIELD(int, scrollTick, setScrollTick, = 0)
  BOARD_FIELD(int, focusSearchTick, setFocusSearchTick, = 0)
  BOARD_FIELD(int, focusCommentTick, setFocusCommentTick, = 0)
  BOARD_FIELD(int, detailTop, setDetailTop, = 0)
  BOARD_FIELD(std::optional<qint64>, spotlight, setSpotlight, )

  // --- Copy feedback --------------------------------------------------------
  BOARD_FIELD(std::optional<QString>, copiedStatus, setCopiedStatus, )

 public:
  // Unpublished state that views and neighbours read or set.
  QHash<QString, QRectF> anchors;  // rectangles views report, for menus to pop at
  // Pops a picker: its kind, the kesp it acts on, the anchor to pop it at.
  std::function<void(const QString& kind, qint64 note, const QString& anchor)> presentMenu;
  bool commentFocused = false;
  bool rememberFilter = true;
  const CloudFlow& flow() const { return flow_; }
  // Changes the form state of the sheets and announces it.
  void updateFlow(const std::function<void(CloudFlow&)>& change);
  std::optional<QString> membersOf;
  // Invites whose join the service has not answered yet: the same link
  // opened again meanwhile (the launch's own and the one kept on disk) joins once.
  QSet<QString> joiningInvites;
  QDateTime membersAt;
  QDateTime storageAt;
  bool storagePinned = false;

  const QHash<qint64, QString>& holdBatch() const { return holdBatch_; }
  std::optional<qint64> pendingOpen() const { return pendingOpen_; }
  std::optional<qint64> pendingSpot() const { return pendingSpot_; }
  bool busy() const { return busy_; }
  bool again() const { return again_; }
  bool streamUp() const { return streamUp_; }
  bool streamWasDown() const { return streamWasDown_; }
  platform::Millis started() const { return started_; }
  std::optional<platform::Millis> lastRefresh() const { return lastRefresh_; }

  // --- State and settings -------------------------------------------------------
  // "/__notes/p/" + the project id (default: the current one) percent-encoded
  // as one path segment.
  QString base(const std::optional<QString>& project = std::nullopt) const;
  static QString encodeSegment(const QString& id);
  std::optional<BNote> note(qint64 id) const;
  std::optional<BProject> project() const;
  bool release();
  void setTheme(const QString& name);
  void toast(const QString& text, std::optional<ToastAction> action = std::nullopt);
  void loadFilter();
  static void moveSaved(const QString& from, const QString& to);
  QStringList projTags() const;
  static const QStringList& builtInTags();

  // --- Visible list, columns and order --------------------------------------------
  const BNote& pl(const BNote& n) const;
  bool inView(const QString& status) const;
  QList<BNote> visible() const;
  bool byPrio(const BNote& a, const BNote& b) const;
  QList<BColumn> columns(const QList<BNote>& list) const;
  void setLayout(const QString& layout);
  QList<BGroup> grouped(const QList<BNote>& list) const;
  static const QList<std::pair<QString, QString>>& orders();

  // --- On-screen order, spotlight and navigation ------------------------------------
  QList<BNote> rowsInOrder() const;
  // The numbers of `rowsInOrder`, kept until what they are made of changes.
  QList<qint64> rowIds() const;
  std::optional<qint64> current() const;
  void spot(qint64 id);
  void holdNotes(const QList<qint64>& ids);
  int count(BoardViewKind kind) const;
  void openIssue(qint64 id);
  void back();
  void go(int step);

  // --- Refresh and loading --------------------------------------------------------
  // `withList` false: the projects alone, the kesps of the list as they are.
  void refresh(std::function<void()> then = {}, bool withList = true);
  void openOrPending(qint64 id);
  // What the board's event of one line of the stream asks of the list: a
  // kesp of this project named by number is fetched alone, a change of
  // another project needs the project list alone, and anything else the
  // whole list.
  void eventHeard(const QByteArray& data);
  // Lets go of the kesps and gives their memory back (the window closed);
  // replies still on their way are dropped until the next `start`.
  void releaseList();

  // --- Event stream and polling ------------------------------------------------
  void start();
  void stop();

  // --- Posts and edits ------------------------------------------------------
  // POST `path` under the project's prefix (default: the current project);
  // a failure toasts and `done` gets nothing.
  void post(const QString& path, const QJsonObject& body, std::function<void(std::optional<QJsonObject>)> done = {},
            const std::optional<QString>& project = std::nullopt);
  void edit(qint64 id, const QJsonObject& fields, bool saved);
  void setTitle(const BNote& n, const QString& title);
  void setDesc(const BNote& n, const QString& text);
  void pick(const QString& field, qint64 id, const QJsonValue& value);
  void setStatus(const QList<qint64>& ids, const QString& status, const std::optional<QString>& comment = std::nullopt,
                 const QStringList& images = {}, bool hold = false);

  // --- Comments and status actions --------------------------------------------
  void addCommentImage(qint64 id, const QImage& bitmap);
  void removeCommentImage(qint64 id, int at);
  void sendComment();
  void removeCapture(qint64 id, const QString& uid);
  void works(qint64 id);
  void stillBroken(qint64 id);
  // Keep-local on or off; the toast tells the outcome once the board stored it.
  void setKeepLocal(const BNote& n, bool on);
  // The kesps whose comment is on its way to the board: their drafts stay,
  // closed to edits, until the board has stored them.
  bool sending(qint64 id) const { return sending_.contains(sendingKey(projectId_, id)); }
  void approve(qint64 id);
  void dismiss(qint64 id, const QString& reason);
  // `delete` of the board, for the kesp of that number in `project` (none:
  // the current one).
  void deleteNote(qint64 id, const std::optional<QString>& project = std::nullopt);

  // --- Accounts, sync and sharing -------------------------------------------
  // Sign-in by an e-mailed link, and joining a shared project by invite.
  void openSignIn(std::optional<BoardSheet> then = std::nullopt);
  void sendSignInLink();
  void signedIn(const CloudAccount& account);
  void signOut();
  void joinInvite(const QString& code);
  // What the board reports of syncing, the account's storage, the people.
  static SyncMap parseSync(const QJsonObject& reply);
  void loadSync();
  std::optional<BSyncState> syncState() const;
  void storageToast(const BSyncState& state);
  void loadStorage(bool force);
  void syncNowTapped();
  void loadMembers(const QString& syncProject);
  // Sharing, invites and roles.
  void share(const QString& project, std::function<void(bool)> done = {});
  void invite(std::function<void(bool)> done = {});
  void cancelInvite(const QString& email);
  void removeTester(const QString& email);
  void setMemberRole(const CloudMember& member, const QString& to);
  void openShare(const QString& project);
  bool sharedWithOthers() const;
  int othersInProject() const;
  int invitedCount() const;
  std::optional<QString> ownerLabel() const;
  // Whether a member is the signed-in user.
  bool isOwn(const CloudMember& member) const;

  // --- Statistics ------------------------------------------------------------
  // One project's whole kesp list, read afresh ("/list" under its prefix);
  // none when the board did not answer with one. `done` runs on the main
  // thread, at once when the address cannot be formed.
  void fetchNotes(const QString& project, std::function<void(std::optional<QList<BNote>>)> done);

  // --- Copy for agent -----------------------------------------------------------
  QString exportQuery(const QString& status = QStringLiteral("todo")) const;
  // The open kesp, the Todo kesps under the filter, or one status column
  // (`status`); `inView`: the kesps of the current view under the filter.
  void copyForAgent(const std::optional<QString>& status = std::nullopt, bool inView = false,
                    std::function<void()> then = {});
  void agentText(qint64 id, std::function<void(std::optional<QString>)> done);

  // --- Filter menu ----------------------------------------------------------
  void toggleFilter(const QString& field, const QString& value);
  void clearFilter(const std::optional<QString>& field = std::nullopt);
  void selectTag(const QString& tag);
  QString tag() const;
  QStringList youKeys() const;
  QList<std::pair<QString, QString>> filterOptions(const QString& field) const;
  int filterCount(const QString& field, const QString& value) const;
  QString filterTitle(const QString& field, const QString& value) const;
  // The members of the shared project as authors.
  QList<BAuthor> memberAuthors() const;

  // --- Saved views and tags -------------------------------------------------
  bool saveView(const QString& name);
  void deleteView(const QString& name);
  void selectView(const BSavedView& saved);
  bool isOn(const BSavedView& saved) const;
  void selectView(BoardViewKind kind);
  bool addTag(const QString& typed);
  void deleteTag(const QString& tag);
  void saveTags(const QStringList& tags);

  // --- Projects -------------------------------------------------------------
  void selectProject(const QString& id, std::optional<qint64> note = std::nullopt);
  QString currentProjectId(const QString& id) const;
  QString projectName() const;
  void addProject();
  void addNamedProject();
  void addFolderProject();
  void removeProject(const QString& id);
  static QString slug(const QString& name);
  // The named project's request, once its name is known.
  void addNamedProject(const QString& typed);
  void addFolderProject(const QString& folder);

  // --- Moving kesps ---------------------------------------------------------
  QList<BProject> moveTargets() const;
  QString moveTitle(const BProject& p) const;
  // `from`: the project the kesps were chosen in; nothing moves once another
  // project is shown.
  void move(const QList<qint64>& ids, const BProject& to, const std::optional<QString>& from = std::nullopt);

  // --- Files and the zoom gallery -------------------------------------------
  std::optional<QUrl> fileURL(const std::optional<QString>& path, const std::optional<QString>& project = std::nullopt) const;
  std::optional<QString> fileVersion(const QString& path, const std::optional<QString>& project = std::nullopt) const;
  std::optional<QString> localFile(const QString& path) const;
  QList<ZoomSlide> zoomSlides(const BNote& n) const;
  void openZoom(const std::optional<QUrl>& url, const std::optional<BNote>& in = std::nullopt);
  void stepZoom(int step);

  // What a list reply and its match reply read as; made off the main thread.
  struct ParsedList {
    std::optional<QSet<qint64>> matches;
    bool listOk = false;
    QList<BSavedView> views;
    QList<BNote> notes;
    QHash<qint64, QString> batchOf;
    std::optional<QStringList> tags;
    QString game;
    // Blocks the readers of a long list took after its kesps, so that the
    // kesps' memory lies below them in each reader's heap: freed, it is then
    // free space the trim gives back, not the heap's free top, which stays.
    // Let go only after the trim that follows the kesps' release.
    std::shared_ptr<const void> marks;
  };
  static ParsedList parseList(const Result<QJsonObject>& list, const std::optional<Result<QJsonObject>>& matches,
                              bool filtered);
  // The same from a list reply as it came: its bytes (read in parts) or
  // the reply already read. `path` is the request's, for its errors. With
  // `streamed`, the reader that saw the reply's bytes arrive: its kesps,
  // when it read them all, are taken rather than read again.
  static ParsedList parseListReply(const QString& path, const BoardClient::Reply& list,
                                   const std::optional<Result<QJsonObject>>& matches, bool filtered,
                                   class BoardListStream* streamed = nullptr);
  // The numbers of a match reply: its "ids" ({"ids":[…]}), else the numbers
  // of its "notes"; none when it has neither.
  static std::optional<QSet<qint64>> matchesOf(const QJsonObject& reply);
  // Puts kesps fetched by number in place: those in `parsed` replace or join
  // the list, the others of `asked` leave it.
  void applyKesps(const QString& p, const QSet<qint64>& asked, const ParsedList& parsed, quint64 ticket);
  // Puts a parsed list in place for project `p` and filter text `t`.
  void applyList(const QString& p, const QString& t, const ParsedList& parsed, quint64 ticket = 0);

  // The fixed texts the board tells the user.
  static const QString kNotReached;  // "Could not reach the board: "
  static const QString kBy;          // "you"

 signals:
  // After every assignment of a published field, also of an equal value.
  void changed(BoardModel::Field field);

 private:
  // The layouts' computations over a list of kesps; `columns` and `grouped`
  // keep what they made of the last list they were given.
  QList<BColumn> columnsOf(const QList<BNote>& list) const;
  // The kesps the view kind holds, before the search; whether the search
  // shows a kesp of them; and the columns of what it shows, made from the
  // columns of them all.
  QList<BNote> inViewList() const;
  bool matchShows(const BNote& n) const;
  QList<BColumn> matchedColumns() const;
  QList<BGroup> groupsOf(const QList<BNote>& list) const;

  template <class T>
  void assign(T& slot, T value, Field f) {
    slot = std::move(value);
    dropViewLists(f);
    emit changed(f);
  }
  // The lists the views draw, made once for every change of what they are
  // made of: each change announced makes every view read them again, and at
  // ten thousand kesps making them is most of a key's work.
  mutable std::optional<QList<BNote>> inViewMade_;
  mutable std::vector<qint64> inViewIds_;  // the numbers of `inViewMade_`'s kesps, in its order
  mutable std::optional<QList<BColumn>> sortedMade_;  // of `inViewList`
  mutable std::optional<QList<BNote>> visibleMade_;
  // Under a search: whether it shows each kesp of `inViewList`, by its place
  // there, marked while `visible` is made; and each card of the sorted
  // columns' place in `inViewList`, made once for the list. The columns of a
  // search's result then read the marks, and no card is looked up among the
  // matches a second time.
  mutable std::vector<char> shownAt_;
  mutable std::optional<QList<std::vector<qsizetype>>> sortedAt_;
  mutable std::optional<QList<qint64>> rowIdsMade_;
  mutable std::optional<std::pair<QList<BNote>, QList<BColumn>>> columnsMade_;  // of this list
  mutable std::optional<std::pair<QList<BNote>, QList<BGroup>>> groupsMade_;
  void dropViewLists(Field f);
  void filterChanged(const BQuery& previous);
  // Writes the typed filter of the current project to the defaults, when
  // one waits to be written.
  void storeFilter();
  void scheduleFilterStore();
  bool filterToStore_ = false;
  void scheduleFilterRefresh(platform::Millis delay);
  // The board's matches for the query alone (their numbers), for a list the
  // model already holds; a reply overtaken by a newer search is dropped.
  void loadMatches();
  // Fetches what events asked for while nothing else was on its way.
  void catchUpEvents();
  void loadKesps(const QSet<qint64>& ids);
  void loadList(std::function<void()> done);
  void loadInbox(std::function<void()> done);
  void showNewcomer(const BNote& n);
  // Puts `notes` in place; the selection stays on its kesp, wherever the new
  // list places it.
  void placeNotes(QList<BNote> notes);
  // A kesp that arrived hidden by the view gets a toast that shows it.
  void announceIfHidden(const BNote& n);
  // Lists of this many kesps or more give their memory back once applied.
  static constexpr qsizetype kLargeList = 1000;
  // Gives the allocator's free memory back to the system.
  static void trimHeap();
  // The trim, on `background` when there is one, then the marks of lists
  // already let go.
  static void trimThenDrop(const std::function<void(std::function<void()>)>& background,
                           QList<std::shared_ptr<const void>> marks);
  QList<std::shared_ptr<const void>> takeDroppedMarks() { return std::exchange(droppedMarks_, {}); }
  void poll();
  void heard();
  void openStream();
  void streamAttempt();
  void streamAttemptEnded(platform::Millis wait);
  void dropStreamRequest();
  void saveViews(const QList<BSavedView>& views);
  QStringList encodedDraftImages(qint64 id) const;
  // What a send took of a kesp's draft, to be taken away once the board has
  // stored it, and only from that project's draft.
  struct SentDraft {
    std::optional<QString> project;
    qint64 id = 0;
    QString text;
    QList<qint64> pictures;  // cache keys
  };
  SentDraft draftToSend(qint64 id) const;
  void dropSentDraft(const SentDraft& sent);
  void setSending(const SentDraft& sent, bool on);
  static QString sendingKey(const std::optional<QString>& project, qint64 id);
  void sendBackToTodo(qint64 id, const QString& comment, const QStringList& images);
  QSet<QString> sending_;  // project and number
  bool isSingleProject() const;
  // Edits of one kesp go out one at a time, in the order they were made: two
  // in flight at once could arrive the other way round, and the older one
  // would overwrite what the newer one stored.
  struct QueuedEdit {
    QJsonObject body;
    bool saved = false;
    std::optional<QString> project;
  };
  QHash<QString, QList<QueuedEdit>> edits_;  // project and number → the edit in flight first
  void sendEdit(const QString& key);

  Deps deps_;
  std::optional<QString> defaultProject_;
  std::optional<QString> projectId_;
  QList<BNote> notes_;
  std::shared_ptr<const void> listMarks_;  // of the list in notes_
  QList<std::shared_ptr<const void>> droppedMarks_;  // of lists replaced since the last trim
  QHash<qint64, qsizetype> notesById_;  // number → index in `notes_`
  QString layout_;
  QString group_;
  QSet<QString> folded_;
  bool agentView_ = false;
  bool detailsPanel_ = true;
  QString order_;
  BQuery query_;
  bool loadingFilter_ = false;
  std::optional<platform::TimerId> filterTimer_;
  std::optional<platform::TimerId> filterStoreTimer_;
  QHash<qint64, QString> holdBatch_;
  std::optional<qint64> pendingSpot_;
  std::optional<qint64> pendingOpen_;
  CloudFlow flow_;
  platform::Millis started_{0};
  std::optional<platform::TimerId> timer_;
  bool busy_ = false;
  bool again_ = false;
  std::optional<platform::Millis> lastRefresh_;  // none: the distant past
  std::optional<platform::TimerId> toastTimer_;
  std::optional<platform::TimerId> copiedTimer_;
  // The event stream.
  std::shared_ptr<BoardStreamRequest> streamRequest_;
  std::optional<platform::TimerId> streamSleep_;
  quint64 streamGeneration_ = 0;  // a new task makes the old one's handlers moot
  bool streamActive_ = false;
  bool streamUp_ = false;
  bool streamWasDown_ = false;
  bool streamConnected_ = false;
  platform::Millis streamBackoff_{kStreamFirstBackoff};
  QString tagdel_;
  QString projdel_;
  bool confirmHoldOver_ = false;
  std::optional<platform::TimerId> confirmHoldTimer_;
  void confirmationChanged(bool opened);
  void endConfirmHold(bool catchUp);
  // List replies are applied in the order their requests went out.
  quint64 nextListTicket_ = 0;
  quint64 appliedListTicket_ = 0;
  quint64 searchTicket_ = 0;  // the newest match request
  // What events asked for that is not fetched yet.
  QSet<qint64> eventKesps_;
  bool eventProjects_ = false;
  bool released_ = false;  // the list was let go: replies wait for `start`
};

#undef BOARD_FIELD
