#pragma once

// The two layouts the kesp page's blocks are built from: a column aligned to
// the top, and a row without margins.

#include <QBoxLayout>
#include <QMargins>
#include <QWidget>

namespace DetailLayouts {

inline QVBoxLayout* stack(QWidget* owner, int spacing, QMargins margins = {}) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(margins);
  layout->setSpacing(spacing);
  layout->setAlignment(Qt::AlignTop);
  return layout;
}

inline QHBoxLayout* row(int spacing) {
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

}  // namespace DetailLayouts
