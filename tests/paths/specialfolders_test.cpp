// Expansion of %CSIDL_...% names in query paths, with the special folders pointed into the
// hermetic machine's tree, and the limits of the 260-character output.
#if !defined(_WIN32)  // needs the hermetic drive table (FSCANNER_DRIVES), a POSIX-backend facility
#include "paths/specialfolders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths_machine.h"

namespace {

// Each test gets its own machine, and the constructor sets folders and FSCANNER_CSIDL_ variables
// before the test body runs, so expandSpecialFolders and getFolderPath answer from the temporary
// tree and not from the host. The tests hold expansion to three results: 0 when the text was
// copied or expanded, -1 when an argument is missing or a name has no folder to give, and -2 when
// the output does not fit.
class SpecialFoldersTest : public ::testing::Test {
  protected:
    SpecialFoldersTest() {
        point("WINDOWS", L"C:\\Windows");
        point("SYSTEM", L"C:\\Windows\\System32");
        point("PROGRAM_FILES", L"D:\\Program Files");
        point("COMMON_DESKTOPDIRECTORY", L"C:\\Users\\Public\\Desktop");
        // A folder that lies on no drive of the machine cannot be supplied.
        machine_.setEnv("FSCANNER_CSIDL_COMMON_STARTUP", "/");
    }
    // The variable receives the native path below the temporary tree, while the tests expect the
    // drive form such as C:\Windows, so each lookup must also map the folder back to its drive.
    void point(const char* name, const wchar_t* drivePath) {
        machine_.makeFolder(drivePath);
        machine_.setEnv(std::string("FSCANNER_CSIDL_") + name, machine_.native(drivePath).c_str());
    }

    HermeticMachine machine_;
};

// The output counts only when the status is 0; rows that fail leave it empty and it is not
// compared.
struct ExpansionCase {
    std::wstring input;
    int status;
    std::string output;
};

// Percent signs pair from left to right: in a%b%CSIDL_WINDOWS% the pair encloses b, an unknown
// name that is copied, and the last sign then has no partner, so nothing expands.
TEST_F(SpecialFoldersTest, TableOfCases) {
    const ExpansionCase cases[] = {
        {L"%CSIDL_WINDOWS%\\System32", 0, "C:\\Windows\\System32"},
        {L"%CSIDL_SYS%", 0, "C:\\Windows\\System32"},  // the first name that begins so
        {L"%CSIDL_COMMON%\\x", 0, "C:\\Users\\Public\\Desktop\\x"},
        {L"%CSIDL_PROGRAM_FILES%\\Common Files", 0, "D:\\Program Files\\Common Files"},
        {L"%csidl_windows%", 0, "%csidl_windows%"},  // names are case-sensitive
        {L"%%", 0, "C:\\Windows"},                   // the empty name is the first entry
        {L"%PATH%;%TEMP%", 0, "%PATH%;%TEMP%"},      // no environment variables
        {L"50% off", 0, "50% off"},
        {L"100%", 0, "100%"},
        {L"%CSIDL_WINDOWS", 0, "%CSIDL_WINDOWS"},
        {L"a%b%CSIDL_WINDOWS%", 0, "a%b%CSIDL_WINDOWS%"},
        {L"x%CSIDL_WINDOWS%y%CSIDL_WINDOWS%", 0, "xC:\\WindowsyC:\\Windows"},
        {L"$local::%CSIDL_WINDOWS%\\*.dll", 0, "$local::C:\\Windows\\*.dll"},
        {L"", 0, ""},
        {L"%" + std::wstring(300, L'N') + L"%", -2, ""},  // checked below with a larger buffer
        {L"%__LAST_ENTRY__%", -1, ""},
        {L"%__%", -1, ""},
        {L"%CSIDL_COMMON_STARTUP%", -1, ""},
    };
    for (const ExpansionCase& c : cases) {
        SCOPED_TRACE(narrow(c.input.c_str()));
        wchar_t output[260];
        int status = expandSpecialFolders(c.input.c_str(), output, 260);
        EXPECT_EQ(status, c.status);
        if (status == 0) {
            EXPECT_EQ(narrow(output), c.output);
        }
    }
}

// The input has 304 characters and fits in 400, which shows that the -2 for the long name in the
// table comes from the buffer's size and not from a limit on names.
TEST_F(SpecialFoldersTest, UnknownNamesOfAnyLengthAreCopied) {
    const std::wstring input = L"%" + std::wstring(300, L'N') + L"%\\x";
    std::vector<wchar_t> output(400);
    EXPECT_EQ(expandSpecialFolders(input.c_str(), output.data(), output.size()), 0);
    EXPECT_EQ(std::wstring(output.data()), input);
}

TEST_F(SpecialFoldersTest, OutputLeavesRoomForItsTerminator) {
    struct Case {
        std::wstring input;
        size_t bufferChars;
        int status;
        size_t outputLength;
    };
    const std::wstring folder = L"%CSIDL_WINDOWS%";  // expands to C:\Windows, 10 characters
    // A buffer of 260 holds 259 characters and the terminator. The folder plus 249 letters gives
    // 10 + 249 = 259 and fits; 250 letters before the folder need 260, so the expansion itself is
    // cut after C:\Window, the status is -2 and the 259 characters that fitted stay.
    const Case cases[] = {
        {std::wstring(259, L'a'), 260, 0, 259},
        {std::wstring(260, L'a'), 260, -2, 259},
        {folder + std::wstring(249, L'a'), 260, 0, 259},
        {folder + std::wstring(250, L'a'), 260, -2, 259},
        {std::wstring(245, L'a') + folder, 260, 0, 255},
        {std::wstring(250, L'a') + folder, 260, -2, 259},
        {L"", 1, 0, 0},
        {L"a", 1, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.input.size()) + " in " + std::to_string(c.bufferChars));
        // Eight spare cells lie beyond the size passed to the call, so a write just past the limit
        // lands in owned memory and shows as a changed #.
        std::vector<wchar_t> output(c.bufferChars + 8, L'#');
        EXPECT_EQ(expandSpecialFolders(c.input.c_str(), output.data(), c.bufferChars), c.status);
        EXPECT_EQ(std::wcslen(output.data()), c.outputLength) << "always terminated";
        EXPECT_EQ(output[c.bufferChars], L'#') << "nothing is written past the buffer";
    }
}

TEST_F(SpecialFoldersTest, MissingArgumentsFail) {
    wchar_t output[260];
    EXPECT_EQ(expandSpecialFolders(nullptr, output, 260), -1);
    EXPECT_EQ(expandSpecialFolders(L"x", nullptr, 260), -1);
    // With size 0 not even the terminator fits, so this counts as a bad argument (-1), whereas
    // size 1 above gives -2 and an empty string.
    EXPECT_EQ(expandSpecialFolders(L"x", output, 0), -1);
}

TEST_F(SpecialFoldersTest, GetFolderPathAnswersForTheSystemFolders) {
    wchar_t buffer[260];
    EXPECT_EQ(getFolderPath(36, buffer), 0);
    EXPECT_EQ(narrow(buffer), "C:\\Windows");
    EXPECT_EQ(getFolderPath(37, buffer), 0);
    EXPECT_EQ(narrow(buffer), "C:\\Windows\\System32");
    EXPECT_LT(getFolderPath(24, buffer), 0);  // lies on no drive
    EXPECT_LT(getFolderPath(5, buffer), 0);   // not a folder this system knows
    // Folder 36 succeeded above, so only the null buffer can cause this failure.
    EXPECT_LT(getFolderPath(36, nullptr), 0);
}

}  // namespace

#endif  // !_WIN32
