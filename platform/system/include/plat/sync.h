// Kernel-style objects of the stand-in: named mutexes that reach across the
// processes of one device image, events with timed waits, and the one close
// call for every such handle.
//
// A named mutex lives as two lock files in the device image's run folder. A
// handle holds a shared lock on the first ("open") file for as long as it is
// open, so a creator that can take that lock exclusively knows no other
// handle exists; a guard file makes the check and the taking one step.
// Ownership is an exclusive lock on the second file. Locks are the kernel's
// (flock), so a process that dies gives them up at once and a mutex never
// outlives its last handle. An unnamed mutex is a mutex of this process.
//
// Events are local to the process (manual or automatic reset). An event
// that the stand-in makes for a queue (the push router's notify event) has
// no set state of its own: it is signalled while its queue is not empty, so
// a wait looks at the queue until it fills or the time runs out.
#pragma once

#include <cstdint>

#include "plat/thread.h"
#include "plat/types.h"

namespace plat {

struct KernelObject;
using HANDLE = KernelObject*;

// The longest mutex name, in units: the lock files are named after it.
constexpr std::uint32_t kMutexNameMax = 260;

// Null on failure. A named mutex that already has a handle somewhere on the
// device gives a new handle to it with the last error ERROR_ALREADY_EXISTS,
// and initialOwner is ignored; otherwise the last error is ERROR_SUCCESS.
HANDLE CreateMutex(void* security, bool initialOwner, const char16_t* name);
// False when the calling handle does not own the mutex.
bool ReleaseMutex(HANDLE mutex);

HANDLE CreateEvent(void* security, bool manualReset, bool initialState, const char16_t* name);
bool SetEvent(HANDLE event);
bool ResetEvent(HANDLE event);

// WAIT_OBJECT_0 when the object is (or becomes) signalled within timeoutMs
// real milliseconds (INFINITE waits for ever), WAIT_TIMEOUT after that,
// WAIT_FAILED for a null or closed handle. Taking a mutex owns it; an
// automatic event is reset by the wait that sees it set.
std::uint32_t WaitForSingleObject(HANDLE object, std::uint32_t timeoutMs);

// Releases the handle (a mutex it owns is given up). False for null.
bool CloseHandle(HANDLE object);

}  // namespace plat
