// How many more threads this process can start, for the methods that start
// them: a pool or team that does not fit would only fail after starting every
// thread that does, each of which finishes its candidate before it stops.
#pragma once

// Reads the limits kept under /proc and /sys. Called once, early: a result
// file may take the last free descriptor before the check needs them. A
// later call reads nothing.
void read_task_limits();

// 0 when threads more threads can start beside those running now; otherwise
// the errno that says why not: EAGAIN for a limit on tasks (the cgroup's
// pids.max, RLIMIT_NPROC, the kernel's threads-max and pid_max), ENOMEM for
// the address space (RLIMIT_AS) that their stacks would take.
int thread_room_error(long threads);
