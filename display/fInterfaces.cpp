/*
 * Builds the settings page where a weather, overlay, VCR, switcher and contact plug-in is picked
 * and configured, along with its serial port and rainfall dialogs. Discover loads the libraries it
 * finds, asks them for a name and flags and fills the lists; a list item carries an index into
 * FFound, which Selected follows back. LoadFromConfig puts a configuration on the page and
 * SaveToConfig writes the page back. FamilyChanged follows a choice by enabling buttons and, for
 * VCRs, updating the Controllers map. Work that belongs to other modules goes through
 * InterfacesHooks.
 */
#include "display/fInterfaces.h"

#include <algorithm>
#include <cstring>

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

#include "display/uDevicePlugins.h"
#include "display/uMain.h"
#include "display/uMenuCommands.h"
#include "display/uRainfallHistory.h"
#include "display/uRegionViews.h"
#include "foundation/dutils_keyvalue.h"
#include "foundation/dutils_paths.h"
#include "foundation/uBase.h"
#include "foundation/uConfig.h"
#include "foundation/uDebug.h"
#include "foundation/uOEM.h"
#include "foundation/ui/fUtils.h"
#include "platform/plugins/contact_plugin.h"
#include "platform/plugins/overlay_plugin.h"
#include "platform/plugins/switcher_plugin.h"
#include "platform/plugins/vcr_plugin.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/format.h"
#include "platform/rtl/strings.h"
#include "platform/sys/dynlib.h"
#include "platform/sys/files.h"
#include "platform/sys/paths.h"
#include "platform/sys/registry.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

// Room offered to a library's inquire export for its name. The size is passed along with the
// buffer, and reading the name back is bounded by it too.
constexpr int kInquiryBufferSize = 256;
// Layout of the weather inquiry block: the name takes bytes 4 to 43 and the flags start at 44,
// directly behind it (4 + 40). The three constants must change together.
constexpr size_t kWeatherNameOffset = 4;
constexpr size_t kWeatherNameSize = 40;
constexpr size_t kWeatherFlagsOffset = 44;
// Divides the weather port list: item 0 is Disabled, items 1 to 8 are direct ports and items from
// 9 on are data lines. Item i beyond the direct ports is FLines[i - 1 - 8], so item 9 is
// FLines[0].
constexpr int kDirectPorts = 8;
// Upper limit both for the controller spin box and for the controller numbers LoadFromConfig
// accepts.
constexpr int kMaxController = 255;
constexpr const char* kDefaultDirectParameters = "baud=19200 parity=N stop=1 data=8 flow=none";
constexpr const char* kDefaultSerialParameters = "BAUD=9600 PARITY=N STOP=1 DATA=8 FLOW=NONE";
// A letter's position here is the item index in cbParity (NONE, ODD, EVEN, MARK, SPACE), so E is 2
// in both. The two orders must stay the same.
constexpr const char* kParityLetters = "NOEMS";
// These two tables are likewise in the item order of cbStop and cbData, since the index found here
// is used as the combo's index.
constexpr const char* const kStopTexts[3] = {"1", "1.5", "2"};
constexpr const char* const kDataTexts[4] = {"5", "6", "7", "8"};

using TInquireProc = int32_t (*)(char* buffer, int32_t size);

// Null for the weather family, which has no inquire export looked up here; AskPlugin deals with it
// before it would need this name.
const char* InquireExport(TPluginFamily family)
{
    switch (family) {
    case TPluginFamily::Overlay:
        return "OverlayInquire";
    case TPluginFamily::VCR:
        return "VCRInquire";
    case TPluginFamily::Switcher:
        return "SwitcherInquire";
    case TPluginFamily::Contact:
        return "ContactInquire";
    default:
        return nullptr;
    }
}

// Fills in the name and flags but not the file name, which the caller sets. False means the
// library could not be asked, and DiscoverPlugins then leaves it out of the list.
bool AskPlugin(TPluginFamily family, HMODULE module, TDLLproperties& props)
{
    // Weather libraries answer with a binary block through a hook instead of a text buffer.
    // Without the hook no weather library can be listed.
    if (family == TPluginFamily::Weather) {
        if (!InterfacesHooks().WeatherInquire)
            return false;
        TWeatherInquiryBlock block{};
        if (!InterfacesHooks().WeatherInquire(module, block))
            return false;
        // Copied field by field so that the FileName already in props is kept.
        const TDLLproperties found = WeatherPropertiesOfBlock(block);
        props.DisplayName = found.DisplayName;
        props.Flags = found.Flags;
        return true;
    }
    auto inquire = GetProc<TInquireProc>(module, InquireExport(family));
    if (!inquire)
        return false;
    // Zeroed first, so a library that writes nothing gives an empty name. strnlen below stops at
    // the buffer's end even if no terminator was written.
    char buffer[kInquiryBufferSize] = {};
    props.Flags = inquire(buffer, kInquiryBufferSize);
    props.DisplayName.assign(buffer, strnlen(buffer, sizeof buffer));
    return true;
}

QString Q(const char* text)
{
    return QString::fromLatin1(text);
}

} // namespace

// One table for the whole program, created at the first call. A hook may be unset, so the code
// here tests it before calling it.
TInterfacesHooks& InterfacesHooks()
{
    static TInterfacesHooks hooks;
    return hooks;
}

// Decodes the block by the offsets above. A name that fills all 40 bytes without a terminator is
// still read correctly, because strnlen stops at the field's end.
TDLLproperties WeatherPropertiesOfBlock(const TWeatherInquiryBlock& block)
{
    TDLLproperties props;
    const char* name = reinterpret_cast<const char*>(block.data() + kWeatherNameOffset);
    props.DisplayName.assign(name, strnlen(name, kWeatherNameSize));
    // Copied bytewise because the block is raw bytes: reading an integer through a cast pointer
    // would depend on alignment and break the aliasing rules.
    std::memcpy(&props.Flags, block.data() + kWeatherFlagsOffset, sizeof props.Flags);
    return props;
}

// The file name pattern alone decides which family a library is tried as; DiscoverPlugins loads
// whatever matches. Discover's log line also uses it to name the family.
const char* PluginPattern(TPluginFamily family)
{
    switch (family) {
    case TPluginFamily::Weather:
        return "wxlink_*.so";
    case TPluginFamily::Overlay:
        return "vidwin_*.so";
    case TPluginFamily::VCR:
        return "VCR_*.so";
    case TPluginFamily::Switcher:
        return "SWT_*.so";
    case TPluginFamily::Contact:
        return "CTC_*.so";
    }
    // Reached only with a value outside the enumeration.
    return "";
}

// Searches a single folder. An empty name gives an empty result.
std::vector<TDLLproperties> DiscoverPlugins(TPluginFamily family, const AnsiString& folder)
{
    if (folder.empty())
        return {};
    return DiscoverPlugins(family, std::vector<AnsiString>{folder});
}

// Collects the file names first, then loads the libraries one at a time, asks them and unloads
// them again. The result holds only names, flags and file names, so no library stays loaded
// because of it.
std::vector<TDLLproperties> DiscoverPlugins(TPluginFamily family, const std::vector<AnsiString>& folders)
{
    // Each file name once: the first folder that holds it gives it.
    struct TFile {
        AnsiString Folder, Name;
    };
    std::vector<TFile> files;
    for (const AnsiString& folder : folders) {
        if (folder.empty())
            continue;
        // Names are compared without regard to case. If two folders both hold VCR_a.so, the entry
        // from the earlier folder stays and the later one is passed over, so the order of folders
        // is their priority.
        for (const TSearchRec& file : FindFiles(folder, PluginPattern(family)))
            if (std::none_of(files.begin(), files.end(), [&](const TFile& f) { return SameText(f.Name, file.Name); }))
                files.push_back({folder, file.Name});
    }
    // Sorted by name so the lists do not depend on the order in which the file system reports
    // files. This comes after the duplicates are dropped, as sorting earlier would lose the folder
    // priority.
    std::sort(files.begin(), files.end(), [](const TFile& a, const TFile& b) { return a.Name < b.Name; });
    std::vector<TDLLproperties> found;
    for (const TFile& file : files) {
        HMODULE module = LoadDevicePlugin(file.Folder, file.Name);
        if (!module)
            continue;
        try {
            // Comes before the inquiry, the same order btnPropertiesClick keeps before it
            // configures a library.
            CallKymInit(module);
            TDLLproperties props;
            props.FileName = file.Name;
            if (AskPlugin(family, module, props))
                found.push_back(props);
        } catch (...) {
            // One broken library does not end the search.
        }
        // Reached after success and after an exception alike, since the handler above swallows it.
        // The properties were copied into strings of our own, so nothing in found points into the
        // unloaded library.
        FreeLibrary(module);
    }
    return found;
}

// The text to offer when direct port i is edited. The stored block is used only if it belongs to
// that port: ports are kept as negative numbers, so COM3 matches a blockPort of -3. Another port,
// or an empty block, gets the default text.
AnsiString DirectPortProposal(const std::vector<uint8_t>& block, int32_t blockPort, int i)
{
    if (!block.empty() && blockPort == -i) {
        const char* text = reinterpret_cast<const char*>(block.data());
        // The block normally ends in a zero byte, but the length is bounded by its size in case it
        // does not.
        return AnsiString(text, strnlen(text, block.size()));
    }
    return kDefaultDirectParameters;
}

// --- serial parameters

TSerialParams ParseSerialParameters(const AnsiString& text)
{
    // Fields whose key is missing or whose value is not recognised keep the defaults of
    // TSerialParams. ComposeSerialParameters leaves out negative indexes and empty texts.
    TSerialParams p;
    p.Baud = ReadKeyValue(text, "BAUD", "");
    const AnsiString parity = UpperCase(ReadKeyValue(text, "PARITY", ""));
    // Only the first letter counts, so both E and EVEN give 2. strchr also finds the terminating
    // zero of the letters, which the test of *at rules out as a match.
    if (!parity.empty())
        if (const char* at = std::strchr(kParityLetters, parity[0]); at && *at)
            p.Parity = int(at - kParityLetters);
    const AnsiString stop = ReadKeyValue(text, "STOP", "");
    for (int i = 0; i < 3; ++i)
        if (stop == kStopTexts[i])
            p.Stop = i;
    const AnsiString data = ReadKeyValue(text, "DATA", "");
    for (int i = 0; i < 4; ++i)
        if (data == kDataTexts[i])
            p.Data = i;
    p.Flow = UpperCase(ReadKeyValue(text, "FLOW", ""));
    return p;
}

// Writes the fields into the given text instead of building a new one, so the text is the starting
// point for keys this dialog has no control for. A field that is empty or out of range is not
// written. With Parity 2 and Stop 0, PARITY becomes E and STOP becomes 1.
AnsiString ComposeSerialParameters(const AnsiString& text, const TSerialParams& p)
{
    AnsiString result = text;
    if (!p.Baud.empty())
        result = WriteKeyValue(result, "BAUD", QuoteValue(p.Baud));
    if (p.Parity >= 0 && p.Parity < 5)
        result = WriteKeyValue(result, "PARITY", AnsiString(1, kParityLetters[p.Parity]));
    if (p.Stop >= 0 && p.Stop < 3)
        result = WriteKeyValue(result, "STOP", kStopTexts[p.Stop]);
    if (p.Data >= 0 && p.Data < 4)
        result = WriteKeyValue(result, "DATA", kDataTexts[p.Data]);
    if (!p.Flow.empty())
        result = WriteKeyValue(result, "FLOW", QuoteValue(p.Flow));
    return result;
}

// The edit line holds the parameters that Execute returns; the combos are another view of it.
// ParseEdit carries the text to the combos and ComboChanged carries a combo's change back to the
// text.
TfrmSerialConfig::TfrmSerialConfig(QWidget* parent) : TModalForm(parent)
{
    setObjectName("frmSerialConfig");
    setWindowTitle("Serial Configuration");
    auto* grid = new QGridLayout(this);
    const auto combo = [this](const char* name, std::initializer_list<const char*> items, bool editable) {
        auto* c = new QComboBox(this);
        c->setObjectName(name);
        c->setEditable(editable);
        for (const char* item : items)
            c->addItem(Q(item));
        return c;
    };
    // Editable, so a port that is not in the list can be typed.
    cbPort = combo("cbPort", {"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7", "COM8"}, true);
    edParameters = new QLineEdit(Q(kDefaultSerialParameters), this);
    edParameters->setObjectName("edParameters");
    cbBaud = combo("cbBaud", {"300", "1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200"}, true);
    cbParity = combo("cbParity", {"NONE", "ODD", "EVEN", "MARK", "SPACE"}, false);
    cbFlow = combo("cbFlow", {"NONE", "XON/XOFF", "CTS/RTS"}, true);
    cbStop = combo("cbStop", {"1", "1.5", "2"}, false);
    cbData = combo("cbData", {"5", "6", "7", "8"}, false);
    grid->addWidget(new QLabel("Communications Port"), 0, 0);
    grid->addWidget(cbPort, 0, 1);
    grid->addWidget(new QLabel("Serial Parameters"), 1, 0);
    grid->addWidget(edParameters, 1, 1, 1, 3);
    grid->addWidget(new QLabel("(For example: BAUD=9600 PARITY=N STOP=1 DATA=8 FLOW=NONE)"), 2, 1, 1, 3);
    grid->addWidget(new QLabel("Baud Rate"), 3, 0);
    grid->addWidget(cbBaud, 3, 1);
    grid->addWidget(new QLabel("Parity"), 4, 0);
    grid->addWidget(cbParity, 4, 1);
    grid->addWidget(new QLabel("Flow"), 5, 0);
    grid->addWidget(cbFlow, 5, 1);
    grid->addWidget(new QLabel("Stop Bits"), 3, 2);
    grid->addWidget(cbStop, 3, 3);
    grid->addWidget(new QLabel("Data Bits"), 4, 2);
    grid->addWidget(cbData, 4, 3);
    btnOK = new QPushButton("OK", this);
    auto* cancel = new QPushButton("Cancel", this);
    // Cancel closes through its modal result alone. OK has a handler of its own because the text
    // must be parsed before the dialog closes.
    SetButtonModalResult(cancel, mrCancel);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(btnOK);
    buttons->addWidget(cancel);
    grid->addLayout(buttons, 6, 0, 1, 4);
    connect(btnOK, &QPushButton::clicked, this, [this] {
        // Typed text counts even when OK is clicked straight from the edit.
        ParseEdit();
        SetModalResult(mrOk);
    });
    connect(edParameters, &QLineEdit::editingFinished, this, [this] { ParseEdit(); });
    // The editable combos are followed by their text, because typing a value such as an unlisted
    // baud rate need not change the index. The fixed ones are followed by index.
    for (QComboBox* c : {cbBaud, cbFlow})
        connect(c, &QComboBox::currentTextChanged, this, [this] { ComboChanged(); });
    for (QComboBox* c : {cbParity, cbStop, cbData})
        connect(c, &QComboBox::currentIndexChanged, this, [this] { ComboChanged(); });
    // Brings the combos in line with the default text; until now they show their first items.
    ParseEdit();
}

// Setting the combos fires their change signals. FUpdating makes ComboChanged ignore these;
// otherwise the first combo set would write the old values of the others back over the text just
// read.
void TfrmSerialConfig::ParseEdit()
{
    const TSerialParams p = ParseSerialParameters(QStringToAnsi(edParameters->text()));
    FUpdating = true;
    cbBaud->setEditText(AnsiToQString(p.Baud));
    cbParity->setCurrentIndex(p.Parity);
    cbStop->setCurrentIndex(p.Stop);
    cbData->setCurrentIndex(p.Data);
    cbFlow->setEditText(AnsiToQString(p.Flow));
    FUpdating = false;
}

// Runs for changes made by the user. The text is rewritten with setText, which does not emit
// editingFinished, so this does not lead back into ParseEdit.
void TfrmSerialConfig::ComboChanged()
{
    if (FUpdating)
        return;
    TSerialParams p;
    // Trimmed so that stray spaces typed into the combo do not end up in the value.
    p.Baud = Trim(QStringToAnsi(cbBaud->currentText()));
    p.Parity = cbParity->currentIndex();
    p.Stop = cbStop->currentIndex();
    p.Data = cbData->currentIndex();
    p.Flow = Trim(QStringToAnsi(cbFlow->currentText()));
    edParameters->setText(AnsiToQString(ComposeSerialParameters(QStringToAnsi(edParameters->text()), p)));
}

// Both arguments serve as input and output, and are changed only when OK is chosen. With empty
// parameters the edit line keeps the text it already has, which in a new dialog is the default.
bool TfrmSerialConfig::Execute(AnsiString& port, AnsiString& parameters)
{
    cbPort->setEditText(AnsiToQString(port));
    if (!parameters.empty())
        edParameters->setText(AnsiToQString(parameters));
    // Needed because setText does not emit editingFinished, so the combos would still show the
    // previous parameters.
    ParseEdit();
    if (ShowModal() != mrOk)
        return false;
    port = Trim(QStringToAnsi(cbPort->currentText()));
    parameters = Trim(QStringToAnsi(edParameters->text()));
    return true;
}

// --- history

TfrmViewHistory::TfrmViewHistory(QWidget* parent) : TScaleForm(parent)
{
    setObjectName("frmViewHistory");
    setWindowTitle("View History");
    auto* layout = new QVBoxLayout(this);
    grdHistory = new QTableWidget(0, 2, this);
    grdHistory->setObjectName("grdHistory");
    grdHistory->setHorizontalHeaderLabels({"Time and Date", "Reading"});
    grdHistory->verticalHeader()->hide();
    grdHistory->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    grdHistory->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(grdHistory);
    btnClose = new QPushButton("Close", this);
    SetButtonModalResult(btnClose, mrOk);
    layout->addWidget(btnClose, 0, Qt::AlignRight);
    resize(360, 400);
    Loaded();
}

// The rows are loaded before the window is made, so a failure shows its message and no empty table
// appears.
void ViewRainfallHistory(QWidget* owner)
{
    std::vector<TRainfallRow> rows;
    try {
        rows = LoadRainfallHistory(ExpandDataPath(".\\Rainfall.wtr"));
    } catch (const std::exception& e) {
        QMessageBox::information(owner, QString(), AnsiToQString(e.what()));
        return;
    }
    TfrmViewHistory form(owner);
    // The row count must be set first: QTableWidget does not take an item for a row it does not
    // have. The table owns the items it is given.
    form.grdHistory->setRowCount(int(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
        form.grdHistory->setItem(int(i), 0, new QTableWidgetItem(AnsiToQString(rows[i].Time)));
        form.grdHistory->setItem(int(i), 1, new QTableWidgetItem(AnsiToQString(rows[i].Reading)));
    }
    form.ShowModal();
}

// --- the page

TframeInterfaces::TframeInterfaces(QWidget* parent) : TFrame(parent)
{
    setObjectName("frameInterfaces");
    auto* page = new QGridLayout(this);
    // Makes the part the five plug-in groups share: the list and its Properties button in row 0.
    // The two widgets are handed back through the references, and the weather and VCR groups add a
    // second row below.
    const auto group = [this](const char* caption, QComboBox*& list, const char* listName, QPushButton*& properties) {
        auto* box = new QGroupBox(Q(caption), this);
        auto* layout = new QGridLayout(box);
        list = new QComboBox(box);
        list->setObjectName(listName);
        list->setMinimumWidth(260);
        properties = new QPushButton("Properties", box);
        layout->addWidget(list, 0, 0);
        layout->addWidget(properties, 0, 1);
        return box;
    };
    gbWeather = group("Weather", cbWeatherInterface, "cbWeatherInterface", btnWeatherProperties);
    // A panel of its own, so FamilyChanged can hide the port label, list and button together when
    // the weather plug-in does not use a serial port.
    pnlSerial = new QWidget(gbWeather);
    auto* serial = new QHBoxLayout(pnlSerial);
    serial->setContentsMargins(0, 0, 0, 0);
    serial->addWidget(new QLabel("Serial port:"));
    cbWeatherPort = new QComboBox(pnlSerial);
    cbWeatherPort->setObjectName("cbWeatherPort");
    serial->addWidget(cbWeatherPort, 1);
    btnPortProperties = new QPushButton("Properties", pnlSerial);
    serial->addWidget(btnPortProperties);
    static_cast<QGridLayout*>(gbWeather->layout())->addWidget(pnlSerial, 1, 0, 1, 2);
    page->addWidget(gbWeather, 0, 0);

    page->addWidget(group("Video-In-A-Window", cbOverlayInterface, "cbOverlayInterface", btnOverlayProperties), 1, 0);
    QGroupBox* vcr = group("VCR", cbVCRInterface, "cbVCRInterface", btnVCRProperties);
    auto* vcrRow = new QHBoxLayout;
    vcrRow->addWidget(new QLabel("Controller #"));
    seController = new QSpinBox(vcr);
    seController->setObjectName("seController");
    seController->setRange(1, kMaxController);
    vcrRow->addWidget(seController);
    lblIsSwitcher = new QLabel("(is also a switcher)", vcr);
    vcrRow->addWidget(lblIsSwitcher);
    vcrRow->addStretch();
    static_cast<QGridLayout*>(vcr->layout())->addLayout(vcrRow, 1, 0, 1, 2);
    page->addWidget(vcr, 2, 0);
    page->addWidget(group("A/V Switcher", cbSwitcherInterface, "cbSwitcherInterface", btnSwitcherProperties), 3, 0);
    page->addWidget(group("Contact Closure", cbContactInterface, "cbContactInterface", btnContactProperties), 4, 0);

    auto* rain = new QGroupBox("Rainfall Totals", this);
    auto* rainLayout = new QGridLayout(rain);
    rainLayout->addWidget(new QLabel("(To-Date Values, In Inches)"), 0, 0, 1, 2);
    const auto totalEdit = [rain](const char* name) {
        auto* e = new QLineEdit(rain);
        e->setObjectName(name);
        // Allows up to five digits and two decimals, with spaces on either side. The spaces matter
        // because LoadFromConfig pads to eight characters: 1.5 is shown as four spaces and 1.50.
        e->setValidator(new QRegularExpressionValidator(QRegularExpression(R"(^ *\d{0,5}(\.\d{0,2})? *$)"), e));
        e->setMaximumWidth(100);
        return e;
    };
    edWeek = totalEdit("edWeek");
    edMonth = totalEdit("edMonth");
    edYear = totalEdit("edYear");
    rainLayout->addWidget(new QLabel("Week"), 1, 0);
    rainLayout->addWidget(edWeek, 1, 1);
    rainLayout->addWidget(new QLabel("Month"), 2, 0);
    rainLayout->addWidget(edMonth, 2, 1);
    rainLayout->addWidget(new QLabel("Year"), 3, 0);
    rainLayout->addWidget(edYear, 3, 1);
    btnViewHistory = new QPushButton("View History", rain);
    rainLayout->addWidget(btnViewHistory, 4, 0, 1, 2);
    page->addWidget(rain, 0, 1, 2, 1);
    btnDefineDatabases = new QPushButton("Define Databases", this);
    page->addWidget(btnDefineDatabases, 2, 1, Qt::AlignTop);
    btnPellorin = new QPushButton("Pellorin Configuration", this);
    page->addWidget(btnPellorin, 3, 1, Qt::AlignTop);
    page->setRowStretch(5, 1);
    btnPellorin->setVisible(PellorinPresent());

    // The order of these items is the numbering that WeatherPortValue, LoadFromConfig and
    // btnPortPropertiesClick calculate with: Disabled, the direct ports, then the lines in the
    // order of FLines.
    cbWeatherPort->addItem("Disabled");
    for (int i = 1; i <= kDirectPorts; ++i)
        cbWeatherPort->addItem(QString("Direct to COM%1:").arg(i));
    if (InterfacesHooks().DataLines)
        FLines = InterfacesHooks().DataLines(0x8, 0x100); // data bearer, digital data media
    for (const TDataLine& line : FLines)
        cbWeatherPort->addItem(AnsiToQString(line.Name));

    connect(cbWeatherInterface, &QComboBox::currentIndexChanged, this, [this] { cbWeatherInterfaceChange(); });
    connect(cbOverlayInterface, &QComboBox::currentIndexChanged, this, [this] { cbOverlayInterfaceChange(); });
    connect(cbVCRInterface, &QComboBox::currentIndexChanged, this, [this] { cbVCRInterfaceChange(); });
    connect(cbSwitcherInterface, &QComboBox::currentIndexChanged, this, [this] { cbSwitcherInterfaceChange(); });
    connect(cbContactInterface, &QComboBox::currentIndexChanged, this, [this] { cbContactInterfaceChange(); });
    connect(seController, &QSpinBox::valueChanged, this, [this] { seControllerChange(); });
    const std::pair<QPushButton*, TPluginFamily> buttons[] = {
        {btnWeatherProperties, TPluginFamily::Weather}, {btnOverlayProperties, TPluginFamily::Overlay},
        {btnVCRProperties, TPluginFamily::VCR},         {btnSwitcherProperties, TPluginFamily::Switcher},
        {btnContactProperties, TPluginFamily::Contact}};
    // The family is copied into the handler because the buttons array is gone once the constructor
    // returns.
    for (const auto& [button, family] : buttons)
        connect(button, &QPushButton::clicked, this, [this, f = family] { btnPropertiesClick(f); });
    connect(btnPortProperties, &QPushButton::clicked, this, [this] { btnPortPropertiesClick(); });
    connect(btnViewHistory, &QPushButton::clicked, this, [this] { btnViewHistoryClick(); });
    connect(btnDefineDatabases, &QPushButton::clicked, this, [this] { btnDefineDatabasesClick(); });
    connect(btnPellorin, &QPushButton::clicked, this, [this] { btnPellorinClick(); });
    // Comes last because it fills the lists and then sets buttons, labels and the serial panel,
    // all of which must exist by then.
    Discover();
}

// Selected, Fill and LoadFromConfig reach a family's list through this, so a new family needs a
// case here and in PropertiesButton.
QComboBox* TframeInterfaces::List(TPluginFamily family) const
{
    switch (family) {
    case TPluginFamily::Weather:
        return cbWeatherInterface;
    case TPluginFamily::Overlay:
        return cbOverlayInterface;
    case TPluginFamily::VCR:
        return cbVCRInterface;
    case TPluginFamily::Switcher:
        return cbSwitcherInterface;
    case TPluginFamily::Contact:
        return cbContactInterface;
    }
    return nullptr;
}

QPushButton* TframeInterfaces::PropertiesButton(TPluginFamily family) const
{
    switch (family) {
    case TPluginFamily::Weather:
        return btnWeatherProperties;
    case TPluginFamily::Overlay:
        return btnOverlayProperties;
    case TPluginFamily::VCR:
        return btnVCRProperties;
    case TPluginFamily::Switcher:
        return btnSwitcherProperties;
    case TPluginFamily::Contact:
        return btnContactProperties;
    }
    return nullptr;
}

// Signals are held back while the list is cleared and refilled, so no change handler runs on a
// half-built list. Nothing else on the page is adjusted here; Discover calls FamilyChanged
// afterwards for that.
void TframeInterfaces::Fill(TPluginFamily family, const std::vector<TDLLproperties>& found)
{
    QComboBox* list = List(family);
    const QSignalBlocker block(list);
    FFound[int(family)] = found;
    list->clear();
    // The item's data is its index in FFound, and -1 stands for Disabled, which Selected turns
    // into null.
    list->addItem("Disabled", -1);
    AnsiString listed;
    for (size_t i = 0; i < found.size(); ++i) {
        list->addItem(AnsiToQString(found[i].ItemText()), int(i));
        listed += (i ? "; " : "") + found[i].ItemText();
    }
    list->setCurrentIndex(0);
    if (Debug->Enabled())
        Debug->Log(AnsiString("Interfaces: ") + PluginPattern(family) + ": " + (listed.empty() ? "none" : listed));
}

void TframeInterfaces::Discover(const AnsiString& folder)
{
    // The program's own search: its plug-in folder, then the plug-ins installed with it. A
    // folder given is searched alone.
    FFolder = folder.empty() ? PluginFolder : folder;
    const std::vector<AnsiString> folders =
        folder.empty() ? PluginSearchFolders(PluginFolder) : std::vector<AnsiString>{folder};
    // All families are filled before the page is adjusted to them in the second loop, which stands
    // in for the signals that Fill suppressed.
    for (TPluginFamily family : {TPluginFamily::Weather, TPluginFamily::Overlay, TPluginFamily::VCR,
                                 TPluginFamily::Switcher, TPluginFamily::Contact})
        Fill(family, DiscoverPlugins(family, folders));
    for (TPluginFamily family : {TPluginFamily::Weather, TPluginFamily::Overlay, TPluginFamily::VCR,
                                 TPluginFamily::Switcher, TPluginFamily::Contact})
        FamilyChanged(family);
}

// Null both for Disabled and for a list with nothing selected. The pointer leads into FFound and
// stays good only until Fill replaces that family's entries.
const TDLLproperties* TframeInterfaces::Selected(TPluginFamily family) const
{
    QComboBox* list = List(family);
    if (list->currentIndex() < 0)
        return nullptr;
    const int index = list->currentData().toInt();
    const auto& found = FFound[int(family)];
    return index >= 0 && size_t(index) < found.size() ? &found[size_t(index)] : nullptr;
}

// Selects by text, ignoring case. If nothing matches, the index stays at -1, which differs from
// Disabled at 0: FamilyChanged tells the two apart for VCRs. Signals are blocked, so the caller
// must run the change handling itself.
void TframeInterfaces::SelectItem(QComboBox* list, const AnsiString& text)
{
    const QSignalBlocker block(list);
    list->setCurrentIndex(-1);
    for (int i = 0; i < list->count(); ++i)
        if (SameText(QStringToAnsi(list->itemText(i)), text)) {
            list->setCurrentIndex(i);
            break;
        }
}

// The text that goes into the configuration: the item text of the chosen plug-in, or empty when
// there is none. SelectItem looks for this same text when the configuration is loaded.
AnsiString TframeInterfaces::ChoiceText(TPluginFamily family) const
{
    const TDLLproperties* props = Selected(family);
    return props ? props->ItemText() : AnsiString();
}

// Adjusts what depends on a family's choice. It runs from the lists' signals, and directly
// wherever those signals were blocked.
void TframeInterfaces::FamilyChanged(TPluginFamily family)
{
    const TDLLproperties* props = Selected(family);
    const int32_t flags = props ? props->Flags : 0;
    int32_t settingsBits = kDLLHasSettings;
    // A weather plug-in whose port is kept for it has something to edit even without settings of
    // its own, because btnPropertiesClick then shows the serial dialog.
    if (family == TPluginFamily::Weather)
        settingsBits |= kDLLWeatherPortKept;
    PropertiesButton(family)->setEnabled(props && (flags & settingsBits));
    if (family == TPluginFamily::Weather)
        pnlSerial->setVisible(props && (flags & kDLLWeatherSerial));
    if (family == TPluginFamily::VCR) {
        lblIsSwitcher->setVisible(props && (flags & kDLLVCRSwitches));
        // Records the choice for the controller in view. Disabled removes its entry, while a list
        // with nothing selected (-1) leaves it alone. FLoadingController keeps a choice that is
        // merely being shown from being recorded again.
        if (!FLoadingController && cbVCRInterface->currentIndex() >= 0) {
            if (props)
                Controllers[seController->value()] = props->ItemText();
            else
                Controllers.erase(seController->value());
        }
    }
}

void TframeInterfaces::cbWeatherInterfaceChange()
{
    FamilyChanged(TPluginFamily::Weather);
}
void TframeInterfaces::cbOverlayInterfaceChange()
{
    FamilyChanged(TPluginFamily::Overlay);
}
void TframeInterfaces::cbVCRInterfaceChange()
{
    FamilyChanged(TPluginFamily::VCR);
}
void TframeInterfaces::cbSwitcherInterfaceChange()
{
    FamilyChanged(TPluginFamily::Switcher);
}
void TframeInterfaces::cbContactInterfaceChange()
{
    FamilyChanged(TPluginFamily::Contact);
}

// Shows the stored choice of the controller just selected, or Disabled if it has none. The list
// changes with its signals blocked, and the handler is then called once by hand with
// FLoadingController set, so the button and label follow but Controllers does not change.
void TframeInterfaces::seControllerChange()
{
    auto it = Controllers.find(seController->value());
    if (it == Controllers.end()) {
        const QSignalBlocker block(cbVCRInterface);
        cbVCRInterface->setCurrentIndex(0);
    } else {
        SelectItem(cbVCRInterface, it->second);
    }
    FLoadingController = true;
    cbVCRInterfaceChange();
    FLoadingController = false;
}

// Puts the configuration on the page. It needs the lists filled by Discover and the port list
// built by the constructor, since choices are matched against their items.
void TframeInterfaces::LoadFromConfig(const TConfig& config)
{
    Controllers.clear();
    for (int i = 0; i < config.VCRInterfaces.Count(); ++i) {
        const AnsiString name = config.VCRInterfaces.Names(i);
        // A name that is not a number gives 0 and fails the range test with the other numbers
        // outside 1 to 255. Entries without a value are dropped as well.
        const int32_t number = StrToIntDef(name, 0);
        const AnsiString value = config.VCRInterfaces.ValueFromIndex(i);
        if (number >= 1 && number <= kMaxController && !value.empty())
            Controllers[number] = value;
    }
    // VCR is not in this table because its choice depends on the controller number;
    // seControllerChange shows it below.
    const std::pair<TPluginFamily, AnsiString> values[] = {{TPluginFamily::Weather, config.WeatherInterface},
                                                           {TPluginFamily::Overlay, config.OverlayInterface},
                                                           {TPluginFamily::Switcher, config.SwitcherInterface},
                                                           {TPluginFamily::Contact, config.ContactInterface}};
    for (const auto& [family, value] : values) {
        if (!value.empty()) {
            SelectItem(List(family), value);
            FamilyChanged(family);
        } else if (family == TPluginFamily::Weather) {
            FamilyChanged(family);
        }
    }
    {
        // Blocked, with the handler called explicitly after it: the spin box sends no signal if it
        // already stands at 1, and this way the handler runs exactly once in either case.
        const QSignalBlocker block(seController);
        seController->setValue(1);
    }
    seControllerChange();

    WeatherBlock = config.WeatherConfig;
    // Remembers which port the block belongs to, so it is not offered as the settings of another
    // port.
    WeatherBlockPort = config.WeatherPort;
    int portItem = 0;
    for (int i = 1; i < cbWeatherPort->count(); ++i) {
        const bool direct = i <= kDirectPorts;
        // Direct ports are stored as negative numbers and lines by their Id, so -3 selects item 3,
        // Direct to COM3. A port that matches nothing leaves portItem at 0, Disabled.
        if ((direct && -i == config.WeatherPort) || (!direct && FLines[size_t(i - 1 - kDirectPorts)].Id == config.WeatherPort))
            portItem = i;
    }
    // A stored 0 means disabled and is settled here, so a line whose Id happened to be 0 would not
    // be selected for it.
    cbWeatherPort->setCurrentIndex(config.WeatherPort == 0 ? 0 : portItem);

    auto& hooks = InterfacesHooks();
    // The numbers are the totals' keys for the hooks: 1 week, 2 month, 3 year. SaveToConfig uses
    // the same pairs. The hook counts in units of kRainCountsPerInch, so dividing gives inches;
    // without a hook 0.00 is shown.
    const std::pair<QLineEdit*, int> totals[] = {{edWeek, 1}, {edMonth, 2}, {edYear, 3}};
    for (const auto& [edit, n] : totals)
        edit->setText(AnsiToQString(Format("%8.2f", (hooks.ReadRainfallTotal ? hooks.ReadRainfallTotal(n) : 0.0) /
                                                        kRainCountsPerInch)));
}

// The reverse of the matching in LoadFromConfig: item 3 gives -3, item 10 gives FLines[1].Id, and
// Disabled or no selection gives 0.
int32_t TframeInterfaces::WeatherPortValue() const
{
    const int i = cbWeatherPort->currentIndex();
    if (i <= 0)
        return 0;
    if (i <= kDirectPorts)
        return -i;
    return FLines[size_t(i - 1 - kDirectPorts)].Id;
}

void TframeInterfaces::SaveToConfig(TConfig& config)
{
    config.WeatherInterface = ChoiceText(TPluginFamily::Weather);
    config.OverlayInterface = ChoiceText(TPluginFamily::Overlay);
    config.SwitcherInterface = ChoiceText(TPluginFamily::Switcher);
    config.ContactInterface = ChoiceText(TPluginFamily::Contact);
    const AnsiString vcr = ChoiceText(TPluginFamily::VCR);
    if (vcr.empty())
        Controllers.erase(seController->value());
    else
        Controllers[seController->value()] = vcr;
    // Rebuilt from the map, so a controller that was removed leaves no old line behind. A line has
    // the form number=item text, which LoadFromConfig splits again.
    config.VCRInterfaces.Clear();
    for (const auto& [number, value] : Controllers)
        config.VCRInterfaces.Add(std::to_string(number) + "=" + value);

    config.WeatherPort = WeatherPortValue();
    config.WeatherConfig = WeatherBlock;

    auto& hooks = InterfacesHooks();
    const std::pair<QLineEdit*, int> totals[] = {{edWeek, 1}, {edMonth, 2}, {edYear, 3}};
    for (const auto& [edit, n] : totals) {
        AnsiString text = QStringToAnsi(edit->text());
        // Removes the padding LoadFromConfig put in front of the number, along with spaces the
        // validator let through.
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        double value = 0;
        // An empty or unreadable field leaves the stored total as it is, whereas a typed 0 is
        // written. Inches are turned back into counts here.
        if (!text.empty() && TryStrToFloat(text, value) && hooks.WriteRainfallTotal)
            hooks.WriteRainfallTotal(n, value * kRainCountsPerInch);
    }
}

// Loads the chosen library just for the time its settings are open. Exceptions from the library
// end here, and it is unloaded in either case.
void TframeInterfaces::btnPropertiesClick(TPluginFamily family)
{
    const TDLLproperties* props = Selected(family);
    // Repeats the button's own condition, so a call made any other way also does nothing for a
    // plug-in without settings.
    if (!props || !PropertiesButton(family)->isEnabled())
        return;
    HMODULE module = LoadDevicePlugin(FFolder, props->FileName);
    if (!module)
        return;
    const HWND owner = WindowHandle(window());
    try {
        CallKymInit(module);
        switch (family) {
        case TPluginFamily::Weather:
            // The port and settings of such a plug-in are kept in the user's registry, under its
            // file name without the extension: wxlink_x.so uses the key wxlink_x. They are written
            // back only if the dialog ends with OK.
            if (props->Flags & kDLLWeatherPortKept) {
                AnsiString base = props->FileName;
                if (const size_t dot = base.rfind('.'); dot != AnsiString::npos)
                    base.erase(dot);
                TRegistry reg(HKEY_CURRENT_USER);
                if (reg.OpenKey(GetRegKey() + "\\DLL\\Weather\\" + base, true)) {
                    AnsiString port = reg.ReadString("Port");
                    AnsiString settings = reg.ReadString("Settings");
                    TfrmSerialConfig form(this);
                    if (form.Execute(port, settings)) {
                        reg.WriteString("Port", port);
                        reg.WriteString("Settings", settings);
                    }
                }
            }
            // Not an alternative to the serial dialog: a plug-in with both flags shows that one
            // first and its own settings after it.
            if ((props->Flags & kDLLHasSettings) && InterfacesHooks().WeatherConfigure)
                InterfacesHooks().WeatherConfigure(module, owner);
            break;
        case TPluginFamily::Overlay:
            // The extended export is preferred, and the plain one is called only when the library
            // lacks it. With neither, nothing opens.
            if (auto ex = GetProc<OverlayConfigureExProc>(module, "OverlayConfigureEx"))
                ex(owner, 0);
            else if (auto plain = GetProc<OverlayConfigureProc>(module, "OverlayConfigure"))
                plain(owner);
            break;
        case TPluginFamily::VCR:
            // The controller number is handed over before the settings open, so the library knows
            // which one is meant. Both exports are optional and looked up separately.
            if (auto select = GetProc<VCRControllerProc>(module, "VCRController"))
                select(seController->value());
            if (auto configure = GetProc<VCRConfigureProc>(module, "VCRConfigure"))
                configure(owner);
            break;
        case TPluginFamily::Switcher:
            if (auto configure = GetProc<SwitcherConfigureProc>(module, "SwitcherConfigure"))
                configure(owner);
            break;
        case TPluginFamily::Contact:
            if (auto configure = GetProc<ContactConfigureProc>(module, "ContactConfigure"))
                configure(owner);
            break;
        }
    } catch (...) {
    }
    FreeLibrary(module);
}

// Edits the settings of the selected port. The result stays in WeatherBlock and WeatherBlockPort
// and reaches the configuration only through SaveToConfig.
void TframeInterfaces::btnPortPropertiesClick()
{
    const int i = cbWeatherPort->currentIndex();
    if (i <= 0)
        return;
    if (i > kDirectPorts) {
        const TDataLine& line = FLines[size_t(i - 1 - kDirectPorts)];
        if (!InterfacesHooks().ConfigureLine)
            return;
        // A line gets the stored block only if it was made for that line; otherwise it starts from
        // an empty one. The hook works on a copy, so the stored block is unchanged unless the hook
        // returns true.
        std::vector<uint8_t> block = WeatherBlockPort == line.Id ? WeatherBlock : std::vector<uint8_t>();
        if (InterfacesHooks().ConfigureLine(this, line.Id, block)) {
            WeatherBlock = block;
            WeatherBlockPort = line.Id;
        }
        return;
    }
    AnsiString text = DirectPortProposal(WeatherBlock, WeatherBlockPort, i);
    if (!InputTextQuery("Enter Communications Parameters", "Format is: (parameter=value ...)", text))
        return;
    // Stored as the characters and a closing zero, so baud=9600 takes 10 bytes. An emptied text
    // leaves the block empty, and DirectPortProposal then offers the default text the next time.
    WeatherBlock.clear();
    if (!text.empty()) {
        WeatherBlock.assign(text.begin(), text.end());
        WeatherBlock.push_back(0);
    }
    // Set together with the block, in the negative form DirectPortProposal compares with. Without
    // it the new text would count as belonging to the previous port.
    WeatherBlockPort = -i;
}

void TframeInterfaces::btnViewHistoryClick()
{
    ViewRainfallHistory(this);
}

void TframeInterfaces::btnDefineDatabasesClick()
{
    if (InterfacesHooks().EditDatabases)
        InterfacesHooks().EditDatabases(this);
}

void TframeInterfaces::btnPellorinClick()
{
    RunPellorinSettings(true);
}

} // namespace kym
