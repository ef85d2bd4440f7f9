// The stand-alone page viewer's window: one page, maximised, its live components running.
#pragma once

#include <memory>

#include <QWidget>

#include "platform/rtl/streams.h"
#include "platform/rtl/types.h"
#include "platform/ui/controls.h"

namespace kym {

class TTextPage;

// The file type the viewer registers for.
inline constexpr const char* kPageFileType = "Kym.MVQFile";

class TfrmMVQView : public QWidget {
public:
    explicit TfrmMVQView(QWidget* parent = nullptr);
    ~TfrmMVQView() override;

    TImage* Image1;
    // Where pages are fitted; the screen's size unless set.
    TRect DisplayArea;

    // Logs the command line and opens the first parameter when there is one.
    void FormCreate();
    void OpenPage(const AnsiString& name);
    void UnloadPage();
    TTextPage* Page() const { return FPage.get(); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<TTextPage> FPage;
};

// The ".mvq" association under HKEY_CLASSES_ROOT naming the program, and an XDG desktop
// entry, MIME type and default application; removal only while they name this program.
void RegisterViewer(const AnsiString& programPath);
void UnregisterViewer(const AnsiString& programPath);

} // namespace kym
