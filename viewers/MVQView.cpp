// The exports of the page viewer control's shared object (see mvqview_api.h).
#include "viewers/mvqview_api.h"

#include <dlfcn.h>

#include <cstring>
#include <vector>

#include <QWidget>

#include "foundation/uViewerClassId.h"
#include "platform/rtl/strings.h"
#include "platform/sys/registry.h"
#include "viewers/uMVQViewer.h"
#include "viewers/uViewerStartup.h"

using namespace kym;

namespace {

// The handle is a void*, so the cast back is valid only because DllGetClassObject stores a
// TActiveMVQViewer pointer. A QWidget pointer stored there instead could yield a wrong address.
TActiveMVQViewer* AsControl(KymViewControl control)
{
    return static_cast<TActiveMVQViewer*>(control);
}

// Accepts "1", "true" and "-1"; everything else, a null pointer included, counts as false.
bool IsTrue(const char* value)
{
    return value && (std::strcmp(value, "1") == 0 || SameText(value, "true") || SameText(value, "-1"));
}

AnsiString LibraryPath()
{
    // dladdr finds the loaded object that contains the given function, which yields the path of
    // this library and not of the host program. The text is empty when the lookup fails.
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&DllRegisterServer), &info) && info.dli_fname)
        return info.dli_fname;
    return AnsiString();
}

// Runs the body of an export and turns whatever it throws into KYM_VIEW_E_FAIL, because the
// callers sit behind a C interface. New exports that can throw need it too.
template <class F> int32_t Guarded(F body)
{
    try {
        return body();
    } catch (...) {
        return KYM_VIEW_E_FAIL;
    }
}

} // namespace

KYM_PLUGIN_EXPORT int32_t DllGetClassObject(const char* classId, KymHWND parent, KymViewControl* control)
{
    return Guarded([&] {
        if (!control)
            return KYM_VIEW_E_POINTER;
        *control = nullptr;
        // The caller's pointer was cleared just before, so it reads as null after this and each
        // later failure.
        if (!classId || !SameText(classId, kViewerClassId))
            return KYM_VIEW_E_NOCLASS;
        InitViewerModules();
        // QWidget::find knows only the windows of this process's Qt. An unknown id is an error
        // here and does not fall back to a top-level window.
        QWidget* host = parent ? QWidget::find(WId(parent)) : nullptr;
        if (parent && !host)
            return KYM_VIEW_E_FAIL;
        auto* viewer = new TActiveMVQViewer(host);
        // Only a child is fitted to its host and shown; a top-level control stays hidden until the
        // caller shows it.
        if (host) {
            viewer->setGeometry(host->rect());
            viewer->show();
        }
        *control = viewer;
        return KYM_VIEW_OK;
    });
}

KYM_PLUGIN_EXPORT int32_t DllCanUnloadNow(void)
{
    return TActiveMVQViewer::LiveCount() == 0 ? KYM_VIEW_OK : KYM_VIEW_FALSE;
}

KYM_PLUGIN_EXPORT int32_t DllRegisterServer(void)
{
    return Guarded([] {
        TRegistry registry(HKEY_CLASSES_ROOT);
        const AnsiString key = AnsiString("\\CLSID\\") + kViewerClassId;
        // The class key and its InprocServer32 key are required, and failing to open either fails
        // the registration. The two ProgID entries further down are optional and are skipped when
        // their keys cannot be opened.
        if (!registry.OpenKey(key, true))
            return KYM_VIEW_E_FAIL;
        registry.WriteString("", "ActiveMVQViewer Control");
        if (!registry.OpenKey(key + "\\InprocServer32", true))
            return KYM_VIEW_E_FAIL;
        registry.WriteString("", LibraryPath());
        registry.WriteString("ThreadingModel", "Apartment");
        if (registry.OpenKey(key + "\\ProgID", true))
            registry.WriteString("", "MVQView.ActiveMVQViewer");
        if (registry.OpenKey("\\MVQView.ActiveMVQViewer\\CLSID", true))
            registry.WriteString("", kViewerClassId);
        return KYM_VIEW_OK;
    });
}

KYM_PLUGIN_EXPORT int32_t DllUnregisterServer(void)
{
    return Guarded([] {
        TRegistry registry(HKEY_CLASSES_ROOT);
        // The result does not depend on whether the keys existed, so unregistering twice also
        // answers KYM_VIEW_OK.
        registry.DeleteKey(AnsiString("\\CLSID\\") + kViewerClassId);
        registry.DeleteKey("\\MVQView.ActiveMVQViewer");
        return KYM_VIEW_OK;
    });
}

KYM_PLUGIN_EXPORT int32_t MVQViewFree(KymViewControl control)
{
    return Guarded([&] {
        if (!control)
            return KYM_VIEW_E_POINTER;
        // The destructor unloads the page and lowers the count that DllCanUnloadNow looks at. Qt
        // deletes children along with their parent, so a control must be freed before its host
        // window goes, and only once.
        delete AsControl(control);
        return KYM_VIEW_OK;
    });
}

KYM_PLUGIN_EXPORT int32_t MVQViewInitNew(KymViewControl control)
{
    // The constructor has already set the defaults, so there is only the handle to check.
    return control ? KYM_VIEW_OK : KYM_VIEW_E_POINTER;
}

KYM_PLUGIN_EXPORT int32_t MVQViewLoad(KymViewControl control, const KymViewProperty* properties, int32_t count)
{
    return Guarded([&] {
        if (!control || (count > 0 && !properties))
            return KYM_VIEW_E_POINTER;
        TActiveMVQViewer& viewer = *AsControl(control);
        // Returns the value of the first property of that name, ignoring case. A null value reads
        // as "", whereas nullptr means the property is absent and the control keeps its present
        // setting.
        auto find = [&](const char* name) -> const char* {
            for (int32_t i = 0; i < count; ++i)
                if (properties[i].Name && SameText(properties[i].Name, name))
                    return properties[i].Value ? properties[i].Value : "";
            return nullptr;
        };
        if (const char* v = find("debug"))
            viewer.SetDebugOn(IsTrue(v));
        if (const char* v = find("base"))
            viewer.SetBase(v);
        if (const char* v = find("stretch"))
            viewer.SetStretch(IsTrue(v));
        if (const char* v = find("thn"))
            viewer.SetThumbnail(IsTrue(v));
        // Must stay last: SetFileName loads the page at once and uses the base and the thumbnail
        // setting applied above.
        if (const char* v = find("filename"))
            viewer.SetFileName(v);
        return KYM_VIEW_OK;
    });
}

KYM_PLUGIN_EXPORT int32_t MVQViewSave(KymViewControl control, KymViewWriter writer, void* context)
{
    return Guarded([&] {
        if (!control || !writer)
            return KYM_VIEW_E_POINTER;
        TActiveMVQViewer& viewer = *AsControl(control);
        // Writes the same names that MVQViewLoad looks up, and Booleans as "1" or "0", which
        // IsTrue reads back. The texts belong to the control, so a writer that keeps them has to
        // copy them.
        writer(context, "debug", viewer.DebugOn() ? "1" : "0");
        writer(context, "base", viewer.Base().c_str());
        writer(context, "stretch", viewer.Stretch() ? "1" : "0");
        writer(context, "thn", viewer.Thumbnail() ? "1" : "0");
        writer(context, "filename", viewer.FileName().c_str());
        return KYM_VIEW_OK;
    });
}

KYM_PLUGIN_EXPORT int32_t MVQViewGetClassID(KymViewControl control, char* buffer, int32_t size)
{
    if (!control || !buffer || size <= 0)
        return KYM_VIEW_E_POINTER;
    const size_t length = std::strlen(kViewerClassId);
    // The buffer must also hold the closing zero: an id of n characters needs n + 1 bytes. A
    // smaller buffer is left untouched.
    if (size_t(size) <= length)
        return KYM_VIEW_E_FAIL;
    std::memcpy(buffer, kViewerClassId, length + 1);
    return KYM_VIEW_OK;
}
