#pragma once

// Reads a recording FIFO empty, in chunks, as the pump would.
#include "export/ExportAudioTap.h"

#include <vector>

namespace prismel::test
{
struct Drained
{
    std::vector<float> left, right;
};

inline Drained drain (ExportAudioTap& tap, int chunk = 333)
{
    Drained d;
    std::vector<float> l (static_cast<size_t> (chunk)), r (static_cast<size_t> (chunk));
    for (;;)
    {
        const int k = tap.read (l.data(), r.data(), chunk);
        if (k <= 0)
            break;
        d.left.insert (d.left.end(), l.begin(), l.begin() + k);
        d.right.insert (d.right.end(), r.begin(), r.begin() + k);
    }
    return d;
}
} // namespace prismel::test
