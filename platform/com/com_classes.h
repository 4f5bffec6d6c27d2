// The factories of the platform's classes, for the registration table. Each
// makes a new object and answers its interface `iid` (E_NOINTERFACE, with
// nothing left behind, when it has none).
#pragma once

#include "plat/com.h"

namespace plat {

HRESULT XmlDom_CreateDocument(const Guid& iid, void** out);
HRESULT MediaPlayer_Create(const Guid& iid, void** out);

}  // namespace plat
