#pragma once

#include "ui/StyleControls.h"
#include "boardhost/Report.h"

#include <QPointer>

#include <QPlainTextEdit>

// The fold-out box of the note panel that shows what a report sends besides
// the kesp: the version line and the log lines, before anything is saved.
// Closed it is one header row; a click opens the whole text, scrolled to the
// newest line.
class ReportArea : public Control {
  Q_OBJECT

 public:
  static constexpr int kHeaderHeight = 28;
  static constexpr int kOpenHeight = 184;
  static constexpr int kTextHeight = 150;
  static const QString kTitle;
  static const QString kEmptyLog;

  ReportArea(KespReport::Info info, qreal width, QWidget* parent = nullptr);

  const KespReport::Info info;
  bool open() const { return open_; }
  // Called after every fold or unfold, so that the host can lay out again.
  std::function<void()> onToggle = [] {};

  QString axTitle() const override { return kTitle; }
  QString summary() const { return summaryOf(info); }
  // The open text's widget while open.
  QPlainTextEdit* body() const { return body_; }

  // The header's summary: the version line, and that the log tail goes with it.
  static QString summaryOf(const KespReport::Info& info);
  // The open text: the version line, then the log lines (or that the log is
  // empty), then the note on what is masked.
  static QString textOf(const KespReport::Info& info);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();

  qreal width_;
  bool open_ = false;
  QPointer<QPlainTextEdit> body_;
};
