// Movable memory blocks with integer handles, as picture blocks travel
// between the program, the TIFF library and the scanner Source Manager.
//
// A handle is never 0 for a live block and never below 32: the scanner
// hand-over treats small values as "no picture". A handle is never handed out
// twice, so a freed one stays dead however many blocks follow. Blocks do not
// really move; GlobalLock returns the same address for the life of the
// block. Large blocks
// are mapped directly and asked for huge pages, so a fresh page-sized block is
// cheap to fault in (except in builds with the address sanitizer, which take
// every block from the heap so that a write past its end is caught).
#pragma once

#include <cstddef>
#include <cstdint>

using HGLOBAL = std::uintptr_t;
using TDibHandle = HGLOBAL;

inline constexpr unsigned GMEM_FIXED = 0x0000;
inline constexpr unsigned GMEM_MOVEABLE = 0x0002;
inline constexpr unsigned GMEM_ZEROINIT = 0x0040;
inline constexpr unsigned GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;

// 0 when the size is 0 or the memory is not there.
HGLOBAL GlobalAlloc(unsigned flags, std::size_t bytes);
// Address of the block, or nullptr for a handle that is not live.
void* GlobalLock(HGLOBAL h);
// False once the lock count is back at 0 (as the original), or for a bad handle.
bool GlobalUnlock(HGLOBAL h);
// Size asked for at allocation; 0 for a handle that is not live.
std::size_t GlobalSize(HGLOBAL h);
// 0 on success; the handle itself when it was not live.
HGLOBAL GlobalFree(HGLOBAL h);
// New size, keeping the contents (zero-filled growth with GMEM_ZEROINIT);
// the handle stays the same. 0 on failure, the old block unchanged.
HGLOBAL GlobalReAlloc(HGLOBAL h, std::size_t bytes, unsigned flags);

namespace win {
// For tests and checks: is this a live block, and how many are live.
bool IsLiveBlock(HGLOBAL h);
std::size_t LiveBlockCount();

// While one lives, no block larger than `bytes` is made on this thread:
// GlobalAlloc (and GlobalReAlloc growing a block beyond it) fails before any
// memory is taken. The picture readers size their block from the file's
// headers and make it before they decode, so a picture that would not fit
// what a job has left is refused before it is read. Once it has refused a
// block the cap stands aside: the reader has given up, and what runs after
// that on the thread (its message box runs the event loop) is not capped.
// The innermost cap of a thread counts; other threads (the scanner's) are
// not affected.
class BlockCap {
public:
    explicit BlockCap(std::size_t bytes);
    ~BlockCap();
    BlockCap(const BlockCap&) = delete;
    BlockCap& operator=(const BlockCap&) = delete;

    // A block over the cap was asked for while this cap lived.
    bool refused() const { return refused_; }
    // Whether a block of this size may be made; notes a refusal.
    bool admits(std::size_t bytes);

private:
    std::size_t bytes_;
    bool refused_ = false;
    BlockCap* outer_;
};
}  // namespace win
