/*
 * Loads system libraries by file name and checks that the loader either sets every requested
 * function pointer or leaves them all null, with an error that names what was missing. A second
 * test runs the crypto and udev loaders on the libraries installed on this machine and shows what
 * they logged if one of them fails.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "platform/DebugLog.h"
#include "platform/SharedLibrary.h"
#include "platform/linux/Crypto.h"
#include "platform/linux/Udev.h"

namespace kestrova {
namespace {

using Cosine = double(double);
using Abs = int(int);

TEST(SharedLibrary, ResolvesAllOrNothingAndSaysWhatIsMissing) {
    struct Case {
        const char* file;
        const char* first;
        const char* second;
        bool loads;
        const char* errorNames;  // what the error must mention
    };
    const Case cases[] = {
        {"libm.so.6", "cos", nullptr, true, ""},
        {"libc.so.6", "abs", "cos", false, "cos"},  // libc has no cos: abs stays unset too
        {"libm.so.6", "kestrova_no_such_function", nullptr, false, "kestrova_no_such_function"},
        {"libkestrova-missing.so.0", "cos", nullptr, false, "libkestrova-missing.so.0"},
        {"/nonexistent/libm.so.6", "cos", nullptr, false, "/nonexistent/libm.so.6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.first);
        Cosine* cosine = nullptr;
        Abs* absolute = nullptr;
        std::string error;
        // With two names, the first goes to the int pointer and the second to the double one, so
        // the abs that libc does have must stay null because the cos beside it is missing.
        const bool loaded =
            c.second ? LoadSharedLibrary(
                           c.file, {Resolve(c.first, absolute), Resolve(c.second, cosine)}, &error)
                     : LoadSharedLibrary(c.file, {Resolve(c.first, cosine)}, &error);
        EXPECT_EQ(loaded, c.loads);
        if (c.loads) {
            EXPECT_TRUE(error.empty()) << error;
            ASSERT_NE(cosine, nullptr);
            EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
        } else {
            EXPECT_EQ(cosine, nullptr);
            EXPECT_EQ(absolute, nullptr);
            EXPECT_NE(error.find(c.errorNames), std::string::npos) << error;
        }
    }
}

// A misspelt function name would quietly turn secrets, update checks or stick search off.
TEST(SharedLibrary, CryptoAndUdevLoadersFindEveryFunctionHere) {
    std::string trace;
    SetDebugLogSink([&](std::string_view line) { trace += line; });
    EXPECT_NE(LoadCrypto(), nullptr) << trace;
    EXPECT_NE(LoadUdev(), nullptr) << trace;
    // The sink refers to the local string, so it is taken out before the string goes. The checks
    // above are EXPECT so that a failure still gets here.
    SetDebugLogSink({});
}

}  // namespace
}  // namespace kestrova
