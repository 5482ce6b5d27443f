// The program's entry point when it is linked with --wrap=main: the crt's
// call of main reaches this function first, before the program has printed
// or opened anything, so that a reader started by a WorkerPool does nothing
// but read.
#include "platform/windows/reader_role.h"

extern "C" int __real_main(int argc, char** argv);
// Runs the static constructors, which a function of another name than main
// does not call by itself; it runs them once however often it is called.
extern "C" void __main();

extern "C" int __wrap_main(int argc, char** argv) {
  if (kestro::isReaderRole(argc, argv)) {
    __main();
    return kestro::serveAsReader(argc, argv);
  }
  return __real_main(argc, argv);
}
