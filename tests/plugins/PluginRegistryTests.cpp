// The plug-in registry: names, keys, texts and defaults as one table, and
// what switching does to the stored defaults and to the shell's Replay switch.
#include "plugins/Plugins.h"

#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// Gives each test its own defaults file and installs it as the standard store, which the registry
// uses without being handed one. The Replay switch is shared by the whole process, so it is saved
// and put back.
struct PluginRegistry : ::testing::Test {
  QTemporaryDir home;
  std::unique_ptr<Defaults> store;
  // Copied when the fixture is built, before a test can replace it.
  std::function<void()> savedToggle = Plugin::replayToggle();
  void SetUp() override {
    store = std::make_unique<Defaults>(home.filePath(QStringLiteral("defaults.json")));
    Defaults::setStandard(store.get());
    // As the entry point does: the shell's own default, then the plug-ins'.
    store->registerDefaults(QJsonObject{{"replayOn", false}});
    // Must come after setStandard, since it takes no store as an argument.
    Plugin::registerDefaults();
  }
  void TearDown() override {
    Plugin::replayToggle() = savedToggle;
    // The standard store is held as a plain pointer while the fixture owns the object, so it is
    // cleared before the object is destroyed.
    Defaults::setStandard(nullptr);
  }
};

TEST_F(PluginRegistry, EveryPluginHasItsNameKeyTextsAndFreshValue) {
  // The expected table, one row for each plug-in. An empty note means that there is none, and
  // "fresh" is the state before anything has been stored.
  struct Row {
    Plugin::Case c;
    const char* name;
    const char* key;
    const char* title;
    std::optional<QString> note;
    bool fresh;
  };
  // Replay is the exception among the keys: it uses the shell's "replayOn" instead of a name
  // beginning with "plugin.".
  const std::vector<Row> rows = {
      {Plugin::web, "web", "plugin.web", "Web pages", QStringLiteral("Firefox and Chromium"), true},
      {Plugin::figma, "figma", "plugin.figma", "Figma",
       QStringLiteral("Figma in a browser"), true},
      {Plugin::simulator, "simulator", "plugin.simulator", "Android emulator", std::nullopt, true},
      {Plugin::video, "video", "plugin.video", "Video", QStringLiteral("VLC, mpv, Firefox and Chromium"), true},
      {Plugin::decks, "decks", "plugin.decks", "Slide decks", std::nullopt, true},
      {Plugin::three, "three", "plugin.three", "three.js",
       QStringLiteral("Needs a small dev-only add-on in your project (never shipped to users)."), false},
      {Plugin::replay, "replay", "replayOn", "Replay", QStringLiteral("Needs screen capture. Records while it is on"),
       false},
  };
  // Guards the loop, which uses the same index for both lists.
  ASSERT_EQ(rows.size(), Plugin::allCases.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name);
    const Plugin p(r.c);
    EXPECT_EQ(Plugin::allCases[i], r.c) << "the sheet's rows follow this order";
    EXPECT_EQ(p.name(), r.name);
    EXPECT_EQ(p.id(), r.name);
    EXPECT_EQ(p.key(), r.key);
    EXPECT_EQ(p.title(), r.title);
    EXPECT_EQ(p.note(), r.note);
    EXPECT_FALSE(p.description().isEmpty());
    EXPECT_EQ(p.isOn(), r.fresh);
    EXPECT_EQ(Plugin::fromName(r.name), p);
  }
  EXPECT_EQ(Plugin(Plugin::decks).description(), "The slide, the shape you pointed at and the speaker notes.");
  EXPECT_EQ(Plugin(Plugin::replay).description(), "The last 10 seconds of the screen as a clip with your kesp.");
  // The five rows with a fresh value of true; three and replay start off.
  EXPECT_EQ(Plugin::onCount(), 5);
  // Names are matched exactly: other capitals, a key in place of a name, or a trailing space find
  // nothing.
  for (const char* other : {"Web", "replayOn", "plugin.web", "", "decks "})
    EXPECT_FALSE(Plugin::fromName(other)) << other;
}

TEST_F(PluginRegistry, SwitchingWritesTheStoredValueWhichOutlivesTheStart) {
  Plugin(Plugin::decks).set(false);
  EXPECT_TRUE(store->isStored("plugin.decks"));
  EXPECT_FALSE(Plugin(Plugin::decks).isOn());
  Plugin(Plugin::three).set(true);
  EXPECT_TRUE(Plugin(Plugin::three).isOn()) << "the registry does not look for the add-on's page";
  // One was switched off and another on: 5 - 1 + 1 = 5.
  EXPECT_EQ(Plugin::onCount(), 5);

  // The next start registers the defaults again; the stored values win.
  Defaults again(home.filePath(QStringLiteral("defaults.json")));
  // The second store reads the same file, so the switched values must already have been written to
  // disk.
  Defaults::setStandard(&again);
  Plugin::registerDefaults();
  EXPECT_FALSE(Plugin(Plugin::decks).isOn());
  EXPECT_TRUE(Plugin(Plugin::three).isOn());
  // Was not switched, so it takes its value from the defaults just registered.
  EXPECT_TRUE(Plugin(Plugin::web).isOn());
  // The local store ends with this test, so the standard pointer goes back to the fixture's.
  Defaults::setStandard(store.get());
}

TEST_F(PluginRegistry, ReplayGoesToTheShellOnlyWhenItWouldChange) {
  int toggles = 0;
  bool allowed = false;
  // The shell's switch: it turns Replay on only with Screen capture.
  Plugin::replayToggle() = [&] {
    ++toggles;
    // Stands in for the shell: it flips the stored value when allowed and otherwise leaves Replay
    // off. The call counter goes up in both cases.
    store->set("replayOn", allowed ? !store->boolean("replayOn") : false);
  };
  const Plugin replay(Plugin::replay);
  replay.set(false);
  EXPECT_EQ(toggles, 0) << "already off";
  replay.set(true);
  // The switch was asked once, but the value did not change. The plug-in's state is what is
  // stored, not what was requested.
  EXPECT_EQ(toggles, 1);
  EXPECT_FALSE(replay.isOn()) << "refused without Screen capture";
  EXPECT_EQ(Plugin::onCount(), 5);
  allowed = true;
  replay.set(true);
  EXPECT_EQ(toggles, 2);
  EXPECT_TRUE(replay.isOn());
  replay.set(true);
  // The shell's function toggles, so calling it for a state already reached would turn Replay off
  // again.
  EXPECT_EQ(toggles, 2) << "already on";
  EXPECT_EQ(Plugin::onCount(), 6);

  // With an empty function the call must not crash, nor may it write the value itself: the stored
  // true remains.
  Plugin::replayToggle() = nullptr;
  replay.set(false);
  EXPECT_TRUE(replay.isOn()) << "without the shell nothing happens";
}

}  // namespace
