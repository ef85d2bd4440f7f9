/*
 * Gives the configuration dialog its modem line list, the line set-up and the immediate mailbox
 * run. Both line functions ask the main telephony session for a new device list and treat a
 * missing session or list as no devices. InstallConfigDialogHooks must run before the dialog can
 * reach them through the hook tables.
 */
#include "remote/uConfigDialogHooks.h"

#include "display/fConfig.h"
#include "display/fInterfaces.h"
#include "remote/fEmailSchedule.h"
#include "remote/uTAPI.h"

namespace kym {

std::vector<TDataLine> ModemDataLines(uint32_t bearerMask, uint32_t mediaMask)
{
    std::vector<TDataLine> lines;
    TTAPISession* session = MainTAPISession();
    std::unique_ptr<TLineDeviceList> devices = session != nullptr ? session->GetLineDevices(0, 0) : nullptr;
    if (!devices)
        return lines;
    for (int i = 0; i < devices->Count(); ++i) {
        const TLineDevice* d = devices->GetDevice(i);
        // The cast below reads raw bytes, so a block shorter than LINEDEVCAPS is skipped. So is
        // identifier 0, which ConfigureModemLine would not accept.
        if (d->Caps.size() < sizeof(LINEDEVCAPS) || d->PermanentLineID == 0)
            continue;
        const auto* caps = reinterpret_cast<const LINEDEVCAPS*>(d->Caps.data());
        if ((caps->dwBearerModes & bearerMask) == 0 || (caps->dwMediaModes & mediaMask) == 0)
            continue;
        lines.push_back(TDataLine{d->Name, int32_t(d->PermanentLineID)});
    }
    return lines;
}

bool ConfigureModemLine(QWidget* owner, int32_t lineId, std::vector<uint8_t>& block)
{
    TTAPISession* session = MainTAPISession();
    std::unique_ptr<TLineDeviceList> devices = session != nullptr ? session->GetLineDevices(0, 0) : nullptr;
    TLineDevice* device = devices && lineId > 0 ? devices->FindByPermanentID(uint32_t(lineId)) : nullptr;
    if (device == nullptr)
        return false;
    if (!block.empty())
        device->SetDevConfig(block.data(), uint32_t(block.size()), kDataModemClass);
    else
        device->LoadDevConfig(kDataModemClass);
    if (!device->EditDevConfig(reinterpret_cast<uintptr_t>(owner), kDataModemClass))
        return false;
    // The caller's block changes only here, so a missing device or an edit that is not confirmed
    // leaves it as it was.
    block = device->GetDevConfig();
    return true;
}

void InstallConfigDialogHooks()
{
    // "Run Now": the robot's window, shown, and one poll of the mailbox.
    ConfigHooks().EmailShowAndPoll = [](QWidget*) { ShowEmailScheduleAndPoll(); };
    InterfacesHooks().DataLines = ModemDataLines;
    InterfacesHooks().ConfigureLine = ConfigureModemLine;
}

} // namespace kym
