// Text recognition with Tesseract's English model, word by word.
#include "platform/linux/LinuxServices.h"

#include <tesseract/baseapi.h>
#include <tesseract/resultiterator.h>

#include <memory>

namespace platform::linux_x11 {

namespace {

// Screen text is small for a recognizer trained on scanned pages; pictures
// narrower than this are enlarged twice before reading.
constexpr int kEnlargeBelowWidth = 1600;
constexpr int kScreenDpi = 144;

class TesseractText final : public TextRecognition {
 public:
  std::vector<RecognizedText> recognize(const QImage& picture) override {
    if (picture.isNull() || picture.width() < 2 || picture.height() < 2) return {};
    QImage grey = picture.width() < kEnlargeBelowWidth
                      ? picture.scaled(picture.width() * 2, picture.height() * 2, Qt::IgnoreAspectRatio,
                                       Qt::SmoothTransformation)
                      : picture;
    grey = grey.convertToFormat(QImage::Format_Grayscale8);

    // One engine per call: an engine is not safe to share between threads,
    // and a kesp reads at most one slide.
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    api->SetVariable("debug_file", "/dev/null");
    if (api->Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY) != 0) return {};
    api->SetPageSegMode(tesseract::PSM_AUTO);
    api->SetImage(grey.constBits(), grey.width(), grey.height(), 1, static_cast<int>(grey.bytesPerLine()));
    api->SetSourceResolution(kScreenDpi);
    std::vector<RecognizedText> out;
    if (api->Recognize(nullptr) == 0) {
      std::unique_ptr<tesseract::ResultIterator> it(api->GetIterator());
      const auto level = tesseract::RIL_WORD;
      const double w = grey.width(), h = grey.height();
      if (it) do {
          std::unique_ptr<char[]> text(it->GetUTF8Text(level));
          int x1 = 0, y1 = 0, x2 = 0, y2 = 0;
          if (!text || !it->BoundingBox(level, &x1, &y1, &x2, &y2)) continue;
          // Normalized with the origin at the bottom-left corner.
          out.push_back({QString::fromUtf8(text.get()), QRectF(x1 / w, 1.0 - y2 / h, (x2 - x1) / w, (y2 - y1) / h)});
        } while (it->Next(level));
    }
    api->End();
    return out;
  }
};

}  // namespace

std::unique_ptr<TextRecognition> makeTesseractText() { return std::make_unique<TesseractText>(); }

}  // namespace platform::linux_x11
