// The five weather styles, their registry and their settings dialogs.
#include "effects/uWeatherStyle.h"

#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "effects/uWeather.h"
#include "foundation/dutils_keyvalue.h"
#include "platform/rtl/mathutil.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

// Defines the weather styles, which convert between stored 32-bit integers and real values in a
// chosen unit, and the dialogs that edit a style. RegisterWeatherStyles must run before any lookup
// can succeed; it fills one owning vector and links its entries through Next and Previous, which
// the lookups walk. EditSettings creates the style's form, loads StyleWord into it and, on OK,
// packs the choices back. This hook may stay null, in which case the dialogs have no weather unit
// frame.
TWeatherUnitFrameFactory CreateWeatherUnitFrameHook = nullptr;

namespace {

// Sole owner of the styles; the lookup functions hand out plain pointers into it. As a local
// static it is built on first use, whatever the start-up order of other globals.
std::vector<std::unique_ptr<TWeatherStyle>>& Styles()
{
    static std::vector<std::unique_ptr<TWeatherStyle>> styles;
    return styles;
}

// Keeps the given order, which matters because units are addressed by position: unitIndex 1 of the
// pressure style is "in".
void AddAll(TStringList& list, std::initializer_list<const char*> items)
{
    for (const char* item : items)
        list.Add(item);
}

// Units is filled by Initialize, so before that call every index is unknown.
bool KnownUnit(const TWeatherStyle& style, int32_t unitIndex)
{
    return unitIndex >= 0 && unitIndex < style.Units.Count();
}

// Turns a result equal to the not-available marker into the no-value marker, so a computed number
// is never stored as "not available".
int32_t Encode(double value)
{
    const int32_t encoded = WeatherValueFromReal(value);
    return encoded == kWeatherNotAvailable ? kWeatherNoValue : encoded;
}

// Stored value / divisor, and its inverse, for styles with one divisor per unit.
class TScaledStyle : public TWeatherStyle {
public:
    // The divisors must be in the order in which Initialize adds the units.
    TScaledStyle(const AnsiString& name, std::vector<double> divisors) : TWeatherStyle(name), FDivisors(std::move(divisors)) {}
    std::optional<double> GetValue(int32_t unitIndex, int32_t stored) const override
    {
        // The second test guards the vector itself, should a style list more units than divisors.
        if (!KnownUnit(*this, unitIndex) || size_t(unitIndex) >= FDivisors.size())
            return std::nullopt;
        // Dividing by a double keeps the fraction: a humidity of 5525 with divisor 100 gives
        // 55.25.
        return stored / FDivisors[size_t(unitIndex)];
    }
    int32_t EncodeValue(int32_t unitIndex, double value) const override
    {
        if (!KnownUnit(*this, unitIndex) || size_t(unitIndex) >= FDivisors.size())
            return kWeatherNoValue;
        return Encode(value * FDivisors[size_t(unitIndex)]);
    }

private:
    std::vector<double> FDivisors;
};

// Supplies CreateForm for scaled styles, so each one only names its dialog class. Form must derive
// from TfrmWeatherStyle and be constructible from an owner widget.
template <class Form> class TStyleWithForm : public TScaledStyle {
public:
    using TScaledStyle::TScaledStyle;

protected:
    std::unique_ptr<TfrmWeatherStyle> CreateForm(QWidget* owner) override { return std::make_unique<Form>(owner); }
};

class THumidityStyle : public TStyleWithForm<TfrmHumidity> {
public:
    THumidityStyle() : TStyleWithForm("Humidity", {100}) {}
    void Initialize() override
    {
        AddAll(Units, {"%"});
        AddAll(Readings, {"Outdoor", "Indoor"});
        AddAll(Measurements, {"Current", "High", "Low", "24-Hour Rate", "Current Rate"});
        // Limits are in stored units, hundredths of a percent, so 10000 is 100 %.
        Minimum = 0;
        Maximum = 10000;
    }
};

class TPressureStyle : public TStyleWithForm<TfrmPressure> {
public:
    // Stored values are hundredths of a centimetre of mercury. For example 7600 reads as 76 cm,
    // about 29.92 in or about 1013.3 mb.
    TPressureStyle() : TStyleWithForm("Pressure", {100, 254, 7.5}) {}
    void Initialize() override
    {
        AddAll(Units, {"cm", "in", "mb"});
        AddAll(Measurements, {"Current", "High", "Low", "24-Hour Rate", "Current Rate"});
        // In millibars the range is 300 to 1100, from 2250 / 7.5 and 8250 / 7.5.
        Minimum = 2250;
        Maximum = 8250;
    }
};

// A stored wind value holds two numbers: speed in tenths of km/h in the upper 16 bits and
// direction in the lower 16. That is why it cannot use TScaledStyle.
class TWindStyle : public TWeatherStyle {
public:
    TWindStyle() : TWeatherStyle("Wind") {}
    void Initialize() override
    {
        AddAll(Units, {"km/h", "mp/h", "knots"});
        AddAll(Readings, {"Average Wind Speed", "Gusting Wind Speed"});
        AddAll(Measurements, {"Current", "High", "Low"});
        Minimum = 0;
        Maximum = 2000;
    }
    std::optional<double> GetValue(int32_t unitIndex, int32_t stored) const override
    {
        if (!KnownUnit(*this, unitIndex))
            return std::nullopt;
        // The unsigned shift drops the direction and keeps speeds above 0x7FFF from turning
        // negative.
        return (uint32_t(stored) >> 16) / kDivisors[unitIndex];
    }
    int32_t EncodeValue(int32_t unitIndex, double value) const override
    {
        if (!KnownUnit(*this, unitIndex))
            return kWeatherNoValue;
        const int32_t speed = Encode(value * kDivisors[unitIndex]);
        // The speed must fit in 16 bits, otherwise its top bits would be lost in the shift.
        if (speed == kWeatherNoValue || speed < 0 || speed > 0xFFFF)
            return kWeatherNoValue;
        // A plain number carries no direction, so the low half gets the marker for that. 25 km/h
        // becomes 250 in the upper half, and GetValue returns 250 / 10 = 25.
        return int32_t((uint32_t(speed) << 16) + KYM_WEATHER_NO_DIRECTION);
    }

protected:
    std::unique_ptr<TfrmWeatherStyle> CreateForm(QWidget* owner) override { return std::make_unique<TfrmWind>(owner); }

private:
    static constexpr double kDivisors[3] = {10, 16.09, 18.51604};
};

class TRainStyle : public TStyleWithForm<TfrmRain> {
public:
    // Stored values are thousandths of a centimetre, so an inch is 2540 and the maximum of 1000000
    // is 1000 cm.
    TRainStyle() : TStyleWithForm("Rain", {1000, 2540}) {}
    void Initialize() override
    {
        AddAll(Units, {"cm", "in"});
        AddAll(Measurements, {"Current", "Rate", "Instantaneous Rate", "Weekly Total", "Monthly Total", "Yearly Total"});
        Minimum = 0;
        Maximum = 1000000;
    }
};

// Stored values are hundredths of a kelvin, with 27316 as zero Celsius. Fahrenheit and Celsius
// need an offset as well as a factor, so the conversions are written out per unit.
class TTemperatureStyle : public TWeatherStyle {
public:
    TTemperatureStyle() : TWeatherStyle("Temperature") {}
    void Initialize() override
    {
        // The literals are split because a hex escape takes every hex digit after it: C and F
        // would otherwise become part of the escape.
        AddAll(Units, {"\xB0" "C", "\xB0" "F", "\xB0" "K"});
        AddAll(Readings, {"Outdoor", "Indoor", "Dewpoint", "Windchill (average)", "Windchill (gust)",
                          "Humidex (heat index)", "Record (high/low)", "Normal (current/high/low)"});
        AddAll(Measurements, {"Current", "High", "Low", "24-Hour Rate", "Current Rate"});
        // From -100 to +100 degrees Celsius, 10000 either side of 27316.
        Minimum = 17316;
        Maximum = 37316;
    }
    std::optional<double> GetValue(int32_t unitIndex, int32_t v) const override
    {
        switch (unitIndex) {
        case 0: return (double(v) - 27316) / 100;
        // 245844 is 27316 * 9, so the offset goes before the scaling. 29816 gives 22500 / 500 + 32
        // = 77, the same temperature as 25 Celsius.
        case 1: return (double(v) * 9 - 245844) / 500 + 32;
        case 2: return double(v) / 100;
        default: return std::nullopt;
        }
    }
    int32_t EncodeValue(int32_t unitIndex, double x) const override
    {
        switch (unitIndex) {
        case 0: return Encode(double(Round(x * 100)) + 27316);
        // Inverse of the above: 77 gives 45 * 500 / 9 = 2500, plus 27316 makes 29816.
        case 1: return Encode(double(Round((x - 32) * 500 / 9)) + 27316);
        case 2: return Encode(x * 100);
        default: return kWeatherNoValue;
        }
    }

protected:
    std::unique_ptr<TfrmWeatherStyle> CreateForm(QWidget* owner) override { return std::make_unique<TfrmTemperature>(owner); }
};

// Initialize runs before the style enters the registry, so a lookup never finds one with empty
// unit lists.
template <class T> void Register()
{
    auto style = std::make_unique<T>();
    style->Initialize();
    Styles().push_back(std::move(style));
}

} // namespace

// --- TWeatherStyle ------------------------------------------------------------------------------

TWeatherStyle::TWeatherStyle(const AnsiString& name)
    : Name(name), Minimum(kWeatherNoValue), Maximum(kWeatherNotAvailable)
{
}

// Joins the neighbours to each other, so no remaining style points at a destroyed one. Removing B
// from A, B, C leaves A and C linked.
TWeatherStyle::~TWeatherStyle()
{
    if (Previous)
        Previous->Next = Next;
    if (Next)
        Next->Previous = Previous;
}

// A style that overrides neither conversion reports every value as absent, in both directions.
std::optional<double> TWeatherStyle::GetValue(int32_t, int32_t) const { return std::nullopt; }
int32_t TWeatherStyle::EncodeValue(int32_t, double) const { return kWeatherNoValue; }

// Returns true only after OK. Cancelling, or a style without a form, leaves both parameters and
// StyleWord as they were.
bool TWeatherStyle::EditSettings(QWidget* owner, AnsiString& parameters)
{
    std::unique_ptr<TfrmWeatherStyle> form = CreateForm(owner);
    if (!form)
        return false;
    form->SetStyleWord(StyleWord);
    // Borrowed pointer: the form owns the frame, and both live until this method returns.
    IWeatherUnitFrame* frame = form->frameWeatherUnit.get();
    if (frame)
        frame->Setup(StyleWeatherUnit(StyleWord), ReadKeyValue(parameters, "UNIT", ""),
                     ReadKeyInt(parameters, "FORECAST", -1));
    if (form->ShowModal() != mrOk)
        return false;
    if (frame)
        parameters = frame->ParameterText();
    // GetStyleWord rebuilds the whole word, so without a frame the old weather unit must be passed
    // in or it would be lost.
    StyleWord = form->GetStyleWord(frame ? frame->UnitNumber() : StyleWeatherUnit(StyleWord));
    return true;
}

// --- Registry -----------------------------------------------------------------------------------

void RegisterWeatherStyles()
{
    // Repeated calls do nothing, while a call after FreeAllWeatherStyles registers everything
    // again.
    if (!Styles().empty())
        return;
    Register<THumidityStyle>();
    Register<TPressureStyle>();
    Register<TWindStyle>();
    Register<TRainStyle>();
    Register<TTemperatureStyle>();
    // The links hold addresses of the heap objects, not of vector slots, so growth of the vector
    // does not matter. List order is registration order, which WeatherStyleByIndex exposes: 0 is
    // Humidity, 4 is Temperature.
    for (size_t i = 1; i < Styles().size(); ++i) {
        Styles()[i - 1]->Next = Styles()[i].get();
        Styles()[i]->Previous = Styles()[i - 1].get();
    }
}

// Matches without regard to case and returns null for an unknown name. The registry keeps
// ownership, so the pointer is good only until FreeAllWeatherStyles.
TWeatherStyle* FindWeatherStyle(const AnsiString& name)
{
    for (TWeatherStyle* style = FirstWeatherStyle(); style; style = style->Next)
        if (SameText(style->Name, name))
            return style;
    return nullptr;
}

TWeatherStyle* FirstWeatherStyle()
{
    return Styles().empty() ? nullptr : Styles().front().get();
}

TWeatherStyle* WeatherStyleByIndex(int32_t n)
{
    TWeatherStyle* style = FirstWeatherStyle();
    // Stops at the end of the list, so an index that is too large yields null.
    for (int32_t i = 0; style && i < n; ++i)
        style = style->Next;
    // A negative n skips the loop and leaves the first style selected, hence the separate test.
    return n < 0 ? nullptr : style;
}

void FreeAllWeatherStyles()
{
    // Removes from the back, so the Previous that each destructor updates is still alive.
    while (!Styles().empty())
        Styles().pop_back();
}

// --- Dialogs ------------------------------------------------------------------------------------

TfrmWeatherStyle::TfrmWeatherStyle(QWidget* owner, const TWeatherFormLayout& layout) : TModalForm(owner)
{
    setWindowTitle(AnsiToQString(layout.Caption));
    auto* box = new QVBoxLayout(this);
    // MakeGroup returns null for an empty list, so any of the three groups may be missing; later
    // code has to allow for that.
    grpReading = MakeGroup("grpReading", "Reading", layout.Readings);
    grpMeasurement = MakeGroup("grpMeasurement", "Measurement", layout.Measurements);
    grpUnits = MakeGroup("grpUnits", "Units", layout.Units);
    for (QGroupBox* group : {grpReading, grpMeasurement, grpUnits})
        if (group)
            box->addWidget(group);
    // The assignment inside the condition also covers a hook that returns no frame.
    if (CreateWeatherUnitFrameHook && (frameWeatherUnit = CreateWeatherUnitFrameHook(this)))
        box->addWidget(frameWeatherUnit->Widget());
    auto* buttons = new QDialogButtonBox(this);
    QPushButton* ok = Named(buttons->addButton("OK", QDialogButtonBox::AcceptRole), "btnOK");
    QPushButton* cancel = Named(buttons->addButton("Cancel", QDialogButtonBox::RejectRole), "btnCancel");
    // These results end ShowModal, and EditSettings compares them with mrOk.
    SetButtonModalResult(ok, mrOk);
    SetButtonModalResult(cancel, mrCancel);
    box->addWidget(buttons);
    // idClicked reports user clicks, not selections made by setChecked.
    if (grpReading)
        connect(grpReading->findChild<QButtonGroup*>(), &QButtonGroup::idClicked, this, [this] { grpReadingClick(); });
}

QGroupBox* TfrmWeatherStyle::MakeGroup(const char* name, const char* caption, const std::vector<const char*>& items)
{
    if (items.empty())
        return nullptr;
    auto* group = Named(new QGroupBox(AnsiToQString(caption), this), name);
    // Parented to the box so that findChild can fetch it later from the box alone.
    auto* buttons = new QButtonGroup(group);
    auto* layout = new QVBoxLayout(group);
    for (size_t i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(AnsiToQString(items[i]), group);
        // Uses the item position as the id, which lets checkedId serve directly as the item index.
        buttons->addButton(radio, int(i));
        layout->addWidget(radio);
    }
    return group;
}

// Gives -1 both for a missing group and for one with nothing checked.
int32_t TfrmWeatherStyle::ItemIndex(QGroupBox* group) const
{
    if (!group)
        return -1;
    return group->findChild<QButtonGroup*>()->checkedId();
}

void TfrmWeatherStyle::SetItemIndex(QGroupBox* group, int32_t index)
{
    if (!group)
        return;
    // An index without a button leaves the current selection alone.
    if (QAbstractButton* button = group->findChild<QButtonGroup*>()->button(index))
        button->setChecked(true);
}

void TfrmWeatherStyle::SetStyleWord(int32_t word)
{
    SetItemIndex(grpReading, StyleReading(word));
    SetItemIndex(grpMeasurement, StyleMeasurement(word));
    SetItemIndex(grpUnits, StyleUnits(word));
    // Setting the buttons from code does not fire the click signal, so the dependent state is
    // updated by hand, after all groups have their selections.
    grpReadingClick();
}

// Packs reading in bits 0 to 3, measurement in 4 to 7, units from bit 8 and the weather unit in
// the top byte. Weather unit 2, reading 1, measurement 3 and units 1 give 0x02000131.
int32_t TfrmWeatherStyle::GetStyleWord(int32_t weatherUnit) const
{
    // A missing or unchecked group counts as 0; its -1 would borrow from the neighbouring fields.
    const auto part = [this](QGroupBox* group) { return std::max(ItemIndex(group), 0); };
    return int32_t(uint32_t(weatherUnit & 0xFF) << 24) + part(grpReading) + part(grpMeasurement) * 16 +
           part(grpUnits) * 256;
}

// The empty last list means no Units group, so the units part of the style word is saved as 0.
TfrmHumidity::TfrmHumidity(QWidget* owner)
    : TfrmWeatherStyle(owner, {"Humidity",
                               {"Outdoor", "Indoor", "POP"},
                               {"Current", "High", "Low", "24-Hour Rate", "Current Rate"},
                               {}})
{
    setObjectName("frmHumidity");
}

// With no readings there is no reading group, so no click handler is connected and the reading
// part is saved as 0.
TfrmPressure::TfrmPressure(QWidget* owner)
    : TfrmWeatherStyle(owner, {"Barometric Pressure",
                               {},
                               {"Current", "High", "Low", "24-Hour Rate", "Current Rate"},
                               {"Centimeters", "Inches", "Millibars", "Kilo-Pascals (KPa)"}})
{
    setObjectName("frmPressure");
}

TfrmWind::TfrmWind(QWidget* owner)
    : TfrmWeatherStyle(owner, {"Wind",
                               {"Average Wind Speed", "Gusting Wind Speed"},
                               {"Current", "High", "Low"},
                               {"KM/H", "MPH", "Knots"}})
{
    setObjectName("frmWind");
}

TfrmRain::TfrmRain(QWidget* owner)
    : TfrmWeatherStyle(owner, {"Rain",
                               {},
                               {"Current", "Rate", "Instantaneous Rate", "Weekly Total", "Monthly Total", "Yearly Total"},
                               {"Centimeters", "Inches"}})
{
    setObjectName("frmRain");
}

// The eight readings have indexes 0 to 7, which fit the four bits that GetStyleWord leaves for
// them.
TfrmTemperature::TfrmTemperature(QWidget* owner)
    : TfrmWeatherStyle(owner, {"Temperature",
                               {"Outdoor", "Indoor", "Dewpoint", "Windchill (Average)", "Windchill (Gust)",
                                "Humidex (Heat Index)", "Record (High/Low)", "Normal (High/Low)"},
                               {"Current", "High", "Low", "24-Hour Rate", "Current Rate"},
                               {"Celcius", "Fahrenheit", "Kelvin"}})
{
    setObjectName("frmTemperature");
}

// Readings 2 to 5, from dewpoint to humidex, exist only as a current value, so Measurement is
// forced to item 0 and disabled. A loaded word with reading 3 and measurement 2 is therefore saved
// with measurement 0. Other readings enable the group again but do not restore an earlier choice.
void TfrmTemperature::grpReadingClick()
{
    const int32_t reading = ItemIndex(grpReading);
    const bool single = reading >= 2 && reading <= 5;
    if (single)
        SetItemIndex(grpMeasurement, 0);
    grpMeasurement->setEnabled(!single);
}

} // namespace kym
