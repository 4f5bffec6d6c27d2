// The neighbours the driver and the handlers call beside text layout and
// the page lists: application events of the request module (whose header
// cannot be included beside styling's) and the setvar children of a task.
#pragma once

#include <cstdint>

#include "de_pagelist.h"
#include "de_text.h"
#include "xml_tree.h"

int32_t deRaise(DeContext* context, int32_t event, void* data);
int32_t deRaiseUrl(DeContext* context, int32_t event, const char16_t* url);
int32_t deProcessSetVars(XMLNode* element, DeContext* ctx);
