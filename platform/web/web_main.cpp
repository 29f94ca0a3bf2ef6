// The entry point of the WebAssembly build. The program's own main is built as
// qsurvey_main (scripts/build-web compiles run/main.cpp with -Dmain=qsurvey_main)
// and its return goes to exit() explicitly: once the program has waited in the
// browser, ASYNCIFY has unwound main, and a plain return would reach no one, so
// the exit handler (the program's CloseAll) would never run.
#include <cstdlib>

int qsurvey_main(int argc, char* argv[]);

int main(int argc, char* argv[]) { std::exit(qsurvey_main(argc, argv)); }
