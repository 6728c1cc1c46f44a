#include "records/BoardRecords.h"
#include "records/LocalOffsets.h"

#include <gtest/gtest.h>

#include <QFileInfo>

#include <ctime>

namespace {

// Sets `TZ` for one test and puts back what was there.
class ZoneSetting {
 public:
  ZoneSetting() : had_(qEnvironmentVariableIsSet("TZ")), was_(qgetenv("TZ")) {}
  ~ZoneSetting() {
    if (had_)
      qputenv("TZ", was_);
    else
      qunsetenv("TZ");
    ::tzset();
    LocalOffsets::here().forget();
  }
  void set(const QByteArray& zone) {
    qputenv("TZ", zone);
    ::tzset();
  }

 private:
  bool had_;
  QByteArray was_;
};

QDateTime utcAt(qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC); }
int plainOffset(qint64 ms) { return utcAt(ms).toLocalTime().offsetFromUtc(); }

// The instants within [from, to) where local time's offset changes, to the
// millisecond, found through the plain conversion alone.
QList<qint64> changesOfClock(qint64 from, qint64 to) {
  constexpr qint64 kStep = 6 * 3'600'000;  // no zone changes twice within this
  QList<qint64> found;
  int before = plainOffset(from);
  for (qint64 t = from; t + kStep <= to; t += kStep) {
    const int after = plainOffset(t + kStep);
    if (after == before) continue;
    qint64 lo = t, hi = t + kStep;  // offset(lo) is `before`, offset(hi) is not
    while (hi - lo > 1) {
      const qint64 mid = lo + (hi - lo) / 2;
      (plainOffset(mid) == before ? lo : hi) = mid;
    }
    found.append(hi);
    before = after;
  }
  return found;
}

}  // namespace

// Around every change of the clocks over two years, and around local
// midnights, the kept offsets give the local date, time and offset the
// plain conversion gives: zones east and west of UTC, south of the equator,
// with half- and three-quarter-hour offsets and changes that fall within a
// UTC hour, written as rules (no zone files needed) and, where the system
// has them, as zone names.
TEST(LocalOffsets, MatchThePlainConversionAcrossChangesOfTheClocks) {
  ZoneSetting zone;
  QList<QByteArray> zones = {
      "UTC0",
      "CET-1CEST,M3.5.0,M10.5.0/3",
      "EST5EDT,M3.2.0,M11.1.0",
      "NZST-12NZDT,M9.5.0,M4.1.0/3",
      "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
      "<-0330>3:30<-0230>,M3.2.0,M11.1.0",
      "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45",
      "<+0545>-5:45",
  };
  for (const char* named : {"Europe/Berlin", "Australia/Lord_Howe", "America/St_Johns", "Asia/Kathmandu"}) {
    if (QFileInfo::exists(QStringLiteral("/usr/share/zoneinfo/") + QLatin1String(named))) zones.append(named);
  }
  const qint64 from = QDateTime::fromString("2025-01-01T00:00:00Z", Qt::ISODate).toMSecsSinceEpoch();
  const qint64 to = QDateTime::fromString("2027-01-01T00:00:00Z", Qt::ISODate).toMSecsSinceEpoch();
  constexpr qint64 kMinute = 60'000, kHour = 60 * kMinute;
  for (const QByteArray& name : zones) {
    zone.set(name);
    LocalOffsets offsets;
    const QList<qint64> changes = changesOfClock(from, to);
    if (name != "UTC0" && name != "<+0545>-5:45" && name != "Asia/Kathmandu") {
      EXPECT_EQ(changes.size(), 4) << name.constData();
    }
    QList<qint64> instants;
    for (const qint64 c : changes) {
      for (const qint64 d : {-61 * kMinute, -kHour, -59 * kMinute, -30 * kMinute, -1LL, 0LL, 1LL, 30 * kMinute,
                             59 * kMinute, kHour, 61 * kMinute, 24 * kHour})
        instants.append(c + d);
    }
    // Local midnights, and the instants just before them, every 5 days.
    for (qint64 day = from; day < to; day += 5 * 24 * kHour) {
      const QDateTime local = utcAt(day).toLocalTime();
      const qint64 midnight = QDateTime(local.date(), QTime(0, 0)).toMSecsSinceEpoch();
      instants.append({midnight - 1, midnight, midnight + 1});
    }
    // Each asked twice: found, then kept.
    for (int round = 0; round < 2; ++round) {
      for (const qint64 t : instants) {
        const QDateTime plain = utcAt(t).toLocalTime();
        const QDateTime kept = offsets.local(utcAt(t), 0);
        ASSERT_EQ(kept.offsetFromUtc(), plain.offsetFromUtc()) << name.constData() << " at " << t;
        ASSERT_EQ(kept.date(), plain.date()) << name.constData() << " at " << t;
        ASSERT_EQ(kept.time(), plain.time()) << name.constData() << " at " << t;
      }
    }
  }
}

// A change of zone while running shows once the zone is looked at again (a
// second later, or at once when told to forget), in the board's day and
// clock texts too.
TEST(LocalOffsets, AChangeOfZoneShowsWithinASecond) {
  ZoneSetting zone;
  zone.set("UTC0");
  const qint64 t = QDateTime::fromString("2025-07-01T22:30:00Z", Qt::ISODate).toMSecsSinceEpoch();
  LocalOffsets offsets;
  EXPECT_EQ(offsets.offsetAt(t, 0), 0);
  zone.set("CET-1CEST,M3.5.0,M10.5.0/3");
  EXPECT_EQ(offsets.offsetAt(t, LocalOffsets::kRecheckNs), 7200);
  zone.set("EST5EDT,M3.2.0,M11.1.0");
  offsets.forget();
  EXPECT_EQ(offsets.offsetAt(t, LocalOffsets::kRecheckNs), -4 * 3600);

  const std::optional<QString> text = QStringLiteral("2025-07-01T22:30:00.000Z");
  for (const char* name : {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "<+1245>-12:45<+1345>,M9.5.0/2:45,M4.1.0/3:45"}) {
    zone.set(name);
    LocalOffsets::here().forget();
    const QDateTime plain = BDate::date(text)->toLocalTime();
    EXPECT_EQ(BDate::day(text), QLocale::system().toString(plain.date(), QStringLiteral("MMM d"))) << name;
    EXPECT_EQ(BDate::clock(text), plain.toString(QStringLiteral("HH:mm"))) << name;
  }
}
