// Handle table of the movable blocks. See globalmem.h for the contract.
#include "platform/win/globalmem.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

namespace {

#ifdef TESS_HEAP_BLOCKS
// Builds with the address sanitizer (the sanitizer and the fuzz builds) take
// every block from the heap: a mapping ends on a page boundary beyond the
// block, and the sanitizer would not see a write past a picture's end.
constexpr std::size_t kMapThreshold = SIZE_MAX;
#else
// From this size on a block gets its own mapping (zero pages for free, huge
// pages where the kernel has them, returned to the system at once on free).
constexpr std::size_t kMapThreshold = 1u << 20;
#endif
constexpr std::size_t kHugePage = 2u << 20;
// Handles are numbered from here on and never handed out twice: a freed
// handle stays dead for good, however often blocks come and go (a 64-bit
// count does not run out in a program's life). Never 0, never below 32.
constexpr HGLOBAL kFirstHandle = 0x10000;
static_assert(sizeof(HGLOBAL) >= 8, "handles must not wrap");

struct Block {
    void* data = nullptr;
    std::size_t size = 0;      // size the caller asked for
    std::size_t capacity = 0;  // size of the mapping, when mapped
    bool mapped = false;
    unsigned locks = 0;
};

std::mutex tableMutex;
// Live blocks by handle; a freed block leaves the table.
std::unordered_map<HGLOBAL, Block> table;
HGLOBAL nextHandle = kFirstHandle;

#ifdef TESS_TRACK_HANDLES
[[noreturn]] void fail(const char* what, HGLOBAL h)
{
    std::fprintf(stderr, "movable block error: %s (handle 0x%lx)\n", what, static_cast<unsigned long>(h));
    std::abort();
}
#endif

Block* find(HGLOBAL h, const char* what)
{
    const auto it = h == 0 ? table.end() : table.find(h);
    if (it == table.end()) {
#ifdef TESS_TRACK_HANDLES
        if (h != 0)
            fail(what, h);
#else
        (void)what;
#endif
        return nullptr;
    }
    return &it->second;
}

thread_local win::BlockCap* innermostCap = nullptr;

bool capAdmits(std::size_t bytes) { return !innermostCap || innermostCap->admits(bytes); }

std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }

bool allocate(Block& b, std::size_t bytes, bool zero)
{
    if (bytes >= kMapThreshold) {
        const std::size_t cap = roundUp(bytes, kHugePage);
        void* p = mmap(nullptr, cap, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return false;
        madvise(p, cap, MADV_HUGEPAGE);
        b.data = p;
        b.capacity = cap;
        b.mapped = true;
    } else {
        void* p = zero ? std::calloc(1, bytes) : std::malloc(bytes);
        if (!p)
            return false;
        b.data = p;
        b.capacity = bytes;
        b.mapped = false;
    }
    b.size = bytes;
    return true;
}

void release(Block& b)
{
    if (b.mapped)
        munmap(b.data, b.capacity);
    else
        std::free(b.data);
    b.data = nullptr;
    b.size = b.capacity = 0;
}

}  // namespace

HGLOBAL GlobalAlloc(unsigned flags, std::size_t bytes)
{
    if (bytes == 0 || !capAdmits(bytes))
        return 0;
    Block fresh;
    if (!allocate(fresh, bytes, (flags & GMEM_ZEROINIT) != 0))
        return 0;
    std::lock_guard lock(tableMutex);
    const HGLOBAL h = nextHandle++;
    try {
        table.emplace(h, fresh);
    } catch (const std::bad_alloc&) {
        release(fresh);
        return 0;
    }
    return h;
}

void* GlobalLock(HGLOBAL h)
{
    std::lock_guard lock(tableMutex);
    Block* b = find(h, "lock of a block that is not live");
    if (!b)
        return nullptr;
    ++b->locks;
    return b->data;
}

bool GlobalUnlock(HGLOBAL h)
{
    std::lock_guard lock(tableMutex);
    Block* b = find(h, "unlock of a block that is not live");
    if (!b || b->locks == 0)
        return false;
    --b->locks;
    return b->locks > 0;
}

std::size_t GlobalSize(HGLOBAL h)
{
    std::lock_guard lock(tableMutex);
    Block* b = find(h, "size of a block that is not live");
    return b ? b->size : 0;
}

HGLOBAL GlobalFree(HGLOBAL h)
{
    std::lock_guard lock(tableMutex);
    Block* b = find(h, "free of a block that is not live (double free?)");
    if (!b)
        return h;
    release(*b);
    table.erase(h);
    return 0;
}

HGLOBAL GlobalReAlloc(HGLOBAL h, std::size_t bytes, unsigned flags)
{
    if (bytes == 0)
        return 0;
    std::lock_guard lock(tableMutex);
    Block* b = find(h, "resize of a block that is not live");
    if (!b || (bytes > b->size && !capAdmits(bytes)))
        return 0;
    if (bytes <= b->capacity && (b->mapped || bytes == b->size)) {
        if ((flags & GMEM_ZEROINIT) && bytes > b->size)
            std::memset(static_cast<char*>(b->data) + b->size, 0, bytes - b->size);
        b->size = bytes;
        return h;
    }
    Block grown;
    if (!allocate(grown, bytes, (flags & GMEM_ZEROINIT) != 0))
        return 0;
    const std::size_t keep = bytes < b->size ? bytes : b->size;
    std::memcpy(grown.data, b->data, keep);
    if ((flags & GMEM_ZEROINIT) && bytes > keep && !grown.mapped)
        std::memset(static_cast<char*>(grown.data) + keep, 0, bytes - keep);
    release(*b);
    b->data = grown.data;
    b->size = grown.size;
    b->capacity = grown.capacity;
    b->mapped = grown.mapped;
    return h;
}

namespace win {

bool IsLiveBlock(HGLOBAL h)
{
    std::lock_guard lock(tableMutex);
    return table.contains(h);
}

std::size_t LiveBlockCount()
{
    std::lock_guard lock(tableMutex);
    return table.size();
}

BlockCap::BlockCap(std::size_t bytes)
    : bytes_(bytes), outer_(innermostCap)
{
    innermostCap = this;
}

BlockCap::~BlockCap() { innermostCap = outer_; }

bool BlockCap::admits(std::size_t bytes)
{
    if (refused_ || bytes <= bytes_)
        return true;
    refused_ = true;
    return false;
}

}  // namespace win
