#pragma once

// What the board keeps is its user's alone: the data folder, every
// project's notes folder and everything in them hold what the person saw on
// screen. Other users of the computer may not read them.

#include <QString>

constexpr unsigned kBoardFileMode = 0600;
constexpr unsigned kBoardFolderMode = 0700;

// For the rest of the process, files and folders are made without any
// access for group and others, whoever makes them (the atomic writer takes
// kBoardFileMode itself).
void makeNewFilesPrivate();

// Takes group and other access away from `folder` and everything below it,
// for what an earlier board wrote open to all. Links are not followed.
void mendPrivateModes(const QString& folder);
