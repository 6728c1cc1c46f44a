#pragma once

// Local time of UTC instants for texts shown many times over (a card's day,
// a comment's clock). Qt asks the C library for each conversion, and the C
// library, while `TZ` is unset, looks at "/etc/localtime" again every time;
// a list of thousands of kesps paid that per kesp. The offset from UTC is
// the same for every instant of an hour except one holding a change of the
// clocks, so offsets are kept per hour once found, and an hour whose ends
// differ is converted as it stands. The zone is looked at again (the `TZ`
// setting and the zone file) at most once a second, and on `forget()`: a
// change of zone shows within a second.

#include <QByteArray>
#include <QDateTime>
#include <QHash>

class LocalOffsets {
 public:
  static constexpr qint64 kRecheckNs = 1'000'000'000;

  // The offset from UTC, in seconds, of local time at the instant `utcMs`
  // (milliseconds since 1970); `steadyNs` is now on a steady clock.
  int offsetAt(qint64 utcMs, qint64 steadyNs);
  // `utc` as local time: its local date and time of day, with its offset.
  QDateTime local(const QDateTime& utc, qint64 steadyNs);
  // What was found is dropped: the zone may have changed.
  void forget();

  // This thread's own: used from any thread without a lock.
  static LocalOffsets& here();
  // `utc` as local time, through this thread's offsets at the time now.
  static QDateTime toLocal(const QDateTime& utc);

 private:
  // What says which zone local time is in.
  struct Zone {
    QByteArray tz;
    qint64 device = 0, inode = 0, changedNs = 0, size = 0;  // the zone file
    qint64 linkInode = 0, linkChangedNs = 0;                // "/etc/localtime" itself
    bool operator==(const Zone&) const = default;
  };
  static Zone zoneNow();

  QHash<qint64, int> byHour_;  // hours since 1970 (UTC) → offset in seconds
  Zone zone_;
  qint64 checkedNs_ = 0;
  bool checked_ = false;
};
