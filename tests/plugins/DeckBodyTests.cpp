// The slide deck in the kesp body: the area names the slide, the context
// carries the deck, and the snapshot's own record stays as it was.
#include "kesp/Context.h"
#include "capture/Note.h"
#include "plugins/DeckInfo.h"
#include "platform/fake/FakeDesktop.h"

#include <gtest/gtest.h>

using platform::fake::ScopedFakeDesktop;

namespace {

// Builds a snapshot of a fake Impress window with a hand-filled deck and checks the body that
// noteBody makes from it. The fixture registers the application and window, then makes the
// snapshot and attaches image and deck, so no real office suite is read. The test taps one point
// and asks for the body twice, with and without context.
constexpr std::int32_t kPid = 808;
const QRectF kWindow(100, 100, 400, 300);

struct DeckBody : ::testing::Test {
  ScopedFakeDesktop fake;
  platform::RunningApp app{kPid, "Impress", "libreoffice-impress", true, {}};
  std::shared_ptr<Snap> snap;
  DeckBody() {
    fake.desktop.addApp(app);
    platform::WindowInfo w;
    w.id = 9;
    w.ownerPid = kPid;
    w.layer = 0;
    w.bounds = kWindow;
    w.title = "plan.odp - LibreOffice Impress";
    fake.desktop.addWindow(w);
    snap = Snap::make(app);
    QImage shot(400, 300, QImage::Format_RGB32);
    shot.fill(Qt::white);
    snap->image = shot;
    snap->imageFrame = kWindow;
    DeckInfo d;
    d.source = QStringLiteral("LibreOffice");
    d.via = QStringLiteral("accessibility");
    d.name = QStringLiteral("plan.odp");
    d.slide = 2;
    d.slides = 5;
    d.texts = {"Plan", "Ship it"};
    d.title = QStringLiteral("Plan");
    // In screen coordinates, inside the window: x from 150 to 450 and y from 150 to 350.
    d.canvas = QRectF(150, 150, 300, 200);
    // Boxes are fractions of the canvas. The second one covers x 180 to 330 and y 250 to 290 on
    // the screen.
    d.boxes = {{"Plan", QRectF(0.1, 0.1, 0.5, 0.1)}, {"Ship it", QRectF(0.1, 0.5, 0.5, 0.2)}};
    snap->deck = std::make_shared<DeckInfo>(d);
  }
};

TEST_F(DeckBody, TheAreaNamesTheSlideAndTheContextCarriesTheDeck) {
  NoteInput input;
  input.text = "Typo";
  input.shot = false;
  Picked pick;
  pick.kind = Picked::Kind::point;
  // Gives (240, 270), inside the "Ship it" box and below the "Plan" box, which ends at y 190.
  pick.point = QPointF(150 + 0.3 * 300, 150 + 0.6 * 200);
  const QJsonObject body = noteBody(*snap, pick, input, std::nullopt);
  EXPECT_EQ(body["area"].toString(), "plan.odp slide 2 of 5");
  const QJsonObject context = body["context"].toObject();
  EXPECT_EQ(context["windowTitle"].toString(), "plan.odp - LibreOffice Impress");
  const QJsonObject deck = context["deck"].toObject();
  EXPECT_EQ(deck["source"].toString(), "LibreOffice");
  EXPECT_EQ(deck["title"].toString(), "Plan");
  EXPECT_EQ(deck["shape"].toObject(),
            (QJsonObject{{"text", "Ship it"}, {"how", "the slide's words under the pointer"}}));
  EXPECT_FALSE(snap->deck->shape) << "the snapshot's record is not changed";

  // Dropping the context removes the deck's details, but the area must still name the slide.
  input.context = false;
  const QJsonObject bare = noteBody(*snap, pick, input, std::nullopt);
  EXPECT_EQ(bare["area"].toString(), "plan.odp slide 2 of 5");
  EXPECT_FALSE(bare.contains("context"));
}

}  // namespace
