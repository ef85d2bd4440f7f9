// Weather styles: one kind of weather quantity each ("Humidity", "Pressure", "Wind", "Rain",
// "Temperature") with its units, readings and measurements, its plausible range, the
// conversion between stored values and reals, and the settings dialog that edits a style word.
// Registered by name at start-up (RegisterWeatherStyles), in that order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/rtl/lists.h"
#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QButtonGroup;
class QGroupBox;
class QWidget;

namespace kym {

class TWeatherStyle {
public:
    explicit TWeatherStyle(const AnsiString& name);
    virtual ~TWeatherStyle();
    TWeatherStyle(const TWeatherStyle&) = delete;
    TWeatherStyle& operator=(const TWeatherStyle&) = delete;

    TWeatherStyle* Next = nullptr;
    TWeatherStyle* Previous = nullptr;
    AnsiString Name;
    TStringList Units;
    TStringList Readings;
    TStringList Measurements;
    int32_t StyleWord = 0;
    int32_t Minimum;
    int32_t Maximum;

    // The stored value as a real in unit unitIndex; none for an unknown unit.
    virtual std::optional<double> GetValue(int32_t unitIndex, int32_t stored) const;
    // A real in unit unitIndex as a stored value; 0x80000000 for an unknown unit.
    virtual int32_t EncodeValue(int32_t unitIndex, double value) const;
    // The style's picture name ("Weather" + name: the 32 x 32 pictures WEATHERHUMIDITY ...).
    AnsiString BitmapName() const { return "Weather" + Name; }
    // The modal settings dialog on StyleWord and the key=value parameters; true on OK.
    virtual bool EditSettings(QWidget* owner, AnsiString& parameters);

    // Fills the lists and the range; called once after construction.
    virtual void Initialize() {}

protected:
    // The style's dialog; null for the base.
    virtual std::unique_ptr<class TfrmWeatherStyle> CreateForm(QWidget* /*owner*/) { return nullptr; }
};

// Registers the five styles once (idempotent).
void RegisterWeatherStyles();
TWeatherStyle* FindWeatherStyle(const AnsiString& name);
TWeatherStyle* FirstWeatherStyle();
TWeatherStyle* WeatherStyleByIndex(int32_t n);
void FreeAllWeatherStyles();

// --- Settings dialogs ---------------------------------------------------------------------------

// The page editor's weather-unit frame: a weather unit by number or by name and a forecast
// selector. The editor installs the factory; until it does, the dialogs have no frame and
// keep the style word's unit and the parameters as they are.
class IWeatherUnitFrame {
public:
    virtual ~IWeatherUnitFrame() = default;
    virtual QWidget* Widget() = 0;
    // The unit from the style word, the UNIT name of the parameters (selects a unit by name
    // when one matches) and the FORECAST selector (-1 none).
    virtual void Setup(int32_t unit, const AnsiString& unitName, int32_t forecast) = 0;
    virtual int32_t UnitNumber() const = 0;
    // "UNIT=<quoted name>" when a unit is chosen by name, then " FORECAST=<n>" when chosen.
    virtual AnsiString ParameterText() const = 0;
};
using TWeatherUnitFrameFactory = std::unique_ptr<IWeatherUnitFrame> (*)(QWidget* parent);
extern TWeatherUnitFrameFactory CreateWeatherUnitFrameHook;

// The radio-group items of one dialog; an empty list means the dialog lacks that group.
struct TWeatherFormLayout {
    const char* Caption;
    std::vector<const char*> Readings;
    std::vector<const char*> Measurements;
    std::vector<const char*> Units;
};

// The dialog shared by the five styles: Reading, Measurement and Units groups, OK and Cancel.
// The weather-unit frame of the page editor is not part of this program yet: the dialogs keep
// the style word's weather unit and the parameters as they are.
class TfrmWeatherStyle : public TModalForm {
public:
    TfrmWeatherStyle(QWidget* owner, const TWeatherFormLayout& layout);

    QGroupBox* grpReading = nullptr;
    QGroupBox* grpMeasurement = nullptr;
    QGroupBox* grpUnits = nullptr;
    std::unique_ptr<IWeatherUnitFrame> frameWeatherUnit; // null until the editor provides one

    // Selected item of a group, -1 when the form lacks it or nothing is selected.
    int32_t ItemIndex(QGroupBox* group) const;
    void SetItemIndex(QGroupBox* group, int32_t index);
    // Sets the groups from a style word and builds one from them (missing groups give 0).
    void SetStyleWord(int32_t word);
    int32_t GetStyleWord(int32_t weatherUnit) const;

protected:
    virtual void grpReadingClick() {}

private:
    QGroupBox* MakeGroup(const char* name, const char* caption, const std::vector<const char*>& items);
};

class TfrmHumidity : public TfrmWeatherStyle {
public:
    explicit TfrmHumidity(QWidget* owner);
};
class TfrmPressure : public TfrmWeatherStyle {
public:
    explicit TfrmPressure(QWidget* owner);
};
class TfrmWind : public TfrmWeatherStyle {
public:
    explicit TfrmWind(QWidget* owner);
};
class TfrmRain : public TfrmWeatherStyle {
public:
    explicit TfrmRain(QWidget* owner);
};
class TfrmTemperature : public TfrmWeatherStyle {
public:
    explicit TfrmTemperature(QWidget* owner);

protected:
    // Dewpoint, either wind chill or the heat index have no high, low or rates.
    void grpReadingClick() override;
};

} // namespace kym
