// The volume's operations table, complete before main runs.
#pragma once

#include "platform/dokan.h"

namespace kestro {

extern const DOKAN_OPERATIONS kKestroOperations;

}  // namespace kestro
