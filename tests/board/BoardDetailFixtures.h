/*
 * Builds ready-made kesp records for tests to put into a model. Each function returns a fresh
 * BNote by value, so a test can change its copy through edit() without touching another test's
 * data. The ids run from 7 to 10 and do not clash, which lets several records share one page.
 * Tests name these ids and texts in their expectations, so a changed value here must be followed
 * there. Fields a record leaves unset are part of the fixture too, since tests check the
 * placeholders shown for them.
 */
#pragma once

// Kesp records the page's tests share: a plain kesp, one with a dragged
// region, one with pasted pictures and attached captures, and one made in a
// browser with a page address, console errors and a transcript.
#include "records/BoardRecords.h"

namespace detailfixture {

inline BNote plain() {
  BNote n;
  n.edit().id = 7;
  n.edit().status = QStringLiteral("todo");
  n.edit().time = QStringLiteral("2025-03-04T10:20:30Z");
  // No title is set, so this record covers the case where the text's first line has to serve as
  // the heading and the second as the description.
  n.edit().text = QStringLiteral("Checkout button is cut off\nOn the cart page, at 1280 wide");
  n.edit().screen = QStringLiteral("Cart");
  n.edit().area = QStringLiteral("Summary");
  n.edit().element = QStringLiteral("AXButton 'Pay now'");
  n.edit().shot = QStringLiteral("notes/inbox/0007-shot.jpg");
  return n;
}

inline BNote region() {
  BNote n;
  n.edit().id = 8;
  n.edit().status = QStringLiteral("progress");
  n.edit().time = QStringLiteral("2025-03-04T10:20:30Z");
  n.edit().title = QStringLiteral("Prices overlap");
  n.edit().text = QStringLiteral("The totals run into each other");
  n.edit().shot = QStringLiteral("notes/inbox/0008-shot.jpg");
  n.edit().more.edit().shotFull = QStringLiteral("notes/inbox/0008-full.jpg");
  // Given as x, y, width and height, so the region spans 10 to 310 across and 20 to 140 down.
  n.edit().rect = QRectF(10, 20, 300, 120);
  n.edit().items = {QStringLiteral("AXButton 'Save'"), QStringLiteral("AXStaticText 'Total: 12.40'"),
             QStringLiteral("AXLink 'Help'")};
  return n;
}

inline BNote pastedAndCaptures() {
  BNote n;
  n.edit().id = 9;
  n.edit().status = QStringLiteral("review");
  n.edit().time = QStringLiteral("2025-03-04T10:20:30Z");
  n.edit().title = QStringLiteral("Logo is blurry");
  n.edit().more.edit().pasted = {QStringLiteral("notes/inbox/0009-paste1.png"),
                                 QStringLiteral("notes/inbox/0009-paste2.png")};
  BCapture first;
  first.uid = QStringLiteral("c1");
  first.time = QStringLiteral("2025-03-04T10:25:30Z");
  first.screen = QStringLiteral("Home");
  first.area = QStringLiteral("Header");
  first.element = QStringLiteral("AXImage 'Logo'");
  first.text = QStringLiteral("Also blurry here");
  first.shot = QStringLiteral("notes/inbox/0009-c1-shot.jpg");
  BCapture second;
  second.uid = QStringLiteral("c2");
  // Unlike the first capture, this one has no time, place, text or shot, just a pasted picture.
  second.pasted = {QStringLiteral("notes/inbox/0009-c2-paste1.png")};
  n.edit().more.edit().captures = {first, second};
  return n;
}

inline BNote browser() {
  BNote n;
  n.edit().id = 10;
  n.edit().status = QStringLiteral("suggested");
  n.edit().time = QStringLiteral("2025-03-04T10:20:30Z");
  // Later than time, so this record counts as changed since it was made.
  n.edit().updated = QStringLiteral("2025-03-05T08:00:00Z");
  n.edit().text = QStringLiteral("Coupon field rejects valid codes");
  n.edit().app = QStringLiteral("Firefox");
  n.edit().url = QStringLiteral("https://shop.example/cart?step=2");
  n.edit().screen = QStringLiteral("Cart");
  n.edit().more.edit().errors = {QStringLiteral("TypeError: coupon is undefined")};
  n.edit().more.edit().transcript = {BSaid{3.2, 5, QStringLiteral("this code should work")}};
  n.edit().context = {BKV{QStringLiteral("Browser"), {QStringLiteral("Firefox 128")}}};
  n.edit().more.edit().code = {QStringLiteral("src/cart/coupon.ts:42")};
  return n;
}

}  // namespace detailfixture
