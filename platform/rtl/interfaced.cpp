#include "platform/rtl/interfaced.h"

namespace kym {

int32_t TInterfacedObject::_AddRef() noexcept
{
    return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1;
}

int32_t TInterfacedObject::_Release() noexcept
{
    // acq_rel: the holder that frees the object must see every write the other holders made
    // before they let go.
    const int32_t count = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (count == 0)
        delete this;
    return count;
}

} // namespace kym
