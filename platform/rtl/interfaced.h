// Reference-counted objects: the base of objects that are handed out through interfaces and
// freed by their last holder, and an intrusive pointer that holds one reference.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "platform/rtl/object.h"

namespace kym {

// A new object holds no reference; the first holder takes one with _AddRef. _Release frees the
// object when the count reaches 0. The count is atomic so that holders on different threads
// may take and drop references at the same time.
class TInterfacedObject : public TObject {
public:
    TInterfacedObject() = default;
    TInterfacedObject(const TInterfacedObject&) = delete;
    TInterfacedObject& operator=(const TInterfacedObject&) = delete;

    // Both return the count after the change. _Release deletes the object when it gives 0, so
    // the caller must not touch it afterwards; releasing an object that holds no reference
    // only makes the count negative and frees nothing.
    int32_t _AddRef() noexcept;
    int32_t _Release() noexcept;
    int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_acquire); }

private:
    std::atomic<int32_t> FRefCount{0};
};

// Holds one reference to a TInterfacedObject (or a subclass) for as long as it points at it:
// the stand-in for an interface variable.
template <class T> class TRefPtr {
public:
    TRefPtr() noexcept = default;
    TRefPtr(T* object) noexcept : FObject(object) // NOLINT: converting like an interface assignment
    {
        if (FObject)
            FObject->_AddRef();
    }
    TRefPtr(const TRefPtr& other) noexcept : TRefPtr(other.FObject) {}
    TRefPtr(TRefPtr&& other) noexcept : FObject(std::exchange(other.FObject, nullptr)) {}
    template <class U> TRefPtr(const TRefPtr<U>& other) noexcept : TRefPtr(other.Get()) {}
    ~TRefPtr() { Reset(); }

    TRefPtr& operator=(const TRefPtr& other) noexcept
    {
        TRefPtr(other).Swap(*this);
        return *this;
    }
    TRefPtr& operator=(TRefPtr&& other) noexcept
    {
        TRefPtr(std::move(other)).Swap(*this);
        return *this;
    }
    TRefPtr& operator=(T* object) noexcept
    {
        TRefPtr(object).Swap(*this);
        return *this;
    }

    // Drops the held reference (which may free the object).
    void Reset() noexcept
    {
        if (T* object = std::exchange(FObject, nullptr))
            object->_Release();
    }
    void Swap(TRefPtr& other) noexcept { std::swap(FObject, other.FObject); }

    T* Get() const noexcept { return FObject; }
    T* operator->() const noexcept { return FObject; }
    T& operator*() const noexcept { return *FObject; }
    explicit operator bool() const noexcept { return FObject != nullptr; }

private:
    T* FObject = nullptr;
};

} // namespace kym
