#pragma once

// A process's resident memory as /proc has it, for the benchmarks that
// measure memory: the totals of its status and, for finding what grew, each
// mapping's share.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QMap>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>

// One line of a process's status (`pid`, 0 for this process), in megabytes;
// 0 when the process or the line is not there.
inline double statusMb(qint64 pid, const char* field) {
  QFile f(pid ? QString("/proc/%1/status").arg(pid) : QString("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  const QRegularExpression re(QString::fromLatin1(field) + R"(:\s+(\d+) kB)");
  const auto m = re.match(QString::fromLatin1(f.readAll()));
  return m.hasMatch() ? m.captured(1).toDouble() / 1024 : 0;
}

inline double rssMb(qint64 pid) { return statusMb(pid, "VmRSS"); }

// The fields of /proc/<pid>/stat after the process's name, the state first
// (field 3 of the manual's count, so field n is at n - 3); nothing once the
// process is gone.
inline std::optional<QList<QByteArray>> statFields(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray text = stat.readAll();
  const qsizetype close = text.lastIndexOf(')');
  if (close < 0) return std::nullopt;
  QList<QByteArray> f = text.mid(close + 2).split(' ');
  if (f.size() < 13) return std::nullopt;
  return f;
}

// The resident memory of each mapping of a process (`pid`, 0 for this
// process), in kB, by what it maps (a file's path, "[heap]", "[anon] at" its
// start for the thread heaps, thread stacks and large blocks), so that what
// grew splits by holder: the files first used against each heap.
inline QMap<QString, double> residentByMapping(qint64 pid) {
  QMap<QString, double> kb;
  QFile maps(pid ? QString("/proc/%1/smaps").arg(pid) : QString("/proc/self/smaps"));
  if (!maps.open(QIODevice::ReadOnly)) return kb;
  QString name;
  for (const QByteArray& line : maps.readAll().split('\n')) {
    const qsizetype dash = line.indexOf('-');
    if (!line.endsWith("kB") && dash > 0 && dash < line.indexOf(' ')) {
      // address perms offset device inode [path]
      const QList<QByteArray> parts = line.simplified().split(' ');
      // Unnamed mappings by their start: a thread's heap, a thread's stack
      // and a large block each are one.
      name = parts.size() > 5 ? QString::fromUtf8(parts.mid(5).join(' '))
                              : QStringLiteral("[anon] at ") + QString::fromLatin1(parts.value(0).split('-').value(0));
    } else if (line.startsWith("Rss:")) {
      kb[name] += line.mid(4).trimmed().split(' ').value(0).toDouble();
    }
  }
  return kb;
}

// Prints to standard error what each mapping holds in `now` over `before`,
// the largest change first, with the totals of files against heaps.
inline void printResidentGrowth(const char* when, const QMap<QString, double>& before,
                                const QMap<QString, double>& now) {
  std::vector<std::pair<double, QString>> grown;
  double files = 0, heaps = 0;
  QMap<QString, double> all = now;
  for (auto it = before.begin(); it != before.end(); ++it) all.insert(it.key(), now.value(it.key()));
  for (auto it = all.begin(); it != all.end(); ++it) {
    const double d = it.value() - before.value(it.key());
    if (it.key().startsWith('/')) files += d;
    else heaps += d;
    if (std::abs(d) >= 128) grown.emplace_back(d, it.key());
  }
  std::sort(grown.begin(), grown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::fprintf(stderr, "%s: files %+.1f MB, heaps and other unnamed %+.1f MB\n", when, files / 1024, heaps / 1024);
  for (const auto& [d, name] : grown) std::fprintf(stderr, "  %+7.1f MB  %s\n", d / 1024, qPrintable(name));
}
