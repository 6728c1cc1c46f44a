/*
 * Drops the stored actions and marks the handler as not installed.
 */
#include "keys/HotKey.h"

void resetHotKeyState() {
  hotKeyActions.clear();
  hotKeyHandlerInstalled = false;
}
