// Threads and critical sections.
//
// Every thread that touches windows or messages gets a message queue of its
// own the first time it needs one; the queue goes away when the thread ends
// (its windows are then marked dead and posts to them fail).
#pragma once

#include <cstdint>

#include "plat/types.h"

namespace plat {

struct Thread;
using HTHREAD = Thread*;
using ThreadProc = std::uint32_t (*)(void* arg);

constexpr std::uint32_t INFINITE = 0xFFFFFFFFu;
constexpr std::uint32_t WAIT_OBJECT_0 = 0;
constexpr std::uint32_t WAIT_TIMEOUT = 258;
constexpr std::uint32_t WAIT_FAILED = 0xFFFFFFFFu;
constexpr std::uint32_t STILL_ACTIVE = 259;

// Starts a thread at proc(arg) at once. Returns null (and sets the last
// error) when the thread cannot be started. The handle stays valid until
// CloseThread, also after the thread has ended.
HTHREAD CreateThread(ThreadProc proc, void* arg, ThreadId* outId);
// WAIT_OBJECT_0 once the thread has ended, WAIT_TIMEOUT after timeoutMs
// (real milliseconds), WAIT_FAILED for a null handle.
std::uint32_t WaitForThread(HTHREAD thread, std::uint32_t timeoutMs);
// The thread's return value, or STILL_ACTIVE while it runs.
bool GetExitCodeThread(HTHREAD thread, std::uint32_t* outCode);
// Releases the handle; a running thread carries on, detached.
bool CloseThread(HTHREAD thread);
ThreadId GetCurrentThreadId();
ThreadId GetThreadId(HTHREAD thread);
// Blocks the calling thread for real milliseconds (the virtual clock does
// not stop it).
void Sleep(std::uint32_t milliseconds);

// A recursive lock, entered again by the thread that holds it.
struct CriticalSection;
CriticalSection* InitializeCriticalSection();
void EnterCriticalSection(CriticalSection* cs);
void LeaveCriticalSection(CriticalSection* cs);
void DeleteCriticalSection(CriticalSection* cs);

}  // namespace plat
