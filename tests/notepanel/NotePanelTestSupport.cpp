/*
 * Builds the surroundings of a panel test: stored settings in a temporary folder, a fake board and
 * callbacks that write into the owner record. SetUp must run before a panel is made, because the
 * board's port is known only once the server exists and is passed on through the environment.
 * TearDown puts the earlier port back, so tests do not affect each other.
 */
#include "NotePanelTestSupport.h"

#include <QCoreApplication>

namespace notepaneltest {

Project project(const QString& id, std::optional<QStringList> tags, qint64 open) {
  Project p;
  p.id = id;
  p.name = id;
  p.open = open;
  p.tags = std::move(tags);
  return p;
}

void PanelTest::SetUp() {
  defaults = std::make_unique<Defaults>(dir.filePath("defaults.json"));
  defaults->registerDefaults(QJsonObject{{"withShot", true}, {"withContext", true}});
  Defaults::setStandard(defaults.get());
  board = std::make_unique<FakeBoard>();
  if (const char* p = std::getenv("KESP_BOARD_PORT")) {
    hadPort = true;
    savedPort = p;
  }
  ::setenv("KESP_BOARD_PORT", std::to_string(board->server.port()).c_str(), 1);
  ::setenv("KESP_HOME", dir.filePath("data").toUtf8().constData(), 1);
}

void PanelTest::TearDown() {
  // The shared pointer is cleared while the settings object still exists, so it is not left
  // dangling.
  Defaults::setStandard(nullptr);
  if (hadPort) ::setenv("KESP_BOARD_PORT", savedPort.c_str(), 1);
  else ::unsetenv("KESP_BOARD_PORT");
  ::unsetenv("KESP_HOME");
}

std::unique_ptr<NotePanel> PanelTest::makePanel(std::optional<std::pair<bool, bool>> perms, bool clip) {
  auto panel = std::make_unique<NotePanel>(QPointF(300, 300), QStringLiteral("Test App · Window"), perms, clip, false);
  // The callbacks hold this fixture, so a panel must not outlive its test.
  panel->onSave = [this](const NoteInput& input) { owner.saved.push_back(input); };
  panel->onCancel = [this] { ++owner.cancels; };
  panel->onReload = [this] { ++owner.reloads; };
  return panel;
}

bool PanelTest::spin(const std::function<bool()>& done) { return testsupport::spinUntil(done, 10000); }

}  // namespace notepaneltest
