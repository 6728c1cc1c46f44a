// The account store: the account file the board reads and the item in the
// Secret Service, kept together, read for the current sync address only,
// and both forgotten at sign-out.
#include "cloud/Cloud.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeSecrets.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <functional>

namespace {

const QString kBase = QStringLiteral("http://127.0.0.1:7311");

// A data folder, a sync address and a keeper of secrets of the test's own.
struct AccountHome {
  // Declared first because the defaults below take their path from it; members are destroyed in
  // reverse order, so the folder also outlives them.
  QTemporaryDir home;
  Defaults defaults{home.filePath(QStringLiteral("defaults.json"))};
  platform::fake::FakeSecrets secrets;
  // These settings hold for the whole process, so only one AccountHome may be alive at a time. The
  // data folder is named here but not made.
  AccountHome() {
    Defaults::setStandard(&defaults);
    qputenv("KESP_HOME", home.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("KESP_CLOUD", kBase.toLocal8Bit());
    platform::Secrets::install(&secrets);
  }
  // The body of a destructor runs before the members go, so the installed pointers are taken back
  // while the objects they point to still exist.
  ~AccountHome() {
    platform::Secrets::install(nullptr);
    Defaults::setStandard(nullptr);
    qunsetenv("KESP_HOME");
    qunsetenv("KESP_CLOUD");
  }
  // Opening for writing alone empties the file first, so each call replaces the earlier text. The
  // ASSERT leaves this helper only; the calling test goes on.
  void writeFile(const QByteArray& text) {
    QDir().mkpath(home.filePath(QStringLiteral("data")));
    QFile f(Cloud::accountFile());
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
  }
  // A file that cannot be opened reads as empty.
  QByteArray fileText() {
    QFile f(Cloud::accountFile());
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
};

// Each call builds an equal value, so a test can save one and compare with another. The token has
// the 64 lower-case characters of a complete sign-in, and the last field, the device key, is left
// empty.
CloudAccount ann() {
  return CloudAccount{kBase, QString(64, u'a'), QStringLiteral("ann@example.org"), QStringLiteral("Ann"),
                      QStringLiteral("u1"), std::nullopt};
}

}  // namespace

TEST(CloudAccount, SavingKeepsTheFileAndTheSecretTogether) {
  AccountHome h;
  // save returns an error or nothing, so false means that it worked.
  ASSERT_FALSE(Cloud::save(ann()));
  EXPECT_EQ(Cloud::account(), ann());
  // Sorted keys, pretty-printed, private to the user; no device key without one.
  const QByteArray text = h.fileText();
  // The key order is checked in the raw bytes, because a parsed object would no longer show how
  // the file was laid out.
  EXPECT_LT(text.indexOf("\"email\""), text.indexOf("\"id\""));
  EXPECT_LT(text.indexOf("\"name\""), text.indexOf("\"token\""));
  EXPECT_LT(text.indexOf("\"token\""), text.indexOf("\"url\""));
  EXPECT_FALSE(text.contains("device"));
  EXPECT_TRUE(text.contains('\n'));
  const QFileDevice::Permissions ownerOnly =
      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser;
  // For a file owned by the current user Qt reports both the owner and the user flags, so mode
  // 0600 appears as all four. Comparing the whole number also rules out any group or other access.
  EXPECT_EQ(QFileInfo(Cloud::accountFile()).permissions().toInt(), ownerOnly.toInt());
  EXPECT_EQ(h.secrets.find(Cloud::kAccountService, QStringLiteral("ann@example.org ") + kBase), ann().token.toUtf8());
  EXPECT_EQ(h.secrets.items.first().label, QStringLiteral("ostrevin sync"));
}

TEST(CloudAccount, ANewAddressReplacesTheOldItems) {
  AccountHome h;
  ASSERT_FALSE(Cloud::save(ann()));
  const QString retired = QStringLiteral("ann@example.org ") + kBase;
  // Put straight into the fake's map, which is keyed by service and account, to stand for an item
  // left under the retired service name.
  h.secrets.items.insert({Cloud::kRetiredService, retired}, {Cloud::kRetiredService, retired, {}, "old"});
  CloudAccount bo = ann();
  bo.email = QStringLiteral("bo@example.org");
  ASSERT_FALSE(Cloud::save(bo));
  // Two items were there before this save, Ann's and the retired one; both must go as Bo's comes
  // in.
  ASSERT_EQ(h.secrets.items.size(), 1);
  EXPECT_EQ(h.secrets.items.firstKey(), qMakePair(Cloud::kAccountService, QStringLiteral("bo@example.org ") + kBase));
}

TEST(CloudAccount, ARefusedSecretKeepsTheSignInInTheFile) {
  // The keyring's prompt cancelled: the link is spent already, so the
  // sign-in stays in the account file, which needs no keeper.
  AccountHome h;
  ASSERT_FALSE(Cloud::save(ann()));
  // Set only after the first save, so Ann's item is really in the keeper when Bo's is refused.
  h.secrets.refuse = QStringLiteral("the prompt was dismissed");
  CloudAccount bo = ann();
  bo.email = QStringLiteral("bo@example.org");
  EXPECT_FALSE(Cloud::save(bo));
  EXPECT_EQ(Cloud::account(), bo);
  EXPECT_TRUE(h.secrets.items.isEmpty()) << "the earlier account's secret is forgotten";
}

TEST(CloudAccount, TheKeeperIsAskedOnlyWhenItsItemChanges) {
  // A desktop keyring may answer each ask with a prompt: the profile name
  // saved after a sign-in must not ask again for the same sign-in.
  struct Counting : platform::fake::FakeSecrets {
    // Counts keeping and forgetting alike; reading an item with find is not counted.
    int asks = 0;
    bool keep(const Item& item, QString* error) override {
      ++asks;
      return FakeSecrets::keep(item, error);
    }
    void forget(const QString& service, const QString& account) override {
      ++asks;
      FakeSecrets::forget(service, account);
    }
  };
  struct Case {
    const char* what;
    std::function<void(CloudAccount&)> change;
    bool asked;
  };
  // The item consists of the email and address as its name and the token as its secret. A new
  // profile name touches neither, a new token changes the secret, and a new email changes the
  // name.
  const Case cases[] = {
      {"a new profile name", [](CloudAccount& a) { a.name = QStringLiteral("Ann Example"); }, false},
      {"a new sign-in", [](CloudAccount& a) { a.token = QString(64, u'b'); }, true},
      {"another person", [](CloudAccount& a) { a.email = QStringLiteral("bo@example.org"); }, true},
  };
  for (const Case& c : cases) {
    AccountHome h;
    Counting keeper;
    // Takes the place of the fake that AccountHome installed, so the calls reach the counter.
    platform::Secrets::install(&keeper);
    ASSERT_FALSE(Cloud::save(ann()));
    // The first save has to ask in order to make the item; only the second save is measured.
    keeper.asks = 0;
    CloudAccount next = ann();
    c.change(next);
    ASSERT_FALSE(Cloud::save(next)) << c.what;
    EXPECT_EQ(Cloud::account(), next) << c.what;
    EXPECT_EQ(keeper.asks > 0, c.asked) << c.what;
    EXPECT_EQ(keeper.find(Cloud::kAccountService, Cloud::secretAccount(next)), next.token.toUtf8()) << c.what;
    // For another person this also shows that Ann's item was forgotten, not just joined by a
    // second one.
    EXPECT_EQ(keeper.items.size(), 1) << c.what;
  }
}

TEST(CloudAccount, WithoutASecretServiceTheFileAloneKeepsTheSignIn) {
  AccountHome h;
  h.secrets.running = false;
  ASSERT_FALSE(Cloud::save(ann()));
  EXPECT_EQ(Cloud::account(), ann());
  EXPECT_TRUE(h.secrets.items.isEmpty());
}

TEST(CloudAccount, TheFileIsReadForTheCurrentAddressOnly) {
  AccountHome h;
  struct Case {
    const char* text;
    bool account;
    const char* name;
  };
  // A slash at the end of the file's address still matches, and a missing name falls back to the
  // email. A missing token, another address or text that is not JSON gives no account; the name
  // column is not looked at then.
  const Case cases[] = {
      {R"({"url":"http://127.0.0.1:7311/","token":"t","email":"a@example.org"})", true, "a@example.org"},
      {R"({"url":"http://127.0.0.1:7311","token":"t","email":"a@example.org","name":"A"})", true, "A"},
      {R"({"url":"http://127.0.0.1:7311","email":"a@example.org"})", false, ""},
      {R"({"url":"https://other.example.org","token":"t","email":"a@example.org"})", false, ""},
      {"not json", false, ""},
  };
  for (const Case& c : cases) {
    h.writeFile(c.text);
    const auto a = Cloud::account();
    EXPECT_EQ(a.has_value(), c.account) << c.text;
    if (a) {
      EXPECT_EQ(a->name, QString::fromLatin1(c.name));
    }
  }
  // The file written next would be accepted under kBase, so only the "off" setting can be what
  // hides it.
  qputenv("KESP_CLOUD", "off");
  h.writeFile(R"({"url":"http://127.0.0.1:7311","token":"t","email":"a@example.org"})");
  EXPECT_FALSE(Cloud::account());
}

TEST(CloudAccount, SignOutForgetsAnAccountOfAnyAddress) {
  AccountHome h;
  const QString other = QStringLiteral("a@example.org https://other.example.org");
  h.secrets.items.insert({Cloud::kAccountService, other}, {Cloud::kAccountService, other, {}, "t"});
  h.secrets.items.insert({Cloud::kRetiredService, other}, {Cloud::kRetiredService, other, {}, "t"});
  h.writeFile(R"({"url":"https://other.example.org","token":"t","email":"a@example.org"})");
  // Reading gives nothing for this address, so sign-out must clear the file and both items without
  // relying on account().
  EXPECT_FALSE(Cloud::account());
  Cloud::signOut();
  EXPECT_FALSE(QFile::exists(Cloud::accountFile()));
  EXPECT_TRUE(h.secrets.items.isEmpty());
  Cloud::signOut();  // nothing there: nothing happens
}

TEST(CloudAccount, RequestsWithoutAServiceFailAtOnce) {
  AccountHome h;
  qputenv("KESP_CLOUD", "off");
  // Stays empty unless the callback runs. No event loop is turned here, so the answer has to
  // arrive before call returns.
  std::optional<QString> failure;
  Cloud::call(QStringLiteral("GET"), QStringLiteral("/me"), std::nullopt, QStringLiteral("t"),
              [&](const Result<QJsonObject>& r) { failure = r.error().message; });
  EXPECT_EQ(failure, QStringLiteral("sync is not set up yet"));
  // A malformed link with no service still says the service is missing.
  std::optional<QString> link;
  Cloud::finishSignIn(QStringLiteral("123"), [&](const Result<CloudAccount>& r) { link = r.error().message; });
  EXPECT_EQ(link, QStringLiteral("sync is not set up yet"));
  qputenv("KESP_CLOUD", kBase.toLocal8Bit());
  // One character short, the right length in capitals, and empty: each is refused before any
  // request could be answered.
  for (const QString& token : {QString(63, u'a'), QString(64, u'A'), QString()}) {
    // Cleared so that the previous token's message cannot pass for this one's.
    link.reset();
    Cloud::finishSignIn(token, [&](const Result<CloudAccount>& r) { link = r.error().message; });
    EXPECT_EQ(link, QStringLiteral("that sign-in link is not complete"));
  }
}
