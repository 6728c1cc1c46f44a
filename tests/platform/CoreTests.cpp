#include "platform/AtomicFile.h"
#include "platform/Defaults.h"
#include "platform/Env.h"
#include "platform/LargeImage.h"
#include "platform/LargeMemory.h"
#include "platform/Log.h"
#include "platform/Run.h"
#include "platform/UniqueFd.h"
#include "platform/WorkPool.h"
#include "platform/fake/ManualScheduler.h"
#include "support/LoopbackServer.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPainter>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

QByteArray readAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

TEST(Defaults, StoredValuesKeepTheirTypeAndWinOverRegistered) {
  QTemporaryDir dir;
  const QString path = dir.filePath("defaults.json");
  {
    Defaults d(path);
    d.registerDefaults({{"replayOn", false}, {"withShot", true}});
    d.set("replayOn", true);
    d.set("name", "true");
    d.set("count", 7);
  }
  Defaults d(path);
  d.registerDefaults({{"replayOn", false}, {"withShot", true}});
  EXPECT_EQ(d.optBool("replayOn"), true);      // stored beats registered
  EXPECT_EQ(d.optBool("withShot"), true);      // registered applies
  EXPECT_EQ(d.optBool("name"), std::nullopt);  // a text "true" is not a Boolean
  EXPECT_EQ(d.string("name"), QString("true"));
  EXPECT_EQ(d.optInteger("count"), 7);
  EXPECT_EQ(d.string("count"), std::nullopt);
  d.remove("replayOn");
  EXPECT_EQ(d.optBool("replayOn"), false);
  EXPECT_FALSE(d.isStored("replayOn"));
}

TEST(Defaults, CorruptFileIsSetAsideAndRegisteredValuesApply) {
  QTemporaryDir dir;
  const QString path = dir.filePath("defaults.json");
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("{\"replayOn\": tru");
  f.close();

  Defaults d(path);
  d.registerDefaults({{"replayOn", false}});
  EXPECT_EQ(d.optBool("replayOn"), false);
  ASSERT_FALSE(d.setAside().isEmpty());
  EXPECT_EQ(readAll(d.setAside()), QByteArray("{\"replayOn\": tru"));
  d.set("replayOn", true);  // the store works again and writes a sound file
  EXPECT_TRUE(QJsonDocument::fromJson(readAll(path)).isObject());
}

TEST(AtomicFile, ReplacesWholeAndLeavesNoTemporaryFiles) {
  QTemporaryDir dir;
  const QString path = dir.filePath("a.json");
  ASSERT_TRUE(platform::writeFileAtomically(path, "one"));
  ASSERT_TRUE(platform::writeFileAtomically(path, "two", nullptr, 0600));
  EXPECT_EQ(readAll(path), QByteArray("two"));
  EXPECT_EQ(QFile::permissions(path) & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);

  QString error;
  EXPECT_FALSE(platform::writeFileAtomically(dir.filePath("missing/x.json"), "x", &error));
  EXPECT_FALSE(error.isEmpty());
}

// A batch's files are flushed side by side, in turns when there are more
// than the kernel queue takes at once; large ones leave the cache after.
// Whatever the count and sizes, each is in place whole and no temporary
// file is left. Each case runs on a thread of its own that ends before the
// next begins, as the board's savers do: an ended thread's kernel queue
// serves the next.
TEST(AtomicFile, BatchOfAnyCountPutsEveryFileInPlaceWhole) {
  struct Case {
    int files;
    qsizetype largeSize;  // every third file is this large
  };
  const Case cases[] = {{1, 0}, {2, 512 * 1024}, {16, 0}, {17, 200 * 1024}, {32, 0}, {33, 0}, {40, 64 * 1024}, {70, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.files);
    QTemporaryDir dir;
    std::vector<QByteArray> bytes;
    std::thread saver([&] {
      platform::AtomicWriteBatch batch;
      for (int i = 0; i < c.files; ++i) {
        QByteArray data = QByteArray::number(i).repeated(i % 3 == 0 && c.largeSize ? c.largeSize / 2 : 7);
        ASSERT_TRUE(batch.add(dir.filePath(QString::number(i)), data));
        bytes.push_back(std::move(data));
      }
      QString error;
      ASSERT_TRUE(batch.commit(&error)) << error.toStdString();
    });
    saver.join();
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(c.files));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), c.files);
    for (int i = 0; i < c.files; ++i) EXPECT_EQ(readAll(dir.filePath(QString::number(i))), bytes[static_cast<size_t>(i)]);
  }
}

// Batches committed together are flushed as one, yet each succeeds or fails
// on its own: a batch whose new file finds its name taken leaves that file
// as it was, and the batches beside it are put in place whole.
TEST(AtomicFile, BatchesCommittedTogetherSucceedOrFailEachOnItsOwn) {
  QTemporaryDir dir;
  ASSERT_TRUE(platform::writeFileAtomically(dir.filePath("1.json"), "there before"));
  struct Case {
    const char* media;
    const char* record;  // added without replacing
    bool committed;
  };
  const Case cases[] = {{"0-shot.jpg", "0.json", true}, {"1-shot.jpg", "1.json", false}, {"2-shot.jpg", "2.json", true}};
  std::vector<std::unique_ptr<platform::AtomicWriteBatch>> batches;
  std::vector<platform::AtomicWriteBatch*> together;
  for (const Case& c : cases) {
    batches.push_back(std::make_unique<platform::AtomicWriteBatch>());
    ASSERT_TRUE(batches.back()->add(dir.filePath(c.media), QByteArray("picture of ") + c.record));
    ASSERT_TRUE(batches.back()->add(dir.filePath(c.record), QByteArray("record ") + c.record, nullptr, 0644, false));
    together.push_back(batches.back().get());
  }
  std::vector<QString> errors;
  const std::vector<bool> committed = platform::AtomicWriteBatch::commitTogether(together, &errors);
  ASSERT_EQ(committed.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.record);
    EXPECT_EQ(committed[i], c.committed);
    EXPECT_EQ(errors[i].isEmpty(), c.committed);
    EXPECT_EQ(batches[i]->targetExisted(), !c.committed);
    // The media go first, as a kesp's record comes last.
    EXPECT_EQ(readAll(dir.filePath(c.media)), QByteArray("picture of ") + c.record);
    EXPECT_EQ(readAll(dir.filePath(c.record)), c.committed ? QByteArray("record ") + c.record : QByteArray("there before"));
  }
  // No temporary file is left behind.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

// A save that flushes its folders with files of its own (a log line naming
// it) is handed each folder it put a file in, once, with the files already
// in place; the flush then tells, file by file, whether each reached the
// disk, a file that cannot be flushed as such.
TEST(AtomicFile, FoldersLeftToTheCallerAreNamedOnceAndFlushedWithItsFiles) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir(dir.path()).mkpath("inbox") && QDir(dir.path()).mkpath("done"));
  platform::AtomicWriteBatch first, second;
  ASSERT_TRUE(first.add(dir.filePath("inbox/1-shot.jpg"), "picture"));
  ASSERT_TRUE(first.add(dir.filePath("done/1.json"), "record 1"));
  ASSERT_TRUE(second.add(dir.filePath("inbox/2.json"), "record 2"));
  QList<QByteArray> folders;
  const std::vector<bool> committed = platform::AtomicWriteBatch::commitTogether({&first, &second}, nullptr, &folders);
  EXPECT_EQ(committed, (std::vector<bool>{true, true}));
  EXPECT_EQ(folders, (QList<QByteArray>{QFile::encodeName(dir.filePath("inbox")), QFile::encodeName(dir.filePath("done"))}));
  EXPECT_EQ(readAll(dir.filePath("inbox/1-shot.jpg")), "picture");
  EXPECT_EQ(readAll(dir.filePath("done/1.json")), "record 1");
  EXPECT_EQ(readAll(dir.filePath("inbox/2.json")), "record 2");

  QFile log(dir.filePath("log"));
  ASSERT_TRUE(log.open(QIODevice::WriteOnly));
  ASSERT_EQ(log.write("a line"), 6);
  ASSERT_TRUE(log.flush());
  const std::vector<int> flushed = platform::flushFoldersWith(folders, {log.handle(), -1});
  ASSERT_EQ(flushed.size(), 2u);
  EXPECT_EQ(flushed[0], 0);
  EXPECT_EQ(flushed[1], EBADF);
  // The caller's files stay open for it.
  EXPECT_GE(::fcntl(log.handle(), F_GETFD), 0);
}

// Large memory reads as zeros, keeps what was written when it grows and
// when it moves to another holder, and a picture made in it draws and
// shares its pixels like any other picture, whatever the size.
TEST(LargeMemory, FreshZerosKeptWhenGrownOrMovedAndPicturesInItDraw) {
  const std::size_t sizes[] = {1, 4096, 300 * 1024, (std::size_t{2} << 20) - 1, (std::size_t{9} << 20) + 5};
  for (std::size_t bytes : sizes) {
    SCOPED_TRACE(bytes);
    platform::LargeMemory memory(bytes);
    ASSERT_TRUE(memory);
    ASSERT_GE(memory.size(), bytes);
    EXPECT_TRUE(std::all_of(memory.data(), memory.data() + memory.size(), [](unsigned char c) { return c == 0; }));
    for (std::size_t i = 0; i < bytes; i += 997) memory.data()[i] = static_cast<unsigned char>(i % 251 + 1);
    ASSERT_TRUE(memory.grow(bytes * 2 + 1));
    ASSERT_GE(memory.size(), bytes * 2 + 1);
    platform::LargeMemory moved = std::move(memory);
    EXPECT_FALSE(memory);
    for (std::size_t i = 0; i < bytes; i += 997) ASSERT_EQ(moved.data()[i], i % 251 + 1);
    EXPECT_EQ(moved.data()[bytes * 2], 0);
  }
  EXPECT_FALSE(platform::LargeMemory(0));

  for (const QSize size : {QSize(3, 5), QSize(1920, 1080)}) {
    QImage picture = platform::largeImage(size, QImage::Format_RGB32);
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), size);
    EXPECT_EQ(picture.bytesPerLine(), size.width() * 4);
    picture.fill(Qt::black);
    {
      QPainter painter(&picture);
      painter.fillRect(QRect(1, 1, 1, 1), Qt::red);
    }
    const QImage copy = picture;
    EXPECT_EQ(copy.constBits(), picture.constBits());
    EXPECT_EQ(copy.pixel(1, 1), qRgb(255, 0, 0));
    EXPECT_EQ(copy.pixel(0, 0), qRgb(0, 0, 0));
  }
}

// A descriptor is closed once, by the holder that has it last: a move hands
// it on, a release lets it go unclosed, a reset closes the one held before.
TEST(UniqueFd, EachDescriptorIsClosedOnceByItsLastHolder) {
  const auto isOpen = [](int fd) { return ::fcntl(fd, F_GETFD) != -1; };
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const int readEnd = ends[0];
  const int writeEnd = ends[1];
  {
    platform::UniqueFd first(readEnd);
    platform::UniqueFd second(std::move(first));
    platform::UniqueFd third;
    third = std::move(second);
    EXPECT_EQ(third.get(), readEnd);
    EXPECT_TRUE(isOpen(readEnd));
    platform::UniqueFd handedOn(writeEnd);
    EXPECT_EQ(handedOn.release(), writeEnd);
    EXPECT_FALSE(handedOn);
  }
  EXPECT_FALSE(isOpen(readEnd));
  EXPECT_TRUE(isOpen(writeEnd));
  platform::UniqueFd last(writeEnd);
  last.reset(-1);
  EXPECT_FALSE(isOpen(writeEnd));
}

TEST(KespEnv, PrefixOrderAndEmptyValues) {
  ::setenv("KESP_TESTSETTING", "", 1);
  ::setenv("VESK_TESTSETTING", " 7801", 1);
  ::setenv("GRAVINELS_TESTSETTING", "later", 1);
  EXPECT_EQ(kespEnv("TESTSETTING"), QString(" 7801"));  // unchanged, not trimmed
  ::setenv("KESP_TESTSETTING", "first", 1);
  EXPECT_EQ(kespEnv("TESTSETTING"), QString("first"));
  for (const char* n : {"KESP_TESTSETTING", "VESK_TESTSETTING", "GRAVINELS_TESTSETTING"}) ::unsetenv(n);
  EXPECT_EQ(kespEnv("TESTSETTING"), std::nullopt);
}

TEST(Err, EachMessageIsOneUtf8LineWithNothingAdded) {
  QTemporaryDir dir;
  const QString path = dir.filePath("stderr");
  const int file = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  const int saved = ::dup(STDERR_FILENO);
  ASSERT_GE(saved, 0);
  ::dup2(file, STDERR_FILENO);
  err(QString());
  err(QStringLiteral("ostrevin: caf\u00e9 \u25CE"));
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  EXPECT_EQ(readAll(path), QByteArray("\nostrevin: caf\xc3\xa9 \xe2\x97\x8e\n"));
}

TEST(Run, OutputStatusAndEncoding) {
  struct Case {
    const char* script;
    std::optional<QString> expected;
  };
  const std::vector<Case> cases = {
      {"printf 'hello\\n'", QString("hello\n")},
      {"echo oops >&2; printf ok", QString("ok")},  // standard error is dropped
      {"printf x; exit 3", std::nullopt},           // non-zero status
      {"printf '\\377\\376'", std::nullopt},         // not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(run("/bin/sh", {"-c", c.script}, 5.0), c.expected) << c.script;
  EXPECT_EQ(run("/nonexistent/program", {}, 1.0), std::nullopt);
}

TEST(Run, ChildPastItsLimitIsKilledAndReapedEvenWhenItIgnoresTerm) {
  // Output read within the limit shows the child had set its trap and
  // written all it writes: it then ignores TERM, and no closed pipe ends it
  // either. A crowded machine may not run the shell that far within a short
  // limit (TERM or the closed pipe then ends it first), so the limit doubles
  // until a run finds the child in that state.
  QTemporaryDir dir;
  const QString pidFile = dir.filePath("pid");
  const QString script = QString("trap '' TERM; echo $$ > %1; printf partial; while :; do sleep 0.05; done").arg(pidFile);
  platform::RunOutcome out;
  for (auto limit = 300ms; out.output != "partial" && limit <= 40s; limit *= 2) {
    const auto started = std::chrono::steady_clock::now();
    out = platform::runProcess("/bin/sh", {"-c", script}, limit);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_TRUE(out.timedOut);
    EXPECT_LT(took, limit + 5s);
  }
  ASSERT_EQ(out.output, "partial") << "the shell never reached its loop";
  const pid_t pid = readAll(pidFile).trimmed().toInt();
  ASSERT_GT(pid, 0);
  EXPECT_NE(::kill(pid, 0), 0) << "child still exists (not reaped or still running)";
}

TEST(ManualScheduler, TimersFireInDueOrderOnlyWhenTimeAdvances) {
  platform::fake::ScopedManualScheduler guard;
  auto& s = guard.scheduler;
  std::vector<std::string> seen;
  s.after(200ms, [&] { seen.push_back("b"); });
  s.after(100ms, [&] { seen.push_back("a"); });
  const auto tick = s.every(150ms, [&] { seen.push_back("t"); });
  const auto dropped = s.after(50ms, [&] { seen.push_back("never"); });
  s.cancel(dropped);
  platform::onMain([&] { seen.push_back("posted"); });
  EXPECT_TRUE(seen.empty());
  s.advance(320ms);
  EXPECT_EQ(seen, (std::vector<std::string>{"posted", "a", "t", "b", "t"}));
  EXPECT_EQ(s.now(), 320ms);
  s.cancel(tick);
  EXPECT_EQ(s.pendingTimers(), 0u);
}

TEST(QtScheduler, TimersRunOnTheEventLoopAndPendingOnesGoWithTheApplication) {
  auto& s = platform::Scheduler::shared();
  auto timers = [] { return QCoreApplication::instance()->findChildren<QTimer*>(Qt::FindDirectChildrenOnly).size(); };
  const auto before = timers();
  auto held = std::make_shared<int>(0);
  const platform::TimerId pending = s.after(1h, [held] {});
  EXPECT_EQ(timers(), before + 1) << "a timer still pending at quit is the application object's, and goes with it";

  std::vector<int> fired;
  s.after(20ms, [&] { fired.push_back(2); });
  s.after(1ms, [&] { fired.push_back(1); });
  EXPECT_TRUE(testsupport::spinUntil([&] { return fired.size() == 2; }, 5000));
  EXPECT_EQ(fired, (std::vector<int>{1, 2}));

  s.cancel(pending);
  s.cancel(pending);  // twice does nothing
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(held.use_count(), 1) << "a cancelled timer lets go of its callback";
  EXPECT_EQ(timers(), before);
}

// Qt's raster engine hands the fills of a large paint to its global pool and
// the painting thread waits for them. With every thread of our work pool held
// by our own jobs, a paint on the main thread still ends, while they are held.
TEST(WorkPool, APaintEndsWhileOurJobsHoldEveryWorkThread) {
  static constexpr auto kHold = 20s;  // a paint that waited for the jobs ends after this
  QThreadPool& work = platform::workPool();
  const int jobs = std::max(work.maxThreadCount(), QThreadPool::globalInstance()->maxThreadCount());
  std::promise<void> release;
  const std::shared_future<void> held = release.get_future().share();
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  for (int i = 0; i < jobs; ++i)
    work.start([held, &started, &ended] {
      ++started;
      held.wait_for(kHold);
      ++ended;
    });
  ASSERT_TRUE(testsupport::spinUntil([&] { return started.load() >= std::min(jobs, work.maxThreadCount()); }, 5000));

  QImage picture(640, 640, QImage::Format_ARGB32_Premultiplied);
  picture.fill(Qt::white);
  {
    QPainter p(&picture);
    p.fillRect(picture.rect(), QColor(0, 0, 255, 128));  // translucent: blended span by span
  }
  EXPECT_EQ(ended.load(), 0) << "the paint waited until our jobs let go of the threads";
  EXPECT_NEAR(picture.pixelColor(320, 600).red(), 127, 1);

  release.set_value();
  EXPECT_TRUE(work.waitForDone(5000));
  EXPECT_EQ(ended.load(), jobs);
}
