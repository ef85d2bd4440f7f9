// The processes of the machine as /proc lists them (parent, name, resident size), and those of
// them that run below a given process: what the tests and the memory bench look at to see that a
// host program ends with the page or movie it served.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace kymtest {

struct TProcess {
    pid_t Parent = 0;
    std::string Name;
    long RssKb = 0;
};

inline std::map<pid_t, TProcess> Processes()
{
    std::map<pid_t, TProcess> all;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        // One line; read as a line, so a process that ends meanwhile reads as empty.
        std::string stat;
        std::getline(in, stat);
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size())
            continue;
        TProcess process;
        process.Parent = pid_t(std::atol(stat.c_str() + close + 4));
        process.Name = stat.substr(open + 1, close - open - 1);
        // Field 24 (rss, in pages), counted from the state after the name.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        for (int i = 3; i <= 24 && fields >> field; ++i)
            if (i == 24)
                process.RssKb = std::atol(field.c_str()) * (sysconf(_SC_PAGESIZE) / 1024);
        all[pid_t(std::atol(name.c_str()))] = process;
    }
    return all;
}

// The processes below `top` whose name `match` takes.
inline std::vector<pid_t> ProcessesBelow(const std::function<bool(const std::string&)>& match,
                                         pid_t top = getpid())
{
    std::map<pid_t, TProcess> all = Processes();
    std::vector<pid_t> found;
    for (const auto& [pid, process] : all) {
        if (!match(process.Name))
            continue;
        for (pid_t up = process.Parent; up > 1 && all.count(up); up = all[up].Parent)
            if (up == top) {
                found.push_back(pid);
                break;
            }
    }
    return found;
}

} // namespace kymtest
