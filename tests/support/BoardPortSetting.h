#pragma once

#include "platform/Defaults.h"

#include <QTemporaryDir>

#include <cstdlib>
#include <optional>
#include <string>

// The board's address for one test: KESP_BOARD_PORT set to `port`, with
// settings of the test's own, both restored afterwards.
class BoardPortSetting {
 public:
  explicit BoardPortSetting(int port) : defaults_(dir_.filePath(QStringLiteral("defaults.json"))) {
    if (const char* v = std::getenv("KESP_BOARD_PORT")) saved_ = v;
    ::setenv("KESP_BOARD_PORT", std::to_string(port).c_str(), 1);
    Defaults::setStandard(&defaults_);
  }
  ~BoardPortSetting() {
    Defaults::setStandard(nullptr);
    if (saved_) {
      ::setenv("KESP_BOARD_PORT", saved_->c_str(), 1);
    } else {
      ::unsetenv("KESP_BOARD_PORT");
    }
  }
  BoardPortSetting(const BoardPortSetting&) = delete;
  BoardPortSetting& operator=(const BoardPortSetting&) = delete;

 private:
  QTemporaryDir dir_;
  Defaults defaults_;
  std::optional<std::string> saved_;
};
