// What the six programmer libraries export. They are built with hidden visibility:
// only the declarations of their public headers, placed between
// KOVA_LIB_EXPORTS_BEGIN and KOVA_LIB_EXPORTS_END, are visible to their users;
// every helper inside a library stays its own.
#pragma once

#define KOVA_LIB_EXPORTS_BEGIN _Pragma("GCC visibility push(default)")
#define KOVA_LIB_EXPORTS_END _Pragma("GCC visibility pop")
