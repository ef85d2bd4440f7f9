// The small dialogs of the configuration's internet tabs: the weather map sources, the details
// of one internet file and one schedule sent to the internet.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/rtl/types.h"
#include "platform/ui/forms.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace kym {

class TInternetFile;
class TInternetSchedule;

// An internet file's flags from the dialog's choices alone: direction (0 receive, 1 transmit),
// format (0 binary, 1 ASCII), access method (0 web, 1 FTP, 2 IP*Works http, 3 IP*Works https),
// type (0 generic, 1 text schedule, 2 interruption schedule), HTML removal and cleaning.
int32_t InternetFileFlags(int direction, int format, int method, int type, bool stripHTML, bool clean);

class TfrmWeatherSources : public TModalForm {
public:
    explicit TfrmWeatherSources(QWidget* parent = nullptr);
    // Shows the stored sources (defaults for missing values); OK writes all five.
    bool Execute();
    void LoadSources();
    void SaveSources() const;

    QLineEdit* edSources[5]; // site, maximum, minimum, today's fronts, tomorrow's fronts
};

class TfrmInternetFile : public TModalForm {
public:
    explicit TfrmInternetFile(QWidget* parent = nullptr);
    bool Execute(TInternetFile& file);
    void ShowFile(const TInternetFile& file);
    void StoreFile(TInternetFile& file) const;

    QLineEdit* edLocal;
    QLineEdit* edRemote;
    QComboBox* cbMethod;
    QComboBox* cbDirection;
    QComboBox* cbFormat;
    QCheckBox* chkStripHTML;
    QSpinBox* seHours;
    QComboBox* cbType;
    QLineEdit* edDataPath;
    QCheckBox* chkClean;
    QLineEdit* edProtected;
    QLineEdit* edUser;
    QLineEdit* edPassword;
    QLineEdit* edAccount;
};

class TfrmUpdateSchedule : public TModalForm {
public:
    explicit TfrmUpdateSchedule(QWidget* parent = nullptr);
    bool Execute(TInternetSchedule& schedule);
    void ShowSchedule(const TInternetSchedule& schedule);
    void StoreSchedule(TInternetSchedule& schedule) const;

    // Seam: the schedule file choice (empty when cancelled).
    std::function<AnsiString(const AnsiString& current)> ChooseSchedule;

    QLineEdit* edKey;
    QLineEdit* edSchedule;
    QPushButton* btnBrowse;
    QCheckBox* chkMaster;
};

} // namespace kym
