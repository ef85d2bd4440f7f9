/*
 * Reads a workbook in a forked child and rebuilds its sheets in the parent from the bytes
 * received. The TXlsWorkbook constructor lets ReadThroughChild collect the whole output and then
 * parses it with TReader. The stream holds the sheet count, the names, and then for each sheet a
 * readable flag, rows, columns, its cells and an end mark; ReadInChild and the constructor must
 * agree on order and widths. Afterwards SelectSheet picks a sheet, and Cell searches in it.
 */
#include "platform/db/xlsbook.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <freexl.h>

#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

// Stands where a cell record would have its row number, so it must be a value no row can have;
// .xls rows stay far below it.
constexpr uint32_t kEndOfSheet = 0xFFFFFFFF;
// Kept on both sides: the child cuts its count to this, and the parent refuses a larger one.
constexpr uint32_t kMaxSheets = 1024;

// --- The child: reads the workbook with libfreexl and writes it to the pipe.

class TPipeWriter {
public:
    explicit TPipeWriter(int fd) : FFd(fd) {}
    ~TPipeWriter() { Flush(); }
    // Sends the bytes as they lie in memory. The reader is the same program, so sizes and byte
    // order agree.
    template <class T> void Value(const T& v) { Bytes(&v, sizeof v); }
    void Text(const char* text)
    {
        // A null text goes out as length 0, and Bytes then copies nothing from the null pointer.
        const uint32_t length = text ? uint32_t(std::strlen(text)) : 0;
        Value(length);
        Bytes(text, length);
    }
    void Bytes(const void* data, size_t size)
    {
        const auto* p = static_cast<const char*>(data);
        while (size > 0) {
            // A value may straddle two flushes: with 65,530 bytes used, a double puts 6 bytes in
            // the buffer, flushes, and puts its last 2 at the start.
            const size_t n = std::min(size, sizeof FBuffer - FUsed);
            std::memcpy(FBuffer + FUsed, p, n);
            FUsed += n, p += n, size -= n;
            if (FUsed == sizeof FBuffer)
                Flush();
        }
    }
    void Flush()
    {
        size_t done = 0;
        while (done < FUsed) {
            // write may take fewer bytes than offered, so the loop goes on from where it stopped.
            const ssize_t n = ::write(FFd, FBuffer + done, FUsed - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                _exit(3);
            done += size_t(n);
        }
        FUsed = 0;
    }

private:
    int FFd;
    char FBuffer[64 * 1024];
    size_t FUsed = 0;
};

[[noreturn]] void ReadInChild(const char* path, int fd)
{
    // The default action of SIGALRM ends the process, so a read that hangs becomes a child killed
    // by a signal, which the parent reports as a failure.
    alarm(TXlsWorkbook::kReadSeconds);
    const void* handle = nullptr;
    if (freexl_open(path, &handle) != FREEXL_OK)
        _exit(2);
    unsigned int count = 0;
    freexl_get_info(handle, FREEXL_BIFF_SHEET_COUNT, &count);
    count = std::min<unsigned int>(count, kMaxSheets);
    {
        // The inner block makes the writer's destructor flush before _exit(0). _exit runs no
        // destructors, so the last part of the buffer would otherwise be lost.
        TPipeWriter out(fd);
        out.Value(uint32_t(count));
        for (unsigned int i = 0; i < count; ++i) {
            const char* name = nullptr;
            if (freexl_get_worksheet_name(handle, uint16_t(i), &name) != FREEXL_OK)
                name = nullptr;
            out.Text(name);
        }
        // Counts over all sheets together, not for each sheet.
        size_t cells = 0;
        for (unsigned int i = 0; i < count; ++i) {
            unsigned int rows = 0;
            unsigned short columns = 0;
            // A sheet that cannot be read still sends its flag, two zeros and the end mark, so the
            // parent stays in step.
            const bool ok = freexl_select_active_worksheet(handle, uint16_t(i)) == FREEXL_OK &&
                            freexl_worksheet_dimensions(handle, &rows, &columns) == FREEXL_OK;
            out.Value(uint8_t(ok));
            out.Value(uint32_t(ok ? rows : 0));
            out.Value(uint32_t(ok ? columns : 0));
            for (unsigned int r = 0; ok && r < rows; ++r)
                for (unsigned short c = 0; c < columns; ++c) {
                    FreeXL_CellValue value;
                    // Skipping empty cells while going by row, then column, gives the sorted list
                    // that Cell's binary search needs.
                    if (freexl_get_cell_value(handle, r, c, &value) != FREEXL_OK || value.type == FREEXL_CELL_NULL)
                        continue;
                    if (++cells > TXlsWorkbook::kMaxCells)
                        _exit(4);
                    out.Value(uint32_t(r));
                    out.Value(uint16_t(c));
                    out.Value(uint8_t(value.type));
                    // Integers travel as double too, which holds every 32-bit integer exactly.
                    // CellOf must read the same width for each type as is written here.
                    if (value.type == FREEXL_CELL_INT)
                        out.Value(double(value.value.int_value));
                    else if (value.type == FREEXL_CELL_DOUBLE)
                        out.Value(value.value.double_value);
                    else
                        out.Text(value.value.text_value);
                }
            out.Value(kEndOfSheet);
        }
    }
    _exit(0);
}

// --- The parent: takes the child's bytes apart, trusting none of its counts.

class TReader {
public:
    explicit TReader(const AnsiString& bytes) : FBytes(bytes) {}
    template <class T> T Value()
    {
        Need(sizeof(T));
        T v;
        // memcpy, because after a text of odd length the value may lie at an unaligned position.
        std::memcpy(&v, FBytes.data() + FPos, sizeof v);
        FPos += sizeof v;
        return v;
    }
    AnsiString Text()
    {
        const uint32_t length = Value<uint32_t>();
        Need(length);
        AnsiString text = FBytes.substr(FPos, length);
        FPos += length;
        return text;
    }

private:
    void Need(size_t n)
    {
        // FPos never passes the end, so the subtraction cannot wrap, while FPos + n could where
        // size_t is 32 bits. A false length is refused before anything is copied.
        if (n > FBytes.size() - FPos)
            throw EReadError("The workbook could not be read whole");
    }
    // A reference: the string must outlive the reader.
    const AnsiString& FBytes;
    size_t FPos = 0;
};

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as libfreexl writes dates and times.
double DateTimeOf(const AnsiString& text, TXlsCell::TKind kind)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    TDateTime date = 0, time = 0;
    if (kind == TXlsCell::xcTime) {
        if (std::sscanf(text.c_str(), "%d:%d:%d", &h, &mi, &s) == 3)
            TryEncodeTime(h, mi, s, 0, time);
        return time;
    }
    // The number of fields read tells the forms apart: "2024-03-05" gives 3 and sets the date
    // alone, "2024-03-05 12:00:00" gives 6 and adds half a day.
    const int n = std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n >= 3)
        TryEncodeDate(y, mo, d, date);
    if (n == 6)
        TryEncodeTime(h, mi, s, 0, time);
    return date + time;
}

TXlsCell CellOf(TReader& in, uint8_t type)
{
    TXlsCell cell;
    switch (type) {
    case FREEXL_CELL_INT:
        cell.Kind = TXlsCell::xcInteger;
        cell.Number = in.Value<double>();
        break;
    case FREEXL_CELL_DOUBLE:
        cell.Kind = TXlsCell::xcNumber;
        cell.Number = in.Value<double>();
        break;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        cell.Kind = type == FREEXL_CELL_DATE       ? TXlsCell::xcDate
                    : type == FREEXL_CELL_DATETIME ? TXlsCell::xcDateTime
                                                   : TXlsCell::xcTime;
        cell.Number = DateTimeOf(in.Text(), cell.Kind);
        break;
    // Any other type byte is read as text, matching the last branch of the child's writer.
    default:
        cell.Kind = TXlsCell::xcText;
        cell.Text = Utf8ToAnsi(in.Text());
        break;
    }
    return cell;
}

// Runs the child and gives what it wrote; raises EReadError when it failed.
AnsiString ReadThroughChild(const AnsiString& path)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        throw EReadError("Cannot read workbook " + path + ": no pipe");
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        throw EReadError("Cannot read workbook " + path + ": no process");
    }
    if (pid == 0) {
        ::close(fds[0]);
        ReadInChild(path.c_str(), fds[1]);
    }
    ::close(fds[1]);
    AnsiString bytes;
    char buffer[64 * 1024];
    bool tooLarge = false;
    // read reports the end only when no write end is open any more, so the parent had to close its
    // own copy first. Draining the pipe before waitpid also matters: a child blocked on a full
    // pipe would never exit.
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        // Checked before appending, so bytes never grows past 512 MiB.
        if (bytes.size() + size_t(n) > TXlsWorkbook::kMaxTransfer) {
            tooLarge = true;
            ::kill(pid, SIGKILL);
            break;
        }
        bytes.append(buffer, size_t(n));
    }
    ::close(fds[0]);
    int status = 0;
    // Waited for in every case, also after the kill, so that no zombie process stays behind.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A child ended by a signal fails WIFEXITED, and what it had sent so far is dropped.
    if (tooLarge || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw EReadError("Not a readable Excel 97-2003 workbook (.xls): " + path);
    return bytes;
}

} // namespace

TXlsWorkbook::TXlsWorkbook(const AnsiString& path)
{
    if (!FileExists(path))
        throw EReadError("Workbook does not exist: " + path);
    const AnsiString bytes = ReadThroughChild(path);
    TReader in(bytes);
    const uint32_t count = in.Value<uint32_t>();
    if (count > kMaxSheets)
        throw EReadError("The workbook could not be read whole");
    for (uint32_t i = 0; i < count; ++i) {
        AnsiString name = Utf8ToAnsi(in.Text());
        // Unnamed sheets are numbered from 1: the one at index 2 becomes "Sheet3".
        FSheetNames.push_back(name.empty() ? "Sheet" + IntToStr(i + 1) : name);
    }
    FSheets.resize(count);
    for (TSheet& sheet : FSheets) {
        sheet.Readable = in.Value<uint8_t>() != 0;
        sheet.Rows = in.Value<uint32_t>();
        sheet.Columns = in.Value<uint32_t>();
        for (;;) {
            const uint32_t row = in.Value<uint32_t>();
            if (row == kEndOfSheet)
                break;
            const uint16_t column = in.Value<uint16_t>();
            const uint8_t type = in.Value<uint8_t>();
            // The cell is taken from the stream before the extent check, so dropping one that lies
            // outside does not lose the place.
            TXlsCell cell = CellOf(in, type);
            if (row < sheet.Rows && column < sheet.Columns)
                sheet.Cells.push_back({row, column, std::move(cell)});
        }
    }
}

bool TXlsWorkbook::SelectSheet(int index)
{
    // Reset first: after a failed call no sheet is current, the extent is 0 and Cell gives empty
    // cells.
    FCurrent = nullptr;
    FRows = FColumns = FFirstRow = FFirstColumn = 0;
    if (index < 0 || size_t(index) >= FSheets.size() || !FSheets[size_t(index)].Readable)
        return false;
    FCurrent = &FSheets[size_t(index)];
    FRows = FCurrent->Rows;
    FColumns = FCurrent->Columns;
    if (!FCurrent->Cells.empty()) {
        // The cells are sorted by row, so the first has the lowest row, but the lowest column
        // needs a pass over all. Cells C2 and B5 give first row 1 and first column 1.
        FFirstRow = FCurrent->Cells.front().Row;
        FFirstColumn = FColumns;
        for (const TPlacedCell& placed : FCurrent->Cells)
            FFirstColumn = std::min(FFirstColumn, placed.Column);
    }
    return true;
}

TXlsCell TXlsWorkbook::Cell(uint32_t row, uint32_t column) const
{
    if (!FCurrent || row >= FRows || column >= FColumns)
        return TXlsCell();
    const auto& cells = FCurrent->Cells;
    // Finds the first cell not before the key, which may be a later one. With cells at (0,0) and
    // (0,3), asking for (0,1) lands on (0,3), and the check below turns that into an empty cell.
    const auto it = std::lower_bound(cells.begin(), cells.end(), std::pair(row, column),
                                     [](const TPlacedCell& c, const std::pair<uint32_t, uint32_t>& key) {
                                         return c.Row < key.first || (c.Row == key.first && c.Column < key.second);
                                     });
    if (it == cells.end() || it->Row != row || it->Column != column)
        return TXlsCell();
    return it->Cell;
}

} // namespace kym
