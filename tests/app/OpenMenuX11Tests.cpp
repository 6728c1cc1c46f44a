// The pointing overlay as the running program wires it, on real Xvfb and
// openbox: a tap over another program's open GTK menu (which holds the
// pointer and the keyboard) offers the menu's items, the click picks one,
// the menu goes, and the note panel gets the keys; and a switch of virtual
// desktop while pointing makes the overlay look again at what is now under
// the pointer.
#include "support/X11Session.h"

#include "app/AppDelegate.h"
#include "app/AppDelegateKesp.h"
#include "capture/KespFlow.h"
#include "kesp/ContextAX.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "overlay/Overlay.h"
#include "overlay/OverlayMenus.h"
#include "platform/Apps.h"
#include "platform/Defaults.h"
#include "platform/Panels.h"
#include "platform/Windows.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QWidget>

#include <deque>

using namespace testx11;

namespace {

constexpr auto kGtkStart = std::chrono::milliseconds(30000);  // a GTK program and its accessibility
constexpr std::size_t kTreeWalk = 400;                         // elements looked at for the combo box

bool tapTheControlKey() { return runTool(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Control_L")}); }

bool movePointerTo(QPointF p) {
  return runTool(QStringLiteral("xdotool"),
                 {QStringLiteral("mousemove"), QString::number(qRound(p.x())), QString::number(qRound(p.y()))});
}

bool clickLeft() { return runTool(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")}); }

// The frame of the first element of `pid` with one of the roles, walked breadth first.
std::optional<QRectF> findByRole(std::int32_t pid, const QStringList& roles) {
  std::deque<AXElement> queue{platform::ax::applicationElement(pid)};
  for (std::size_t seen = 0; !queue.empty() && seen < kTreeWalk; ++seen) {
    const AXElement e = queue.front();
    queue.pop_front();
    if (!e) continue;
    if (roles.contains(axString(e, QString::fromLatin1(platform::ax::kRole)).value_or(QString())))
      if (auto frame = axFrame(e)) return frame;
    for (const AXElement& c : axChildren(e)) queue.push_back(c);
  }
  return std::nullopt;
}

std::vector<OpenMenus::Menu> openMenusOf(qint64 pid) {
  std::vector<OpenMenus::Menu> out;
  for (const OpenMenus::Menu& m : OpenMenus::ofOthers(platform::Apps::shared().ownPid()))
    if (m.pid == pid) out.push_back(m);
  return out;
}

// The program as main wires it, the real overlay included; the picks it
// hands on are kept for the test to read.
class OpenMenuX11 : public AppOnDesktop {
 protected:
  void SetUp() override {
    AppOnDesktop::SetUp();
    if (HasFatalFailure()) return;
    Defaults::setStandard(&defaults);
    qputenv("KESP_NO_PROMPT", "1");
    delegate = std::make_unique<AppDelegate>(AppDelegate::Hooks{});
    KespFlow::Env env = kespFlowServices();
    env.makeOverlay = [this, real = env.makeOverlay](std::shared_ptr<Snap> snap, bool live,
                                                     std::function<void(std::optional<Picked>)> done) {
      return real(std::move(snap), live, [this, done](std::optional<Picked> pick) {
        picks.push_back(pick);
        done(std::move(pick));
      });
    };
    flow = std::make_unique<KespFlow>(std::move(env));
    wireKespFlow(*delegate, *flow, tapKey, shortcuts);
    delegate->hooks.shortcuts.wire(*delegate);
    tapKey.start();
  }
  void TearDown() override {
    if (flow && flow->overlay) flow->cancelPointing();
    if (flow && flow->note) flow->note->close();
    flow.reset();
    delegate.reset();
    Defaults::setStandard(nullptr);
    qunsetenv("KESP_NO_PROMPT");
  }

  Overlay* overlay() const { return flow && flow->overlay ? overlayOf(flow->overlay.get()) : nullptr; }

  QTemporaryDir dir;
  Defaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
  Shortcuts shortcuts{defaults};
  TapKey tapKey{defaults, shortcuts};
  std::unique_ptr<AppDelegate> delegate;
  std::unique_ptr<KespFlow> flow;
  std::vector<std::optional<Picked>> picks;
};

}  // namespace

TEST_F(OpenMenuX11, ATapOverAnOpenGtkMenuPicksTheItemClosesTheMenuAndTheNoteGetsTheKeys) {
  Child zenity(QStringLiteral("zenity"),
               {QStringLiteral("--forms"), QStringLiteral("--title=Trip"), QStringLiteral("--add-combo=Country"),
                QStringLiteral("--combo-values=Argentina|Chile|Peru|Uruguay")},
               session->environment());
  ASSERT_TRUE(zenity.started());
  const auto pid = static_cast<std::int32_t>(zenity.pid());
  std::optional<QRectF> combo;
  ASSERT_TRUE(waitUntil([&] { return (combo = findByRole(pid, {QStringLiteral("AXPopUpButton"), QStringLiteral("AXComboBox")})).has_value(); },
                        kGtkStart))
      << "zenity's combo box did not show through Accessibility";

  // The menu opens under a click and holds the pointer and the keyboard.
  ASSERT_TRUE(movePointerTo(combo->center()));
  ASSERT_TRUE(clickLeft());
  ASSERT_TRUE(waitUntil([&] { return !openMenusOf(pid).empty(); })) << "the combo box's menu did not open";
  std::vector<QRectF> rects;
  for (const OpenMenus::Menu& m : openMenusOf(pid)) rects.push_back(m.frame);
  std::optional<QRectF> chile;
  ASSERT_TRUE(waitUntil([&] {
    for (const Target& t : OpenMenus::openMenuItems(platform::ax::applicationElement(pid), rects))
      if (t.name == QStringLiteral("Chile")) chile = t.rect;
    return chile.has_value();
  })) << "the menu's items could not be read";

  // A tap over the item: the overlay takes over from the menu, which goes.
  ASSERT_TRUE(movePointerTo(chile->center()));
  ASSERT_TRUE(tapTheControlKey());
  ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; })) << "the tap started no pointing";
  ASSERT_TRUE(waitUntil([&] { return openMenusOf(pid).empty(); })) << "the menu stayed open";
  ASSERT_TRUE(waitUntil([&] { return overlay() && !overlay()->targets.empty() && platform::Panels::shared().inputHeld(); }))
      << "the overlay did not take the pointer from the menu";
  EXPECT_TRUE(waitUntil([&] { return overlay() && overlay()->label.contains(QStringLiteral("Chile")); }))
      << "hovering names: " << (overlay() ? overlay()->label.toStdString() : std::string());

  // The click picks the item, not the menu's own choice.
  ASSERT_TRUE(clickLeft());
  ASSERT_TRUE(waitUntil([&] { return !picks.empty(); })) << "the click picked nothing";
  ASSERT_TRUE(picks.front());
  EXPECT_TRUE(picks.front()->element.value_or(QString()).contains(QStringLiteral("'Chile'")))
      << picks.front()->element.value_or(QString()).toStdString();
  EXPECT_EQ(picks.front()->rect, chile);

  // The note panel opens with the keyboard: typing lands in it.
  ASSERT_TRUE(waitUntil([&] { return flow->note && flow->note->window() && flow->note->window()->isVisible(); }));
  QWidget* panel = flow->note->window();
  EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == panel; })) << "the panel did not get the keyboard";
  auto* text = panel->findChild<QPlainTextEdit*>();
  ASSERT_TRUE(text);
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("chile")}));
  EXPECT_TRUE(waitUntil([&] { return text->toPlainText().contains(QStringLiteral("chile")); }))
      << "typed keys went elsewhere: '" << text->toPlainText().toStdString() << "'";
  EXPECT_TRUE(openMenusOf(pid).empty());
  zenity.stop();
}

TEST_F(OpenMenuX11, ADesktopSwitchWhilePointingLooksAgainAtWhatIsUnderThePointer) {
  const QRectF frame = *platform::Windows::shared().window(app->windowId())->bounds;
  ASSERT_TRUE(movePointerTo(frame.center()));
  ASSERT_TRUE(tapTheControlKey());
  ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
  ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->hoverWin && overlay()->hoverWin->pid == app->pid(); }))
      << "the overlay did not look at the application's window";

  // The next desktop holds nothing: the overlay stays, and no longer names the window left behind.
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("1")}));
  EXPECT_TRUE(waitUntil([&] { return overlay() && (!overlay()->hoverWin || overlay()->hoverWin->pid != app->pid()); }))
      << "the overlay still points at a window of another desktop";
  ASSERT_TRUE(overlay());
  EXPECT_FALSE(overlay()->panels.empty());

  // Back on the first desktop: the window is under the pointer again.
  ASSERT_TRUE(runTool(QStringLiteral("xdotool"), {QStringLiteral("set_desktop"), QStringLiteral("0")}));
  EXPECT_TRUE(waitUntil([&] { return overlay() && overlay()->hoverWin && overlay()->hoverWin->pid == app->pid(); }));
}
