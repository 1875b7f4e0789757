// Folder names in any language on a Windows console: what the program writes
// to standard output in UTF-8 is what the console holds, whatever its code
// page. Needs a console: Wine.TerminalOnAConsole runs it in one.

#include "os/console.hpp"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <string>

namespace kelo2 {

namespace {

TEST(Utf8Console, ShowsUtf8TextAsItIs) {
    DWORD mode = 0;
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    if (!GetConsoleMode(out, &mode)) {
        if (std::getenv("KELO2_TEST_CONSOLE") != nullptr) {
            FAIL() << "standard output is no console, error " << GetLastError();
        }
        GTEST_SKIP() << "no console here; Wine.TerminalOnAConsole runs this test in one";
    }
    const UINT code_page = GetConsoleOutputCP();
    // A code page that has none of the characters below.
    ASSERT_NE(SetConsoleOutputCP(850), 0);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    {
        const Utf8Console console;
        std::cout << "\n" << std::flush;
        ASSERT_NE(GetConsoleScreenBufferInfo(out, &info), 0);
        // "Prüfstand-Прибор", with the ü cut between two writes.
        std::cout << "Pr\xC3" << std::flush
                  << "\xBC"
                     "fstand-\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB1\xD0\xBE\xD1\x80\n";
    }
    std::wstring shown(16, L'\0');
    DWORD read = 0;
    ASSERT_NE(ReadConsoleOutputCharacterW(out, shown.data(), 16, info.dwCursorPosition, &read), 0);
    shown.resize(read);
    EXPECT_EQ(shown, L"Pr\u00FCfstand-\u041F\u0440\u0438\u0431\u043E\u0440");
    EXPECT_EQ(GetConsoleOutputCP(), 850u) << "the console's code page stays as it was";
    SetConsoleOutputCP(code_page);
}

}  // namespace

}  // namespace kelo2
