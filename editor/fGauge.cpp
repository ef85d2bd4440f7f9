/*
 * Three modal dialogs that turn the stored settings of weather items into controls and back. For
 * the gauge and the forecast, Execute unpacks the caller's parameter number and text, runs the
 * form and packs the controls again on OK; the condition dialog takes its text through
 * SetParameters before Execute and gives it back through GetParameters. Shared helper functions do
 * the packing, so the forms mostly map control indexes to stored numbers. In the gauge form the
 * chosen type drives the other lists and the limits, and FLoading holds back the unit conversion
 * while those are filled.
 */
#include "editor/fGauge.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QVBoxLayout>

#include "foundation/ui/cSizedCheckBox.h"
#include "scheduler/frmOKCancelExpiry.h"
#include "editor/frmWeatherUnit.h"
#include "editor/uEditorDialogs.h"
#include "editor/uPreview.h"
#include "editor/uWeatherFieldRules.h"
#include "effects/uWeather.h"
#include "effects/uWeatherStyle.h"
#include "foundation/dutils_keyvalue.h"
#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

QString Q(const AnsiString& text)
{
    return AnsiToQString(text);
}

AnsiString A(const QString& text)
{
    return QStringToAnsi(text);
}

// Adding the first item to an empty combo box selects it, so currentIndexChanged fires before the
// list is complete. Callers with a handler on that signal must guard it, as cbGaugeChange does
// with FLoading. An empty list ends with index -1.
void FillList(QComboBox* box, const TStringList& items)
{
    box->clear();
    for (int i = 0; i < items.Count(); ++i)
        box->addItem(Q(items[i]));
    box->setCurrentIndex(items.Count() > 0 ? 0 : -1);
}

// A group of radio buttons numbered from 0.
QButtonGroup* RadioGroup(QGroupBox* box, const std::vector<const char*>& captions)
{
    auto* group = new QButtonGroup(box);
    auto* layout = new QVBoxLayout(box);
    for (size_t i = 0; i < captions.size(); ++i) {
        auto* button = NewSizedRadioButton(captions[i], box);
        // The id is the caption's position and also decides the number that gets stored, so
        // reordering or inserting captions at a caller changes the meaning of saved data.
        group->addButton(button, int(i));
        layout->addWidget(button);
    }
    return group;
}

// Leaves the selection alone for an index outside the list or a list with a single entry: index 5
// in a list of 3 keeps the first entry that FillList chose.
void SelectIndex(QComboBox* box, int index)
{
    if (box->count() > 1 && index >= 0 && index < box->count())
        box->setCurrentIndex(index);
}

} // namespace

// --- TfrmGauge

TfrmGauge::TfrmGauge(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Weather Gauge");
    RegisterWeatherStyles();
    auto* layout = new QGridLayout(this);
    cbGauge = Named(new QComboBox(this), "cbGauge");
    cbUnits = Named(new QComboBox(this), "cbUnits");
    cbReading = Named(new QComboBox(this), "cbReading");
    cbMeasurement = Named(new QComboBox(this), "cbMeasurement");
    edtMin = Named(new QLineEdit(this), "edtMin");
    edtMax = Named(new QLineEdit(this), "edtMax");
    // Only the keys of a number: digits, signs, the point and the exponent.
    const auto* numeric = new QRegularExpressionValidator(QRegularExpression("[-+0-9.eE]*"), this);
    edtMin->setValidator(numeric);
    edtMax->setValidator(numeric);
    spnFace = Named(new QSpinBox(this), "spnFace");
    spnFace->setRange(0, 255);
    chkUnits = Named(NewSizedCheckBox("Display Units of Measure", this), "chkUnits");
    frameWeatherUnit = Named(new TframeWeatherUnit(this), "frameWeatherUnit");
    frameOKCancelExpiry = Named(new TframeOKCancelExpiry(this), "frameOKCancelExpiry");
    frameOKCancelExpiry->btnExpiry->setText("&View");
    int row = 0;
    layout->addWidget(new QLabel("Type of Gauge", this), row, 0);
    layout->addWidget(cbGauge, row++, 1);
    layout->addWidget(new QLabel("Units", this), row, 0);
    layout->addWidget(cbUnits, row++, 1);
    layout->addWidget(new QLabel("Reading", this), row, 0);
    layout->addWidget(cbReading, row++, 1);
    layout->addWidget(new QLabel("Measurement", this), row, 0);
    layout->addWidget(cbMeasurement, row++, 1);
    layout->addWidget(new QLabel("Minimum", this), row, 0);
    layout->addWidget(edtMin, row++, 1);
    layout->addWidget(new QLabel("Maximum", this), row, 0);
    layout->addWidget(edtMax, row++, 1);
    layout->addWidget(new QLabel("Face Selection (0=random)", this), row, 0);
    layout->addWidget(spnFace, row++, 1);
    layout->addWidget(chkUnits, row++, 0, 1, 2);
    layout->addWidget(frameWeatherUnit, row++, 0, 1, 2);
    layout->addWidget(frameOKCancelExpiry, row++, 0, 1, 2);

    for (TWeatherStyle* style = FirstWeatherStyle(); style; style = style->Next)
        cbGauge->addItem(Q(style->Name));
    // Filling the list selected its first entry; -1 makes the form start without a type. The
    // signals are connected after this, so cbGaugeChange doesn't run during construction.
    cbGauge->setCurrentIndex(-1);
    Preview = [this](int32_t parameter, const AnsiString& text) {
        TfrmPreview preview(this);
        preview.PreviewGauge(parameter, text);
    };
    connect(cbGauge, &QComboBox::currentIndexChanged, this, [this] { cbGaugeChange(); });
    connect(cbUnits, &QComboBox::currentIndexChanged, this, [this] { cbUnitsChange(); });
    // Preview is looked up at each click, so a function assigned after construction takes effect.
    connect(frameOKCancelExpiry->btnExpiry, &QPushButton::clicked, this, [this] {
        Preview(CurrentParameter(), CurrentText());
    });
}

// Null while no gauge type is selected; otherwise the style is found by the name shown in the
// list, the same Name that filled it.
TWeatherStyle* TfrmGauge::Style() const
{
    return cbGauge->currentIndex() >= 0 ? FindWeatherStyle(A(cbGauge->currentText())) : nullptr;
}

void TfrmGauge::cbGaugeChange()
{
    // The old value is put back at the end rather than false, so a call made while loading is
    // already on doesn't switch the guard off early. Without the guard, clearing and filling
    // cbUnits would run cbUnitsChange and convert limits that belong to another type.
    const bool was = FLoading;
    FLoading = true;
    cbUnits->clear();
    cbReading->clear();
    cbMeasurement->clear();
    if (TWeatherStyle* style = Style()) {
        // The limits below are written in unit 0, which FillList also selects, so FUnitsIndex has
        // to start at 0 with them.
        FUnitsIndex = 0;
        edtMin->setText(Q(GaugeLimitText(*style, 0, style->Minimum)));
        edtMax->setText(Q(GaugeLimitText(*style, 0, style->Maximum)));
        FillList(cbUnits, style->Units);
        FillList(cbReading, style->Readings);
        FillList(cbMeasurement, style->Measurements);
    }
    FLoading = was;
}

void TfrmGauge::cbUnitsChange()
{
    TWeatherStyle* style = Style();
    if (FLoading || !style || cbUnits->currentIndex() < 0)
        return;
    // The boxes still hold text in the previous unit, which FUnitsIndex remembers. Going from unit
    // 0 to 2 reads both limits with 0 and writes them with 2, so the assignment has to stay
    // between the two steps; earlier, it would read the old text in the new unit.
    const int32_t rawMin = GaugeRawLimit(*style, FUnitsIndex, A(edtMin->text()), style->Minimum);
    const int32_t rawMax = GaugeRawLimit(*style, FUnitsIndex, A(edtMax->text()), style->Maximum);
    FUnitsIndex = cbUnits->currentIndex();
    edtMin->setText(Q(GaugeLimitText(*style, FUnitsIndex, rawMin)));
    edtMax->setText(Q(GaugeLimitText(*style, FUnitsIndex, rawMax)));
}

// An empty list has index -1, which is raised to 0; each count goes along with its index so that
// GaugeParameter can pack the three into one number.
int32_t TfrmGauge::CurrentParameter() const
{
    return GaugeParameter(std::max(cbReading->currentIndex(), 0), cbReading->count(),
                          std::max(cbMeasurement->currentIndex(), 0), cbMeasurement->count(),
                          std::max(cbUnits->currentIndex(), 0), cbUnits->count());
}

AnsiString TfrmGauge::CurrentText() const
{
    TGaugeSettings s;
    s.Type = A(cbGauge->currentText());
    s.Min = A(edtMin->text());
    s.Max = A(edtMax->text());
    s.Face = spnFace->value();
    s.Flags = chkUnits->isChecked() ? 1 : 0;
    s.Unit = frameWeatherUnit->GetUnitIndex();
    return GaugeText(s);
}

int32_t TfrmGauge::Execute(int32_t parameter, AnsiString& text)
{
    const TGaugeSettings s = ReadGaugeText(text);
    chkUnits->setChecked((s.Flags & 1) != 0);
    spnFace->setValue(s.Face);
    // MatchFixedString compares without regard to case. An unknown type gives -1, so Style() is
    // null and the block below is skipped.
    cbGauge->setCurrentIndex(cbGauge->findText(Q(s.Type), Qt::MatchFixedString));
    frameWeatherUnit->SelectUnit(s.Unit);
    if (Style()) {
        // Called directly because setting the same gauge index again emits no signal, and a second
        // Execute needs fresh lists and limits.
        cbGaugeChange();
        // Selecting the saved unit mustn't convert the limits just set, so the guard is on and
        // FUnitsIndex is brought in line by hand.
        FLoading = true;
        SelectIndex(cbReading, GaugeReading(parameter));
        SelectIndex(cbMeasurement, GaugeMeasurement(parameter));
        SelectIndex(cbUnits, GaugeUnits(parameter));
        FUnitsIndex = std::max(cbUnits->currentIndex(), 0);
        FLoading = false;
        // CurrentText saves the limits as typed, in the unit selected at the time, so they go back
        // into the boxes without conversion.
        if (HasKey(text, "MIN"))
            edtMin->setText(Q(s.Min));
        if (HasKey(text, "MAX"))
            edtMax->setText(Q(s.Max));
    }
    if (ShowModal() != mrOk || !Style())
        return -1;
    text = CurrentText();
    return CurrentParameter();
}

// --- TfrmCondition

TfrmCondition::TfrmCondition(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Weather Condition");
    auto* layout = new QVBoxLayout(this);
    frameWeatherUnit = Named(new TframeWeatherUnit(this), "frameWeatherUnit");
    layout->addWidget(frameWeatherUnit);
    rgCondition = Named(new QGroupBox(this), "rgCondition");
    // Id 0 is the graphic and 1 to 5 are the other forms; SetParameters relies on that split.
    rgConditionButtons = RadioGroup(rgCondition, {"Weather Graphic (not in single line)", "Graphic Name", "Condition Text",
                                                  "Forecast Text", "Forecast Date", "Weather Alert"});
    layout->addWidget(rgCondition);
    pnlDateFormat = Named(new QGroupBox("Optional Formatting", this), "pnlDateFormat");
    auto* dateLayout = new QVBoxLayout(pnlDateFormat);
    edtFormat = Named(new QLineEdit(pnlDateFormat), "edtFormat");
    dateLayout->addWidget(edtFormat);
    dateLayout->addWidget(new QLabel("d/dd, m/mm, yy/yyyy, ddd=Sun, dddd=Sunday, mmm=Jan, mmmm=January", pnlDateFormat));
    pnlDateFormat->setVisible(false);
    layout->addWidget(pnlDateFormat);
    frameOKCancel = Named(new TframeOKCancelExpiry(this), "frameOKCancel");
    frameOKCancel->btnExpiry->hide();
    frameOKCancel->btnOK->setEnabled(false);
    layout->addWidget(frameOKCancel);
    // idClicked reports user clicks and not setChecked, so SetParameters and Execute call
    // rgConditionClick themselves.
    connect(rgConditionButtons, &QButtonGroup::idClicked, this, [this] { rgConditionClick(); });
}

int32_t TfrmCondition::Choice() const
{
    return rgConditionButtons->checkedId();
}

void TfrmCondition::SetParameters(const AnsiString& text)
{
    frameWeatherUnit->ShowForecast(ReadKeyInt(text, "FORECAST", -1));
    edtFormat->setText(Q(GetKeyValue(text, "FORMAT")));
    const int32_t choice = ReadKeyInt(text, "CONDITION", -1);
    if (QAbstractButton* button = rgConditionButtons->button(choice))
        button->setChecked(true);
    // An existing item can't switch between the graphic and the other forms. CONDITION 0 disables
    // the whole group, 3 disables just the graphic button, and a missing key gives -1, which
    // matches no button and leaves every choice open.
    FGraphicLocked = choice > 0;
    rgConditionButtons->button(0)->setEnabled(!FGraphicLocked);
    rgCondition->setEnabled(choice != 0);
    rgConditionClick();
}

void TfrmCondition::rgConditionClick()
{
    const int32_t choice = Choice();
    frameOKCancel->btnOK->setEnabled(ConditionChoiceAllowed(choice, FSingleLine, FGraphicLocked));
    pnlDateFormat->setVisible(choice == kDateCondition);
}

bool TfrmCondition::Execute(bool singleLine)
{
    // ConditionChoiceAllowed takes FSingleLine into account, so the OK button is worked out again
    // once the value is known. SetParameters, if used, comes before this call.
    FSingleLine = singleLine;
    rgConditionClick();
    return ShowModal() == mrOk;
}

AnsiString TfrmCondition::GetParameters() const
{
    return ConditionParameters(frameWeatherUnit->GetParameters(), Choice(), A(edtFormat->text()));
}

// --- TfrmWeatherForecast

TfrmWeatherForecast::TfrmWeatherForecast(QWidget* owner) : TModalForm(owner)
{
    setWindowTitle("Weather Forecast");
    // Loaded before the unit list is filled, so that it shows the plug-in's unit names.
    FPluginLoaded = true;
    LoadWeatherPlugin(EditorRegistryKey(), EditorPluginFolder());
    auto* layout = new QGridLayout(this);
    frameWeatherUnit = Named(new TframeWeatherUnit(this), "frameWeatherUnit");
    rgConditionDisplay = Named(new QGroupBox("Condition Graphic", this), "rgConditionDisplay");
    rgConditionDisplayButtons = RadioGroup(rgConditionDisplay, {"Dont Display", "Display on Left", "Display on Top",
                                                                "Display on Bottom", "Display on Right"});
    chkCurrent = Named(NewSizedCheckBox("Display current weather information", this), "chkCurrent");
    chkCombine = Named(NewSizedCheckBox("Combine forecasts for same day", this), "chkCombine");
    // Hidden, yet its state is still loaded by Execute and packed by CurrentParameter, so a saved
    // setting survives an edit.
    chkCombine->setVisible(false);
    rgOrientation = Named(new QGroupBox("Display Orientation", this), "rgOrientation");
    rgOrientationButtons = RadioGroup(rgOrientation, {"Horizontal", "Vertical"});
    rgUnits = Named(new QGroupBox("Display Units", this), "rgUnits");
    rgUnitsButtons = RadioGroup(rgUnits, {"Metric", "Imperial"});
    spnMaxForecasts = Named(new QSpinBox(this), "spnMaxForecasts");
    // QSpinBox clamps to this range, so setting a maximum of 0 would show 1.
    spnMaxForecasts->setRange(1, kMaxForecasts);
    memoTextForecast = Named(new QPlainTextEdit(this), "memoTextForecast");
    memoForecastInformation = Named(new QPlainTextEdit(this), "memoForecastInformation");
    memoForecastInformation->setReadOnly(true);
    memoForecastInformation->setPlainText(
        "All weather information is insert with a percent sign, followed by optional lower case format specifiers, \n"
        "followed by an uppercase display type character.\n"
        "%D: Forecast Date, Options: t for time; p for time period (morning, aft, eve, etc.)\n"
        "%T: Temperature, Options: o for outdoor, i for indoor, h for high, l for low, c for chill.\n"
        "%F: Forecast Text, Options: c for condition text, g for graphic name\n"
        "%P: Probability of precipitation.\n"
        "%A: Weather alert(s).\n"
        "Place braces { } around an entry to remove an entire block of text if the inserted item has no value.");
    frameOKCancel = Named(new TframeOKCancelExpiry(this), "frameOKCancel");
    frameOKCancel->btnExpiry->hide();
    layout->addWidget(frameWeatherUnit, 0, 0, 1, 3);
    layout->addWidget(rgConditionDisplay, 1, 0, 2, 1);
    layout->addWidget(rgOrientation, 1, 1);
    layout->addWidget(rgUnits, 2, 1);
    auto* maxRow = new QHBoxLayout;
    maxRow->addWidget(new QLabel("Maximum Forecasts to Display", this));
    maxRow->addWidget(spnMaxForecasts);
    layout->addLayout(maxRow, 1, 2);
    layout->addWidget(chkCurrent, 2, 2);
    layout->addWidget(chkCombine, 3, 2);
    layout->addWidget(new QLabel("Text Forecast Display", this), 4, 0);
    layout->addWidget(memoTextForecast, 5, 0, 1, 3);
    layout->addWidget(memoForecastInformation, 6, 0, 1, 3);
    layout->addWidget(frameOKCancel, 7, 0, 1, 3);
    // Stored text ends its lines with CR LF and the edit box uses LF alone, so line ends are
    // converted here and in Execute, and turned back in CurrentText.
    memoTextForecast->setPlainText(Q(DefaultForecastTemplate()).replace("\r\n", "\n"));
    // Each exclusive group starts with a checked button, so CurrentParameter finds a choice in all
    // three even before Execute loads saved values.
    rgConditionDisplayButtons->button(1)->setChecked(true);
    rgOrientationButtons->button(0)->setChecked(true);
    rgUnitsButtons->button(0)->setChecked(true);
}

TfrmWeatherForecast::~TfrmWeatherForecast()
{
    if (FPluginLoaded)
        UnloadWeatherPlugin();
}

int32_t TfrmWeatherForecast::CurrentParameter() const
{
    TForecastSettings s;
    s.Unit = frameWeatherUnit->GetUnitIndex();
    s.ConditionGraphic = std::max(rgConditionDisplayButtons->checkedId(), 0);
    s.Current = chkCurrent->isChecked();
    s.Combine = chkCombine->isChecked();
    // Id 1 is the second caption, Vertical here and Imperial below; Execute maps them back the
    // same way.
    s.Vertical = rgOrientationButtons->checkedId() == 1;
    s.Imperial = rgUnitsButtons->checkedId() == 1;
    return ForecastParameter(s);
}

AnsiString TfrmWeatherForecast::CurrentText() const
{
    QString lines = memoTextForecast->toPlainText();
    lines.replace("\n", "\r\n");
    return ForecastText(spnMaxForecasts->value(), A(lines), frameWeatherUnit->GetUnitName());
}

int32_t TfrmWeatherForecast::Execute(int32_t parameter, AnsiString& text)
{
    const TForecastSettings s = ReadForecastParameter(parameter);
    // The unit is kept twice, as a number in the parameter and as a name in the text, and both are
    // handed over for the lookup.
    frameWeatherUnit->SelectUnitByName(s.Unit, GetKeyValue(text, "UNIT"));
    rgConditionDisplayButtons->button(s.ConditionGraphic)->setChecked(true);
    chkCurrent->setChecked(s.Current);
    chkCombine->setChecked(s.Combine);
    rgOrientationButtons->button(s.Vertical ? 1 : 0)->setChecked(true);
    rgUnitsButtons->button(s.Imperial ? 1 : 0)->setChecked(true);
    spnMaxForecasts->setValue(ForecastTextMax(text));
    // With an empty text the box keeps what it holds, which on first use is the default template
    // from the constructor.
    if (!text.empty())
        memoTextForecast->setPlainText(Q(GetKeyValue(text, "TXT")).replace("\r\n", "\n"));
    if (ShowModal() != mrOk)
        return -1;
    text = CurrentText();
    return CurrentParameter();
}

} // namespace kym
