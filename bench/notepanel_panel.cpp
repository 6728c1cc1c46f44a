// The note panel's own costs on the offscreen platform: opening it (build,
// tag chips, layout, placement), one keystroke in a long text (the # tag
// scan), a relayout, the marked picture of a pick on a 2880 x 1800
// screenshot, and the data URLs of four large pasted pictures at save.
#include "notepanel/NotePanel.h"
#include "notepanel/PickRow.h"
#include "platform/Clipboard.h"
#include "platform/Defaults.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>

#include <cstdlib>
#include <memory>

namespace {

// Makes a Defaults file in a temporary directory the standard one for as long as it lives. Each
// benchmark declares it before its panel, so the panel is destroyed while the standard defaults
// are still set.
struct Store {
  Store() : defaults(dir.filePath("defaults.json")) { Defaults::setStandard(&defaults); }
  ~Store() { Defaults::setStandard(nullptr); }
  // Must stay above `defaults`: members are built in this order, and the file's path comes from
  // the directory. Destruction runs in reverse, so the directory goes last.
  QTemporaryDir dir;
  Defaults defaults;
};

std::vector<Project> someProjects() {
  std::vector<Project> list;
  for (int i = 0; i < 12; ++i) {
    Project p;
    p.id = QStringLiteral("project-%1").arg(i);
    p.name = p.id;
    p.tags = QStringList{"bug", "idea", "ui", "text", "question", "layout", "perf", "copy"};
    list.push_back(p);
  }
  return list;
}

void BM_OpenPanel(benchmark::State& state) {
  Store store;
  for (auto _ : state) {
    // The panel is built and destroyed inside the loop, so its teardown is timed as well.
    auto panel = std::make_unique<NotePanel>(QPointF(300, 300), "App \u00B7 Window", std::make_pair(true, true), true, false);
    panel->setProjects(someProjects(), QString("project-3"));
    benchmark::DoNotOptimize(panel->root->height());
  }
}

void BM_KeystrokeInLongText(benchmark::State& state) {
  Store store;
  NotePanel panel(QPointF(300, 300), "App", std::make_pair(true, true), false, false);
  panel.setProjects(someProjects(), QString("project-3"));
  QString text;
  // About 7,350 characters: i % 40 gives forty different numbered tags, each five times, with #ui
  // in every repeat.
  for (int i = 0; i < 200; ++i) text += QStringLiteral("word #tag%1 and (#ui) more text here ").arg(i % 40);
  panel.text->setString(text);
  panel.text->moveCursor(QTextCursor::End);
  for (auto _ : state) {
    // Nothing is taken back between rounds, so the text grows by one character per iteration.
    panel.text->insertPlainText("x");
    benchmark::DoNotOptimize(panel.tag());
  }
}

void BM_Layout(benchmark::State& state) {
  Store store;
  NotePanel panel(QPointF(300, 300), "App", std::make_pair(true, true), false, false);
  panel.setProjects(someProjects(), QString("project-3"));
  for (auto _ : state) panel.layout();
}

void BM_PickPicture(benchmark::State& state) {
  QImage shot(2880, 1800, QImage::Format_ARGB32);
  shot.fill(Qt::gray);
  Picked pick;
  pick.kind = Picked::Kind::region;
  pick.rect = QRectF(300, 200, 400, 300);
  // The last box, i = 29, spans 600 to 660 across and 442 to 462 down, still inside the picked
  // region, which ends at 700 and 500.
  for (int i = 0; i < 30; ++i) pick.itemRects.push_back(QRectF(310 + i * 10, 210 + i * 8, 60, 20));
  pick.ink = {{{100, 100}, {400, 300}, {700, 500}}};
  // The view is 1440 x 900 points against 2880 x 1800 pixels, so each point covers two pixels each
  // way.
  for (auto _ : state) benchmark::DoNotOptimize(PickRow::picture(shot, QRectF(0, 0, 1440, 900), pick));
}

void BM_PastedDataURLs(benchmark::State& state) {
  NoteTextView view;
  QImage picture(4000, 3000, QImage::Format_RGB32);
  picture.fill(QColor(30, 120, 200));
  for (int y = 0; y < picture.height(); y += 50)
    for (int x = 0; x < picture.width(); ++x) picture.setPixelColor(x, y, Qt::white);
  struct Board : platform::Clipboard {
    QImage p;
    std::optional<QString> text() override { return std::nullopt; }
    std::optional<QImage> picture() override { return p; }
  } board;
  board.p = picture;
  platform::Clipboard::install(&board);
  view.setString("");
  for (int i = 0; i < 4; ++i) view.pasteFromClipboard();
  // `board` is a local, so it is uninstalled before it goes out of scope; the timed loop needs
  // only what the view already holds.
  platform::Clipboard::install(nullptr);
  for (auto _ : state) benchmark::DoNotOptimize(view.pastedDataURLs());
}

BENCHMARK(BM_OpenPanel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KeystrokeInLongText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Layout)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PickPicture)->Unit(benchmark::kMillisecond);
// A fixed count keeps the library from calling the function again with growing counts, which would
// repeat the costly picture and paste setup.
BENCHMARK(BM_PastedDataURLs)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  // Set before QApplication is built, since that is when Qt picks its platform plugin; a value
  // from the caller wins.
  if (!std::getenv("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
