/* Preloaded into programs whose output depends on the clock (jitter seeds its
   random sequence from the time), so their output can be compared run to run. */
#include <time.h>

time_t time(time_t* t) {
    const time_t fixed = 1700000000;
    if (t) *t = fixed;
    return fixed;
}
