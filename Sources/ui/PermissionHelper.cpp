#include "ui/PermissionHelper.h"

#include "ui/SettingsPage.h"
#include "ui/Style.h"
#include "platform/MainQueue.h"
#include "platform/Permissions.h"

#include <chrono>

using namespace std::chrono_literals;

namespace {

// The settings page waits for the answer to the request, so that a switch
// the click turned on does not send the person to a page with nothing to do.
constexpr auto kAccessibilityPaneDelay = 4000ms;
constexpr auto kScreenCapturePaneDelay = 700ms;

}  // namespace

void askPermission(const QString& pane, const std::function<void(const QString& pane)>& openPane) {
  using platform::Permission;
  using platform::Permissions;
  platform::Scheduler& scheduler = platform::Scheduler::shared();
  if (pane == SettingsPage::screenCapture) {
    Permissions::shared().request(Permission::screenRecording);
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

void askPermission(const QString& pane) { askPermission(pane, [](const QString& p) { Theme::openPrivacyPane(p); }); }
