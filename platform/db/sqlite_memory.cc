#include "platform/db/sqlite_memory.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace narvos::db::internal {

namespace sqlite_memory {
namespace {

// Each block starts with its usable size, in a header that keeps the block
// aligned as malloc aligns.
constexpr size_t kHeader = 16;
constexpr size_t kClasses = kLargestCached / kGranule + 1;

struct Kept {
  Kept* next;
};

// The blocks this thread keeps: class c holds blocks of c * kGranule usable
// bytes. Trivially destructible, so that it can be used at any point of the
// thread's end: Drain gives its blocks back then, and from there on nothing
// more is kept. Reached at a fixed offset from the thread's pointer: the
// library is loaded with the program, never opened later.
struct Cache {
  Kept* head[kClasses];
  size_t bytes;
  bool armed;   // the thread's Drain is registered
  bool closed;  // the thread is ending
};
thread_local Cache t_cache __attribute__((tls_model("initial-exec")));

struct Drain {
  bool armed = false;
  ~Drain() {
    Cache& c = t_cache;
    c.closed = true;
    for (Kept*& head : c.head) {
      while (head != nullptr) {
        Kept* k = head;
        head = k->next;
        std::free(reinterpret_cast<char*>(k) - kHeader);
      }
    }
    c.bytes = 0;
  }
};
thread_local Drain t_drain;

size_t Usable(const void* p) {
  size_t usable;
  std::memcpy(&usable, static_cast<const char*>(p) - kHeader, sizeof usable);
  return usable;
}

size_t Rounded(int n) {
  const size_t wanted = n > 0 ? static_cast<size_t>(n) : 1;
  return (wanted + kGranule - 1) / kGranule * kGranule;
}

// A new block of `usable` bytes from the C library.
void* Fresh(size_t usable) {
  char* raw = static_cast<char*>(std::malloc(usable + kHeader));
  if (raw == nullptr) return nullptr;
  std::memcpy(raw, &usable, sizeof usable);
  return raw + kHeader;
}

}  // namespace

void* Allocate(int n) {
  const size_t usable = Rounded(n);
  if (usable <= kLargestCached) {
    Cache& c = t_cache;
    Kept*& head = c.head[usable / kGranule];
    if (head != nullptr) {
      Kept* k = head;
      head = k->next;
      c.bytes -= usable;
      return k;
    }
  }
  return Fresh(usable);
}

void Free(void* p) {
  if (p == nullptr) return;
  const size_t usable = Usable(p);
  Cache& c = t_cache;
  if (usable <= kLargestCached && !c.closed && c.bytes + usable <= kCachedBytes) {
    if (!c.armed) {
      c.armed = true;
      t_drain.armed = true;  // registers the thread's Drain
    }
    Kept* k = static_cast<Kept*>(p);
    k->next = c.head[usable / kGranule];
    c.head[usable / kGranule] = k;
    c.bytes += usable;
    return;
  }
  std::free(static_cast<char*>(p) - kHeader);
}

void* Reallocate(void* p, int n) {
  if (p == nullptr) return Allocate(n);
  const size_t usable = Rounded(n);
  const size_t old = Usable(p);
  if (usable == old) return p;
  if (usable > kLargestCached && old > kLargestCached) {
    char* raw = static_cast<char*>(std::realloc(static_cast<char*>(p) - kHeader, usable + kHeader));
    if (raw == nullptr) return nullptr;
    std::memcpy(raw, &usable, sizeof usable);
    return raw + kHeader;
  }
  void* q = Allocate(n);
  if (q == nullptr) return nullptr;
  std::memcpy(q, p, std::min(old, usable));
  Free(p);
  return q;
}

int Size(void* p) { return p == nullptr ? 0 : static_cast<int>(Usable(p)); }

int Roundup(int n) { return static_cast<int>(Rounded(n)); }

size_t CachedBytes() { return t_cache.bytes; }

}  // namespace sqlite_memory

bool InstallSqliteMemory() {
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer each block comes from it, to be watched.
  return false;
#endif
  static sqlite3_mem_methods methods = {
      sqlite_memory::Allocate,
      sqlite_memory::Free,
      sqlite_memory::Reallocate,
      sqlite_memory::Size,
      sqlite_memory::Roundup,
      [](void*) { return SQLITE_OK; },
      [](void*) {},
      nullptr,
  };
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

}  // namespace narvos::db::internal
