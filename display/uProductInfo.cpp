/*
 * Fills and lays out a small information box, paints a two-row colour bar pattern over the
 * display's client area, and works out which folder holds a companion program's ini files. The box
 * gathers its text once, at construction, so the memory figures do not change while it is open.
 * Bar geometry comes from ColorBarRow, which both the painting code and ColorBarPattern use. The
 * folder lookup stands apart from the windows and keeps its result in the registry, so that later
 * calls end early.
 */
#include "display/uProductInfo.h"

#include <fstream>
#include <sstream>
#include <string>

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QVBoxLayout>

#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uDisplayArea.h"
#include "foundation/uOEM.h"
#include "foundation/ui/uOEMPictures.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/files.h"
#include "platform/sys/registry.h"
#include "platform/ui/controls.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr const char* kPellorinKey = "\\Software\\Halvane\\Pellorin";
constexpr const char* kPellorinMask = "pellorin*.ini";

// Memory and swap in bytes from the kernel's table; zeros when it cannot be read.
struct TMemoryFigures {
    uint64_t Available = 0;
    uint64_t Total = 0;
};

// Adds physical memory and swap together, so both figures cover the two. A line such as "MemTotal:
// 2048 kB" splits into the name with its colon and the number; the unit is not read, and 2048 *
// 1024 gives 2097152 bytes. A line without a number adds nothing.
TMemoryFigures ReadMemoryFigures()
{
    TMemoryFigures figures;
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        uint64_t kib = 0;
        fields >> name >> kib;
        if (name == "MemAvailable:" || name == "SwapFree:")
            figures.Available += kib * 1024;
        else if (name == "MemTotal:" || name == "SwapTotal:")
            figures.Total += kib * 1024;
    }
    return figures;
}

// Makes a text box that looks like a label: read-only, frameless, out of the focus order and with
// the parent's window colour as its background. The alignment is not set here but in
// SetCentredText, since it belongs to the text's paragraphs.
QTextEdit* CentredMemo(QWidget* parent, const char* name)
{
    auto* memo = Named(new QTextEdit(parent), name);
    memo->setReadOnly(true);
    memo->setFrameShape(QFrame::NoFrame);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    memo->setFocusPolicy(Qt::NoFocus);
    QPalette colours = memo->palette();
    colours.setColor(QPalette::Base, parent->palette().color(QPalette::Window));
    memo->setPalette(colours);
    return memo;
}

void SetCentredText(QTextEdit* memo, const AnsiString& text)
{
    // CR LF becomes a single LF, so that each pair counts as one line break.
    memo->setPlainText(AnsiToQString(StringReplace(text, "\r\n", "\n", rfReplaceAll)));
    // setAlignment works on the paragraphs the cursor touches, so the whole text is selected
    // first; without that only one line would be centred.
    memo->selectAll();
    memo->setAlignment(Qt::AlignHCenter);
    // textCursor returns a copy, so the cleared selection only takes effect once the cursor is set
    // back. Leaving this out would show the text highlighted.
    QTextCursor cursor = memo->textCursor();
    cursor.clearSelection();
    memo->setTextCursor(cursor);
}

int32_t ScreenBitsPerPixel()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->depth() : 0;
}

} // namespace

AnsiString ProductVersionText(int32_t unitNumber, int32_t width, int32_t height, int32_t bitsPerPixel)
{
    const TMemoryFigures memory = ReadMemoryFigures();
    // The serial number is padded with zeros to six digits, so 123 shows as 000123. Shifting by 20
    // bits turns bytes into whole units of 1048576, rounding down: 3000000000 bytes show as 2861M.
    return "Version: " + AppVersionText() + "\r\n" + "Serial # " + Format("%6.6d", unitNumber) + "\r\n" +
           Format("Screen: %dx%dx%d, Free Memory: %dM/%dM", width, height, bitsPerPixel,
                  int32_t(memory.Available >> 20), int32_t(memory.Total >> 20));
}

TfrmProductInfo::TfrmProductInfo(QWidget* owner)
    : TModalForm(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint),
      memoCopyright(CentredMemo(this, "memoCopyright")), memoVersion(CentredMemo(this, "memoVersion")),
      memoSupport(CentredMemo(this, "memoSupport")), MainIcon(Named(new QLabel(this), "MainIcon")),
      btnClose(Named(new QPushButton(QStringLiteral("Close"), this), "btnClose"))
{
    setObjectName(QStringLiteral("frmProductInfo"));
    setWindowTitle(QStringLiteral("Product Information"));
    setFont(FormFont("Arial", -12));
    MainIcon->setAlignment(Qt::AlignCenter);
    memoCopyright->setFixedHeight(48);
    memoVersion->setFixedHeight(64);
    memoSupport->setFixedHeight(48);
    btnClose->setDefault(true);
    // The form is the connection's context object, so the connection ends with the form and the
    // captured pointer is not used after it.
    QObject::connect(btnClose, &QPushButton::clicked, this, [this] { btnCloseClick(); });

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnClose);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(MainIcon);
    layout->addWidget(memoCopyright);
    layout->addWidget(memoVersion);
    layout->addWidget(memoSupport);
    layout->addLayout(buttons);
    setFixedSize(420, 300);
    // Runs last but for the centring, because it writes into the child widgets made above.
    FormCreate();
    CenterOnScreen(this);
}

void TfrmProductInfo::FormCreate()
{
    SetCentredText(memoCopyright, GetCopyrightInformation());
    SetCentredText(memoSupport, GetSupportInformation());
    SetCentredText(memoVersion, ProductVersionText(UnitNumber, DisplayWidth(), DisplayHeight(), ScreenBitsPerPixel()));
    try {
        std::unique_ptr<TBitmap> icon = LoadMainIcon();
        // A null or empty bitmap leaves the label blank, just as a failed load does.
        if (icon && !icon->Empty())
            MainIcon->setPixmap(QPixmap::fromImage(BitmapToQImage(*icon)));
    } catch (const Exception&) {
        // The box does without its icon.
    }
}

void TfrmProductInfo::btnCloseClick()
{
    SetModalResult(mrOk);
}

std::vector<TColorBar> ColorBarRow(const TColor* colors, int count, int32_t width, int32_t top, int32_t bottom)
{
    std::vector<TColorBar> bars;
    // Also keeps the division below from dividing by zero.
    if (count < 1)
        return bars;
    const int32_t barWidth = width / count;
    for (int i = 0; i < count; ++i) {
        const int32_t left = i * barWidth;
        // The last bar takes up the remainder of the division. With a width of 100 and 7 bars,
        // each is 14 wide, and the last runs from 84 to 100, which is 16.
        const int32_t right = i == count - 1 ? width : left + barWidth;
        bars.push_back(TColorBar{TRect{left, top, right, bottom}, colors[i]});
    }
    return bars;
}

namespace {

// Listed from left to right. The calls pass the lengths of these two tables as plain numbers, 7
// and 3, so a change in a table's size must be made there as well.
const TColor kUpperBars[] = {RGB(128, 128, 128), RGB(255, 255, 0), RGB(0, 255, 255), RGB(0, 255, 0),
                             RGB(255, 0, 255),   RGB(255, 0, 0),   RGB(0, 0, 255)};
const TColor kLowerBars[] = {RGB(255, 255, 255), RGB(192, 192, 192), RGB(0, 0, 0)};

} // namespace

std::vector<TColorBar> ColorBarPattern(int32_t width, int32_t height)
{
    // Divides before multiplying, so the lower row gets the rounding remainder: a height of 1081
    // gives 270 * 3 = 810, leaving 271 for the lower row. paintEvent repeats this formula, and the
    // two must stay equal for the pattern to match what is painted.
    const int32_t split = (height / 4) * 3;
    std::vector<TColorBar> bars = ColorBarRow(kUpperBars, 7, width, 0, split);
    std::vector<TColorBar> lower = ColorBarRow(kLowerBars, 3, width, split, height);
    bars.insert(bars.end(), lower.begin(), lower.end());
    return bars;
}

TfrmColorBars::TfrmColorBars(QWidget* owner) : QWidget(owner, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("frmColorBars"));
    // Tells Qt not to clear the background first, so paintEvent has to cover every pixel; the two
    // rows of bars together do.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Lets the window take the keyboard focus, which it needs to receive the key press that closes
    // it.
    setFocusPolicy(Qt::StrongFocus);
    FormCreate();
}

void TfrmColorBars::FormCreate()
{
    const TRect client = GetDisplayClientRect();
    setGeometry(client.Left, client.Top, DisplayClientWidth(), DisplayClientHeight());
}

void TfrmColorBars::DrawColorBars(TCanvas& canvas, const TColor* colors, int count, int32_t width, int32_t top,
                                  int32_t bottom)
{
    for (const TColorBar& bar : ColorBarRow(colors, count, width, top, bottom)) {
        canvas.Brush().SetColor(bar.Color);
        canvas.FillRect(bar.Rect);
    }
}

void TfrmColorBars::paintEvent(QPaintEvent*)
{
    // The bars are drawn into a bitmap of the window's current size through TCanvas, then copied
    // to the window in one step.
    TBitmap picture(width(), height(), pf32bit);
    const int32_t split = (height() / 4) * 3;
    DrawColorBars(picture.Canvas(), kUpperBars, 7, width(), 0, split);
    DrawColorBars(picture.Canvas(), kLowerBars, 3, width(), split, height());
    QPainter painter(this);
    painter.drawImage(QPoint(0, 0), BitmapToQImage(picture));
}

void TfrmColorBars::FormClick()
{
    close();
}

void TfrmColorBars::FormKeyDown()
{
    close();
}

// The event is not examined, so any mouse button closes the pattern, as any key press delivered to
// it does.
void TfrmColorBars::mousePressEvent(QMouseEvent*)
{
    FormClick();
}

void TfrmColorBars::keyPressEvent(QKeyEvent*)
{
    FormKeyDown();
}

void PellorinIniFolderIn(AnsiString& folder, const AnsiString& windowsFolder, const AnsiString& programFolder)
{
    try {
        // The Windows folder is the answer from here on, so the early returns below and a failure
        // before the switch to the target all leave it in place.
        folder = IncludeTrailingDelimiter(windowsFolder, '/');
        TRegistry reg(HKEY_CURRENT_USER);
        if (!reg.OpenKey(kPellorinKey, true))
            return;
        if (reg.ValueExists("IniPath")) {
            // A recorded path ends the search, so the copying below is not repeated once it has
            // succeeded.
            folder = reg.ReadString("IniPath");
            return;
        }
        const AnsiString program = IncludeTrailingDelimiter(programFolder, '/');
        // Both paths end in a delimiter, so only whole folder names match: "/opt/win/" is not a
        // prefix of "/opt/windows/".
        if (StartsText(IncludeTrailingDelimiter(windowsFolder, '/'), program))
            return;
        const AnsiString target = program + "IniFiles/";
        CreateFolderPath(target);
        // Matching files already in the target are enough, and skipping the copy keeps them from
        // being overwritten by the ones in the Windows folder.
        bool useTarget = !FindFiles(target, kPellorinMask).empty();
        if (!useTarget) {
            for (const TSearchRec& file : FindFiles(folder, kPellorinMask)) {
                try {
                    if (CopyFileKeepTimes(folder + file.Name, target + file.Name))
                        useTarget = true;
                } catch (const Exception&) {
                    // The other files may still copy.
                }
            }
        }
        if (useTarget) {
            // Switched before the path is recorded: if the write fails, the caller still gets the
            // target, and the next call goes through the search again.
            folder = target;
            reg.WriteString("IniPath", target);
        }
    } catch (const Exception&) {
        // The folder stays what it was when the failure came.
    }
}

void PellorinIniFolder(AnsiString& folder)
{
    PellorinIniFolderIn(folder, WindowsFolder(), DataRootDir());
}

} // namespace kym
