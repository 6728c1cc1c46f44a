#pragma once

// The project the board window's benchmarks open: a shop's sign-in form with
// ten thousand kesps on it, written as a board finds them on disk and added
// to a board running from BenchBoard.h.

#include "BenchBoard.h"
#include "BenchResident.h"

#include <httplib.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

constexpr int kShopKesps = 10000;

// A kesp of about 1 KB of JSON. Each prefix of "login" matches fewer kesps
// than the one before ("l" every one, "lo" four in five, … "login" one in
// five), so every key of the search changes what is shown.
inline QJsonObject shopKesp(int id) {
  static const char* const statuses[] = {"todo", "progress", "review", "done", "todo", "todo"};
  static const char* const words[] = {"login", "logic", "logo", "loud", "lamp"};
  return benchKesp(id,
                   QString("Kesp %1: the %2 button %3 when the form is empty\nSteps: open the page, press the button. "
                           "Expected a hint under the form.")
                       .arg(id)
                       .arg(words[id % 5])
                       .arg(id % 3 ? "does nothing" : "flickers"),
                   statuses[id % 6], QString("http://127.0.0.1:3000/form?step=%1").arg(id % 7),
                   "Checking the form's submit handler.");
}

// A project folder of `count` kesps under `root`, as a board finds them on
// disk; empty when a file could not be written.
inline QString makeShopFolder(const QString& root, int count) {
  const QString folder = root + "/shop";
  QDir().mkpath(folder + "/notes/inbox");
  for (int i = 1; i <= count; ++i) {
    QFile f(folder + "/notes/inbox/" + QString("%1").arg(i, 4, 10, QChar('0')) + ".json");
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(QJsonDocument(shopKesp(i)).toJson(QJsonDocument::Compact));
  }
  return folder;
}

// Adds the folder to the board on `port` as a project and reads its list
// once, as the board does for a window; gives the project's id, empty when
// the board refused it.
inline QString addShopProject(int port, const QString& folder) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(60);
  const QByteArray body = QJsonDocument(QJsonObject{{"path", folder}, {"name", "Shop"}}).toJson(QJsonDocument::Compact);
  auto added = c.Post("/__notes/projects/add", body.toStdString(), "application/json");
  if (!added || added->status != 200) return {};
  const QString id =
      QJsonDocument::fromJson(QByteArray::fromStdString(added->body)).object().value("id").toString();
  c.Get(("/__notes/p/" + id + "/list").toStdString());
  return id;
}

// A board's resident memory (MB) just after it answered `project`'s whole
// list, as it answers a window's; 0 when it did not answer. A board lets go
// of its index's pages a second after their last read, so two boards
// compared are both read this way: read at rest, one may hold its pages
// and the other not.
inline double boardServingMb(const BenchBoard& board, const QString& project, int boundMs) {
  httplib::Client c("127.0.0.1", board.port());
  c.set_connection_timeout(boundMs / 1000);
  c.set_read_timeout(boundMs / 1000);
  const auto answer = c.Get(("/__notes/p/" + project + "/list").toStdString());
  if (!answer || answer->status != 200) return 0;
  return rssMb(board.pid());
}
