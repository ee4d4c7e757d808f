// The standard streams as qvlt-invoke sets them up, through the C runtime of a real child.
#include "windows/support/windows_test_support.h"

#include <string>

namespace {

struct Pipe {
    HANDLE read = nullptr;
    HANDLE write = nullptr;
};

// Runs `program` with `input` as its standard input and answers what it wrote to standard output,
// once it has ended (within 60 s).
std::string run_with_input(std::string const& program, std::string const& input)
{
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    Pipe in, out;
    if (!CreatePipe(&in.read, &in.write, &inheritable, 0) || !CreatePipe(&out.read, &out.write, &inheritable, 0)) {
        ADD_FAILURE() << "CreatePipe failed: " << GetLastError();
        return {};
    }
    SetHandleInformation(in.write, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(out.read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read;
    startup.hStdOutput = out.write;
    startup.hStdError = out.write;
    PROCESS_INFORMATION child{};
    auto line = L"\"" + qvlt::testing::wide(program) + L"\"";
    BOOL const started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child);
    CloseHandle(in.read);
    CloseHandle(out.write);
    std::string output;
    if (started) {
        DWORD written = 0;
        WriteFile(in.write, input.data(), DWORD(input.size()), &written, nullptr);
        CloseHandle(in.write);
        char buffer[4096];
        DWORD read = 0;
        while (ReadFile(out.read, buffer, sizeof buffer, &read, nullptr) && read > 0)
            output.append(buffer, read);
        EXPECT_EQ(WaitForSingleObject(child.hProcess, 60'000), WAIT_OBJECT_0);
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    } else {
        ADD_FAILURE() << "CreateProcessW failed: " << GetLastError();
        CloseHandle(in.write);
    }
    CloseHandle(out.read);
    return output;
}

} // namespace

// The C runtime starts the streams in text mode: a read ends at 0x1A and drops the CR of CR LF, and
// a write turns LF into CR LF. Request lines and answer lines are bytes.
TEST(WindowsStandardStreams, BytesPassTheCRuntimeUnchangedOnceTheStreamsAreSetUp)
{
    std::string const input = std::string("{\"id\":1,\"cmd\":\"a\x1A") + "b\"}\r\n{\"id\":2}\n";
    EXPECT_EQ(run_with_input(qvlt::testing::streams_child(), input), input + "\n");
}
