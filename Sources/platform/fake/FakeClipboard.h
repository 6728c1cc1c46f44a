#pragma once

#include "platform/Clipboard.h"

namespace platform::fake {

// A clipboard a test fills; installed as the shared one for its lifetime.
class FakeClipboard final : public Clipboard {
 public:
  FakeClipboard() { Clipboard::install(this); }
  ~FakeClipboard() override { Clipboard::install(nullptr); }
  FakeClipboard(const FakeClipboard&) = delete;
  FakeClipboard& operator=(const FakeClipboard&) = delete;

  std::optional<QString> text() override { return text_; }
  std::optional<QImage> picture() override { return picture_; }

  void set(std::optional<QString> text, std::optional<QImage> picture) {
    text_ = std::move(text);
    picture_ = std::move(picture);
  }

 private:
  std::optional<QString> text_;
  std::optional<QImage> picture_;
};

}  // namespace platform::fake
