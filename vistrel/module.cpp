// libvistrel.so is vistrel_objects and the COM stand-in linked whole; the
// module's entry points live with the parts that implement them. This file
// only gives the shared library target a source of its own.
#include "vistrel.h"
