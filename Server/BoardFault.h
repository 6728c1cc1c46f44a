#pragma once

// A stop injected between the steps of a change, for the tests that show a
// board killed there loses nothing: the board ends at once (SIGKILL) when
// the environment setting OSTREVIN_BOARD_FAULT names the step. Without the
// setting it costs one comparison.
void faultPoint(const char* step);
