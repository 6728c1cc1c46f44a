#include "app/MainEntry.h"
#include "platform/Defaults.h"
#include "plugins/Plugins.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Installs a defaults store in a temporary folder for one test.
class ScratchDefaults {
 public:
  ScratchDefaults() : defaults_(dir_.filePath(QStringLiteral("defaults.json"))) { Defaults::setStandard(&defaults_); }
  ~ScratchDefaults() { Defaults::setStandard(nullptr); }
  Defaults& operator*() { return defaults_; }
  Defaults* operator->() { return &defaults_; }

 private:
  QTemporaryDir dir_;
  Defaults defaults_;
};

}  // namespace

TEST(LaunchMode, OnlyWholeExactArgumentsCountAnywhere) {
  struct Case {
    QStringList args;
    LaunchMode mode;
  };
  const Case cases[] = {
      {{"ostrevin"}, LaunchMode::Application},
      {{"ostrevin", "--setup-agents"}, LaunchMode::SetupAgents},
      {{"ostrevin", "--home", "/tmp/h", "--setup-agents"}, LaunchMode::SetupAgents},
      {{"ostrevin", "--frame", "clip.mp4", "1.5", "out.png"}, LaunchMode::Frame},
      {{"ostrevin", "clip.mp4", "--frame"}, LaunchMode::Frame},
      // Both: the agent set-up wins, wherever each stands.
      {{"ostrevin", "--frame", "--setup-agents"}, LaunchMode::SetupAgents},
      {{"ostrevin", "--setup-agents", "--frame"}, LaunchMode::SetupAgents},
      // Prefixes, suffixes, case and padding are no flags.
      {{"ostrevin", "--frame=clip.mp4"}, LaunchMode::Application},
      {{"ostrevin", "--frames"}, LaunchMode::Application},
      {{"ostrevin", "--setup-agents-now"}, LaunchMode::Application},
      {{"ostrevin", "--FRAME"}, LaunchMode::Application},
      {{"ostrevin", " --frame"}, LaunchMode::Application},
      {{"ostrevin", "-frame"}, LaunchMode::Application},
      {{}, LaunchMode::Application},
  };
  for (const Case& c : cases) EXPECT_EQ(launchMode(c.args), c.mode) << c.args.join(' ').toStdString();
}

TEST(LaunchDefaults, RegisteredValuesApplyUntilTheUserStoresOne) {
  ScratchDefaults d;
  d->set(QStringLiteral("replayOn"), true);
  d->set(QStringLiteral("plugin.video"), false);
  registerLaunchDefaults();

  EXPECT_EQ(d->optBool(QStringLiteral("withShot")), true);
  EXPECT_EQ(d->optBool(QStringLiteral("withContext")), true);
  EXPECT_EQ(d->optBool(QStringLiteral("replayOn")), true);  // the stored value wins
  EXPECT_EQ(d->optBool(QStringLiteral("plugin.video")), false);
  // Registration writes nothing to the file.
  EXPECT_FALSE(d->isStored(QStringLiteral("withShot")));
  EXPECT_FALSE(d->isStored(QStringLiteral("plugin.web")));
}

TEST(Plugin, KeysAndRegisteredSwitches) {
  ScratchDefaults d;
  registerLaunchDefaults();
  struct Case {
    Plugin plugin;
    const char* key;
    bool on;
  };
  const Case cases[] = {
      {Plugin::web, "plugin.web", true},         {Plugin::figma, "plugin.figma", true},
      {Plugin::simulator, "plugin.simulator", true}, {Plugin::video, "plugin.video", true},
      {Plugin::decks, "plugin.decks", true},     {Plugin::three, "plugin.three", false},
      {Plugin::replay, "replayOn", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.plugin.key(), QLatin1String(c.key));
    EXPECT_EQ(c.plugin.isOn(), c.on) << c.key;
    EXPECT_EQ(Plugin::fromName(c.plugin.name()), c.plugin);
  }
  EXPECT_FALSE(d->isStored(QStringLiteral("plugin.three")));
  EXPECT_EQ(Plugin::fromName(QStringLiteral("Web")), std::nullopt);
  EXPECT_EQ(Plugin::fromName(QStringLiteral("replayOn")), std::nullopt);
}

TEST(HotKeyState, ResetEmptiesActionsAndHandlerFlag) {
  hotKeyActions[1] = [] {};
  hotKeyHandlerInstalled = true;
  resetHotKeyState();
  EXPECT_TRUE(hotKeyActions.empty());
  EXPECT_FALSE(hotKeyHandlerInstalled);
}
