/*
 * Asks the desktop for a permission, opens its settings page where that is needed, and floats a
 * small guide panel that names the switch to turn on. askPermission schedules these steps; show
 * puts the guide in a slot that owns it and starts a repeating check. Each check either ends the
 * guide, because the permission came or time ran out, or calls placeNow, which gets a frame from
 * place so that the panel follows the settings window. close empties the slot before the object is
 * deleted, so a new guide can take it at once.
 */
#include "ui/PermissionHelper.h"

#include "ui/SettingsPage.h"
#include "ui/Style.h"
#include "ui/StyleControls.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"
#include "platform/SettingsPanes.h"
#include "platform/Windows.h"

#include <QLabel>
#include <QWidget>

#include <chrono>
#include <memory>

using namespace std::chrono_literals;

namespace {

// The settings page waits for the answer to the request, so that a switch
// the click turned on does not send the person to a page with nothing to do.
constexpr auto kAccessibilityPaneDelay = 4000ms;
constexpr auto kScreenCapturePaneDelay = 700ms;
constexpr auto kHelperDelay = 700ms;
constexpr auto kCheckInterval = 250ms;
constexpr auto kGiveUpAfter = 300000ms;
constexpr qreal kInset = 14;
constexpr qreal kSidebarShare = 0.32;
constexpr qreal kSidebarMax = 240;
constexpr qreal kUndockedBottom = 40;

std::unique_ptr<PermissionHelper>& currentSlot() {
  static std::unique_ptr<PermissionHelper> slot;
  return slot;
}

// Whether a settings window was found by the last placement, for the life of the process.
bool docked = false;

bool grantedFor(const QString& pane) {
  using platform::Permission;
  return platform::Permissions::shared().granted(pane == SettingsPage::screenCapture ? Permission::screenRecording
                                                                            : Permission::accessibility);
}

// A point on the border of two displays goes to the first one listed, since contains counts the
// edges. A pointer outside every display falls back to the first display, and an empty list gives
// nothing.
std::optional<QRectF> screenUnderPointer() {
  const QPointF at = platform::Windows::shared().pointer();
  const auto displays = platform::Windows::shared().displays();
  for (const auto& d : displays)
    if (d.frame.contains(at)) return d.frame;
  if (!displays.empty()) return displays.front().frame;
  return std::nullopt;
}

}  // namespace

void askPermission(const QString& pane, const std::function<void(const QString& pane)>& openPane) {
  using platform::Permission;
  using platform::Permissions;
  platform::Scheduler& scheduler = platform::Scheduler::shared();
  if (pane == SettingsPage::screenCapture) {
    Permissions::shared().request(Permission::screenRecording);
    // openPane is captured by copy, because the caller's reference may be gone when the delay
    // ends.
    scheduler.after(kScreenCapturePaneDelay, [openPane, pane] { openPane(pane); });
    return;
  }
  if (pane == SettingsPage::accessibility && !Permissions::shared().granted(Permission::accessibility)) {
    Permissions::shared().request(Permission::accessibility);
    scheduler.after(kAccessibilityPaneDelay, [openPane, pane] {
      if (!Permissions::shared().granted(Permission::accessibility)) openPane(pane);
    });
    return;
  }
  openPane(pane);
}

void askPermission(const QString& pane, std::function<void()> onBack) {
  askPermission(pane, [](const QString& p) { Theme::openPrivacyPane(p); });
  // For accessibility the guide can come up before the settings page, after 700 ms against 4000
  // ms. It then starts at the bottom of the screen and docks at a later check, once a settings
  // window is found.
  platform::Scheduler::shared().after(kHelperDelay, [pane, onBack = std::move(onBack)] {
    PermissionHelper::show(pane, onBack);
  });
}

// --- The guide panel ---------------------------------------------------------------

qreal PermissionHelper::heightFor(const QString& pane) { return pane == SettingsPage::screenCapture ? 98 : 48; }

QString PermissionHelper::text(const QString& pane) {
  const auto bold = [](const QString& s) {
    return QStringLiteral("<span style=\"font-weight:600; color:%1\">%2</span>").arg(QColor(Theme::ink).name(), s);
  };
  if (pane == SettingsPage::screenCapture) {
    return QStringLiteral("Turn on ") + bold(QStringLiteral("ostrevin")) + QStringLiteral(" above \u2014 or allow ") +
           bold(QStringLiteral("Screen capture"));
  }
  return QStringLiteral("Switch ") + bold(QStringLiteral("assistive technologies")) + QStringLiteral(" on above to allow ") +
         bold(QStringLiteral("Accessibility"));
}

std::optional<QRectF> PermissionHelper::place(const std::optional<QRectF>& s, const std::optional<QRectF>& screen,
                                              bool placedBefore, bool& dockedNow, qreal height) {
  if (s) {
    dockedNow = true;
    // For a settings window at (100, 50) sized 1000 x 700 and a height of 48, the sidebar counts
    // as min(320, 240) = 240, so x = 354, width = 732 and the top is 750 - 14 - 48 = 688.
    const qreal x = s->left() + std::min(kSidebarShare * s->width(), kSidebarMax) + kInset;
    const qreal width = std::max(s->right() - kInset - x, kMinDockedWidth);
    return QRectF(x, s->bottom() - kInset - height, width, height);
  }
  // An undocked panel stays where it was put instead of following the pointer from screen to
  // screen. One that was docked gets past this line when the settings window goes, and clearing
  // dockedNow below then holds it in its new place.
  if (placedBefore && !dockedNow) return std::nullopt;
  if (!screen) return std::nullopt;
  dockedNow = false;
  return QRectF(screen->center().x() - kWidth / 2, screen->bottom() - kUndockedBottom - height, kWidth, height);
}

PermissionHelper::PermissionHelper(const QString& pane, std::function<void()> onBack)
    : pane_(pane), onBack_(std::move(onBack)), opened_(platform::Scheduler::shared().now().count()) {
  const qreal h = heightFor(pane);
  // A tool window that never takes the keyboard from the settings program.
  auto* window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::WindowDoesNotAcceptFocus);
  window->setAttribute(Qt::WA_TranslucentBackground);
  window->setAttribute(Qt::WA_ShowWithoutActivating);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setObjectName(QStringLiteral("permissionHelper"));
  window->resize(static_cast<int>(kWidth), static_cast<int>(h));
  auto* box = new Box(QRect(0, 0, static_cast<int>(kWidth), static_cast<int>(h)), Theme::box, Theme::line2, 12, window);
  panel_ = window;

  auto* button = new SymbolButton(onBack_ ? QStringLiteral("chevron.left") : QStringLiteral("xmark"),
                                  onBack_ ? QStringLiteral("Back") : QStringLiteral("Close"), box);
  button->onClick = [this] { back(); };
  auto* arrow = new QLabel(QStringLiteral("\u2191"), box);
  arrow->setFont(Theme::font(14, QFont::DemiBold));
  QPalette ap = arrow->palette();
  ap.setColor(QPalette::WindowText, Theme::accent);
  arrow->setPalette(ap);
  auto* label = new QLabel(box);
  label->setTextFormat(Qt::RichText);
  label->setFont(Theme::font(13));
  QPalette lp = label->palette();
  lp.setColor(QPalette::WindowText, Theme::dim);
  label->setPalette(lp);
  label->setText(text(pane));
  label->adjustSize();
  if (pane == SettingsPage::screenCapture) {
    button->setGeometry(10, static_cast<int>(h) - 42 - 44, 28, 44);
    arrow->setGeometry(16, static_cast<int>(h) - 12 - 18, 16, 18);
    label->move(40, static_cast<int>(h) - 12 - label->height());
  } else {
    button->setGeometry(10, 6, 28, 36);
    arrow->setGeometry(40, 15, 16, 18);
    label->move(62, static_cast<int>((h - label->height()) / 2));
  }
}

PermissionHelper::~PermissionHelper() {
  platform::Scheduler::shared().cancel(timer_);
  if (panel_) panel_->close();
}

PermissionHelper* PermissionHelper::current() { return currentSlot().get(); }

void PermissionHelper::closeCurrent() {
  if (PermissionHelper* c = current()) c->close();
}

void PermissionHelper::show(const QString& pane, std::function<void()> onBack) {
  // The old guide goes even when the permission is already on; in that case no panel appears and
  // onBack is not called.
  closeCurrent();
  if (grantedFor(pane)) return;
  currentSlot().reset(new PermissionHelper(pane, std::move(onBack)));
  PermissionHelper* helper = current();
  helper->placeNow();
  helper->panel_->show();
  helper->panel_->raise();
  // The raw pointer holds because close and the destructor both cancel the timer.
  helper->timer_ = platform::Scheduler::shared().every(kCheckInterval, [helper] { helper->check(); });
}

void PermissionHelper::close() {
  platform::Scheduler::shared().cancel(timer_);
  timer_ = 0;
  if (panel_) panel_->hide();
  // The slot owns this guide: it goes once the current call has returned.
  if (currentSlot().get() == this) {
    // The button's click and the timer's callback can both lead here while this object is still in
    // use, so the delete is posted. Releasing the slot first means that a second close no longer
    // finds this guide there and posts no second delete.
    PermissionHelper* self = currentSlot().release();
    platform::onMain([self] { delete self; });
  }
}

void PermissionHelper::back() {
  // Copied first and called after close has emptied the slot, so the action may itself show a new
  // guide.
  const auto onBack = onBack_;
  close();
  if (onBack) onBack();
}

void PermissionHelper::check() {
  // Tested before the time limit, so a permission found on at the last check closes the guide
  // without its back action.
  if (grantedFor(pane_)) {
    close();
    return;
  }
  // Both sides are bare counts, so the scheduler's clock has to count in milliseconds.
  if (platform::Scheduler::shared().now().count() - opened_ > kGiveUpAfter.count()) {
    back();
    return;
  }
  placeNow();
}

void PermissionHelper::placeNow() {
  if (!panel_) return;
  const auto frame =
      place(platform::SettingsPanes::shared().settingsWindow(), screenUnderPointer(), placed_, docked, panel_->height());
  if (!frame) return;
  placed_ = true;
  const QRect r = frame->toRect();
  if (panel_->geometry() == r) return;
  panel_->setGeometry(r);
  // No layout holds the box, so it is resized by hand; the button and texts keep their offsets
  // from its left edge.
  if (auto* box = panel_->findChild<Box*>()) box->resize(r.size());
}
