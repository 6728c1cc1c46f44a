#pragma once

// The pages of the board window's sheet that the sync feature owns: sign-in,
// sharing a project, and its members. Each keeps no state: it is rebuilt
// from the board model whenever what it shows changes, and its text fields
// follow the form state in place, so typing is never interrupted.

#include "board/model/BoardModelTypes.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class BoardModel;
class QVBoxLayout;

namespace CloudViews {
class Field;
}

class CloudPage : public QWidget {
  Q_OBJECT

 public:
  CloudPage(BoardModel& model, QWidget* parent);
  // Builds the page afresh when what it shows has changed.
  void refresh();

 protected:
  // Everything the page shows but the typed texts.
  virtual QString signature() const = 0;
  virtual void build(QVBoxLayout* column) = 0;
  // Puts the form's texts into the fields.
  virtual void syncFields() {}
  void scheduleRefresh();

  BoardModel& m_;
  QPointer<CloudViews::Field> field_;

 private:
  QPointer<QWidget> content_;
  QString shown_;
  bool queued_ = false;
  // The model goes with its window's controller, which may be before the
  // page's own deferred deletion: a refresh queued meanwhile reads nothing.
  QPointer<BoardModel> model_;
};

// The sign-in page.
class SignInPage : public CloudPage {
  Q_OBJECT

 public:
  SignInPage(BoardModel& model, QWidget* parent);

 protected:
  QString signature() const override;
  void build(QVBoxLayout* column) override;
  void syncFields() override;
};

// The first-run sign-in card: shown in place of the whole board while the
// sign-in gate is on (a sync address is set) and nobody is signed in.
class SignInGate : public CloudPage {
  Q_OBJECT

 public:
  SignInGate(BoardModel& model, QWidget* parent);
  static constexpr int kMaxWidth = 380;

 protected:
  QString signature() const override;
  void build(QVBoxLayout* column) override;
  void syncFields() override;
  void paintEvent(QPaintEvent* event) override;
};

// The share page or the members page of a project, whichever the project's
// state asks for: the members page for the current project once it is
// shared with someone besides the user, else the share page.
class SharingPage : public CloudPage {
  Q_OBJECT

 public:
  SharingPage(BoardModel& model, QString project, QWidget* parent);
  bool showsMembers() const;

 protected:
  QString signature() const override;
  void build(QVBoxLayout* column) override;
  void syncFields() override;

 private:
  void buildShare(QVBoxLayout* column);
  void buildMembers(QVBoxLayout* column);
  void buildLeaves(QVBoxLayout* column);
  QString project_;
};

namespace CloudPages {
// Sets the sheet host's makers for the share, members and sign-in cases.
void install();
// The placeholder of the e-mail fields.
extern const QString kExampleAddress;
}  // namespace CloudPages
