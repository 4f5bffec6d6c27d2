// Routes into colours as items and boxes call them
// (routes until their modules land; a program whose own stand-ins define this
// group never loads this file).
#include "de_le.h"
#include "de_status.h"

uint32_t deGetTextColor(DeLayoutItem*) { return 0; }
uint32_t deGetBgColor(DeLayoutItem*) { return 0xFFFFFF; }
