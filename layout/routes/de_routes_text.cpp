// Routes into the WML tasks' setvar children until key navigation and tasks
// land (a program whose own stand-ins define this group never loads this
// file).
#include "de_context.h"
#include "de_status.h"
#include "xml_tree.h"

int32_t deProcessSetVars(XMLNode*, DeContext*) { return kDeNotSupported; }
