// Shared between the descriptor reader and the agent's state machine.
#pragma once

#include <cstdint>

#include "dl_agent.h"

// What a descriptor waits for (DlDescriptor::step): the event that may come
// next. Any other event is refused without touching the download.
inline constexpr uint32_t kDlStepNone = 0;
inline constexpr uint32_t kDlStepSize = 1;
inline constexpr uint32_t kDlStepType = 2;
inline constexpr uint32_t kDlStepConfirm = 3;
inline constexpr uint32_t kDlStepCredentials = 4;
inline constexpr uint32_t kDlStepHeader = 5;
inline constexpr uint32_t kDlStepBody = 6;
inline constexpr uint32_t kDlStepObjectResult = 7;

// What the end of the current response's body does (DlDescriptor::endAction).
inline constexpr uint32_t kDlEndDeliver = 0;      // object pieces go to the application
inline constexpr uint32_t kDlEndCollect = 1;      // icon or info page pieces are kept
inline constexpr uint32_t kDlEndFinish = 2;       // the download finishes
inline constexpr uint32_t kDlEndMoveOn = 3;       // a failed side fetch: the next step
inline constexpr uint32_t kDlEndCredentials = 4;  // a 401: ask for credentials
inline constexpr uint32_t kDlEndRedirect = 5;     // follow the Location

// Attribute ids by element name.
inline constexpr int32_t kDlAttrName = 0;
inline constexpr int32_t kDlAttrType = 1;
inline constexpr int32_t kDlAttrSize = 2;
inline constexpr int32_t kDlAttrObjectUri = 3;
inline constexpr int32_t kDlAttrDdVersion = 4;
inline constexpr int32_t kDlAttrVendor = 5;
inline constexpr int32_t kDlAttrDescription = 6;
inline constexpr int32_t kDlAttrInstallNotifyUri = 7;
inline constexpr int32_t kDlAttrNextUrl = 8;
inline constexpr int32_t kDlAttrInfoUrl = 9;
inline constexpr int32_t kDlAttrIconUri = 10;
inline constexpr int32_t kDlAttrInstallParam = 11;
inline constexpr int32_t kDlAttrIgnored = 12;

int32_t dlAttributeId(const char* elementName);
// Parses the descriptor's bytes and walks its nodes into the attribute
// block. kDlBadDescriptor when it cannot be parsed, kDlOutOfMemory.
int32_t dlParseDescriptor(MemContext* mem, const uint8_t* data, uint32_t length, DlAttributes* out);
// Size above 0, an objectURI, a type: else kDlBadDescriptor; a DDVersion
// that is absent or begins with "1.": else kDlBadVersion.
int32_t dlCheckAttributes(const DlAttributes* attributes);
void dlFreeAttributes(MemContext* mem, DlAttributes* attributes);
