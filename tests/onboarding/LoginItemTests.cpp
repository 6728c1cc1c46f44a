// Start at login: switched on once, on the first launch from the program
// folder, and after that only by the user.
#include "onboarding/LoginItem.h"

#include "platform/Defaults.h"
#include "platform/fake/FakeLoginItems.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

using platform::LoginItemStatus;

// Runs LoginItem against a fake list of login items and a defaults file in a temporary folder. A
// test sets the fixture's fields, passes deps() to a call, then reads back the stored key, the
// fake's counters or the logged lines. The key links the calls: once it is set, ensureDefaultOn
// registers nothing. The store's path comes from dir, so dir has to be declared first.
struct LoginItemTest : ::testing::Test {
  QTemporaryDir dir;
  Defaults store{dir.filePath(QStringLiteral("defaults.json"))};
  platform::fake::FakeLoginItems items;
  bool bundle = true;
  QStringList logged;

  // The pointers borrow the fixture's members and the lambdas read it when called, so a test can
  // change bundle or items between calls.
  LoginItem::Deps deps() {
    LoginItem::Deps d;
    d.store = &store;
    d.items = &items;
    d.inBundle = [this] { return bundle; };
    d.log = [this](const QString& line) { logged << line; };
    return d;
  }
};

}  // namespace

TEST_F(LoginItemTest, TheFirstLaunchFromTheProgramFolderRegistersOnceAndNeverAgain) {
  LoginItem::ensureDefaultOn(deps());
  EXPECT_TRUE(store.boolean(LoginItem::kInitializedKey));
  EXPECT_EQ(items.registers, 1);
  EXPECT_TRUE(LoginItem::enabled(deps()));

  // Whatever the status later, a later launch leaves it alone.
  items.current = LoginItemStatus::notRegistered;
  // Nothing is registered and bundle is still true, so the stored key alone keeps the count at 1.
  LoginItem::ensureDefaultOn(deps());
  EXPECT_EQ(items.registers, 1);
}

TEST_F(LoginItemTest, FirstLaunchCasesThatLeaveTheItemAlone) {
  struct Case {
    const char* name;
    bool bundle;
    LoginItemStatus status;
  };
  const Case cases[] = {
      {"bare executable", false, LoginItemStatus::notRegistered},
      {"already registered", true, LoginItemStatus::enabled},
      {"switched off in the desktop's settings", true, LoginItemStatus::disabled},
  };
  for (const Case& c : cases) {
    // Makes each row a first launch; a key left by the row before would hold registration back
    // whatever the status.
    store.remove(LoginItem::kInitializedKey);
    items = {};
    items.current = c.status;
    bundle = c.bundle;
    LoginItem::ensureDefaultOn(deps());
    EXPECT_TRUE(store.boolean(LoginItem::kInitializedKey)) << c.name;
    EXPECT_EQ(items.registers, 0) << c.name;
    EXPECT_EQ(items.current, c.status) << c.name;
  }
  // A bare first launch, then one from the program folder: still nothing.
  bundle = true;
  items = {};
  LoginItem::ensureDefaultOn(deps());
  EXPECT_EQ(items.registers, 0);
}

TEST_F(LoginItemTest, TheUsersChoiceCountsAsSetUpAndAFailureIsLogged) {
  LoginItem::setEnabled(false, deps());
  EXPECT_TRUE(store.boolean(LoginItem::kInitializedKey));
  EXPECT_EQ(items.unregisters, 1);
  // Turned off by the user: no later launch turns it on.
  LoginItem::ensureDefaultOn(deps());
  EXPECT_EQ(items.registers, 0);

  LoginItem::setEnabled(true, deps());
  EXPECT_TRUE(LoginItem::enabled(deps()));
  EXPECT_TRUE(logged.isEmpty());

  // A failed unregister leaves the item registered, so enabled() still answers true below, and the
  // fake's reason ends the logged line.
  items.failUnregister = QStringLiteral("read-only folder");
  LoginItem::setEnabled(false, deps());
  // Stops the test here if nothing was logged, since logged[0] needs an entry; value(1) further
  // down gives an empty string instead.
  ASSERT_EQ(logged.size(), 1);
  EXPECT_EQ(logged[0], "ostrevin: start at login unregister failed: read-only folder");
  EXPECT_TRUE(LoginItem::enabled(deps()));
  items.failRegister = QStringLiteral("no room");
  LoginItem::setEnabled(true, deps());
  EXPECT_EQ(logged.value(1), "ostrevin: start at login register failed: no room");
}

TEST_F(LoginItemTest, AProgramFolderHoldsTheBoardProgram) {
  EXPECT_FALSE(LoginItem::isBundle(dir.path()));
  QDir().mkpath(dir.filePath(QStringLiteral("resources")));
  QFile board(dir.filePath(QStringLiteral("resources/ostrevin-board")));
  ASSERT_TRUE(board.open(QIODevice::WriteOnly));
  board.close();
  EXPECT_FALSE(LoginItem::isBundle(dir.path()));  // not executable
  // The file is still empty: the execute permission is what turns the answer to true.
  board.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
  EXPECT_TRUE(LoginItem::isBundle(dir.path()));
}
