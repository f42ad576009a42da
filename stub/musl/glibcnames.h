// Pre-included in every source of the musl stub (-include). Debian has no libstdc++ built for
// musl, so the stub compiles against GCC's own libstdc++ headers, which were configured on glibc.
// This header supplies the glibc names those headers expect and withdraws the glibc-only calls
// they would make; nothing here changes what the stub's code means.
#pragma once

// bits/os_defines.h tests the glibc version with this macro; musl is no glibc of any version.
#define __GLIBC_PREREQ(major, minor) 0

#ifdef __cplusplus
// bits/c++locale.h names glibc's locale handle; musl's is the same pointer under its POSIX name.
typedef struct __locale_struct* __locale_t;

// bits/ctype_base.h builds std::ctype_base's masks from glibc's classification bits (<ctype.h>,
// little-endian order). Only the headers need them: the facets that read glibc's tables live in
// libstdc++.a, and the stub uses no locale, so a call to one would fail to link (__ctype_b_loc)
// rather than misbehave.
enum {
  _ISupper = 1 << 8, _ISlower = 1 << 9, _ISalpha = 1 << 10, _ISdigit = 1 << 11,
  _ISxdigit = 1 << 12, _ISspace = 1 << 13, _ISprint = 1 << 14, _ISgraph = 1 << 15,
  _ISblank = 1 << 0, _IScntrl = 1 << 1, _ISpunct = 1 << 2, _ISalnum = 1 << 3
};

// Read the configuration once, here, and withdraw the three clock-taking waits of glibc 2.30
// (pthread_cond_clockwait and the clocklocks), which musl does not have: the headers then wait
// with pthread_cond_timedwait on the system clock, converting a steady-clock deadline first.
#include <bits/c++config.h>
#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK

// Off glibc, bits/gthr-posix.h decides whether the program has threads by a weak reference to
// pthread_cancel, which a static program need not contain: it would then skip every lock of
// std::mutex and count shared_ptr references without atomics, while the extraction's threads run.
// musl, like glibc 2.34 and later, has all of pthreads in libc: threads are always there.
#define _GLIBCXX_GTHREAD_USE_WEAK 0
#endif
