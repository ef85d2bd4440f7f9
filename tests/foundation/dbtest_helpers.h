// Scratch folders and the python3 fixture makers of the table and spreadsheet tests.
#pragma once

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace kym::dbtest {

constexpr const char* kPython = "/usr/bin/python3";

// A fresh folder below the temporary folder, removed with the object; ends in '/'.
class ScratchDir {
public:
    ScratchDir()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/kymdb-XXXXXX";
        if (mkdtemp(pattern.data()))
            FPath = pattern + "/";
    }
    ~ScratchDir()
    {
        std::error_code ignored;
        if (!FPath.empty())
            std::filesystem::remove_all(FPath, ignored);
    }
    const std::string& Path() const { return FPath; }
    std::string operator+(const std::string& name) const { return FPath + name; }

private:
    std::string FPath;
};

// Runs a program with its arguments (no shell); its exit code, or -1.
inline int RunProgram(std::vector<std::string> all)
{
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

// Runs python3 with the script and the arguments.
inline int RunPython(const std::string& script, const std::vector<std::string>& args)
{
    std::vector<std::string> all = {kPython, "-c", script};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(std::move(all));
}

inline std::string ReadBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// A workbook written by xlwt: sheet "Data" with its used range starting at B3 (a header row
// Name, Amount, When, Mixed and three rows), sheet "Second". xlrd's reading of every cell of
// "Data" goes to the expectation file as lines "row TAB column TAB ctype TAB repr(value)".
inline const char* kMakeWorkbook = R"PY(
import sys, datetime, xlwt, xlrd
wb = xlwt.Workbook(encoding='cp1252')
ws = wb.add_sheet('Data')
date_style = xlwt.easyxf(num_format_str='YYYY-MM-DD')
rows = [['Name', 'Amount', 'When', 'Mixed', None],
        ['Caf\xe9 \u20ac', 1, datetime.date(2024, 2, 29), 5, 'x'],
        ['Two', 2.5, datetime.date(1999, 12, 31), 'five', None],
        ['Three', 1e-7, None, 7.25, None]]
for r, row in enumerate(rows):
    for c, v in enumerate(row):
        if v is None: continue
        ws.write(r + 2, c + 1, v, date_style) if isinstance(v, datetime.date) else ws.write(r + 2, c + 1, v)
wb.add_sheet('Second').write(0, 0, 'only')
wb.save(sys.argv[1])
sh = xlrd.open_workbook(sys.argv[1]).sheet_by_index(0)
with open(sys.argv[2], 'w', encoding='cp1252', newline='\n') as out:
    for r in range(sh.nrows):
        for c in range(sh.ncols):
            cell = sh.cell(r, c)
            value = cell.value if cell.ctype == 1 else repr(cell.value)
            out.write('%d\t%d\t%d\t%s\n' % (r, c, cell.ctype, value))
)PY";

} // namespace kym::dbtest
