// The system's "open" action: ShellExecuteExW's failures as the right Win32 error.
#include "platform/system.h"
#include "platform/windows_text.h"
#include "windows/support/windows_test_support.h"

#include <shellapi.h>

using namespace qvlt;

// shell_execute_error_code takes the thread's last error and ShellExecuteExW's instance value. A
// nonzero last error is returned as it is. Otherwise each SE_ERR code maps to a Win32 error, and
// an instance of 0 maps to ERROR_NOT_ENOUGH_MEMORY.
TEST(WindowsShellOpen, ShellExecuteAnswersBecomeTheirOwnWin32Errors)
{
    struct Case {
        char const* why;
        unsigned long last_error;
        long long instance;
        unsigned long expected;
    };
    Case const cases[] = {
        {"the last error wins when the call set one", ERROR_ACCESS_DENIED, SE_ERR_NOASSOC, ERROR_ACCESS_DENIED},
        // 31 read as a Win32 code is ERROR_GEN_FAILURE, "A device attached to the system is not functioning".
        {"no program for the scheme", 0, SE_ERR_NOASSOC, ERROR_NO_ASSOCIATION},
        {"incomplete association", 0, SE_ERR_ASSOCINCOMPLETE, ERROR_NO_ASSOCIATION},
        {"dde busy", 0, SE_ERR_DDEBUSY, ERROR_DDE_FAIL},
        {"dde timeout", 0, SE_ERR_DDETIMEOUT, ERROR_DDE_FAIL},
        {"dll not found", 0, SE_ERR_DLLNOTFOUND, ERROR_DLL_NOT_FOUND},
        {"sharing violation", 0, SE_ERR_SHARE, ERROR_SHARING_VIOLATION},
        {"file not found", 0, SE_ERR_FNF, ERROR_FILE_NOT_FOUND},
        {"out of memory", 0, 0, ERROR_NOT_ENOUGH_MEMORY},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(platform::shell_execute_error_code(c.last_error, c.instance), c.expected);
    }
}

TEST(WindowsShellOpen, AFileThatDoesNotExistIsRefusedWithTheSystemsText)
{
    qvlt::testing::TempFolder folder;
    // The file is named inside a new, empty temporary folder, so it cannot exist.
    auto const opened = platform::real_system().open_with_system(folder.file("missing.qvlt-unknown"));
    ASSERT_FALSE(opened);
    // The message must carry the Win32 code 2, ERROR_FILE_NOT_FOUND, in the "(os error N)" form.
    EXPECT_NE(opened.error_text().find("(os error 2)"), std::string::npos) << opened.error_text();
}
