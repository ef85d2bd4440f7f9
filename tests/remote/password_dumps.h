// What the hex dumps of a log show of session passwords.
#pragma once

#include <regex>
#include <string>
#include <vector>

namespace kym::remotetest {

// The data bytes of every session-password packet (class 19) that a hex dump in the log shows,
// as hex pairs, as far as the dump's line goes. A log that hides passwords shows only "00".
inline std::vector<std::string> PasswordDataInDumps(const std::string& log)
{
    std::vector<std::string> data;
    const std::regex packet("46 12 53 97 13 00 00 00 ((?:[0-9A-F]{2} ){16})([0-9A-F ]*)");
    for (std::sregex_iterator m(log.begin(), log.end(), packet), end; m != end; ++m) {
        const std::string header = (*m)[1].str(); // number, length, complement, the CRCs
        const size_t length = std::stoul(header.substr(15, 2) + header.substr(12, 2), nullptr, 16);
        const std::string rest = (*m)[2].str();
        for (size_t at = 0, n = 0; at + 2 <= rest.size() && n + 24 < length; at += 3, ++n)
            data.push_back(rest.substr(at, 2));
    }
    return data;
}

// Whether the log dumps password packets and shows none of their data.
inline bool DumpsHidePasswords(const std::string& log)
{
    const std::vector<std::string> data = PasswordDataInDumps(log);
    if (data.empty())
        return false;
    for (const std::string& byte : data)
        if (byte != "00")
            return false;
    return true;
}

} // namespace kym::remotetest
