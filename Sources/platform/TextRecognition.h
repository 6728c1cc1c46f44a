#pragma once

#include <QImage>
#include <QRectF>
#include <QString>

#include <vector>

namespace platform {

// One piece of text found in a picture: the text as recognized and its box
// normalized to the picture (0 to 1 on both axes) with the origin at the
// picture's bottom-left corner, as recognizers commonly report it.
struct RecognizedText {
  QString text;
  QRectF box;
};

// Reads the words of a picture at the accurate level. Blocks its caller; any
// thread. A failed or empty recognition gives no words.
class TextRecognition {
 public:
  virtual ~TextRecognition() = default;
  virtual std::vector<RecognizedText> recognize(const QImage& picture) = 0;

  static TextRecognition& shared();
  // Installs `t` (not owned); nullptr restores the empty service.
  static void install(TextRecognition* t);
};

}  // namespace platform
