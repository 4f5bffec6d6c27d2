// Routes into the saved form values and the select variables until key
// navigation lands (a program whose own stand-ins define this group never
// loads this file). Without saved values a redraw starts every control from
// its markup; without the select writer a deck's select leaves its variables
// as they were.
#include "de_form.h"

const DeSavedFormValue* deFindSavedFormValue(DeContext*, const XMLNode*) { return nullptr; }
int32_t deSetSelectVariables(DeContext*, DeLayoutItem*, const int32_t*, int32_t) { return 0; }
