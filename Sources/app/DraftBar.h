#pragma once

#include <QImage>
#include <QString>

#include <functional>
#include <optional>

class QWidget;

// The offer of a kesp the board did not take: its picture, its first line,
// "Send again" and "Drop". It stays until the person answers or closes it,
// since the kesp is kept either way.
namespace DraftBar {

constexpr int kHeight = 56;
constexpr int kThumbHeight = 40;
extern const QString kSendAgain;
extern const QString kDrop;

// "Not saved yet: “Button overlaps”", with " (and 2 more)" when more are kept.
QString title(const QString& headline, int more);

struct Actions {
  std::function<void()> send;
  std::function<void()> drop;
  // The bar went (an answer, or closed with ×).
  std::function<void()> closed;
};

// The bar's window, shown near the bottom of the screen under the pointer,
// without taking the focus.
QWidget* show(const QString& text, const std::optional<QImage>& picture, Actions actions);

}  // namespace DraftBar
