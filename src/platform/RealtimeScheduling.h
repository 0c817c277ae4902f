#pragma once

#include <QString>

// Asks for real-time scheduling for the calling thread, so that a busy machine cannot starve it. On
// Linux: SCHED_RR at `priority` (1 to 4: above every ordinary thread, below the sound server's own,
// which asks for 5 and up) set directly when the process may (root, CAP_SYS_NICE or an
// RLIMIT_RTPRIO allowance), else through RealtimeKit on the system bus (real time, then a raised
// nice level); when neither is offered the thread runs as it is. Returns how the thread runs now, for
// the log. Called once per thread; the D-Bus fallback waits for its answer (at most half a second).
QString raiseCurrentThreadPriority(int priority);

// Raises the calling thread to a nice level of -11 under normal (time-shared) scheduling, never real
// time: for work that something real-time waits for but that may run long (reading and decoding
// files), so that busy threads elsewhere do not delay it while no burst of it meets the real-time CPU
// limit. Set directly when the process may, else through RealtimeKit. Returns how the thread runs
// now, for the log.
QString raiseCurrentThreadNice();

// raiseCurrentThreadNice for the interface's thread, so that a key or a wheel step is answered at once
// however busy the machine is. The threads and processes that it starts later begin at the normal
// level (the kernel resets a raised nice level for them): the raise is not handed on to the
// background work that the interface starts.
QString raiseInterfaceThreadNice();

// Lowers the calling thread to a nice level of 10 and the idle I/O class, for background work that
// must yield to the sound and to the interface, on the processor and on the disk (Linux keeps both
// per thread).
void lowerCurrentThreadPriority();

// Caps the CPU time a real-time thread of this process may take without blocking (RLIMIT_RTTIME,
// hard 200 ms or lower as the system set it, soft well below it) and installs the SIGXCPU handler
// that puts the thread that ran over the soft limit back to normal scheduling. Called by
// raiseCurrentThreadPriority(); idempotent.
void capRealtimeCpuTime();
// How many threads the SIGXCPU handler has put back to normal scheduling since the last call (for
// the log: the handler itself can only write a fixed line to stderr).
int takeRealtimeDemotions();
