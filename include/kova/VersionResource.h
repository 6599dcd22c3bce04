// The version resource that every program and library of the system carries.
// The build generates one per module (cmake: kova_version_resource); the platform's
// CModuleVersion reads it through the module's exported KovaModuleVersionResource().
#pragma once
#include <cstddef>
#include <cstdint>

extern "C" {

// The 52-byte fixed version record; dwSignature is 0xFEEF04BD.
struct KovaFixedFileInfo {
    uint32_t dwSignature;
    uint32_t dwStrucVersion;
    uint32_t dwFileVersionMS;
    uint32_t dwFileVersionLS;
    uint32_t dwProductVersionMS;
    uint32_t dwProductVersionLS;
    uint32_t dwFileFlagsMask;
    uint32_t dwFileFlags;
    uint32_t dwFileOS;
    uint32_t dwFileType;
    uint32_t dwFileSubtype;
    uint32_t dwFileDateMS;
    uint32_t dwFileDateLS;
};
static_assert(sizeof(KovaFixedFileInfo) == 52);

struct KovaVersionStringEntry {
    const char16_t* key;
    const char16_t* value;
};

struct KovaVersionResource {
    KovaFixedFileInfo fixedInfo;
    uint16_t language;
    uint16_t codePage;
    const char* buildDate;  // the compiler's date of the build, e.g. "Jan 15 2021"
    const KovaVersionStringEntry* strings;
    size_t stringCount;
};

typedef const KovaVersionResource* (*KovaModuleVersionResourceFn)();
}

#define KOVA_VERSION_RESOURCE_SYMBOL "KovaModuleVersionResource"
