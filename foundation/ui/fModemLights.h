// The modem lights: a row of nine lamps (CD OH RD TD TR MR CS RS AA) and a three-digit
// "SPEED" read-out, as on the front of an external modem. The remote link notes sends,
// receives and connections from any thread; the GUI thread's UpdateLights takes those notes,
// reads the serial port's lines and queues, and redraws only what changed.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

#include <QImage>
#include <QWidget>

#include "platform/rtl/types.h"

namespace kym {

// Lamp bits (bit n is lamp n from the right); 0x200 is RING, compared but never drawn.
enum : uint32_t {
    mlAA = 0x001, mlRS = 0x002, mlCS = 0x004, mlMR = 0x008, mlTR = 0x010,
    mlTD = 0x020, mlRD = 0x040, mlOH = 0x080, mlCD = 0x100, mlRing = 0x200,
};

// What the read-out shows for a speed: three places ('0'..'9', 'T', 'C', 'P' or ' ' unlit)
// and the decimal point.
struct TSpeedReadout {
    char Digits[3] = {' ', ' ', ' '};
    bool Point = false;
    bool operator==(const TSpeedReadout&) const = default;
};
TSpeedReadout SpeedReadout(uint32_t speed);

// The smooth stretch of the panel picture: Qt's smooth scaling; a test may put its own.
using TStretchSmooth = std::function<QImage(const QImage& source, int width, int height)>;
extern TStretchSmooth StretchSmoothHook;

class TfrmModemLights : public QWidget {
public:
    static constexpr int kPanelWidth = 270;
    static constexpr int kPanelHeight = 64;

    explicit TfrmModemLights(QWidget* parent = nullptr);

    // Any thread.
    void NoteReceive();
    void NoteSend();
    void NoteConnected(const AnsiString& name);
    void NoteDisconnected();

    // GUI thread.
    void SetLightState(uint32_t bits);
    void UpdateLights();
    void RepaintLights();

    int CommHandle = -1;    // the open serial port, -1 none
    bool OffHook = false;
    uint32_t LightState = 0;
    uint32_t ShownLights = 0;
    uint32_t ShownSpeed = 0;
    // How often the panel was redrawn (lamps or read-out changed).
    int DrawCount = 0;
    const QImage& Picture() const { return FPicture; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void DrawLamps(uint32_t bits);
    void DrawSpeed(uint32_t speed);

    std::mutex FLock;
    uint32_t FPendingLights = 0;
    AnsiString FConnectionName;
    QImage FPicture;
};

} // namespace kym
