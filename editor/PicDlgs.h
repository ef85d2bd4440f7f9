// The picture file dialogs of the editors: the file dialog with a preview panel beside its
// file list, and the extended open and save dialogs that read pictures with the program's own
// readers and switch to "Select Graphic" when picture packs or a file filter are involved.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include <QFileDialog>

#include "editor/uGraphicSelect.h"
#include "platform/rtl/types.h"

class QLabel;
class QTimer;
class QToolButton;

namespace kym {

class TPicture;
class TPictureBox;

// The file dialog (widget mode) with the panel "PicturePanel" in its layout.
class TPicturePanelDialog : public QFileDialog {
public:
    explicit TPicturePanelDialog(QWidget* owner);
    ~TPicturePanelDialog() override;

    QWidget* PicturePanel;
    QLabel* PictureLabel;
    QToolButton* PreviewButton;
    QWidget* PaintPanel;
    TPictureBox* PaintBox;

    TPicture* Picture() const { return FPicture.get(); }
    // What the selection shows: the file loaded into the panel, or "Picture:".
    virtual void SelectionChange(const AnsiString& fileName) = 0;
    virtual void PreviewClick() = 0;

protected:
    void ShowNoPicture();
    std::unique_ptr<TPicture> FPicture;
    AnsiString FFileName;
};

// The open dialog with a picture preview: files up to 2 MiB are previewed on selection,
// larger ones by the preview button; animations run.
class TOpenPictureDialog : public TPicturePanelDialog {
public:
    explicit TOpenPictureDialog(QWidget* owner = nullptr);
    bool Execute();
    void SelectionChange(const AnsiString& fileName) override;
    void PreviewClick() override;

    QTimer* Timer;
    // The preview window, replaceable by tests: gets the picture and its caption.
    std::function<void(TPicture& picture, const QString& caption)> ShowPreview;

private:
    uint32_t FLastStep = 0;
};

// The open dialog with the program's own readers in their preview mode.
class TExtOpenPictureDialog : public TPicturePanelDialog {
public:
    explicit TExtOpenPictureDialog(QWidget* owner = nullptr);
    virtual bool Execute();
    void SelectionChange(const AnsiString& fileName) override;
    void PreviewClick() override;
    // A typed name that does not exist yet: its folder must exist (path-must-exist) and the
    // operator agrees to create it (create-prompt).
    void accept() override;

    bool DifferentPreview = false;
    bool LimitGraphics = false;
    // Empty by design: an optional event; without it every file of the filter is listed.
    TFilterEvent OnFilter;
    // Empty by design: an optional event; without it the label is the picture's size.
    std::function<void(QObject* sender, const AnsiString& fileName, AnsiString& label)> OnGetLabel;
    std::function<void(TPicture& picture, const QString& caption)> ShowPreview;

    // The settings the dialog runs with (the file dialog's own and Select Graphic's).
    AnsiString Filter;
    int32_t FilterIndex = 1;
    AnsiString FileName;
    AnsiString InitialDir;
    AnsiString Title;
    // Added to a typed name that has no extension.
    AnsiString DefaultExt;
    TOpenOptions Options = ofHideReadOnly;
    std::vector<AnsiString> Files;
    // Which chooser the last Execute ran.
    bool UsedSelectGraphic() const { return FUsedSelectGraphic; }
    // Runs Select Graphic, replaceable by tests.
    std::function<bool(TfrmSelectGraphic& dialog)> RunSelectGraphic;
    std::function<bool(QFileDialog& dialog)> RunFileDialog;

protected:
    bool FUsedSelectGraphic = false;
    bool ExecuteSelectGraphic(bool save);
    bool ExecuteFileDialog(bool save);
};

class TExtSavePictureDialog : public TExtOpenPictureDialog {
public:
    explicit TExtSavePictureDialog(QWidget* owner = nullptr);
    bool Execute() override;
};

// The file-dialog filter text ("Desc|mask|...") as name filters for the file dialog.
QStringList FileDialogNameFilters(const AnsiString& filter);

} // namespace kym
