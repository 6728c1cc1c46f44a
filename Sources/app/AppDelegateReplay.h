#pragma once

#include "app/AppDelegate.h"

// Fills the Replay hooks with the one screen recorder of the process.
void replayHooks(AppDelegate::Hooks& h);
