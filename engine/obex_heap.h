// The engine's general heap: sessions, names, paths and listing documents.
//
// A thin wrapper over malloc/realloc/free with one test hook, so that every
// out-of-memory path of the engine can be reached on purpose.
#pragma once

#include <cstddef>

void* ObexAlloc(size_t bytes);                  // none when memory is exhausted
void* ObexAllocZero(size_t bytes);              // zero-filled; none when exhausted
void* ObexRealloc(void* block, size_t bytes);   // none, block untouched, when exhausted
void ObexFree(void* block);                     // none is allowed

// Test hook: the Nth allocation from now (1 = the next one; reallocations
// count) fails, and every later one succeeds again. 0 turns the hook off.
void ObexHeapFailAt(unsigned n);
// Allocations (and reallocations) made since the hook was last set.
unsigned ObexHeapCount();
