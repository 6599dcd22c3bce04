// Built only by the architecture tests, with a program's include path: the header it
// names lies outside what a program may see, so this file must fail to compile.
#include KOVA_PROBE_HEADER

int kovaReachProbe = 0;
