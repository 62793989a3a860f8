/*
 * Numbers each allocation and reallocation in one shared counter, so that a chosen one can be
 * refused before it reaches the C heap.
 */
#include "obex_heap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {
std::atomic<unsigned> failAt{0};
std::atomic<unsigned> count{0};

bool HeapShouldFail() {
    unsigned n = ++count;
    unsigned target = failAt.load();
    return target != 0 && n == target;
}
}  // namespace

void* ObexAlloc(size_t bytes) {
    if (HeapShouldFail())
        return nullptr;
    // Asks for at least one byte, so null means only failure.
    return std::malloc(bytes ? bytes : 1);
}

void* ObexAllocZero(size_t bytes) {
    void* block = ObexAlloc(bytes);
    if (block)
        std::memset(block, 0, bytes);
    return block;
}

void* ObexRealloc(void* block, size_t bytes) {
    if (HeapShouldFail())
        return nullptr;
    // A size of 0 could free the block yet return null, which callers read as block untouched.
    return std::realloc(block, bytes ? bytes : 1);
}

void ObexFree(void* block) {
    std::free(block);
}

void ObexHeapFailAt(unsigned n) {
    count = 0;
    failAt = n;
}

unsigned ObexHeapCount() {
    return count.load();
}
