// The most tasks this system can ever run at once, for the methods that
// start threads: a count at or above it can never start whole.
#pragma once

// The smaller of the kernel's threads-max and pid_max, or 0 when unknown.
long system_task_limit();
