#pragma once

// The first tap after launch would otherwise pay for everything done for the
// first time: the accessibility bus and each application's first answer on
// it, the shared picture memory, the fonts. This does those once, after
// launch and in the background, and meets each application that comes to the
// front later once, before a tap needs it.
namespace TapWarmUp {

// Once, on the main thread, after the launch sequence.
void start();

}  // namespace TapWarmUp
