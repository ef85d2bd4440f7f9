// A travel path from a page file through the path editor: two 16-bit little-endian numbers
// give the display size, the rest is the PATH text. The editor maps every point, takes
// clicks, drags and Backspace, and writes the path back; the text it writes must read back
// the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "editor/fGDIPath.h"

using namespace kym;

namespace {

// Three pixels on from a view position, which may be at the end of the int range.
int32_t Beside(int32_t v)
{
    return v > INT32_MAX - 3 ? v - 3 : v + 3;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const int32_t w = data[0] | (data[1] << 8), h = data[2] | (data[3] << 8);
    TPathEditor e(320, 240, w, h);
    e.SetOrigin(TPoint{w / 2, h / 2});
    e.SetBounds(TRect{0, 0, w, h});
    e.Path.SetText(std::string(reinterpret_cast<const char*>(data + 4), size - 4));
    for (int n = 0; n < e.Path.Count() && n < 1000; ++n)
        for (int k = 0; k < 3; ++k) {
            TPoint v = e.ToView(e.Path.GetPoint(n, k));
            (void)e.FromView(v);
        }
    e.LeftClick(TPoint{10, 10}, true);
    e.LeftClick(TPoint{20, 10}, false);
    if (e.Path.Count() > 0) {
        TPoint v = e.ToView(e.Path.GetPoint(0, 0));
        if (e.RightPress(v))
            e.DragTo(TPoint{Beside(v.X), Beside(v.Y)});
        e.EndDrag();
    }
    e.Backspace();
    e.Backspace();
    e.LeftClick(TPoint{30, 30}, true);
    const AnsiString text = e.Finish();
    TPath again;
    again.SetText(text);
    if (again.GetText() != text)
        abort();
    return 0;
}
