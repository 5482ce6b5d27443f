// The reader role of a program that uses a WorkerPool: the pool starts the
// program itself again with these arguments, and the entry point hands the
// process over to serveAsReader instead of running the program.
#pragma once

namespace kestro {

inline constexpr const char* kReaderRoleArgument = "--kestro-reader";

// True when the command line asks for the reader role.
bool isReaderRole(int argc, char** argv);

// Serves requests on the pipe named by the command line until it closes;
// returns the process's exit code.
int serveAsReader(int argc, char** argv);

}  // namespace kestro
