/*
 * Connects the editor's dialogs to the hook tables through which the edit window, the scheduler
 * and the configuration open them. A typical entry builds its dialog on the stack, runs it modally
 * and copies the result into the caller's variables after an OK. InstallEditorDialogs is the entry
 * point: it fills the edit window's table, stores the callbacks for the registry key and plug-in
 * folder, then sets the hooks of the other parts. Those two callbacks are asked at the moment of
 * use, not at start-up.
 */
#include "editor/uEditorDialogs.h"

#include <QFileDialog>
#include <QPushButton>
#include <QSpinBox>

#include "display/fInterfaces.h"
#include "editor/PicDlgs.h"
#include "editor/fDatabase.h"
#include "editor/fDatabaseRepeat.h"
#include "editor/fEditWindow.h"
#include "editor/fFontProperties.h"
#include "editor/fGauge.h"
#include "editor/fHotSpot.h"
#include "editor/fItemDialogs.h"
#include "editor/fNewFontSettings.h"
#include "editor/fRect.h"
#include "editor/fSmallDialogs.h"
#include "editor/fTextAnimation.h"
#include "editor/uEditDialogs.h"
#include "editor/uEditorCommands.h"
#include "editor/uEditorDialogHooks.h"
#include "editor/frmWeatherUnit.h"
#include "editor/uPreview.h"
#include "effects/uWeatherStyle.h"
#include "foundation/dutils_paths.h"
#include "foundation/uConfig.h"
#include "model/uKymTextPage.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"
#include "scheduler/dDetails.h"
#include "scheduler/fScheduler.h"
#include "scheduler/uEntryDialogs.h"

namespace kym {

TEditorDialogSettings& EditorDialogSettings()
{
    static TEditorDialogSettings settings;
    return settings;
}

AnsiString EditorRegistryKey()
{
    // Calling an empty std::function throws, so an unset callback is answered with an empty
    // string; this also covers a call made before InstallEditorDialogs.
    return EditorDialogSettings().RegistryKey ? EditorDialogSettings().RegistryKey() : AnsiString();
}

AnsiString EditorPluginFolder()
{
    return EditorDialogSettings().PluginFolder ? EditorDialogSettings().PluginFolder() : AnsiString();
}

namespace {

std::unique_ptr<IWeatherUnitFrame> MakeWeatherUnitFrame(QWidget* parent)
{
    return std::make_unique<TframeWeatherUnit>(parent);
}

} // namespace

namespace {

// Gives null when the owner is null or some other kind of widget, so dialogs that take the result
// can be opened without an edit window.
TfrmEditWindow* EditWindowOf(QWidget* owner) { return dynamic_cast<TfrmEditWindow*>(owner); }

// The picture dialog's filter: empty keeps the dialog's own, one starting with "|" is added to it.
void SetPictureFilter(TExtOpenPictureDialog& dialog, const AnsiString& filter)
{
    if (filter.empty())
        return;
    // With "Pictures|*.bmp" in the dialog, "|Text Pages|*.mvq" gives "Pictures|*.bmp|Text
    // Pages|*.mvq", while "Text Pages|*.mvq" replaces the old filter.
    dialog.Filter = filter[0] == '|' ? dialog.Filter + filter : filter;
}

} // namespace

void InstallEditDialogHooks()
{
    // The functions stored here capture nothing and build their dialog anew on each call, so no
    // dialog state survives from one opening to the next except what the caller passes in.
    TEditDialogHooks& h = EditDialogHooks();
    h.InsideText = [](QWidget* owner, TTextPage& page, TTextLine& box) {
        TfrmInsideText dialog(owner, EditWindowOf(owner));
        return dialog.Execute(page, box);
    };
    h.FontProperties = [](QWidget* owner, TTextPhrase& phrase, AnsiString& customColours) {
        TfrmFontProperties dialog(owner);
        return dialog.Execute(&phrase, customColours);
    };
    h.FrameWidth = [](QWidget* owner, int32_t& width) {
        TfrmEditFrameWidth dialog(owner);
        dialog.FrameWidthNumber->setValue(width);
        if (dialog.ShowModal() != mrOk)
            return false;
        // Written after OK only; a cancel leaves the caller's width as it was.
        width = dialog.FrameWidthNumber->value();
        return true;
    };
    h.ImageNotFound = [](QWidget* owner, const AnsiString& entry, const AnsiString& filter,
                         AnsiString& replacement) -> int32_t {
        TfrmImageNotFound dialog(owner);
        dialog.Filter = filter;
        // Only the Delete button removes the picture; closing the window keeps it.
        bool deleted = false;
        QObject::connect(dialog.btnDelete, &QPushButton::clicked, &dialog, [&deleted] { deleted = true; });
        // The dialog edits a copy, so the caller's replacement changes on OK alone.
        AnsiString changed = entry;
        // The button sets the flag while Execute runs. OK is tested first and wins; otherwise the
        // flag separates a deletion from a plain close, which returns 0 and means ignore.
        const int32_t result = dialog.Execute(changed);
        if (result == mrOk) {
            replacement = changed;
            return inChange;
        }
        return deleted ? inDelete : 0;
    };
    h.CustomSize = [](QWidget* owner, int32_t& width, int32_t& height) {
        TfrmCustomSize dialog(owner);
        return dialog.Execute(width, height);
    };
    h.AsciiImport = [](QWidget* owner, TTextPage& page) {
        TfrmAsciiImport dialog(owner);
        return dialog.Execute(page.AsciiImport, &page);
    };
    h.OpenPicture = [](QWidget* owner, AnsiString& fileName, const AnsiString& filter) {
        TExtOpenPictureDialog dialog(owner);
        SetPictureFilter(dialog, filter);
        dialog.FileName = fileName;
        // A new picture is looked for where pictures live.
        dialog.InitialDir = IncludeTrailingDelimiter(
            ExpandDataPath(Config ? Config->DirectoryGraphics : AnsiString(".\\Graphics\\")), '/');
        if (!dialog.Execute())
            return false;
        fileName = dialog.FileName;
        return true;
    };
    h.OpenFile = [](QWidget* owner, AnsiString& fileName, const AnsiString& filter) {
        QFileDialog dialog(owner, "Open");
        // Uses Qt's own file dialog instead of the platform's, so it looks and behaves alike on
        // each system.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilters(FileDialogNameFilters(filter));
        if (!fileName.empty())
            dialog.selectFile(AnsiToQString(fileName));
        // An accepted dialog with nothing selected counts as a cancel, which also keeps first()
        // from being called on an empty list.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return false;
        fileName = QStringToAnsi(dialog.selectedFiles().first());
        return true;
    };
    h.Gauge = [](QWidget* owner, int32_t parameter, AnsiString& text) {
        TfrmGauge dialog(owner);
        return dialog.Execute(parameter, text);
    };
    h.WeatherForecast = [](QWidget* owner, int32_t parameter, AnsiString& text) {
        TfrmWeatherForecast dialog(owner);
        return dialog.Execute(parameter, text);
    };
    h.Condition = [](QWidget* owner, int32_t&, AnsiString& setting, bool crawl, bool& graphic) {
        TfrmCondition dialog(owner);
        // An empty setting means a new item, for which the dialog keeps its initial state.
        if (!setting.empty())
            dialog.SetParameters(setting);
        if (!dialog.Execute(crawl))
            return false;
        setting = dialog.GetParameters();
        // Choice 0 stands for the graphic form; any other choice gives text.
        graphic = dialog.Choice() == 0;
        return true;
    };
    h.EditExpiry = [](QWidget* owner, TExpiry& expiry) { return EditExpiryWindow(owner, expiry); };
    h.AnalogClock = [](QWidget* owner, int32_t parameter) {
        TfrmDetailAnalog dialog(owner);
        return dialog.EditClockItem(parameter);
    };
    h.DatabaseRepeat = [](QWidget* owner, TTextPage& page, TTextLine*& item) {
        // Repeated data needs a TKymTextPage. For another kind of page the dialog is not opened
        // and the item stays as it was.
        auto* kymPage = dynamic_cast<TKymTextPage*>(&page);
        if (!kymPage)
            return false;
        TfrmDatabaseRepeat dialog(owner, EditWindowOf(owner));
        if (dialog.Execute(*kymPage, item) != mrOk)
            return false;
        // The block may be a new one, so the caller must go on with this pointer and not with the
        // one it passed in.
        item = dialog.Block();
        return true;
    };
    h.DefineDatabases = [](TfrmEditWindow& window) { DefineDatabases(window); };
    h.PreviewPage = &PreviewBuiltPage;
    h.EditEffect = [](QWidget* owner, TTextPage& page, TTextLine& item, TTextPhrase*, int32_t) {
        TfrmEditEffect dialog(owner);
        return dialog.EditEffectOf(page, item) == mrOk;
    };
    h.EditLayers = [](QWidget* owner, TTextPage& page) {
        TfrmEditLayers dialog(owner);
        return dialog.EditLayers(page) == mrOk;
    };
    h.EditGrid = [](QWidget* owner, TTextPage& page) {
        TfrmEditGrid dialog(owner);
        return dialog.EditGrid(page) == mrOk;
    };
    h.Rectangle = &PickRectangle;
    h.TextAnimation = [](QWidget* owner, TTextLine& item) {
        TfrmTextAnimation dialog(owner);
        return dialog.Execute(item);
    };
    h.HotSpot = [](QWidget* owner, TTextPage& page, TTextLine& item) {
        TfrmHotSpot dialog(owner);
        // Page and window are handed over before Execute starts the dialog; the window is null
        // when the owner is not an edit window.
        dialog.Page = &page;
        dialog.Window = EditWindowOf(owner);
        return dialog.Execute(item);
    };
    h.Bullets = [](QWidget* owner, AnsiString& font, AnsiString& text) {
        TfrmBullets dialog(owner);
        return dialog.PickBullet(font, text) != 0;
    };
    h.PrinterSelection = [](QWidget* owner, int32_t& option) {
        TfrmPrinterSelection dialog(owner);
        if (!dialog.Execute())
            return false;
        option = dialog.WantsColor() ? 0 : 1;   // grey printing is dithered
        return true;
    };
    h.CreateFontSettings = [](QWidget* frame, const AnsiString& registryBase, bool crawl,
                              bool caretFormat) -> QWidget* {
        TEditorSettings settings;
        settings.RegistryBase = registryBase;
        settings.CrawlMode = crawl ? 1 : 0;
        settings.CaretFormatMode = caretFormat ? 1 : 0;
        // The frame is passed as the owner and destroys the form, so the caller must not delete
        // the returned pointer.
        return new TfrmNewFontSettings(frame, settings);
    };
    h.AttachFontSettings = [](QWidget* form, TfrmEditWindow& window) {
        // The form travels as a plain QWidget. A null pointer or a widget of another class fails
        // the cast and the call does nothing.
        if (auto* panel = dynamic_cast<TfrmNewFontSettings*>(form))
            AttachFontPanel(*panel, window);
    };
    h.ShowFontSettings = [](QWidget* form, TfrmEditWindow& window) {
        if (auto* panel = dynamic_cast<TfrmNewFontSettings*>(form))
            ShowFontPanel(*panel, window);
    };
}

void InstallEditorDialogs(std::function<AnsiString()> registryKey, std::function<AnsiString()> pluginFolder)
{
    // Fills the edit window's table first; the hooks set below belong to other parts of the
    // program and do not depend on it.
    InstallEditDialogHooks();
    EditorDialogSettings().RegistryKey = std::move(registryKey);
    EditorDialogSettings().PluginFolder = std::move(pluginFolder);
    CreateWeatherUnitFrameHook = &MakeWeatherUnitFrame;
    InterfacesHooks().EditDatabases = [](QWidget* owner) { EditStoredDatabases(owner); };
    TSchedulerHooks& scheduler = SchedulerHooks();
    scheduler.PreviewFile = [](QWidget* owner, const AnsiString& file) {
        TfrmPreview preview(owner);
        // Asked again for each preview and set before the file is loaded, so a changed plug-in
        // folder takes effect at the next preview.
        preview.PluginFolder = EditorPluginFolder();
        preview.PreviewFile(file);
    };
    scheduler.PreviewClock = [](QWidget* owner, int32_t face, int32_t flags) {
        TfrmPreview preview(owner);
        preview.PreviewClock(face, flags);
    };
    scheduler.OpenPicture = [](QWidget* owner, const AnsiString& title, const AnsiString& start) {
        TExtOpenPictureDialog dialog(owner);
        dialog.Title = title;
        // A start ending in "/" is a folder to open in, such as "/data/Graphics/"; anything else,
        // such as "/data/Graphics/sun.bmp", is offered as the file name. An empty start takes the
        // second way and leaves the name empty.
        if (!start.empty() && start.back() == '/')
            dialog.InitialDir = start;
        else
            dialog.FileName = start;
        // An empty string tells the scheduler that the operator cancelled.
        return dialog.Execute() ? dialog.FileName : AnsiString();
    };
}

} // namespace kym
