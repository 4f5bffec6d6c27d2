// The library's entry point: nothing to set up or tear down per process or
// thread.
#include "sync_handler.h"

extern "C" std::int32_t DllMain(void*, std::uint32_t, void*) { return 1; }
