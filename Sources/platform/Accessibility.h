#pragma once

#include "platform/Subscription.h"

#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

// Other applications' user interfaces as trees of elements with named
// attributes (on Linux read through AT-SPI). Attribute, role and notification
// names are the ones below; every failure (an error, a missing attribute, a
// call that outlived its time-out) reads as an absent value.
namespace platform::ax {

// Attribute names.
inline constexpr char kRole[] = "AXRole";
inline constexpr char kSubrole[] = "AXSubrole";
inline constexpr char kRoleDescription[] = "AXRoleDescription";
inline constexpr char kTitle[] = "AXTitle";
inline constexpr char kDescription[] = "AXDescription";
inline constexpr char kValue[] = "AXValue";
inline constexpr char kMaxValue[] = "AXMaxValue";                  // double, of a slider
inline constexpr char kValueDescription[] = "AXValueDescription";  // the value as its text says it
inline constexpr char kPlaceholderValue[] = "AXPlaceholderValue";
inline constexpr char kHelp[] = "AXHelp";
inline constexpr char kIdentifier[] = "AXIdentifier";
inline constexpr char kPosition[] = "AXPosition";  // QPointF, global top-left points
inline constexpr char kSize[] = "AXSize";          // QSizeF, points
inline constexpr char kParent[] = "AXParent";      // Element
inline constexpr char kChildren[] = "AXChildren";  // Elements
inline constexpr char kWindow[] = "AXWindow";      // Element: the window that holds the element
inline constexpr char kWindows[] = "AXWindows";    // Elements, of an application element
inline constexpr char kFocusedWindow[] = "AXFocusedWindow";
inline constexpr char kFocusedUIElement[] = "AXFocusedUIElement";
inline constexpr char kMainWindow[] = "AXMainWindow";
inline constexpr char kFocused[] = "AXFocused";    // bool
inline constexpr char kEnabled[] = "AXEnabled";    // bool
inline constexpr char kSelected[] = "AXSelected";  // bool
inline constexpr char kURL[] = "AXURL";            // QUrl, of a web area (or a link)
inline constexpr char kDOMIdentifier[] = "AXDOMIdentifier";
inline constexpr char kDOMClassList[] = "AXDOMClassList";  // QStringList
inline constexpr char kManualAccessibility[] = "AXManualAccessibility";  // settable, bool

// Roles.
inline constexpr char kApplicationRole[] = "AXApplication";
inline constexpr char kWindowRole[] = "AXWindow";
inline constexpr char kWebAreaRole[] = "AXWebArea";
inline constexpr char kScrollAreaRole[] = "AXScrollArea";
inline constexpr char kHeadingRole[] = "AXHeading";
inline constexpr char kGroupRole[] = "AXGroup";
inline constexpr char kButtonRole[] = "AXButton";
inline constexpr char kUnknownRole[] = "AXUnknown";

// Subroles of windows.
inline constexpr char kStandardWindowSubrole[] = "AXStandardWindow";
inline constexpr char kDialogSubrole[] = "AXDialog";
inline constexpr char kSystemDialogSubrole[] = "AXSystemDialog";
inline constexpr char kFloatingWindowSubrole[] = "AXFloatingWindow";
// A page's video element, a group of its own controls or of none.
inline constexpr char kVideoSubrole[] = "AXVideo";

// Actions.
inline constexpr char kPressAction[] = "AXPress";

// Notifications an observer can follow.
inline constexpr char kWindowCreated[] = "AXWindowCreated";
inline constexpr char kSheetCreated[] = "AXSheetCreated";
inline constexpr char kFocusedWindowChanged[] = "AXFocusedWindowChanged";
inline constexpr char kFocusedUIElementChanged[] = "AXFocusedUIElementChanged";
inline constexpr char kTitleChanged[] = "AXTitleChanged";
inline constexpr char kLoadComplete[] = "AXLoadComplete";
inline constexpr char kUIElementDestroyed[] = "AXUIElementDestroyed";

// The messaging time-out that callers put on another application's element.
constexpr auto kDefaultMessagingTimeout = std::chrono::milliseconds(250);

// A handle to one element of another application (or the application
// itself). Cheap to copy; equal handles name the same element. A null handle
// names nothing and every read on it is absent.
class Element {
 public:
  // What a backend keeps for one element.
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual bool same(const Impl& other) const = 0;
    virtual std::size_t hash() const = 0;
    virtual std::int32_t pid() const = 0;
  };

  Element() = default;
  explicit Element(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

  bool isNull() const { return !impl_; }
  explicit operator bool() const { return static_cast<bool>(impl_); }
  // The process the element belongs to; 0 for a null handle.
  std::int32_t pid() const { return impl_ ? impl_->pid() : 0; }
  Impl* impl() const { return impl_.get(); }

  friend bool operator==(const Element& a, const Element& b) {
    if (a.impl_ == b.impl_) return true;
    return a.impl_ && b.impl_ && a.impl_->same(*b.impl_);
  }
  friend bool operator!=(const Element& a, const Element& b) { return !(a == b); }

 private:
  std::shared_ptr<Impl> impl_;
};

struct ElementHash {
  std::size_t operator()(const Element& e) const { return e.impl() ? e.impl()->hash() : 0; }
};

using Elements = std::vector<Element>;

// An attribute's value. A number is a double (an integer keeps its exact
// value); std::monostate means absent.
using Value = std::variant<std::monostate, QString, double, bool, Element, Elements, QPointF, QSizeF, QUrl, QStringList>;

inline bool isAbsent(const Value& v) { return std::holds_alternative<std::monostate>(v); }

// Follows the notifications of one application. Callbacks run one at a time
// on the accessibility thread (not the main thread); they may call the
// functions of `Accessibility` and should hand longer work elsewhere.
class Observer {
 public:
  using Callback = std::function<void(const Element& element, const QString& notification)>;
  virtual ~Observer() = default;
  // Starts following `notification` on `element` (normally the application
  // element) and everything below it. False when the element is gone or the
  // notification is not known.
  virtual bool add(const Element& element, const QString& notification) = 0;
  virtual void remove(const Element& element, const QString& notification) = 0;
};

// The accessibility service. Any thread may call; each call blocks for at
// most the element's messaging time-out (set on the application element, it
// covers every element read through it).
class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The element of the application with that process id; a null handle when
  // the process exposes no accessibility tree.
  virtual Element applicationElement(std::int32_t pid) = 0;
  // Starts the same look-up and returns at once; the function returned waits
  // for its answer (within the same bound) and hands it over, so that the
  // caller asks other questions while the application is asked.
  virtual std::function<Element()> applicationElementSoon(std::int32_t pid) {
    return [this, pid] { return applicationElement(pid); };
  }
  virtual Value attribute(const Element& element, const QString& name) = 0;
  virtual QStringList attributeNames(const Element& element) = 0;
  // False when the attribute cannot be set (which callers may ignore).
  virtual bool setAttribute(const Element& element, const QString& name, const Value& value) = 0;
  // The deepest element of the application at a point in global top-left points.
  virtual Element elementAtPosition(const Element& application, QPointF point) = 0;
  virtual bool performAction(const Element& element, const QString& action) = 0;
  // Bounds every later call on this element and the elements read through it.
  // Zero or less restores the default.
  virtual void setMessagingTimeout(const Element& element, std::chrono::milliseconds timeout) = 0;
  // An observer of one application's notifications; null when it cannot be made.
  virtual std::unique_ptr<Observer> makeObserver(std::int32_t pid, Observer::Callback callback) = 0;

  static Accessibility& shared();
  static void install(Accessibility* a);
};

// Short forms over the shared service.
inline Value attribute(const Element& e, const QString& name) { return Accessibility::shared().attribute(e, name); }
inline Element applicationElement(std::int32_t pid) { return Accessibility::shared().applicationElement(pid); }
inline Element elementAtPosition(const Element& app, QPointF p) { return Accessibility::shared().elementAtPosition(app, p); }

}  // namespace platform::ax
