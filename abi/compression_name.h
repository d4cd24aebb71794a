#pragma once

#include "abi/fltclipdata.h"

// Loads the compression-type name from the UI-language resource module and
// hands it to SetCompressionType. A name that cannot be loaded or allocated
// leaves the compression type unset; that is no failure.
void SetCompressionTypeName(FLTCLIPDATA* record);
