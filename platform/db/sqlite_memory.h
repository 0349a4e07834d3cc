// SQLite's memory through a cache of small blocks for each thread.
//
// The library as the system's platform ships it is built without its own
// cache of small blocks (the lookaside): every run of a statement then
// allocates its registers' buffers (each text it reads, the record it
// writes) anew and gives them back when the run ends, several allocations a
// statement. Those blocks come back at the same few sizes run after run, so
// each thread keeps the blocks given back, by size, up to a bound, and hands
// them out again.
#pragma once

#include <cstddef>

namespace narvos::db::internal {

// Makes the cache SQLite's allocator. Only before the library's first use
// (false after it, or when the library refuses it); once per process. Not
// under AddressSanitizer, which then watches each of SQLite's blocks.
bool InstallSqliteMemory();

// The allocator's parts, for its tests.
namespace sqlite_memory {
inline constexpr size_t kGranule = 16;         // sizes are rounded up to this
inline constexpr size_t kLargestCached = 1024;  // larger blocks are not kept
inline constexpr size_t kCachedBytes = 256 * 1024;  // kept at most, per thread

void* Allocate(int n);
void Free(void* p);
void* Reallocate(void* p, int n);
int Size(void* p);
int Roundup(int n);
// The bytes this thread keeps for reuse.
size_t CachedBytes();
}  // namespace sqlite_memory

}  // namespace narvos::db::internal
