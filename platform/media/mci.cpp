/*
 * Runs text commands that open video devices and show a camera picture or a moving test pattern in
 * Qt windows. mciSendString has ParseMciCommand split the text into a verb, a device name and
 * option words, and Execute then looks the device up in one shared map and passes it to the
 * handler for that verb. A device paints by filtering the paint events of its target window, while
 * a timer or camera frames ask for repaints. A device has to be opened first, and it shows a
 * picture only once it has a target window and its video is on. Failures travel back as MCIERR
 * numbers, which mciGetErrorString turns into text.
 */
#include "platform/media/mci.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <QCamera>
#include <QCameraDevice>
#include <QEvent>
#include <QImage>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QVideoFrame>
#include <QVideoSink>
#include <QWidget>

#include "platform/rtl/strings.h"
#include "platform/ui/qtstrings.h"

namespace kym {

namespace {

constexpr int kFrameIntervalMs = 40; // 25 frames a second
constexpr int kPatternStep = 8;      // pixels the pattern's block moves a frame
// Counts the verb and the device name too, so a command can carry at most 14 option words.
constexpr size_t kMaxCommandWords = 16;

struct TErrorText {
    uint32_t Number;
    const char* Text;
};
// Searched from the top by number; a code without a row here makes mciGetErrorString return false.
constexpr TErrorText kErrorTexts[] = {
    {MCIERR_INVALID_DEVICE_ID, "Invalid device ID. Use the ID given to the device when the device was opened."},
    {MCIERR_UNRECOGNIZED_KEYWORD, "The driver cannot recognize the specified command parameter."},
    {MCIERR_UNRECOGNIZED_COMMAND, "The driver cannot recognize the specified command."},
    {MCIERR_HARDWARE, "There is a problem with your media device. Make sure it is working correctly or contact the device manufacturer."},
    {MCIERR_INVALID_DEVICE_NAME, "The specified device is not open or is not recognized by MCI."},
    {MCIERR_BAD_INTEGER, "The specified integer is invalid for this command."},
    {MCIERR_MISSING_PARAMETER, "The specified command requires a parameter. Please supply one."},
    {MCIERR_MISSING_STRING_ARGUMENT, "The specified command requires a character-string parameter. Please provide one."},
    {MCIERR_DUPLICATE_ALIAS, "The specified alias is already being used in this application. Use a unique alias."},
    {MCIERR_MISSING_DEVICE_NAME, "No device name was given. Use a device name or alias."},
    {MCIERR_PARAM_OVERFLOW, "The output string was too large to fit in the return buffer. Increase the size of the buffer."},
    {MCIERR_NO_WINDOW, "There is no display window."},
};

// One setting shared by all devices. It is read only when a source starts, so a change doesn't
// touch video that is already running.
AnsiString& VideoSource()
{
    static AnsiString source;
    return source;
}

// Takes a whole decimal word that fits 32 bits; value is left alone on failure. The limit of 11
// characters is the length of "-2147483648", which also keeps strtoll far from its own overflow.
bool ParseInt(const AnsiString& word, int32_t& value)
{
    if (word.empty() || word.size() > 11)
        return false;
    char* end = nullptr;
    const long long v = std::strtoll(word.c_str(), &end, 10);
    if (*end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return false;
    value = int32_t(v);
    return true;
}

// Twenty characters are enough for the largest 64-bit number, 18446744073709551615. A leading
// minus is refused up front because strtoull would accept it and wrap the result to a huge value.
bool ParseHandle(const AnsiString& word, HWND& handle)
{
    if (word.empty() || word.size() > 20 || word[0] == '-')
        return false;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(word.c_str(), &end, 10);
    if (*end != '\0')
        return false;
    handle = HWND(v);
    return true;
}

// The moving test pattern, painted straight onto a window.
void PaintPattern(QPainter& painter, const QRect& dest, uint32_t frame)
{
    // The bars take the upper two thirds and the band gets the remainder, so no row is lost to
    // rounding: a height of 100 gives 66 and 34. NextPatternFrame repeats this sum and has to
    // change along with it.
    const int barsHeight = dest.height() * 2 / 3;
    for (int i = 0; i < 8; ++i) {
        // Both edges come from the full width instead of adding up a rounded bar width, so
        // neighbours meet exactly. A width of 100 puts the edges at 0, 12, 25, 37, 50, 62, 75, 87
        // and 100.
        const int left = dest.left() + dest.width() * i / 8;
        const int right = dest.left() + dest.width() * (i + 1) / 8;
        painter.fillRect(QRect(left, dest.top(), right - left, barsHeight), QColor::fromRgb(kMciPatternBars[i]));
    }
    const QRect band(dest.left(), dest.top() + barsHeight, dest.width(), dest.height() - barsHeight);
    painter.fillRect(band, QColor::fromRgb(kMciPatternBand));
    const int block = std::max(1, band.height() / 2);
    if (dest.width() > 0) {
        // The product is taken in 64 bits so that a large frame count can't overflow before the
        // remainder. In a width of 320 the block is at 312 in frame 39 and back at 0 in frame 40.
        const int x = int((uint64_t(frame) * kPatternStep) % uint64_t(dest.width()));
        painter.fillRect(QRect(dest.left() + x, band.top() + (band.height() - block) / 2, block, block), Qt::white);
    }
}

// One open device: it owns its picture source and, for digital video, a window of its own. An
// overlay device has no window until SetTarget gives it one of the caller's, which it paints on
// but doesn't own.
class TMciVideoDevice : public QObject {
public:
    TMciVideoDevice(bool digitalVideo, QWidget* parent) : FDigitalVideo(digitalVideo)
    {
        if (digitalVideo) {
            // Its own window, hidden until shown, under the caller's.
            FOwnWindow = new QWidget(parent);
            // Qt then doesn't clear the background before each paint, which could flicker at this
            // frame rate.
            FOwnWindow->setAttribute(Qt::WA_OpaquePaintEvent);
            FOwnWindow->hide();
            SetTarget(FOwnWindow);
        }
        // The timer is only prepared here; StartSource starts it, and only when the pattern is the
        // source.
        FTimer.setInterval(kFrameIntervalMs);
        QObject::connect(&FTimer, &QTimer::timeout, this, [this] { NextPatternFrame(); });
    }

    // The source stops first so that no more frames arrive during the teardown. The own window may
    // already be gone, deleted by its Qt parent; the QPointer is null then, which avoids a second
    // delete.
    ~TMciVideoDevice() override
    {
        StopSource();
        if (FTarget)
            FTarget->removeEventFilter(this);
        if (FOwnWindow)
            delete FOwnWindow.data();
    }

    bool DigitalVideo() const { return FDigitalVideo; }
    QWidget* Target() const { return FTarget; }

    // The filter leaves the old window before the new one gets it, so that only one window at a
    // time is painted by this device. The update makes the picture appear at once instead of at
    // the next frame.
    void SetTarget(QWidget* window)
    {
        if (FTarget)
            FTarget->removeEventFilter(this);
        FTarget = window;
        if (FTarget) {
            FTarget->installEventFilter(this);
            FTarget->update();
        }
    }

    // The rectangle is in the target window's own coordinates. An empty one is accepted and makes
    // PaintFrame draw nothing.
    void SetDestination(const QRect& rect)
    {
        FDestination = rect;
        FHasDestination = true;
        Repaint();
    }
    void ClearDestination()
    {
        FHasDestination = false;
        Repaint();
    }

    // Freezing leaves the source running and only makes new frames be ignored; repaints keep
    // showing the last picture.
    void SetFrozen(bool frozen) { FFrozen = frozen; }

    // Turning on video that is already on does nothing, so a new source setting needs off and then
    // on. FVideoOn is set only after the source has started, so a failed start leaves the device
    // off and its error goes to the caller.
    uint32_t SetVideo(bool on)
    {
        if (!on) {
            StopSource();
            FVideoOn = false;
            Repaint();
            return 0;
        }
        if (FVideoOn)
            return 0;
        const uint32_t error = StartSource();
        if (error != 0)
            return error;
        FVideoOn = true;
        Repaint();
        return 0;
    }

protected:
    // Returning true for a paint event keeps the window's own paintEvent from running and drawing
    // over the picture. Everything else returns false and reaches the window as usual.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == FTarget && event->type() == QEvent::Paint) {
            // The picture is all the window shows, as a video board's overlay would be.
            QPainter painter(FTarget);
            PaintFrame(painter);
            return true;
        }
        return false;
    }

private:
    // Without a set destination the picture follows the window's current size, since the rectangle
    // is asked for anew at each paint.
    QRect Destination() const
    {
        if (FHasDestination)
            return FDestination;
        return FTarget ? FTarget->rect() : QRect();
    }

    // Black stands in while the video is off and while a camera has yet to deliver its first
    // frame. With the video on and no camera object, the pattern is the source. Camera pictures
    // are stretched to the destination without keeping their proportions.
    void PaintFrame(QPainter& painter)
    {
        const QRect dest = Destination();
        if (dest.isEmpty())
            return;
        if (!FVideoOn) {
            painter.fillRect(dest, Qt::black);
            return;
        }
        if (FCamera) {
            if (FCameraFrame.isNull())
                painter.fillRect(dest, Qt::black);
            else
                painter.drawImage(dest, FCameraFrame);
            return;
        }
        PaintPattern(painter, dest, FFrame);
    }

    void Repaint()
    {
        if (FTarget)
            FTarget->update(Destination());
    }

    // While frozen or without a window the counter stands still, so the block later carries on
    // from where it stopped.
    void NextPatternFrame()
    {
        if (FFrozen || !FTarget)
            return;
        const QRect dest = Destination();
        const int barsHeight = dest.height() * 2 / 3;
        ++FFrame;
        // Only the band with the moving block changes.
        FTarget->update(QRect(dest.left(), dest.top() + barsHeight, dest.width(), dest.height() - barsHeight));
    }

    // "TestPattern" in any case picks the pattern. With no source set, the default camera is used,
    // or the pattern if the machine has none. A camera asked for by name must exist: it gives
    // MCIERR_HARDWARE when missing and doesn't fall back to the pattern.
    uint32_t StartSource()
    {
        const AnsiString source = Trim(VideoSource());
        if (SameText(source, "TestPattern")) {
            FTimer.start();
            return 0;
        }
        const QList<QCameraDevice> inputs = QMediaDevices::videoInputs();
        QCameraDevice chosen;
        if (source.empty()) {
            if (inputs.isEmpty()) {
                FTimer.start();
                return 0;
            }
            chosen = QMediaDevices::defaultVideoInput();
        } else {
            // The prefix is optional, so "v4l2:/dev/video0" and "/dev/video0" name the same
            // camera.
            AnsiString wanted = source;
            if (wanted.size() > 5 && SameText(wanted.substr(0, 5), "v4l2:"))
                wanted = wanted.substr(5);
            // A camera matches by its id or its description, ignoring case. The loop runs to the
            // end, so the last of several matches is the one used.
            for (const QCameraDevice& device : inputs)
                if (SameText(QStringToAnsi(QString::fromUtf8(device.id())), wanted) ||
                    SameText(QStringToAnsi(device.description()), wanted))
                    chosen = device;
            if (chosen.isNull())
                return MCIERR_HARDWARE;
        }
        // The session only refers to the camera and the sink; the members here own all three,
        // which is why StopSource lets the session go first.
        FCamera = std::make_unique<QCamera>(chosen);
        FSession = std::make_unique<QMediaCaptureSession>();
        FSink = std::make_unique<QVideoSink>();
        FSession->setCamera(FCamera.get());
        FSession->setVideoSink(FSink.get());
        // Each frame is turned into an image that is kept, because painting happens later, when Qt
        // delivers the paint event. Frames arriving while frozen are dropped, which holds the last
        // picture.
        QObject::connect(FSink.get(), &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame& frame) {
            if (FFrozen)
                return;
            FCameraFrame = frame.toImage();
            Repaint();
        });
        FCamera->start();
        return 0;
    }

    // Can be called when nothing is running. Dropping the kept image means a later start shows
    // black until its first frame instead of a stale picture.
    void StopSource()
    {
        FTimer.stop();
        if (FCamera)
            FCamera->stop();
        FSession.reset();
        FSink.reset();
        FCamera.reset();
        FCameraFrame = QImage();
    }

    bool FDigitalVideo;
    // Null for an overlay device, and also once the parent window has deleted its child.
    QPointer<QWidget> FOwnWindow;
    // The own window or one of the caller's; it turns null by itself if that window is destroyed.
    QPointer<QWidget> FTarget;
    QRect FDestination;
    bool FHasDestination = false;
    bool FVideoOn = false;
    bool FFrozen = false;
    uint32_t FFrame = 0;
    QTimer FTimer;
    std::unique_ptr<QCamera> FCamera;
    std::unique_ptr<QMediaCaptureSession> FSession;
    std::unique_ptr<QVideoSink> FSink;
    QImage FCameraFrame;
};

// Keys are aliases in upper case, so lookups ignore case. Erasing an entry destroys the device,
// which stops its source.
std::map<AnsiString, std::unique_ptr<TMciVideoDevice>>& Devices()
{
    static std::map<AnsiString, std::unique_ptr<TMciVideoDevice>> devices;
    return devices;
}

// Without a buffer the answer is dropped and the command still succeeds. A short buffer gets what
// fits, always terminated: "12345" into 4 bytes leaves "123" and returns MCIERR_PARAM_OVERFLOW.
uint32_t Reply(const AnsiString& answer, char* reply, uint32_t replySize)
{
    if (!reply || replySize == 0)
        return 0;
    if (answer.size() + 1 > replySize) {
        std::memcpy(reply, answer.data(), replySize - 1);
        reply[replySize - 1] = '\0';
        return MCIERR_PARAM_OVERFLOW;
    }
    std::memcpy(reply, answer.c_str(), answer.size() + 1);
    return 0;
}

// Handles commands such as "open digitalvideo parent 1234 alias cam", with the options in any
// order. Every check comes before the device is created, so a failed open leaves the map as it
// was.
uint32_t Open(const TMciCommand& c)
{
    const bool overlay = SameText(c.Device, "overlay");
    const bool digital = SameText(c.Device, "digitalvideo");
    if (!overlay && !digital)
        return MCIERR_INVALID_DEVICE_NAME;
    // Without an alias the device answers to its type name, so a second plain "open overlay" is a
    // duplicate.
    AnsiString alias = c.Device;
    HWND parent = 0;
    bool haveParent = false;
    for (size_t i = 0; i < c.Words.size(); ++i) {
        const AnsiString& w = c.Words[i];
        if (SameText(w, "alias") || SameText(w, "parent") || SameText(w, "style")) {
            if (i + 1 >= c.Words.size())
                return MCIERR_MISSING_PARAMETER;
            // Steps over the value so that the loop doesn't read it as the next keyword. A style
            // value is checked but has no further effect.
            const AnsiString& value = c.Words[++i];
            if (SameText(w, "alias"))
                alias = value;
            else if (SameText(w, "parent")) {
                if (!ParseHandle(value, parent))
                    return MCIERR_BAD_INTEGER;
                haveParent = true;
            } else if (!SameText(value, "child") && !SameText(value, "overlapped") && !SameText(value, "popup"))
                return MCIERR_UNRECOGNIZED_KEYWORD;
        } else if (!SameText(w, "shareable") && !SameText(w, "wait"))
            return MCIERR_UNRECOGNIZED_KEYWORD;
    }
    const AnsiString key = UpperCase(alias);
    if (Devices().count(key))
        return MCIERR_DUPLICATE_ALIAS;
    QWidget* parentWindow = nullptr;
    // Only digital video needs a parent, for the window it creates. For an overlay a parent is
    // parsed, but its window is never looked up.
    if (digital) {
        if (!haveParent)
            return MCIERR_MISSING_PARAMETER;
        parentWindow = FindWindowByHandle(parent);
        if (!parentWindow)
            return MCIERR_NO_WINDOW;
    }
    Devices().emplace(key, std::make_unique<TMciVideoDevice>(digital, parentWindow));
    return 0;
}

// "window cam handle 1234" sets the window to paint on and is refused for digital video, which has
// its own. "window cam state show" acts on the current target, so for an overlay it shows or hides
// the caller's window.
uint32_t Window(TMciVideoDevice& d, const TMciCommand& c)
{
    if (c.Words.size() < 2)
        return MCIERR_MISSING_PARAMETER;
    if (c.Words.size() > 2)
        return MCIERR_UNRECOGNIZED_KEYWORD;
    if (SameText(c.Words[0], "handle")) {
        if (d.DigitalVideo())
            return MCIERR_UNRECOGNIZED_KEYWORD;
        HWND handle = 0;
        if (!ParseHandle(c.Words[1], handle))
            return MCIERR_BAD_INTEGER;
        QWidget* window = FindWindowByHandle(handle);
        if (!window)
            return MCIERR_NO_WINDOW;
        d.SetTarget(window);
        return 0;
    }
    if (SameText(c.Words[0], "state")) {
        QWidget* window = d.Target();
        if (!window)
            return MCIERR_NO_WINDOW;
        if (SameText(c.Words[1], "hide"))
            window->hide();
        else if (SameText(c.Words[1], "show") || SameText(c.Words[1], "normal"))
            window->show();
        else
            return MCIERR_UNRECOGNIZED_KEYWORD;
        return 0;
    }
    return MCIERR_UNRECOGNIZED_KEYWORD;
}

// "put cam destination 10 20 320 240" gives left, top, width and height; "put cam destination"
// alone goes back to the whole window.
uint32_t Put(TMciVideoDevice& d, const TMciCommand& c)
{
    if (c.Words.empty() || !SameText(c.Words[0], "destination"))
        return c.Words.empty() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
    if (c.Words.size() == 1) {
        d.ClearDestination();
        return 0;
    }
    if (c.Words.size() != 5)
        return MCIERR_MISSING_PARAMETER;
    int32_t v[4];
    for (int i = 0; i < 4; ++i)
        if (!ParseInt(c.Words[size_t(i) + 1], v[i]))
            return MCIERR_BAD_INTEGER;
    if (v[2] < 0 || v[3] < 0)
        return MCIERR_BAD_INTEGER;
    d.SetDestination(QRect(v[0], v[1], v[2], v[3]));
    return 0;
}

// Answers only "status cam window handle". The handle is written in decimal, the form ParseHandle
// reads, so it can be used in a later command.
uint32_t Status(TMciVideoDevice& d, const TMciCommand& c, char* reply, uint32_t replySize)
{
    if (c.Words.size() == 2 && SameText(c.Words[0], "window") && SameText(c.Words[1], "handle")) {
        QWidget* window = d.Target();
        if (!window)
            return MCIERR_NO_WINDOW;
        return Reply(std::to_string(WindowHandle(window)), reply, replySize);
    }
    return c.Words.empty() ? MCIERR_MISSING_PARAMETER : MCIERR_UNRECOGNIZED_KEYWORD;
}

// "open" and "close all" come before the lookup because they don't name an existing device. The
// verb is checked before the device, so an unknown verb is reported as such even if the device
// isn't open either.
uint32_t Execute(const TMciCommand& c, char* reply, uint32_t replySize)
{
    if (SameText(c.Verb, "open"))
        return Open(c);
    if (SameText(c.Verb, "close") && SameText(c.Device, "all") && c.Words.empty()) {
        MciCloseAll();
        return 0;
    }
    static const char* const kVerbs[] = {"close", "window", "put", "status", "freeze", "unfreeze", "set"};
    bool known = false;
    for (const char* verb : kVerbs)
        known = known || SameText(c.Verb, verb);
    if (!known)
        return MCIERR_UNRECOGNIZED_COMMAND;
    auto it = Devices().find(UpperCase(c.Device));
    if (it == Devices().end())
        return MCIERR_INVALID_DEVICE_NAME;
    TMciVideoDevice& d = *it->second;
    if (SameText(c.Verb, "close")) {
        if (!c.Words.empty())
            return MCIERR_UNRECOGNIZED_KEYWORD;
        // This destroys the device that d refers to, so d must not be used past this point.
        Devices().erase(it);
        return 0;
    }
    if (SameText(c.Verb, "window"))
        return Window(d, c);
    if (SameText(c.Verb, "put"))
        return Put(d, c);
    if (SameText(c.Verb, "status"))
        return Status(d, c, reply, replySize);
    if (SameText(c.Verb, "freeze") || SameText(c.Verb, "unfreeze")) {
        if (!c.Words.empty())
            return MCIERR_UNRECOGNIZED_KEYWORD;
        d.SetFrozen(SameText(c.Verb, "freeze"));
        return 0;
    }
    // set <alias> video on|off
    if (c.Words.size() != 2)
        return MCIERR_MISSING_PARAMETER;
    if (!SameText(c.Words[0], "video"))
        return MCIERR_UNRECOGNIZED_KEYWORD;
    if (SameText(c.Words[1], "on"))
        return d.SetVideo(true);
    if (SameText(c.Words[1], "off"))
        return d.SetVideo(false);
    return MCIERR_UNRECOGNIZED_KEYWORD;
}

// Does nothing unless the environment variable names a file. The file is opened and closed for
// each command, so every line is written out even if the program stops soon after.
void Trace(const char* command, uint32_t result)
{
    const char* file = std::getenv("KYM_MCI_TRACE");
    if (!file || !*file)
        return;
    if (FILE* f = std::fopen(file, "a")) {
        std::fprintf(f, "%s\t%u\n", command, unsigned(result));
        std::fclose(f);
    }
}

} // namespace

// Splits at blanks and tabs; a word that starts with a quote runs to the next quote and may
// contain blanks or be empty. A quote in the middle of an unquoted word is an ordinary character.
// On failure error says why and command stays empty.
bool ParseMciCommand(std::string_view text, TMciCommand& command, uint32_t& error)
{
    command = TMciCommand{};
    std::vector<AnsiString> words;
    size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
            ++i;
        if (i >= text.size())
            break;
        AnsiString word;
        if (text[i] == '"') {
            const size_t close = text.find('"', i + 1);
            if (close == std::string_view::npos) {
                error = MCIERR_MISSING_STRING_ARGUMENT;
                return false;
            }
            word.assign(text.substr(i + 1, close - i - 1));
            i = close + 1;
        } else {
            const size_t start = i;
            while (i < text.size() && text[i] != ' ' && text[i] != '\t')
                ++i;
            word.assign(text.substr(start, i - start));
        }
        if (words.size() >= kMaxCommandWords) {
            error = MCIERR_UNRECOGNIZED_KEYWORD;
            return false;
        }
        words.push_back(std::move(word));
    }
    if (words.empty()) {
        error = MCIERR_UNRECOGNIZED_COMMAND;
        return false;
    }
    // The device name is required for each verb, which is why closing everything is written "close
    // all".
    if (words.size() < 2) {
        error = MCIERR_MISSING_DEVICE_NAME;
        return false;
    }
    command.Verb = words[0];
    command.Device = words[1];
    command.Words.assign(words.begin() + 2, words.end());
    error = 0;
    return true;
}

uint32_t mciSendString(const char* command, char* reply, uint32_t replySize, HWND)
{
    // Emptied first, so a command that fails early or has no answer leaves an empty string and not
    // old contents.
    if (reply && replySize > 0)
        reply[0] = '\0';
    uint32_t error = 0;
    TMciCommand parsed;
    if (!command)
        error = MCIERR_UNRECOGNIZED_COMMAND;
    else if (ParseMciCommand(command, parsed, error))
        error = Execute(parsed, reply, replySize);
    // Reached on failure as well, so the trace also holds commands that couldn't be parsed.
    Trace(command ? command : "", error);
    return error;
}

// Returns whether the number is known, even without a buffer. A text too long for the buffer is
// cut and still counts as found: a size of 10 gives 9 characters and the terminator. An unknown
// number empties the buffer.
bool mciGetErrorString(uint32_t error, char* buffer, uint32_t size)
{
    for (const TErrorText& e : kErrorTexts)
        if (e.Number == error) {
            if (buffer && size > 0) {
                const size_t n = std::min<size_t>(std::strlen(e.Text), size - 1);
                std::memcpy(buffer, e.Text, n);
                buffer[n] = '\0';
            }
            return true;
        }
    if (buffer && size > 0)
        buffer[0] = '\0';
    return false;
}

// Takes effect the next time a device's video goes from off to on.
void MciSetVideoSource(const AnsiString& source)
{
    VideoSource() = source;
}

AnsiString MciVideoSource()
{
    return VideoSource();
}

// Destroying the devices stops their cameras and timers and deletes the windows they own; windows
// set by the caller only lose the filter.
void MciCloseAll()
{
    Devices().clear();
}

} // namespace kym
