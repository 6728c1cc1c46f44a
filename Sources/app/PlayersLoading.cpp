#include "app/PlayersLoading.h"

#include "board/window/PlayersModule.h"
#include "capture/ContextMedia.h"
#include "media/VideoMuteController.h"
#include "platform/LateLibraries.h"
#include "platform/Log.h"

#include <QFileInfo>

namespace {

const PlayersModuleCalls* openedPlayers = nullptr;
// Set before the attempt, so a module that fails to open is tried and logged once rather than for
// each block.
bool triedPlayers = false;

const PlayersModuleCalls* openPlayers() {
  triedPlayers = true;
  const QString path = PlayersLoading::modulePath(kPlayersModulePath);
  if (path.isEmpty()) {
    err(QStringLiteral("ostrevin: players: the program's own folder could not be read; videos are not played"));
    return nullptr;
  }
  const QByteArray file = QFile::encodeName(path);
  // Kept open for the life of the process: the page's players run its code.
  auto* module = new platform::LateLibraries{file.constData()};
  using Entry = void (*)(PlayersModuleCalls*);
  const auto entry = reinterpret_cast<Entry>(module->find(kPlayersModuleEntry));
  if (!entry) {
    err(QStringLiteral("ostrevin: players: the module %1 %2; videos are not played").arg(path, module->error()));
    return nullptr;
  }
  // Static, because the returned pointer is kept and used for the rest of the process.
  static PlayersModuleCalls opened;
  entry(&opened);
  return &opened;
}

// A stand-in for one of the page's slots: opens the module and passes the
// call on to the module's own maker, or makes nothing without it.
template <typename R, typename... Args>
std::function<R(Args...)> passedOn(std::function<R(Args...)> DetailSlots::*slot) {
  // The member pointer names the slot, and the module's table is looked up at call time, as it
  // does not exist yet when install() runs.
  return [slot](Args... args) -> R {
    const PlayersModuleCalls* calls = PlayersLoading::calls(true);
    // R() is the empty result: a null pointer for a widget, nothing at all for void.
    if (!calls || !(calls->pageSlots.*slot)) return R();
    return (calls->pageSlots.*slot)(std::forward<Args>(args)...);
  };
}

// Whether a block of the kesp has anything to play or show from the module;
// a kesp without one does not open it.
bool hasPlayerContent(BoardDetailTexts::Block block, const BNote& n) {
  using Block = BoardDetailTexts::Block;
  switch (block) {
    case Block::media:
      return bool(n->more->media);
    case Block::clip:
      return bool(n->more->clip);
    case Block::talkFrames:
      // Either list is enough to open the module; a block not named here counts as having content.
      return !n->more->moments.isEmpty() || !n->more->frames.isEmpty();
    default:
      return true;
  }
}

}  // namespace

namespace PlayersLoading {

QString modulePath(const char* relative) {
  // Resolves the link to the running binary, so neither the working directory nor a symlinked
  // start matters: a program at /opt/x/app gives /opt/x/lib/network.so for "lib/network.so". An
  // unreadable link gives an empty path.
  const QString program = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
  if (program.isEmpty()) return {};
  return QFileInfo(program).absolutePath() + QLatin1Char('/') + QLatin1String(relative);
}

const PlayersModuleCalls* calls(bool open) {
  if (open && !triedPlayers) openedPlayers = openPlayers();
  return openedPlayers;
}

void install() {
  using Block = BoardDetailTexts::Block;
  DetailSlots& ds = DetailSlots::shared();
  for (const Block block : {Block::media, Block::talkFrames, Block::clip}) {
    ds.blocks[block] = [block](BoardWindowModel& m, const BNote& n, QWidget* parent) -> QWidget* {
      // Checked before calls(true), as that call is what loads the module.
      if (!hasPlayerContent(block, n)) return nullptr;
      const PlayersModuleCalls* calls = PlayersLoading::calls(true);
      if (!calls) return nullptr;
      const auto maker = calls->pageSlots.blocks.find(block);
      return maker == calls->pageSlots.blocks.end() ? nullptr : maker->second(m, n, parent);
    };
  }
  ds.recording = passedOn(&DetailSlots::recording);
  ds.keyframes = passedOn(&DetailSlots::keyframes);
  ds.clip = passedOn(&DetailSlots::clip);
  ds.clipBlock = passedOn(&DetailSlots::clipBlock);
  ds.openVideo = passedOn(&DetailSlots::openVideo);
  SnapMedia::setOwnVideoAt([](QPointF point) -> std::optional<MediaInfo> {
    // Until the module is open it has no players on the page, so an empty answer is right and
    // loading it would gain nothing.
    const PlayersModuleCalls* calls = PlayersLoading::calls(false);
    return calls && calls->ownVideoAt ? calls->ownVideoAt(point) : std::nullopt;
  });
  VideoMuteController::ownPlayers() = [](bool muted) {
    const PlayersModuleCalls* calls = PlayersLoading::calls(false);
    return calls && calls->muteShown && calls->muteShown(muted);
  };
}

}  // namespace PlayersLoading
