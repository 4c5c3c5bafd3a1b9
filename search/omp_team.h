// The thread team of method omp, checked before its region starts: a team
// the system cannot hold is refused with a reason instead of ending the run
// inside the OpenMP runtime.
#pragma once

// The team the region will have: the runtime's default size, capped by its
// thread limit.
int omp_team_size();

// 0 when a team of team threads can start here; otherwise the errno that
// says why not: that of thread_room_error (search/task_limit.h) for the
// threads beside the calling one, ENOMEM for more than the calling thread's
// stack holds of the runtime's start-up records beside the search's own.
int omp_team_error(int team);
