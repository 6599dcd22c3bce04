// The command line every benchmark takes:
//
//   bench_<name> [MiB] [--enforce]
//
// MiB sizes the work (the image or chip a benchmark moves; each has its own default),
// so that the test command can run every benchmark once, small, as a smoke check.
// A benchmark always checks its own results (what it wrote reads back, what it
// computed is right) and exits 1 on a wrong one. A figure that misses its target is
// printed; it fails the run only with --enforce, since it depends on the machine.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace kova::bench {

struct Options {
    uint32_t mib = 0;  // the size of the work
    bool enforce = false;

    uint32_t bytes() const { return mib << 20; }
    // Whether a figure with this outcome lets the run pass.
    bool passes(bool met) const { return met || !enforce; }
};

// The options of argv; nullopt after a usage message for a bad argument. A size must
// lie between minMiB and maxMiB and be a multiple of stepMiB.
inline std::optional<Options> ParseOptions(int argc, char** argv, uint32_t defaultMiB, uint32_t minMiB = 1,
                                           uint32_t maxMiB = 1024, uint32_t stepMiB = 1)
{
    Options options;
    options.mib = defaultMiB;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--enforce") {
            options.enforce = true;
            continue;
        }
        char* end = nullptr;
        const long mib = std::strtol(arg.c_str(), &end, 10);
        if (arg.empty() || *end != '\0' || mib < long(minMiB) || mib > long(maxMiB) || mib % long(stepMiB) != 0) {
            std::fprintf(stderr, "usage: %s [MiB: %u to %u, a multiple of %u; default %u] [--enforce]\n", argv[0],
                         minMiB, maxMiB, stepMiB, defaultMiB);
            return std::nullopt;
        }
        options.mib = uint32_t(mib);
    }
    return options;
}

}  // namespace kova::bench
