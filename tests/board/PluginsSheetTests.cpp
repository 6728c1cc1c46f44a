// The plug-ins sheet: its texts as tables, and the sheet on a scratch store
// with a manual clock: which rows show, what each switch stores, how a
// refused switch returns, and the sidebar's entry that opens it.
#include "board/window/BoardSheetHost.h"
#include "board/window/BoardViewsSidebar.h"
#include "board/window/PluginsSheet.h"

#include "platform/Defaults.h"
#include "platform/fake/ManualScheduler.h"

#include "FakeBoardWindowModel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QClipboard>
#include <QFile>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QRegularExpression>
#include <QScrollArea>
#include <QTemporaryDir>

namespace {

using namespace PluginsTexts;

struct PluginsSheetTest : ::testing::Test {
  QTemporaryDir dir;
  Defaults store{dir.filePath(QStringLiteral("defaults.json"))};
  platform::fake::ManualScheduler clock;
  FakeBoardWindowModel m;
  PluginsSheetHooks saved = PluginsSheetHooks::shared();
  std::function<void()> savedToggle = Plugin::replayToggle();

  void SetUp() override {
    Defaults::setStandard(&store);
    store.registerDefaults(QJsonObject{{"replayOn", false}});
    Plugin::registerDefaults();
    platform::Scheduler::install(&clock);
  }
  void TearDown() override {
    platform::Scheduler::install(nullptr);
    PluginsSheetHooks::shared() = saved;
    Plugin::replayToggle() = savedToggle;
    Defaults::setStandard(nullptr);
  }
  static PluginRow* row(PluginsSheet& sheet, Plugin::Case c) {
    for (PluginRow* r : sheet.rows())
      if (r->p == c) return r;
    return nullptr;
  }
  static QStringList buttons(QWidget* in) {
    QStringList out;
    for (PenButton* b : in->findChildren<PenButton*>()) out << b->title;
    return out;
  }
  // Waits for work handed back to the main queue, within a bound.
  template <typename Done>
  static bool waitFor(Done done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return done();
  }
};

TEST(PluginsRules, SetupTextNamesTheAddonFileThatIsThere) {
  const QString kesp = threeSetupPromptFor(QStringLiteral("/opt/ostrevin/resources/plugins/three"), true);
  const QStringList lines = kesp.split(u'\n');
  ASSERT_EQ(lines.size(), 11);
  EXPECT_EQ(lines[0], "Add ostrevin's three.js add-on to this project, for dev builds only.");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "1. Copy /opt/ostrevin/resources/plugins/three/kesp-three.js into the project (for example "
                      "src/dev/kesp-three.js). How to call it is at the top of the file.");
  EXPECT_EQ(lines[4], "   if (import.meta.env.DEV) import('./dev/kesp-three.js').then(({ attachKesp }) => "
                      "attachKesp({ THREE, scene, camera, renderer }));");
  EXPECT_EQ(lines[10], "It adds no network calls and nothing to the release build. ostrevin reads the list through "
                       "Accessibility when you point.");
  EXPECT_FALSE(kesp.endsWith(u'\n'));

  const QString vesk = threeSetupPromptFor(QStringLiteral("/b/plugins/three"), false);
  EXPECT_TRUE(vesk.contains("1. Copy /b/plugins/three/vesk-three.js into the project (for example src/dev/vesk-three.js)"));
  EXPECT_TRUE(vesk.contains("then(({ veskThree }) => veskThree({ THREE, scene, camera, renderer }))"));
  EXPECT_TRUE(threeSetupPromptFor(std::nullopt, false).contains("1. Copy kesp-three.js into the project"))
      << "no add-on folder: the bare file name";
}

// The text an agent follows calls the add-on the way the shipped file is
// called: the name it exports, with every part it cannot work without, and
// the options the text names are ones the file reads.
TEST(PluginsRules, SetupTextCallsTheShippedAddonAsItIsWritten) {
  QFile file(QStringLiteral(OSTREVIN_SOURCE_DIR "/Resources/plugins/three/kesp-three.js"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QString js = QString::fromUtf8(file.readAll());
  const QRegularExpressionMatch exported =
      QRegularExpression(QStringLiteral(R"(export function (\w+)\(\{([^}]*)\}\s*=\s*\{\}\))")).match(js);
  ASSERT_TRUE(exported.hasMatch());
  const QString name = exported.captured(1);
  QStringList options;
  for (const QString& o : exported.captured(2).split(u',')) options << o.trimmed();
  const QRegularExpressionMatch needs =
      QRegularExpression(QStringLiteral(R"(if \((!\w+(?: \|\| !\w+)*)\) throw)")).match(js);
  ASSERT_TRUE(needs.hasMatch());
  QStringList required;
  for (const QString& n : needs.captured(1).split(QStringLiteral(" || "))) required << n.mid(1);
  EXPECT_EQ(required, (QStringList{"THREE", "scene", "camera", "renderer"}));

  const QString text = threeSetupPromptFor(QStringLiteral("/opt/ostrevin/resources/plugins/three"), true);
  const QRegularExpressionMatch call =
      QRegularExpression(QStringLiteral(R"(\{ (\w+) \}\) => (\w+)\(\{ ([^}]*) \}\))")).match(text);
  ASSERT_TRUE(call.hasMatch()) << text.toStdString();
  EXPECT_EQ(call.captured(1), name) << "the import takes the name the file exports";
  EXPECT_EQ(call.captured(2), name);
  QStringList given;
  for (const QString& g : call.captured(3).split(u',')) given << g.trimmed();
  for (const QString& r : required) EXPECT_TRUE(given.contains(r)) << r.toStdString();
  for (const QString& g : given) EXPECT_TRUE(options.contains(g)) << g.toStdString();
  EXPECT_TRUE(options.contains("state")) << "the text offers state: the file reads it";
  EXPECT_TRUE(text.contains("state: () =>"));
  EXPECT_TRUE(js.contains("getElementById(\"vesk-three\")")) << "the element the text says to check";
}

TEST(PluginsRules, DesignToolButtonAndLiveTexts) {
  struct Case {
    bool busy, registered, registeredNow, running;
    QString title;
  };
  const std::vector<Case> cases = {
      {true, true, true, true, kWorking},           {false, true, false, true, kStartInFigma},
      {false, false, true, true, kInstallAndStart}, {false, false, false, false, kInstallAndStart},
      {false, false, false, true, kInstallRestarts},
  };
  for (const Case& c : cases) EXPECT_EQ(figmaButtonTitle(c.busy, c.registered, c.registeredNow, c.running), c.title);
  EXPECT_EQ(figmaLiveText(3), QString::fromUtf8("● Live · 3 layers"));
}

TEST_F(PluginsSheetTest, SevenRowsInOrderWithTheStoredSwitches) {
  PluginsSheet sheet(m);
  QStringList names;
  QList<bool> switches;
  for (PluginRow* r : sheet.rows()) {
    names << r->p.name();
    switches << r->toggle()->isChecked();
  }
  EXPECT_EQ(names, (QStringList{"web", "figma", "simulator", "video", "decks", "three", "replay"}));
  EXPECT_EQ(switches, (QList<bool>{true, true, true, true, true, false, false}));
  QStringList labels;
  for (QLabel* l : sheet.findChildren<QLabel*>()) labels << l->text();
  EXPECT_TRUE(labels.contains(kTitle));
  EXPECT_TRUE(labels.contains(kIntro));
  EXPECT_TRUE(labels.contains("Slide decks"));
  EXPECT_TRUE(labels.contains("Needs screen capture. Records while it is on"));
  EXPECT_EQ(buttons(row(sheet, Plugin::figma)), QStringList{}) << "no design tool installed, no live layers";
  EXPECT_EQ(buttons(row(sheet, Plugin::three)), (QStringList{kCopySetup, kViewSetup}));

  m.sheet_ = BoardSheet{BoardSheet::Kind::plugins, {}};
  for (PenButton* b : sheet.findChildren<PenButton*>())
    if (b->title == kClose) b->onClick();
  EXPECT_FALSE(m.sheet_) << "Close clears the sheet";
}

TEST_F(PluginsSheetTest, ASwitchStoresAndShowsTheStoredValueAfterASettle) {
  PluginsSheet sheet(m);
  PluginRow* decks = row(sheet, Plugin::decks);
  decks->toggle()->click();
  EXPECT_FALSE(Plugin(Plugin::decks).isOn());
  decks->toggle()->click();
  EXPECT_TRUE(Plugin(Plugin::decks).isOn()) << "each change writes";
  clock.advance(platform::Millis(PluginRow::kSettleMs));
  EXPECT_TRUE(decks->toggle()->isChecked());

  // Replay refused by the shell: the switch goes back after the settle.
  int toggles = 0;
  Plugin::replayToggle() = [&] { ++toggles; };
  PluginRow* replay = row(sheet, Plugin::replay);
  replay->toggle()->click();
  EXPECT_EQ(toggles, 1);
  EXPECT_TRUE(replay->toggle()->isChecked());
  clock.advance(platform::Millis(PluginRow::kSettleMs - 1));
  EXPECT_TRUE(replay->toggle()->isChecked());
  clock.advance(platform::Millis(1));
  EXPECT_FALSE(replay->toggle()->isChecked());
  EXPECT_EQ(toggles, 1) << "the correction does not switch again";
}

TEST_F(PluginsSheetTest, ThreeStaysOffWithoutAPageWithTheAddon) {
  PluginsSheetHooks::shared().threeAddonOpen = [](double budget) { return budget < 0; };
  PluginsSheet sheet(m);
  PluginRow* three = row(sheet, Plugin::three);
  three->toggle()->click();
  EXPECT_TRUE(three->checking());
  ASSERT_TRUE(waitFor([&] {
    clock.drain();
    return !three->checking();
  }));
  EXPECT_FALSE(three->toggle()->isChecked());
  EXPECT_EQ(three->why(), kNoAddonPage);
  EXPECT_FALSE(store.boolean("plugin.three"));

  PluginsSheetHooks::shared().threeAddonOpen = [](double budget) { return budget == PluginRow::kAddonBudgetSeconds; };
  three->toggle()->click();
  ASSERT_TRUE(waitFor([&] {
    clock.drain();
    return !three->checking();
  }));
  EXPECT_TRUE(store.boolean("plugin.three"));
  EXPECT_FALSE(three->why());
}

TEST_F(PluginsSheetTest, CopySetupPutsTheTextOnTheClipboardAndSaysSoForThreeSeconds) {
  PluginsSheet sheet(m);
  PluginRow* three = row(sheet, Plugin::three);
  for (PenButton* b : three->findChildren<PenButton*>())
    if (b->title == kCopySetup) b->onClick();
  EXPECT_TRUE(three->copied());
  if (QClipboard* c = QGuiApplication::clipboard()) {
    EXPECT_EQ(c->text(), threeSetupPrompt());
  }
  clock.advance(platform::Millis(PluginRow::kCopiedMs));
  EXPECT_FALSE(three->copied());

  for (PenButton* b : three->findChildren<PenButton*>())
    if (b->title == kViewSetup) b->onClick();
  EXPECT_TRUE(three->showSetup());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QLabel* text = three->findChild<QLabel*>(QStringLiteral("threeSetupText"));
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), threeSetupPrompt());
}

TEST_F(PluginsSheetTest, DesignToolRowShowsLiveLayersOrItsButton) {
  auto& hooks = PluginsSheetHooks::shared();
  hooks.figmaDesktopInstalled = [] { return true; };
  hooks.figmaRegisteredToStablePath = [] { return false; };
  hooks.figmaDesktopRunning = [] { return true; };
  {
    PluginsSheet sheet(m);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(buttons(row(sheet, Plugin::figma)), QStringList{kInstallRestarts});
  }
  hooks.figmaLiveLayerCount = [] { return std::optional<int>(4); };
  PluginsSheet sheet(m);
  PluginRow* figma = row(sheet, Plugin::figma);
  ASSERT_TRUE(waitFor([&] {
    clock.drain();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    for (QLabel* l : figma->findChildren<QLabel*>())
      if (l->text() == figmaLiveText(4)) return true;
    return false;
  }));
  EXPECT_EQ(buttons(figma), QStringList{}) << "live: no button";
}

TEST_F(PluginsSheetTest, TheSidebarEntryCountsThePluginsAndOpensTheSheet) {
  const auto entry = [&]() -> std::optional<NavRow> {
    for (const SideItem& it : sidebarItems(m, SideFolds{}))
      if (it.kind == SideItem::Kind::nav && it.nav.title == SideTexts::kPlugins) return it.nav;
    return std::nullopt;
  };
  m.projectId_ = QStringLiteral("all");
  m.server_ = BoardWindowModel::Server::down;
  ASSERT_TRUE(entry());
  EXPECT_EQ(entry()->rest.text, "5 on");
  EXPECT_EQ(entry()->hovered.text, "5 on");
  EXPECT_EQ(entry()->tip,
            "What ostrevin adds to a kesp for videos, slide decks, the Android emulator and more: switch each on or off");
  EXPECT_FALSE(entry()->on);
  bool headFirst = false;
  const QList<SideItem> items = sidebarItems(m, SideFolds{});
  for (qsizetype i = 1; i < items.size(); ++i)
    if (items[i].kind == SideItem::Kind::nav && items[i].nav.title == SideTexts::kPlugins)
      headFirst = items[i - 1].kind == SideItem::Kind::head && items[i - 1].text == SideTexts::kThisMac;
  EXPECT_TRUE(headFirst);

  for (Plugin::Case c : Plugin::allCases) Plugin(c).set(false);
  EXPECT_EQ(entry()->rest.text, "0 on");

  SideColumn column(m);
  column.perform(entry()->action);
  EXPECT_EQ(m.sheet_, (BoardSheet{BoardSheet::Kind::plugins, {}}));
  EXPECT_TRUE(entry()->on);
  CloudSheet host(m);
  host.sync();
  EXPECT_TRUE(qobject_cast<PluginsSheet*>(host.page())) << "the sheet host shows the plug-ins sheet";
}

// On a low window the sheet's card stays inside it and the page scrolls:
// the last row (three.js) can be brought into the card.
TEST_F(PluginsSheetTest, OnALowWindowTheSheetScrollsToItsLastRow) {
  m.sheet_ = BoardSheet{BoardSheet::Kind::plugins, {}};
  QWidget window;
  window.resize(1280, 420);
  CloudSheet host(m, &window);
  host.setGeometry(window.rect());
  window.show();
  host.sync();
  QCoreApplication::processEvents();
  auto* sheet = qobject_cast<PluginsSheet*>(host.page());
  ASSERT_TRUE(sheet);
  PluginRow* three = row(*sheet, Plugin::three);
  ASSERT_TRUE(three);
  EXPECT_TRUE(window.rect().contains(host.card()->geometry())) << "the card stays in the window";
  auto* scroll = host.card()->findChild<QScrollArea*>();
  ASSERT_TRUE(scroll) << "nothing scrolls";
  scroll->ensureWidgetVisible(three);
  QCoreApplication::processEvents();
  const QRect shown(three->mapTo(host.card(), QPoint(0, 0)), three->size());
  EXPECT_TRUE(host.card()->rect().contains(shown)) << "the three.js row is cut";
  EXPECT_LE(sheet->width() + 2 * CloudSheet::kPadding, CloudSheet::kCardWidth);
}

}  // namespace
