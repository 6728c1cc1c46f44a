#include "BoardCli.h"
#include "BoardFiles.h"

#include <QString>
#include <QStringList>

// ostrevin-board: the board program and its command line.
int main(int argc, char** argv) {
  // The board and the commands that work on its data directly make nothing
  // that other users may read.
  makeNewFilesPrivate();
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  return runBoardCommand(args);
}
