/*
 * Small modal forms for a page size, a frame width, a picture that was not found and the settings
 * of a text import, with the plain rules they use for ranges, flags and stored paths. Where a form
 * has an Execute, it fills the controls from the caller's values, runs the form modally and writes
 * back only when the modal result accepts. Buttons carry their result codes, so the code returned
 * by ShowModal tells which was pressed. Paths are expanded for display and compacted again for
 * storing.
 */
#include "editor/fSmallDialogs.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <filesystem>

#include "display/fConfig.h"
#include "editor/PicDlgs.h"
#include "foundation/dutils_paths.h"
#include "foundation/uDisplayArea.h"
#include "foundation/ui/cSizedCheckBox.h"
#include "model/uAsciiImport.h"
#include "model/uBasicTextPage.h"
#include "model/uExtGraphic.h"
#include "platform/rtl/format.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Import flags the dialog sets; bit 4 is cleared on every save.
constexpr int32_t kJoinLines = 0x1;
constexpr int32_t kFillBox = 0x2;
constexpr int32_t kAutoImport = 0x8;
constexpr int32_t kClearedOnSave = 0x10;

QString Q(const AnsiString& text)
{
    return AnsiToQString(text);
}

AnsiString A(const QString& text)
{
    return QStringToAnsi(text);
}

// Turns typed text into the form kept in settings: expanded, made absolute, tidied and compacted.
// From the working directory /work, "a/../b.txt" becomes /work/b.txt before compacting. The
// tidying works on the text alone, so the file need not exist.
AnsiString StoredFullPath(const AnsiString& text)
{
    // An empty field must stay empty; made absolute, it could no longer be told from a path that
    // was entered.
    if (text.empty())
        return text;
    // Takes the error code form so that a failure doesn't throw out of the dialog; the expanded
    // text is then stored without being made absolute.
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(ExpandDataPath(text), error);
    return CompactDataPath(error ? ExpandDataPath(text) : full.lexically_normal().string());
}

// Stretches on both sides keep the buttons centred. The row has no parent until the caller adds it
// to a layout, which then owns it.
QHBoxLayout* ButtonRow(std::initializer_list<QPushButton*> buttons)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    for (QPushButton* b : buttons)
        row->addWidget(b);
    row->addStretch();
    return row;
}

} // namespace

int32_t ClampPageSize(int32_t value)
{
    return std::clamp(value, kMinPageSize, kMaxPageSize);
}

// An area without width or height stands for the whole screen, which is also what a newly reset
// TRect shows. Otherwise the corners are listed, as in "10,20->310,220".
AnsiString ImportAreaText(const TRect& area)
{
    if (area.Width() <= 0 || area.Height() <= 0)
        return "Full-Screen";
    return Format("%d,%d->%d,%d", int(area.Left), int(area.Top), int(area.Right), int(area.Bottom));
}

int32_t ImportFlags(int32_t flags, bool join, bool fill, bool autoImport)
{
    // Only the dialog's own bits and the one cleared on save are dropped; others pass through.
    // With flags 0x35 and only fill chosen, 0x24 remains and the result is 0x26.
    flags &= ~(kJoinLines | kFillBox | kAutoImport | kClearedOnSave);
    return flags | (join ? kJoinLines : 0) | (fill ? kFillBox : 0) | (autoImport ? kAutoImport : 0);
}

// --- TfrmCustomSize

TfrmCustomSize::TfrmCustomSize(QWidget* owner) : TScaleForm(owner)
{
    setWindowTitle("Custom Size");
    auto* grid = new QGridLayout(this);
    spnWidth = Named(new QSpinBox(this), "spnWidth");
    spnHeight = Named(new QSpinBox(this), "spnHeight");
    // The same limits as ClampPageSize, so a clamped value always fits the box.
    for (QSpinBox* spin : {spnWidth, spnHeight})
        spin->setRange(kMinPageSize, kMaxPageSize);
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    SetButtonModalResult(btnOK, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    grid->addWidget(new QLabel("Enter new Width", this), 0, 0);
    grid->addWidget(spnWidth, 0, 1);
    grid->addWidget(new QLabel("Enter new Height", this), 1, 0);
    grid->addWidget(spnHeight, 1, 1);
    grid->addLayout(ButtonRow({btnOK, btnCancel}), 2, 0, 1, 2);
    adjustSize();
    Loaded();
}

// Values are clamped on the way in, so a size outside the limits is shown at the nearest one, and
// OK then returns that even if nothing was edited. On any other result both arguments keep their
// original values.
bool TfrmCustomSize::Execute(int32_t& width, int32_t& height)
{
    spnWidth->setValue(ClampPageSize(width));
    spnHeight->setValue(ClampPageSize(height));
    if (ShowModal() != mrOk)
        return false;
    width = ClampPageSize(spnWidth->value());
    height = ClampPageSize(spnHeight->value());
    return true;
}

// --- TfrmEditFrameWidth

TfrmEditFrameWidth::TfrmEditFrameWidth(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Set Frame Width");
    auto* grid = new QGridLayout(this);
    FrameWidthNumber = Named(new QSpinBox(this), "FrameWidthNumber");
    // The spin box itself holds the number to 1 to 25, and it reads 1 until another value is set.
    FrameWidthNumber->setRange(1, 25);
    FrameWidthNumber->setValue(1);
    btnOK = Named(new QPushButton("OK", this), "btnOK");
    SetButtonModalResult(btnOK, mrOk);
    grid->addWidget(new QLabel("Frame Width", this), 0, 0);
    grid->addWidget(FrameWidthNumber, 0, 1);
    grid->addLayout(ButtonRow({btnOK}), 1, 0, 1, 2);
}

// --- TfrmImageNotFound

TfrmImageNotFound::TfrmImageNotFound(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Image Not Found");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel("The following file was not found. What do you want to do with it?", this));
    stFilename = Named(new QLabel(this), "stFilename");
    stFilename->setFrameShape(QFrame::Panel);
    stFilename->setFrameShadow(QFrame::Sunken);
    layout->addWidget(stFilename);
    btnFind = Named(new QPushButton("&Change", this), "btnFind");
    btnIgnore = Named(new QPushButton("Ignore", this), "btnIgnore");
    btnDelete = Named(new QPushButton("&Delete", this), "btnDelete");
    // Change gets no result code here because it may close the form only once a picture has been
    // chosen. Delete reports mrCancel, so a caller must read that code from this form as a request
    // to delete, not as a dismissed question.
    SetButtonModalResult(btnIgnore, mrIgnore);
    SetButtonModalResult(btnDelete, mrCancel);
    layout->addLayout(ButtonRow({btnFind, btnIgnore, btnDelete}));
    // LimitGraphics and Filter are read when the picker opens, not now, so they can still be set
    // after construction. An empty Filter leaves the dialog's own in place, and an empty return
    // means that nothing was chosen.
    ChoosePicture = [this](const AnsiString& start) {
        TExtOpenPictureDialog dialog(this);
        dialog.LimitGraphics = LimitGraphics;
        if (!Filter.empty())
            dialog.Filter = Filter;
        dialog.FileName = start;
        dialog.Options = ofHideReadOnly | ofFileMustExist;
        return dialog.Execute() ? dialog.FileName : AnsiString();
    };
    connect(btnFind, &QPushButton::clicked, this, [this] { btnFindClick(); });
}

// Cancelling the picker leaves the form open, so the operator can still choose Ignore or Delete.
// FEntry is set before the modal result because Execute reads it as soon as ShowModal returns.
void TfrmImageNotFound::btnFindClick()
{
    const AnsiString chosen = ChoosePicture(ExpandDataPath(PictureEntryFile(FEntry)));
    if (chosen.empty())
        return;
    FEntry = CompactDataPath(ExpandPictureEntry(chosen));
    SetModalResult(mrOk);
}

// The entry is replaced only after a successful Change. The raw result is returned, so the caller
// must tell mrOk, mrIgnore and mrCancel apart.
int32_t TfrmImageNotFound::Execute(AnsiString& entry)
{
    FEntry = entry;
    stFilename->setText(Q(PictureEntryFile(entry)));
    const int32_t result = ShowModal();
    if (result == mrOk)
        entry = FEntry;
    return result;
}

// --- TfrmAsciiImport

TfrmAsciiImport::TfrmAsciiImport(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Ascii Import");
    auto* grid = new QGridLayout(this);
    edtSourceFile = Named(new QLineEdit(this), "edtSourceFile");
    btnBrowse = Named(new QPushButton("&Browse", this), "btnBrowse");
    edtOutput = Named(new QLineEdit(this), "edtOutput");
    chkJoin = Named(NewSizedCheckBox("Join lines from input file (use ~ to break lines, or ~~ to break pages)", this),
                    "chkJoin");
    chkFill = Named(NewSizedCheckBox("Fill box with background color", this), "chkFill");
    chkAutoImport =
        Named(NewSizedCheckBox("Automatically run import if ascii file changes on display", this), "chkAutoImport");
    stImportArea = Named(new QLabel(this), "stImportArea");
    btnChange = Named(new QPushButton("&Change", this), "btnChange");
    btnSave = Named(new QPushButton("&Save", this), "btnSave");
    btnCancel = Named(new QPushButton("Cancel", this), "btnCancel");
    btnImport = Named(new QPushButton("&Import", this), "btnImport");
    // Save and Import both store the settings; mrAll tells Execute to run the import as well.
    SetButtonModalResult(btnSave, mrOk);
    SetButtonModalResult(btnCancel, mrCancel);
    SetButtonModalResult(btnImport, mrAll);
    // The row advances with the last widget placed in it, so a field and its button share one: the
    // field uses row and the button row++. A new line in the form needs the same care.
    int row = 0;
    grid->addWidget(new QLabel("Enter source ascii file", this), row++, 0, 1, 2);
    grid->addWidget(edtSourceFile, row, 0);
    grid->addWidget(btnBrowse, row++, 1);
    grid->addWidget(new QLabel("Enter output file name", this), row++, 0, 1, 2);
    grid->addWidget(edtOutput, row++, 0, 1, 2);
    grid->addWidget(new QLabel("(No extension, name will have digits appended)", this), row++, 0, 1, 2);
    grid->addWidget(chkJoin, row++, 0, 1, 2);
    grid->addWidget(chkFill, row++, 0, 1, 2);
    grid->addWidget(chkAutoImport, row++, 0, 1, 2);
    grid->addWidget(new QLabel("Current import area is:", this), row++, 0, 1, 2);
    grid->addWidget(stImportArea, row, 0);
    grid->addWidget(btnChange, row++, 1);
    grid->addLayout(ButtonRow({btnSave, btnCancel, btnImport}), row, 0, 1, 2);
    // Default action of the Import button, kept in a member so that Execute calls whatever is set
    // at that time.
    RunImport = [](TAsciiImport& settings, TTextPage* page) { ImportAsciiToPages(settings, page, false); };
    ChooseSource = [this](const AnsiString& start) {
        return A(QFileDialog::getOpenFileName(this, QString(), Q(start), "All Files (*);;Text Files (*.txt)"));
    };
    connect(btnBrowse, &QPushButton::clicked, this, [this] {
        const AnsiString chosen = ChooseSource(A(edtSourceFile->text()));
        // An empty choice means the file dialog was cancelled, and the typed path stays.
        if (!chosen.empty())
            edtSourceFile->setText(Q(std::filesystem::absolute(chosen).string()));
    });
    connect(btnChange, &QPushButton::clicked, this, [this] { btnChangeClick(); });
}

// An empty area stands for the full screen but gives the rectangle editor nothing to start from,
// so it is first widened to the display's size, with its origin at 0,0.
void TfrmAsciiImport::btnChangeClick()
{
    if (FArea.Width() <= 0 || FArea.Height() <= 0)
        FArea = TRect{0, 0, DisplayAreaRect.Width(), DisplayAreaRect.Height()};
    // The page editor's rectangle dialog, when the program has it.
    if (ConfigHooks().EditRectangle && ConfigHooks().EditRectangle(parentWidget(), FArea))
        stImportArea->setText(Q(ImportAreaText(FArea)));
}

// A null settings pointer is allowed and means there are none yet: the area starts as full screen
// and the other controls keep what they hold. The page is used only when Import is pressed.
bool TfrmAsciiImport::Execute(std::unique_ptr<TAsciiImport>& settings, TTextPage* page)
{
    FArea = TRect{};
    if (settings) {
        edtSourceFile->setText(Q(ExpandDataPath(settings->SourceFile)));
        edtOutput->setText(Q(ExpandDataPath(settings->NamePattern)));
        chkJoin->setChecked((settings->Flags & kJoinLines) != 0);
        chkFill->setChecked((settings->Flags & kFillBox) != 0);
        chkAutoImport->setChecked((settings->Flags & kAutoImport) != 0);
        FArea = settings->Area;
    }
    stImportArea->setText(Q(ImportAreaText(FArea)));
    const int32_t result = ShowModal();
    if (result != mrOk && result != mrAll)
        return false;
    // Created only after acceptance, so a cancelled dialog leaves a null pointer null.
    if (!settings)
        settings = std::make_unique<TAsciiImport>();
    settings->SourceFile = StoredFullPath(A(edtSourceFile->text()));
    settings->NamePattern = StoredFullPath(A(edtOutput->text()));
    // The previous flags are passed in so that bits without a check box survive the edit.
    settings->Flags = ImportFlags(settings->Flags, chkJoin->isChecked(), chkFill->isChecked(), chkAutoImport->isChecked());
    // Reset on every save, even when the source file stays the same.
    settings->FileAge = 0;
    settings->Area = FArea;
    // Runs last, when every field has been stored, because the import works from the settings
    // object and not from the controls.
    if (result == mrAll)
        RunImport(*settings, page);
    return true;
}

} // namespace kym
