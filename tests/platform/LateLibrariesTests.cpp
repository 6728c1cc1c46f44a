#include "platform/LateLibraries.h"

#include <gtest/gtest.h>

using platform::LateLibraries;

// A feature whose library is missing, or lacks a function it calls, must be
// told so plainly and get no function at all from the set.
TEST(LateLibraries, FindsFunctionsOnlyWhenEveryLibraryOpenedAndSaysWhatWasMissing) {
  LateLibraries math{"libm.so.6"};
  EXPECT_NE(math.find("cos"), nullptr);
  EXPECT_TRUE(math.error().isEmpty());
  EXPECT_EQ(math.find("ostrevin_no_such_function"), nullptr);
  EXPECT_EQ(math.error(), QStringLiteral("lack ostrevin_no_such_function"));
  EXPECT_NE(math.find("sin"), nullptr) << "one missing function does not hide the others";
  EXPECT_EQ(math.error(), QStringLiteral("lack ostrevin_no_such_function")) << "the first fault is kept";

  LateLibraries partly{"libm.so.6", "libostrevin-missing.so.9"};
  EXPECT_TRUE(partly.error().startsWith(QStringLiteral("could not be loaded: "))) << partly.error().toStdString();
  EXPECT_TRUE(partly.error().contains(QStringLiteral("libostrevin-missing.so.9"))) << partly.error().toStdString();
  EXPECT_EQ(partly.find("cos"), nullptr) << "nothing is found in a set that did not open whole";
}
