#pragma once

#include <QImage>
#include <QPlainTextEdit>
#include <QString>
#include <QStringList>

#include <functional>
#include <vector>

// The note's text: plain text with undo, a placeholder that teaches the keys,
// and pictures pasted from the clipboard, each kept and named in the text by
// a numbered marker ("[image 1]").
class NoteTextView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit NoteTextView(QWidget* parent = nullptr);

  static constexpr int kMaxPictures = 4;
  static const QString kPlaceholder;
  static const QString kTooManyPictures;
  static QString marker(int n);

  // The pictures pasted so far, in paste order; never shortened.
  const std::vector<QImage>& pastedImages() const { return pastedImages_; }
  // Called with a message when a paste is refused.
  std::function<void(const QString&)> onPasteHint = [](const QString&) {};
  // The text's own commands: Return without Shift, and Escape.
  std::function<void()> onSubmit = [] {};
  std::function<void()> onCancelOperation = [] {};

  // Pastes from the clipboard: its text when it holds any, else a picture.
  void pasteFromClipboard();
  // What a picture paste inserts for picture n given the text before the
  // insertion point: " [image n] ", without the leading space at the start
  // or after a space or line feed.
  static QString pictureInsertion(int n, const QString& before);
  // One JPEG data URL per kept picture; empty for a picture whose marker is
  // no longer in the text or that cannot be encoded.
  QStringList pastedDataURLs() const;
  // The pasted pictures the text still names, a null picture for the others.
  std::vector<QImage> pastedPictures() const;

  QString string() const { return toPlainText(); }
  void setString(const QString& text) { setPlainText(text); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void changeEvent(QEvent* event) override;

 private:
  void pastePicture(const QImage& picture);

  std::vector<QImage> pastedImages_;
};
