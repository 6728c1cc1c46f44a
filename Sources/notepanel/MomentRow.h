#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class Box;
class MomentHead;
class QLabel;
class QPlainTextEdit;
struct TalkMoment;

// What the plain-words functions read of a talk's moment.
struct MomentWords {
  QStringList pointed;  // element descriptions, the main one first
  QStringList did;      // what the user did
  QString kind;         // "click", "drag", "ink", "start" or another word
};

// One moment of a talk in the talk strip: its time span and headline, what
// was done, and the words said, which the user may correct in place.
// Its static functions put moments and pointed elements in plain words, for
// the strip and the picked-element row; they depend on their argument alone.
class MomentRow : public QWidget {
  Q_OBJECT

 public:
  // `index` is the moment's place in its talk (the strip knows it already).
  MomentRow(int index, const TalkMoment& moment, QWidget* parent = nullptr);

  std::function<void(const QString&)> onEdit = [](const QString&) {};
  std::function<void()> onResize = [] {};
  MomentHead* head = nullptr;
  QLabel* sub = nullptr;
  Box* wordsWrap = nullptr;
  QPlainTextEdit* words = nullptr;
  const bool hasWords;
  bool hoveringWords() const { return hoveringWords_; }
  bool editingWords() const { return editingWords_; }

  // Places the parts `width` wide and gives the row's height.
  int layout(int width);

  static MomentWords wordsOf(const TalkMoment& moment);
  // The head's words as one line: "0:01–0:04   Clicked button Save".
  QString headText() const;
  // The moment as a short phrase ("Clicked button Save +1 more").
  static QString plain(const MomentWords& moment);
  // The plain words, or nothing when they only say that something happened
  // ("Drew on the screen", "Said", …), with or without a count.
  static std::optional<QString> usefulHeadline(const MomentWords& moment);
  // An element description without coordinates and page paths, its role
  // (as the platform layer names it, "AXButton") in plain words.
  static QString plainName(const QString& description);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void updateWordsStyle();
  QString subWhole_;  // `sub` shows it cut to the row's width
  bool hoveringWords_ = false;
  bool editingWords_ = false;
};

// A moment row's head: its time span in the monospaced font, then the
// headline in the panel's font, cut at the end.
class MomentHead : public QWidget {
  Q_OBJECT

 public:
  MomentHead(QString span, std::optional<QString> headline, QWidget* parent = nullptr);
  const QString span;
  const std::optional<QString> headline;
  static QFont spanFont();
  static QFont headlineFont();

 protected:
  void paintEvent(QPaintEvent* event) override;
};
