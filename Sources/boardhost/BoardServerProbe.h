#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

// The probe and the ownership test behind `BoardServer`'s real dependencies.

// A board answers when the reply body is a JSON object whose `projects` is a
// list, whatever the HTTP status.
bool isBoardAnswer(const QByteArray& body);

// GET http://127.0.0.1:<port>/__notes/projects, bounded by the probe time-out;
// `done` runs once, on the main queue. Call on the main thread. Over the
// network toolkit, so it lives in the network module (capture/APISend.h says
// why).
void probeBoard(int port, std::function<void(bool)> done);

// The uids owning the sockets that listen on `port` and that a connection to
// 127.0.0.1 can reach, read from a table in the form of /proc/net/tcp or
// /proc/net/tcp6.
std::vector<unsigned> listenerUidsIn(const QByteArray& table, int port);
// The same from a table read a line at a time.
std::vector<unsigned> listenerUidsIn(QIODevice& table, int port);
// The same for this network namespace: asked of the kernel's socket
// diagnostics, else read from both of its tables.
std::vector<unsigned> listenerUids(int port);
// The kernel's answer alone; nothing when it cannot be asked.
std::optional<std::vector<unsigned>> listenerUidsAskingTheKernel(int port);

// The inodes of the sockets that listen on `port` and that a connection to
// 127.0.0.1 can reach, from a table in the same form.
std::vector<quint64> listenerInodesIn(const QByteArray& table, int port);
// The process holding such a socket, looked for among the processes whose
// descriptors this user may read; nothing when none is found.
std::optional<qint64> listenerPid(int port);
