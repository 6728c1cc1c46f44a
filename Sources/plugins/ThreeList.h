#pragma once

#include "kesp/ContextAX.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QPointF>
#include <QRectF>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// The DOM id of the page element whose text the three.js add-on keeps up to date.
inline constexpr char kThreeElementId[] = "vesk-three";
inline constexpr char kThreeHeader[] = "vesk-three ";

class ThreeSource;

// The named 3D objects of a page that carries the three.js add-on, as its
// element's text tells them, in global top-left points.
struct ThreeList {
  struct Obj {
    QString name;
    QRectF rect;
    double depth = 0;  // among overlapping objects the smallest wins
    std::optional<QString> world;

    // The name, then " at " and the world position when there is one.
    QString label() const;
  };
  struct Hit {
    Obj obj;
    QPointF point;  // the pointer position the page computed the hit for
  };

  std::vector<Obj> objects;
  std::optional<Hit> hit;
  std::shared_ptr<ThreeSource> source;
  std::optional<QJsonValue> state;  // the page's state: any JSON value, or the text
  bool locked = false;

  // Reads the element's text for a web area at `webFrame`; nothing without
  // the header line, a viewport line, or a frame.
  static std::optional<ThreeList> parse(const QString& text, const QRectF& webFrame);
  // The object to offer at a point.
  std::optional<Obj> at(QPointF point) const;
  // The kesp's "three" object.
  QJsonObject context() const;
};

// Where a list was read: the add-on's element and the web area that holds it.
class ThreeSource {
 public:
  ThreeSource(AXElement element, AXElement web) : element(std::move(element)), web(std::move(web)) {}
  const AXElement element;
  const AXElement web;
  // A fresh list from the element, with this source; nothing when unreadable.
  std::optional<ThreeList> read() const;
};

constexpr std::size_t kThreeWalkLimit = 8000;

// Finds the add-on's element below a window and reads it, within `budgetSeconds`.
std::optional<ThreeList> threeLookup(const AXElement& window, double budgetSeconds);
// The same for an application: its focused window, else its first window.
std::optional<ThreeList> threeLookupApp(const AXElement& axApp, double budgetSeconds);
// Whether any browser shows a page with the add-on.
bool threeAddonOpen(double budgetSeconds);

// Keeps a page's list fresh while the pointer moves over it: each move is
// handed to the page (so the add-on computes its hit there) and the element is
// read again shortly after. Main thread, except the reads.
class ThreeProbe : public std::enable_shared_from_this<ThreeProbe> {
 public:
  ThreeProbe(std::int32_t pid, std::shared_ptr<ThreeSource> source, ThreeList list)
      : pid(pid), source(std::move(source)), list(std::move(list)) {}
  const std::int32_t pid;
  const std::shared_ptr<ThreeSource> source;
  std::chrono::steady_clock::time_point lastPost{};
  bool reading = false;
  ThreeList list;
  std::function<void(const ThreeList&)> onList = [](const ThreeList&) {};

  void moved(QPointF point);
  // The object exactly under a click, asking the page again; blocks up to about 0.4 s.
  std::optional<ThreeList::Obj> exact(QPointF point);
};
