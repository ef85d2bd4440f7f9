#include "editor/uEditorDialogs.h"

#include "display/fInterfaces.h"
#include "editor/PicDlgs.h"
#include "editor/fDatabase.h"
#include "editor/fFontProperties.h"
#include "editor/uEditorDialogHooks.h"
#include "editor/frmWeatherUnit.h"
#include "editor/uPreview.h"
#include "effects/uWeatherStyle.h"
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

void InstallEditorDialogs(std::function<AnsiString()> registryKey, std::function<AnsiString()> pluginFolder)
{
    EditorDialogSettings().RegistryKey = std::move(registryKey);
    EditorDialogSettings().PluginFolder = std::move(pluginFolder);
    CreateWeatherUnitFrameHook = &MakeWeatherUnitFrame;
    InterfacesHooks().EditDatabases = [](QWidget* owner) { EditStoredDatabases(owner); };
    TSchedulerHooks& scheduler = SchedulerHooks();
    scheduler.PreviewFile = [](QWidget* owner, const AnsiString& file) {
        TfrmPreview preview(owner);
        preview.PluginFolder = EditorPluginFolder();
        preview.PreviewFile(file);
    };
    scheduler.PreviewClock = [](QWidget* owner, int32_t face, int32_t flags) {
        TfrmPreview preview(owner);
        preview.PreviewClock(face, flags);
    };
    scheduler.OpenPicture = [](QWidget* owner) {
        TExtOpenPictureDialog dialog(owner);
        return dialog.Execute() ? dialog.FileName : AnsiString();
    };
    // The page editor's own dialogs that wait for these.
    TEditorDialogHooks& editor = EditorDialogHooks();
    editor.EditPhraseAppearance = [](QWidget* owner, TTextPhrase& phrase, AnsiString& customColours) {
        TfrmFontProperties dialog(owner);
        return dialog.Execute(&phrase, customColours);
    };
    editor.OpenPicture = [](QWidget* owner, bool pageFiles, const AnsiString& extraFilter, AnsiString& fileName) {
        TExtOpenPictureDialog dialog(owner);
        dialog.Filter = (pageFiles ? AnsiString("Text Pages|*.pge;*.mvq;*.tpl") : dialog.Filter) + extraFilter;
        dialog.FileName = fileName;
        if (!dialog.Execute())
            return false;
        fileName = dialog.FileName;
        return true;
    };
    editor.EditExpiry = [](QWidget* owner, TExpiry& expiry) { return EditExpiryWindow(owner, expiry); };
}

} // namespace kym
