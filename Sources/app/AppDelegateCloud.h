#pragma once

#include "app/AppDelegate.h"

// The sync feature wired into the shell: the tray's account item and its
// actions, the sign-in and invite addresses, and the board window's model
// with the stored account.
void cloudHooks(AppDelegate::Hooks& hooks);
void wireCloud(AppDelegate& delegate);
// Opens the board window on its sign-in page.
void openSignInSheet();
