#pragma once

#include <QThreadPool>

namespace platform {

// The threads our own background work runs on: decoding pictures, reading
// lists, trimming the heap, look-ups over the accessibility bus, files.
// It is not Qt's global pool, to which the raster engine hands a paint's
// fills while the painting thread waits for them: a paint on the main
// thread never queues behind our jobs there.
//
// Its idle threads are kept for minutes rather than Qt's half a minute, so
// the work of a tap that comes a while after the last one finds a thread
// whose stack is already mapped. It is made at its first use; the jobs it
// holds finish before the application object goes (within a bound), and it
// is made again if a later application uses it.
QThreadPool& workPool();

// The threads that share a long read (a board's list of thousands of
// kesps) with the thread that asked for it. They are kept while the
// application runs: what a read makes lives in the heaps of the threads
// that made it, and a read done again (each time the board window opens)
// then lands in the same heaps that the last one gave back, where new
// threads would take whichever heaps other threads left and spread what
// each read leaves over more of them. At most `readers` threads.
QThreadPool& readerPool(int readers);

}  // namespace platform
