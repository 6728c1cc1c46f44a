#pragma once

#include <QStringList>

#include <functional>
#include <map>

// What `main` decides and sets up before the application object exists, kept
// apart from main.cpp so that it can be tested.

// The process-wide state of the global hot key. The launch sequence stores the
// action of id 1; the hot-key handler runs the action of the id it receives.
// Touched only on the main thread.
using HotKeyActions = std::map<quint32, std::function<void()>>;
inline HotKeyActions hotKeyActions;
// Set once the one hot-key handler is installed.
inline bool hotKeyHandlerInstalled = false;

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

// Empties the hot-key state, as at process start.
void resetHotKeyState();
