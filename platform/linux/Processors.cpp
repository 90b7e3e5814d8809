/*
 * Takes the processor the caller is running on out of another thread's affinity mask.
 */
#include <pthread.h>
#include <sched.h>

#include "platform/Processes.h"

namespace kestrova {

bool KeepOffCallersProcessor(std::thread& thread) {
    const int mine = sched_getcpu();
    if (mine < 0 || mine >= CPU_SETSIZE || !thread.joinable()) return false;
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (pthread_getaffinity_np(thread.native_handle(), sizeof allowed, &allowed) != 0) return false;
    // The mask must not become empty: with the caller on 0, {0,1} becomes {1}, while {0} is left
    // alone.
    if (!CPU_ISSET(mine, &allowed) || CPU_COUNT(&allowed) < 2) return false;
    CPU_CLR(mine, &allowed);
    return pthread_setaffinity_np(thread.native_handle(), sizeof allowed, &allowed) == 0;
}

}  // namespace kestrova
