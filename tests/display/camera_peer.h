// A loopback motion-JPEG camera for the video stream tests: python3 answers each request with
// one multipart response whose parts (each with its Content-Length) are the given pictures in
// turn, and writes each request's first line to its log.
#pragma once

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/wait_for.h"
#include "tests/display/program_process_helpers.h"
#include "tests/foundation/dbtest_helpers.h"

namespace kym::cameratest {

// Arguments: the log, seconds between pictures, what each connection does in turn (the last
// one repeats): "flow" sends a picture every interval for as long as the connection stays,
// "hold" sends one and then nothing while keeping the connection, "close" sends one and
// closes; then the pictures' files.
constexpr const char* kCamera = R"PY(
import sys, socket, threading, time
log, interval, behaviours = sys.argv[1], float(sys.argv[2]), sys.argv[3].split(',')
pictures = [open(p, 'rb').read() for p in sys.argv[4:]]
srv = socket.socket(); srv.bind(('127.0.0.1', 0)); srv.listen(8)
lock = threading.Lock()
requests = 0
def serve(c):
    global requests
    try:
        request = b''
        while b'\r\n\r\n' not in request:
            got = c.recv(65536)
            if not got:
                return  # the display's check that the camera is there
            request += got
        with lock:
            behaviour = behaviours[min(requests, len(behaviours) - 1)]
            requests += 1
            with open(log, 'a') as f:
                f.write(request.split(b'\r\n')[0].decode() + '\n')
        c.sendall(b'HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n\r\n')
        n = 0
        while True:
            p = pictures[n % len(pictures)]
            c.sendall(b'--frame\r\nContent-Type: image/jpeg\r\nContent-Length: %d\r\n\r\n' % len(p) + p + b'\r\n')
            n += 1
            if behaviour == 'close':
                return
            if behaviour == 'hold':
                c.recv(1)  # until the display closes
                return
            time.sleep(interval)
    except OSError:
        pass
    finally:
        c.close()
with open(log + '.port', 'w') as f:
    f.write(str(srv.getsockname()[1]))
while True:
    c, _ = srv.accept()
    threading.Thread(target=serve, args=(c,), daemon=True).start()
)PY";

inline std::string FileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

class TCamera {
public:
    // Starts the camera with its files in `dir`; false when it did not come up.
    bool Start(program_test::TChildren& children, const std::string& dir, double interval, const std::string& behaviours,
               const std::vector<std::string>& pictures)
    {
        Log = dir + "camera-requests.log";
        const std::string script = dir + "camera.py";
        std::ofstream(script) << kCamera;
        std::vector<AnsiString> argv = {dbtest::kPython, script, Log, std::to_string(interval), behaviours};
        argv.insert(argv.end(), pictures.begin(), pictures.end());
        if (children.Start(argv) <= 0)
            return false;
        return kymtest::WaitFor([&] {
            std::ifstream in(Log + ".port");
            return bool(in >> Port);
        });
    }

    std::string Address() const { return "http://127.0.0.1:" + std::to_string(Port) + "/cam.mjpg"; }
    // The requests the camera was sent.
    int Requests() const { return program_test::Occurrences(FileText(Log), "GET /cam.mjpg"); }

    std::string Log;
    int Port = 0;
};

// A JPEG picture of one colour (an ImageMagick name) made with convert; its path, or empty.
inline std::string MakeJpeg(const std::string& path, const std::string& colour)
{
    return system(("convert -size 64x48 xc:" + colour + " " + path).c_str()) == 0 ? path : std::string();
}

} // namespace kym::cameratest
