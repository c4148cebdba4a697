#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <thread>
#include <vector>

namespace sorvi {

// Runs work(begin, end) over [0, count) in a few contiguous slices, each on
// its own thread when there is enough to do (at least itemsPerThread items a
// thread).
template <typename Work> void inSlices(size_t count, Work&& work, size_t itemsPerThread = 512)
{
    constexpr size_t MaxThreads = 4;
    const size_t hardware = std::max<size_t>(1, std::thread::hardware_concurrency());
    const size_t threads = std::min({MaxThreads, hardware, count / std::max<size_t>(1, itemsPerThread)});
    if (threads <= 1) {
        work(size_t(0), count);
        return;
    }
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    const size_t slice = (count + threads - 1) / threads;
    for (size_t t = 1; t < threads; ++t) {
        const size_t begin = std::min(count, t * slice);
        const size_t end = std::min(count, begin + slice);
        workers.emplace_back([&work, begin, end] { work(begin, end); });
    }
    work(size_t(0), std::min(count, slice));
    for (auto& worker : workers)
        worker.join();
}

// Reserves room for count items in an empty container (std::vector or
// QList) and writes the block's bytes once, from a few threads, before
// anything is made in it. A new process's large blocks are fresh pages, and
// on some machines (virtual ones above all) the first write to each page
// costs far more than the bytes: tens of milliseconds for a few megabytes
// from one thread.
template <typename Container> void reserveWritten(Container& empty, size_t count)
{
    using Item = typename Container::value_type;
    constexpr size_t Page = 4096;
    constexpr size_t PagesPerThread = 128;
    empty.reserve(decltype(empty.size())(count));
    if (count == 0 || !empty.empty())
        return;
    auto* const block = reinterpret_cast<unsigned char*>(empty.data());
    const size_t bytes = count * sizeof(Item);
    inSlices((bytes + Page - 1) / Page,
        [block, bytes](size_t begin, size_t end) {
            const size_t from = begin * Page;
            std::memset(block + from, 0, std::min(bytes, end * Page) - from);
        },
        PagesPerThread);
}

} // namespace sorvi
