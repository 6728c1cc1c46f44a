// The priority, backlog and attach chips, notices and report mode.
#include "NotePanelTestSupport.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QMenu>

#include <cmath>

using namespace notepaneltest;

namespace {

// Checks the small controls of the panel and the rules that tie them together, from single chips
// up to whole panels. The first tests build chips and notices alone and compare their titles,
// widths and colours; the later ones make a panel through the fixture, give it projects and then
// act on its menus, links and buttons. Report mode depends on callbacks and report details that a
// test sets on the panel before the projects, as the layout reads them. Widths are compared with
// measured text rounded up to whole pixels, so they hold for whichever font is in use.
int textWidth(const QString& t, const QFont& f) { return static_cast<int>(std::ceil(Theme::textWidth(t, f))); }

TEST(Chips, WidthsAndAccessibleTitlesFollowTheirValue) {
  PrioChip prio;
  EXPECT_EQ(prio.axTitle(), "Priority: none");
  EXPECT_EQ(prio.width(), 100);  // as made, before the panel sets it
  // Priority 0 means none: the chip then shows the word Priority with 20 around it. A set priority
  // shows its own name and takes 40, so 20 more than the text alone would explain.
  prio.setP(0);
  EXPECT_EQ(prio.width(), textWidth("Priority", PrioChip::font()) + 20);
  prio.setP(2);
  EXPECT_EQ(prio.axTitle(), "Priority: High");
  EXPECT_EQ(prio.width(), textWidth("High", PrioChip::font()) + 40);

  StatusChip status;
  status.setStatus("backlog");
  // The width is noted while the chip is on and compared after it goes off, so that toggling it
  // does not shift the chips beside it.
  const int w = status.width();
  EXPECT_EQ(status.axTitle(), "Save to Backlog: on");
  status.setStatus("todo");
  EXPECT_EQ(status.width(), w);
  EXPECT_EQ(status.axTitle(), "Save to Backlog: off");

  AttachChip attach;
  EXPECT_EQ(attach.title(), "Attach");
  EXPECT_EQ(attach.axTitle(), "Attach to existing kesp");
  // A target changes the visible title, the accessible title and the width together. The width
  // must follow the new title, or the number would be cut.
  attach.setTargetId(42);
  EXPECT_EQ(attach.title(), "\u21B3 KESP-42");
  EXPECT_EQ(attach.axTitle(), "Attach to KESP-42");
  EXPECT_EQ(attach.width(), textWidth("\u21B3 KESP-42", AttachChip::font()) + 20);

  TextLink link("Report this kesp box");
  EXPECT_EQ(link.axTitle(), "Report this kesp box");
  EXPECT_EQ(link.size(), QSize(textWidth("Report this kesp box", TextLink::font()) + 4, 20));
}

TEST(Chips, ColoursByState) {
  // The flags after the kind are hovering, being on, and a third that turns the priority label to
  // full ink. A chip that is on keeps its accent look under the pointer, while one that is off
  // reacts to it: attach changes its outline, priority its label from faint to dim.
  const QColor accent = Theme::accent, onAccent = Theme::onAccent;
  EXPECT_EQ(chipLook(ChipKind::status, false, true, false).fill, accent);
  EXPECT_EQ(chipLook(ChipKind::status, true, true, false).label, onAccent);  // hovering changes nothing
  EXPECT_EQ(chipLook(ChipKind::attach, false, false, false).fill, QColor(Theme::panel));
  EXPECT_EQ(chipLook(ChipKind::attach, true, false, false).stroke, QColor(Theme::lineHover));
  EXPECT_EQ(chipLook(ChipKind::prio, false, false, false).label, QColor(Theme::faint));
  EXPECT_EQ(chipLook(ChipKind::prio, true, false, false).label, QColor(Theme::dim));
  EXPECT_EQ(chipLook(ChipKind::prio, false, false, true).label, QColor(Theme::ink));
}

class ChipsPanel : public PanelTest {};

// Row order and number differ at the end: rows 0 to 3 hold priorities 1 to 4 and the last row
// holds 0. With priority 3 set, the tick is therefore on row 2, Medium, whose key is 3.
TEST_F(ChipsPanel, ThePriorityMenuListsUrgentFirstAndNoPriorityLast) {
  auto panel = makePanel();
  panel->setPriority(3);
  const auto menu = panel->priorityMenu();
  ASSERT_EQ(menu.size(), 5u);
  const QStringList titles{"Urgent", "High", "Medium", "Low", "No priority"};
  const QStringList keys{"1", "2", "3", "4", "0"};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(menu[i].title, titles[i]);
    EXPECT_EQ(menu[i].key, keys[i]);
    EXPECT_EQ(menu[i].checked, i == 2);
  }
  menu[0].act();
  EXPECT_EQ(panel->priority(), 1);
  EXPECT_EQ(panel->prioChip->axTitle(), "Priority: Urgent");
}

TEST_F(ChipsPanel, TheAttachMenuShowsTheTwentyNewestWithShortTitles) {
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  std::vector<RecentNote> notes;
  // Ids run from 25 down to 1, newest first. Only the top two titles are long, at 44 and 45
  // characters, one on each side of the cut.
  for (int i = 25; i >= 1; --i) notes.push_back({i, QString(i == 25 ? 44 : i == 24 ? 45 : 5, 'x'), "review"});
  auto menu = panel->attachMenu("web", notes);
  // Kesps start at row 2, after New kesp and the separator, so row 21 is the twentieth: 25 - 19 =
  // 6. Kesps 5 to 1 are left out.
  ASSERT_EQ(menu.size(), 22u);  // "New kesp", a separator, 20 kesps
  EXPECT_EQ(menu[0].title, "New kesp");
  EXPECT_TRUE(menu[0].checked);
  EXPECT_TRUE(menu[1].separator);
  EXPECT_EQ(menu[2].title, "KESP-25  " + QString(44, 'x'));
  EXPECT_EQ(menu[3].title, "KESP-24  " + QString(44, 'x') + "\u2026");
  EXPECT_EQ(menu[21].title, "KESP-6  xxxxx");

  // The cut is for the menu row alone. Picking the row hands on all 45 characters, and the hint
  // shows them too.
  menu[3].act();
  EXPECT_EQ(panel->attachTo(), 24);
  EXPECT_EQ(panel->attachTitle(), QString(45, 'x'));  // kept whole
  EXPECT_EQ(panel->saveButton->title(), "Attach");
  EXPECT_EQ(panel->hintText(), "Attaching to KESP-24: " + QString(45, 'x'));
  menu = panel->attachMenu("web", notes);
  EXPECT_FALSE(menu[0].checked);
  EXPECT_TRUE(menu[3].checked);
  // The first row is the way out of attaching: it clears the target, and with it the button title
  // and the hint.
  menu[0].act();  // "New kesp"
  EXPECT_FALSE(panel->attachTo());
  EXPECT_EQ(panel->saveButton->title(), "Save");
  EXPECT_EQ(panel->hintText(), "");

  // With no kesps, a disabled row stands where the list would be, so the menu says why it is short
  // and the row cannot be picked.
  const auto empty = panel->attachMenu("web", {});
  ASSERT_EQ(empty.size(), 3u);
  EXPECT_EQ(empty[2].title, "No open kesps in this project");
  EXPECT_FALSE(empty[2].enabled);
}

TEST_F(ChipsPanel, TheAttachListIsAskedForOncePerProject) {
  // The reply lists 7 before 9 and gives 9 no title, only text. The menu is expected to put 9
  // first and to name it by the first line of its text.
  board->listReply = R"({"notes":[{"id":7,"title":"Old","status":"todo"},{"id":9,"text":"Newer\nmore"}]})";
  std::vector<QStringList> shown;
  // The hook takes the place of showing a menu on screen, and records the titles of each menu
  // instead. A separator gives an empty title. The lambda refers to the local list, so the hook is
  // cleared at the end of the test.
  NotePanel::menuShower() = [&](QMenu* menu) {
    QStringList titles;
    for (QAction* a : menu->actions()) titles.append(a->text());
    shown.push_back(titles);
  };
  auto panel = makePanel();
  // Without a project there is nothing to list, so the panel gives a hint and shows no menu. The
  // later count of one request confirms that the board was not asked here either.
  panel->openAttachMenu();
  EXPECT_EQ(panel->hintText(), "Pick a project first");
  panel->setProjects({project("web")}, QString("web"));
  panel->openAttachMenu();
  ASSERT_TRUE(spin([&] { return shown.size() == 1; }));
  EXPECT_EQ(shown[0], (QStringList{"New kesp", "", "KESP-9  Newer", "KESP-7  Old"}));
  // No waiting is needed this time: the second menu appears within the call, and the request count
  // stays at 1.
  panel->openAttachMenu();  // from the cache, at once
  EXPECT_EQ(shown.size(), 2u);
  EXPECT_EQ(board->listRequests, 1);
  ASSERT_EQ(panel->recentCache().at("web").size(), 2u);

  auto closing = makePanel();
  closing->setProjects({project("web")}, QString("web"));
  closing->openAttachMenu();
  closing->close();  // the reply finds the panel closed
  spin([&] { return board->listRequests == 2; });
  // The condition is never true, so this waits its full time and gives the reply a chance to
  // arrive. Checking at once would pass even if a late reply still opened a menu.
  testsupport::spinUntil([] { return false; }, 300);
  EXPECT_EQ(shown.size(), 2u);
  NotePanel::menuShower() = {};
}

TEST_F(ChipsPanel, AFailedAttachListSaysWhyAndCachesNothing) {
  ::setenv("KESP_BOARD_PORT", "1", 1);  // nothing listens there
  auto panel = makePanel();
  panel->setProjects({project("web")}, QString("web"));
  panel->openAttachMenu();
  // The failure comes back later, not within openAttachMenu, so the test waits for the hint before
  // it reads it.
  ASSERT_TRUE(spin([&] { return !panel->hintText().isEmpty(); }));
  EXPECT_EQ(panel->hintText(), API::kNotRunning);
  // An entry with an empty list would be wrong here: the menu would read it as a project with no
  // open kesps, although the board never answered.
  EXPECT_TRUE(panel->recentCache().empty());
}

TEST_F(ChipsPanel, AnAttachTargetSwitchesToItsListedProjectAndIsRefusedForAnUnlistedOne) {
  auto panel = makePanel();
  panel->setProjects({project("web"), project("app")}, QString("web"));
  // The project is on the list but not chosen, so the panel switches to it first. Priority and
  // backlog are hidden while a target is set.
  panel->setAttachTarget("app", 5, "Crash");
  EXPECT_EQ(panel->project(), "app");
  EXPECT_EQ(panel->attachTo(), 5);
  EXPECT_TRUE(panel->prioChip->isHidden());
  EXPECT_TRUE(panel->statusChip->isHidden());

  // A refusal changes nothing but the hint: the project and target from the call before, app and
  // 5, both stay.
  panel->setAttachTarget("elsewhere", 8, "Other");
  EXPECT_EQ(panel->project(), "app");
  EXPECT_EQ(panel->attachTo(), 5);
  EXPECT_EQ(panel->hintText(), "Cannot attach to KESP-8: its project is not on this board's list");

  panel->chooseProject(QString("web"));  // another project drops the target
  EXPECT_FALSE(panel->attachTo());
  EXPECT_EQ(panel->saveButton->title(), "Save");
}

TEST(Notices, TheFixedNoticesAndTheRowShape) {
  EXPECT_EQ(Notice::captureFailed(QString("timed out")).text, "No screenshot: the capture failed (timed out)");
  EXPECT_EQ(Notice::captureFailed(std::nullopt).text, "No screenshot: the capture failed");
  EXPECT_EQ(Notice::captureFailed(std::nullopt).button, "Restart ostrevin");
  EXPECT_EQ(Notice::screen().hint, "then quit and reopen ostrevin");
  EXPECT_EQ(Notice::access().text, "No pointing: ostrevin needs Accessibility");
  EXPECT_EQ(Notice::mic().hint, "allow ostrevin for voice recordings");
  EXPECT_EQ(Notice::speech().text, "No transcript: Speech Recognition is off for ostrevin");
  // The parts add up to 562 with a button of 150 and to 612 with one of 200. The width at which
  // the row breaks in two lies between these sums, and the second line raises the height from 32
  // to 50.
  const NoticeRowLayout one = noticeRowLayout(300, 60, 150);  // 300+24+10+60+10+150+8 = 562
  EXPECT_FALSE(one.twoLines);
  EXPECT_EQ(one.height, 32);
  const NoticeRowLayout two = noticeRowLayout(300, 60, 200);
  EXPECT_TRUE(two.twoLines);
  EXPECT_EQ(two.height, 50);
}

class ReportMode : public PanelTest {
 protected:
  // Sets up what a report needs apart from the project list: permission to send and the report
  // details. Requests for the report window are only counted, so a test decides itself when, or
  // whether, becomeReport follows.
  std::unique_ptr<NotePanel> reportable() {
    auto panel = makePanel();
    panel->onReportWindow = [this] { ++reportRequests; };
    panel->canSend = [] { return true; };
    panel->reportInfo = KespReportInfo{"ostrevin 0.1", {}};
    return panel;
  }
  int reportRequests = 0;
};

// Four things must hold for the link: the feedback project is on the list, it is not the chosen
// one, canSend says yes, and the user has not hidden the link. Each step breaks one of them and
// mends it before the next, so that each check has a single cause.
TEST_F(ReportMode, TheLinkShowsOnlyWhenAReportCanGo) {
  auto panel = reportable();
  const std::vector<Project> withFeedback{project("web"), project("vesk-feedback")};
  panel->setProjects(withFeedback, QString("web"));
  EXPECT_TRUE(panel->showReportLink());
  EXPECT_FALSE(panel->reportLink->isHidden());
  EXPECT_EQ(panel->text->height(), 74);

  panel->setProjects({project("web")}, QString("web"));
  EXPECT_FALSE(panel->showReportLink()) << "no feedback project on the board";
  panel->setProjects(withFeedback, QString("web"));
  panel->chooseProject(QString("vesk-feedback"));
  EXPECT_FALSE(panel->showReportLink()) << "the feedback project is already chosen";
  EXPECT_TRUE(panel->reportBack->isHidden()) << "chosen by hand: no Back";
  panel->chooseProject(QString("web"));
  // No layout runs between replacing the callback and the check, so showReportLink has to ask
  // canSend each time instead of keeping an earlier answer.
  panel->canSend = [] { return false; };
  EXPECT_FALSE(panel->showReportLink()) << "not signed in";
  panel->canSend = [] { return true; };
  panel->hideReportLink();
  EXPECT_FALSE(panel->showReportLink()) << "hidden by the user";
  // The choice is written to the stored settings as well as applied. The text then gets back the
  // 16 points it gave up for the link, 74 to 90.
  EXPECT_TRUE(defaults->boolean("hideReportBoxLink"));
  EXPECT_TRUE(panel->reportLink->isHidden());
  EXPECT_EQ(panel->text->height(), 90);
}

TEST_F(ReportMode, BackRestoresTheUsersKespExactly) {
  auto panel = reportable();
  panel->setProjects({project("web", QStringList{"ui"}), project("vesk-feedback")}, QString("web"));
  // Each value set from here to the hint differs from a plain new panel, so that a field forgotten
  // on the way back would show up below.
  panel->text->setString("My own #ui kesp");
  panel->setPriority(2);
  panel->setStatus("backlog");
  panel->ctxToggle->setOn(false);
  panel->showHint("Loading projects...", Theme::dim);
  // The counter goes up once when a report is begun and once when it is left. Comparing with a
  // noted start keeps the test free of its first value.
  const int gen = panel->reportGen;
  panel->pressReportLink();
  EXPECT_EQ(reportRequests, 1);
  EXPECT_EQ(panel->reportGen, gen + 1);
  panel->pressReportLink();  // a draft is held: nothing more
  EXPECT_EQ(reportRequests, 1);

  // The link only asks for the window; this call is what turns the panel into a report, with the
  // feedback project, its own info line and Back in place of the project chip.
  panel->becomeReport("ostrevin · Kesp window");
  EXPECT_TRUE(panel->reportingBox());
  EXPECT_EQ(panel->project(), "vesk-feedback");
  EXPECT_EQ(panel->infoText(), "ostrevin · Kesp window");
  EXPECT_TRUE(panel->projectChip->isHidden());
  EXPECT_FALSE(panel->reportBack->isHidden());
  EXPECT_TRUE(panel->statusChip->isHidden());
  panel->text->setString("The report");
  // The snapshot completed meanwhile: its header waits for the way back.
  panel->setInfo("Notes · Pixel 7");
  EXPECT_EQ(panel->infoText(), "ostrevin · Kesp window");

  int left = 0;
  panel->onLeaveReport = [&] { ++left; };
  // Escape leaves the report and not the panel, hence no cancel reaches the owner at the end. The
  // report's text gives way to the user's own, and the held header now appears in place of the one
  // from before.
  panel->escape();  // Escape in a report goes back at once
  EXPECT_FALSE(panel->reportingBox());
  EXPECT_EQ(left, 1);
  EXPECT_EQ(panel->reportGen, gen + 2);
  EXPECT_EQ(panel->text->string(), "My own #ui kesp");
  EXPECT_EQ(panel->project(), "web");
  EXPECT_EQ(panel->tag(), "ui");
  EXPECT_EQ(panel->priority(), 2);
  EXPECT_EQ(panel->status(), "backlog");
  EXPECT_FALSE(panel->ctxToggle->on());
  EXPECT_EQ(panel->hintText(), "Loading projects...");
  EXPECT_EQ(panel->hintColor(), QColor(Theme::dim));
  EXPECT_EQ(panel->infoText(), "Notes · Pixel 7");
  EXPECT_EQ(owner.cancels, 0);
}

TEST_F(ReportMode, AReportWithoutTheFeedbackProjectSaysSo) {
  auto panel = reportable();
  panel->setProjects({project("web")}, QString("web"));
  panel->pressReportLink();
  // Report mode starts even so, but the project cannot switch, so web stays chosen and the hint
  // gives the reason.
  panel->becomeReport("ostrevin · Kesp window");
  EXPECT_TRUE(panel->reportingBox());
  EXPECT_EQ(panel->project(), "web");
  EXPECT_EQ(panel->hintText(), "ostrevin feedback is not on this computer yet: try again in a moment");
}

TEST_F(ReportMode, AFeedbackKespWithoutSyncOffersSignIn) {
  auto panel = makePanel();
  panel->reportInfo = KespReportInfo{"ostrevin 0.1", {}};
  int signIns = 0;
  panel->onSignIn = [&] { ++signIns; };
  // The notice comes from choosing the feedback project with no sending set up, not from a call to
  // addNotice. It therefore has a view but is absent from the kept list.
  panel->setProjects({project("vesk-feedback")}, QString("vesk-feedback"));
  ASSERT_EQ(panel->noticeViews.size(), 1u);
  EXPECT_TRUE(panel->notices().empty());  // made afresh by every layout, never kept
  auto* button = panel->noticeViews[0]->findChild<ActionButton*>();
  ASSERT_TRUE(button);
  EXPECT_EQ(button->title(), "Sign in");
  button->onClick();
  EXPECT_EQ(signIns, 1);
}

TEST_F(ReportMode, WhetherAReportLeavesIsSaidBeforeItIsSaved) {
  struct Case {
    const char* what;
    bool signedIn;
    bool canSend;
    QString notice;  // empty: none
    QString confirm;
  };
  // The notice and the confirmation follow different rules. The confirmation depends on canSend
  // alone, so the last two cases share it; the notice also looks at signedIn, to offer signing in
  // or to explain the service.
  const std::vector<Case> cases{
      {"sent", true, true, {}, "This goes to the ostrevin team: your kesp, its screenshot and context."},
      {"not signed in", false, false, "Saved on this computer: it will be sent once you sign in",
       "This stays on this computer: the sync service takes no reports about ostrevin yet."},
      {"a service that takes no reports", true, false, "Saved on this computer only: this sync service takes no reports yet",
       "This stays on this computer: the sync service takes no reports about ostrevin yet."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto panel = makePanel();
    panel->reportInfo = KespReportInfo{"ostrevin 0.1", {}};
    panel->signedIn = [&] { return c.signedIn; };
    panel->canSend = [&] { return c.canSend; };
    panel->setProjects({project("vesk-feedback")}, QString("vesk-feedback"));
    // Collects the text of the labels in the notices, so the check does not depend on which label
    // holds which sentence.
    QStringList notices;
    for (QWidget* v : panel->noticeViews)
      for (QLabel* l : v->findChildren<QLabel*>())
        if (!l->text().isEmpty()) notices << l->text();
    if (c.notice.isEmpty()) {
      EXPECT_TRUE(panel->noticeViews.empty());
    } else {
      ASSERT_EQ(panel->noticeViews.size(), 1u);
      EXPECT_TRUE(notices.contains(c.notice)) << notices.join(" | ").toStdString();
      // Signed in, the person is told who can turn reports on, and how; no button leads anywhere.
      if (c.signedIn) {
        EXPECT_TRUE(notices.contains(
            "the sync service's operator turns reports on with: ostrevin-sync feedback <project id>"));
        auto* button = panel->noticeViews[0]->findChild<ActionButton*>();
        EXPECT_TRUE(!button || button->isHidden());
      }
    }
    panel->text->setString("the chip is cut off");
    // For a feedback kesp the first save stops at a question. The label is read only once
    // confirming is true.
    panel->save();
    ASSERT_TRUE(panel->confirming());
    EXPECT_EQ(panel->confirmLabel->text(), c.confirm);
  }
}

}  // namespace
