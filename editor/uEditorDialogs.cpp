#include "editor/uEditorDialogs.h"

#include "display/fInterfaces.h"
#include "editor/PicDlgs.h"
#include "editor/fDatabase.h"
#include "editor/frmWeatherUnit.h"
#include "editor/uPreview.h"
#include "effects/uWeatherStyle.h"
#include "scheduler/fScheduler.h"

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
}

} // namespace kym
