#pragma once

#include <QtGlobal>

#include <functional>
#include <map>

// The process-wide state of the global hot key. The launch sequence stores the
// action of id 1; the hot-key handler runs the action of the id it receives.
// Touched only on the main thread.
using HotKeyActions = std::map<quint32, std::function<void()>>;
inline HotKeyActions hotKeyActions;
// Set once the one hot-key handler is installed.
inline bool hotKeyHandlerInstalled = false;

// Empties the hot-key state, as at process start.
void resetHotKeyState();
