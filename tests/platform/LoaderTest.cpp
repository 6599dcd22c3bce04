/*
 * Checks the loading of plugin libraries from a given folder by bare name, and the lookup of their
 * exports. A name is first checked and given the platform's extension; then the library is opened,
 * and a status and a one-line reason tell how that went. The library object owns what it opened: a
 * move hands it over, and after a close lookups give null. The tests use small plugins from a
 * folder set by the build, and a text file posing as a library.
 */
#include "kova/platform/Loader.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

namespace kova::platform {
namespace {

const std::filesystem::path kPlugins = KOVA_TEST_PLUGIN_DIR;

struct LoadCase {
    std::u16string name;
    LoadStatus status;
};

TEST(Loader, OpensBareNamesAndRefusesEverythingElse)
{
    // Any separator, of either kind, and any leading ".." makes a name bad, even
    // "..kvtest_partial", which has no separator. The name with a null inside gives its length, 14
    // + 1 + 1 = 16 units; without it the string would end at the null and be a good name.
    const LoadCase cases[] = {
        {u"kvtest_partial", LoadStatus::Loaded},
        {u"kvtest_partial.so", LoadStatus::Loaded},
        {u"kvtest_partial.dll", LoadStatus::Loaded},
        {u"kvtest_partial.DLL", LoadStatus::Loaded},
        {u"", LoadStatus::BadName},
        {u"..", LoadStatus::BadName},
        {u"..kvtest_partial", LoadStatus::BadName},
        {u"../platform_plugins/kvtest_partial", LoadStatus::BadName},
        {u"/usr/lib/libc.so", LoadStatus::BadName},
        {u"sub\\kvtest_partial.dll", LoadStatus::BadName},
        {std::u16string(u"kvtest_partial\0x", 16), LoadStatus::BadName},
        {u"kvtest_absent.dll", LoadStatus::NotFound},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "name of " << c.name.size() << " units, case " << (&c - cases));
        // No case expects OpenFailed, and the error starts out filled, so both must be written by
        // open, which clears the error on success.
        LoadStatus status = LoadStatus::OpenFailed;
        std::string error = "stale";
        DynamicLibrary library = DynamicLibrary::open(kPlugins, c.name, &status, &error);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(library.isLoaded(), c.status == LoadStatus::Loaded);
        EXPECT_EQ(error.empty(), c.status == LoadStatus::Loaded) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos);
    }
}

TEST(Loader, LibraryFileNameTurnsEveryExtensionIntoSo)
{
    EXPECT_EQ(LibraryFileName(u"chipdrv_m25pxx"), "chipdrv_m25pxx.so");
    EXPECT_EQ(LibraryFileName(u"chipdrv_m25pxx.Dll"), "chipdrv_m25pxx.so");
    EXPECT_EQ(LibraryFileName(u"chipdrv_m25pxx.so"), "chipdrv_m25pxx.so");
    // ".v2" is not a library extension, so it stays part of the name and ".so" is added after it.
    EXPECT_EQ(LibraryFileName(u"page.v2"), "page.v2.so");
}

TEST(Loader, FileThatIsNotALibraryFailsWithAOneLineReason)
{
    test::TempFolder folder;
    test::WriteFile(folder / "notalib.so", "just text\n");
    // Starts as the opposite of the expected result, so a status that open did not set would show.
    LoadStatus status = LoadStatus::Loaded;
    std::string error;
    const DynamicLibrary library = DynamicLibrary::open(folder.path(), u"notalib.dll", &status, &error);
    EXPECT_FALSE(library);
    EXPECT_EQ(status, LoadStatus::OpenFailed);
    // The reason names the file that was tried, "notalib.so", not the name that was asked for.
    EXPECT_NE(error.find("notalib.so"), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
}

TEST(Loader, MissingExportIsNullEvenWhenADependencyHasIt)
{
    DynamicLibrary library = DynamicLibrary::open(kPlugins, u"kvtest_partial");
    ASSERT_TRUE(library);
    EXPECT_EQ(library.path(), kPlugins / "kvtest_partial.so");
    const auto one = library.function<int (*)()>("KvTest_One");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one(), 12);  // its own export, calling into its dependency
    // A plain dlsym on a handle also searches the library's dependencies; here only the library's
    // own exports may be found, or a plugin would seem to have functions it lacks.
    EXPECT_EQ(library.symbol("KvTest_Two"), nullptr);
    EXPECT_EQ(library.symbol("NoSuchExport"), nullptr);

    DynamicLibrary moved = std::move(library);
    // The source of a move is left empty, so only one object holds the library.
    EXPECT_FALSE(library);
    EXPECT_NE(moved.symbol("KvTest_One"), nullptr);
    moved.close();
    // Function pointers taken earlier, such as the one above, must not be called after the close,
    // as the code behind them may be unmapped.
    EXPECT_EQ(moved.symbol("KvTest_One"), nullptr);
}

}  // namespace
}  // namespace kova::platform
