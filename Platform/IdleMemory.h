#pragma once

#include <QtGlobal>

namespace Platform::IdleMemory {

// For a process about to idle with no window open: gives back what it holds only because
// it was busy. The allocator returns its free pages, and code pages that are still the
// file's own (never copied privately) leave this process's memory; the kernel maps them
// again from the page cache at the next use. Answers the bytes of code let go.
qint64 release();

// Only the allocator's free pages go back: for a process that still shows a window.
void trimHeap();

// From now on the allocator gives back the free end of every arena past a megabyte, as
// it does for the main one at each trim. Unset, a thread's arena keeps its free end up to
// twice the largest block it once mapped (tens of megabytes after decoding art), and
// trimming never reaches it.
void limitRetainedHeap();

} // namespace Platform::IdleMemory
