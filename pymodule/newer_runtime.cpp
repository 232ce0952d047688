// The module's own copy of the C library's single-thread flag that libstdc++'s inline code reads.
#include <sys/single_threaded.h>

// C libraries since glibc 2.32 export this flag, and libstdc++'s headers read it
// to skip atomic reference counts while the process has one thread. A copy that
// always says "more than one thread" lets the module run on older C libraries,
// at the cost of counts that are always atomic; the version script keeps it local.
char __libc_single_threaded = 0;
