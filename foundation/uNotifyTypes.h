// Watch conditions that the outside notification service evaluates: files that appear, go
// missing, grow or age, and free disk space. The program only keeps them in the service's
// settings; the classes and their registry by display name exist for the settings editor.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/uAsStrings.h"
#include "platform/rtl/datetime.h"
#include "platform/rtl/types.h"

namespace kym {

// What a condition's FROM holds.
enum : int32_t { nfFromNone = 0, nfFromFileMasks = 2, nfFromDrive = 4 };
// The unit of a condition's TO.
enum : int32_t { nuNone = 0, nuCount = 100, nuPercent = 101, nuSize = 102, nuMinutes = 203 };

// Text of the wide strings the service exchanges: UTF-8 and back. An unpaired surrogate
// becomes U+FFFD when written; a malformed byte sequence becomes U+FFFD when read.
AnsiString WideToUtf8(std::u16string_view text);
std::u16string Utf8ToWide(std::string_view text);

// The current time as a date-time in UTC, as the service stamps and compares it.
TDateTime UtcNow();

class TBasicNotification : public TAsStringObject {
public:
    AnsiString GetText() const override;
    void SetText(const AnsiString& text) override;

    // The name when set; otherwise the kind with its FROM and TO where the kind uses them.
    virtual std::u16string GetDisplayText() const;
    // True when the condition holds. A TO that is no integer raises EConvertError.
    virtual bool Check() = 0;
    // Operations of the class, answered the same by every object of it.
    virtual int32_t CompareCount() const = 0;
    // The description of a kind; empty for a kind the class does not have.
    virtual AnsiString CompareText(int32_t kind) const = 0;
    virtual int32_t FromKind(int32_t kind) const = 0;
    virtual int32_t ToUnit(int32_t kind) const = 0;

    const AnsiString& CompareFrom() const { return FCompareFrom; }
    void SetCompareFrom(const AnsiString& value) { FCompareFrom = value; }
    const AnsiString& CompareTo() const { return FCompareTo; }
    void SetCompareTo(const AnsiString& value) { FCompareTo = value; }
    int32_t Compare() const { return FCompare; }
    void SetCompare(int32_t value) { FCompare = value; }
    int32_t Flags() const { return FFlags; }
    void SetFlags(int32_t value) { FFlags = value; }
    const std::u16string& Name() const { return FName; }
    void SetName(const std::u16string& value) { FName = value; }

    // Stamps the service keeps; the program stores and restores them only.
    TDateTime LastCheck = 0;
    TDateTime LastSuccess = 0;
    TDateTime LastFail = 0;

protected:
    // TO as a 64-bit integer; raises EConvertError when it is none.
    int64_t CompareToValue() const;

private:
    AnsiString FCompareFrom;
    AnsiString FCompareTo;
    int32_t FCompare = 0;
    int32_t FFlags = 0;
    std::u16string FName;
};

// Conditions on the files that a list of masks (separated by ";") finds. Sizes and TO are
// compared as bytes, whatever the descriptions say.
class TFileNotification : public TBasicNotification {
public:
    std::unique_ptr<TAsStringObject> Create() const override { return std::make_unique<TFileNotification>(); }
    bool Check() override;
    int32_t CompareCount() const override { return 10; }
    AnsiString CompareText(int32_t kind) const override;
    int32_t FromKind(int32_t kind) const override;
    int32_t ToUnit(int32_t kind) const override;
};

// Conditions on the free space of the volume that holds FROM.
class TDiskNotification : public TBasicNotification {
public:
    std::unique_ptr<TAsStringObject> Create() const override { return std::make_unique<TDiskNotification>(); }
    bool Check() override;
    int32_t CompareCount() const override { return 2; }
    AnsiString CompareText(int32_t kind) const override;
    int32_t FromKind(int32_t kind) const override;
    int32_t ToUnit(int32_t kind) const override;

protected:
    // The bytes free to this user and the volume's total; false when the volume cannot be asked.
    virtual bool QueryDiskSpace(const AnsiString& path, int64_t& freeBytes, int64_t& totalBytes);
};

// A condition class as the registry holds it.
struct TNotificationClass {
    AnsiString ClassName;                      // as written under "CLASS"
    TBasicNotification* (*Create)() = nullptr; // a plain new object; the caller owns it
    TTextFormFactory CreateObject = nullptr;   // the same, for the text-form class registry
};

template <class T> TNotificationClass NotificationClassOf()
{
    return TNotificationClass{T().ClassName(), [] () -> TBasicNotification* { return new T(); },
        [] () -> TObject* { return new T(); }};
}

struct TNotificationClassEntry {
    std::u16string DisplayName;
    TNotificationClass Class;
};

// Adds a condition class under its display name, and to the text-form class registry so that
// a "CLASS=" item makes it. A class registered again takes the new display name.
void RegisterNotificationClass(std::u16string_view displayName, const TNotificationClass& cls);

template <class T> void RegisterNotificationClass(std::u16string_view displayName)
{
    RegisterNotificationClass(displayName, NotificationClassOf<T>());
}

// The registered classes in display-name order ("Disk Space Notification", "File
// Notification" and whatever was added).
std::vector<TNotificationClassEntry> NotificationClasses();

} // namespace kym
