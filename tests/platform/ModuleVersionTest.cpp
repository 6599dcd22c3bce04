/*
 * Checks how version data is read and turned into text, from dotted version strings and version
 * resources to the names of operating systems. A CModuleVersion holds what its latest
 * GetFileVersionInfo call found, and the tests read that back through GetValue and fixedInfo. The
 * plug-in test depends on its order of steps: the library closes before its values are read, and
 * the same object is then loaded again from another library.
 */
#include "kova/platform/ModuleVersion.h"

#include <gtest/gtest.h>

#include "kova/platform/Loader.h"

namespace KovaVersion {
namespace {

using Numbers = std::array<uint32_t, 4>;

TEST(ModuleVersion, ParseVersionNumbersReadsUpToFourHexPieces)
{
    // Pieces are hexadecimal, so "12" gives 18 and "10" gives 16. An empty or unreadable piece
    // counts as 0 but keeps its place, as in "1.x.3", while a fifth piece voids the whole text.
    const std::pair<std::u16string, Numbers> cases[] = {
        {u"7.0.1", {7, 0, 1, 0}},
        {u"5.0.0.12", {5, 0, 0, 18}},
        {u"1.2.3.4.5", {0, 0, 0, 0}},
        {u"", {0, 0, 0, 0}},
        {u"10", {16, 0, 0, 0}},
        {u"1.x.3", {1, 0, 3, 0}},
        {u"1..2", {1, 0, 2, 0}},
        {u"1.2.", {1, 2, 0, 0}},
    };
    for (const auto& [text, numbers] : cases)
        EXPECT_EQ(ParseVersionNumbers(text), numbers) << std::string(text.begin(), text.end());
    // Four numbers compare in order, the way firmware versions are compared.
    EXPECT_GT(ParseVersionNumbers(u"1.0.10"), ParseVersionNumbers(u"1.0.9"));
    // The short text is filled up with zeros: {1, 9, 0, 0} is less than {1, 9, 0, 1} at the last
    // place.
    EXPECT_LT(ParseVersionNumbers(u"1.9"), ParseVersionNumbers(u"1.9.0.1"));
}

TEST(ModuleVersion, ProgramVersionTextComesFromItsBuildResource)
{
    // This test program is built with FILE_VERSION 1.2.3.4, SPECIAL_BUILD Test and a PrivateBuild text.
    EXPECT_EQ(GetVersionText(false), u"Test 1.2.3.4");
    const std::u16string details = GetVersionText(true);
    // With position 0, rfind can match only at the start, so this is a prefix test. The build date
    // that follows varies and is not compared.
    EXPECT_EQ(details.rfind(u"Test 1.2.3.4\r\nLast Built on ", 0), 0u);
    EXPECT_NE(details.find(u"\r\nCopyright (C) Kovatron Inc.\r\nKovatron is a trademark of Kovatron Inc."),
              std::u16string::npos);
    EXPECT_FALSE(IsReleaseBuild());

    CModuleVersion program;
    ASSERT_TRUE(program.GetFileVersionInfo(nullptr));
    EXPECT_EQ(program.fixedInfo.dwSignature, 0xFEEF04BDu);
    // Each 32-bit half packs two 16-bit numbers, the first in the high word: 1.2 becomes
    // 0x00010002.
    EXPECT_EQ(program.fixedInfo.dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(program.fixedInfo.dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(program.language, 0x0409);
    EXPECT_EQ(program.codePage, 1252);
}

TEST(ModuleVersion, PluginVersionIsItsOwnAndOutlivesTheLibrary)
{
    using kova::platform::DynamicLibrary;
    const std::filesystem::path plugins = KOVA_TEST_PLUGIN_DIR;
    // Declared outside the block so that it is still alive after the library handle is gone.
    CModuleVersion version;
    {
        DynamicLibrary versioned = DynamicLibrary::open(plugins, u"kvtest_versioned");
        ASSERT_TRUE(versioned);
        ASSERT_TRUE(version.GetFileVersionInfo(versioned.nativeHandle()));
    }
    EXPECT_EQ(version.GetValue(u"FileVersion"), u"2, 5, 0, 7");
    EXPECT_EQ(version.GetValue(u"SpecialBuild"), u"Beta");
    EXPECT_EQ(version.GetValue(u"PrivateBuild"), u"");
    EXPECT_EQ(version.GetValue(u"NoSuchKey"), u"");
    EXPECT_EQ(version.fixedInfo.dwFileVersionMS, 0x00020005u);

    // A library without a resource of its own gives nothing, though its dependency has one.
    DynamicLibrary partial = DynamicLibrary::open(plugins, u"kvtest_partial");
    ASSERT_TRUE(partial);
    EXPECT_FALSE(version.GetFileVersionInfo(partial.nativeHandle()));
    // The failed call must also clear what the earlier plug-in left in this object, or stale
    // numbers would pass for this library's.
    EXPECT_EQ(version.fixedInfo.dwSignature, 0u);
    EXPECT_EQ(version.GetValue(u"FileVersion"), u"");
}

TEST(ModuleVersion, WindowsNamesFromBothTables)
{
    struct Case {
        uint32_t major, minor;
        const char16_t* fromPeb;
        const char16_t* fromQuery;
    };
    // The two lookups differ at both ends: only the first names 6.2 and later, and only the second
    // names 5.1 and 5.0.
    const Case cases[] = {
        {10, 0, u"Windows 10", u"Unrecognized"},
        {6, 3, u"Windows 8.1", u"Unrecognized"},
        {6, 2, u"Windows 8", u"Unrecognized"},
        {6, 1, u"Windows 7", u"Windows 7"},
        {6, 0, u"Windows Vista", u"Windows Vista"},
        {5, 2, u"Windows Server 2003", u"Windows Server 2003"},
        {5, 1, u"Unrecognized", u"Windows XP"},
        {5, 0, u"Unrecognized", u"Windows Server 2000"},
        {0, 0, u"Unrecognized", u"Unrecognized"},
        {11, 0, u"Unrecognized", u"Unrecognized"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.major << "." << c.minor);
        EXPECT_EQ(WindowsVersionNameFromPeb(c.major, c.minor), c.fromPeb);
        EXPECT_EQ(WindowsVersionNameFromQuery(c.major, c.minor), c.fromQuery);
    }
}

TEST(ModuleVersion, SystemVersionNamesTheRunningLinux)
{
    const std::u16string text = GetWindowsVersionText();
    EXPECT_EQ(text.rfind(u"Linux ", 0), 0u);
    EXPECT_GT(text.size(), 6u);
}

}  // namespace
}  // namespace KovaVersion
