// The settings sheet: its rules as tables, and the sheet itself on scripted
// services: what each control stores or calls, which rows show.
#include "board/window/BoardSheetHost.h"
#include "board/window/SettingsRecorders.h"
#include "board/window/SettingsSheet.h"

#include "boardhost/Retention.h"
#include "keys/Shortcuts.h"
#include "keys/TapKey.h"
#include "platform/Defaults.h"
#include "platform/fake/FakeDesktop.h"

#include "FakeBoardWindowModel.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>

namespace {

using namespace SettingsRules;
namespace key = platform::key;

// The sheet on a scratch defaults file, scripted services and a fake desktop.
struct SettingsSheetTest : ::testing::Test {
  QTemporaryDir dir;
  Defaults store{dir.filePath(QStringLiteral("defaults.json"))};
  Shortcuts shortcuts{store};
  TapKey tapKey{store, shortcuts};
  platform::fake::FakeDesktop desk;
  FakeBoardWindowModel m;
  SettingsSheet::Services saved = SettingsSheet::services();
  QStringList calls;
  bool loginItem = false;
  bool loginRefuses = false;
  std::function<void(const SettingsSheet::Services::Pruned&)> pruneDone;
  std::function<void(qint64, qint64, qint64)> storageDone;

  void SetUp() override {
    Defaults::setStandard(&store);
    auto& s = SettingsSheet::services();
    s.shortcuts = &shortcuts;
    s.tapKey = &tapKey;
    s.permissions = &desk;
    s.startAtLogin = [this] { return loginItem; };
    s.setStartAtLogin = [this](bool on) {
      calls << QStringLiteral("login %1").arg(on);
      if (!loginRefuses) loginItem = on;
    };
    s.toggleUsage = [this] { calls << "toggleUsage"; };
    s.toggleReportLink = [this] { calls << "toggleReportLink"; };
    s.setNews = [this](bool on) { calls << QStringLiteral("news %1").arg(on); };
    s.updateTapUI = [this] { calls << "updateTapUI"; };
    s.relaunch = [this] { calls << "relaunch"; };
    s.askPermission = [this](const QString& page) { calls << "ask " + page; };
    s.openSettingsPage = [this](const QString& page) { calls << "open " + page; };
    s.fetchStorage = [this](std::function<void(qint64, qint64, qint64)> done) {
      calls << "storage";
      storageDone = std::move(done);
    };
    s.prune = [this](int days, std::function<void(const SettingsSheet::Services::Pruned&)> done) {
      calls << QStringLiteral("prune %1").arg(days);
      pruneDone = std::move(done);
    };
    s.updatesEnabled = [] { return false; };
    s.version = [] { return QStringLiteral("1.2.3"); };
  }
  void TearDown() override {
    SettingsSheet::services() = saved;
    Defaults::setStandard(nullptr);
    Shortcuts::capturing = false;
  }

  std::unique_ptr<SettingsSheet> make() {
    auto sheet = std::make_unique<SettingsSheet>(m);
    sheet->resize(452, 800);
    return sheet;
  }
  // Lets the sheet rebuild its rows.
  static void settle() { QCoreApplication::processEvents(); }

  static QStringList rowTitles(SettingsSheet& sheet, const QString& card) {
    QStringList out;
    QWidget* c = sheet.content()->findChild<QWidget*>(QStringLiteral("card.") + card);
    if (!c) return out;
    for (QWidget* w : c->findChildren<QWidget*>())
      if (w->objectName().startsWith(QStringLiteral("row."))) out << w->objectName().mid(4);
    return out;
  }
  static QStringList texts(QWidget* in) {
    QStringList out;
    for (QLabel* l : in->findChildren<QLabel*>()) out << l->text();
    for (PenButton* b : in->findChildren<PenButton*>()) out << b->title;
    return out;
  }
  static QWidget* row(SettingsSheet& sheet, const QString& title) {
    return sheet.content()->findChild<QWidget*>(QStringLiteral("row.") + title);
  }
};

void sendKey(QWidget* to, QEvent::Type type, int qtKey, Qt::KeyboardModifiers mods = Qt::NoModifier) {
  QKeyEvent e(type, qtKey, mods);
  QApplication::sendEvent(to, &e);
}

}  // namespace

TEST(SettingsRules, StorageLineAndPruneResult) {
  EXPECT_EQ(storageSubtitle(std::nullopt, 0, 0, 0), Texts::kStorageHint);
  EXPECT_EQ(storageSubtitle(std::nullopt, 2'500'000, 1'000'000, 1),
            "Using 2.5 MB across 1 project (1.0 MB in Done/Canceled media).");
  EXPECT_EQ(storageSubtitle(std::nullopt, 2'500'000, 0, 2), "Using 2.5 MB across 2 projects (0 bytes in Done/Canceled media).");
  EXPECT_EQ(storageSubtitle(QStringLiteral("Freed 3 KB"), 2'500'000, 0, 2), "Freed 3 KB");
  EXPECT_EQ(prunedNote(30, 0, 0), "Nothing older than 30d");
  EXPECT_EQ(prunedNote(7, 4, 12'000), "Freed 12 KB");
}

TEST(SettingsRules, RowsAndSubtitlesFollowTheSettings) {
  EXPECT_FALSE(showResetRow(true, "control"));
  EXPECT_TRUE(showResetRow(true, "left"));
  EXPECT_TRUE(showResetRow(false, "control"));
  // Only Ctrl taps with Ctrl draws, and recording from anywhere turned on, record from anywhere.
  struct DrawCase {
    const char* tap;
    DrawModifier modifier;
    bool anywhere;
    bool offered;
    QString subtitle;
  };
  for (const DrawCase& c : {DrawCase{"control", DrawModifier::control, true, true, Texts::kDrawAnywhere},
                            DrawCase{"control", DrawModifier::control, false, true, Texts::kDrawPointing},
                            DrawCase{"control", DrawModifier::shift, true, false, Texts::kDrawPointing},
                            DrawCase{"off", DrawModifier::control, true, false, Texts::kDrawPointing}}) {
    SCOPED_TRACE(std::string(c.tap) + (c.anywhere ? " anywhere" : ""));
    EXPECT_EQ(drawSubtitle(c.tap, c.modifier, c.anywhere), c.subtitle);
    EXPECT_EQ(showRecordFromAnywhere(c.tap, c.modifier), c.offered);
  }
  EXPECT_EQ(generalTitles(false).size(), 6);
  EXPECT_EQ(generalTitles(true).value(3), "Update emails");
  EXPECT_EQ(updatesSubtitle("?"), "Current version: ostrevin ?");
  EXPECT_EQ(Texts::kReportLink, QString::fromUtf8("\u201CReport this kesp box\u201D link"));
  EXPECT_EQ(Texts::kCheckForUpdates.right(1), QString(QChar(0x2026)));
  // Stored ages that are none of the choices show as the next longer one.
  const int cases[][2] = {{7, 0}, {30, 1}, {90, 2}, {0, 3}, {-4, 3}, {1, 0}, {45, 2}, {400, 3}};
  for (const auto& c : cases) EXPECT_EQ(mediaIndex(c[0]), c[1]) << c[0];
  EXPECT_EQ(voicePermControl(VoiceStatus::notDetermined), "Allow");
  EXPECT_EQ(voicePermControl(VoiceStatus::denied), "Settings…");
  EXPECT_EQ(voicePermControl(VoiceStatus::authorised), "On");
  EXPECT_FALSE(showRestartRow(true, true));
  EXPECT_TRUE(showRestartRow(true, false));
}

TEST_F(SettingsSheetTest, TheGeneralCardHasTheUpdateEmailsRowOnlyWhenSignedIn) {
  auto sheet = make();
  EXPECT_EQ(rowTitles(*sheet, "General"), generalTitles(false));
  EXPECT_TRUE(texts(row(*sheet, Texts::kUpdates)).contains("Dev build"));
  EXPECT_TRUE(texts(row(*sheet, Texts::kUpdates)).contains("Current version: ostrevin 1.2.3"));
  m.signedIn_ = true;
  emit m.changed();
  settle();
  EXPECT_EQ(rowTitles(*sheet, "General"), generalTitles(true));
  EXPECT_EQ(rowTitles(*sheet, "Shortcuts"), (QStringList{"New kesp", "Record key", "Draw & record", "Record from anywhere",
                                                          "Direct recording shortcut", "Open board"}));
}

TEST_F(SettingsSheetTest, SwitchesCallTheirOwnersOnlyWhenTheStoredValueDisagrees) {
  auto sheet = make();
  EXPECT_TRUE(sheet->state().reportLink);  // never written: the link shows
  sheet->setReportLink(false);
  EXPECT_EQ(calls.filter("toggle"), (QStringList{"toggleReportLink"}));
  // The stored value already agrees (the tray flipped it meanwhile): no call.
  store.set(QStringLiteral("hideReportBoxLink"), false);
  sheet->setReportLink(true);
  EXPECT_EQ(calls.filter("toggle").size(), 1);
  sheet->setUsage(true);
  EXPECT_EQ(calls.filter("toggleUsage").size(), 1);
  store.set(QStringLiteral("usageOn"), false);
  sheet->setUsage(false);
  EXPECT_EQ(calls.filter("toggleUsage").size(), 1);
  sheet->setNews(true);
  EXPECT_TRUE(calls.contains("news 1"));
}

TEST(SettingsRules, TheSyncAddressAsTyped) {
  struct Case {
    const char* typed;
    std::optional<QString> kept;
  };
  const Case cases[] = {
      {"", QString()},
      {"  ", QString()},
      {"off", QStringLiteral("off")},
      {" https://sync.example.org/ ", QStringLiteral("https://sync.example.org")},
      {"http://127.0.0.1:7000", QStringLiteral("http://127.0.0.1:7000")},
      {"https://example.org/sync//", QStringLiteral("https://example.org/sync")},
      {"sync.example.org", std::nullopt},
      {"ftp://example.org", std::nullopt},
      {"https://", std::nullopt},
      {"https://ann:secret@example.org", std::nullopt},
      {"https://example.org/?a=b", std::nullopt},
  };
  for (const Case& c : cases) {
    QString problem;
    EXPECT_EQ(SettingsRules::syncAddressValue(QString::fromUtf8(c.typed), &problem), c.kept) << c.typed;
    EXPECT_EQ(problem.isEmpty(), c.kept.has_value()) << c.typed;
  }
}

TEST_F(SettingsSheetTest, TheSyncAddressFieldKeepsWhatItIsGiven) {
  qunsetenv("KESP_CLOUD");
  auto sheet = make();
  auto* field = sheet->content()->findChild<QLineEdit*>(QStringLiteral("syncAddressField"));
  ASSERT_TRUE(field);
  EXPECT_TRUE(field->text().isEmpty());
  EXPECT_FALSE(field->isReadOnly());
  field->setText(QStringLiteral("https://sync.example.org/"));
  emit field->editingFinished();
  EXPECT_EQ(store.string(QStringLiteral("cloudURL")), QStringLiteral("https://sync.example.org"));
  field->setText(QStringLiteral("not an address"));
  emit field->editingFinished();
  EXPECT_EQ(store.string(QStringLiteral("cloudURL")), QStringLiteral("https://sync.example.org"));
  EXPECT_FALSE(field->toolTip().isEmpty());
  field->setText(QString());
  emit field->editingFinished();
  EXPECT_FALSE(store.string(QStringLiteral("cloudURL")));
  // The environment's address wins, and the field says so.
  qputenv("KESP_CLOUD", "http://127.0.0.1:7000");
  auto other = make();
  auto* shown = other->content()->findChild<QLineEdit*>(QStringLiteral("syncAddressField"));
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->text(), QStringLiteral("http://127.0.0.1:7000"));
  EXPECT_TRUE(shown->isReadOnly());
  qunsetenv("KESP_CLOUD");
}

TEST_F(SettingsSheetTest, StartAtLoginShowsTheRealStateAfterEachChange) {
  auto sheet = make();
  EXPECT_FALSE(sheet->state().startAtLogin);
  sheet->setStartAtLogin(true);
  EXPECT_TRUE(sheet->state().startAtLogin);
  loginRefuses = true;
  sheet->setStartAtLogin(false);
  EXPECT_EQ(calls.filter("login"), (QStringList{"login 1", "login 0"}));
  EXPECT_TRUE(sheet->state().startAtLogin);
  // Changed outside while in the background: re-read on activation, and
  // the change runs as the user's does.
  loginItem = false;
  loginRefuses = false;
  sheet->activationRefresh();
  EXPECT_FALSE(sheet->state().startAtLogin);
  EXPECT_EQ(calls.filter("login").last(), "login 0");
  EXPECT_EQ(calls.filter("storage").size(), 2);
}

TEST_F(SettingsSheetTest, MediaAgePruneAndTheStorageLine) {
  auto sheet = make();
  ASSERT_TRUE(storageDone);
  storageDone(5'000'000, 2'000'000, 2);
  settle();
  EXPECT_TRUE(texts(row(*sheet, Texts::kMedia)).contains("Using 5.0 MB across 2 projects (2.0 MB in Done/Canceled media)."));
  EXPECT_TRUE(texts(row(*sheet, Texts::kMedia)).contains("Clean up now"));

  sheet->prune();
  settle();
  EXPECT_TRUE(texts(row(*sheet, Texts::kMedia)).contains("Cleaning…"));
  sheet->prune();  // a second press while cleaning does nothing
  EXPECT_EQ(calls.filter("prune"), (QStringList{"prune 30"}));
  pruneDone({0, 0, 4'000'000, 1'000'000});
  settle();
  EXPECT_FALSE(sheet->state().pruning);
  EXPECT_TRUE(texts(row(*sheet, Texts::kMedia)).contains("Nothing older than 30d"));
  // A later storage refresh leaves the result line in place...
  storageDone(9'000'000, 0, 2);
  settle();
  EXPECT_TRUE(texts(row(*sheet, Texts::kMedia)).contains("Nothing older than 30d"));
  // ...until another age is chosen.
  sheet->setDoneMediaDays(7);
  settle();
  EXPECT_EQ(store.integer(Retention::kDoneMediaDaysKey), 7);
  EXPECT_TRUE(texts(row(*sheet, Texts::kMedia)).contains("Using 9.0 MB across 2 projects (0 bytes in Done/Canceled media)."));

  // "Forever": stored as 0, no clean-up offered or sent.
  sheet->setDoneMediaDays(0);
  settle();
  EXPECT_EQ(store.value(Retention::kDoneMediaDaysKey).toInteger(-1), 0);
  EXPECT_FALSE(texts(row(*sheet, Texts::kMedia)).contains("Clean up now"));
  sheet->prune();
  EXPECT_EQ(calls.filter("prune").size(), 1);
  auto* box = row(*sheet, Texts::kMedia)->findChild<QComboBox*>();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->currentText(), "Forever");
}

TEST_F(SettingsSheetTest, TheTapKeyTheCustomShortcutAndTheResetRow) {
  auto sheet = make();
  const auto hasReset = [&] {
    for (PenButton* b : sheet->content()->findChildren<PenButton*>())
      if (b->title == Texts::kReset) return true;
    return false;
  };
  EXPECT_FALSE(hasReset());
  EXPECT_FALSE(row(*sheet, Texts::kNewKesp)->findChild<ShortcutRecorder*>());

  sheet->setTap(QStringLiteral("off"));
  settle();
  EXPECT_EQ(store.string(TapKey::kSettingKey), "off");
  EXPECT_TRUE(calls.contains("updateTapUI"));
  auto* custom = row(*sheet, Texts::kNewKesp)->findChild<ShortcutRecorder*>();
  ASSERT_TRUE(custom);
  EXPECT_TRUE(hasReset());

  sheet->setTap(QStringLiteral("control"));
  shortcuts.setDrawModifier(DrawModifier::shift);
  settle();
  EXPECT_TRUE(hasReset());
  EXPECT_TRUE(texts(row(*sheet, Texts::kDraw)).contains(Texts::kDrawPointing));
  EXPECT_FALSE(row(*sheet, Texts::kRecordFromAnywhere)) << "offered where it does nothing";
  sheet->resetShortcuts();
  settle();
  EXPECT_FALSE(hasReset());
  EXPECT_EQ(shortcuts.drawModifier(), DrawModifier::control);
  // Recording from anywhere is off by default, and the row says what it does.
  EXPECT_TRUE(texts(row(*sheet, Texts::kDraw)).contains(Texts::kDrawPointing));
  ASSERT_TRUE(row(*sheet, Texts::kRecordFromAnywhere));
  EXPECT_TRUE(texts(row(*sheet, Texts::kRecordFromAnywhere)).contains(Texts::kRecordFromAnywhereSub));
  auto* anywhere = row(*sheet, Texts::kRecordFromAnywhere)->findChild<QAbstractButton*>();
  ASSERT_TRUE(anywhere);
  EXPECT_FALSE(anywhere->isChecked());
  anywhere->click();
  settle();
  EXPECT_TRUE(shortcuts.recordFromAnywhere());
  EXPECT_EQ(store.optBool(Shortcuts::kRecordFromAnywhereKey), true);
  EXPECT_TRUE(texts(row(*sheet, Texts::kDraw)).contains(Texts::kDrawAnywhere));
  EXPECT_TRUE(hasReset());
  sheet->resetShortcuts();
  settle();
  EXPECT_FALSE(shortcuts.recordFromAnywhere());
  EXPECT_FALSE(hasReset());
}

TEST_F(SettingsSheetTest, PermissionRowsTheRestartRowAndTheVoiceRequests) {
  desk.setGranted(platform::Permission::accessibility, false);
  desk.setGranted(platform::Permission::microphone, false);
  desk.setGranted(platform::Permission::speechRecognition, false);
  desk.setGrantable(platform::Permission::microphone, true);
  auto sheet = make();
  EXPECT_EQ(rowTitles(*sheet, "Permissions"),
            (QStringList{"Screen capture", "Accessibility", "restart", "Microphone", "Speech Recognition"}));
  EXPECT_TRUE(texts(row(*sheet, Texts::kScreen)).contains("On"));
  EXPECT_TRUE(texts(row(*sheet, Texts::kAx)).contains("Allow…"));
  EXPECT_TRUE(texts(row(*sheet, Texts::kMic)).contains("Allow"));

  // Asked once and granted: "On" at once.
  sheet->askVoice(false);
  settle();
  EXPECT_TRUE(texts(row(*sheet, Texts::kMic)).contains("On"));
  // Asked and refused: "Settings…", which opens the page and never asks again.
  sheet->askVoice(true);
  settle();
  EXPECT_TRUE(texts(row(*sheet, Texts::kSpeech)).contains("Settings…"));
  const auto requests = desk.requests().size();
  sheet->askVoice(true);
  EXPECT_EQ(desk.requests().size(), requests);
  EXPECT_TRUE(calls.contains("open speech-recognition"));

  // Granted in the desktop's settings: shown on the next activation.
  desk.setGranted(platform::Permission::accessibility, true);
  sheet->activationRefresh();
  settle();
  EXPECT_EQ(rowTitles(*sheet, "Permissions"),
            (QStringList{"Screen capture", "Accessibility", "Microphone", "Speech Recognition"}));
}

TEST_F(SettingsSheetTest, RecordersListenOnlyWhileRecordingAndStopWhenTheSheetGoes) {
  auto sheet = make();
  sheet->show();
  auto* recordKey = sheet->content()->findChild<SingleKeyRecorder*>();
  ASSERT_TRUE(recordKey);
  recordKey->start();
  EXPECT_TRUE(Shortcuts::capturing);
  // Any key press of the application goes to the recorder, not its receiver.
  sendKey(sheet.get(), QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  EXPECT_TRUE(recordKey->recording());
  sendKey(sheet.get(), QEvent::KeyPress, Qt::Key_T);
  EXPECT_FALSE(recordKey->recording());
  EXPECT_FALSE(Shortcuts::capturing);
  EXPECT_EQ(shortcuts.recordKey(), key::kT);

  auto* board = sheet->content()->findChild<ShortcutRecorder*>(QStringLiteral("shortcutRecorder.board"));
  ASSERT_TRUE(board);
  board->field()->start();
  EXPECT_FALSE(board->clearButton()->isVisible());
  sendKey(sheet.get(), QEvent::KeyPress, Qt::Key_K);  // a letter alone: still listening
  EXPECT_TRUE(board->field()->recording());
  sendKey(sheet.get(), QEvent::KeyPress, Qt::Key_K, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_FALSE(board->field()->recording());
  EXPECT_EQ(shortcuts.shortcut(ShortcutAction::board)->label(), "Ctrl+Shift+K");
  settle();
  // A chord programs use is taken, with a warning that names them; a free one is not.
  EXPECT_FALSE(board->warning()->isHidden());
  EXPECT_TRUE(board->warning()->text().contains(QStringLiteral("browsers, terminals and editors")))
      << board->warning()->text().toStdString();
  board->field()->start();
  EXPECT_TRUE(board->warning()->isHidden()) << "no warning while it listens";
  sendKey(sheet.get(), QEvent::KeyPress, Qt::Key_F12, Qt::MetaModifier);
  EXPECT_EQ(shortcuts.shortcut(ShortcutAction::board)->label(), "Super+F12");
  EXPECT_TRUE(board->warning()->isHidden());

  // Closing the sheet while a recorder listens lowers the flag.
  auto* direct = sheet->content()->findChild<ShortcutRecorder*>(QStringLiteral("shortcutRecorder.record"));
  ASSERT_TRUE(direct);
  direct->field()->start();
  EXPECT_TRUE(Shortcuts::capturing);
  sheet.reset();
  EXPECT_FALSE(Shortcuts::capturing);
}
