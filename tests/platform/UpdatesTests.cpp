/*
 * Checks that without an update feed the updater reports itself off, yet still names its version
 * and accepts a check.
 */
#include "platform/Updates.h"

#include <gtest/gtest.h>

#include <QWidget>

TEST(Updates, OffWithoutAFeedAndVersionFromTheBuild) {
  EXPECT_FALSE(Updates::enabled());
  // The build must define OSTREVIN_VERSION as a string literal, as QStringLiteral takes nothing
  // else.
  EXPECT_EQ(Updates::version(), QStringLiteral(OSTREVIN_VERSION));
  EXPECT_FALSE(Updates::version().isEmpty());
  // A null version reads as "?", while "1.2.3" passes through unchanged.
  EXPECT_EQ(Updates::versionFrom(QString()), QStringLiteral("?"));
  EXPECT_EQ(Updates::versionFrom(QStringLiteral("1.2.3")), QStringLiteral("1.2.3"));
}

TEST(Updates, CheckWithoutAFrameworkOnlyBringsTheApplicationForward) {
  Updates::shared().checkForUpdates();  // no window: nothing to do, nothing fails
  QWidget w;
  w.show();
  Updates::shared().checkForUpdates(&w);
  EXPECT_TRUE(w.isVisible());
}
