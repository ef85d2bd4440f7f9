// The configured printer through the program's start-up: after InstallProgram() a loaded
// configuration switches the program's printer, and documents handed to the printing system go
// to it (a stand-in lp at the front of the PATH writes its arguments, one a line).
#include "app/uProgram.h"

#include "foundation/uConfig.h"
#include "model/uPrintGraphic.h"
#include "platform/sys/registry.h"
#include "platform/ui/printing.h"

#include "tests/common/qt_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kym {
namespace {

const char kKey[] = "\\Software\\KymPrinterTest";

class ProgramPrinterTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        TestApplication();
        InstallProgram();
        Dir = std::filesystem::path(std::getenv("KYM_TEST_PROCESS_FOLDER")) / "printer";
        std::filesystem::create_directories(Dir / "bin");
        Log = Dir / "lp.log";
        const auto script = Dir / "bin/lp";
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << Log.string()
                              << "'\n";
        ::chmod(script.c_str(), 0700);
        FKeptPath = std::getenv("PATH");
        setenv("PATH", ((Dir / "bin").string() + ":" + FKeptPath).c_str(), 1);
        Document = Dir / "notes.txt";
        std::ofstream(Document) << "Call the studio at 9.\n";
    }
    void TearDown() override { setenv("PATH", FKeptPath.c_str(), 1); }

    // Loads the settings with "Printer" holding the name (none: the value is absent).
    static void LoadWithPrinter(const char* name)
    {
        TRegistry reg(HKEY_CURRENT_USER);
        ASSERT_TRUE(reg.OpenKey(kKey, true));
        if (name)
            reg.WriteString("Printer", name);
        else
            reg.DeleteValue("Printer");
        reg.CloseKey();
        TConfig config;
        config.Load(kKey);
    }
    std::vector<std::string> LpArguments() const
    {
        std::ifstream in(Log);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }

    std::filesystem::path Dir, Log, Document;

private:
    std::string FKeptPath;
};

TEST_F(ProgramPrinterTest, TheConfiguredPrinterTakesPrintsAndGoingBackToTheDefaultTakesEffect)
{
    LoadWithPrinter("Office");
    EXPECT_EQ(Printer().PrinterName(), "Office");
    PrintPageOrPicture(nullptr, Document.string());
    EXPECT_EQ(LpArguments(), (std::vector<std::string>{"-d", "Office", Document.string()}));

    LoadWithPrinter(nullptr);
    EXPECT_EQ(Printer().PrinterName(), "");
    PrintPageOrPicture(nullptr, Document.string());
    EXPECT_EQ(LpArguments(), (std::vector<std::string>{Document.string()}));
}

} // namespace
} // namespace kym
