// The engine's proxy setter, which the engine services own: programs that link the transport
// (and so the data connection, which calls it) without the engine include this.
#pragma once

#include <cstdint>

#include "app_context.h"

// Emitted in every file that includes it, since only the porting layer calls it.
[[gnu::used]] inline std::int32_t beSetProxy(BeInstance*, const ProxyRecord*) { return 0; }
