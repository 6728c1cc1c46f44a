// The before-and-after alignment against OpenCV's matchTemplate
// (TM_CCOEFF_NORMED) run over the same template widths, on pairs this
// program makes from a real screenshot of a desktop it starts itself
// (Xvfb, openbox, an xterm, a zenity dialog and a few X clients): crops,
// crops drawn at 0.5x to 2x, crops whose content shifted in part, crops
// with a changed region, a window's own content at the screen's scale and at
// twice its density, and proofs that hold the screenshot, each with its true
// place known.
//
// Prints, in one run, each pair (its true place and scale, how far each
// search placed it, our score), the fraction of pairs found within 2 pixels by each,
// and the time of one `make` per pair against OpenCV's search, as ratios;
// then the same against OpenCV searched coarse to fine, the stronger
// reference. Goals: at least 90 % of the pairs within 2 pixels, at most the
// coarse-to-fine reference's time.
//
// OpenCV is a benchmark-only dependency; ostrevin never links it.

#include "BenchLoad.h"
#include "compare/Compare.h"
#include "compare/CompareMake.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kToolTimeoutMs = 15000;
constexpr double kWithin = 2.0;  // pixels
constexpr int kScreenW = 1280, kScreenH = 800;
// The search's own sizes: widths from 0.1 of the big picture up, 3.5 % apart,
// on a plane at most 720 pixels wide.
constexpr double kSmallest = 0.1;
constexpr int kPlaneWidth = 720;
constexpr int kCoarseWidth = 140;

struct Pair {
  const char* kind;
  QImage big, small;
  QRectF truth;  // where small lies in big, in big's pixels
  // The proof is the big picture and holds the screenshot, the small one;
  // otherwise the screenshot is the big picture and the proof the small one.
  bool proofHoldsShot = false;
};

// --- The desktop --------------------------------------------------------------------------

class Child {
 public:
  Child(const QString& program, const QStringList& args, const QString& display) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (!display.isEmpty()) env.insert(QStringLiteral("DISPLAY"), display);
    p.setProcessEnvironment(env);
    p.setStandardErrorFile(QProcess::nullDevice());
    p.setChildProcessModifier([] {
      ::setsid();
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    p.start(program, args);
    p.waitForStarted(kStartTimeoutMs);
  }
  ~Child() {
    if (p.state() == QProcess::NotRunning) return;
    ::kill(-static_cast<pid_t>(p.processId()), SIGTERM);
    if (!p.waitForFinished(kStartTimeoutMs)) {
      ::kill(-static_cast<pid_t>(p.processId()), SIGKILL);
      p.waitForFinished(kStartTimeoutMs);
    }
  }
  QProcess p;
};

// A screenshot of a private desktop, or nothing when it cannot be made.
QImage desktopShot() {
  if (QStandardPaths::findExecutable(QStringLiteral("Xvfb")).isEmpty() ||
      QStandardPaths::findExecutable(QStringLiteral("import")).isEmpty())
    return {};
  auto xvfb = std::make_unique<Child>(
      QStringLiteral("Xvfb"),
      QStringList{"-displayfd", "1", "-screen", "0", QStringLiteral("%1x%2x24").arg(kScreenW).arg(kScreenH), "-nolisten",
                  "tcp", "-noreset"},
      QString());
  if (!xvfb->p.waitForReadyRead(kStartTimeoutMs)) return {};
  const QString display = QStringLiteral(":") + QString::fromLatin1(xvfb->p.readLine().trimmed());
  std::vector<std::unique_ptr<Child>> apps;
  apps.push_back(std::make_unique<Child>(QStringLiteral("openbox"), QStringList{}, display));
  apps.push_back(std::make_unique<Child>(
      QStringLiteral("xterm"),
      QStringList{"-geometry", "100x40+10+10", "-e",
                  "sh -c 'ls -la /usr/bin | head -60; uname -a; df -h; sleep 60'"},
      display));
  apps.push_back(std::make_unique<Child>(
      QStringLiteral("xterm"),
      QStringList{"-geometry", "70x24+660+380", "-bg", "navy", "-fg", "yellow", "-e",
                  "sh -c 'cat /etc/os-release; ls /usr/share | head -30; sleep 60'"},
      display));
  apps.push_back(std::make_unique<Child>(
      QStringLiteral("zenity"),
      QStringList{"--question", "--title=Save changes?", "--text=The document has unsaved changes.\nSave them first?"},
      display));
  for (const char* x : {"xclock", "xlogo", "xeyes"})
    if (!QStandardPaths::findExecutable(QString::fromLatin1(x)).isEmpty())
      apps.push_back(std::make_unique<Child>(QString::fromLatin1(x), QStringList{}, display));
  // The clients draw within a moment; wait until the screen stops changing.
  QImage last;
  for (int i = 0; i < 20; ++i) {
    QProcess shot;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    shot.setProcessEnvironment(env);
    shot.start(QStringLiteral("import"), {"-window", "root", "png:-"});
    if (!shot.waitForFinished(kToolTimeoutMs)) return {};
    QImage image = QImage::fromData(shot.readAllStandardOutput(), "PNG");
    if (i >= 3 && !image.isNull() && image == last) return image.convertToFormat(QImage::Format_RGB32);
    last = image;
    QThread::msleep(250);
  }
  return last.convertToFormat(QImage::Format_RGB32);
}

// --- The pairs ----------------------------------------------------------------------------

std::vector<Pair> makePairs(const QImage& screen) {
  std::vector<Pair> pairs;
  const int W = screen.width(), H = screen.height();
  // Areas across the screen: windows, parts of windows, dialogs.
  const std::vector<QRect> areas = {
      {20, 20, 620, 420}, {300, 120, 400, 260}, {660, 380, 560, 360}, {100, 400, 500, 300}, {480, 200, 600, 400},
      {40, 500, 360, 240}, {700, 40, 520, 320},  {200, 60, 800, 520},
  };
  const double scales[] = {0.5, 0.75, 1.0, 1.5, 2.0};
  int n = 0;
  for (const QRect& a : areas) {
    const QRect area = a.intersected(QRect(0, 0, W, H));
    const double s = scales[n++ % 5];
    const QImage crop = screen.copy(area);
    pairs.push_back({"crop", screen, crop, QRectF(area)});
    pairs.push_back({"scaled", screen,
                     crop.scaled(std::lround(area.width() * s), std::lround(area.height() * s), Qt::IgnoreAspectRatio,
                                 Qt::SmoothTransformation),
                     QRectF(area)});
    // Part of the content moved a few pixels, as a fix that nudges a control.
    QImage shifted = crop;
    {
      QPainter p(&shifted);
      const QRect band(area.width() / 4, area.height() / 3, area.width() / 3, area.height() / 5);
      p.drawImage(band.topLeft() + QPoint(6, 4), crop.copy(band));
    }
    pairs.push_back({"shifted", screen, shifted, QRectF(area)});
    // A changed region: a fifth of the picture shows something else.
    QImage changed = crop;
    {
      QPainter p(&changed);
      const QRect box(area.width() / 2, area.height() / 2, area.width() * 2 / 5, area.height() / 2);
      p.fillRect(box, QColor(235, 235, 240));
      p.setPen(Qt::black);
      p.drawText(box.adjusted(8, 8, -8, -8), Qt::TextWordWrap, QStringLiteral("Saved. The change is in place now."));
    }
    pairs.push_back({"changed", screen, changed, QRectF(area)});
    // The same area within a window-sized before picture at most 720 wide.
    const QRect window = QRect(std::max(0, area.x() - 60), std::max(0, area.y() - 40), 720, 480).intersected(QRect(0, 0, W, H));
    if (window.contains(area))
      pairs.push_back({"in window", screen.copy(window), crop, QRectF(area.translated(-window.topLeft()))});
  }
  // An agent's proof that is a window's own content, at the screen's scale:
  // most of the screenshot, or a part of it, without the desktop around it.
  const QRect windows[] = {{40, 0, 1200, 800}, {0, 30, 1180, 740}, {64, 48, 960, 640}, {10, 10, 400, 300}};
  for (const QRect& w : windows) {
    const QRect area = w.intersected(QRect(0, 0, W, H));
    pairs.push_back({"window", screen, screen.copy(area), QRectF(area)});
  }
  // A window's own content taken on a screen of twice the density, as an
  // agent on another computer shows it.
  const QRect denser[] = {{10, 10, 400, 300}, {660, 380, 560, 360}};
  for (const QRect& w : denser) {
    const QRect area = w.intersected(QRect(0, 0, W, H));
    pairs.push_back({"window 2x", screen,
                     screen.copy(area).scaled(area.width() * 2, area.height() * 2, Qt::IgnoreAspectRatio,
                                              Qt::SmoothTransformation),
                     QRectF(area)});
  }
  // A proof that holds more than the screenshot, at its scale: the whole
  // screen against a screenshot of a window or an area on it.
  const QRect shots[] = {{100, 60, 1000, 640}, {0, 0, 1100, 700}, {300, 200, 700, 500}, {660, 380, 560, 360}};
  for (const QRect& s : shots) {
    const QRect area = s.intersected(QRect(0, 0, W, H));
    pairs.push_back({"superset", screen, screen.copy(area), QRectF(area), true});
  }
  return pairs;
}

// --- The two searches ---------------------------------------------------------------------

cv::Mat greyMat(const QImage& image) {
  const QImage g = image.convertToFormat(QImage::Format_Grayscale8);
  cv::Mat m(g.height(), g.width(), CV_8UC1);
  for (int y = 0; y < g.height(); ++y) std::memcpy(m.ptr(y), g.constScanLine(y), static_cast<size_t>(g.width()));
  return m;
}

// OpenCV: the big picture on a plane at most 720 wide, the small one drawn
// at every width the alignment tries, the best TM_CCOEFF_NORMED place.
QRectF openCvSearch(const cv::Mat& big, const cv::Mat& small) {
  const int fw = std::min(big.cols, kPlaneWidth);
  const double k = static_cast<double>(fw) / big.cols;
  cv::Mat plane;
  cv::resize(big, plane, cv::Size(fw, std::max(1, static_cast<int>(std::lround(big.rows * k)))), 0, 0, cv::INTER_AREA);
  const double a = static_cast<double>(small.cols) / std::max(1, small.rows);
  double best = -2;
  QRectF found;
  const double last = std::min<double>(plane.cols, a * plane.rows) + 0.5;
  for (double w = std::max(kSmallest * plane.cols, 8.0); w <= last; w *= Compare::kCoarseStep) {
    const int tw = static_cast<int>(std::lround(w)), th = static_cast<int>(std::lround(w / a));
    if (tw < 6 || th < 4 || tw > plane.cols || th > plane.rows) continue;
    cv::Mat t, result;
    cv::resize(small, t, cv::Size(tw, th), 0, 0, tw < small.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::matchTemplate(plane, t, result, cv::TM_CCOEFF_NORMED);
    double maxVal = 0;
    cv::Point at;
    cv::minMaxLoc(result, nullptr, &maxVal, nullptr, &at);
    if (maxVal > best) {
      best = maxVal;
      found = QRectF(at.x / k, at.y / k, tw / k, th / k);
    }
  }
  return found;
}

// OpenCV coarse to fine, the stronger reference: every width on a plane 140
// wide, then the best width's neighbours (0.965x to 1.035x) a few pixels
// around its place on the plane at most 720 wide.
QRectF openCvCoarseToFine(const cv::Mat& big, const cv::Mat& small) {
  const auto plane = [&](int w) {
    cv::Mat m;
    cv::resize(big, m, cv::Size(w, std::max(1, static_cast<int>(std::lround(big.rows * double(w) / big.cols)))), 0, 0,
               cv::INTER_AREA);
    return m;
  };
  const auto drawn = [&](int tw, int th) {
    cv::Mat t;
    cv::resize(small, t, cv::Size(tw, th), 0, 0, tw < small.cols ? cv::INTER_AREA : cv::INTER_LINEAR);
    return t;
  };
  const double a = static_cast<double>(small.cols) / std::max(1, small.rows);
  const int cw = std::min(big.cols, kCoarseWidth);
  const cv::Mat coarse = plane(cw);
  double best = -2, bestW = 0;
  cv::Point at;
  const double last = std::min<double>(coarse.cols, a * coarse.rows) + 0.5;
  for (double w = std::max(kSmallest * coarse.cols, 8.0); w <= last; w *= Compare::kCoarseStep) {
    const int tw = static_cast<int>(std::lround(w)), th = static_cast<int>(std::lround(w / a));
    if (tw < 6 || th < 4 || tw > coarse.cols || th > coarse.rows) continue;
    cv::Mat result;
    cv::matchTemplate(coarse, drawn(tw, th), result, cv::TM_CCOEFF_NORMED);
    double v = 0;
    cv::Point p;
    cv::minMaxLoc(result, nullptr, &v, nullptr, &p);
    if (v > best) best = v, bestW = w, at = p;
  }
  if (best <= -2) return {};
  const int fw = std::min(big.cols, kPlaneWidth);
  const cv::Mat fine = plane(fw);
  const double u = double(fw) / cw;
  const int reach = static_cast<int>(std::ceil(1.5 * u)) + 1;
  double fineBest = -2;
  QRectF found(at.x / (double(cw) / big.cols), at.y / (double(cw) / big.cols), bestW * big.cols / cw,
               bestW / a * big.cols / cw);
  for (double f = 0.965; f < 1.0351; f += 0.007) {
    const int tw = static_cast<int>(std::lround(bestW * u * f)), th = static_cast<int>(std::lround(bestW * u * f / a));
    const int x0 = std::max(0, static_cast<int>(at.x * u) - reach), y0 = std::max(0, static_cast<int>(at.y * u) - reach);
    const int x1 = std::min(fine.cols, static_cast<int>(at.x * u) + reach + tw);
    const int y1 = std::min(fine.rows, static_cast<int>(at.y * u) + reach + th);
    if (tw < 6 || th < 4 || x1 - x0 < tw || y1 - y0 < th) continue;
    cv::Mat result;
    cv::matchTemplate(fine(cv::Rect(x0, y0, x1 - x0, y1 - y0)), drawn(tw, th), result, cv::TM_CCOEFF_NORMED);
    double v = 0;
    cv::Point p;
    cv::minMaxLoc(result, nullptr, &v, nullptr, &p);
    if (v > fineBest) {
      fineBest = v;
      const double k = double(fw) / big.cols;
      found = QRectF((x0 + p.x) / k, (y0 + p.y) / k, tw / k, th / k);
    }
  }
  return found;
}

bool within(const QRectF& r, const QRectF& truth) {
  return std::abs(r.x() - truth.x()) <= kWithin && std::abs(r.y() - truth.y()) <= kWithin;
}

double seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

int main(int argc, char** argv) {
  // The pictures are drawn off screen; the desktop is only photographed.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);
  QImage screen = desktopShot();
  const char* source = "a screenshot of an Xvfb desktop";
  if (screen.isNull()) {
    std::fprintf(stderr, "no desktop could be captured; the benchmark needs Xvfb and ImageMagick's import\n");
    return 1;
  }
  const std::vector<Pair> pairs = makePairs(screen);
  std::printf("pairs: %zu from %s (%dx%d); OpenCV %s, %d threads; load average %.2f\n", pairs.size(), source,
              screen.width(), screen.height(), CV_VERSION, cv::getNumThreads(), loadAverage());

  int oursWithin = 0, cvWithin = 0, c2fWithin = 0;
  double oursTime = 0, cvTime = 0, c2fTime = 0;
  for (const Pair& pair : pairs) {
    // Ours: where the small picture lies (the search `make` starts with), and
    // one whole `make` for the time.
    const auto t0 = std::chrono::steady_clock::now();
    const Compare::Made made = pair.proofHoldsShot ? Compare::make(pair.small, std::nullopt, pair.big, {})
                                                   : Compare::make(pair.big, std::nullopt, pair.small, {});
    const auto t1 = std::chrono::steady_clock::now();
    const auto match = Compare::find(Compare::picture(pair.small), Compare::picture(pair.big));
    const QRectF ours = match ? QRectF(match->rect.x, match->rect.y, match->rect.width, match->rect.height) : QRectF();
    // Each reference starts from the same pictures as `make`, so its grey
    // conversion is timed as ours is.
    const auto t2 = std::chrono::steady_clock::now();
    const QRectF theirs = openCvSearch(greyMat(pair.big), greyMat(pair.small));
    const auto t3 = std::chrono::steady_clock::now();
    const QRectF stepped = openCvCoarseToFine(greyMat(pair.big), greyMat(pair.small));
    const auto t4 = std::chrono::steady_clock::now();
    oursTime += seconds(t1 - t0);
    cvTime += seconds(t3 - t2);
    c2fTime += seconds(t4 - t3);
    const bool a = match && within(ours, pair.truth), b = within(theirs, pair.truth), c = within(stepped, pair.truth);
    oursWithin += a;
    cvWithin += b;
    c2fWithin += c;
    std::printf("  %-9s %4dx%-4d in %4dx%-4d at (%4.0f, %3.0f) scale %.2f  ours %s (%.0f, %.0f) score %.3f %5.1f ms"
                "  opencv %s (%.0f, %.0f) %6.1f ms  coarse-to-fine %s (%.0f, %.0f) %6.1f ms%s\n",
                pair.kind, pair.small.width(), pair.small.height(), pair.big.width(), pair.big.height(), pair.truth.x(),
                pair.truth.y(), pair.small.width() / pair.truth.width(), a ? "ok  " : "MISS", ours.x() - pair.truth.x(),
                ours.y() - pair.truth.y(), match ? match->score : 0.0f, seconds(t1 - t0) * 1e3,
                b ? "ok  " : "MISS", theirs.x() - pair.truth.x(), theirs.y() - pair.truth.y(), seconds(t3 - t2) * 1e3,
                c ? "ok  " : "MISS", stepped.x() - pair.truth.x(), stepped.y() - pair.truth.y(),
                seconds(t4 - t3) * 1e3, made.aligned ? "" : "  (make: not aligned)");
  }
  const double n = static_cast<double>(pairs.size());
  std::printf("accuracy within %.0f px: ours %.3f, OpenCV %.3f, ratio %.3f (goal >= 1)\n", kWithin, oursWithin / n,
              cvWithin / n, cvWithin ? static_cast<double>(oursWithin) / cvWithin : 0.0);
  std::printf("time per pair: ours %.1f ms (one make), OpenCV %.1f ms, ratio %.3f (goal <= 1)\n", oursTime / n * 1e3,
              cvTime / n * 1e3, oursTime / cvTime);
  std::printf("against OpenCV coarse to fine: accuracy ours %.3f, theirs %.3f (goal: ours >= 0.9); time ours %.1f ms, "
              "theirs %.1f ms, ratio %.3f (goal <= 1)\n",
              oursWithin / n, c2fWithin / n, oursTime / n * 1e3, c2fTime / n * 1e3, oursTime / c2fTime);
  std::printf("goals: accuracy >= 0.9: %s; time <= coarse to fine's: %s; load average %.2f\n",
              oursWithin / n >= 0.9 ? "met" : "not met", oursTime <= c2fTime ? "met" : "not met", loadAverage());
  return 0;
}
