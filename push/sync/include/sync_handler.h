// The push transport's sync handler: what the inbox gets from
// OneStopFactory when the push library's own "PUSH" transport is
// registered. It synchronises nothing (pushes arrive through the
// listener); it takes the store the inbox hands over, opens its special
// folders and shares that session with the read form and view.
#pragma once

#include <cstdint>

#include "msgstore.h"
#include "plat/messaging.h"

// The session of the live handler, null when none is initialised (also
// when the SMS transport hosts the push messages and no handler exists).
MsgStoreSession* PushSync_GetSession();
// The live handler, null when none is initialised.
plat::IMailSyncHandler* PushSync_GetHandler();

extern "C" {
// A new handler with one reference; the transport name is not looked at.
plat::HRESULT OneStopFactory(const char16_t* transport, plat::IMailSyncHandler** out);
// The library keeps nothing per process or thread: always 1.
std::int32_t DllMain(void* module, std::uint32_t reason, void* reserved);
}
