#pragma once

// The board's command line, for people and coding agents:
//   serve [--no-open] [--port N]     run the board
//   init [folder]                    make this folder (or the one named) a project
//   add <folder> [--name NAME]       add a folder as a project
//   projects                         the projects
//   list [query…] [--project ID]     kesps of the project (default: open ones)
//   show <n> [--project ID]          one kesp, with the paths of its files
//   progress <n> [text]              an agent claims a kesp (In Progress)
//   review <n> <text> [--picture F]… [--clip F] [--verdict V] [--test T]
//                                    an agent reports a fix (Ready to check)
//   comment <n> <text> [--picture F]… an agent asks or remarks
// Every command but serve talks to the board on the port (--port, else the
// BOARD_PORT setting, else the port the serving board noted in the data
// folder's "board.port", then 7790) when one answers there, otherwise works
// on the data folder directly; it refuses while the board that noted its
// port still runs without answering, since that board would later rewrite
// the kesps from its own copies. Working on the data directly, a command
// holds the data folder's "board.lock" alone (serving boards share it), so
// commands run at once take turns. --json prints what a program reads.

#include "BoardRouter.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>

// How the command line reaches the board: over HTTP, or in this process.
class BoardAccess {
 public:
  virtual ~BoardAccess() = default;
  virtual BoardReply call(const QByteArray& method, const QString& target, const QJsonObject& body = {}) = 0;
  virtual bool remote() const = 0;

  // The first board answering on one of the ports; else the data folder,
  // unless its board runs elsewhere (then every call is refused).
  static std::unique_ptr<BoardAccess> open(const QList<int>& ports, const QString& dataFolder);
  static std::unique_ptr<BoardAccess> direct(const QString& dataFolder);
};

// Runs one command; gives the process's exit status (0 done, 1 failed, 2 usage).
int runBoardCommand(const QStringList& args);
