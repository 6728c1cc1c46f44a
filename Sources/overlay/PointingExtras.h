#pragma once

#include <functional>
#include <memory>

class Overlay;
class Snap;
class ThreeProbe;

// What the overlay offers once the snapshot's look-ups have ended: the design
// tool's live layers (or its panel alone) and the page's three.js objects as
// pickable targets. Runs again after every look-up of the same kesp and
// replaces the targets. Main thread. `probe` keeps the page's three.js probe.
void showPluginExtras(Overlay& overlay, const std::shared_ptr<Snap>& snap, std::shared_ptr<ThreeProbe>& probe);
