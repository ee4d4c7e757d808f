/*
 * Installs libcurl's allocation functions. Each allocation goes to the C heap first; only when the
 * heap refuses is a request of at most 512 bytes served from a fixed static reserve. The reserve
 * hands out blocks from a free list, or else from its never-used tail, under one mutex. release
 * and reallocate tell reserve blocks from heap memory by address, so each pointer goes back to
 * where it came from. Every heap refusal is counted, including those the reserve then serves, and
 * curl_allocations_refused reads that count.
 */
#include "http/curl_memory.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace qvlt::http {

namespace {

// 4 MiB: about 9,000 of the socket records' allocations (a 13-list table, or an entry), several
// for every transfer that can be in flight. Untouched, it costs address space and no memory.
constexpr std::size_t block_size = 512;
constexpr std::size_t block_count = 8192;

// The union lets a free block hold its list link in its own bytes, so the free list needs no
// memory of its own.
struct alignas(16) Block {
    union {
        Block* next_free;
        unsigned char bytes[block_size];
    };
};

Block reserve[block_count];
std::mutex reserve_lock;
Block* free_blocks = nullptr;
// Every block below this index is either handed out or on free_blocks.
std::size_t never_used = 0; // blocks from here on were never handed out
std::atomic<std::uint64_t> refused{0};

// Checks the address range of the whole static array, from the first block's bytes up to one past
// the last block's bytes.
bool in_reserve(void const* pointer)
{
    auto const* byte = static_cast<unsigned char const*>(pointer);
    return byte >= reserve[0].bytes && byte < reserve[block_count - 1].bytes + block_size;
}

// Any request over 512 bytes gets null, for example 600. Freed blocks are reused before any fresh
// one is taken, so the untouched tail keeps costing no memory.
void* from_reserve(std::size_t size)
{
    if (size > block_size)
        return nullptr;
    std::lock_guard guard(reserve_lock);
    if (Block* const block = free_blocks) {
        free_blocks = block->next_free;
        return block->bytes;
    }
    if (never_used < block_count)
        return reserve[never_used++].bytes;
    return nullptr;
}

// The pointer must be a block's start as from_reserve gave it, since the union puts the bytes at
// the block's address.
void to_reserve(void* pointer)
{
    auto* const block = reinterpret_cast<Block*>(pointer);
    std::lock_guard guard(reserve_lock);
    block->next_free = free_blocks;
    free_blocks = block;
}

void* allocate(std::size_t size)
{
    if (void* const block = std::malloc(size))
        return block;
    refused.fetch_add(1, std::memory_order_relaxed);
    // Size 0 becomes 1 so that the reserve serves it like any other small request.
    return from_reserve(size == 0 ? 1 : size);
}

void release(void* pointer)
{
    if (pointer && in_reserve(pointer))
        to_reserve(pointer);
    else
        std::free(pointer);
}

void* reallocate(void* pointer, std::size_t size)
{
    // Null and heap pointers go to realloc unchanged; a null result for size 0 is not counted as a
    // refusal.
    if (!pointer || !in_reserve(pointer)) {
        void* const moved = std::realloc(pointer, size); // a failure here is one curl handles
        if (!moved && size != 0)
            refused.fetch_add(1, std::memory_order_relaxed);
        return moved;
    }
    // A reserve block always has 512 bytes, so any size up to that keeps the same block: growing
    // 100 to 300 returns the same pointer.
    if (size <= block_size)
        return pointer;
    void* const grown = std::malloc(size);
    if (!grown) {
        refused.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    // The original size is not recorded, so the whole block is copied; this fits, because grown is
    // over 512 bytes. The block then goes back to the reserve.
    std::memcpy(grown, pointer, block_size);
    to_reserve(pointer);
    return grown;
}

void* allocate_zeroed(std::size_t count, std::size_t size)
{
    // Refuses a count and size whose product would wrap: with size 2, any count over SIZE_MAX / 2
    // is counted as refused and gets null.
    if (size != 0 && count > std::size_t(-1) / size) {
        refused.fetch_add(1, std::memory_order_relaxed);
        return nullptr;
    }
    if (void* const block = std::calloc(count, size))
        return block;
    refused.fetch_add(1, std::memory_order_relaxed);
    // A reused reserve block keeps its old bytes, so it is zeroed here, where calloc would have
    // zeroed it.
    void* const block = from_reserve(count * size == 0 ? 1 : count * size);
    if (block)
        std::memset(block, 0, count * size);
    return block;
}

char* duplicate(char const* text)
{
    // One more byte than strlen, for the terminator.
    std::size_t const length = std::strlen(text) + 1;
    auto* const copy = static_cast<char*>(allocate(length));
    if (copy)
        std::memcpy(copy, text, length);
    return copy;
}

} // namespace

std::uint64_t curl_allocations_refused() { return refused.load(std::memory_order_relaxed); }

void init_curl()
{
    static std::once_flag once;
    // Concurrent first calls run curl_global_init_mem once; the other callers wait until it has
    // returned.
    std::call_once(once,
                   [] { curl_global_init_mem(CURL_GLOBAL_DEFAULT, allocate, release, reallocate, duplicate, allocate_zeroed); });
}

} // namespace qvlt::http
