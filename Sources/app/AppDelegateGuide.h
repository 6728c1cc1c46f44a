#pragma once

class AppDelegate;
class Coach;

// Gives the delegate its onboarding guide: one `Coach` at a time, its
// callbacks wired to the board window and the restart, and the guide hooks
// the kesp flow calls. The delegate must outlive the event loop.
void wireGuide(AppDelegate& delegate);

// The guide on screen now, if any.
Coach* currentCoach();
