#include "records/LocalOffsets.h"

#include <QTimeZone>

#include <sys/stat.h>

#include <chrono>

namespace {

constexpr qint64 kOffsetHourMs = 3'600'000;
// Hours kept at most (about seven years of kesps an hour apart); past that
// they are found again.
constexpr qsizetype kMostOffsetHours = 1 << 16;

// Local time as Qt works it out, through the C library.
int plainLocalOffsetAt(qint64 utcMs) {
  return QDateTime::fromMSecsSinceEpoch(utcMs, Qt::UTC).toLocalTime().offsetFromUtc();
}

qint64 zoneFileNs(const struct timespec& t) { return static_cast<qint64>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

qint64 offsetsSteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// The zone file the C library reads: "/etc/localtime" while `TZ` is unset,
// else the file `TZ` names (a name is looked for under the zone folder); a
// `TZ` of rules alone names no file, and its text says it all.
LocalOffsets::Zone LocalOffsets::zoneNow() {
  Zone z;
  QByteArray path = QByteArrayLiteral("/etc/localtime");
  if (qEnvironmentVariableIsSet("TZ")) {
    z.tz = QByteArrayLiteral("=") + qgetenv("TZ");
    path = qgetenv("TZ");
    if (path.startsWith(':')) path.remove(0, 1);
    if (!path.startsWith('/')) {
      const QByteArray dir = qEnvironmentVariableIsEmpty("TZDIR") ? QByteArrayLiteral("/usr/share/zoneinfo")
                                                                  : qgetenv("TZDIR");
      path = dir + '/' + path;
    }
  }
  struct stat st {};
  if (::stat(path.constData(), &st) == 0) {
    z.device = static_cast<qint64>(st.st_dev);
    z.inode = static_cast<qint64>(st.st_ino);
    z.changedNs = zoneFileNs(st.st_mtim);
    z.size = static_cast<qint64>(st.st_size);
  }
  if (::lstat(path.constData(), &st) == 0) {
    z.linkInode = static_cast<qint64>(st.st_ino);
    z.linkChangedNs = zoneFileNs(st.st_mtim);
  }
  return z;
}

int LocalOffsets::offsetAt(qint64 utcMs, qint64 steadyNs) {
  if (!checked_ || steadyNs - checkedNs_ >= kRecheckNs || steadyNs < checkedNs_) {
    Zone now = zoneNow();
    if (!checked_ || !(now == zone_)) byHour_.clear();
    zone_ = std::move(now);
    checkedNs_ = steadyNs;
    checked_ = true;
  }
  const qint64 hour = utcMs >= 0 ? utcMs / kOffsetHourMs : -((-utcMs + kOffsetHourMs - 1) / kOffsetHourMs);
  if (const auto it = byHour_.constFind(hour); it != byHour_.cend()) return *it;
  // Clocks change at most once within an hour: the same offset at both ends
  // holds between them.
  const int first = plainLocalOffsetAt(hour * kOffsetHourMs);
  if (plainLocalOffsetAt(hour * kOffsetHourMs + kOffsetHourMs - 1) != first) return plainLocalOffsetAt(utcMs);
  if (byHour_.size() >= kMostOffsetHours) byHour_.clear();
  byHour_.insert(hour, first);
  return first;
}

QDateTime LocalOffsets::local(const QDateTime& utc, qint64 steadyNs) {
  return utc.toOffsetFromUtc(offsetAt(utc.toMSecsSinceEpoch(), steadyNs));
}

void LocalOffsets::forget() {
  byHour_.clear();
  checked_ = false;
}

LocalOffsets& LocalOffsets::here() {
  thread_local LocalOffsets offsets;
  return offsets;
}

QDateTime LocalOffsets::toLocal(const QDateTime& utc) { return here().local(utc, offsetsSteadyNow()); }
