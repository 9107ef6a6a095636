/* The public header compiles as C on its own. */
#include "stravo.h"

static bool (*const connect_function)(OXC_Handle, const char*, const char*, const char*,
                                      OXC_ErrorCode*) = OXC_Connect;

int stravo_header_check(void) {
  OXC_ErrorCode error = OXC_ErrNone;
  return connect_function != 0 && error == 0 && OXC_ErrConnect == 1 && OXC_ErrLogin == 2 &&
         OXC_ErrStream == 4 && sizeof(OXC_Handle) == 4 && sizeof(bool) == 1;
}
