// The display-engine calls and records the engine services use: the
// display engine's interface headers, and the one record they lack.
#pragma once

#include <cstdint>

#include "cutils_mem.h"
#include "cutils_nvlist.h"
#include "de_context.h"
#include "de_process.h"
#include "de_request.h"
#include "zdi_de.h"
#include "zdd_mmi.h"

// Data of DeAppEvent 35.
struct DeHttpEquivRecord {
  char16_t* name;
  char16_t* value;
  char16_t* pageUrl;
  uint8_t* postData;
  uint32_t postDataLength;
  uint32_t requestId;
};

