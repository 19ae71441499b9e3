// Mask network figures: time of one forward pass (median and p99, single thread) beside the time it
// takes this machine merely to read the network's 12.36 MB of weights once; the paired pass of two
// networks (both channels of unlinked stereo) over one network's forward; the time to decode the
// weight set from the compiled-in text and to build a network on a set that is already decoded.
// Prints figures and ratios; asserts nothing.
#include "network/MaskNetwork.h"
#include "network/PairedProduct.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

double secondsSince (Clock::time_point start) { return std::chrono::duration<double> (Clock::now() - start).count(); }

volatile std::uint64_t sink;

// Best read rate, in bytes per second, of summing a buffer of `bytes` (64-bit words) `passes` times.
double readBandwidth (size_t bytes, int passes)
{
    std::vector<std::uint64_t> buffer (bytes / sizeof (std::uint64_t));
    for (size_t i = 0; i < buffer.size(); ++i)
        buffer[i] = i * 0x9E3779B97F4A7C15ull;

    double best = 0.0;
    for (int p = 0; p < passes; ++p)
    {
        const auto start = Clock::now();
        std::uint64_t sum = 0;
        for (const std::uint64_t w : buffer)
            sum += w;
        const double t = secondsSince (start);
        sink = sum;
        best = std::max (best, static_cast<double> (buffer.size() * sizeof (std::uint64_t)) / t);
    }
    return best;
}

double percentile (std::vector<double> v, double q)
{
    std::sort (v.begin(), v.end());
    const size_t index = std::min (v.size() - 1, static_cast<size_t> (q * static_cast<double> (v.size() - 1) + 0.5));
    return v[index];
}

std::vector<double> timeForward (std::vector<MaskNetwork*> nets, const std::vector<std::vector<float>>& frames, int count)
{
    std::vector<double> times;
    times.reserve (static_cast<size_t> (count));
    float total = 0.0f;
    for (int n = 0; n < count; ++n)
    {
        MaskNetwork& net = *nets[static_cast<size_t> (n) % nets.size()];
        const auto& x = frames[static_cast<size_t> (n) % frames.size()];
        const auto start = Clock::now();
        net.forward (x.data());
        times.push_back (secondsSince (start));
        total += net.output[static_cast<size_t> (n) % 256];
    }
    sink = static_cast<std::uint64_t> (total);
    return times;
}
} // namespace

int main()
{
    constexpr double weightBytes = 3089896.0 * 4.0;  // 12,359,584
    constexpr double targetForward = 1.5e-3, targetBuild = 60e-3;

    std::printf ("Mask network benchmark (single thread)\n\n");

    // Memory: a buffer far larger than the caches, and one of the weights' size (cache-resident).
    const double dram = readBandwidth (size_t (768) << 20, 4);
    const double hot = readBandwidth (static_cast<size_t> (weightBytes), 40);
    const double bound = weightBytes / dram;
    std::printf ("read bandwidth, 768 MiB buffer:       %8.2f GB/s\n", dram / 1e9);
    std::printf ("read bandwidth, 12.36 MB buffer (hot): %7.2f GB/s\n", hot / 1e9);
    std::printf ("bound: reading 12.36 MB of weights at memory bandwidth: %.3f ms (from cache: %.3f ms)\n\n",
                 bound * 1e3, weightBytes / hot * 1e3);

    // Decode, and build.
    std::vector<double> decodeTimes;
    for (int n = 0; n < 7; ++n)
    {
        const auto start = Clock::now();
        const auto set = MaskNetworkWeights::decodeCompiledIn();
        decodeTimes.push_back (secondsSince (start));
    }
    const double decodeMedian = percentile (decodeTimes, 0.5);
    std::printf ("decode the weight set, median of %zu: %.2f ms  (min %.2f, max %.2f)\n", decodeTimes.size(),
                 decodeMedian * 1e3, *std::min_element (decodeTimes.begin(), decodeTimes.end()) * 1e3,
                 *std::max_element (decodeTimes.begin(), decodeTimes.end()) * 1e3);
    std::printf ("  ratio to the 60 ms target: %.2f\n", decodeMedian / targetBuild);

    std::vector<double> buildTimes;
    std::vector<std::unique_ptr<MaskNetwork>> nets;
    const auto shared = MaskNetworkWeights::shared();
    for (int n = 0; n < 7; ++n)
    {
        const auto start = Clock::now();
        auto net = std::make_unique<MaskNetwork>();
        net->reset();
        buildTimes.push_back (secondsSince (start));
        if (nets.size() < 3)
            nets.push_back (std::move (net));
    }
    std::printf ("build one network on the decoded set (construct + reset), median of %zu: %.3f ms\n\n",
                 buildTimes.size(), percentile (buildTimes, 0.5) * 1e3);

    // Forward.
    std::mt19937 rng (1);
    std::uniform_real_distribution<float> dist (0.0f, 1.3f);
    std::vector<std::vector<float>> frames (64, std::vector<float> (256));
    for (auto& f : frames)
        for (auto& v : f)
            v = dist (rng);

    constexpr int count = 3000;
    timeForward ({ nets[0].get() }, frames, 100);  // warm up
    const auto one = timeForward ({ nets[0].get() }, frames, count);
    const auto two = timeForward ({ nets[0].get(), nets[1].get() }, frames, count);

    const auto report = [&] (const char* what, const std::vector<double>& t) {
        const double median = percentile (t, 0.5), p99 = percentile (t, 0.99);
        std::printf ("%s over %d frames: median %.3f ms, p99 %.3f ms\n", what, count, median * 1e3, p99 * 1e3);
        std::printf ("  median / memory bound: %.2f   p99 / memory bound: %.2f   median / 1.5 ms target: %.2f\n",
                     median / bound, p99 / bound, median / targetForward);
    };
    // The paired pass and one network's forward, alternating frame by frame, so that both see the same
    // load on a shared machine and start from the same cache state: each follows a whole pass of the
    // other over the same weights, and which of the two goes first changes every frame.
    std::vector<double> paired, single;
    paired.reserve (static_cast<size_t> (count));
    single.reserve (static_cast<size_t> (count));
    float total = 0.0f;
    for (int n = 0; n < count; ++n)
    {
        const auto& x = frames[static_cast<size_t> (n) % frames.size()];
        const auto& y = frames[static_cast<size_t> (n + 17) % frames.size()];
        const auto timePaired = [&] {
            const auto start = Clock::now();
            MaskNetwork::forwardPair (*nets[0], *nets[1], x.data(), y.data());
            paired.push_back (secondsSince (start));
        };
        const auto timeSingle = [&] {
            const auto start = Clock::now();
            nets[2]->forward (x.data());
            single.push_back (secondsSince (start));
        };
        if (n % 2 == 0)
        {
            timePaired();
            timeSingle();
        }
        else
        {
            timeSingle();
            timePaired();
        }
        total += nets[0]->output[static_cast<size_t> (n) % 256] + nets[1]->output[static_cast<size_t> (n) % 256]
                 + nets[2]->output[static_cast<size_t> (n) % 256];
    }
    sink = static_cast<std::uint64_t> (total);

    report ("forward, one network", one);
    report ("forward, two networks alternating", two);
    report ("paired pass, both channels", paired);
    report ("forward, one network, alternating with the paired pass", single);
    std::printf ("\nboth channels of one hop over one network's forward (medians; paired products: %s):\n",
                 PairedProduct::available() ? "both vectors in one AVX register" : "column blocks, two products");
    std::printf ("  paired pass, measured alternately: %.2f (target <= 1.2)\n",
                 percentile (paired, 0.5) / percentile (single, 0.5));
    std::printf ("  two forwards, networks alternating: %.2f\n", 2.0 * percentile (two, 0.5) / percentile (one, 0.5));
    return 0;
}
