/*
 * Builds the notices the panel can show and works out the shape of their row. Each notice carries
 * its own action, so whoever shows it needs to know nothing about the cause. The actions ask for a
 * permission, open a settings page, restart the program or put a command on the clipboard. The two
 * browser notices share copyCommand and typedProgram, so their button copies a line the person can
 * run.
 */
#include "notepanel/Notice.h"

#include "media/DevToolsPage.h"
#include "platform/Relaunch.h"
#include "ui/PermissionHelper.h"
#include "ui/SettingsPage.h"
#include "ui/Style.h"

#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>

namespace {
const QString kSettings = QStringLiteral("Settings");
const QString kReopen = QStringLiteral("then quit and reopen ostrevin");

// The program as the person would type it; its name alone when the path
// could not be read.
QString typedProgram(const QString& appName, const QString& executable) {
  // "/usr/bin/browser" gives "browser"; with an empty path the app name "Browser" gives "browser"
  // through toLower.
  const QString program = QFileInfo(executable).fileName();
  return program.isEmpty() ? appName.toLower() : program;
}

Notice copyCommand(const QString& text, const QString& hint, const QString& command) {
  // The command is captured by value because the action runs on a later click, when the arguments
  // are gone.
  return {text, QStringLiteral("Copy command"), hint, [command] {
            if (QClipboard* c = QGuiApplication::clipboard()) c->setText(command);
          }};
}
}  // namespace

Notice Notice::screen() {
  return {QStringLiteral("No screenshot or clip: ostrevin needs Screen capture"), kSettings, kReopen,
          [] { askPermission(SettingsPage::screenCapture); }};
}

Notice Notice::access() {
  return {QStringLiteral("No pointing: ostrevin needs Accessibility"), kSettings, kReopen,
          [] { askPermission(SettingsPage::accessibility); }};
}

// This notice and speech() open the privacy page directly, where screen() and access() go through
// askPermission. Their hints also ask for no reopening.
Notice Notice::mic() {
  return {QStringLiteral("No voice: ostrevin has no Microphone access"), kSettings,
          QStringLiteral("allow ostrevin for voice recordings"),
          [] { Theme::openPrivacyPane(SettingsPage::microphone); }};
}

Notice Notice::speech() {
  return {QStringLiteral("No transcript: Speech Recognition is off for ostrevin"), kSettings,
          QStringLiteral("allow ostrevin to transcribe recordings"),
          [] { Theme::openPrivacyPane(SettingsPage::speech); }};
}

// The reason becomes part of the text, and notices are told apart by text, so failures with
// different reasons count as different notices. Without a reason the brackets are left out.
Notice Notice::captureFailed(const std::optional<QString>& reason) {
  QString text = QStringLiteral("No screenshot: the capture failed");
  if (reason) text += QStringLiteral(" (") + *reason + QStringLiteral(")");
  return {text, QStringLiteral("Restart ostrevin"), QStringLiteral("a new grant needs a restart"),
          [] { platform::relaunch(); }};
}

Notice Notice::pagesHidden(const QString& appName, const QString& executable) {
  return copyCommand(QStringLiteral("No page address: ") + appName + QStringLiteral(" keeps its pages from ostrevin"),
                     QStringLiteral("quit it, start it with --force-renderer-accessibility"),
                     typedProgram(appName, executable) + QStringLiteral(" --force-renderer-accessibility"));
}

Notice Notice::devToolsPortMissing(const QString& appName, const QString& executable) {
  return copyCommand(appName + QStringLiteral(" has no DevTools port open to read the page's video"),
                     QStringLiteral("quit it, start it with --remote-debugging-port=9222"),
                     devToolsStartCommand(typedProgram(appName, executable)));
}

NoticeRowLayout noticeRowLayout(double textWidth, double buttonWidth, double hintWidth) {
  const double needed = textWidth + 24 + 10 + buttonWidth + 10 + hintWidth + 8;
  if (needed <= 592) return {false, 32, 16};
  return {true, 50, 15};
}
