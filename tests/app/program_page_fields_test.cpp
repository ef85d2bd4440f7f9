// Database field phrases on the display, through the program's start-up: a page whose text line
// names a field of a spreadsheet (a real .xls written by xlwt) or of a text table shows the
// first record's value as soon as it is shown, drawn exactly as that value typed as plain text
// would be. The page has a background box as well, so the display does not go to a record of
// its own before drawing: the source must stand on its first record once it is open.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <memory>

#include "display/uDisplay.h"
#include "model/uDatabase.h"
#include "model/uKymTextPage.h"
#include "model/uPageFile.h"
#include "platform/rtl/streams.h"
#include "tests/app/started_program.h"
#include "tests/common/wait_for.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym::program_page_fields {
namespace {

using started_program::StartedProgram;

constexpr int32_t kWidth = 320;
constexpr int32_t kHeight = 80;

const char* kMakePrices = R"PY(
import sys, xlwt
wb = xlwt.Workbook()
ws = wb.add_sheet('Prices')
for r, row in enumerate([['Item', 'Price'], ['Widget', '4.50'], ['Gadget', '7']]):
    for c, v in enumerate(row):
        ws.write(r, c, v)
wb.save(sys.argv[1])
)PY";

// A page of a dark box and one white text line: the database phrase "source TAB field" when
// source is given, else the text itself.
void WriteFieldPage(const AnsiString& path, const AnsiString& definition, const AnsiString& source,
                    const AnsiString& text)
{
    std::unique_ptr<TTextPage> page = PageClass();
    page->Width = kWidth;
    page->Height = kHeight;
    TTextLine* box = page->AddLine();
    box->Flags = lfBox | lfFilled;
    box->FillColor = 0x402010;
    box->Rect = TRect{0, 0, kWidth, kHeight};
    TTextLine* line = page->AddLine();
    line->Layer = 1;
    line->Rect = TRect{10, 20, 10, 20};
    TTextPhrase* phrase = page->AddPhrase(*line);
    phrase->Font.Set("Liberation Sans", 28, 0, 0);
    phrase->Color = 0xFFFFFF;
    phrase->Flags = 0;
    phrase->Text = text;
    if (!source.empty()) {
        phrase->Flags = pfSpecial;
        phrase->Special = skDatabase;
        phrase->Text = source + "\t" + text;
        auto* kym = dynamic_cast<TKymTextPage*>(page.get());
        ASSERT_NE(kym, nullptr) << "the program's page class";
        auto* d = new TDatabaseDefinition();
        d->SetText(definition);
        kym->Definitions.Add(d);
        kym->SetDefinitionsHeld(true);
    }
    TFileStream out(path, fmCreate);
    const uint32_t signature = kPageSignature;
    out.WriteBuffer(&signature, sizeof(signature));
    page->SaveToStream(out);
}

// The image the display shows for the page once its change has run.
std::unique_ptr<TBitmap> Shown(const AnsiString& path)
{
    TfrmView view(nullptr, TRect{0, 0, kWidth, kHeight});
    if (!view.ShowPageFile(path, 0, -1))
        return nullptr;
    const bool changed = kymtest::WaitFor([&] {
        if (view.FData->FWipeRunning)
            view.StepTransition();
        return !view.FData->FWipeRunning;
    });
    if (!changed || !view.FData->FCurrentImage)
        return nullptr;
    return std::make_unique<TBitmap>(view.FData->FCurrentImage->Bitmap());
}

int DifferentPixels(TBitmap& a, TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return -1;
    int different = 0;
    for (int32_t y = 0; y < a.Height(); ++y)
        for (int32_t x = 0; x < a.Width(); ++x)
            different += (a.Image().GetArgb(x, y) & 0xFFFFFF) != (b.Image().GetArgb(x, y) & 0xFFFFFF);
    return different;
}

class ProgramPageFields : public StartedProgram {};

TEST_F(ProgramPageFields, AFieldPhraseShowsTheFirstRecordOfASpreadsheetOrATable)
{
    ASSERT_EQ(access(dbtest::kPython, X_OK), 0) << "python3 is missing (scripts/install-deps.sh installs it)";
    ASSERT_EQ(dbtest::RunPython(kMakePrices, {Root + "prices.xls"}), 0) << "xlwt could not write the workbook";
    std::ofstream(Root + "stock.sch") << "[STOCK]\r\nFiletype=Varying\r\nDelimiter=\"\r\nSeparator=,\r\n"
                                         "Field1=Item,CHAR,20,00,00\r\n";
    std::ofstream(Root + "stock.txt") << "\"Widget\"\r\n\"Gadget\"\r\n";

    WriteFieldPage(Root + "plain.mvq", "", "", "Widget");
    const std::unique_ptr<TBitmap> plain = Shown(Root + "plain.mvq");
    ASSERT_TRUE(plain);
    const struct {
        const char* Kind;
        const char* Definition;
    } sources[] = {
        {"spreadsheet", "COUNT=0 NAME=Prices TYPE=EXCEL FILE=.\\prices.xls"},
        {"text table", "COUNT=0 NAME=Prices TYPE=ASCII FILE=.\\stock.txt"},
    };
    for (const auto& source : sources) {
        SCOPED_TRACE(source.Kind);
        WriteFieldPage(Root + "field.mvq", source.Definition, "Prices", "Item");
        const std::unique_ptr<TBitmap> field = Shown(Root + "field.mvq");
        ASSERT_TRUE(field);
        EXPECT_EQ(DifferentPixels(*field, *plain), 0) << "the field is not drawn as its first value, \"Widget\"";
    }
}

} // namespace
} // namespace kym::program_page_fields
