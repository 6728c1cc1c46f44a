// Posting a kesp with two 2560×1440 JPEG data URLs to the board: the time
// from request to reply over HTTP (the real ostrevin-board), and the share of
// it spent parsing the JSON, decoding the Base64 and writing the files; and,
// as the floor to compare with, writing and flushing the same decoded bytes
// alone, printed as a ratio.

#include "BenchBoard.h"
#include "BoardStore.h"
#include "BoardMedia.h"
#include "KespBody.h"

#include "BenchLoad.h"
#include "BenchTimes.h"

#include <benchmark/benchmark.h>
#include <httplib.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kStartTimeoutMs = 15000;
// The board writes its index file a few seconds after a save.
constexpr int kSavesLogWaitMs = 60000;
constexpr int kPollMs = 20;

// A screenshot-like picture: flat areas, text-like strokes and some noise,
// so that its JPEG is as large as a real one.
QByteArray screenshotJpeg(int seed) {
  QImage image(2560, 1440, QImage::Format_RGB32);
  image.fill(QColor(245, 246, 248));
  QPainter p(&image);
  QRandomGenerator rng(static_cast<quint32>(seed));
  for (int i = 0; i < 400; ++i) {
    p.fillRect(rng.bounded(2560), rng.bounded(1440), rng.bounded(400), rng.bounded(60),
               QColor(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
  }
  p.setPen(Qt::black);
  for (int y = 20; y < 1440; y += 22) p.drawText(20, y, QString("The quick brown fox jumps over the lazy dog %1 ").repeated(6).arg(y));
  p.end();
  for (int i = 0; i < 200000; ++i) {
    const int x = rng.bounded(2560), y = rng.bounded(1440);
    image.setPixel(x, y, qRgb(rng.bounded(256), rng.bounded(256), rng.bounded(256)));
  }
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "JPEG", 85);
  return jpeg;
}

const QByteArray& picture(int n) {
  static const QByteArray a = screenshotJpeg(1), b = screenshotJpeg(2);
  return n == 1 ? a : b;
}

const QByteArray& kespBody() {
  static const QByteArray body = [] {
    const QByteArray& a = picture(1);
    const QByteArray& b = picture(2);
    QJsonObject o{{"text", "The save button does nothing\nIt should save the draft"},
                  {"screen", "Firefox"},
                  {"area", "Editor"},
                  {"url", "http://localhost:3000/edit"},
                  {"element", "button \"Save\""},
                  {"context", QJsonObject{{"bundleId", "org.mozilla.firefox"}}},
                  {"image", "data:image/jpeg;base64," + QString::fromLatin1(a.toBase64())},
                  {"imageFull", "data:image/jpeg;base64," + QString::fromLatin1(b.toBase64())}};
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
  }();
  return body;
}


// Each save carries a new picture, as each kesp does: the middle of every
// data URL in `body` is given save `n`'s own Base64 letters, in place, so
// the body's size and memory stay as they are.
void newPictures(std::string& body, int n) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t at = body.find("base64,"); at != std::string::npos; at = body.find("base64,", at + 1)) {
    const size_t end = body.find('"', at);
    if (end == std::string::npos) break;
    size_t mid = at + 7 + (end - at - 7) / 2;
    for (int i = 0; i < 8; ++i) body[mid + static_cast<size_t>(i)] = kLetters[(static_cast<unsigned>(n) >> (i * 4)) % 64];
  }
}

// A board program on a scratch data folder with the project "project", and
// a client to post to it.
struct PostingBoard {
  QTemporaryDir dir;
  std::unique_ptr<BenchBoard> board;
  std::unique_ptr<httplib::Client> client;

  // False, with the reason given to the benchmark, when there is no board.
  bool start(benchmark::State& state) {
    if (!QFileInfo::exists(OSTREVIN_BUNDLE_DIR "/resources/ostrevin-board")) {
      state.SkipWithError("build the ostrevin-board target first");
      return false;
    }
    board = std::make_unique<BenchBoard>(dir.path() + "/data", kStartTimeoutMs);
    if (!board->port()) {
      state.SkipWithError("the board did not start");
      return false;
    }
    client = std::make_unique<httplib::Client>("127.0.0.1", board->port());
    client->set_read_timeout(std::chrono::seconds(90));
    client->set_write_timeout(std::chrono::seconds(90));
    const QString folder = dir.path() + "/project";
    QDir().mkpath(folder);
    client->Post("/__notes/projects/add", QJsonDocument(QJsonObject{{"path", folder}}).toJson().toStdString(),
                 "application/json");
    // The project as a board that has run a while keeps it: its index file
    // written once after a first save, so that each save timed also names
    // itself in the log of saves since that file, as every save then does.
    const auto first = client->Post("/__notes/p/project/", R"({"text":"The first kesp of the project"})", "application/json");
    if (!first || first->status != 200) {
      state.SkipWithError("the first save failed");
      return false;
    }
    QElapsedTimer waited;
    waited.start();
    while (!QFileInfo::exists(folder + "/notes/.board-saves") && waited.elapsed() < kSavesLogWaitMs)
      QThread::msleep(kPollMs);
    if (!QFileInfo::exists(folder + "/notes/.board-saves")) {
      state.SkipWithError("the board did not write its index file after a save");
      return false;
    }
    return true;
  }
};

void BM_PostKespOverHttp(benchmark::State& state) {
  PostingBoard posting;
  if (!posting.start(state)) return;
  httplib::Client& client = *posting.client;
  const std::string body = kespBody().toStdString();
  for (auto _ : state) {
    auto r = client.Post("/__notes/p/project/", body, "application/json");
    if (!r || r->status != 200) state.SkipWithError("the post failed");
  }
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_PostKespOverHttp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The same work in this process, step by step, to show where the time goes.
void BM_PostKespSteps(benchmark::State& state) {
  QTemporaryDir dir;
  BoardStore store(dir.path() + "/data");
  const QString folder = dir.path() + "/project";
  QDir().mkpath(folder);
  const QString id = store.registry().addProject({folder, std::nullopt})->id;
  auto project = store.registry().project(id);
  const QByteArray& body = kespBody();
  double parse = 0, decode = 0, write = 0;
  for (auto _ : state) {
    // As the board reads a body: into a buffer of its own (the socket's
    // bytes land there), whose long data URLs stay in it and are decoded
    // where they lie.
    std::shared_ptr<char> storage = reusableBuffer(body.size());
    std::memcpy(storage.get(), body.constData(), static_cast<size_t>(body.size()));
    QElapsedTimer t;
    t.start();
    const JsonBody parsed = JsonBody::parse(QByteArray::fromRawData(storage.get(), body.size()), nullptr, storage);
    const QJsonObject object = parsed.document.object();
    parse += static_cast<double>(t.nsecsElapsed());
    t.restart();
    auto draft = readKespBody(object, parsed.dataUrls.get());
    decode += static_cast<double>(t.nsecsElapsed());
    t.restart();
    auto n = store.kesps().reserveNumber(*project);
    QJsonObject record = draft->fields;
    platform::AtomicWriteBatch files;
    for (const PendingMedia& m : draft->media)
      placeMedia(record, m, *store.kesps().writeNewMedia(*project, *n, m.label, m.data, &files));
    record.insert("id", *n);
    record.insert("status", "todo");
    store.kesps().insertKesp(*project, record, &files);
    write += static_cast<double>(t.nsecsElapsed());
  }
  const double total = parse + decode + write;
  state.counters["parse_share"] = parse / total;
  state.counters["base64_share"] = decode / total;
  state.counters["write_share"] = write / total;
  state.counters["parse_ms"] = benchmark::Counter(parse / 1e6, benchmark::Counter::kAvgIterations);
  state.counters["base64_ms"] = benchmark::Counter(decode / 1e6, benchmark::Counter::kAvgIterations);
  state.counters["write_ms"] = benchmark::Counter(write / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PostKespSteps)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// The floor: the two pictures and a record of a kesp written to new files,
// each flushed to disk, and the folder flushed once.
bool writeDecodedBytes(const QString& folder, int n) {
  static const QByteArray record(1200, 'r');
  bool ok = true;
  for (const QByteArray* bytes : {&picture(1), &picture(2), &record}) {
    const QByteArray path = QFile::encodeName(folder + QString("/%1-%2").arg(n).arg(bytes->size()));
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes->constData(), static_cast<size_t>(bytes->size())) != bytes->size() || ::fsync(fd) != 0)
      ok = false;
    if (fd >= 0) ::close(fd);
  }
  const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
  return ok;
}

void BM_WriteDecodedBytesAlone(benchmark::State& state) {
  QTemporaryDir dir;
  int n = 0;
  for (auto _ : state) {
    if (!writeDecodedBytes(dir.path(), ++n)) state.SkipWithError("cannot write");
  }
}
BENCHMARK(BM_WriteDecodedBytesAlone)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The save over HTTP and the floor in turn, one of each per iteration, so
// that both meet the same disk and the same load on a shared machine; the
// median of the pairs' ratios.
void BM_PostAndFloorInTurn(benchmark::State& state) {
  PostingBoard posting;
  if (!posting.start(state)) return;
  httplib::Client& client = *posting.client;
  const QString floorFolder = posting.dir.path() + "/floor";
  QDir().mkpath(floorFolder);
  std::string body = kespBody().toStdString();
  std::vector<double> posts, floors, ratios;
  int n = 0;
  for (auto _ : state) {
    newPictures(body, n + 1);
    QElapsedTimer t;
    t.start();
    auto r = client.Post("/__notes/p/project/", body, "application/json");
    const double post = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (!r || r->status != 200) state.SkipWithError("the post failed");
    t.restart();
    if (!writeDecodedBytes(floorFolder, ++n)) state.SkipWithError("cannot write");
    const double floor = static_cast<double>(t.nsecsElapsed()) / 1e6;
    posts.push_back(post);
    floors.push_back(floor);
    ratios.push_back(post / floor);
  }
  state.counters["post_ms"] = median(posts);
  state.counters["floor_ms"] = median(floors);
  state.counters["ratio"] = median(ratios);
}
BENCHMARK(BM_PostAndFloorInTurn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(40);

// Writing `bytes` to a new file in `folder` and flushing it and the folder.
bool writeAndFlush(const QString& folder, int n, const QByteArray& bytes) {
  const QByteArray path = QFile::encodeName(folder + QString("/%1").arg(n));
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const bool ok = fd >= 0 && ::write(fd, bytes.constData(), static_cast<size_t>(bytes.size())) == bytes.size() &&
                  ::fsync(fd) == 0;
  if (fd >= 0) ::close(fd);
  const int dfd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ::fsync(dfd);
  ::close(dfd);
  return ok;
}

using ContentProvider = httplib::ContentProvider;

// A save of one picture in a body of `state.range(0)` MB (bytes that do not compress)
// and, in turn with it, the floor: writing and flushing the body's bytes,
// the goal's reference, and the picture's decoded bytes alone. The medians
// of the pairs' ratios.
void BM_PostSizeAndFloorInTurn(benchmark::State& state) {
  PostingBoard posting;
  if (!posting.start(state)) return;
  httplib::Client& client = *posting.client;
  const QString floorFolder = posting.dir.path() + "/floor";
  QDir().mkpath(floorFolder);
  // A picture whose body is `state.range(0)` MB: Base64 makes four bytes of three.
  QByteArray picture(static_cast<qsizetype>(state.range(0)) * 1024 * 1024 / 4 * 3, Qt::Uninitialized);
  QRandomGenerator rng(static_cast<quint32>(state.range(0)));
  rng.fillRange(reinterpret_cast<quint32*>(picture.data()), picture.size() / 4);
  const QByteArray bodyBytes =
      QJsonDocument(QJsonObject{{"text", "The save button does nothing"},
                                {"image", "data:image/jpeg;base64," + QString::fromLatin1(picture.toBase64())}})
          .toJson(QJsonDocument::Compact);
  std::string body = bodyBytes.toStdString();
  // The body goes out from where it lies, as the floor's bytes do: handed
  // a string, the client would first copy it into fresh memory, and with
  // 16 MB that copy's page faults cost more than the board's whole save.
  const ContentProvider fromBody = [&body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    return sink.write(body.data() + offset, length);
  };
  std::vector<double> posts, floors, decoded, ratios, decodedRatios;
  int n = 0;
  for (auto _ : state) {
    newPictures(body, n + 1);
    QElapsedTimer t;
    t.start();
    auto r = client.Post("/__notes/p/project/", body.size(), fromBody, "application/json");
    const double post = static_cast<double>(t.nsecsElapsed()) / 1e6;
    if (!r || r->status != 200) state.SkipWithError("the post failed");
    t.restart();
    if (!writeAndFlush(floorFolder, ++n, bodyBytes)) state.SkipWithError("cannot write");
    const double floor = static_cast<double>(t.nsecsElapsed()) / 1e6;
    t.restart();
    if (!writeAndFlush(floorFolder, ++n, picture)) state.SkipWithError("cannot write");
    const double alone = static_cast<double>(t.nsecsElapsed()) / 1e6;
    posts.push_back(post);
    floors.push_back(floor);
    decoded.push_back(alone);
    ratios.push_back(post / floor);
    decodedRatios.push_back(post / alone);
    // The floor's files go, so that the disk does not fill.
    QFile::remove(floorFolder + QString("/%1").arg(n - 1));
    QFile::remove(floorFolder + QString("/%1").arg(n));
  }
  state.counters["body_MB"] = static_cast<double>(body.size()) / 1e6;
  state.counters["post_ms"] = median(posts);
  state.counters["floor_ms"] = median(floors);
  state.counters["ratio"] = median(ratios);
  state.counters["decoded_floor_ms"] = median(decoded);
  state.counters["ratio_decoded"] = median(decodedRatios);
}
BENCHMARK(BM_PostSizeAndFloorInTurn)->Arg(1)->Arg(4)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(25);

}  // namespace

int main(int argc, char** argv) {
  // Drawing the sample screenshots needs fonts, so a GUI application on the
  // offscreen platform.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  std::printf("load average %.1f at the start\n", loadAverage());
  BenchTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double post = reporter.ms("BM_PostKespOverHttp");
  const double floor = reporter.ms("BM_WriteDecodedBytesAlone");
  const double steps = reporter.ms("BM_PostKespSteps");
  if (steps > 0 && floor > 0)
    std::printf("\nsave of the two-screenshot kesp in process (parse, decode, write): %.1f ms, writing and flushing its "
                "decoded bytes alone %.1f ms: ratio %.2f (goal at most 2)",
                steps, floor, steps / floor);
  if (post > 0 && floor > 0)
    std::printf("\nsave of the two-screenshot kesp: request to answer %.1f ms, writing and flushing its decoded bytes "
                "alone %.1f ms: ratio %.2f (goal at most 2)\n",
                post, floor, post / floor);
  if (const double ratio = reporter.counter("BM_PostAndFloorInTurn", "ratio"); ratio > 0)
    std::printf("save of the two-screenshot kesp and the floor in turn: request to answer %.1f ms, writing and flushing "
                "its decoded bytes alone %.1f ms (medians): ratio %.2f (goal at most 2)\n",
                reporter.counter("BM_PostAndFloorInTurn", "post_ms"), reporter.counter("BM_PostAndFloorInTurn", "floor_ms"),
                ratio);
  bool measured = reporter.counter("BM_PostAndFloorInTurn", "ratio") > 0;
  for (const int mb : {1, 4, 16}) {
    const std::string name = "BM_PostSizeAndFloorInTurn/" + std::to_string(mb);
    const double ratio = reporter.counter(name, "ratio");
    if (ratio <= 0) continue;
    measured = true;
    std::printf("save of a %d MB body (%.1f MB) and the floor in turn: request to answer %.1f ms, writing and "
                "flushing the body's bytes %.1f ms (medians): ratio %.2f (goal at most 2: %s); against the picture's "
                "decoded bytes alone (%.1f ms) %.2f\n",
                mb, reporter.counter(name, "body_MB"), reporter.counter(name, "post_ms"), reporter.counter(name, "floor_ms"),
                ratio, ratio <= 2 ? "met" : "NOT MET", reporter.counter(name, "decoded_floor_ms"),
                reporter.counter(name, "ratio_decoded"));
  }
  std::printf("load average %.1f at the end\n", loadAverage());
  benchmark::Shutdown();
  if (!measured) {
    std::printf("NOTHING WAS MEASURED\n");
    return 1;
  }
  return 0;
}
