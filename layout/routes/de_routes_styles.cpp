// Routes into table styling as styling calls it (routes until the table
// module lands; a program whose own stand-ins define this group never loads
// this file).
#include "de_status.h"
#include "de_style.h"
#include "de_style_services.h"

int32_t deStyleTableElementEnd(DeContext*, XMLNode*, int32_t) { return 0; }
int32_t deStyleTableCellInfo(DeContext*, XMLNode*, uint32_t* align, uint32_t* valign, int32_t* padding) {
  *align = 0;
  *valign = 0;
  *padding = -1;
  return 0;
}
DeStyle* deStyleRowGroupStyle(DeContext*) { return nullptr; }
void deStyleSetRowGroupStyle(DeContext*, DeStyle*) {}
int32_t deStyleNestedCellPadding(DeContext*) { return -1; }
