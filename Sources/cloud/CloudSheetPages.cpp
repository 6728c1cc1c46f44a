/*
 * Builds the sign-in page, the first-run card and the share and members views, and hands their
 * makers to the board window. The pages share one base: a change in the model queues a refresh,
 * which compares a signature of what is drawn with the last one and either rebuilds the content or
 * only brings the text field up to date. Controls do not alter the page themselves; they act on
 * the model, and the page follows its changes. So whatever a build method draws from changing
 * state has to be in that page's signature, except the typed text. The makers have to be installed
 * before the window asks for a page.
 */
#include "cloud/CloudSheetPages.h"

#include "board/model/BoardModel.h"
#include "board/window/BoardDetailViews.h"
#include "board/window/BoardMarks.h"
#include "board/window/BoardMarksChips.h"
#include "board/window/BoardSheetHost.h"
#include "board/window/BoardTopBarMark.h"
#include "board/window/BoardViews.h"
#include "board/window/BoardViewsMain.h"
#include "board/window/BoardWindowModelLive.h"
#include "cloud/Cloud.h"
#include "cloud/CloudSheetRules.h"
#include "cloud/CloudSheetViews.h"
#include "platform/Defaults.h"
#include "platform/Env.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

// The texts CloudSheetPages.h names, made once at start rather than in every file that includes it.
namespace CloudPages {
const QString kExampleAddress = QStringLiteral("name@example.com");
}  // namespace CloudPages

using CloudViews::Field;
using CloudViews::text;

namespace {

const QString kClose = QStringLiteral("Close");
// The maker's privacy page, linked from the sign-in card.
const QString kPrivacyAddress = QStringLiteral("https://ostrevin.org/privacy");
// The address a demonstration shows in place of the account's.
const QString kDemoAddress = QStringLiteral("you@example.com");
const QString kCancel = QStringLiteral("Cancel");
const QString kInvite = QStringLiteral("Invite");
const QString kInviting = QStringLiteral("Inviting\u2026");
const QString kSending = QStringLiteral("Sending\u2026");
// An owner who also has the admin view gets this sentence and the next one, joined by a space;
// buildMembers() puts them together.
const QString kOwnerSentence = QStringLiteral("Members see and change every kesp. Reporters add kesps and see only their own.");
const QString kTesterSentence = QStringLiteral("Testers send kesps from ostrevin's own windows and menu straight here.");

QLabel* pageTitle(const QString& words, QWidget* parent) {
  QLabel* l = text(words, Theme::font(17, QFont::DemiBold), Theme::ink, parent);
  l->setObjectName(QStringLiteral("pageTitle"));
  return l;
}

QLabel* explanation(const QString& words, QWidget* parent) {
  return text(words, Theme::font(13), Theme::dim, parent);
}

// The object name comes from the title, as in "button.Close", so a new label also changes the name
// a lookup has to use. A button whose label turns to the busy text changes its name with it.
PenButton* button(const QString& title, PenButton::Style style, std::function<void()> action, QWidget* parent) {
  auto* b = new PenButton(title, style, false, false, std::move(action), parent);
  b->setObjectName(QStringLiteral("button.") + title);
  return b;
}

// The row joins the column while still empty, which gives it its owner and its place; the caller
// then fills it from left to right.
QHBoxLayout* buttonRow(QVBoxLayout* column, int spaceAbove) {
  column->addSpacing(spaceAbove);
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  column->addLayout(row);
  return row;
}

// errorLine() may give null, and then the gap is left out as well, so a page without an error
// keeps its spacing.
void addError(QVBoxLayout* column, const std::optional<QString>& error, QWidget* parent) {
  if (QLabel* line = CloudViews::errorLine(error, parent)) {
    column->addSpacing(10);
    column->addWidget(line);
  }
}

const QString kOpenSettings = QStringLiteral("Open Settings");
const QString kSetAddress = QStringLiteral("Set it in Settings, under \u201cSync address\u201d: an invite mail names the address to set.");

// The closure holds a reference to the model, not a copy, so the model has to outlive the control
// that keeps the closure.
std::function<void()> openSettings(BoardModel& m) {
  return [&m] { m.setSheet(BoardSheet{BoardSheet::Kind::settings, {}}); };
}

// `lead` followed by "Settings", a link that opens the settings over the
// card or the page.
QLabel* settingsLink(const QString& lead, BoardModel& m, QWidget* parent) {
  // The label is read as HTML, so the lead is escaped: a "<" or "&" in it stays text and cannot
  // disturb the link after it.
  QLabel* l = text(lead.toHtmlEscaped() + QStringLiteral("<a href=\"settings\">Settings</a>."), Theme::font(11.5),
                   Theme::faint, parent);
  l->setTextFormat(Qt::RichText);
  l->setObjectName(QStringLiteral("settingsLink"));
  l->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  // The link's target is only a marker. The handler ignores it and opens the settings sheet
  // through the model.
  QObject::connect(l, &QLabel::linkActivated, l, [open = openSettings(m)](const QString&) { open(); });
  return l;
}

QLabel* caption(const QString& words, QWidget* parent) { return text(words, Theme::font(12), Theme::faint, parent); }

// The part of a page's signature that comes from the flow. An idle flow with the role "member"
// gives "-|||member||": nothing sent, not busy, no error, the role, the leaves list closed and no
// sheet to follow. The typed addresses are left out on purpose, since with them each keystroke
// would rebuild the page under the cursor. The two first-run preferences are missing too;
// SignInGate adds them itself.
QString describe(const CloudFlow& f) {
  QStringList parts{f.sentTo.value_or(QStringLiteral("-")), f.busy ? QStringLiteral("busy") : QString(),
                    f.error.value_or(QString()), f.inviteRole, f.showLeaves ? QStringLiteral("leaves") : QString(),
                    f.then ? QString::number(static_cast<int>(f.then->kind)) : QString()};
  for (const auto& [email, role] : f.invited) parts << email + QLatin1Char('/') + role;
  return parts.join(QLatin1Char('|'));
}

// The order of the list counts, so the same people in another order give another text and a
// rebuild.
QString describe(const QList<CloudMember>& list) {
  QStringList parts;
  for (const CloudMember& m : list) parts << m.id + QLatin1Char('/') + m.name + QLatin1Char('/') + m.email.value_or(QString()) + QLatin1Char('/') + m.role;
  return parts.join(QLatin1Char(','));
}

// No state gives "-", which differs from a state whose values are false, zero or empty, so the
// arrival of a first state is noticed.
QString describe(const std::optional<BSyncState>& s) {
  if (!s) return QStringLiteral("-");
  return QStringLiteral("%1/%2/%3/%4/%5/%6/%7")
      .arg(s->limited)
      .arg(s->error.value_or(QString()))
      .arg(s->online)
      .arg(s->syncing)
      .arg(s->pending)
      .arg(s->filesWaiting)
      .arg(s->code.value_or(QString()));
}

}  // namespace

// --- The page base ------------------------------------------------------------------

CloudPage::CloudPage(BoardModel& model, QWidget* parent) : QWidget(parent), m_(model), model_(&model) {
  // The layout made here holds one content widget at a time, and refresh() relies on its being a
  // QVBoxLayout. The first refresh is left to the subclass constructors: signature() and build()
  // of a subclass cannot be reached while the base is still being constructed.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Which field changed does not matter here, as the signature decides whether anything has to be
  // drawn anew. With the page as context, the connection ends when the page is destroyed.
  connect(&m_, &BoardModel::changed, this, [this](BoardModel::Field) { scheduleRefresh(); });
}

// Gathers changes: if the model reports five in one handler, the first sets queued_ and posts a
// refresh, the other four return at once, and a single refresh sees the final state.
void CloudPage::scheduleRefresh() {
  if (queued_) return;
  queued_ = true;
  // Later, never inside the handler of a control that the rebuild replaces.
  const QPointer<CloudPage> self(this);
  // The page or the model may be gone by the time the event loop gets here, so both are checked
  // before anything is read.
  QMetaObject::invokeMethod(this, [self] {
    if (!self || !self->model_) return;
    // Cleared before the refresh, so that a change reported while it runs queues another one and
    // is not lost.
    self->queued_ = false;
    self->refresh();
  }, Qt::QueuedConnection);
}

// Leaves the widgets alone while the signature is the same, and otherwise replaces the content as
// a whole. No part of a page is patched, so build() can assume an empty column each time.
void CloudPage::refresh() {
  const QString now = signature();
  if (content_ && now == shown_) {
    syncFields();
    return;
  }
  // Asked before the old content is hidden, because hiding a widget takes the focus from it and
  // the answer would then be no.
  const bool typing = field_ && field_->hasFocus();
  shown_ = now;
  if (content_) {
    // Hidden at once so that it does not show beside the new content; the deletion waits for the
    // event loop, since code of the old widgets may still be running.
    content_->hide();
    content_->deleteLater();
  }
  auto* content = new QWidget(this);
  content_ = content;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // Only a view with an address field sets this again in build(). Without the reset, syncFields()
  // could write into the field of the hidden content.
  field_ = nullptr;
  build(column);
  static_cast<QVBoxLayout*>(layout())->addWidget(content);
  // Shown here and not left to the layout, which would do it later: the field below is to take the
  // focus now.
  content->show();
  syncFields();
  // Gives the focus back to someone who was typing, and only if the new view has a field. The
  // cursor goes to the end with nothing selected, so the next key adds to the text and does not
  // replace it.
  if (typing && field_) {
    field_->setFocus();
    field_->end(false);
  }
}

// --- Sign-in -------------------------------------------------------------------------

SignInPage::SignInPage(BoardModel& model, QWidget* parent) : CloudPage(model, parent) {
  setObjectName(QStringLiteral("signInPage"));
  // From here the calls to signature() and build() reach this class, which they would not do from
  // the base constructor.
  refresh();
}

// The sync address is part of it because build() shows a different page without one. The address
// is not a field of the model, so a new one is noticed at the next change the model reports.
QString SignInPage::signature() const {
  return Cloud::base().value_or(QString()) + QLatin1Char('#') + describe(m_.flow());
}

// The flow holds the text and the field only shows it. There is no field in the views for missing
// setup and for a sent link, hence the check.
void SignInPage::syncFields() {
  if (field_) field_->showText(m_.flow().email);
}

// One of three views, tested in this order: no sync address, link sent, address form. The address
// comes first, so a link noted earlier is not shown once sync is no longer set up. The first two
// return early and leave field_ null.
void SignInPage::build(QVBoxLayout* column) {
  QWidget* page = column->parentWidget();
  BoardModel& m = m_;
  const CloudFlow& f = m.flow();
  column->addWidget(pageTitle(QStringLiteral("Sign in to ostrevin"), page));
  column->addSpacing(8);
  // Captures the model and not the page, so one closure can be handed to the close button of
  // whichever view is built.
  const auto close = [&m] { m.setSheet(std::nullopt); };
  if (!Cloud::base()) {
    column->addWidget(explanation(
        QStringLiteral("Sync is not set up yet on this computer. Your kesps stay in each project's notes folder, as always."),
        page));
    // Someone invited to a shared project sets here the address the invite mail names.
    column->addSpacing(8);
    column->addWidget(explanation(kSetAddress, page));
    QHBoxLayout* row = buttonRow(column, 18);
    row->addStretch(1);
    row->addWidget(button(kOpenSettings, PenButton::Style::plain, openSettings(m), page));
    row->addWidget(button(kClose, PenButton::Style::plain, close, page));
    return;
  }
  if (f.sentTo) {
    column->addWidget(explanation(QStringLiteral("We sent a link to ") + *f.sentTo +
                                      QStringLiteral(". Open it on this computer: ostrevin finishes signing in by "
                                                     "itself. The link works once, for 20 minutes."),
                                  page));
    QHBoxLayout* row = buttonRow(column, 18);
    // Dropping sentTo is enough to bring the form back. The typed address stays in the flow, so
    // the form opens with it filled in, ready to be corrected.
    row->addWidget(button(QStringLiteral("Use another address"), PenButton::Style::plain,
                          [&m] { m.updateFlow([](CloudFlow& flow) { flow.sentTo.reset(); }); }, page));
    row->addStretch(1);
    row->addWidget(button(QStringLiteral("Send it again"), PenButton::Style::plain, [&m] { m.sendSignInLink(); }, page));
    row->addWidget(button(kClose, PenButton::Style::plain, close, page));
    addError(column, f.error, page);
    return;
  }
  // A flow with a sheet to follow was started from something that needs an account, and the text
  // says so; otherwise it tells what an account is good for.
  column->addWidget(explanation(
      f.then ? QStringLiteral("Sharing needs an account. Type your email address: we mail you a link, no password.")
             : QStringLiteral("With an account you can share a project and invite people to it. Type your email "
                              "address: we mail you a link, no password."),
      page));
  column->addSpacing(14);
  // Each edit goes straight to the flow, where sendSignInLink() can find it. The address is not in
  // the signature, so typing leads to syncFields() and not to a rebuild.
  field_ = new Field(CloudPages::kExampleAddress,
                     [&m](const QString& typed) { m.updateFlow([&](CloudFlow& flow) { flow.email = typed; }); },
                     [&m] { m.sendSignInLink(); }, page);
  field_->setObjectName(QStringLiteral("emailField"));
  column->addWidget(field_);
  addError(column, f.error, page);
  QHBoxLayout* row = buttonRow(column, 18);
  row->addStretch(1);
  row->addWidget(button(kCancel, PenButton::Style::plain, close, page));
  // The label shows the busy state of the last build, but the click asks the flow again: between a
  // change and the queued refresh the button on screen can be behind the model.
  row->addWidget(button(f.busy ? kSending : QStringLiteral("Send the link"), PenButton::Style::primary,
                        [&m] {
                          if (!m.flow().busy) m.sendSignInLink();
                        },
                        page));
}

// --- The first-run sign-in card -------------------------------------------------------

SignInGate::SignInGate(BoardModel& model, QWidget* parent) : CloudPage(model, parent) {
  setObjectName(QStringLiteral("signInGate"));
  refresh();
}

// Made by hand because the card shows the two preferences, which describe() leaves out, and none
// of the roles, invites or follow-up sheets that it includes. With nothing sent, idle, no error,
// news on and usage off, it reads "-|0||10".
QString SignInGate::signature() const {
  const CloudFlow& f = m_.flow();
  return f.sentTo.value_or(QStringLiteral("-")) + QLatin1Char('|') + QString::number(f.busy) + QLatin1Char('|') +
         f.error.value_or(QString()) + QLatin1Char('|') + QString::number(f.emailNews) + QString::number(f.shareUsage);
}

void SignInGate::syncFields() {
  if (field_) field_->showText(m_.flow().email);
}

// Fills the whole widget and not just the card, so the space around the centred column has the
// paper colour too; the children draw on top.
void SignInGate::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), QColor(Theme::paper));
}

// The heading, the two views and the error line share one card. Whether a link was sent picks the
// title, the line below it and the body, so the three change together.
void SignInGate::build(QVBoxLayout* outer) {
  QWidget* page = outer->parentWidget();
  BoardModel& m = m_;
  const CloudFlow& f = m.flow();
  // A column at most 380 points wide, centred on the window.
  outer->addStretch(1);
  auto* across = new QHBoxLayout();
  across->addStretch(1);
  auto* card = new QWidget(page);
  card->setObjectName(QStringLiteral("signInCard"));
  // With the same minimum and maximum the card has a fixed width, and the stretches on both sides
  // share what is left of the window.
  card->setMaximumWidth(kMaxWidth);
  card->setMinimumWidth(kMaxWidth);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(0);
  across->addWidget(card, 1);
  across->addStretch(1);
  outer->addLayout(across);
  outer->addStretch(1);

  auto* header = new QHBoxLayout();
  header->setSpacing(12);
  auto* icon = new QLabel(card);
  icon->setPixmap(BoardMarks::cachedAppIcon().pixmap(40, 40));
  icon->setFixedSize(40, 40);
  header->addWidget(icon, 0, Qt::AlignVCenter);
  auto* titles = new QVBoxLayout();
  titles->setSpacing(2);
  QLabel* title = text(f.sentTo ? QStringLiteral("Check your email") : QStringLiteral("Welcome to ostrevin"),
                       Theme::font(19, QFont::DemiBold), Theme::ink, card);
  title->setObjectName(QStringLiteral("pageTitle"));
  titles->addWidget(title);
  titles->addWidget(text(f.sentTo ? QStringLiteral("Click the link on this computer to continue")
                                  : QStringLiteral("Enter your email to get a sign-in link."),
                         Theme::font(12.5), Theme::dim, card));
  header->addLayout(titles, 1);
  column->addLayout(header);
  column->addSpacing(18);

  if (f.sentTo) {
    auto* box = new QFrame(card);
    box->setObjectName(QStringLiteral("sentBox"));
    // The rule names the box by its object name, so the border and background do not spread to the
    // labels inside it.
    box->setStyleSheet(QStringLiteral("#sentBox { background: %1; border: 1px solid %2; border-radius: 10px; }")
                           .arg(QColor(Theme::card).name(), QColor(Theme::line).name()));
    auto* inside = new QVBoxLayout(box);
    inside->setContentsMargins(14, 14, 14, 14);
    inside->setSpacing(6);
    inside->addWidget(text(QStringLiteral("Link sent to ") + *f.sentTo, Theme::font(13.5, QFont::Medium), Theme::ink, box));
    inside->addWidget(text(QStringLiteral("Open the email and click Sign in to ostrevin. Works once for 20 minutes."),
                           Theme::font(12.5), Theme::dim, box));
    column->addWidget(box);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    // As on the sign-in page, this only forgets that a link was sent; the address is kept for the
    // field.
    row->addWidget(button(QStringLiteral("Change email"), PenButton::Style::plain,
                          [&m] { m.updateFlow([](CloudFlow& flow) { flow.sentTo.reset(); }); }, card));
    row->addStretch(1);
    row->addWidget(button(f.busy ? kSending : QStringLiteral("Send again"), PenButton::Style::primary,
                          [&m] {
                            if (!m.flow().busy) m.sendSignInLink();
                          },
                          card));
    column->addSpacing(16);
    column->addLayout(row);
  } else {
    field_ = new Field(CloudPages::kExampleAddress,
                       [&m](const QString& typed) { m.updateFlow([&](CloudFlow& flow) { flow.email = typed; }); },
                       [&m] { m.sendSignInLink(); }, card);
    field_->setObjectName(QStringLiteral("emailField"));
    field_->setFont(Theme::font(14.5));
    field_->setFixedHeight(38);
    column->addWidget(field_);
    column->addSpacing(8);
    PenButton* send = button(f.busy ? kSending : QStringLiteral("Send sign-in link"), PenButton::Style::primary,
                             [&m] {
                               if (!m.flow().busy) m.sendSignInLink();
                             },
                             card);
    // Busy is in the signature, so the end of the request rebuilds the card with an enabled
    // button; nothing has to enable this one again.
    send->setEnabled(!f.busy);
    send->setMinimumHeight(36);
    column->addWidget(send);
    column->addSpacing(18);
    // Adds one preference to the card. The box is ticked before its signal is connected, so
    // showing the stored value does not count as a choice and does not write back to the flow.
    const auto check = [&](const QString& label, bool on, std::function<void(bool)> changed) {
      auto* box = new QCheckBox(label, card);
      box->setFont(Theme::font(12.5));
      box->setChecked(on);
      QObject::connect(box, &QCheckBox::toggled, box, std::move(changed));
      column->addWidget(box);
    };
    // Both preferences are in the signature, so a click here rebuilds the card. That is possible
    // only because the refresh is queued: this box is replaced after its own handler has returned.
    check(QStringLiteral("Email me product updates"), f.emailNews,
          [&m](bool on) { m.updateFlow([&](CloudFlow& flow) { flow.emailNews = on; }); });
    column->addSpacing(9);
    check(QStringLiteral("Share anonymous kesp counts"), f.shareUsage,
          [&m](bool on) { m.updateFlow([&](CloudFlow& flow) { flow.shareUsage = on; }); });
    column->addSpacing(12);
    auto* foot = new QHBoxLayout();
    foot->setSpacing(6);
    foot->addWidget(settingsLink(QStringLiteral("Change these preferences in "), m, card));
    foot->addStretch(1);
    auto* privacy = new QLabel(QStringLiteral("<a href=\"%1\">Privacy</a>").arg(kPrivacyAddress), card);
    privacy->setObjectName(QStringLiteral("privacyLink"));
    privacy->setFont(Theme::font(11.5, QFont::Medium));
    // This link goes out to the desktop's browser, while the settings link beside it is handled
    // inside the application.
    privacy->setOpenExternalLinks(true);
    foot->addWidget(privacy);
    column->addLayout(foot);
  }
  // Stands below both views, since a request can fail from the form and from sending the link
  // again.
  if (f.error) {
    column->addSpacing(10);
    column->addWidget(text(*f.error, Theme::font(12), Theme::red, card));
    // A mistyped or unreachable address is mended where it is set.
    column->addSpacing(6);
    column->addWidget(settingsLink(QStringLiteral("The sync address is set in "), m, card));
  }
}

// --- Sharing and members --------------------------------------------------------------

SharingPage::SharingPage(BoardModel& model, QString project, QWidget* parent)
    : CloudPage(model, parent), project_(std::move(project)) {
  setObjectName(QStringLiteral("sharingPage"));
  // project_ is set in the initializer list, before this call, because signature() and build()
  // both read it.
  refresh();
}

// Decides the view, whichever kind of sheet opened the page. A project that is not the one open on
// the board gets the share view even when it is shared, because the question about sharing is put
// to the model's current project.
bool SharingPage::showsMembers() const { return m_.projectId() == project_ && m_.sharedWithOthers(); }

// Covers what both views draw, and names the view first so that a switch between them always
// rebuilds. Missing and empty have to differ where the page differs: no testers list gives "-", an
// empty one gives an empty text, and only the latter can lead to the admin view with its "No
// testers yet".
QString SharingPage::signature() const {
  const auto& a = m_.account();
  QStringList parts{showsMembers() ? QStringLiteral("members") : QStringLiteral("share"),
                    Cloud::base().value_or(QString()),
                    a ? a->email + QLatin1Char('/') + a->id.value_or(QString()) : QString(),
                    CloudSheetRules::projectName(m_.projects(), project_),
                    m_.projectSync() ? QStringLiteral("%1/%2").arg(m_.projectSync()->shared).arg(m_.projectSync()->project.value_or(QString())) : QString(),
                    describe(m_.flow()), describe(m_.members()), m_.testers() ? describe(*m_.testers()) : QStringLiteral("-"),
                    m_.myRole().value_or(QStringLiteral("-")), describe(m_.syncState()),
                    m_.syncNow() ? QStringLiteral("now") : QString(),
                    Defaults::standard().boolean(QStringLiteral("veskAdmin")) ? QStringLiteral("admin") : QString()};
  for (const CloudInvite& i : m_.invites())
    parts << i.email + QLatin1Char('/') + i.role + QLatin1Char('/') + (i.expires ? i.expires->toString(Qt::ISODate) : QString());
  // The count stands in the list of what leaves this computer, so marking one more note has to
  // change the signature.
  int keepLocal = 0;
  for (const BNote& n : m_.notes()) keepLocal += n->keepLocal ? 1 : 0;
  parts << QString::number(keepLocal);
  return parts.join(QLatin1Char('#'));
}

// As on the sign-in page, typed text goes through the flow and is not in the signature. The field
// is missing where nobody can be invited from the view.
void SharingPage::syncFields() {
  if (field_) field_->showText(m_.flow().inviteEmail);
}

// Asked anew at each rebuild, so an open page turns from the share form into the list of people
// once the project is shared with others.
void SharingPage::build(QVBoxLayout* column) {
  if (showsMembers()) buildMembers(column);
  else buildShare(column);
}

namespace {

// The invite form: the field, the role choice (when given) and the button.
QHBoxLayout* inviteForm(BoardModel& m, QWidget* page, QPointer<Field>& field,
                        const std::optional<QList<BoardMainTexts::SegItem>>& roles, bool returnWhileBusy) {
  // The new field is handed back through `field`, the page's own field_, which is how refresh()
  // finds it to fill in the text and give back the focus. `returnWhileBusy` is for the Return key
  // alone: when it is set, Return calls invite() even during a request, while the button holds
  // back in either case.
  auto* row = new QHBoxLayout();
  row->setSpacing(8);
  field = new Field(CloudPages::kExampleAddress,
                    [&m](const QString& typed) { m.updateFlow([&](CloudFlow& f) { f.inviteEmail = typed; }); },
                    [&m, returnWhileBusy] {
                      if (returnWhileBusy || !m.flow().busy) m.invite();
                    },
                    page);
  field->setObjectName(QStringLiteral("inviteField"));
  row->addWidget(field, 1);
  // Without roles there is nothing to choose, and the row is just the field and the button.
  if (roles) {
    auto* seg = new Seg(*roles, [&m](const QString& key) { m.updateFlow([&](CloudFlow& f) { f.inviteRole = key; }); },
                        page);
    seg->setObjectName(QStringLiteral("inviteRole"));
    // The choice is read back from the flow, as this control is new after each rebuild and
    // choosing a role itself causes one.
    seg->setOn(m.flow().inviteRole);
    row->addWidget(seg);
  }
  row->addWidget(button(m.flow().busy ? kInviting : kInvite, PenButton::Style::primary,
                        [&m] {
                          if (!m.flow().busy) m.invite();
                        },
                        page));
  return row;
}

// Closes the column of both views; they differ in the title and weight of the button. A missing
// account leaves the address empty rather than being read.
QHBoxLayout* footRow(BoardModel& m, QVBoxLayout* column, QWidget* page, const QString& doneTitle,
                     PenButton::Style style) {
  QHBoxLayout* row = buttonRow(column, 18);
  row->addWidget(text(QStringLiteral("Signed in as ") + (m.account() ? m.account()->email : QString()), Theme::font(12),
                      Theme::faint, page, false));
  row->addStretch(1);
  row->addWidget(button(doneTitle, style, [&m] { m.setSheet(std::nullopt); }, page));
  return row;
}

}  // namespace

// Title and introduction are the same in each state. After them, missing setup and a missing
// account each end in a short note with its own buttons and return, so the code below the switch
// can count on a signed-in user.
void SharingPage::buildShare(QVBoxLayout* column) {
  QWidget* page = column->parentWidget();
  BoardModel& m = m_;
  const QString name = CloudSheetRules::projectName(m.projects(), project_);
  column->addWidget(pageTitle(QStringLiteral("Share ") + name, page));
  column->addSpacing(8);
  column->addWidget(text(CloudSheetRules::shareIntro(name, m.projectSync() && m.projectSync()->shared),
                         Theme::font(13), Theme::dim, page));
  const auto close = [&m] { m.setSheet(std::nullopt); };
  switch (CloudSheetRules::shareState(Cloud::base().has_value(), m.account().has_value())) {
    case CloudSheetRules::ShareState::notSetUp: {
      column->addSpacing(10);
      column->addWidget(text(QStringLiteral("Sync is not set up yet on this computer."), Theme::font(12), Theme::dim, page));
      column->addSpacing(6);
      column->addWidget(text(kSetAddress, Theme::font(12), Theme::dim, page));
      QHBoxLayout* row = buttonRow(column, 18);
      row->addStretch(1);
      row->addWidget(button(kOpenSettings, PenButton::Style::plain, openSettings(m), page));
      row->addWidget(button(kClose, PenButton::Style::plain, close, page));
      return;
    }
    case CloudSheetRules::ShareState::signedOut: {
      column->addSpacing(10);
      column->addWidget(
          text(QStringLiteral("Sign in first: we mail you a link, no password."), Theme::font(12), Theme::dim, page));
      QHBoxLayout* row = buttonRow(column, 18);
      row->addStretch(1);
      row->addWidget(button(kCancel, PenButton::Style::plain, close, page));
      // The handler takes a copy of the id and not the page, as the page may be replaced by the
      // sheet it opens. The share sheet goes along with the request, so that sign-in knows what it
      // was started for.
      const QString project = project_;
      row->addWidget(button(QStringLiteral("Sign in to invite"), PenButton::Style::primary,
                            [&m, project] { m.openSignIn(BoardSheet{BoardSheet::Kind::share, project}); }, page));
      return;
    }
    case CloudSheetRules::ShareState::signedIn:
      break;
  }
  column->addSpacing(16);
  // The first text of each entry is the key stored in the flow as the role, the second is what the
  // person sees. The tester role is offered only in the members view.
  const QList<BoardMainTexts::SegItem> roles{{QStringLiteral("member"), QStringLiteral("Member"), std::nullopt},
                                             {QStringLiteral("reporter"), QStringLiteral("Reporter"), std::nullopt}};
  column->addLayout(inviteForm(m, page, field_, roles, false));
  column->addSpacing(6);
  column->addWidget(text(kOwnerSentence, Theme::font(12), Theme::faint, page));
  addError(column, m.flow().error, page);
  buildLeaves(column);
  footRow(m, column, page, kClose, PenButton::Style::plain);
}

// A foldable list whose open state lives in the flow and not in a widget, because a click on the
// heading rebuilds the page and would lose it otherwise.
void SharingPage::buildLeaves(QVBoxLayout* column) {
  QWidget* page = column->parentWidget();
  BoardModel& m = m_;
  column->addSpacing(16);
  const bool open = m.flow().showLeaves;
  auto* head = new PenButton(QString(open ? QStringLiteral("\u25be ") : QStringLiteral("\u25b8 ")) +
                                 QStringLiteral("What leaves this computer"),
                             PenButton::Style::plain, true, false,
                             [&m] { m.updateFlow([](CloudFlow& f) { f.showLeaves = !f.showLeaves; }); }, page);
  head->setObjectName(QStringLiteral("leavesHead"));
  auto* headRow = new QHBoxLayout();
  headRow->addWidget(head);
  headRow->addStretch(1);
  column->addLayout(headRow);
  if (!open) return;
  int keepLocal = 0;
  // The model's notes are those of the open board, so for another project the count stays at 0
  // rather than telling of the wrong notes.
  if (m.projectId() == project_)
    for (const BNote& n : m.notes()) keepLocal += n->keepLocal ? 1 : 0;
  column->addSpacing(8);
  auto* box = new QWidget(page);
  box->setObjectName(QStringLiteral("leavesBox"));
  // A plain QWidget does not paint a background by itself; this makes it fill its area with the
  // palette's window colour set below.
  box->setAutoFillBackground(true);
  QPalette pal = box->palette();
  pal.setColor(QPalette::Window, QColor(Theme::paper));
  box->setPalette(pal);
  auto* list = new QVBoxLayout(box);
  list->setContentsMargins(14, 14, 14, 14);
  list->setSpacing(5);
  bool first = true;
  for (const CloudSheetRules::LeavesRow& r : CloudSheetRules::leavesRows(keepLocal)) {
    switch (r.kind) {
      case CloudSheetRules::LeavesRow::Kind::caption:
        // Captions after the first open a new group and get a gap; above the first one the box's
        // margin is enough.
        if (!first) list->addSpacing(10);
        list->addWidget(caption(r.text, box));
        break;
      case CloudSheetRules::LeavesRow::Kind::bullet: {
        auto* line = new QHBoxLayout();
        line->setSpacing(8);
        // Aligned to the top so that the bullet stays beside the first line when the text next to
        // it wraps.
        line->addWidget(text(QStringLiteral("\u2022"), Theme::font(12.5), Theme::faint, box, false), 0, Qt::AlignTop);
        line->addWidget(text(r.text, Theme::font(12.5), Theme::ink, box), 1);
        list->addLayout(line);
        break;
      }
      case CloudSheetRules::LeavesRow::Kind::footnote:
        list->addSpacing(8);
        list->addWidget(caption(r.text, box));
        break;
    }
    first = false;
  }
  column->addWidget(box);
}

// Runs from top to bottom: heading with sync mark, summary, project id, invite form or own role,
// people, testers, open invites, foot. Two independent facts shape it, being an owner and having
// the admin view, and someone can have both, one or neither.
void SharingPage::buildMembers(QVBoxLayout* column) {
  QWidget* page = column->parentWidget();
  BoardModel& m = m_;
  const CloudFlow& f = m.flow();
  const QString name = CloudSheetRules::projectName(m.projects(), project_);

  auto* header = new QHBoxLayout();
  header->addWidget(pageTitle(name + QStringLiteral(" is shared"), page), 1, Qt::AlignTop);
  if (const auto state = m.syncState();
      state && (m.sharedWithOthers() || state->limited || (state->error && !state->error->isEmpty()) || state->filesFull()))
    header->addWidget(CloudViews::syncMarkRow(m, *state, page), 0, Qt::AlignTop);
  column->addLayout(header);
  column->addSpacing(8);

  // Nothing below makes sense without an account, so the view ends here with a way to sign in. It
  // names the members sheet as the one that asked.
  if (!m.account()) {
    column->addWidget(explanation(QStringLiteral("Sign in to see who is in it and to invite people."), page));
    QHBoxLayout* row = buttonRow(column, 18);
    row->addStretch(1);
    row->addWidget(button(kClose, PenButton::Style::plain, [&m] { m.setSheet(std::nullopt); }, page));
    const QString project = project_;
    row->addWidget(button(QStringLiteral("Sign in"), PenButton::Style::primary,
                          [&m, project] { m.openSignIn(BoardSheet{BoardSheet::Kind::members, project}); }, page));
    return;
  }

  // Needs an account stored for the current sync address, the setting, and a testers list in the
  // model. The last one matters below: `admin` is what allows *m.testers() to be read without
  // another check.
  const bool admin = Cloud::account() && Defaults::standard().boolean(QStringLiteral("veskAdmin")) && m.testers();
  // A role not known yet compares unequal, so the owner's controls stay away until the service has
  // told the role.
  const bool owner = m.myRole() == QStringLiteral("owner");
  const QList<CloudMember> ordered = CloudSheetRules::memberOrder(m.members());
  // The admin view folds reporters into one number. With 12 members of whom 9 are reporters, 3 get
  // a row and hiddenReporters is 9. In the ordinary view nobody is left out and the number is 0.
  QList<CloudMember> people;
  for (const CloudMember& member : ordered)
    if (!(admin && member.role == QLatin1String("reporter"))) people.append(member);
  const int hiddenReporters = static_cast<int>(ordered.size() - people.size());
  const QList<CloudInvite> inviteList = CloudSheetRules::inviteList(m.invites(), f.invited, m.members());
  // Counted over the whole member list and not over the rows shown, since mayChangeRole() is given
  // it to judge a change of role.
  const int owners = static_cast<int>(std::count_if(m.members().cbegin(), m.members().cend(),
                                                    [](const CloudMember& c) { return c.role == QLatin1String("owner"); }));

  // The summary line.
  if (!m.members().isEmpty()) {
    const QString sentence =
        admin ? CloudSheetRules::feedbackSummary(hiddenReporters, static_cast<int>(m.testers()->size()),
                                                 static_cast<int>(inviteList.size()))
              : CloudSheetRules::summary(static_cast<int>(people.size()), static_cast<int>(inviteList.size()), m.members());
    const auto ownerLabel = m.ownerLabel();
    QLabel* line = text(ownerLabel ? QStringLiteral("Owned by ") + *ownerLabel + QStringLiteral(" \u00b7 ") + sentence
                                   : sentence,
                        Theme::font(13), Theme::dim, page);
    line->setObjectName(QStringLiteral("summary"));
    column->addWidget(line);
    column->addSpacing(12);
  }

  // The project's id on the service, for an owner to copy: the service's
  // operator names it to make this the project reports about ostrevin go to.
  if (owner && m.projectSync() && m.projectSync()->project) {
    QLabel* id = text(QStringLiteral("Project id on the sync service: ") + *m.projectSync()->project +
                          QStringLiteral(" (ostrevin-sync feedback ") + *m.projectSync()->project +
                          QStringLiteral(" makes it take reports about ostrevin)"),
                      Theme::font(11.5), Theme::faint, page);
    id->setObjectName(QStringLiteral("syncProjectId"));
    id->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(id);
    column->addSpacing(12);
  }

  // The invite block, or what the user is here.
  if (owner || admin) {
    column->addSpacing(4);
    column->addWidget(caption(owner ? QStringLiteral("Invite") : QStringLiteral("Invite a tester"), page));
    column->addSpacing(6);
    // Stays empty for an admin who is not an owner: the form then has no role choice, and its
    // caption speaks of testers only. An owner gets two roles, and a third when both facts hold.
    std::optional<QList<BoardMainTexts::SegItem>> roles;
    if (owner) {
      roles = QList<BoardMainTexts::SegItem>{{QStringLiteral("member"), QStringLiteral("Member"), std::nullopt},
                                             {QStringLiteral("reporter"), QStringLiteral("Reporter"), std::nullopt}};
      if (admin) roles->append({QStringLiteral("tester"), QStringLiteral("Tester"), std::nullopt});
    }
    column->addLayout(inviteForm(m, page, field_, roles, true));
    column->addSpacing(6);
    // An owner reads the sentence on members and reporters, an admin the one on testers, and
    // someone who is both reads the two with a space between.
    QString why = owner ? kOwnerSentence : QString();
    if (admin) why = why.isEmpty() ? kTesterSentence : why + QLatin1Char(' ') + kTesterSentence;
    column->addWidget(text(why, Theme::font(12), Theme::faint, page));
    addError(column, f.error, page);
  } else if (m.myRole()) {
    column->addWidget(text(CloudSheetRules::roleSentence(*m.myRole()), Theme::font(12), Theme::dim, page));
  }

  // People.
  column->addSpacing(16);
  // The number is that of the rows below it. In the example above it reads "People (3)", and the 9
  // reporters follow in a line of their own.
  column->addWidget(caption(people.isEmpty() ? QStringLiteral("People")
                                             : QStringLiteral("People (%1)").arg(people.size()),
                            page));
  column->addSpacing(4);
  // An empty list is taken as not loaded yet, and an error in the flow turns the waiting text into
  // a failure.
  if (m.members().isEmpty()) {
    column->addSpacing(8);
    column->addWidget(text(f.error ? QStringLiteral("Could not load the people") : QStringLiteral("Loading\u2026"),
                           Theme::font(13), Theme::faint, page));
    column->addSpacing(8);
  }
  for (const CloudMember& member : people) {
    CloudViews::RowInput in;
    in.name = m.isOwn(member) ? member.name + QStringLiteral(" (you)") : member.name;
    in.email = member.email;
    in.role = member.role;
    // onRole is left empty where the role may not be changed. Otherwise it keeps its own copy of
    // the member, so it does not depend on the model's list staying as it is.
    if (CloudSheetRules::mayChangeRole(m.myRole(), member, owners))
      // The menu may outlive this page, and its choice comes later.
      in.onRole = [model = QPointer<BoardModel>(&m), member](const QString& role) {
        if (model) model->setMemberRole(member, role);
      };
    column->addWidget(CloudViews::row(in, page));
  }
  // Keeps the hidden reporters accounted for. The ending follows the number: "1 reporter", "9
  // reporters".
  if (hiddenReporters > 0) {
    column->addSpacing(8);
    column->addWidget(text(QStringLiteral("And %1 reporter%2: every ostrevin account reports here.")
                               .arg(hiddenReporters)
                               .arg(hiddenReporters == 1 ? QString() : QStringLiteral("s")),
                           Theme::font(12), Theme::faint, page));
  }

  // Testers, in the admin view.
  if (admin) {
    const QList<CloudMember>& testers = *m.testers();
    column->addSpacing(16);
    column->addWidget(caption(testers.isEmpty() ? QStringLiteral("Testers")
                                                : QStringLiteral("Testers (%1)").arg(testers.size()),
                              page));
    column->addSpacing(4);
    if (testers.isEmpty()) {
      column->addSpacing(8);
      column->addWidget(text(QStringLiteral("No testers yet. The ostrevin team are testers anyway."), Theme::font(12),
                             Theme::faint, page));
      column->addSpacing(8);
    }
    for (const CloudMember& tester : testers) {
      CloudViews::RowInput in;
      in.name = tester.name;
      in.email = tester.email;
      in.role = QStringLiteral("tester");
      // Testers are removed by address, so one without an address gets no action. The address is
      // copied into the handler because the list it comes from may have changed by the time of the
      // click.
      if (tester.email) in.cancel = [&m, email = *tester.email] { m.removeTester(email); };
      in.cancelTitle = QStringLiteral("Remove");
      column->addWidget(CloudViews::row(in, page));
    }
  }

  // Invited.
  if (!inviteList.isEmpty()) {
    column->addSpacing(16);
    column->addWidget(caption(QStringLiteral("Invited (%1)").arg(inviteList.size()), page));
    column->addSpacing(4);
    for (const CloudInvite& invite : inviteList) {
      CloudViews::RowInput in;
      in.name = invite.email;
      // The address already stands as the name, so the second line of the row carries the note
      // about the invite instead.
      in.email = CloudSheetRules::inviteNote(invite);
      in.role = invite.role;
      in.waiting = true;
      // An invite this person may not cancel keeps its row but gets no action; the title set below
      // is then without effect on what can be done.
      if (CloudSheetRules::mayCancelInvite(m.myRole(), invite))
        in.cancel = [&m, email = invite.email] { m.cancelInvite(email); };
      in.cancelTitle = kCancel;
      column->addWidget(CloudViews::row(in, page));
    }
  }

  footRow(m, column, page, QStringLiteral("Done"), PenButton::Style::primary);
}

// --- The host's makers -----------------------------------------------------------------

void CloudPages::install() {
  // The makers keep no page or model of their own. Each asks the window for its board model when
  // called and gives null when there is none, so a caller has to expect null. Installing again
  // simply replaces them.
  topBarMarkMaker() = [](BoardWindowModel& model, QWidget* parent) -> QWidget* {
    BoardModel* m = model.boardModel();
    return m ? CloudViews::topBarSyncMark(*m, parent) : nullptr;
  };
  signInGateMaker() = [](BoardWindowModel& model, QWidget* parent) -> QWidget* {
    BoardModel* m = model.boardModel();
    return m ? new SignInGate(*m, parent) : nullptr;
  };
  // Works out the account and sharing rows afresh from the model at each call. Parts that do not
  // apply keep their default values, so the reader can tell a missing account, storage or project
  // from an empty one.
  BoardWindowModelLive::cloudRowsSource() = [](const BoardModel& m) {
    BoardWindowModel::CloudRows rows;
    rows.syncSetUp = Cloud::base().has_value();
    if (m.account()) {
      rows.email = m.account()->email;
      rows.name = m.account()->name;
      // A demonstration shows an example address; the tooltip still names the real one.
      if (kespEnv(QStringLiteral("DEMO"))) rows.shownEmail = kDemoAddress;
    }
    // Storage is shown only along with an account, so figures still in the model after a sign-out
    // do not appear.
    if (m.account() && m.storage()) {
      rows.storage = std::pair{m.storage()->used, m.storage()->cap};
      rows.usedText = Cloud::sizeText(m.storage()->used);
      rows.capText = Cloud::sizeText(m.storage()->cap);
      rows.emailUsTip = QStringLiteral("Ask for more synced storage: ") + Cloud::kContactAddress;
    }
    if (const std::optional<BSyncState> s = m.syncState()) {
      const BSyncState::Kind kind = s->kind();
      // A project that is not shared and syncs normally gets no dot. It appears for a shared
      // project, and for an unshared one only when sync is paused, has failed or has no room for
      // files.
      if (m.sharedWithOthers() || kind == BSyncState::Kind::paused || kind == BSyncState::Kind::error || s->filesFull())
        rows.shareDot = CloudSheetRules::syncDotColor(kind);
    }
    // "all" is the board over the projects together and cannot be shared, so it gets no share row,
    // and neither does a board without a project.
    if (const auto& pid = m.projectId(); pid && *pid != QLatin1String("all")) {
      const bool shared = m.sharedWithOthers();
      rows.shareTitle = CloudSheetRules::sharingRowTitle(shared, !m.members().isEmpty(), m.othersInProject(),
                                                         m.invitedCount());
      rows.shareTip = CloudSheetRules::sharingRowTip(shared, m.ownerLabel());
      // The row counts as on for either sheet, since both lead to the same page, but only when the
      // sheet is for the project now open.
      rows.shareOn = m.sheet() && (m.sheet() == BoardSheet{BoardSheet::Kind::share, *pid} ||
                                   m.sheet() == BoardSheet{BoardSheet::Kind::members, *pid});
    }
    return rows;
  };
  // One maker serves both kinds of sheet: SharingPage picks its view from the state of the
  // project, so a members sheet for a project no longer shared shows the share form.
  const auto sharing = [](BoardWindowModel& model, const BoardSheet& sheet, QWidget* parent) -> QWidget* {
    BoardModel* m = model.boardModel();
    if (!m) return nullptr;
    return new SharingPage(*m, sheet.project, parent);
  };
  CloudSheet::pageMaker(BoardSheet::Kind::share) = sharing;
  CloudSheet::pageMaker(BoardSheet::Kind::members) = sharing;
  // The sheet itself is not needed here, because the sign-in page reads what is to follow from the
  // model's flow.
  CloudSheet::pageMaker(BoardSheet::Kind::signIn) = [](BoardWindowModel& model, const BoardSheet&,
                                                       QWidget* parent) -> QWidget* {
    BoardModel* m = model.boardModel();
    if (!m) return nullptr;
    return new SignInPage(*m, parent);
  };
}
