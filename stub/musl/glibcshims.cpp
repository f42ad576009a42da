// Symbols that GCC's runtime archives (libstdc++.a, libgcc_eh.a), built on glibc, take from glibc
// and musl does not define. Linked into the musl stub only; each says why it is needed.
#include <link.h>
#include <pthread.h>
#include <stdint.h>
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

// glibc 2.35's lookup of the loaded object that holds an address (<dlfcn.h>), through which
// libgcc's unwinder, built on glibc, finds the unwind tables of every frame when an exception is
// thrown. It asks nothing else: when this fails the throw aborts. A static program is one object,
// so the answer is the program's own segments and its PT_GNU_EH_FRAME (the .eh_frame_hdr that
// --eh-frame-hdr makes), read from musl's dl_iterate_phdr. The layout is glibc's for x86-64.
struct dl_find_object {
  unsigned long long dlfo_flags;
  void* dlfo_map_start;
  void* dlfo_map_end;
  struct link_map* dlfo_link_map;
  void* dlfo_eh_frame;
  unsigned long long dlfo_reserved[7];
};

int _dl_find_object(void* address, struct dl_find_object* result) {
  struct TSearch {
    uintptr_t Address;
    dl_find_object* Result;
  } wanted{reinterpret_cast<uintptr_t>(address), result};
  const int found = dl_iterate_phdr(
      [](dl_phdr_info* info, size_t, void* data) -> int {
        TSearch& search = *static_cast<TSearch*>(data);
        uintptr_t low = UINTPTR_MAX, high = 0;
        void* unwindTables = nullptr;
        for (size_t i = 0; i < info->dlpi_phnum; ++i) {
          const ElfW(Phdr)& segment = info->dlpi_phdr[i];
          const uintptr_t start = info->dlpi_addr + segment.p_vaddr;
          if (segment.p_type == PT_LOAD) {
            if (start < low) low = start;
            if (start + segment.p_memsz > high) high = start + segment.p_memsz;
          } else if (segment.p_type == PT_GNU_EH_FRAME) {
            unwindTables = reinterpret_cast<void*>(start);
          }
        }
        if (search.Address < low || search.Address >= high || !unwindTables) return 0;
        *search.Result = {};
        search.Result->dlfo_map_start = reinterpret_cast<void*>(low);
        search.Result->dlfo_map_end = reinterpret_cast<void*>(high);
        search.Result->dlfo_eh_frame = unwindTables;
        return 1;
      },
      &wanted);
  return found ? 0 : -1;
}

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
