// Pixels of an X screen straight from its server: many frames a second, where a screenshot
// program takes a good part of one on a loaded machine. What the web page tests and the web
// entry's timing benchmark watch the screen with.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <xcb/xcb.h>

namespace kymtest {

class TXScreen {
public:
    explicit TXScreen(const std::string& display) : FX(xcb_connect(display.c_str(), nullptr)) {}
    ~TXScreen() { xcb_disconnect(FX); }
    TXScreen(const TXScreen&) = delete;
    TXScreen& operator=(const TXScreen&) = delete;

    // The rectangle of the root window as 0x00RRGGBB pixels, row by row (a 24-bit screen);
    // empty when it can't be read.
    std::vector<uint32_t> Grab(int x, int y, int width, int height)
    {
        std::vector<uint32_t> pixels;
        if (xcb_connection_has_error(FX) || width <= 0 || height <= 0)
            return pixels;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(FX)).data->root;
        xcb_get_image_reply_t* reply = xcb_get_image_reply(
            FX,
            xcb_get_image(FX, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), ~0u),
            nullptr);
        if (reply == nullptr)
            return pixels;
        const size_t count = size_t(width) * size_t(height);
        if (reply->depth == 24 && size_t(xcb_get_image_data_length(reply)) == count * 4) {
            pixels.resize(count);
            std::memcpy(pixels.data(), xcb_get_image_data(reply), count * 4);
            for (uint32_t& pixel : pixels)
                pixel &= 0xFFFFFF;
        }
        std::free(reply);
        return pixels;
    }

private:
    xcb_connection_t* FX;
};

} // namespace kymtest
