/*
 * Prepares a private Firefox profile and launches firefox-esr on it. The launch goes through three
 * gates in order, each giving null on failure: the executable is found, the profile settings are
 * written, the process has started.
 */
#include "support/Firefox.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace testx11 {

bool writeFirefoxProfile(const QString& profileDir, const QByteArray& extra) {
  if (!QDir().mkpath(profileDir)) return false;
  QFile prefs(QDir(profileDir).filePath(QStringLiteral("user.js")));
  // WriteOnly truncates, so a reused `profileDir` loses the user.js it had.
  if (!prefs.open(QIODevice::WriteOnly)) return false;
  prefs.write(
      "user_pref(\"accessibility.force_disabled\", -1);\n"
      "user_pref(\"browser.shell.checkDefaultBrowser\", false);\n"
      "user_pref(\"browser.aboutwelcome.enabled\", false);\n"
      "user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");\n"
      "user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);\n"
      "user_pref(\"toolkit.telemetry.reportingpolicy.firstRun\", false);\n"
      "user_pref(\"app.update.enabled\", false);\n"
      "user_pref(\"app.normandy.enabled\", false);\n"
      "user_pref(\"extensions.update.enabled\", false);\n"
      "user_pref(\"network.captive-portal-service.enabled\", false);\n"
      "user_pref(\"network.connectivity-service.enabled\", false);\n"
      "user_pref(\"browser.safebrowsing.update.enabled\", false);\n");
  // Firefox applies user.js from top to bottom, so a pref repeated in `extra` overrides the one
  // above.
  prefs.write(extra);
  prefs.close();
  // QFile buffers its writes, so a full disk may show only when close() flushes; checking before
  // it would miss that.
  return prefs.error() == QFileDevice::NoError;
}

std::unique_ptr<Child> startFirefox(const Session& session, const QString& profileDir, const QString& address) {
  if (QStandardPaths::findExecutable(QStringLiteral("firefox-esr")).isEmpty()) return nullptr;
  if (!writeFirefoxProfile(profileDir)) return nullptr;
  // The first two flags keep the launch from being handed to a Firefox that already runs.
  auto firefox = std::make_unique<Child>(
      QStringLiteral("firefox-esr"),
      QStringList{"--no-remote", "--new-instance", "--profile", profileDir, "-width", "900", "-height", "700", address},
      session.environment() + QStringList{"NO_AT_BRIDGE=0", "GNOME_ACCESSIBILITY=1", "MOZ_CRASHREPORTER_DISABLE=1",
                                          "HOME=" + profileDir});
  if (!firefox->started()) return nullptr;
  return firefox;
}

}  // namespace testx11
