#include "display/uDeviceHosts.h"

#include "display/uContact.h"
#include "display/uControllers.h"
#include "display/uDisplay.h"
#include "display/uOverlay.h"
#include "display/uToolHooks.h"

#include <QApplication>
#include <cstring>

#include "foundation/uKymModule.h"
#include "platform/ui/winhandle.h"

namespace kym {

namespace {

// A sender's record names no size for its text buffer: the dialog may rewrite only as many
// bytes as the text it came with occupies.
TContactRecord FromSentRecord(KymContactRecord& sent)
{
    TContactRecord contact;
    contact.Owner = static_cast<uint32_t>(sent.window);
    contact.Flags = sent.flags;
    contact.Test = sent.test;
    contact.Text = sent.text;
    contact.TextSize = std::strlen(sent.text) + 1;
    return contact;
}

// The operator's tools (the VCR Control window, the command requests 105-107) reach the
// controller and contact hosts through their seams.
void InstallToolDeviceHooks()
{
    TToolHooks& hooks = ToolHooks();
    hooks.LoadController = [](const AnsiString& key, int32_t number) { return LoadController(key, number); };
    hooks.CurrentControllerName = [] { return CurrentControllerName(); };
    hooks.ControllerSupport = [](int32_t unit, int32_t command) { return ControllerSupport(unit, command); };
    hooks.ControllerCommand = [](int32_t unit, int32_t command, int32_t seconds, const AnsiString& text) {
        return ControllerCommand(unit, command, seconds, text.c_str(), static_cast<int32_t>(text.size()));
    };
    hooks.FreeControllers = [] { FreeControllers(); };
    hooks.TakePendingStops = [] { return TakePendingStops(); };
    hooks.SelectContact = [](void* record) {
        auto& sent = *static_cast<KymContactRecord*>(record);
        TContactRecord contact = FromSentRecord(sent);
        QWidget* owner = FindWindowByHandle(static_cast<HWND>(static_cast<uint32_t>(sent.window)));
        if (SelectContact(owner != nullptr ? owner : QApplication::activeWindow(), contact)) {
            sent.flags = contact.Flags;
            sent.test = contact.Test;
        }
    };
    hooks.ContactTestRecord = [](void* record) {
        return ContactTestRecord(FromSentRecord(*static_cast<KymContactRecord*>(record)));
    };
}

} // namespace

void InstallDeviceHosts()
{
    InstallOverlayHost();
    DisplayHooks.DeviceTick = [](TfrmView&) { PollControllers(); };
    DisplayHooks.FreeDevices = [](TfrmView&) {
        FreeControllers();
        CloseSwitcher();
    };
    InstallToolDeviceHooks();
}

void CloseDeviceHosts()
{
    CloseContact();
    FreeControllers();
    CloseSwitcher();
    CloseOverlayLibrary();
}

} // namespace kym
