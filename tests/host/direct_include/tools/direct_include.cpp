// A program's source that includes the control's header itself, for the
// test that the layer check notices it (never built).
#include "vistrel_media.h"
