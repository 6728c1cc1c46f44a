/*
 * Edits the note's text and ties pasted pictures to it through numbered markers. A paste, from the
 * keyboard or from Qt's own paste path, prefers text; a picture ends up in pastePicture, which
 * stores the image and inserts its marker at the cursor. The stored list only grows, and the text
 * decides later which pictures count, so deleting a marker drops its picture and undoing the
 * deletion brings it back. Return and Escape are passed to callbacks instead of being edited in.
 */
#include "notepanel/NoteTextView.h"

#include "ui/Style.h"
#include "kesp/Pictures.h"
#include "platform/Clipboard.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>

const QString NoteTextView::kPlaceholder = QStringLiteral(
    "What is wrong, or what should change?\n\n"
    "tab tags and controls   space activate   enter save   shift+enter new line   esc back");
const QString NoteTextView::kTooManyPictures = QStringLiteral("4 pictures at most in one kesp");

NoteTextView::NoteTextView(QWidget* parent) : QPlainTextEdit(parent) {
  // The placeholder covers more than the line being edited, so the first or last character needs a
  // repaint of the whole viewport.
  connect(this, &QPlainTextEdit::textChanged, this, [this] { viewport()->update(); });
}

QString NoteTextView::marker(int n) { return QStringLiteral("[image %1]").arg(n); }

// Keeps the marker apart from the word before it: after "see" picture 2 gives " [image 2] ", while
// after "see " or at the start it gives "[image 2] ".
QString NoteTextView::pictureInsertion(int n, const QString& before) {
  const bool lead = !before.isEmpty() && before.back() != QChar(' ') && before.back() != QChar('\n');
  return (lead ? QStringLiteral(" ") : QString()) + marker(n) + QStringLiteral(" ");
}

void NoteTextView::pasteFromClipboard() {
  platform::Clipboard& board = platform::Clipboard::shared();
  if (const auto text = board.text()) {
    insertPlainText(*text);
    return;
  }
  if (const auto picture = board.picture()) pastePicture(*picture);
}

void NoteTextView::pastePicture(const QImage& picture) {
  // Counts every picture pasted so far, including those whose marker was deleted, because an undo
  // can name them again.
  if (static_cast<int>(pastedImages_.size()) >= kMaxPictures) {
    onPasteHint(kTooManyPictures);
    return;
  }
  pastedImages_.push_back(picture);
  // The number is the list's size after the push, so markers start at 1 and picture n sits at
  // index n - 1.
  const int n = static_cast<int>(pastedImages_.size());
  QTextCursor cursor = textCursor();
  // insertText replaces a selection, so the text before the marker ends where the selection
  // starts, not at the caret.
  const QString before = toPlainText().left(cursor.selectionStart());
  // Inserted through the cursor like typing, as one step of its own, so
  // that one undo takes back this marker and nothing else.
  cursor.beginEditBlock();
  cursor.insertText(pictureInsertion(n, before));
  cursor.endEditBlock();
  setTextCursor(cursor);
}

// Keeps one slot per pasted picture so that positions still match marker numbers. With markers 1
// and 3 left of three, the result is the first picture, a null one and the third.
std::vector<QImage> NoteTextView::pastedPictures() const {
  const QString text = toPlainText();
  std::vector<QImage> named;
  for (std::size_t i = 0; i < pastedImages_.size(); ++i) {
    named.push_back(text.contains(marker(static_cast<int>(i) + 1)) ? pastedImages_[i] : QImage());
  }
  return named;
}

// The leading :: picks the free function; without it the name would find this member.
QStringList NoteTextView::pastedDataURLs() const { return ::pastedDataURLs(pastedPictures()); }

bool NoteTextView::canInsertFromMimeData(const QMimeData* source) const {
  return source && (source->hasText() || source->hasImage() || QPlainTextEdit::canInsertFromMimeData(source));
}

void NoteTextView::insertFromMimeData(const QMimeData* source) {
  // The desktop's own paste (a context menu, the middle button on a
  // selection) follows the same rule: text wins over a picture.
  if (!source || source->hasText()) {
    QPlainTextEdit::insertFromMimeData(source);
    return;
  }
  // A source may offer the same picture in several formats; the first one that decodes is used. If
  // none does, the base class gets the data.
  for (const QString& format : source->formats()) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    if (const auto picture = platform::decodePicture(source->data(format))) {
      pastePicture(*picture);
      return;
    }
  }
  QPlainTextEdit::insertFromMimeData(source);
}

void NoteTextView::keyPressEvent(QKeyEvent* event) {
  const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  if (isReturn) {
    if (event->modifiers() & Qt::ShiftModifier) {
      insertPlainText(QStringLiteral("\n"));
    } else {
      onSubmit();
    }
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Escape) {
    onCancelOperation();
    event->accept();
    return;
  }
  // Caught before the base class sees it, so the shortcut reads through platform::Clipboard and
  // not through Qt's own paste.
  if (event->matches(QKeySequence::Paste)) {
    pasteFromClipboard();
    event->accept();
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

void NoteTextView::changeEvent(QEvent* event) {
  QPlainTextEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) viewport()->update();
}

void NoteTextView::paintEvent(QPaintEvent* event) {
  QPlainTextEdit::paintEvent(event);
  if (!document()->isEmpty()) return;
  QPainter p(viewport());
  p.setFont(font());
  p.setPen(QColor(Theme::faint));
  const qreal margin = document()->documentMargin();
  const QPointF origin = contentOffset() + QPointF(margin, margin);
  const QFontMetricsF fm(font());
  // drawText takes a baseline, hence the ascent added to each line's top. The empty middle line of
  // the placeholder draws nothing but still moves y down.
  qreal y = origin.y();
  for (const QString& line : kPlaceholder.split('\n')) {
    p.drawText(QPointF(origin.x(), y + fm.ascent()), line);
    y += fm.lineSpacing();
  }
}
