#pragma once

#include "keys/HotKey.h"

#include <QStringList>

#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>

// What `main` decides and sets up before the application object exists, kept
// apart from main.cpp so that it can be tested.


// What the process does with its launch arguments.
enum class LaunchMode {
  Application,  // the tray application
  SetupAgents,  // "--setup-agents": write the agent files and exit
  Frame,        // "--frame": grab video frames and exit
};

// Only whole, exact arguments count, wherever they stand ("--frame=x.mp4" is
// no flag); "--setup-agents" wins over "--frame". `args` starts with the
// program path, which is compared too, as any other element.
LaunchMode launchMode(const QStringList& args);

// Registers, in the registration domain of the standard defaults, the values
// the rest of the program reads before anything else runs: the shell's own
// (`withShot`, `withContext`, `replayOn`) and then the plug-in switches. A
// value the user stored always wins over them.
void registerLaunchDefaults();

// How the allocator keeps memory, set once before anything allocates much.
// Blocks from `kMapFrom` up are mappings of their own; a heap keeps up to
// `kKeepFree` of free memory at its top for the next use (a save's picture
// and text buffers are reused rather than faulted in again), and the quiet
// moments (a board window closed, a large list read) give it back by a trim.
// Fixed, so that freeing a large block (a window's backing store, a list's
// reply) does not raise both for good, after which every thread's heap kept
// more each time the board window was opened again.
namespace HeapPolicy {
constexpr std::size_t kMapFrom = 4u << 20;
constexpr std::size_t kKeepFree = 8u << 20;
void set();
}  // namespace HeapPolicy


// One tray application per user. The first launch listens on a socket in its
// own state folder; a later launch hands itself over to it (the running one
// then acts as when it is opened again) and ends, so no second tray icon,
// board start or launch sequence appears.
class RunningInstance {
 public:
  // Connecting, sending and the wait for the lock each end within this bound.
  static constexpr std::chrono::milliseconds kHandOverTimeout{1500};

  // The socket of this user's application: "instance" in its state folder.
  static QString defaultSocketPath();

  // When the launch decides: with its application object there, or before
  // it exists (a later launch then hands over without starting the toolkit).
  // Before it, what a later launch asks for waits for `applicationReady`,
  // as until then nothing on the main thread could run it.
  enum class Start { WithApplication, BeforeApplication };

  explicit RunningInstance(QString socketPath, Start start = Start::WithApplication);
  ~RunningInstance();
  RunningInstance(const RunningInstance&) = delete;
  RunningInstance& operator=(const RunningInstance&) = delete;

  // Hands over to the application already listening at the socket and answers
  // true; otherwise becomes that application itself and answers false, and
  // from then on runs `onReopen` on the main thread for each later launch.
  // A socket left behind by an application that died is replaced. When the
  // socket cannot be made (no folder, a path too long for a socket) or the
  // application there does not answer, the answer is false and this launch
  // runs on alone.
  bool handOverOrListen(std::function<void()> onReopen);
  // The same for a launch that was given an address (kesp:, vesk:): the
  // running application gets the address through `onOpen` instead of a
  // reopen. An address longer than kMaxAddress is handed over as a reopen.
  bool handOverOrListen(std::function<void()> onReopen, std::optional<QString> address,
                        std::function<void(const QString&)> onOpen);
  static constexpr qsizetype kMaxAddress = 8192;

  // The application object exists: what later launches asked for so far runs
  // on the main thread, in the order asked, as does all that follows.
  void applicationReady();

 private:
  struct Server;
  QString path_;
  bool ready_;
  std::unique_ptr<Server> server_;
};
