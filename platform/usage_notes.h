// The part of kestro's help that depends on the platform: where drives are,
// and how the volume is mounted and unmounted (the environment variables the
// platform's backing reads are in platform/environment_variables.h).
#pragma once

#include <string>

namespace kestro {

// Whole lines, ending with a line end.
std::string usageNotes();

// Where a catalogue per music folder is kept, for a person.
std::string stateFolderNote();

}  // namespace kestro
