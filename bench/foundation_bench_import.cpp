// Imported data: the delimited-text importer against a plain getline-and-split loop over the
// same 5 MB comma file, and the workbook importer (mode 0) against libfreexl's own cell loop
// over the same 20,000-row workbook (written by python3-xlwt). Compare the real times of each
// pair: goals at most 3 and at most 1.5.
#include <benchmark/benchmark.h>
#include <freexl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "foundation/uExcelImport.h"

// Handed to posix_spawn so that the Python child inherits this process's environment.
extern char** environ;

namespace {

// Creates the temporary folder on first use; both generated inputs live in it and go away with it.
const std::string& Folder()
{
    static std::string folder;
    if (folder.empty()) {
        // A writable array, because mkdtemp replaces the X characters in place.
        char pattern[] = "/tmp/kymbench-XXXXXX";
        if (mkdtemp(pattern))
            folder = pattern;
        // atexit takes a plain function, so the lambda captures nothing and reaches folder as a
        // static. The string was constructed before this registration, so the handler runs before
        // it is destroyed. The error_code overload keeps a failed removal from throwing during
        // exit.
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
    }
    return folder;
}

// About 5 MB of quoted comma-delimited rows of six fields.
const std::string& CommaFile()
{
    static std::string path;
    if (path.empty()) {
        path = Folder() + "/rows.csv";
        std::ofstream out(path, std::ios::binary);
        out << "Id,Name,City,Amount,Day,Note\r\n";
        // The size is tested before each row, so the file ends with the first row that reaches
        // 5,242,880 bytes. The stream closes at the end of this block, which flushes the data
        // before a reader gets the path.
        for (int i = 1; out.tellp() < 5 * 1024 * 1024; ++i)
            out << i << ",\"Name " << i << "\",Berlin," << i * 0.25 << ",2024/02/29,\"a note, with a comma\"\r\n";
    }
    return path;
}

// Run with -c, so sys.argv[1] is the target path. The sheet gets a header plus 20,000 rows of
// text, integer, fraction and date; row 8, for example, has the price 1.0 and the day 2020-01-09.
const char* kMakeWorkbook = R"PY(
import sys, datetime, xlwt
wb = xlwt.Workbook(encoding='cp1252')
ws = wb.add_sheet('Rows')
style = xlwt.easyxf(num_format_str='YYYY-MM-DD')
for c, name in enumerate(['Name', 'Count', 'Price', 'Day']):
    ws.write(0, c, name)
base = datetime.date(2020, 1, 1)
for r in range(1, 20001):
    ws.write(r, 0, 'Row %d' % r)
    ws.write(r, 1, r)
    ws.write(r, 2, r / 8.0)
    ws.write(r, 3, base + datetime.timedelta(days=r % 1000), style)
wb.save(sys.argv[1])
)PY";

// The 20,000-row workbook; empty when python3-xlwt could not write it.
const std::string& Workbook()
{
    static std::string path;
    // An empty path alone could mean not tried or failed. The flag tells them apart, so a failed
    // attempt is not repeated on each call.
    static bool tried = false;
    if (!tried) {
        tried = true;
        const std::string target = Folder() + "/rows.xls";
        std::vector<std::string> args = {"/usr/bin/python3", "-c", kMakeWorkbook, target};
        std::vector<char*> argv;
        // The pointers refer to the strings in args, which must stay alive and unchanged until the
        // spawn. The list needs the closing null pointer.
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_t pid = 0;
        int status = 0;
        // The order matters: status is meaningful only once waitpid has returned this child. The
        // path is set only after a normal exit with code 0.
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 && waitpid(pid, &status, 0) == pid &&
            WIFEXITED(status) && WEXITSTATUS(status) == 0)
            path = target;
    }
    return path;
}

void BM_TextTableRows(benchmark::State& state)
{
    // The first call writes the file here, ahead of the loop, so that cost is not timed.
    const std::string path = CommaFile();
    int64_t fields = 0;
    for (auto _ : state) {
        // A new importer per iteration, so opening the file and choosing the sheet count towards
        // the time, just as the peer reopens its stream.
        kym::TExcelImport import;
        import.SetAccessMode(kym::amDelimitedText);
        import.SetFileName(path);
        import.Open();
        import.SetSheetName(import.SheetNames[0]);
        for (bool row = import.First(); row; row = import.Next())
            for (int32_t i = 0; i < import.GetFieldCount(); ++i) {
                benchmark::DoNotOptimize(import.GetFieldValue(i));
                ++fields;
            }
    }
    // The total over all iterations is divided by their number, so the report shows fields per
    // pass.
    state.counters["fields"] = benchmark::Counter(double(fields), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_TextTableRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainLineSplit(benchmark::State& state)
{
    const std::string path = CommaFile();
    int64_t fields = 0;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        std::string line;
        std::vector<std::string> parts;
        while (std::getline(in, line)) {
            parts.clear();
            size_t start = 0;
            for (;;) {
                // Quotes are not interpreted. The comma inside the note splits it, so a data row
                // gives seven parts here, the quote marks stay, and the last part keeps its
                // carriage return.
                const size_t comma = line.find(',', start);
                // A comma at the end of a line leaves start equal to the line's length, which is
                // still a valid position and adds an empty last part.
                parts.emplace_back(line, start, comma == std::string::npos ? std::string::npos : comma - start);
                if (comma == std::string::npos)
                    break;
                start = comma + 1;
            }
            fields += int64_t(parts.size());
            benchmark::DoNotOptimize(parts.data());
        }
    }
    state.counters["fields"] = benchmark::Counter(double(fields), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_PlainLineSplit)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_XlsRows(benchmark::State& state)
{
    const std::string& path = Workbook();
    // Without the workbook both benchmarks of this pair report an error instead of a time.
    if (path.empty()) {
        state.SkipWithError("python3-xlwt could not write the workbook");
        return;
    }
    int64_t cells = 0;
    for (auto _ : state) {
        kym::TExcelImport import;
        import.SetAccessMode(kym::amWorkbook);
        import.SetFileName(path);
        import.Open();
        import.SetSheetName(import.SheetNames[0]);
        for (bool row = import.First(); row; row = import.Next())
            for (int32_t i = 0; i < import.GetFieldCount(); ++i) {
                benchmark::DoNotOptimize(import.GetFieldValue(i));
                ++cells;
            }
    }
    state.counters["cells"] = benchmark::Counter(double(cells), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_XlsRows)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FreexlCells(benchmark::State& state)
{
    const std::string& path = Workbook();
    if (path.empty()) {
        state.SkipWithError("python3-xlwt could not write the workbook");
        return;
    }
    int64_t cells = 0;
    for (auto _ : state) {
        const void* handle = nullptr;
        // Opened and closed within each iteration, so loading the workbook is timed here as it is
        // in the importer's loop.
        if (freexl_open(path.c_str(), &handle) != FREEXL_OK) {
            state.SkipWithError("libfreexl cannot open the workbook");
            return;
        }
        freexl_select_active_worksheet(handle, 0);
        unsigned int rows = 0;
        unsigned short columns = 0;
        freexl_worksheet_dimensions(handle, &rows, &columns);
        // Starts at row 0, so the header is read too: 20,001 rows of 4 columns make 80,004 cells
        // per pass.
        for (unsigned int r = 0; r < rows; ++r)
            for (unsigned short c = 0; c < columns; ++c) {
                FreeXL_CellValue cell;
                freexl_get_cell_value(handle, r, c, &cell);
                benchmark::DoNotOptimize(cell);
                ++cells;
            }
        freexl_close(handle);
    }
    state.counters["cells"] = benchmark::Counter(double(cells), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FreexlCells)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
