// Slide words by text recognition: a slide drawn by the test is read back
// by the desktop's recognizer, and its words group into the slide's blocks.
#include "plugins/DeckInfo.h"

#include "platform/linux/LinuxServices.h"

#include <gtest/gtest.h>

#include <QPainter>

namespace {

// Draws a bold title and two body lines. The body lines are 5 pixels apart and the title's box
// ends 120 pixels above them, which is the difference the grouping into blocks has to see.
QImage renderedSlide() {
  QImage slide(960, 540, QImage::Format_RGB32);
  slide.fill(Qt::white);
  QPainter p(&slide);
  p.setPen(Qt::black);
  QFont title(QStringLiteral("DejaVu Sans"));
  // Sizes in pixels keep the drawing the same whatever the screen's resolution setting is.
  title.setPixelSize(56);
  title.setBold(true);
  p.setFont(title);
  p.drawText(QRectF(60, 50, 840, 80), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Quarterly Roadmap"));
  QFont body(QStringLiteral("DejaVu Sans"));
  body.setPixelSize(34);
  p.setFont(body);
  p.drawText(QRectF(60, 250, 840, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Ship the login page"));
  p.drawText(QRectF(60, 305, 840, 50), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Fix the checkout"));
  return slide;
}

TEST(DeckOcr, ARenderedSlideReadsBackAsItsBlocks) {
  const std::unique_ptr<platform::TextRecognition> tesseract = platform::linux_x11::makeTesseractText();
  // recognizedWords takes no recognizer and uses the installed one. The unique_ptr still owns it,
  // so it is uninstalled before the test ends and destroys it.
  platform::TextRecognition::install(tesseract.get());
  const std::vector<DeckWord> words = recognizedWords(renderedSlide());
  platform::TextRecognition::install(nullptr);

  QStringList found;
  for (const DeckWord& w : words) found << w.text;
  // Stops the test here if the word is missing; otherwise the search below would return end() and
  // be dereferenced.
  ASSERT_TRUE(found.contains("Roadmap")) << found.join(' ').toStdString();
  for (const DeckWord& w : words) {
    EXPECT_GE(w.rel.left(), 0);
    // The small excess over 1 allows for rounding when pixels are turned into fractions.
    EXPECT_LE(w.rel.right(), 1.0001);
    EXPECT_GE(w.rel.top(), 0);
    EXPECT_LE(w.rel.bottom(), 1.0001);
  }
  const auto roadmap = std::find_if(words.begin(), words.end(), [](const DeckWord& w) { return w.text == "Roadmap"; });
  // The title is drawn between 50 and 130 of 540 pixels, or 0.09 to 0.24 from the top. Positions
  // measured from the bottom would fail here.
  EXPECT_LT(roadmap->rel.top(), 0.25) << "the title sits at the top of the slide";

  const std::vector<DeckBlock> blocks = deckBlocks(words);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0].text, "Quarterly Roadmap");
  // Lines of one block are joined by a newline, whereas words within a line are joined by a space.
  EXPECT_EQ(blocks[1].text, "Ship the login page\nFix the checkout");
}

TEST(DeckOcr, ABlankPictureHasNoWords) {
  const std::unique_ptr<platform::TextRecognition> tesseract = platform::linux_x11::makeTesseractText();
  QImage blank(300, 200, QImage::Format_RGB32);
  blank.fill(Qt::white);
  EXPECT_TRUE(tesseract->recognize(blank).empty());
  // A null picture has no pixels to read and must give an empty result as well.
  EXPECT_TRUE(tesseract->recognize(QImage()).empty());
}

}  // namespace
