// Child processes and scratch folders for the platform tests, under the names
// these tests use.
#pragma once
#include "kova/testsupport/ChildProcess.h"
#include "kova/testsupport/ScratchFolder.h"

namespace kova::platform::test {

using TempFolder = kova::test::ScratchFolder;
using kova::test::ChildProcess;
using kova::test::CountEntries;
using kova::test::ReadFile;
using kova::test::ScopedEnv;
using kova::test::WriteFile;

}  // namespace kova::platform::test
