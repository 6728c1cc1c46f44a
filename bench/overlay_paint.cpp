// The overlay panel's first paint where no compositing manager runs: the
// picture of the screen taken at the tap with the veil over it, 1920x1080,
// into a 24-bit backing store as the X11 panel has. Measured as the panel
// paints it (`paintOverlay`) against the painter drawing the picture and then
// filling the veil, the two passes over the screen-sized memory it replaces.
// Both give the same pixels (a test holds that); the paint is part of every
// tap's way to its first frame (goal: the whole tap within 16.7 ms).
//
// Printed: the median of each over alternating rounds, their ratio and the
// processor time per paint, with the load average beside them.
//
// Usage: bench_overlay_paint [rounds (200)]

#include "overlay/OverlayPaint.h"

#include "BenchLoad.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double processMs() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double wallMs() {
  timespec t{};
  ::clock_gettime(CLOCK_MONOTONIC, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const QSize size(1920, 1080);
  const QRectF view(QPointF(0, 0), QSizeF(size));

  QImage picture(size, QImage::Format_RGB32);
  std::uint32_t seed = 1;
  for (int y = 0; y < size.height(); ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(picture.scanLine(y));
    for (int x = 0; x < size.width(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = 0xff000000u | (seed >> 8);
    }
  }
  QImage store(size, QImage::Format_RGB32);
  store.fill(Qt::black);
  const OverlayScene scene;  // the veil alone: the first frame before any hover

  const auto twoPasses = [&] {
    QPainter p(&store);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(view, picture);
    p.fillRect(view, QColor(0, 0, 0, 15));
  };
  const auto panel = [&] {
    QPainter p(&store);
    paintOverlay(p, scene, ScreenMap{}, view.size(), picture);
  };
  std::vector<double> twoWall, twoCpu, panelWall, panelCpu;
  for (int i = 0; i < rounds; ++i) {
    for (int which = 0; which < 2; ++which) {
      const bool first = (i + which) % 2 == 0;
      const double w = wallMs(), c = processMs();
      if (first) {
        twoPasses();
      } else {
        panel();
      }
      (first ? twoWall : panelWall).push_back(wallMs() - w);
      (first ? twoCpu : panelCpu).push_back(processMs() - c);
    }
  }
  std::printf("overlay panel paint, 1920x1080 picture with the veil, %d rounds each (load %.2f)\n", rounds, loadAverage());
  std::printf("  painter, picture then veil:  median %.3f ms (processor %.3f ms)\n", median(twoWall), median(twoCpu));
  std::printf("  panel's paint (one pass):    median %.3f ms (processor %.3f ms)\n", median(panelWall), median(panelCpu));
  std::printf("  ratio panel / two passes: %.2f (processor %.2f) (load %.2f)\n", median(panelWall) / median(twoWall),
              median(panelCpu) / median(twoCpu), loadAverage());
  return 0;
}
