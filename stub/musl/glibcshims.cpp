// Symbols that GCC's runtime archives (libstdc++.a, libgcc_eh.a), built on glibc, take from glibc
// and musl does not define. Linked into the musl stub only; each says why it is needed.
#include <pthread.h>
#include <stdlib.h>

#include <mutex>

// glibcnames.h must have told libstdc++ that threads are always there (see there).
#if _GLIBCXX_GTHREAD_USE_WEAK
#error "libstdc++ would look for threads through a weak reference and could skip every lock"
#endif

extern "C" {

// glibc 2.32 sets this to 1 while a process has one thread, and libstdc++ then counts references
// (shared_ptr, exception_ptr) without atomic instructions. The stub starts threads, so it always
// says "several": every count stays atomic.
char __libc_single_threaded = 0;

struct dl_find_object;

// glibc 2.35's fast lookup of the object holding an address, which the unwinder asks first when
// it throws. Failing (-1) sends it to its portable path, dl_iterate_phdr, which musl has for a
// static program; the stub throws rarely, so the slower search costs nothing that shows.
int _dl_find_object(void* /*address*/, struct dl_find_object* /*result*/) { return -1; }

}  // extern "C"

namespace {

// A destructor of a thread_local object, to run when its thread ends (most recent first).
struct TThreadExitCall {
  void (*Function)(void*);
  void* Object;
  TThreadExitCall* Next;
};

thread_local TThreadExitCall* threadExitCalls = nullptr;  // trivially destroyed: needs no registration
pthread_key_t threadExitKey;
pthread_once_t threadExitKeyOnce = PTHREAD_ONCE_INIT;

void RunThreadExitCalls(void*) {
  while (TThreadExitCall* call = threadExitCalls) {
    threadExitCalls = call->Next;
    call->Function(call->Object);
    free(call);
  }
}

void MakeThreadExitKey() { pthread_key_create(&threadExitKey, RunThreadExitCalls); }

}  // namespace

// libstdc++'s __cxa_thread_atexit, which registers the destructor of every thread_local object
// that has one (the reader's per-thread decompressor), hands the work to glibc's. Here a thread's
// destructors run from a thread-specific key's destructor, which musl calls as the thread exits.
// The main thread's objects are left to the end of the process, as its memory is.
extern "C" int __cxa_thread_atexit_impl(void (*function)(void*), void* object, void* /*library*/) {
  pthread_once(&threadExitKeyOnce, MakeThreadExitKey);
  auto* call = static_cast<TThreadExitCall*>(malloc(sizeof(TThreadExitCall)));
  if (!call) return -1;
  *call = {function, object, threadExitCalls};
  threadExitCalls = call;
  // Any value but null makes musl call the key's destructor.
  pthread_setspecific(threadExitKey, call);
  return 0;
}
