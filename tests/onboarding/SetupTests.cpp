// The permission set-up window: which rows offer Allow, which button leads
// on, and the one restart after a permission that needs it turned on.
#include "onboarding/Setup.h"

#include "ui/StyleControls.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeDesktop.h"
#include "platform/fake/FakeSettingsPanes.h"
#include "platform/fake/ManualScheduler.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTemporaryDir>

using namespace std::chrono_literals;
using platform::Permission;

// Checks the set-up window at two levels: the rules as plain functions from permissions to
// buttons, then a real Setup on a fake desktop with a hand-driven clock. In the window tests a
// permission changes through a click or directly in the fake, and advancing the clock by
// kCheckInterval lets the window's check notice it. Outcomes come back through the onRestart,
// onDone and onLater callbacks and the sentence in the foot. In the table the three permissions
// stand in the order Accessibility, screen capture, voice. With only Accessibility on, for
// example, row 1 offers Allow and the screen can be skipped.
TEST(SetupRules, TheRowsAndButtonsFollowThePermissions) {
  struct Case {
    const char* name;
    SetupRules::Granted g;
    bool fixed;
    bool allow0, allow1, on1, waiting, cont, skipScreen, skipVoice;
  };
  const Case cases[] = {
      {"nothing on: Accessibility first, screen capture next", {false, false, false}, false, true, false, false, true, false, false, false},
      {"Accessibility on, screen capture off", {true, false, false}, false, false, true, false, false, false, true, false},
      {"screen capture already on", {false, true, false}, false, true, false, true, false, false, false, false},
      {"only voice missing", {true, true, false}, false, false, false, true, false, false, false, true},
      {"everything on", {true, true, true}, false, false, false, true, false, true, false, false},
      {"fixed answers never continue", {true, true, true}, true, false, false, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetupRules::Look l = SetupRules::look(c.g, c.fixed, false);
    EXPECT_EQ(l.allow[0], c.allow0);
    EXPECT_EQ(l.allow[1], c.allow1);
    EXPECT_EQ(l.on[1], c.on1);
    EXPECT_EQ(l.waiting, c.waiting);
    EXPECT_EQ(l.continueButton, c.cont);
    EXPECT_EQ(l.skipScreen, c.skipScreen);
    EXPECT_EQ(l.skipVoice, c.skipVoice);
    EXPECT_FALSE(l.restart);
  }
  // The answer is the index of the permission that went from off to on: {false, true} to {true,
  // true} gives 0, and an unchanged pair gives none.
  EXPECT_EQ(SetupRules::turnedOn({false, true}, {true, true}), 0);
  EXPECT_EQ(SetupRules::turnedOn({true, false}, {true, true}), 1);
  EXPECT_FALSE(SetupRules::turnedOn({true, false}, {true, false}));
}

namespace {

// Defaults and SettingsPanes are reached through process-wide pointers, which here point at
// members. The destructor's body clears them while those members still exist, and a Setup local to
// a test is gone before that.
struct SetupFixture : ::testing::Test {
  SetupFixture() : defaults(dir.filePath(QStringLiteral("defaults.json"))) {
    Defaults::setStandard(&defaults);
    platform::SettingsPanes::install(&panes);
  }
  ~SetupFixture() override {
    platform::SettingsPanes::install(nullptr);
    Defaults::setStandard(nullptr);
  }
  QTemporaryDir dir;
  Defaults defaults;
  platform::fake::ScopedFakeDesktop fake;
  platform::fake::ScopedManualScheduler clock;
  platform::FakeSettingsPanes panes;
};

}  // namespace

TEST_F(SetupFixture, AllowTurnsTheSwitchOnAndOstrevinRestartsOnce) {
  fake.desktop.setGranted(Permission::accessibility, false);
  fake.desktop.setGrantable(Permission::accessibility, true);
  fake.desktop.setGranted(Permission::screenRecording, false);
  ::Setup setup;
  int restarts = 0;
  setup.onRestart = [&] { ++restarts; };
  setup.show();
  // isVisibleTo asks whether the button would show if the root did, so the answer does not depend
  // on the window being on screen.
  ASSERT_TRUE(setup.allowButton(0)->isVisibleTo(setup.root()));
  EXPECT_FALSE(setup.allowButton(1)->isVisibleTo(setup.root())) << "screen capture waits for Accessibility";
  EXPECT_TRUE(setup.waitingLabel()->isVisibleTo(setup.root()));

  setup.allowButton(0)->onClick();
  EXPECT_TRUE(platform::accessibilityGranted());
  // Stored by the click itself, before any check has run, so the value is there when the restart
  // comes.
  EXPECT_TRUE(defaults.boolean(QStringLiteral("coachResume")));
  EXPECT_TRUE(setup.restartButton()->isVisibleTo(setup.root()));
  EXPECT_TRUE(setup.window()->isVisible()) << "nothing to send the person away for";

  // The restart takes two steps: the check that sees the permission changes the foot, and
  // onRestart follows only after kRestartDelay.
  clock.scheduler.advance(::Setup::kCheckInterval);
  EXPECT_EQ(setup.foot()->text(), SetupRules::kRestartingFoot);
  EXPECT_EQ(restarts, 0);
  clock.scheduler.advance(::Setup::kRestartDelay);
  EXPECT_EQ(restarts, 1);
  clock.scheduler.advance(5s);
  EXPECT_EQ(restarts, 1) << "the check stopped at the tick that saw it";
}

TEST_F(SetupFixture, APermissionOnFromTheStartNeverRestartsAndVoiceNeedsNoRestart) {
  // Accessibility and screen capture are on before the window opens, so the check finds no change
  // in them to restart for.
  fake.desktop.setGranted(Permission::speechRecognition, false);
  ::Setup setup;
  int restarts = 0;
  int done = 0;
  setup.onRestart = [&] { ++restarts; };
  setup.onDone = [&] { ++done; };
  setup.show();
  EXPECT_TRUE(setup.skipVoiceButton()->isVisibleTo(setup.root()));
  EXPECT_FALSE(setup.continueButton()->isVisibleTo(setup.root()));

  // Without the speech model the row explains what to install.
  setup.allowButton(2)->onClick();
  EXPECT_EQ(setup.foot()->text(), SetupRules::kNoSpeechModel);
  fake.desktop.setGranted(Permission::speechRecognition, true);
  // Time enough for several checks: they pick up the voice permission and swap the buttons, yet
  // ask for no restart.
  clock.scheduler.advance(3 * ::Setup::kCheckInterval);
  EXPECT_EQ(restarts, 0);
  EXPECT_TRUE(setup.continueButton()->isVisibleTo(setup.root())) << "all four on: Continue replaces Skip voice";
  EXPECT_FALSE(setup.skipVoiceButton()->isVisibleTo(setup.root()));
  setup.continueButton()->onClick();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(setup.window()->isVisible());
}

TEST_F(SetupFixture, AMissingMicrophoneOpensTheSoundSettingsOrSaysWhy) {
  fake.desktop.setGranted(Permission::microphone, false);
  ::Setup setup;
  setup.show();
  // Row 2 stands for both the microphone and speech recognition, and a press deals with the
  // microphone first.
  setup.allowButton(2)->onClick();
  EXPECT_EQ(setup.foot()->text(), SetupRules::kNoMicrophone) << "no sound settings on this desktop";
  panes.pages << QStringLiteral("microphone");
  setup.allowButton(2)->onClick();
  EXPECT_EQ(panes.opened, QStringList{QStringLiteral("microphone")});
  const auto requests = fake.desktop.requests();
  EXPECT_TRUE(std::find(requests.begin(), requests.end(), Permission::speechRecognition) == requests.end())
      << "speech is not asked for before the microphone";

  // The sound server comes up: the check finds the microphone, and the
  // sentence that there is none goes, whether the row is pressed again or not.
  for (const bool pressAgain : {false, true}) {
    fake.desktop.setGranted(Permission::microphone, false);
    // With the page still listed, the press would open the sound settings instead of showing the
    // sentence.
    panes.pages.clear();
    setup.allowButton(2)->onClick();
    // Proves the sentence is there first; otherwise the check that it has gone could pass without
    // anything having been cleared.
    ASSERT_EQ(setup.foot()->text(), SetupRules::kNoMicrophone);
    fake.desktop.setGranted(Permission::microphone, true);
    // A press must clear the sentence at once, with no clock advance; without one, the timed check
    // has to do it.
    if (pressAgain) setup.allowButton(2)->onClick();
    else clock.scheduler.advance(2 * ::Setup::kCheckInterval);
    EXPECT_NE(setup.foot()->text(), SetupRules::kNoMicrophone) << (pressAgain ? "pressed again" : "checked");
  }
}

TEST_F(SetupFixture, TheCloseCrossAsksOnlyWithoutAccessibility) {
  // A reference to a function shared by all Setup windows, so the replacement below also serves
  // the second window.
  auto& question = ::Setup::stopQuestion();
  const auto saved = question;
  bool answer = false;
  int asked = 0;
  // Captures answer by reference: setting it to true later changes the reply without installing
  // another function.
  question = [&](QWidget*) {
    ++asked;
    return answer;
  };
  fake.desktop.setGranted(Permission::accessibility, false);
  ::Setup setup;
  int later = 0;
  int done = 0;
  setup.onLater = [&] { ++later; };
  setup.onDone = [&] { ++done; };
  setup.show();
  setup.confirmClose();
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(setup.window()->isVisible()) << "Keep setting up changes nothing";
  answer = true;
  // Agreeing to stop reports onLater, not onDone, as Accessibility is still off.
  setup.confirmClose();
  EXPECT_EQ(later, 1);
  EXPECT_EQ(done, 0);

  fake.desktop.setGranted(Permission::accessibility, true);
  ::Setup second;
  second.onDone = [&] { ++done; };
  second.show();
  second.confirmClose();
  // Still 2, both from the first window: with Accessibility on, closing skips the question and
  // counts as done.
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(done, 1);
  // The replacement refers to this test's locals, so it must not outlive them.
  question = saved;
}
