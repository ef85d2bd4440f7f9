#include "platform/db/xlsbook.h"

#include <algorithm>
#include <cstdio>

#include <freexl.h>

#include "platform/rtl/datetime.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"

namespace kym {

namespace {

// "YYYY-MM-DD", "YYYY-MM-DD HH:MM:SS" or "HH:MM:SS" as libfreexl writes dates and times.
double DateTimeOf(const char* text, TXlsCell::TKind kind)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    TDateTime date = 0, time = 0;
    if (kind == TXlsCell::xcTime) {
        if (std::sscanf(text, "%d:%d:%d", &h, &mi, &s) == 3)
            TryEncodeTime(h, mi, s, 0, time);
        return time;
    }
    const int n = std::sscanf(text, "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s);
    if (n >= 3)
        TryEncodeDate(y, mo, d, date);
    if (n == 6)
        TryEncodeTime(h, mi, s, 0, time);
    return date + time;
}

} // namespace

TXlsWorkbook::TXlsWorkbook(const AnsiString& path)
{
    if (!FileExists(path))
        throw EReadError("Workbook does not exist: " + path);
    if (freexl_open(path.c_str(), &FHandle) != FREEXL_OK) {
        if (FHandle)
            freexl_close(FHandle);
        FHandle = nullptr;
        throw EReadError("Not an Excel 97-2003 workbook (.xls): " + path);
    }
    unsigned int count = 0;
    freexl_get_info(FHandle, FREEXL_BIFF_SHEET_COUNT, &count);
    for (unsigned int i = 0; i < count && i < 0xFFFF; ++i) {
        const char* name = nullptr;
        if (freexl_get_worksheet_name(FHandle, uint16_t(i), &name) == FREEXL_OK && name)
            FSheetNames.push_back(Utf8ToAnsi(name));
        else
            FSheetNames.push_back("Sheet" + IntToStr(i + 1));
    }
}

TXlsWorkbook::~TXlsWorkbook()
{
    if (FHandle)
        freexl_close(FHandle);
}

bool TXlsWorkbook::SelectSheet(int index)
{
    FRows = FColumns = FFirstRow = FFirstColumn = 0;
    if (index < 0 || size_t(index) >= FSheetNames.size())
        return false;
    if (freexl_select_active_worksheet(FHandle, uint16_t(index)) != FREEXL_OK)
        return false;
    unsigned int rows = 0;
    unsigned short columns = 0;
    if (freexl_worksheet_dimensions(FHandle, &rows, &columns) != FREEXL_OK)
        return false;
    FRows = rows;
    FColumns = columns;
    FFirstRow = FRows;
    FFirstColumn = FColumns;
    for (uint32_t r = 0; r < FRows; ++r)
        for (uint32_t c = 0; c < FFirstColumn; ++c)
            if (Cell(r, c).Kind != TXlsCell::xcEmpty) {
                FFirstRow = std::min(FFirstRow, r);
                FFirstColumn = c;
                break;
            }
    if (FFirstRow >= FRows)
        FFirstRow = FFirstColumn = 0;
    return true;
}

TXlsCell TXlsWorkbook::Cell(uint32_t row, uint32_t column) const
{
    TXlsCell cell;
    if (row >= FRows || column >= FColumns)
        return cell;
    FreeXL_CellValue value;
    if (freexl_get_cell_value(FHandle, row, uint16_t(column), &value) != FREEXL_OK)
        return cell;
    switch (value.type) {
    case FREEXL_CELL_INT:
        cell.Kind = TXlsCell::xcInteger;
        cell.Number = value.value.int_value;
        break;
    case FREEXL_CELL_DOUBLE:
        cell.Kind = TXlsCell::xcNumber;
        cell.Number = value.value.double_value;
        break;
    case FREEXL_CELL_TEXT:
    case FREEXL_CELL_SST_TEXT:
        cell.Kind = TXlsCell::xcText;
        cell.Text = Utf8ToAnsi(value.value.text_value ? value.value.text_value : "");
        break;
    case FREEXL_CELL_DATE:
    case FREEXL_CELL_DATETIME:
    case FREEXL_CELL_TIME:
        cell.Kind = value.type == FREEXL_CELL_DATE       ? TXlsCell::xcDate
                    : value.type == FREEXL_CELL_DATETIME ? TXlsCell::xcDateTime
                                                         : TXlsCell::xcTime;
        cell.Number = DateTimeOf(value.value.text_value ? value.value.text_value : "", cell.Kind);
        break;
    default:
        break;
    }
    return cell;
}

} // namespace kym
