/*
 * Answers questions about processes from /proc and about terminals from /dev. The listing turns
 * each stat line into a record and its terminal number into a name, and that name can later be
 * passed back to ask when the terminal was last used. Nothing is cached, so each call reads the
 * current state.
 */
#include "platform/linux/LinuxServices.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <sys/stat.h>

#include <algorithm>

namespace platform::linux_x11 {

// The major number sits in bits 8 to 19; the minor is split between bits 0 to 7 and bits 20 up.
// 34819 is 0x8803, so major 136 and minor 3, giving "pts/3".
QString ttyName(unsigned long long nr) {
  if (nr == 0) return QStringLiteral("??");
  const unsigned major = static_cast<unsigned>((nr >> 8) & 0xfff);
  const unsigned minor = static_cast<unsigned>((nr & 0xff) | ((nr >> 12) & 0xfff00));
  // Each of the eight majors covers 256 terminals: major 137, minor 5 is "pts/261".
  if (major >= 136 && major <= 143) return QStringLiteral("pts/%1").arg((major - 136) * 256 + minor);
  if (major == 4) return minor < 64 ? QStringLiteral("tty%1").arg(minor) : QStringLiteral("ttyS%1").arg(minor - 64);
  return QStringLiteral("??");
}

namespace {

class ProcProcesses final : public Processes {
 public:
  std::optional<std::vector<ProcessRecord>> list() override {
    QDir proc(QStringLiteral("/proc"));
    if (!proc.exists()) return std::nullopt;
    std::vector<ProcessRecord> out;
    for (const QString& name : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool numeric = false;
      const int pid = name.toInt(&numeric);
      if (!numeric) continue;
      QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
      if (!f.open(QIODevice::ReadOnly)) continue;  // gone meanwhile
      const QByteArray line = f.readAll();
      // "pid (comm) state ppid pgrp session tty_nr tpgid ...": the command
      // name may hold spaces and parentheses, so it ends at the last ')'.
      const int open = line.indexOf('(');
      const int close = line.lastIndexOf(')');
      if (open < 0 || close < open) continue;
      // Skipping ") " makes index 0 the state, 1 the parent, 2 the process group, 4 the terminal
      // and 5 its foreground group.
      const QList<QByteArray> rest = line.mid(close + 2).split(' ');
      if (rest.size() < 6) continue;
      ProcessRecord r;
      r.pid = pid;
      r.command = QString::fromUtf8(line.mid(open + 1, close - open - 1));
      r.ppid = rest[1].toInt();
      const long long pgrp = rest[2].toLongLong();
      r.tty = ttyName(rest[4].toULongLong());
      const long long tpgid = rest[5].toLongLong();
      r.stat = QString::fromLatin1(rest[0]);
      // A "+" marks the terminal's foreground group, as ps does; without a terminal tpgid is -1.
      if (tpgid > 0 && pgrp == tpgid) r.stat += '+';
      out.push_back(std::move(r));
    }
    // The directory listing is ordered by name, which puts "10" before "9".
    std::sort(out.begin(), out.end(), [](const ProcessRecord& a, const ProcessRecord& b) { return a.pid < b.pid; });
    return out;
  }

  std::optional<QString> workingFolder(std::int32_t pid) override {
    if (pid <= 0) return std::nullopt;
    const QString target = QFileInfo(QStringLiteral("/proc/%1/cwd").arg(pid)).symLinkTarget();
    if (target.isEmpty()) return std::nullopt;
    return target;
  }

  std::optional<std::int64_t> terminalActivity(const QString& tty) override {
    // Only names of terminal devices: nothing that could leave /dev.
    static const QRegularExpression kName(QStringLiteral("^[A-Za-z0-9]+(/[0-9]+)?$"));
    if (!kName.match(tty).hasMatch()) return std::nullopt;
    struct stat st {};
    if (::stat(QFile::encodeName(QStringLiteral("/dev/") + tty).constData(), &st) != 0) return std::nullopt;
    // The later of last read and last write, in whole seconds since the epoch.
    return std::max<std::int64_t>(st.st_atim.tv_sec, st.st_mtim.tv_sec);
  }
};

}  // namespace

std::unique_ptr<Processes> makeProcProcesses() { return std::make_unique<ProcProcesses>(); }

}  // namespace platform::linux_x11
