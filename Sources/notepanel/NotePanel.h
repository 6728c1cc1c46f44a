#pragma once

// The floating panel in which the user writes a kesp after pointing: the
// text with its # tags, the project, priority, backlog and attach chips, the
// switches for what goes with the kesp, notices, the picked element, and
// Save. Saving hands one NoteInput to the owner, which closes the panel.

#include "ui/StyleControls.h"
#include "boardclient/API.h"
#include "boardclient/NoteInput.h"
#include "notepanel/NoteChips.h"
#include "notepanel/NotePanelBoard.h"
#include "notepanel/NotePanelRecorder.h"
#include "notepanel/NotePanelRules.h"
#include "notepanel/NoteTextView.h"
#include "notepanel/Notice.h"
#include "overlay/Overlay.h"

#include <QColor>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRectF>
#include <QScrollArea>
#include <QString>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

class Snap;
class PickRow;
class TalkStrip;
class QMenu;

// A label in a font and colour, sized to fit.
QLabel* makeLabel(const QString& text, const QFont& font, const Theme::DynamicColor& color, QWidget* parent);
void setLabelColor(QLabel* label, const QColor& color);

class NotePanel : public QObject {
  Q_OBJECT

 public:
  // The state of a talk recorded from this panel.
  struct TalkState {
    enum class Kind { recording, none, making, done };
    Kind kind = Kind::none;
    std::optional<std::chrono::milliseconds> since;  // when a recording started
    static TalkState none() { return {}; }
  };
  // The user's own kesp, kept while the panel shows a report about itself.
  struct Draft {
    QString text;
    QString tag;
    int priority = 0;
    QString status;
    std::optional<int> attachTo;
    QString attachTitle;
    std::optional<QString> project;
    bool shot = false, ctx = false, clip = false;
    QString info;
    QString hint;
    QColor hintColor;
  };

  static constexpr auto kEscapeWindow = std::chrono::milliseconds(4000);
  static constexpr auto kRevealFlash = std::chrono::milliseconds(700);
  static constexpr int kMaxProjectTags = 12;  // a project with this many gets no tag from the text

  // Builds, lays out and places the panel beside `at` (global top-left
  // points), without showing it. `perms` is (Screen Recording, Accessibility)
  // when known; absent asks the desktop now.
  NotePanel(QPointF at, const QString& info, std::optional<std::pair<bool, bool>> perms, bool clip,
            bool shotWithoutPerm);
  ~NotePanel() override;

  // --- What the owner reads and sets ---
  QWidget* panel = nullptr;  // the window
  Box* root = nullptr;       // its content
  NoteTextView* text = nullptr;
  QLabel* hint = nullptr;
  bool saving = false;
  TalkState talkState;
  std::shared_ptr<TalkResult> talk;  // a finished talk, when one was made here
  std::optional<QString> talkDir;    // that talk's folder on disk
  std::set<int> talkLeft;            // moments of the talk left out of the kesp
  int reportGen = 0;
  std::optional<KespReportInfo> reportInfo;
  std::optional<std::uint32_t> keepAbove;
  bool activateOnShow = false;
  std::optional<QString> newProjectDir;
  std::shared_ptr<Snap> talkSnap;
  // What the panel asks of the board; the live board unless the owner sets another.
  std::shared_ptr<NotePanelBoard> board = liveNotePanelBoard();
  // The talk recorder the panel's talks use; the shared one unless set.
  std::shared_ptr<NotePanelRecorder> recorder = liveNotePanelRecorder();

  std::function<void(const NoteInput&)> onSave = [](const NoteInput&) {};
  std::function<void()> onCancel = [] {};
  std::function<void()> onReload = [] {};
  std::function<void()> onSignIn = [] {};
  std::function<void()> onRecord = [] {};
  std::function<void()> onReportWindow;  // absent: no report link
  std::function<void()> onLeaveReport = [] {};
  std::function<void(const QRect&)> onFrameChange = [](const QRect&) {};
  // Whether a report can be sent now; by default whether a sync account exists.
  std::function<bool()> canSend;
  // Whether a sync account is signed in: tells why a report cannot be sent.
  std::function<bool()> signedIn;

  // Makes the fold-out list of what a report sends (the board host's report
  // area), 592 wide; `onToggle` runs after it folds or unfolds. Without a
  // maker the panel shows no such list.
  using ReportAreaMaker = std::function<QWidget*(const KespReportInfo& info, int width, std::function<void()> onToggle)>;
  static ReportAreaMaker& reportAreaMaker();

  // --- Operations ---
  void layout();
  void revealOnCurrentScreen();
  void close();
  bool closed() const { return closed_; }

  void setProjects(const std::vector<Project>& projects, const std::optional<QString>& select);
  void chooseProject(const std::optional<QString>& id);
  void setAttachTarget(const QString& project, int id, const QString& title);
  void addNotice(const Notice& notice);
  void becomeReport(const QString& info);
  // The line of what was pointed at, made again once the snapshot is
  // complete; while the panel reports on itself, the line it goes back to.
  void setInfo(const QString& info);
  const QString& infoText() const { return infoText_; }
  void showPick(const std::optional<QImage>& image, const QRectF& imageFrame, const Picked& pick);

  void save(bool confirmed = false);
  void cancel();

  // --- Talks ---
  static const QString kRecordingNeedsScreen;
  static const QString kAnotherRecording;
  static const QString kNotKept;
  static const QString kNothingHeard;
  static const QString kNoVoice;
  static const QString kHasRecording;
  static const QString kTalkVideoTip;
  // Starts a talk from this panel: hides the panel and calls `onRecord`.
  void startTalk();
  // Stops the talk being recorded; with `keep` it is made, else thrown away.
  void stopTalk(bool keep);
  // The running recording is this panel's: its messages come here, and it
  // stops and is kept.
  void finishTalk();
  // Takes over a recording that was started without a panel, and finishes it.
  void adoptTalk();
  void talkMessage(const QString& text, bool failed);
  // The finished talk, or its absence.
  void talkDone(std::optional<TalkResult> result);
  // The user's words for moment `index` of the talk.
  void editMoment(int index, const QString& text);
  // The clip switch's title for a talk of `seconds`: "Recording 1:16".
  static QString talkSwitchTitle(double seconds);
  bool canRecord() const { return canRecord_; }
  bool talkSent() const { return talkSent_; }

  // --- State, for the owner and for tests ---
  const std::vector<Project>& projects() const { return projects_; }
  const std::optional<QString>& project() const { return project_; }
  const QString& tag() const { return tag_; }
  int priority() const { return priority_; }
  const QString& status() const { return status_; }
  const std::optional<int>& attachTo() const { return attachTo_; }
  const QString& attachTitle() const { return attachTitle_; }
  bool confirming() const { return confirming_; }
  bool reportingBox() const { return reportingBox_; }
  bool savingTags() const { return savingTags_; }
  const std::vector<Notice>& notices() const { return notices_; }
  const std::map<QString, std::vector<RecentNote>>& recentCache() const { return recentCache_; }
  QString hintText() const;
  QColor hintColor() const { return hintColor_; }
  // Shows a hint and lays the panel out. Text the owner puts into `hint`
  // itself is taken up by the next layout.
  void showHint(const QString& text, const QColor& color);
  void clearHint();
  bool showReportLink() const;
  QStringList projectTagList() const { return NoteRules::projectTagList(projects_, project_); }

  // The controls, by name, for the owner and tests.
  ProjectChip* projectChip = nullptr;
  QLabel* info = nullptr;
  Box* textBox = nullptr;
  Toggle* shotToggle = nullptr;
  Toggle* ctxToggle = nullptr;
  Toggle* clipToggle = nullptr;
  ActionButton* recordButton = nullptr;
  Toggle* keepToggle = nullptr;
  ActionButton* saveButton = nullptr;
  ActionButton* cancelButton = nullptr;
  PrioChip* prioChip = nullptr;
  StatusChip* statusChip = nullptr;
  AttachChip* attachChip = nullptr;
  TextLink* reportLink = nullptr;
  ActionButton* reportBack = nullptr;
  QLabel* reportTitle = nullptr;
  Box* confirmBox = nullptr;
  QLabel* confirmLabel = nullptr;
  Toggle* confirmSkip = nullptr;
  ActionButton* confirmSend = nullptr;
  ActionButton* confirmBack = nullptr;
  std::vector<Chip*> chips;
  Chip* plusChip = nullptr;
  QLineEdit* tagField = nullptr;
  Box* tagFieldBox = nullptr;
  QLineEdit* projNameField = nullptr;
  Box* projNameBox = nullptr;
  PickRow* pickRow = nullptr;
  TalkStrip* talkStrip = nullptr;
  QScrollArea* talkScroll() const { return talkScroll_; }
  Control* focusedBottomControl() const { return focusedBottomControl_; }
  std::vector<QWidget*> noticeViews;

  // --- Menus and actions the controls run (public for the owner's tests) ---
  // Each builds its menu model first, so tests can read it without a pop-up.
  struct MenuEntry {
    QString title;
    QString key;  // key equivalent, empty for none
    bool checked = false;
    bool enabled = true;
    bool separator = false;
    std::function<void()> act;
  };
  std::vector<MenuEntry> projectMenu();
  std::vector<MenuEntry> priorityMenu();
  std::vector<MenuEntry> attachMenu(const QString& project, const std::vector<RecentNote>& notes);
  // Shows a menu in place of the modal pop-up, for tests; empty: the pop-up.
  static std::function<void(QMenu*)>& menuShower();
  void openProjectMenu();
  void openPriorityMenu();
  void openAttachMenu();
  void setPriority(int p);
  void setStatus(const QString& status);
  void setAttach(std::optional<int> id);
  void toggleBacklog();
  void startNewProject();
  void endNewProject();
  void commitNewProject();
  void newProject();
  void selectTag(const QString& name);
  void startAddTag();
  void endAddTag();
  void commitAddTag();
  void deleteTag(const QString& name);
  void saveTags(const QStringList& list, const std::optional<QString>& select, std::function<void()> then);
  void renderTags();
  void textDidChange();
  void pressReportLink();
  void leaveReport();
  void reportLinkMenu();
  void hideReportLink();
  void startConfirm();
  // The row that shows one notice, 592 wide.
  QWidget* noticeRow(const Notice& notice);
  void confirmSendPressed();
  void confirmBackPressed();

  // --- Keys ---
  // Handles a key press in the panel's window; true when it was consumed.
  bool key(const NoteRules::KeyPress& press, bool textHasFocus);
  void cycleKespControls(bool backward);
  void escape();
  void disarmEscape();
  std::vector<Control*> bottomControls() const;

  static NoteRules::KeyPress translateKey(int qtKey, Qt::KeyboardModifiers mods, bool autoRepeat,
                                          const QString& text);

 protected:
  // The key and click monitor: sees the panel window's key presses and left
  // clicks before its views do.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void build(const QString& infoText, std::optional<std::pair<bool, bool>> perms, bool clip, bool shotWithoutPerm);
  void place(QPointF near);
  void setClipTick(bool on);
  void setFocusedBottomControl(Control* c);
  void plusFocusReset();
  void lightChipsForTag();
  void focusText();
  void makeKey();
  // After a click in the panel on anything but a text field, the note's
  // text field has the keyboard again.
  void keepTextFocus();
  void addProject(const QJsonObject& body);
  void popUp(QMenu* menu, QWidget* under);
  QMenu* buildMenu(const std::vector<MenuEntry>& entries);
  QRect screenVisibleFor(QPoint at) const;
  void layoutPickRow(int& y, bool stripShown);
  QWidget* makeReportArea();

  QString hintText_;   // the hint whole; the label may show it shortened
  QString hintShown_;  // what layout last put in the label
  QString infoText_;  // the info line whole; the label may show it shortened
  bool built_ = false;  // every control exists; layout may run
  bool closed_ = false;
  bool hasReplayClip_ = false;
  bool canRecord_ = true;
  bool talkSent_ = false;
  std::optional<double> stripCap_;
  QScrollArea* talkScroll_ = nullptr;
  QWidget* reportArea_ = nullptr;

  std::vector<Project> projects_;
  std::optional<QString> project_;
  QString tag_;
  int priority_ = 0;
  QString status_ = QStringLiteral("todo");
  std::optional<int> attachTo_;
  QString attachTitle_;
  std::optional<QString> attachProject_;
  std::map<QString, std::vector<RecentNote>> recentCache_;
  std::vector<Notice> notices_;
  QStringList seenHashTags_;
  bool savingTags_ = false;
  bool pendingSaveAfterTags_ = false;
  std::optional<bool> pendingConfirmed_;
  std::vector<std::function<void()>> queuedTagChanges_;
  bool confirming_ = false;
  bool reportingBox_ = false;
  std::optional<Draft> beforeReport_;
  Control* focusedBottomControl_ = nullptr;
  std::optional<std::chrono::milliseconds> escArmed_;
  std::optional<std::pair<QString, QColor>> hintBeforeEsc_;
  QColor hintColor_;
  bool monitoring_ = false;
  // Where the panel was last put, and when. A window manager may still place
  // a new window by rules of its own although the window names its position;
  // a move that comes within `kPlaceSettle` with no press of the person is
  // undone once.
  static constexpr std::chrono::milliseconds kPlaceSettle{1000};
  QPoint placedAt_;
  std::chrono::steady_clock::time_point placedWhen_{};
  bool placeHeld_ = false;
};
