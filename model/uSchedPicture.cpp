/*
 * Counts the users of the TSCD picture format under a mutex, so that the format is registered for
 * the first and unregistered after the last.
 */
#include "model/uSchedPicture.h"

#include <mutex>

#include "platform/rtl/exceptions.h"

namespace kym {

namespace {

constexpr const char* kScheduleFileDescription = "Schedule File";

// The count and the registration change together.
std::mutex HookLock;
int HookCount = 0;

} // namespace

void TSCD::ReadImage(TStream& /*stream*/, int64_t /*size*/)
{
    throw EInvalidGraphic("A schedule file cannot be shown as a picture");
}

void HookSCD()
{
    // Held during the registration too, so a second caller cannot return before the format is
    // registered.
    std::lock_guard guard(HookLock);
    if (HookCount == 0) {
        RegisterGraphicFormat("scd", kScheduleFileDescription, GraphicClassOf<TSCD>(), false);
        RegisterGraphicFormat("sch", kScheduleFileDescription, GraphicClassOf<TSCD>(), false);
    }
    ++HookCount;
}

void UnhookSCD()
{
    std::lock_guard guard(HookLock);
    if (HookCount == 0)
        throw Exception("Extra call to UnhookSCD");
    // A single call by class covers both extensions.
    if (--HookCount == 0)
        UnregisterGraphicFormat(GraphicClassOf<TSCD>());
}

int SCDHookCount()
{
    std::lock_guard guard(HookLock);
    return HookCount;
}

} // namespace kym
