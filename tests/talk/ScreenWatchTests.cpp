// The screen watch on a scripted desktop: notifications of the application
// in front become sentences with kinds; switches to another application are
// followed.
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/ManualScheduler.h"
#include "talk/record/ScreenWatch.h"
#include "talk/record/TalkRecorder.h"

#include <gtest/gtest.h>

namespace ax = platform::ax;

namespace {

// One call of the watch's onChange as the rig stored it; rect is empty when the watch gave no
// place for the change.
struct Heard {
  QString kind;
  QString what;
  std::optional<QRectF> rect;
};

// A scripted desktop with three applications and a watch on it. The scheduler, the desktop and the
// list of reports are declared before the watch, so they are built before it and destroyed after
// it; its callback writes into that list, so keep this order.
struct WatchRig {
  static constexpr std::int32_t kEditor = 42;
  static constexpr std::int32_t kViewer = 43;
  static constexpr std::int32_t kDock = 44;
  static inline const QRectF kMain{100, 100, 600, 400};
  platform::fake::ScopedManualScheduler clock;
  platform::fake::ScopedFakeDesktop desk;
  ax::Element editor, main;
  std::vector<Heard> heard;
  ScreenWatch watch;

  // Everything the watch may look up exists before a test starts it. Editor and Viewer are regular
  // applications, each with a focused window; Dock is added with false and no window and plays the
  // accessory that must not be followed.
  WatchRig() {
    auto& d = desk.desktop;
    d.addApp({kEditor, "Editor", "org.example.Editor", true, {}});
    d.addApp({kViewer, "Viewer", "org.example.Viewer", true, {}});
    d.addApp({kDock, "Dock", "org.example.Dock", false, {}});
    editor = d.appElement(kEditor);
    main = window(editor, "Doc", kMain, ax::kStandardWindowSubrole);
    d.setElementAttribute(editor, ax::kFocusedWindow, main);
    const ax::Element viewer = d.appElement(kViewer);
    d.setElementAttribute(viewer, ax::kFocusedWindow, window(viewer, "Photo 1", QRectF(0, 0, 800, 600), ax::kStandardWindowSubrole));
    // The callback holds a pointer to this rig, so the rig has to stay in place for as long as the
    // watch runs.
    watch.onChange = [this](const QString& kind, const QString& what, const std::optional<QRectF>& rect) {
      heard.push_back({kind, what, rect});
    };
  }
  // The stop comes before the sync, and both before the members go, since a late report would
  // write into a rig that is being destroyed.
  ~WatchRig() {
    watch.stop();
    ScreenWatch::sync();
  }
  // Adds the window to the desktop and nothing more; a test sends the notification about it
  // separately with send(). The role is a parameter for the tooltip, which comes as AXHelpTag
  // instead of a window.
  ax::Element window(const ax::Element& parent, const QString& title, QRectF frame, const QString& subrole,
                     const QString& role = QString::fromLatin1(ax::kWindowRole)) {
    return desk.desktop.addElement(parent, role, title, frame, {{QString::fromLatin1(ax::kSubrole), subrole}});
  }
  // Sends a notification and returns what it was reported as, if anything.
  std::optional<Heard> send(const ax::Element& e, const char* name) {
    // Reports left from earlier steps go first, so that what is returned belongs to this
    // notification alone.
    heard.clear();
    desk.desktop.notify(e, QString::fromLatin1(name));
    settle();
    if (heard.empty()) return std::nullopt;
    // A notification may give one report at most. This is EXPECT and not ASSERT because a fatal
    // assertion of GoogleTest needs a function that returns void.
    EXPECT_EQ(heard.size(), 1u);
    return heard.front();
  }
  // The watch is synced first and the scheduler's queue drained second; the other way round, a
  // report queued during the sync would still be waiting when the test looks.
  void settle() {
    ScreenWatch::sync();
    clock.scheduler.drain();
  }
};

}  // namespace

// No text and an empty text both give an empty string, without colon or quotes, so the result can
// be put after a sentence such as "a dialog opened" either way. Exactly 80 characters stay whole;
// 100 become the first 79 and three dots.
TEST(ScreenWatchRules, QuotedTextsAreCutAt80) {
  const QString eighty(80, QLatin1Char('a'));
  const QString hundred(100, QLatin1Char('b'));
  EXPECT_EQ(ScreenWatch::quoted(std::nullopt), QString());
  EXPECT_EQ(ScreenWatch::quoted(QString()), QString());
  EXPECT_EQ(ScreenWatch::quoted(QStringLiteral("Doc")), QStringLiteral(": 'Doc'"));
  EXPECT_EQ(ScreenWatch::quoted(eighty), QStringLiteral(": '") + eighty + QStringLiteral("'"));
  EXPECT_EQ(ScreenWatch::quoted(hundred), QStringLiteral(": '") + QString(79, QLatin1Char('b')) + QStringLiteral("...'"));
}

// The first sentence was noted at 1.0 s. At 3.9 s only 2.9 s have passed and the same words are
// refused; at 4.0 s it is exactly 3 s and they are taken. Other words are taken after half a
// second.
TEST(ScreenWatchRules, ARepeatedSentenceWithinThreeSecondsCountsOnce) {
  std::vector<TalkChange> changes{{1.0, QStringLiteral("focus"), QStringLiteral("went to the window: 'A'"), {}, -1}};
  EXPECT_FALSE(TalkRecorder::takesChange(changes, QStringLiteral("went to the window: 'A'"), 3.9));
  EXPECT_TRUE(TalkRecorder::takesChange(changes, QStringLiteral("went to the window: 'A'"), 4.0));
  EXPECT_TRUE(TalkRecorder::takesChange(changes, QStringLiteral("went to the window: 'B'"), 1.5));
  changes.assign(TalkRecorder::kMaxChanges, changes.front());
  // The sentence is new and comes 99 s after the others, so only the full list can be the reason
  // for refusing it.
  EXPECT_FALSE(TalkRecorder::takesChange(changes, QStringLiteral("a dialog opened"), 100)) << "at most 80 a talk";
}

// All steps share one rig and one running watch, and what the watch reported last decides what it
// says next. Moving or inserting a step can therefore change the result of later ones.
TEST(ScreenWatch, ChangesOfTheFrontApplicationBecomeSentences) {
  WatchRig x;
  x.desk.desktop.setFrontmost(WatchRig::kEditor);
  // No application is named to fall back on, because Editor is already in front and is watched
  // from the start.
  x.watch.start(std::nullopt);
  x.settle();
  EXPECT_EQ(x.watch.watchedPid(), WatchRig::kEditor);
  EXPECT_TRUE(x.heard.empty()) << "the first application watched is no switch";

  const QRectF dialogFrame(200, 200, 300, 150);
  // One notification and the report it must give. An empty kind means that nothing may be
  // reported, and `what` is then not compared.
  struct Case {
    const char* name;
    ax::Element element;
    const char* notification;
    std::optional<QString> kind;
    QString what;
  };
  // The sheet has an empty title, so the quoted name can only come from its description.
  const ax::Element sheet = x.desk.desktop.addElement(x.main, QStringLiteral("AXSheet"), QString(), QRectF(150, 120, 400, 200),
                                                       {{QString::fromLatin1(ax::kDescription), QStringLiteral("Export")}});
  const ax::Element button = x.desk.desktop.addElement(x.main, ax::kButtonRole, QStringLiteral("Save"), QRectF(120, 120, 90, 40));
  // At 10 by 10 the page is smaller than the tiny window that is ignored below, yet its loading is
  // reported: the size limit is for new windows, not for pages.
  const ax::Element page = x.desk.desktop.addElement(x.main, ax::kWebAreaRole, QStringLiteral("Home"), QRectF(120, 120, 10, 10));
  // Used three times: as a new window, as the target of a focus change, and after the stop.
  const ax::Element second = x.window(x.editor, QStringLiteral("Second"), QRectF(50, 50, 500, 300), ax::kStandardWindowSubrole);
  const QString longTitle(100, QLatin1Char('t'));
  // The focus rows depend on their order. The watch starts on 'Doc', so focus on 'Doc' says
  // nothing; 'Second' is then news, and after it 'Doc' is news again. The creation of 'Second' in
  // an earlier row does not count as going there, or its focus row would be silent.
  const Case cases[] = {
      {"dialog", x.window(x.editor, QStringLiteral("Save changes?"), dialogFrame, ax::kDialogSubrole), ax::kWindowCreated,
       QStringLiteral("dialog"), QStringLiteral("a dialog opened: 'Save changes?'")},
      {"sheet by its description", sheet, ax::kSheetCreated, QStringLiteral("sheet"), QStringLiteral("a sheet opened: 'Export'")},
      {"tooltip", x.window(x.editor, QStringLiteral("Tip"), dialogFrame, QString(), QStringLiteral("AXHelpTag")),
       ax::kWindowCreated, std::nullopt, {}},
      {"tiny window", x.window(x.editor, QStringLiteral("Tiny"), QRectF(0, 0, 60, 30), ax::kStandardWindowSubrole),
       ax::kWindowCreated, std::nullopt, {}},
      {"floating without title", x.window(x.editor, QString(), dialogFrame, ax::kFloatingWindowSubrole), ax::kWindowCreated,
       std::nullopt, {}},
      {"floating with title", x.window(x.editor, QStringLiteral("Inspector"), dialogFrame, ax::kFloatingWindowSubrole),
       ax::kWindowCreated, QStringLiteral("popover"), QStringLiteral("a panel opened: 'Inspector'")},
      {"new window", second, ax::kWindowCreated, QStringLiteral("window"), QStringLiteral("a new window opened: 'Second'")},
      {"title of a button", button, ax::kTitleChanged, std::nullopt, {}},
      {"page in a tiny element", page, ax::kLoadComplete, QStringLiteral("page"), QStringLiteral("a page loaded: 'Home'")},
      {"focus on the same title", x.main, ax::kFocusedWindowChanged, std::nullopt, {}},
      {"focus elsewhere", second, ax::kFocusedWindowChanged, QStringLiteral("focus"), QStringLiteral("went to the window: 'Second'")},
      {"focus back", x.main, ax::kFocusedWindowChanged, QStringLiteral("focus"), QStringLiteral("went to the window: 'Doc'")},
      {"long title", x.window(x.editor, longTitle, dialogFrame, ax::kStandardWindowSubrole), ax::kFocusedWindowChanged,
       QStringLiteral("focus"), QStringLiteral("went to the window: '") + QString(79, QLatin1Char('t')) + QStringLiteral("...'")},
  };
  for (const Case& c : cases) {
    const std::optional<Heard> h = x.send(c.element, c.notification);
    // Fatal, because the lines below read the expected kind, which is empty in the silent rows.
    ASSERT_EQ(h.has_value(), c.kind.has_value()) << c.name;
    if (!h) continue;
    EXPECT_EQ(h->kind, *c.kind) << c.name;
    EXPECT_EQ(h->what, c.what) << c.name;
  }
  // The page itself is only 10 by 10 at 120, 120; the place reported is the 600 by 400 of the
  // window that holds it.
  EXPECT_EQ(x.send(page, ax::kLoadComplete)->rect, WatchRig::kMain) << "a page is placed on the front window";
  const ax::Element another = x.window(x.editor, QStringLiteral("D"), dialogFrame, ax::kDialogSubrole);
  EXPECT_EQ(x.send(another, ax::kWindowCreated)->rect, dialogFrame) << "a window is placed on itself";

  // Two windows of the same title: only the first focus counts.
  const ax::Element a = x.window(x.editor, QStringLiteral("Same"), dialogFrame, ax::kStandardWindowSubrole);
  // A different element with the same title as the one before. Focus is compared by title, so
  // going to this one and back again gives no report.
  const ax::Element b = x.window(x.editor, QStringLiteral("Same"), dialogFrame, ax::kStandardWindowSubrole);
  EXPECT_TRUE(x.send(a, ax::kFocusedWindowChanged));
  EXPECT_FALSE(x.send(b, ax::kFocusedWindowChanged));
  EXPECT_FALSE(x.send(a, ax::kFocusedWindowChanged));
  // The new title is set before the notification goes out, because the notification carries only
  // the element and its name, not the title.
  x.desk.desktop.setElementAttribute(a, ax::kTitle, QStringLiteral("Renamed"));
  const auto renamed = x.send(a, ax::kTitleChanged);
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->what, QStringLiteral("the window's title became: 'Renamed'"));

  // The last title reported was 'Renamed', so focus on 'Second' would be news to a running watch.
  // The silence is due to the stop and not to the rule about equal titles.
  x.watch.stop();
  ScreenWatch::sync();
  EXPECT_FALSE(x.send(second, ax::kFocusedWindowChanged)) << "nothing after the stop";
}

// Nothing here goes through send(), so the list of reports is never cleared and its size counts
// the reports of the whole test.
TEST(ScreenWatch, SwitchesToOtherRegularApplicationsAreFollowed) {
  WatchRig x;
  x.desk.desktop.setFrontmost(x.desk.desktop.ownPid());
  x.watch.start(WatchRig::kEditor);  // this program is in front: the snapshot's application is watched
  x.settle();
  EXPECT_EQ(x.watch.watchedPid(), WatchRig::kEditor);

  // Two switches without a settle between them; neither may be reported, nor may either move the
  // watch away from Editor.
  x.desk.desktop.setFrontmost(WatchRig::kDock);
  x.desk.desktop.setFrontmost(x.desk.desktop.ownPid());
  x.settle();
  EXPECT_TRUE(x.heard.empty()) << "this program and accessories are not switched to";
  EXPECT_EQ(x.watch.watchedPid(), WatchRig::kEditor);

  // The sentence joins the application's name and the title of its focused window, and the place
  // is that window's frame.
  x.desk.desktop.setFrontmost(WatchRig::kViewer);
  x.settle();
  ASSERT_EQ(x.heard.size(), 1u);
  EXPECT_EQ(x.heard[0].kind, QStringLiteral("app"));
  EXPECT_EQ(x.heard[0].what, QStringLiteral("switched to Viewer: 'Photo 1'"));
  EXPECT_EQ(x.heard[0].rect, QRectF(0, 0, 800, 600));
  EXPECT_EQ(x.watch.watchedPid(), WatchRig::kViewer);

  x.watch.stop();
  // Editor is a regular application and not the one watched last, so a running watch would report
  // this switch. After the stop the count stays at one and the watched process reads 0.
  x.desk.desktop.setFrontmost(WatchRig::kEditor);
  x.settle();
  EXPECT_EQ(x.heard.size(), 1u);
  EXPECT_EQ(x.watch.watchedPid(), 0);
}
