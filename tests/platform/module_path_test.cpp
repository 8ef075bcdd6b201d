#include "platform/module_path.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/error.h"

namespace kessaline {
namespace {

using testing::AllOf;
using testing::HasSubstr;

/// A module that is not installed, or that lacks its entry point, fails with what is missing and what to do.
TEST(LoadModuleEntry, AMissingModuleOrEntrySaysToInstallAgain) {
    const struct {
        const char* library;
        const char* entry;
        const char* missing;
    } cases[] = {
        {"libkessaline_absent.so", "KessalineAbsent", "libkessaline_absent.so"},
        {"libkessaline_platform.so", "KessalineAbsent", "KessalineAbsent"},
    };
    for (const auto& each : cases) {
        try {
            LoadModuleEntry(each.library, each.entry, "this format");
            ADD_FAILURE() << each.library << " " << each.entry << " was loaded";
        } catch (const Error& error) {
            EXPECT_THAT(String(error.what()), AllOf(HasSubstr("The support for this format is not installed properly"),
                                                    HasSubstr(each.missing), HasSubstr("Install Kessaline again.")));
        }
    }
}

}  // namespace
}  // namespace kessaline
