/*
 * Draws a modem front panel into an off-screen picture and keeps it in step with the link and the
 * serial port. The Note methods only change a pending mask and the connection name under FLock;
 * nothing shows until the GUI thread calls UpdateLights. That call merges the notes with the
 * port's state, compares the result with what is on display and redraws the lamps or the read-out
 * into FPicture if they differ. paintEvent then copies the picture, stretching it when the widget
 * has another size.
 */
#include "foundation/ui/fModemLights.h"

#include <QPainter>

#include "platform/sys/serial.h"

namespace kym {

TStretchSmooth StretchSmoothHook = [](const QImage& source, int width, int height) {
    return source.scaled(width, height, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
};

namespace {

constexpr int kLampY = 42;
constexpr int kLampSize = 16;
constexpr int kDigitY = 28;
constexpr int kDigitX[3] = {8, 26, 52};
constexpr int kDigitWidth = 17;
constexpr int kDigitHeight = 31;
const QColor kLampOn(0x30, 0xFF, 0x30);
const QColor kLampOff(0x20, 0x40, 0x20);
const QColor kDigitOn(0xFF, 0x40, 0x20);
const QColor kDigitOff(0x40, 0x10, 0x08);
// Index n belongs to bit n of the lamp mask. Positions run from right to left, x = 248 - 22 * n,
// so AA is at 248 and CD at 72.
const char* const kLampNames[9] = {"AA", "RS", "CS", "MR", "TR", "TD", "RD", "OH", "CD"};

} // namespace

// Shows thousands with one decimal from 10000 up: 14400 gives 1, 4, 4 with the point, read as
// 14.4. Below that the places are hundreds and the point is off: 9600 gives 96 and 300 a lone 3 in
// the middle place. Speeds under 100 leave all places dark, except 1, which UpdateLights uses for
// a connection without a port speed.
TSpeedReadout SpeedReadout(uint32_t speed)
{
    TSpeedReadout r;
    auto digit = [](uint32_t v) { return char('0' + v % 10); };
    if (speed == 1) {
        r.Digits[0] = 'T', r.Digits[1] = 'C', r.Digits[2] = 'P';
    } else if (speed >= 100000) {
        // Three places end at 99.9, so 115200 shows as that.
        r.Digits[0] = r.Digits[1] = r.Digits[2] = '9';
        r.Point = true;
    } else if (speed > 9999) {
        r.Digits[0] = digit(speed / 10000), r.Digits[1] = digit(speed / 1000), r.Digits[2] = digit(speed / 100);
        r.Point = true;
    } else if (speed >= 1000) {
        r.Digits[0] = digit(speed / 1000), r.Digits[1] = digit(speed / 100);
    } else if (speed >= 100) {
        r.Digits[1] = digit(speed / 100);
    }
    return r;
}

TfrmModemLights::TfrmModemLights(QWidget* parent) : QWidget(parent)
{
    setObjectName("frmModemLights");
    setWindowFlags(windowFlags() | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    FPicture = QImage(kPanelWidth, kPanelHeight, QImage::Format_RGB32);
    FPicture.fill(QColor(0x18, 0x18, 0x18));
    QPainter p(&FPicture);
    p.setPen(QColor(0xC0, 0xC0, 0xC0));
    QFont small = p.font();
    small.setPixelSize(9);
    p.setFont(small);
    p.drawText(QRect(8, 4, 62, 20), Qt::AlignLeft | Qt::AlignVCenter, "SPEED");
    for (int n = 0; n < 9; ++n)
        p.drawText(QRect(248 - 22 * n - 3, 26, 22, 14), Qt::AlignCenter, kLampNames[n]);
    // DrawLamps and DrawSpeed open their own painters on this picture, and a paint device takes
    // only one at a time.
    p.end();
    // Zero matches the initial ShownLights and ShownSpeed, so the first comparison in UpdateLights
    // starts from what is really drawn.
    DrawLamps(0);
    DrawSpeed(0);
    resize(kPanelWidth, kPanelHeight);
}

void TfrmModemLights::NoteReceive()
{
    std::lock_guard lock(FLock);
    FPendingLights |= mlRD;
}

void TfrmModemLights::NoteSend()
{
    std::lock_guard lock(FLock);
    FPendingLights |= mlTD;
}

void TfrmModemLights::NoteConnected(const AnsiString& name)
{
    std::lock_guard lock(FLock);
    FPendingLights |= mlOH | mlCD;
    // UpdateLights takes a non-empty name as the sign of a connection, so an empty one would light
    // the lamps without showing TCP.
    FConnectionName = name;
}

void TfrmModemLights::NoteDisconnected()
{
    std::lock_guard lock(FLock);
    FPendingLights &= ~(mlOH | mlCD);
    FConnectionName.clear();
}

void TfrmModemLights::SetLightState(uint32_t bits)
{
    if (bits == LightState)
        return;
    LightState = bits;
    UpdateLights();
}

void TfrmModemLights::UpdateLights()
{
    uint32_t pending;
    bool connected;
    {
        std::lock_guard lock(FLock);
        pending = FPendingLights;
        connected = !FConnectionName.empty();
        // Send and receive notes count for one update, while OH and CD stay until
        // NoteDisconnected. Clearing under the same lock as the read keeps a note that arrives in
        // between from being lost.
        FPendingLights &= ~(mlTD | mlRD | mlRing);
    }
    // RS and TR are lit whatever the port reports.
    uint32_t bits = LightState | mlRS | mlTR | pending;
    uint32_t speed = connected ? 1 : 0;
    if (CommHandle != -1) {
        DCB dcb;
        // A readable port speed replaces the TCP marker.
        if (GetCommState(CommHandle, dcb))
            speed = dcb.BaudRate;
        uint32_t status = 0;
        if (GetCommModemStatus(CommHandle, status)) {
            if (status & MS_CTS_ON)
                bits |= mlCS;
            if (status & MS_DSR_ON)
                bits |= mlMR;
            if (status & MS_RING_ON)
                bits |= mlRing;
            if (status & MS_RLSD_ON)
                bits |= mlCD;
        }
        uint32_t in = 0, out = 0;
        if (GetCommQueues(CommHandle, in, out)) {
            if (in > 0)
                bits |= mlRD;
            if (out > 0) {
                bits |= mlTD;
            } else {
                if (LightState & mlTD)
                    LightState &= ~mlTD; // sending is done (no second update from here)
                // An empty output queue overrules a send note taken above, so with an open port TD
                // follows the queue.
                bits &= ~mlTD;
            }
        }
    }
    if (OffHook)
        bits |= mlOH;
    bool drawn = false;
    if (bits != ShownLights) {
        ShownLights = bits;
        DrawLamps(bits);
        drawn = true;
    }
    if (speed != ShownSpeed) {
        ShownSpeed = speed;
        DrawSpeed(speed);
        drawn = true;
    }
    if (drawn) {
        ++DrawCount;
        RepaintLights();
    }
}

void TfrmModemLights::DrawLamps(uint32_t bits)
{
    QPainter p(&FPicture);
    p.setRenderHint(QPainter::Antialiasing);
    for (int n = 0; n < 9; ++n) {
        const QRect lamp(248 - 22 * n, kLampY, kLampSize, kLampSize);
        // Wipes the old lamp first, since its smoothed edge would otherwise blend into the new
        // one.
        p.fillRect(lamp, QColor(0x18, 0x18, 0x18));
        p.setPen(Qt::black);
        p.setBrush((bits >> n) & 1 ? kLampOn : kLampOff);
        p.drawEllipse(lamp.adjusted(1, 1, -1, -1));
    }
}

void TfrmModemLights::DrawSpeed(uint32_t speed)
{
    const TSpeedReadout r = SpeedReadout(speed);
    QPainter p(&FPicture);
    QFont font = p.font();
    font.setPixelSize(26);
    font.setBold(true);
    p.setFont(font);
    for (int i = 0; i < 3; ++i) {
        const QRect place(kDigitX[i], kDigitY, kDigitWidth, kDigitHeight);
        p.fillRect(place, Qt::black);
        p.setPen(r.Digits[i] == ' ' ? kDigitOff : kDigitOn);
        // An unlit place shows a dim 8, like a segment display with all its segments off.
        p.drawText(place, Qt::AlignCenter, r.Digits[i] == ' ' ? QString("8") : QString(QChar(r.Digits[i])));
    }
    p.fillRect(QRect(44, 52, 6, 6), r.Point ? kDigitOn : kDigitOff);
}

void TfrmModemLights::RepaintLights()
{
    // Only schedules the paint; paintEvent runs later from the event loop.
    update();
}

void TfrmModemLights::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    if (width() == kPanelWidth && height() == kPanelHeight) {
        p.drawImage(0, 0, FPicture);
        return;
    }
    const QImage scaled = StretchSmoothHook(FPicture, width(), height());
    p.drawImage(0, 0, scaled);
}

} // namespace kym
