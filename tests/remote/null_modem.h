// Two pseudo-terminal pairs joined like a null-modem cable, for the serial link's tests.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/sys/serial.h"

namespace kym {

// Two pseudo-terminal pairs whose masters a thread joins, so that writing to one slave is
// reading from the other, like a null-modem cable. The relay can be held to make writes pend.
struct TNullModem {
    TNullModem()
    {
        for (int i = 0; i < 2; ++i) {
            char name[128] = {};
            EXPECT_EQ(openpty(&Master[i], &Slave[i], name, nullptr, nullptr), 0);
            Name[i] = name;
            ::close(Slave[i]); // reopened by the port under test
            fcntl(Master[i], F_SETFL, fcntl(Master[i], F_GETFL) | O_NONBLOCK);
        }
        Relay = std::thread([this] { Run(); });
    }
    ~TNullModem()
    {
        Stop = true;
        Relay.join();
        for (int fd : Master)
            ::close(fd);
    }
    void Run()
    {
        char buf[4096];
        while (!Stop) {
            pollfd p[2] = {{Master[0], POLLIN, 0}, {Master[1], POLLIN, 0}};
            if (Hold) {
                usleep(5000);
                continue;
            }
            if (::poll(p, 2, 20) <= 0)
                continue;
            for (int i = 0; i < 2; ++i) {
                if (!(p[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(Master[i], buf, sizeof buf);
                for (ssize_t done = 0; n > 0 && done < n && !Stop;) {
                    const ssize_t w = ::write(Master[1 - i], buf + done, size_t(n - done));
                    if (w > 0)
                        done += w;
                    else
                        usleep(1000);
                }
            }
        }
    }
    // Opens side i by its device path.
    int Open(int i)
    {
        int fd = OpenSerialPort(Name[i]);
        EXPECT_GE(fd, 0) << Name[i];
        DCB dcb{};
        dcb.BaudRate = 115200;
        dcb.ByteSize = 8;
        SetCommState(fd, dcb);
        return fd;
    }
    int Master[2] = {-1, -1};
    int Slave[2] = {-1, -1};
    std::string Name[2];
    std::thread Relay;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Hold{false};
};

} // namespace kym
