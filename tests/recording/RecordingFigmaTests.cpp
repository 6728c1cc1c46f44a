// The design tool during a recording: a page whose plug-in reports live
// layers gives the live overlay its targets; without them the live bar's
// button registers the plug-in and reads the layers again.
#include "recording/RecordingFigma.h"
#include "overlay/OverlayHint.h"
#include "overlay/OverlayTestSupport.h"
#include "platform/Defaults.h"
#include "plugins/FigmaScene.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The snapshots' address, and in the button test also the address the scene read answers with.
const QString kDesignPage = QStringLiteral("https://www.figma.com/design/AbC123/Plan");

// The design-tool plug-in switched on in a store of this test's own.
struct PrivateFigmaDefaults {
  // The folder is declared before the store whose file lies in it, so it is made first and removed
  // last.
  QTemporaryDir dir;
  Defaults store{dir.filePath(QStringLiteral("defaults.json"))};
  PrivateFigmaDefaults() {
    // The switch is set before the store becomes the standard one, so code asking the standard
    // store never finds the plug-in unset.
    store.set(QStringLiteral("plugin.figma"), true);
    Defaults::setStandard(&store);
  }
  // The standard store is a plain pointer to this object's member. It is cleared here because a
  // destructor's body runs before the members are destroyed, so the pointer never outlives the
  // store.
  ~PrivateFigmaDefaults() { Defaults::setStandard(nullptr); }
};

// Joins a RecordingFigma to an open live overlay and answers its outward calls from the fields
// below: a test sets a field, acts, then looks at the counts, the toasts and the button. The
// defaults come first among the members, so the plug-in is already on when the overlay opens and
// stays on until the overlay is gone.
struct FigmaRig {
  PrivateFigmaDefaults defaults;
  OverlayDesk desk;
  OverlayDesk::Opened live = desk.openOverlay(true);
  RecordingFigma figma;
  bool installed = true;
  bool isRegistered = false;
  std::optional<QString> installFails;  // the installer's message when it fails
  RecordingFigma::Read read;            // what the scene read finds
  int installs = 0;
  int reads = 0;
  std::vector<std::pair<QString, bool>> toasts;

  // The application's name stays Firefox whatever the second argument is; a test varies the
  // identifier alone.
  static std::shared_ptr<Snap> page(const std::optional<QString>& url, const QString& app = QStringLiteral("firefox")) {
    auto s = Snap::make(platform::RunningApp{OverlayDesk::kPid, "Firefox", app, true, {}}, OverlayDesk::kWindow);
    s->url = url;
    return s;
  }
  // Button lies wholly inside Card, so a point in Button is in both boxes.
  static std::shared_ptr<FigmaScene> scene() {
    auto s = std::make_shared<FigmaScene>();
    s->canvasFrame = QRectF(100, 100, 600, 400);
    s->nodes = {FigmaScene::Node{"1:2", "Card", "FRAME", "", QRectF(120, 120, 300, 200), 1},
                FigmaScene::Node{"1:3", "Button", "INSTANCE", "Card", QRectF(150, 150, 80, 30), 2}};
    return s;
  }

  FigmaRig() {
    Overlay* o = live.overlay.get();
    figma.liveOverlay = [o] { return o; };
    figma.toolInstalled = [this] { return installed; };
    figma.registered = [this] { return isRegistered; };
    figma.toast = [this](const QString& text, bool ok) { toasts.emplace_back(text, ok); };
    // A failure returns before registering. On success the flag is set before the callback, so
    // what the callback runs already sees the plug-in registered.
    figma.install = [this](std::function<void(bool, const QString&)> done) {
      ++installs;
      if (installFails) return done(false, *installFails);
      isRegistered = true;
      done(true, QStringLiteral("Installed"));
    };
    figma.readScene = [this](const RecordingFigma::ReadInput&) {
      ++reads;
      return read;
    };
    // The job and its callback run at once on the caller's thread, so a test can check the outcome
    // right after a press, without waiting.
    figma.offMain = [](std::function<RecordingFigma::Read()> job, std::function<void(RecordingFigma::Read)> done) {
      done(job());
    };
  }
  Overlay& overlay() { return *live.overlay; }
  std::optional<QString> button() {
    const auto& b = overlay().extraLiveButton();
    return b ? std::optional<QString>(b->title) : std::nullopt;
  }
  // The button is copied, not referenced: its action can replace or remove the overlay's button
  // while it is still running.
  void press() {
    const auto b = overlay().extraLiveButton();
    ASSERT_TRUE(b);
    b->action();
  }
};

}  // namespace

TEST(RecordingFigma, LiveLayersBecomeTargetsAndTakeTheButtonsPlace) {
  FigmaRig x;
  x.overlay().setExtraLiveButton(Overlay::LiveButton{QStringLiteral("Mute video"), [] {}});
  auto snap = FigmaRig::page(kDesignPage);
  snap->figmaScene = FigmaRig::scene();
  x.figma.attach(snap);
  Overlay& o = x.overlay();
  EXPECT_EQ(o.targetRole, QStringLiteral("Figma"));
  EXPECT_TRUE(o.targetsInOrder);
  ASSERT_EQ(o.targets.size(), 2u);
  EXPECT_EQ(o.targets[1].name, QStringLiteral("Button in Card (1:3)"));
  ASSERT_TRUE(o.targetAt);
  // Card spans 120 to 420 across and 120 to 320 down, Button 150 to 230 and 150 to 180. The point
  // 160,160 is in both, and the inner layer must be the one named.
  const auto under = o.targetAt(QPointF(160, 160));
  ASSERT_TRUE(under);
  EXPECT_EQ(under->name, QStringLiteral("Button in Card (1:3)"));
  EXPECT_FALSE(x.button());
}

TEST(RecordingFigma, OnlyADesignToolPageDuringALiveRecordingCounts) {
  struct Case {
    const char* what;
    std::optional<QString> url;
    QString app;
    bool installed;
    bool live;
  };
  const Case cases[] = {
      {"another page", QStringLiteral("https://example.org/"), QStringLiteral("firefox"), true, true},
      {"no page", std::nullopt, QStringLiteral("firefox"), true, true},
      {"not a browser", kDesignPage, QStringLiteral("org.example.Editor"), true, true},
      {"no design-tool settings to register in", kDesignPage, QStringLiteral("firefox"), false, true},
      {"no live overlay", kDesignPage, QStringLiteral("firefox"), true, false},
      {"the plug-in switched off", kDesignPage, QString(), true, true},
  };
  for (const Case& c : cases) {
    FigmaRig x;
    // An empty application marks the switched-off case; the page is still given Firefox below, so
    // the switch is the one thing that differs.
    if (c.app.isEmpty()) x.defaults.store.set(QStringLiteral("plugin.figma"), false);
    x.installed = c.installed;
    if (!c.live) x.figma.liveOverlay = [] { return static_cast<Overlay*>(nullptr); };
    x.figma.attach(FigmaRig::page(c.url, c.app.isEmpty() ? QStringLiteral("firefox") : c.app));
    EXPECT_FALSE(x.button()) << c.what;
    EXPECT_TRUE(x.overlay().targets.empty()) << c.what;
  }
}

TEST(RecordingFigma, TheButtonRegistersThePluginAndTheLayersComeLive) {
  FigmaRig x;
  auto snap = FigmaRig::page(kDesignPage);
  x.figma.attach(snap);
  EXPECT_EQ(x.button(), kEnableFigmaPlugin);
  EXPECT_TRUE(x.overlay().hintView()->buttonTitles().contains(kEnableFigmaPlugin));

  x.read.url = kDesignPage;
  x.read.scene = FigmaRig::scene();
  std::optional<QString> during;
  // Takes the place of the rig's installer to catch the button's title in the middle of the press.
  // It leaves isRegistered false, so the layers here come from the scene read.
  x.figma.install = [&x, &during](std::function<void(bool, const QString&)> done) {
    during = x.button();
    ++x.installs;
    done(true, QStringLiteral("Installed"));
  };
  x.press();
  EXPECT_EQ(during, kStartingFigma);
  EXPECT_EQ(x.installs, 1);
  EXPECT_EQ(x.reads, 1);
  // Compares pointers: the snapshot must hold the very scene that was read.
  EXPECT_EQ(snap->figmaScene, x.read.scene);
  EXPECT_EQ(x.overlay().targets.size(), 2u);
  EXPECT_FALSE(x.button());
  ASSERT_EQ(x.toasts.size(), 1u);
  EXPECT_EQ(x.toasts[0], std::make_pair(kFigmaLayersLive, true));
}

TEST(RecordingFigma, WithoutLayersOrWithAFailedInstallTheButtonComesBack) {
  FigmaRig x;
  x.isRegistered = true;
  auto snap = FigmaRig::page(kDesignPage);
  x.figma.attach(snap);
  EXPECT_EQ(x.button(), kStartFigmaPlugin);

  // Registered, but the plug-in does not report yet: the installer's words say how to start it.
  x.press();
  // The rig's read holds no scene by default, so the press reads once and the button returns.
  EXPECT_EQ(x.reads, 1);
  EXPECT_EQ(x.button(), kStartFigmaPlugin);
  ASSERT_EQ(x.toasts.size(), 1u);
  EXPECT_EQ(x.toasts[0], std::make_pair(QStringLiteral("Installed"), true));

  x.installFails = QStringLiteral("Could not update Figma settings: read-only");
  x.press();
  // The count runs over both presses, so 1 is still the first press's read.
  EXPECT_EQ(x.reads, 1) << "no read after a failed install";
  EXPECT_EQ(x.button(), kStartFigmaPlugin);
  ASSERT_EQ(x.toasts.size(), 2u);
  EXPECT_EQ(x.toasts[1], std::make_pair(*x.installFails, false));
  EXPECT_TRUE(x.overlay().targets.empty());
}
