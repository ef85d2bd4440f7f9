#!/usr/bin/env python3
"""Independent reader of the spelling dictionary: decodes every block of maindict.dic from the
index and compares the words, in order, with the word list they were built from."""
import struct
import sys


def main(word_list, dic_path, idx_path):
    dic = open(dic_path, 'rb').read()
    idx = open(idx_path, 'rb').read()
    assert len(idx) % 8 == 0 and len(idx) // 8 <= 65535, 'index size'
    groups, k = [], 0
    while True:
        (w,) = struct.unpack_from('<H', dic, 2 * k)
        if w == 0:
            break
        groups.append((w >> 8, w & 0xFF))
        k += 1
        assert k <= 8, 'header without its 0 word'
    table = 2 * (k + 1)
    offsets, size = [], 0
    for n, (_, count) in enumerate(groups):
        offsets.append(size)
        size += (n + 2) * count

    def decode(pos, end, prev):
        words, cur = [], None
        while pos < end:
            b = dic[pos]
            if b <= 0x0F:
                if cur is not None:
                    words.append(cur)
                    prev = cur
                cur = prev[:b]
                assert b <= len(prev), 'prefix longer than the previous word'
            elif 0x41 <= b <= 0x5A:
                cur += chr(b)
            else:
                for n, (first, count) in enumerate(groups):
                    if first <= b < first + count:
                        at = table + offsets[n] + (b - first) * (n + 2)
                        cur += dic[at:at + n + 2].decode('ascii')
            pos += 1
        if cur is not None:
            words.append(cur)
        return words

    records = [(idx[r:r + 4].rstrip(b'\0').decode('ascii'), struct.unpack_from('<i', idx, r + 4)[0])
               for r in range(0, len(idx), 8)]
    assert [k for k, _ in records] == sorted(k for k, _ in records), 'index not sorted'
    got, prev_word = [], ''
    for n, (key, pos) in enumerate(records):
        end = records[n + 1][1] if n + 1 < len(records) else len(dic)
        block = decode(pos, end, key)
        # The first word reads the same from the previous block's last word.
        if got:
            assert decode(pos, end, got[-1])[0] == block[0], 'block start differs: ' + key
        assert all(w[:4] == key for w in block), 'word outside its block: ' + key
        got += block
    want = set()
    for line in open(word_list, encoding='utf-8', errors='replace'):
        w = line.strip()
        if 2 <= len(w) <= 39 and w.isascii() and w.isalpha():
            want.add(w.upper())
    want = sorted(want, key=lambda s: s.encode())
    assert got == want, 'words differ: %d decoded, %d expected' % (len(got), len(want))
    print('%d words in %d blocks decoded' % (len(got), len(records)))


if __name__ == '__main__':
    main(*sys.argv[1:4])
