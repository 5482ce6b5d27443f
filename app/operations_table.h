// The volume's operations tables, complete before main runs.
#pragma once

#include "platform/dokan.h"

namespace kestro {

extern const DOKAN_OPERATIONS kKestroOperations;
// The same table with the callbacks that make listed files playable in the
// slots of CreateFile, CloseFile, ReadFile, GetFileInformation and FindFiles.
extern const DOKAN_OPERATIONS kKestroPlayableOperations;

}  // namespace kestro
