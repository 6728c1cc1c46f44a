// Text recognition with Tesseract's English model, word by word. The
// recognizer's library is opened at the first reading rather than at launch:
// with what it pulls in (image formats, archives, a web client) it is dozens
// of shared libraries that a start would otherwise load for nothing.
#include "platform/linux/LinuxServices.h"
#include "platform/LateLibraries.h"

#include <tesseract/capi.h>
#include <tesseract/version.h>

#include <dlfcn.h>

#include <memory>

namespace platform::linux_x11 {

namespace {

// Screen text is small for a recognizer trained on scanned pages; pictures
// narrower than this are enlarged twice before reading.
constexpr int kEnlargeBelowWidth = 1600;
constexpr int kScreenDpi = 144;

#define OSTREVIN_TESS_STRINGIFY2(x) #x
#define OSTREVIN_TESS_STRINGIFY(x) OSTREVIN_TESS_STRINGIFY2(x)
constexpr const char* kTesseractLibrary = "libtesseract.so." OSTREVIN_TESS_STRINGIFY(TESSERACT_MAJOR_VERSION);
#undef OSTREVIN_TESS_STRINGIFY
#undef OSTREVIN_TESS_STRINGIFY2

#define OSTREVIN_TESS_FUNCTIONS(X)                                                                            \
  X(TessBaseAPICreate) X(TessBaseAPIDelete) X(TessBaseAPISetVariable) X(TessBaseAPIInit2)                    \
  X(TessBaseAPISetPageSegMode) X(TessBaseAPISetImage) X(TessBaseAPISetSourceResolution) X(TessBaseAPIRecognize) \
  X(TessBaseAPIGetIterator) X(TessResultIteratorGetUTF8Text) X(TessResultIteratorGetPageIteratorConst)         \
  X(TessPageIteratorBoundingBox) X(TessResultIteratorNext) X(TessResultIteratorDelete) X(TessDeleteText)       \
  X(TessBaseAPIEnd)

// The recognizer's functions, found once; all null when the library or one
// of them is missing, and then nothing is read.
struct TessFunctions {
#define OSTREVIN_TESS_POINTER(name) decltype(&::name) name = nullptr;
  OSTREVIN_TESS_FUNCTIONS(OSTREVIN_TESS_POINTER)
#undef OSTREVIN_TESS_POINTER
  // The OpenMP runtime's bound on nested teams, when the library was built
  // with OpenMP; null otherwise. At 0 no team starts: every step runs on the
  // asking thread, whatever team size the library asks for.
  void (*setTeamLevels)(int) = nullptr;
  bool ok = false;
};

// A library built with OpenMP shares each step of a reading among threads
// that wait for one another spinning: on a busy computer one of them is
// put aside and the rest wait for it, and a slide read in a second took
// over a minute. A kesp reads one small picture, so a reading keeps to the
// thread that asks. Only a runtime the library already loaded is asked.
void (*openMpTeamLevels())(int) {
  void* runtime = ::dlopen("libgomp.so.1", RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
  if (!runtime) return nullptr;
  // The runtime stays loaded with the recognizer, which holds it.
  auto* set = reinterpret_cast<void (*)(int)>(::dlsym(runtime, "omp_set_max_active_levels"));
  ::dlclose(runtime);
  return set;
}

const TessFunctions& tess() {
  static const TessFunctions found = [] {
    TessFunctions f;
    LateLibraries library{kTesseractLibrary};
#define OSTREVIN_TESS_FIND(name) f.name = reinterpret_cast<decltype(&::name)>(library.find(#name));
    OSTREVIN_TESS_FUNCTIONS(OSTREVIN_TESS_FIND)
#undef OSTREVIN_TESS_FIND
    f.ok = library.error().isEmpty();
    if (f.ok) f.setTeamLevels = openMpTeamLevels();
    return f;
  }();
  return found;
}

class TesseractText final : public TextRecognition {
 public:
  std::vector<RecognizedText> recognize(const QImage& picture) override {
    if (picture.isNull() || picture.width() < 2 || picture.height() < 2) return {};
    const TessFunctions& t = tess();
    if (!t.ok) return {};
    QImage grey = picture.width() < kEnlargeBelowWidth
                      ? picture.scaled(picture.width() * 2, picture.height() * 2, Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation)
                      : picture;
    grey = grey.convertToFormat(QImage::Format_Grayscale8);

    // One engine per call: an engine is not safe to share between threads,
    // and a kesp reads at most one slide.
    const auto deleteEngine = [&t](TessBaseAPI* api) {
      t.TessBaseAPIEnd(api);
      t.TessBaseAPIDelete(api);
    };
    // For the asking thread, before the engine starts any team.
    if (t.setTeamLevels) t.setTeamLevels(0);
    std::unique_ptr<TessBaseAPI, decltype(deleteEngine)> api(t.TessBaseAPICreate(), deleteEngine);
    if (!api) return {};
    t.TessBaseAPISetVariable(api.get(), "debug_file", "/dev/null");
    if (t.TessBaseAPIInit2(api.get(), nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return {};
    t.TessBaseAPISetPageSegMode(api.get(), tesseract::PSM_AUTO);
    t.TessBaseAPISetImage(api.get(), grey.constBits(), grey.width(), grey.height(), 1,
                          static_cast<int>(grey.bytesPerLine()));
    t.TessBaseAPISetSourceResolution(api.get(), kScreenDpi);
    std::vector<RecognizedText> out;
    if (t.TessBaseAPIRecognize(api.get(), nullptr) != 0) return out;
    const auto deleteIterator = [&t](TessResultIterator* it) { t.TessResultIteratorDelete(it); };
    std::unique_ptr<TessResultIterator, decltype(deleteIterator)> it(t.TessBaseAPIGetIterator(api.get()),
                                                                     deleteIterator);
    if (!it) return out;
    const auto deleteText = [&t](char* text) { t.TessDeleteText(text); };
    const auto level = tesseract::RIL_WORD;
    const double w = grey.width(), h = grey.height();
    do {
      std::unique_ptr<char, decltype(deleteText)> text(t.TessResultIteratorGetUTF8Text(it.get(), level), deleteText);
      int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
      if (!text || !t.TessPageIteratorBoundingBox(t.TessResultIteratorGetPageIteratorConst(it.get()), level, &x1, &y1,
                                                  &x2, &y2))
        continue;
      // Normalized with the origin at the bottom-left corner.
      out.push_back({QString::fromUtf8(text.get()), QRectF(x1 / w, 1.0 - y2 / h, (x2 - x1) / w, (y2 - y1) / h)});
    } while (t.TessResultIteratorNext(it.get(), level));
    return out;
  }
};

}  // namespace

std::unique_ptr<TextRecognition> makeTesseractText() { return std::make_unique<TesseractText>(); }

}  // namespace platform::linux_x11
