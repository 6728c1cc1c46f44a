// The sync client's and the pages' rules as tables: the sync address, the
// reply rules, the size text, the sync state's summary and the sync mark,
// the members page's sentences, order and permissions.
#include "board/model/BoardModel.h"
#include "cloud/Cloud.h"
#include "cloud/CloudSheetRules.h"
#include "cloud/CloudSheetViews.h"
#include "platform/Defaults.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QTemporaryDir>

namespace {

// The CLOUD setting and the cloudURL default in force for one test.
struct CloudSetting {
  // Has to stand before defaults, whose file path is taken from it.
  QTemporaryDir home;
  Defaults defaults{home.filePath(QStringLiteral("defaults.json"))};
  CloudSetting() {
    Defaults::setStandard(&defaults);
    // Clears what the shell of the person running the tests may have set, so each test starts with
    // no sync address and no opt-out.
    for (const char* name : {"KESP_CLOUD", "VESK_CLOUD", "GRAVINELS_CLOUD", "KESP_NO_SIGNIN"}) qunsetenv(name);
  }
  // Takes the defaults back while they still exist, and unsets the two variables that the tests in
  // this file set.
  ~CloudSetting() {
    Defaults::setStandard(nullptr);
    qunsetenv("KESP_CLOUD");
    qunsetenv("KESP_NO_SIGNIN");
  }
};

// Text that is not a JSON object becomes an empty object rather than an error, so a slip in a
// test's literal shows up as missing entries.
QJsonObject object(const char* text) { return QJsonDocument::fromJson(text).object(); }

CloudMember member(const QString& name, const QString& role) {
  return CloudMember{name.toLower(), name, name.toLower() + QStringLiteral("@example.org"), role, false};
}

}  // namespace

TEST(CloudRules, TheSyncAddressComesFromTheSettingOrTheDefault) {
  struct Case {
    std::optional<const char*> env, stored;
    std::optional<QString> base;
  };
  // Only one slash is taken off the end, so "//" leaves "/". Spaces and tabs around the address
  // are dropped, and an address without a scheme counts as none. An "off" in the environment wins
  // over a stored address instead of falling back to it.
  const Case cases[] = {
      {std::nullopt, std::nullopt, std::nullopt},  // no built-in service
      {"https://sync.example.org/", std::nullopt, QStringLiteral("https://sync.example.org")},
      {"https://sync.example.org//", std::nullopt, QStringLiteral("https://sync.example.org/")},
      {" \thttps://sync.example.org\t ", std::nullopt, QStringLiteral("https://sync.example.org")},
      {"sync.example.org", std::nullopt, std::nullopt},
      {"off", "https://other.example.org", std::nullopt},
      {std::nullopt, "https://other.example.org", QStringLiteral("https://other.example.org")},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, "off", std::nullopt},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so neither the variable nor the stored default carries over to the
    // next.
    CloudSetting s;
    if (c.env) qputenv("KESP_CLOUD", *c.env);
    if (c.stored) s.defaults.set(QStringLiteral("cloudURL"), QString::fromUtf8(*c.stored));
    EXPECT_EQ(Cloud::base(), c.base) << c.env.value_or("-") << " " << c.stored.value_or("-");
  }
}

TEST(CloudRules, TheGateNeedsAnAddressAndNoOptOut) {
  CloudSetting s;
  // No address is set yet, and that alone keeps the gate shut.
  EXPECT_FALSE(Cloud::gateOn({QStringLiteral("ostrevin")}));
  qputenv("KESP_CLOUD", "http://127.0.0.1:9");
  EXPECT_TRUE(Cloud::gateOn({QStringLiteral("--ostrevin")}));  // the program path is never tested
  // The address is still set; the argument after the program path is what shuts the gate.
  EXPECT_FALSE(Cloud::gateOn({QStringLiteral("ostrevin"), QStringLiteral("--frame")}));
  // The opt-out wins although an address is set and no argument speaks against the gate.
  qputenv("KESP_NO_SIGNIN", "1");
  EXPECT_FALSE(Cloud::gateOn({QStringLiteral("ostrevin")}));
}

TEST(CloudRules, OnlyHttpsOrTheLoopbackCarriesAToken) {
  const std::pair<const char*, bool> cases[] = {
      {"https://sync.example.org/me", true}, {"http://127.0.0.1:7000/me", true}, {"http://[::1]:7000/me", true},
      {"http://localhost:7000/me", true},    {"http://10.0.0.2/me", false},     {"http://sync.example.org/me", false},
      {"ftp://127.0.0.1/me", false},
  };
  for (const auto& [url, ok] : cases) EXPECT_EQ(Cloud::carriesToken(QUrl(QString::fromLatin1(url))), ok) << url;
}

TEST(CloudRules, RepliesBecomeAnObjectOrOneSentence) {
  const QString base = QStringLiteral("https://s.example.org");
  struct Case {
    int status;
    const char* body;
    std::optional<QString> failure;
  };
  // An "error" text fails the reply even with status 200, and with 401 it gets the "sign in again"
  // prefix. A 401 without a readable body falls back to the general sentence. An empty object does
  // not rescue a 500, and an array is no object, so both are bad answers.
  const Case cases[] = {
      {200, "{}", std::nullopt},
      {200, R"({"error":"no such project"})", QStringLiteral("no such project")},
      {401, R"({"error":"session ended"})", QStringLiteral("sign in again: session ended")},
      {401, "", QStringLiteral("bad answer from the sync service (HTTP 401)")},
      {204, "", QStringLiteral("bad answer from the sync service (HTTP 204)")},
      {500, "{}", QStringLiteral("bad answer from the sync service (HTTP 500)")},
      {200, "[1]", QStringLiteral("bad answer from the sync service (HTTP 200)")},
  };
  for (const Case& c : cases) {
    const auto r = Cloud::judgeReply(c.status, c.body, std::nullopt, false, base);
    // Success is turned into an empty optional, so one comparison covers both outcomes.
    EXPECT_EQ(r.ok() ? std::nullopt : std::optional<QString>(r.error().message), c.failure) << c.status << c.body;
  }
  // Status 0 means that no HTTP answer came. With the flag true the transport's own words give way
  // to a sentence naming the address; with false, as in the next check, they pass through
  // unchanged.
  EXPECT_EQ(Cloud::judgeReply(0, {}, QStringLiteral("Connection refused"), true, base).error().message,
            QStringLiteral("the sync service is not answering (https://s.example.org)"));
  EXPECT_EQ(Cloud::judgeReply(0, {}, QStringLiteral("SSL handshake failed"), false, base).error().message,
            QStringLiteral("SSL handshake failed"));
}

TEST(CloudRules, SizesReadInMegabytesOrGigabytes) {
  // Units are powers of 1024: 1572864 / 1048576 = 1.5. Zero is shown as the least size, 0.1 MB,
  // and whole results have no decimal. The unit is chosen from the bytes before rounding, so one
  // byte under 1 GB rounds to "1024 MB". 1342177280 / 1073741824 = 1.25, which is shown as 1.3.
  const std::pair<qint64, const char*> cases[] = {
      {0, "0.1 MB"},           {1572864, "1.5 MB"},   {104857600, "100 MB"}, {1073741823, "1024 MB"},
      {1073741824, "1 GB"},    {1342177280, "1.3 GB"}, {5368709120, "5 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(Cloud::sizeText(bytes), QString::fromLatin1(text)) << bytes;
}

TEST(CloudRules, TheBoardsSyncReplyReadsAsStates) {
  // Only `pending`: shared, online and syncing.
  SyncMap m = BoardModel::parseSync(object(R"({"projects":{"game":{"pending":2},"notes":{"x":1}}})"));
  // "notes" names no known state field, so only "game" is left.
  ASSERT_EQ(m.size(), 1);
  EXPECT_TRUE(m["game"].shared);
  EXPECT_EQ(m["game"].kind(), BSyncState::Kind::syncing);
  // Not shared: left out; the reply's own `online` false wins.
  m = BoardModel::parseSync(object(R"({"online":false,"projects":[{"id":"a","online":true},{"project":"b","shared":false}]})"));
  ASSERT_EQ(m.size(), 1);
  // The entry itself says online, but the whole reply says offline, and that decides.
  EXPECT_EQ(m["a"].kind(), BSyncState::Kind::offline);
  // The error as an object; an empty error is none; paused wins over an error.
  m = BoardModel::parseSync(object(
      R"({"projects":{"e":{"shared":true,"error":{"message":"disk full"}},"f":{"pending":0,"error":""},
                      "g":{"online":true,"limited":true,"error":"x"}}})"));
  // An error object is reduced to its message, the same plain text that an error given as a string
  // would yield.
  EXPECT_EQ(m["e"].error, QStringLiteral("disk full"));
  EXPECT_EQ(m["e"].kind(), BSyncState::Kind::error);
  // Zero pending and an empty error leave nothing to report, so the entry counts as synced.
  EXPECT_EQ(m["f"].kind(), BSyncState::Kind::synced);
  EXPECT_EQ(m["g"].kind(), BSyncState::Kind::paused);
  // An entry naming none of shared, pending and online is no state.
  EXPECT_TRUE(BoardModel::parseSync(object(R"({"projects":{"z":{"error":"x"}}})")).isEmpty());
  // Files waiting without room.
  m = BoardModel::parseSync(object(R"({"projects":{"h":{"shared":true,"filesWaiting":0,"code":"account_files_full"},
                                                     "i":{"shared":true,"filesWaiting":2,"code":"account_files_full","filesCap":1073741824}}})"));
  // The code alone is not enough: with no files waiting, "h" is not full and gets no note.
  EXPECT_FALSE(m["h"].filesFull());
  EXPECT_FALSE(m["h"].storageNote());
  EXPECT_TRUE(m["i"].filesFull());
  // The size in the note comes from the reply's own cap: 1073741824 bytes read as 1 GB.
  EXPECT_EQ(m["i"].storageNote(), QStringLiteral("You've used your 1 GB of synced files. Need more? Email ") +
                                      Cloud::kContactAddress);
}

TEST(CloudRules, TheSyncMarkShowsSevenStates) {
  struct Case {
    const char* state;
    bool syncNow;
    const char* label;
    Theme::DynamicColor color;
  };
  // The first and last rows hold the same state; only the flag for a sync started by hand turns
  // "Synced" into "Syncing". The second row has both a limit and an error, and the limit wins.
  // Waiting files change the label to "Synced, pictures wait" and the colour to faint, without
  // making it an error.
  const Case cases[] = {
      {R"({"x":{"shared":true}})", true, "Syncing", Theme::accent},
      {R"({"x":{"shared":true,"limited":true,"error":"too fast"}})", false, "Sync paused", Theme::faint},
      {R"({"x":{"shared":true,"error":"no room"}})", false, "Sync error", Theme::red},
      {R"({"x":{"online":false}})", false, "Offline", Theme::faint},
      {R"({"x":{"pending":3}})", false, "Syncing", Theme::accent},
      {R"({"x":{"shared":true,"filesWaiting":2,"code":"service_files_full"}})", false, "Synced, pictures wait", Theme::faint},
      {R"({"x":{"shared":true}})", false, "Synced", Theme::ok},
  };
  for (const Case& c : cases) {
    // The name "x" must match the key in each case, since value() hands back a default state for a
    // missing one.
    const BSyncState s = BoardModel::parseSync(object(c.state)).value(QStringLiteral("x"));
    const auto look = CloudSheetRules::syncMarkLook(s, c.syncNow);
    EXPECT_EQ(look.label, QString::fromLatin1(c.label)) << c.state;
    // Both sides are turned into QColor, so the colours themselves are compared and not the
    // dynamic colour objects.
    EXPECT_EQ(QColor(look.color), QColor(c.color)) << c.state;
  }
  // The link to ask for storage shows for the account's files only.
  const auto account = BoardModel::parseSync(object(R"({"x":{"shared":true,"filesWaiting":2,"code":"account_files_full"}})"))["x"];
  const auto service = BoardModel::parseSync(object(R"({"x":{"shared":true,"filesWaiting":2,"code":"service_files_full"}})"))["x"];
  EXPECT_TRUE(CloudSheetRules::syncMarkLook(account, false).emailLink);
  EXPECT_FALSE(CloudSheetRules::syncMarkLook(service, false).emailLink);
}

TEST(CloudRules, TheSidebarsSyncDotFollowsTheKind) {
  // The dot is given the kind alone, so offline and paused look the same here: both are faint. The
  // text beside the sync mark is what tells them apart.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x":{"shared":true}})", "ok"},
      {R"({"x":{"pending":2}})", "accent"},
      {R"({"x":{"online":false}})", "faint"},
      {R"({"x":{"shared":true,"limited":true}})", "faint"},
      {R"({"x":{"shared":true,"error":"the service refused"}})", "red"},
  };
  for (const auto& [state, dot] : cases)
    EXPECT_EQ(CloudSheetRules::syncDotColor(BoardModel::parseSync(object(state)).value(QStringLiteral("x")).kind()),
              QString::fromLatin1(dot))
        << state;
}

TEST(CloudRules, TheSyncMarksTooltipSaysWhatWaits) {
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // A state with nothing to tell leaves just the invitation to click.
  EXPECT_EQ(CloudSheetRules::syncMarkHelp(BSyncState{}, now), QStringLiteral("Click to sync now"));
  // The lines have a fixed order: the reason for the pause, the reassurance, the number of
  // changes, the click. With pending at 1 the noun is singular, "1 change to send".
  BSyncState s;
  s.limited = true;
  s.error = QStringLiteral("over the limit");
  s.pending = 1;
  EXPECT_EQ(CloudSheetRules::syncMarkHelp(s, now),
            QStringLiteral("Paused: over the limit\nNothing is lost: changes wait here and go by themselves when there "
                           "is room again\n1 change to send\nClick to sync now"));
  BSyncState full;
  full.online = false;
  full.filesWaiting = 1;
  full.code = QStringLiteral("service_files_full");
  // Checks a part of the text only: the line about waiting files must come directly before the one
  // about the silent service.
  EXPECT_TRUE(CloudSheetRules::syncMarkHelp(full, now)
                  .contains(QStringLiteral("1 picture or clip wait here and go by themselves when there is room\n"
                                           "The sync service is not answering: changes wait here")));
}

TEST(CloudRules, TheMembersSummaryCountsRoles) {
  const QList<CloudMember> owner{member("Ann", "owner")};
  const QList<CloudMember> two{member("Ann", "owner"), member("Bo", "member")};
  const QList<CloudMember> reporters{member("Ann", "owner"), member("Bo", "reporter"), member("Cy", "reporter")};
  const QList<CloudMember> four{member("Ann", "owner"), member("Bo", "member"), member("Cy", "member"),
                                member("Di", "reporter")};
  // The arguments are the number of people, the number of open invites and the member list. Alone
  // without invites gives "Only you so far."; with one invite, that sentence is replaced by the
  // count of invites.
  EXPECT_EQ(CloudSheetRules::summary(1, 0, owner), QStringLiteral("Only you so far."));
  EXPECT_EQ(CloudSheetRules::summary(1, 1, owner), QStringLiteral("1 invite waiting."));
  // Roles that nobody holds are left out, and each noun follows its own count: three people with
  // one owner and two reporters read "1 owner, 2 reporters", with no mention of members.
  EXPECT_EQ(CloudSheetRules::summary(2, 0, two), QStringLiteral("Shared with 2 people: 1 owner, 1 member."));
  EXPECT_EQ(CloudSheetRules::summary(3, 2, reporters),
            QStringLiteral("Shared with 3 people: 1 owner, 2 reporters. 2 invites waiting."));
  EXPECT_EQ(CloudSheetRules::summary(4, 1, four),
            QStringLiteral("Shared with 4 people: 1 owner, 2 members, 1 reporter. 1 invite waiting."));
  // The arguments are reporters, testers and open invites. Unlike the summary above, a zero is
  // written out here, while the sentence about invites still appears only when there are some.
  EXPECT_EQ(CloudSheetRules::feedbackSummary(1, 0, 0),
            QStringLiteral("Every ostrevin account reports here: 1 reporter, 0 testers."));
  EXPECT_EQ(CloudSheetRules::feedbackSummary(0, 2, 1),
            QStringLiteral("Every ostrevin account reports here: 0 reporters, 2 testers. 1 invite waiting."));
}

TEST(CloudRules, MembersStandOwnersFirstThenByName) {
  // Mixed on purpose: "Zed" would come last by name but is the owner, and "bob" and "carol" are in
  // lower case, which a plain comparison of characters would put after "Odd". A role the order
  // does not know, "admin", keeps its place by name.
  const QList<CloudMember> in{member("bob", "member"), member("Alice", "member"), member("Rex", "reporter"),
                              member("carol", "member"), member("Zed", "owner"), member("Odd", "admin")};
  QStringList names;
  for (const CloudMember& m : CloudSheetRules::memberOrder(in)) names << m.name;
  EXPECT_EQ(names, (QStringList{"Zed", "Alice", "bob", "carol", "Odd", "Rex"}));
}

TEST(CloudRules, WhoMayChangeRolesAndCancelInvites) {
  const CloudMember owner = member("Ann", "owner");
  const CloudMember plain = member("Bo", "member");
  // The last argument is the number of owners; with 1, an owner's role is locked so that the
  // project cannot end up without one.
  EXPECT_TRUE(CloudSheetRules::mayChangeRole(QStringLiteral("owner"), plain, 1));
  EXPECT_FALSE(CloudSheetRules::mayChangeRole(QStringLiteral("owner"), owner, 1));  // the only owner stays
  EXPECT_TRUE(CloudSheetRules::mayChangeRole(QStringLiteral("owner"), owner, 2));
  EXPECT_FALSE(CloudSheetRules::mayChangeRole(QStringLiteral("member"), plain, 1));
  // A viewer whose role is not known may change nothing.
  EXPECT_FALSE(CloudSheetRules::mayChangeRole(std::nullopt, plain, 1));
  const CloudInvite listed{QStringLiteral("x@example.org"), QStringLiteral("member"), QDateTime::currentDateTimeUtc()};
  // No end date marks an invite made here that the service has not listed yet.
  const CloudInvite local{QStringLiteral("y@example.org"), QStringLiteral("member"), std::nullopt};
  const CloudInvite tester{QStringLiteral("z@example.org"), QStringLiteral("tester"), QDateTime::currentDateTimeUtc()};
  EXPECT_TRUE(CloudSheetRules::mayCancelInvite(QStringLiteral("owner"), listed));
  EXPECT_FALSE(CloudSheetRules::mayCancelInvite(QStringLiteral("owner"), local));  // not listed by the service yet
  EXPECT_FALSE(CloudSheetRules::mayCancelInvite(QStringLiteral("member"), listed));
  // Tester invites follow a rule of their own: this one may be cancelled even by a viewer without
  // a role.
  EXPECT_TRUE(CloudSheetRules::mayCancelInvite(std::nullopt, tester));
  // Invites made here show until the service lists the address.
  const auto list = CloudSheetRules::inviteList({listed}, {{"x@example.org", "member"}, {"y@example.org", "reporter"},
                                                           {"bo@example.org", "member"}},
                                                {plain});
  // Of the three invites made here, x is already listed by the service and bo is already a member,
  // so only y is added after the listed one: 1 + 1 = 2.
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[1].email, QStringLiteral("y@example.org"));
  EXPECT_EQ(list[1].role, QStringLiteral("reporter"));
}

// The invite row says the day the invite ends, whole: cut after "Expires 30 D"
// it read as a count of days beside a mail that says 14.
TEST(CloudRules, TheInviteRowShowsItsWholeExpiry) {
  const QDateTime ends = QDateTime::currentDateTimeUtc().addDays(14);
  const CloudInvite invite{QStringLiteral("someone.with.a.long.address@example.org"), QStringLiteral("member"), ends};
  const QString note = CloudSheetRules::inviteNote(invite);
  // The note shows the day in local time, which near midnight can differ from the UTC day, so the
  // expected day is converted as well.
  const QDate day = ends.toLocalTime().date();
  // Locales differ in whether the day or the month comes first; either will do as long as the note
  // ends with the whole date.
  EXPECT_TRUE(note.endsWith(QLocale().toString(day, QStringLiteral("d MMM"))) ||
              note.endsWith(QLocale().toString(day, QStringLiteral("MMM d"))))
      << note.toStdString();
  // A narrow and a wide row, so the long address and the note are tried both with little room and
  // with more.
  for (const int width : {260, 420}) {
    CloudViews::RowInput in;
    in.name = invite.email;
    in.email = note;
    in.role = invite.role;
    in.waiting = true;
    // Does nothing, because only the layout is measured and nobody presses it.
    in.cancel = [] {};
    in.cancelTitle = QStringLiteral("Cancel");
    QWidget page;
    auto* column = new QVBoxLayout(&page);
    column->addWidget(CloudViews::row(in, &page));
    // The sheet's width is fixed: the row gets that much, whatever it would like.
    column->setSizeConstraint(QLayout::SetNoConstraint);
    // heightForWidth gives -1 when the layout's height does not depend on its width; 400 is then
    // used as the height.
    page.resize(width, page.heightForWidth(width) > 0 ? page.heightForWidth(width) : 400);
    page.show();
    // Lets the show and layout events run, since sizes read before that would not be the final
    // ones.
    QApplication::processEvents();
    QLabel* shown = nullptr;
    for (QLabel* l : page.findChildren<QLabel*>()) {
      // Looks for the exact text, so a label whose own text had been shortened would not be found
      // and the ASSERT below would stop the test.
      if (l->text() == note) shown = l;
    }
    ASSERT_TRUE(shown) << width;
    // A wrapping label needs the height of all its lines at the width it really got; one that does
    // not wrap needs the height of its single line.
    const int needed = shown->wordWrap() ? shown->heightForWidth(shown->width()) : shown->sizeHint().height();
    EXPECT_GE(shown->height(), needed) << width;
    // Height says nothing about a single line cut at the side, so a label that does not wrap must
    // also be at least as wide as the drawn text.
    EXPECT_TRUE(shown->wordWrap() || shown->width() >= shown->fontMetrics().horizontalAdvance(note)) << width;
  }
}

TEST(CloudRules, TheLeavesListCountsKeepLocalKesps) {
  // Row 9, counted from zero, is the one about Keep local. With no such kesps it says where to
  // find the mark; otherwise it gives their number. Moving rows in the list means changing this
  // index.
  EXPECT_EQ(CloudSheetRules::leavesRows(0)[9].text, QStringLiteral("Kesps marked Keep local (in a kesp's details)"));
  EXPECT_EQ(CloudSheetRules::leavesRows(3)[9].text, QStringLiteral("Kesps marked Keep local (3 in this project)"));
  // The last two arguments are the counts of people and of invites. With nobody joined yet the
  // invites are counted, "1 invited"; with two people the title counts them instead, and with
  // neither it is plain "Shared".
  EXPECT_EQ(CloudSheetRules::sharingRowTitle(true, true, 0, 1), QStringLiteral("1 invited"));
  EXPECT_EQ(CloudSheetRules::sharingRowTitle(true, false, 0, 0), QStringLiteral("Shared"));
  EXPECT_EQ(CloudSheetRules::sharingRowTitle(true, true, 2, 0), QStringLiteral("Shared with 2"));
}
