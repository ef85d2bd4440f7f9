/*
 * Builds file choosers that show the highlighted picture in a side panel. Highlighting a path runs
 * SelectionChange, which loads the file into the shared FPicture, sets the label and the preview
 * button, and repaints the box that draws from that same picture. The preview button and a double
 * click on the box both end in PreviewClick, which hands a picture to ShowPreview. The extended
 * dialogs keep their settings in members, copy them into the chooser before it runs, and take the
 * results back once it is accepted.
 */
#include "editor/PicDlgs.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "editor/uPicturePreview.h"
#include "foundation/ui/uDisplayAreaDialogs.h"
#include "model/uExtGraphic.h"
#include "platform/gfx/graphics.h"
#include "platform/rtl/strings.h"
#include "platform/sys/clock.h"
#include "platform/sys/files.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kPanelWidth = 200;
constexpr int kPanelHeight = 169;
// Milliseconds between checks, not the frame time: a tick repaints only when StepAnimation returns
// true.
constexpr int kAnimationTick = 10;

// The leading space lets the text follow a name: 640 by 480 gives " (640x480)".
AnsiString DimensionsLabel(const TPicture& picture)
{
    return " (" + IntToStr(picture.Width()) + "x" + IntToStr(picture.Height()) + ")";
}

// Runs modally, so the picture has to live only until this returns. PreviewClick relies on that
// when it passes a local picture.
void DefaultPreviewWindow(QWidget* owner, TPicture& picture, const QString& caption)
{
    if (!picture.Graphic())
        return;
    TPicturePreviewWindow window(owner, *picture.Graphic(), caption);
    window.exec();
}

} // namespace

// The paint box: "(None)" without a picture; a picture that fits at its own size, centred;
// a larger one stretched into the top-left keeping its aspect.
class TPictureBox : public QWidget {
public:
    // The box is a child of PaintPanel, so the dialog must have created that panel first.
    explicit TPictureBox(TPicturePanelDialog& dialog) : QWidget(dialog.PaintPanel), FDialog(dialog) {}
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().button());
        // The picture is fetched at every paint and never cached, so whoever changes FPicture must
        // call update() on the box afterwards.
        TPicture* picture = FDialog.Picture();
        if (!picture || !picture->Graphic()) {
            p.drawText(rect(), Qt::AlignCenter, "(None)");
            return;
        }
        const TRect r = PictureBoxRect(picture->Width(), picture->Height(), width(), height());
        p.drawImage(r.Left, r.Top, RenderPicture(*picture->Graphic(), r.Width(), r.Height(), 0xF0F0F0));
    }
    // This works even while the preview button is disabled, so each PreviewClick checks for itself
    // whether there is a picture.
    void mouseDoubleClickEvent(QMouseEvent*) override { FDialog.PreviewClick(); }

private:
    TPicturePanelDialog& FDialog;
};

// Turns pairs of description and masks into Qt's form: "Bitmaps|*.bmp;*.dib" becomes "Bitmaps
// (*.bmp *.dib)". A description that already ends in a bracket is used alone, with its semicolons
// changed to spaces.
QStringList FileDialogNameFilters(const AnsiString& filter)
{
    TStringList parts;
    parts.SetDelimitedText(filter, '|', '\0', true);
    QStringList filters;
    // Each step takes two parts, so a last description without masks is dropped: three parts give
    // one filter.
    for (int i = 0; i + 1 < parts.Count(); i += 2) {
        QString description = AnsiToQString(parts[i]);
        QString masks = AnsiToQString(parts[i + 1]);
        masks.replace(';', ' ');
        // The file dialog reads the masks from the bracket at the end of the name.
        if (description.endsWith(')') && description.contains('('))
            filters << description.replace(';', ' ');
        else
            filters << description + " (" + masks + ")";
    }
    return filters;
}

TPicturePanelDialog::TPicturePanelDialog(QWidget* owner) : QFileDialog(owner), FPicture(std::make_unique<TPicture>())
{
    // The panel is inserted into the dialog's own Qt layout, which a native dialog would not
    // offer.
    setOption(QFileDialog::DontUseNativeDialog, true);
    PicturePanel = new QWidget(this);
    PicturePanel->setObjectName("PicturePanel");
    PicturePanel->setFixedWidth(kPanelWidth);
    PicturePanel->setMinimumHeight(kPanelHeight);
    auto* layout = new QVBoxLayout(PicturePanel);
    layout->setContentsMargins(6, 6, 6, 6);
    auto* top = new QHBoxLayout;
    PictureLabel = new QLabel("Picture:", PicturePanel);
    PictureLabel->setObjectName("PictureLabel");
    PictureLabel->setFixedHeight(23);
    PreviewButton = new QToolButton(PicturePanel);
    PreviewButton->setObjectName("PreviewButton");
    PreviewButton->setToolTip("Preview");
    PreviewButton->setText("...");
    PreviewButton->setFixedSize(22, 23);
    PreviewButton->setEnabled(false);
    top->addWidget(PictureLabel);
    top->addWidget(PreviewButton);
    layout->addLayout(top);
    PaintPanel = new QWidget(PicturePanel);
    PaintPanel->setObjectName("PaintPanel");
    auto* paintLayout = new QVBoxLayout(PaintPanel);
    paintLayout->setContentsMargins(2, 2, 2, 2);
    PaintBox = new TPictureBox(*this);
    PaintBox->setObjectName("PaintBox");
    paintLayout->addWidget(PaintBox);
    layout->addWidget(PaintPanel, 1);
    // The panel goes into a new column right of the existing ones and spans all their rows. With
    // three columns it lands at index 3.
    if (auto* grid = qobject_cast<QGridLayout*>(this->layout()))
        grid->addWidget(PicturePanel, 0, grid->columnCount(), grid->rowCount(), 1);
    connect(this, &QFileDialog::currentChanged, this,
            [this](const QString& path) { SelectionChange(QStringToAnsi(path)); });
    connect(PreviewButton, &QToolButton::clicked, this, [this] { PreviewClick(); });
}

// The child widgets are destroyed by the base classes, after FPicture is gone. Cutting their
// connections first keeps a late signal from reaching the handlers; the second call does the same
// for signals the dialog sends to itself.
TPicturePanelDialog::~TPicturePanelDialog()
{
    for (QObject* child : findChildren<QObject*>())
        child->disconnect(this);
    disconnect(this, nullptr, this, nullptr);
}

// Leaves the repaint to the caller.
void TPicturePanelDialog::ShowNoPicture()
{
    PictureLabel->setText("Picture:");
    PreviewButton->setEnabled(false);
    FPicture->SetGraphic(nullptr);
}

// --- TOpenPictureDialog

TOpenPictureDialog::TOpenPictureDialog(QWidget* owner) : TPicturePanelDialog(owner)
{
    setFileMode(QFileDialog::ExistingFile);
    setNameFilters(FileDialogNameFilters(TPicture::GraphicFilter()));
    Timer = new QTimer(this);
    Timer->setInterval(kAnimationTick);
    connect(Timer, &QTimer::timeout, this, [this] {
        if (FPicture->Graphic() && StepAnimation(*FPicture->Graphic(), GetTickCount(), FLastStep))
            PaintBox->update();
    });
    ShowPreview = [this](TPicture& picture, const QString& caption) { DefaultPreviewWindow(this, picture, caption); };
}

bool TOpenPictureDialog::Execute()
{
    CenterOnDisplay(this);
    return exec() == QDialog::Accepted;
}

void TOpenPictureDialog::SelectionChange(const AnsiString& fileName)
{
    // The timer is started again only for an animated picture. Without this stop it would keep
    // ticking after a still one is chosen.
    Timer->stop();
    // Emptied before the size check, so a file that is skipped or fails to load leaves no graphic.
    // PreviewClick takes that as the sign to load on demand.
    FPicture->SetGraphic(nullptr);
    FFileName = fileName;
    // A missing file counts as -1, which fails both the load test and the "too large" test below,
    // so its preview button stays disabled.
    const int64_t size = FileExists(fileName) ? FileSize(fileName) : -1;
    if (size >= 0 && size <= kMaxAutoPreviewBytes && LoadPreviewPicture(*FPicture, fileName, false)) {
        if (IsAnimatedPicture(FPicture->Graphic())) {
            FLastStep = GetTickCount();
            Timer->start();
        }
        PictureLabel->setText(AnsiToQString(DimensionsLabel(*FPicture)));
        PreviewButton->setEnabled(true);
    } else {
        ShowNoPicture();
        // Must come after ShowNoPicture, which disables the button. Only a file over the limit
        // gets it back; a small file that could not be read does not.
        PreviewButton->setEnabled(size > kMaxAutoPreviewBytes);
    }
    PaintBox->update();
}

void TOpenPictureDialog::PreviewClick()
{
    // Loads a file that selection skipped for its size. The result stays in FPicture, so a second
    // click does not read it again.
    if (!FPicture->Graphic() && !LoadPreviewPicture(*FPicture, FFileName, false))
        return;
    PaintBox->update();
    ShowPreview(*FPicture, QString("Preview - %1x%2").arg(FPicture->Width()).arg(FPicture->Height()));
}

// --- TExtOpenPictureDialog

TExtOpenPictureDialog::TExtOpenPictureDialog(QWidget* owner) : TPicturePanelDialog(owner)
{
    Filter = TPicture::GraphicFilter();
    ShowPreview = [this](TPicture& picture, const QString& caption) { DefaultPreviewWindow(this, picture, caption); };
    RunSelectGraphic = [](TfrmSelectGraphic& dialog) { return dialog.Execute(); };
    RunFileDialog = [](QFileDialog& dialog) { return dialog.exec() == QDialog::Accepted; };
}

void TExtOpenPictureDialog::SelectionChange(const AnsiString& fileName)
{
    FFileName = fileName;
    if (FileExists(fileName) && LoadPreviewPicture(*FPicture, fileName, true)) {
        AnsiString label = DimensionsLabel(*FPicture);
        // The handler receives the size text by reference and may extend or replace it.
        if (OnGetLabel)
            OnGetLabel(this, fileName, label);
        PictureLabel->setText(AnsiToQString(label));
        PreviewButton->setEnabled(true);
    } else {
        ShowNoPicture();
    }
    PaintBox->update();
}

void TExtOpenPictureDialog::PreviewClick()
{
    // Unlike the plain open dialog, nothing is loaded on demand here: without a panel picture
    // there is no preview.
    if (!FPicture->Graphic())
        return;
    TPicture full;
    TPicture* shown = FPicture.get();
    // The panel may hold a reduced or stored preview, so the full picture is read into a local. If
    // that fails, the panel's picture is shown instead, and the caption gives the size of
    // whichever one is shown.
    if ((DifferentPreview || IsStoredPreview(FPicture->Graphic())) && LoadPreviewPicture(full, FFileName, false))
        shown = &full;
    AnsiString caption = "Preview - " + IntToStr(shown->Width()) + "x" + IntToStr(shown->Height());
    if (OnGetLabel)
        OnGetLabel(this, FFileName, caption);
    ShowPreview(*shown, AnsiToQString(caption));
}

bool TExtOpenPictureDialog::ExecuteSelectGraphic(bool save)
{
    FUsedSelectGraphic = true;
    // Owned by this dialog's parent, because this dialog itself is not on screen when Select
    // Graphic runs.
    TfrmSelectGraphic dialog(parentWidget());
    dialog.Filter = Filter;
    dialog.FilterIndex = FilterIndex;
    dialog.Options = Options;
    dialog.Filename = FileName;
    if (!Title.empty())
        dialog.setWindowTitle(AnsiToQString(Title));
    // When opening, a preset file name takes precedence over the initial folder; when saving, the
    // folder is set in either case.
    if (!InitialDir.empty() && (save || FileName.empty()))
        dialog.SetDirectory(InitialDir);
    dialog.LimitGraphics = LimitGraphics;
    if (OnFilter)
        dialog.OnFilter = OnFilter;
    // Cancelling returns before the copy back, so the caller's name, options and filter index stay
    // as they were.
    if (!RunSelectGraphic(dialog))
        return false;
    Options = dialog.Options;
    FileName = dialog.Filename;
    FilterIndex = dialog.FilterIndex;
    Files = dialog.Files;
    return true;
}

bool TExtOpenPictureDialog::ExecuteFileDialog(bool save)
{
    FUsedSelectGraphic = false;
    setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The order of the tests matters: saving comes first, then multiple selection, and the create
    // prompt counts only if the file need not exist.
    QFileDialog::FileMode mode = QFileDialog::ExistingFile;
    if (save)
        mode = QFileDialog::AnyFile;
    else if ((Options & ofAllowMultiSelect) != 0)
        mode = QFileDialog::ExistingFiles;
    else if ((Options & ofCreatePrompt) != 0 && (Options & ofFileMustExist) == 0)
        mode = QFileDialog::AnyFile;   // a new name may be typed; accept() asks first
    setFileMode(mode);
    setNameFilters(FileDialogNameFilters(Filter));
    setDefaultSuffix(AnsiToQString(DefaultExt));
    if (!Title.empty())
        setWindowTitle(AnsiToQString(Title));
    if (!InitialDir.empty())
        setDirectory(AnsiToQString(InitialDir));
    // Comes after setDirectory, so a name with its own absolute path can still move the dialog to
    // that folder.
    if (!FileName.empty())
        selectFile(AnsiToQString(FileName));
    CenterOnDisplay(this);
    if (!RunFileDialog(*this))
        return false;
    Files.clear();
    for (const QString& file : selectedFiles())
        Files.push_back(QStringToAnsi(file));
    FileName = Files.empty() ? AnsiString() : Files.front();
    // The index counts from 1: the second filter gives 2, and a filter not found gives 0.
    FilterIndex = int32_t(nameFilters().indexOf(selectedNameFilter())) + 1;
    return true;
}

void TExtOpenPictureDialog::accept()
{
    const QStringList files = selectedFiles();
    // Only an open dialog in AnyFile mode, the create-prompt case, needs the checks. Returning
    // without the base call keeps the dialog open for another try.
    if (acceptMode() == QFileDialog::AcceptOpen && fileMode() == QFileDialog::AnyFile && !files.isEmpty()) {
        const QFileInfo info(files.front());
        if (!info.exists()) {
            if ((Options & ofPathMustExist) != 0 && !info.absoluteDir().exists()) {
                DisplayMessageDlgCentred(QStringToAnsi(info.filePath()) + "\r\nPath does not exist.",
                                         mtWarning, MsgDlgButton(mbOK), 0);
                return;
            }
            if ((Options & ofCreatePrompt) != 0 &&
                DisplayMessageDlgCentred("Do you want to create this file?", mtConfirmation,
                                         MsgDlgButton(mbYes) | MsgDlgButton(mbNo), 0) != mrYes)
                return;
        }
    }
    QFileDialog::accept();
}

bool TExtOpenPictureDialog::Execute()
{
    // OnFilter can be passed only to Select Graphic, so setting it forces that chooser even
    // without pack formats.
    if (AnyPackFormatRegistered() || OnFilter)
        return ExecuteSelectGraphic(false);
    return ExecuteFileDialog(false);
}

TExtSavePictureDialog::TExtSavePictureDialog(QWidget* owner) : TExtOpenPictureDialog(owner) {}

bool TExtSavePictureDialog::Execute()
{
    if (AnyPackFormatRegistered() || OnFilter)
        return ExecuteSelectGraphic(true);
    return ExecuteFileDialog(true);
}

} // namespace kym
