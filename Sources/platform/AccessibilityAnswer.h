#pragma once

namespace platform::ax {

// Whether the last accessibility call this thread made went unanswered: its
// time-out passed before the service got to it or before the application
// replied. An empty answer then says nothing about what is there, and the
// question is worth asking again.
bool lastCallUnanswered();
// Set by the service as each call of this thread ends.
void setLastCallUnanswered(bool unanswered);

}  // namespace platform::ax
