#include "BoardCli.h"

#include <QString>
#include <QStringList>

// ostrevin-board: the board program and its command line.
int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  return runBoardCommand(args);
}
