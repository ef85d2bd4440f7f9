// Builds the spelling dictionary (maindict.dic and maindict.idx) from a word list, one word a
// line: words of 2 to 39 letters A-Z (others are left out), upper-cased, unique, in byte order.
// Blocks hold the words of one four-letter key (a two- or three-letter word is its own key);
// each word starts with a prefix byte (letters shared with the previous word, at most 15), and a
// block's first word shares no more with its key than with the word before it, so it decodes
// the same whether a reader starts at the block or runs on from the block before.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <set>
#include <string>
#include <vector>

namespace {

size_t Common(const std::string& a, const std::string& b)
{
    size_t n = 0;
    while (n < a.size() && n < b.size() && a[n] == b[n])
        ++n;
    return n;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::cerr << "usage: mkspelldict WORDLIST OUT.dic OUT.idx\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "mkspelldict: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::set<std::string> words;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.size() < 2 || line.size() > 39)
            continue;
        bool ok = true;
        for (char& c : line) {
            if (!std::isalpha(static_cast<unsigned char>(c)) || static_cast<unsigned char>(c) > 127) {
                ok = false;
                break;
            }
            c = char(std::toupper(static_cast<unsigned char>(c)));
        }
        if (ok)
            words.insert(line);
    }
    // Header: no string groups, just the closing 0 word.
    std::string dic(2, '\0');
    std::string idx;
    std::string prev, key;
    for (const std::string& w : words) {
        const std::string k = w.substr(0, std::min<size_t>(4, w.size()));
        size_t prefix = std::min<size_t>(15, Common(prev, w));
        if (k != key) {
            key = k;
            prefix = std::min(prefix, Common(key, w));
            if (idx.size() / 8 >= 65535) {
                std::cerr << "mkspelldict: too many blocks\n";
                return 1;
            }
            char rec[8] = {};
            std::copy(k.begin(), k.end(), rec);
            const uint32_t pos = uint32_t(dic.size());
            for (int i = 0; i < 4; ++i)
                rec[4 + i] = char((pos >> (8 * i)) & 0xFF);
            idx.append(rec, 8);
        }
        dic.push_back(char(prefix));
        dic.append(w, prefix);
        prev = w;
    }
    std::ofstream(argv[2], std::ios::binary) << dic;
    std::ofstream(argv[3], std::ios::binary) << idx;
    std::cout << "mkspelldict: " << words.size() << " words, " << idx.size() / 8 << " blocks\n";
    return 0;
}
