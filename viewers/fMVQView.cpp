/*
 * Shows one page in a window of its own and ties the ".mvq" file type to a program, in the
 * registry and in the user's XDG files. A page is read completely into memory, parsed from that
 * copy and passed to the helpers it shares with the embedded control, which draw it and start its
 * display. UnloadPage undoes this and runs before each new page, on closing and on destruction.
 * The registration functions work without a window. Unregistering compares the stored open command
 * and desktop entry with the given program path before it removes the association and the XDG
 * files.
 */
#include "viewers/fMVQView.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <QCloseEvent>
#include <QVBoxLayout>

#include "foundation/uDebug.h"
#include "foundation/uViewerClassId.h"
#include "model/uBasicTextPage.h"
#include "net/uURLStream.h"
#include "platform/rtl/rects.h"
#include "platform/rtl/strings.h"
#include "platform/sys/process.h"
#include "platform/sys/registry.h"
#include "viewers/uMVQViewer.h"

namespace kym {

namespace {

constexpr const char* kDesktopName = "kym-mvqviewer.desktop";
constexpr const char* kMimeType = "application/x-kym-mvq";

// An empty variable counts as unset. With XDG_DATA_HOME unset and HOME=/home/u, the fallback
// ".local/share" gives /home/u/.local/share; /tmp stands in when HOME is missing as well.
std::filesystem::path XdgDir(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value && *value)
        return value;
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "/tmp") / fallback;
}

std::filesystem::path DesktopFile()
{
    return XdgDir("XDG_DATA_HOME", ".local/share") / "applications" / kDesktopName;
}

std::filesystem::path MimeFile()
{
    return XdgDir("XDG_DATA_HOME", ".local/share") / "mime" / "packages" / "kym-mvq.xml";
}

std::filesystem::path MimeAppsFile()
{
    return XdgDir("XDG_CONFIG_HOME", ".config") / "mimeapps.list";
}

// A file that is missing or cannot be opened reads as an empty text. RegisterViewer relies on this
// when there is no mimeapps.list yet, and UnregisterViewer when there is no desktop entry.
std::string ReadAll(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteAll(const std::filesystem::path& path, const std::string& text)
{
    // Creates the parent folders first, since a new user account may lack them; ec keeps a failure
    // there from throwing.
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// For /opt/v this gives "/opt/v" "%1", quotes included. UnregisterViewer compares the stored
// command with this exact text, so both sides must go on using this function.
AnsiString OpenCommand(const AnsiString& programPath)
{
    return "\"" + programPath + "\" \"%1\"";
}

// The lines of mimeapps.list without those that name the page type, then (when adding) the
// default line in its section.
std::string WithDefault(const std::string& text, bool add)
{
    std::istringstream in(text);
    std::string line, out;
    bool haveSection = false;
    while (std::getline(in, line)) {
        // Dropping the old line first keeps repeated registration from piling up entries. The "="
        // belongs to the comparison, so a longer type name that merely begins the same stays.
        if (line.rfind(std::string(kMimeType) + "=", 0) == 0)
            continue;
        out += line + "\n";
        if (add && line == "[Default Applications]") {
            // The new line goes directly below the heading, ahead of the section's other entries.
            // A list without that heading gets the heading and the line at its end instead.
            out += std::string(kMimeType) + "=" + kDesktopName + "\n";
            haveSection = true;
        }
    }
    if (add && !haveSection)
        out += std::string("[Default Applications]\n") + kMimeType + "=" + kDesktopName + "\n";
    return out;
}

} // namespace

void RegisterViewer(const AnsiString& programPath)
{
    TRegistry registry(HKEY_CLASSES_ROOT);
    // The extension names the file type, and the keys of the file type hold the description, the
    // icon and the command that opens a page.
    if (registry.OpenKey("\\.mvq", true))
        registry.WriteString("", kPageFileType);
    if (registry.OpenKey(AnsiString("\\") + kPageFileType, true))
        registry.WriteString("", "Kym Text Page");
    if (registry.OpenKey(AnsiString("\\") + kPageFileType + "\\DefaultIcon", true))
        registry.WriteString("", programPath + ",1");
    if (registry.OpenKey(AnsiString("\\") + kPageFileType + "\\shell\\open\\command", true))
        registry.WriteString("", OpenCommand(programPath));

    // UnregisterViewer looks for the quoted Exec path exactly as written here, so a change of this
    // format has to be made there as well.
    WriteAll(DesktopFile(), "[Desktop Entry]\nType=Application\nName=Text Page Viewer\nExec=\"" + programPath +
                                "\" %f\nMimeType=" + kMimeType + ";\nNoDisplay=true\n");
    WriteAll(MimeFile(), std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                     "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
                                     "  <mime-type type=\"") +
                             kMimeType + "\">\n    <comment>Kym Text Page</comment>\n"
                                         "    <glob pattern=\"*.mvq\"/>\n  </mime-type>\n</mime-info>\n");
    WriteAll(MimeAppsFile(), WithDefault(ReadAll(MimeAppsFile()), true));
}

void UnregisterViewer(const AnsiString& programPath)
{
    TRegistry registry(HKEY_CLASSES_ROOT);
    // Another program's association is left alone.
    bool ours = false;
    // Opened read-only so that the check creates no key. If the key is missing, ours stays false
    // and the association is not touched.
    if (registry.OpenKeyReadOnly(AnsiString("\\") + kPageFileType + "\\shell\\open\\command"))
        ours = registry.ReadString("") == OpenCommand(programPath);
    registry.CloseKey();
    if (ours) {
        registry.DeleteKey("\\.mvq");
        registry.DeleteKey(AnsiString("\\") + kPageFileType);
    }
    registry.DeleteKey(AnsiString("\\CLSID\\") + kViewerClassId);

    const std::string desktop = ReadAll(DesktopFile());
    // The closing quote is part of the search, so /opt/v does not match an entry for /opt/v2. The
    // MIME file and the default line have no program path of their own and go only together with
    // the desktop entry.
    if (!desktop.empty() && desktop.find("Exec=\"" + programPath + "\"") != std::string::npos) {
        std::error_code ec;
        std::filesystem::remove(DesktopFile(), ec);
        std::filesystem::remove(MimeFile(), ec);
        WriteAll(MimeAppsFile(), WithDefault(ReadAll(MimeAppsFile()), false));
    }
}

TfrmMVQView::TfrmMVQView(QWidget* parent) : QWidget(parent)
{
    setObjectName("frmMVQView");
    setWindowTitle("Text Page Viewer");
    Image1 = new TImage(this);
    Image1->setObjectName("Image1");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(Image1);
}

TfrmMVQView::~TfrmMVQView()
{
    // Image1 still exists here, because Qt deletes child widgets only after this body has run.
    UnloadPage();
}

void TfrmMVQView::FormCreate()
{
    Debug->Log("Command Line <" + ProcessCommandLine() + ">");
    if (ParamCount() >= 1 && !ParamStr(1).empty())
        OpenPage(ParamStr(1));
}

void TfrmMVQView::OpenPage(const AnsiString& name)
{
    // The old page goes first because it draws into the same image. If the new one then fails to
    // load, the window stays empty.
    UnloadPage();
    try {
        TMemoryStream copy;
        {
            // The inner block closes the source before parsing begins, so a file or connection is
            // not held longer than the copying takes.
            TURLReadStream source(name);
            CopyPageSource(source, copy);
        }
        FPage = PageFromCopy(copy, name);
    } catch (const std::exception& e) {
        Debug->Log("Exception: " + AnsiString(e.what()));
        FPage.reset();
    }
    // FPage is null after an error and also for an empty source, and then nothing is started. The
    // start flags are 0 here, whereas the embedded control passes kNoOwnTimer because it steps the
    // page itself.
    if (FPage)
        BuildAndStartPage(*FPage, *Image1, this, IsEmptyRect(DisplayArea) ? ViewerDisplayArea(this) : DisplayArea, 0);
}

void TfrmMVQView::UnloadPage()
{
    if (FPage) {
        // The display must be stopped, and its components detached from this window, while the
        // page still exists.
        StopPage(*FPage);
        FPage.reset();
    }
    Image1->Picture().SetGraphic(nullptr);
    Image1->update();
}

void TfrmMVQView::closeEvent(QCloseEvent* event)
{
    // Closing a Qt widget normally only hides it, so the page is stopped here and not left running
    // until destruction. The destructor's own call then finds no page.
    UnloadPage();
    QWidget::closeEvent(event);
}

} // namespace kym
