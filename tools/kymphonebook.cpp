// kymphonebook: the address book from the command line.
//   kymphonebook read FILE | read-old FILE | write FILE | open --root DIR [--close]
// Prints one line per entry, "entry<TAB>flags<TAB>name<TAB>phone<TAB>tcp<TAB>notes<TAB>site"
// (flags in decimal, texts and the site text as lower-case hex), then
// "end<TAB>ok|foreign|damaged|missing". "write" reads such lines from stdin and writes them in
// order. Exit 0 on success (a damaged book too), else non-zero with nothing written.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "platform/sys/files.h"
#include "remote/uPhoneEntry.h"

using namespace kym;

namespace {

// Two digits per byte, high half first, so the result is twice as long as the input and an empty
// text gives an empty field.
std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // The bytes are taken as unsigned because a plain char may be negative from 0x80 up, and its
    // shifted value would then index before the table. Byte 0xE9 gives 14 and 9, so "e9".
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Reverses Hex, and takes capital digits too. On an odd length out is left as it was; on a bad
// digit it holds the bytes decoded so far, so callers must use it only after true.
bool Unhex(const std::string& s, std::string& out)
{
    if (s.size() % 2 != 0)
        return false;
    out.clear();
    for (size_t i = 0; i < s.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9')
                return c - '0';
            if (c >= 'a' && c <= 'f')
                return c - 'a' + 10;
            if (c >= 'A' && c <= 'F')
                return c - 'A' + 10;
            return -1;
        };
        const int hi = nibble(s[i]), lo = nibble(s[i + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += char(hi * 16 + lo);
    }
    return true;
}

// The texts go out as hex so that a tab or line break inside one cannot split the line that
// "write" later reads back.
void Print(const TPhoneEntry& e)
{
    std::printf("entry\t%u\t%s\t%s\t%s\t%s\t%s\n", e.EntryFlags, Hex(e.DisplayName).c_str(), Hex(e.PhoneNumber).c_str(),
                Hex(e.TCPAddress).c_str(), Hex(e.Notes).c_str(), Hex(e.SiteText()).c_str());
}

// Gives one field more than there are tabs, keeping empty ones: "a\t\tb" gives "a", "" and "b",
// and an empty line gives one empty field.
std::vector<std::string> Split(const std::string& line)
{
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
        if (tab == std::string::npos)
            return fields;
        start = tab + 1;
    }
}

int Usage()
{
    std::fprintf(stderr, "usage: kymphonebook read FILE | read-old FILE | write FILE | open --root DIR [--close]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return Usage();
    const std::string command = argv[1];
    if (command == "read" || command == "read-old") {
        AnsiString bytes;
        if (!ReadFileToString(argv[2], bytes)) {
            std::printf("end\tmissing\n");
            return 1;
        }
        std::vector<TPhoneEntry> entries;
        TPhoneBookState state = TPhoneBookState::Ok;
        // ReadOldPhoneList returns entries but no state, so "read-old" ends with the name of the
        // initial Ok.
        if (command == "read")
            state = ReadPhoneBook(bytes, entries);
        else
            entries = ReadOldPhoneList(bytes);
        for (const TPhoneEntry& e : entries)
            Print(e);
        std::printf("end\t%s\n", PhoneBookStateName(state));
        return 0;
    }
    if (command == "write") {
        std::vector<TPhoneEntry> entries;
        std::string line;
        while (std::getline(std::cin, line)) {
            // Skipping lines that begin with "end" lets the output of "read" be fed straight back
            // in.
            if (line.empty() || line.rfind("end", 0) == 0)
                continue;
            const std::vector<std::string> f = Split(line);
            TPhoneEntry e;
            char* endp = nullptr;
            // Six fields are enough: the seventh, the site text, is not read. Empty flags are
            // refused here because strtoul would turn them into 0 with endp at the terminator,
            // which passes the next check.
            if (f.size() < 6 || f[0] != "entry" || f[1].empty())
                return std::fprintf(stderr, "kymphonebook: bad line: %s\n", line.c_str()), 1;
            const unsigned long flags = std::strtoul(f[1].c_str(), &endp, 10);
            if (*endp != '\0' || flags > 0xFFFFFFFFul || !Unhex(f[2], e.DisplayName) || !Unhex(f[3], e.PhoneNumber)
                || !Unhex(f[4], e.TCPAddress) || !Unhex(f[5], e.Notes))
                return std::fprintf(stderr, "kymphonebook: bad line: %s\n", line.c_str()), 1;
            e.EntryFlags = uint32_t(flags);
            entries.push_back(std::move(e));
        }
        // Reached only when the whole input has parsed, so a bad line leaves the existing file
        // alone. Input without entries still writes a book.
        if (!WriteFileAtomic(argv[2], WritePhoneBook(entries))) {
            std::fprintf(stderr, "kymphonebook: cannot write %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    if (command == "open" && argc >= 4 && std::strcmp(argv[2], "--root") == 0) {
        const bool close = argc >= 5 && std::strcmp(argv[4], "--close") == 0;
        AnsiString root = argv[3];
        TPhoneBook book(root);
        const TPhoneBookState state = book.Open();
        for (const auto& e : book.Entries)
            Print(*e);
        std::printf("end\t%s\n", PhoneBookStateName(state));
        // The entries and the end line are already printed, so a failed close shows only on stderr
        // and in the exit code.
        if (close) {
            AnsiString error;
            if (!book.Close(error)) {
                std::fprintf(stderr, "kymphonebook: %s\n", error.c_str());
                return 1;
            }
        }
        return 0;
    }
    return Usage();
}
