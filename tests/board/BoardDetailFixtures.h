#pragma once

// Kesp records the page's tests share: a plain kesp, one with a dragged
// region, one with pasted pictures and attached captures, and one made in a
// browser with a page address, console errors and a transcript.
#include "records/BoardRecords.h"

namespace detailfixture {

inline BNote plain() {
  BNote n;
  n.id = 7;
  n.status = QStringLiteral("todo");
  n.time = QStringLiteral("2025-03-04T10:20:30Z");
  n.text = QStringLiteral("Checkout button is cut off\nOn the cart page, at 1280 wide");
  n.screen = QStringLiteral("Cart");
  n.area = QStringLiteral("Summary");
  n.element = QStringLiteral("AXButton 'Pay now'");
  n.shot = QStringLiteral("notes/inbox/0007-shot.jpg");
  return n;
}

inline BNote region() {
  BNote n;
  n.id = 8;
  n.status = QStringLiteral("progress");
  n.time = QStringLiteral("2025-03-04T10:20:30Z");
  n.title = QStringLiteral("Prices overlap");
  n.text = QStringLiteral("The totals run into each other");
  n.shot = QStringLiteral("notes/inbox/0008-shot.jpg");
  n.shotFull = QStringLiteral("notes/inbox/0008-full.jpg");
  n.rect = QRectF(10, 20, 300, 120);
  n.items = {QStringLiteral("AXButton 'Save'"), QStringLiteral("AXStaticText 'Total: 12.40'"),
             QStringLiteral("AXLink 'Help'")};
  return n;
}

inline BNote pastedAndCaptures() {
  BNote n;
  n.id = 9;
  n.status = QStringLiteral("review");
  n.time = QStringLiteral("2025-03-04T10:20:30Z");
  n.title = QStringLiteral("Logo is blurry");
  n.pasted = {QStringLiteral("notes/inbox/0009-paste1.png"), QStringLiteral("notes/inbox/0009-paste2.png")};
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
  second.pasted = {QStringLiteral("notes/inbox/0009-c2-paste1.png")};
  n.captures = {first, second};
  return n;
}

inline BNote browser() {
  BNote n;
  n.id = 10;
  n.status = QStringLiteral("suggested");
  n.time = QStringLiteral("2025-03-04T10:20:30Z");
  n.updated = QStringLiteral("2025-03-05T08:00:00Z");
  n.text = QStringLiteral("Coupon field rejects valid codes");
  n.app = QStringLiteral("Firefox");
  n.url = QStringLiteral("https://shop.example/cart?step=2");
  n.screen = QStringLiteral("Cart");
  n.errors = {QStringLiteral("TypeError: coupon is undefined")};
  n.transcript = {BSaid{3.2, 5, QStringLiteral("this code should work")}};
  n.context = {BKV{QStringLiteral("Browser"), {QStringLiteral("Firefox 128")}}};
  n.code = {QStringLiteral("src/cart/coupon.ts:42")};
  return n;
}

}  // namespace detailfixture
