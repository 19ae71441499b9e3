// The network's weight set: decoded from the compiled-in base64 text, the 616 tensors in the order of
// TensorLayout.h, each layer's weights followed by its bias; and the module-wide cache that lets every
// network share one decoded set.

#include "../MaskNetwork.h"
#include "Base64.h"
#include "TensorLayout.h"
#include "WeightText.h"

#include <atomic>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace
{
// The per-layer value counts that the setters copy must be the counts the weight text holds.
template <typename Layer>
constexpr bool layerMatches (int tensor)
{
    return TensorLayout::valueCount (tensor) == Layer::weightCount
           && TensorLayout::valueCount (tensor + 1) == Layer::biasCount;
}

static_assert (layerMatches<decltype (MaskNetworkWeights::layerA)> (0));
static_assert (layerMatches<decltype (MaskNetworkWeights::layerB)> (2));
static_assert (layerMatches<decltype (MaskNetworkWeights::layerC)> (4));
static_assert (layerMatches<decltype (MaskNetworkWeights::layerD)> (6));
static_assert (layerMatches<decltype (MaskNetworkWeights::layerE)> (8));
static_assert (layerMatches<decltype (MaskNetworkWeights::layerF)> (10));
static_assert (layerMatches<decltype (MaskNetworkWeights::denseG)> (12));
static_assert (layerMatches<decltype (MaskNetworkWeights::denseH)> (14));
static_assert (layerMatches<decltype (ResidualBlockParameters::Branch::input)> (16));
static_assert (layerMatches<decltype (ResidualBlockParameters::Branch::temporal)> (18));
static_assert (layerMatches<decltype (ResidualBlockParameters::merge)> (16 + 48));
static_assert (TensorLayout::numBlocks == MaskNetworkWeights::numBlocks
               && ResidualBlockParameters::numBranches == TensorLayout::branchesPerBlock);

// The layers of the networks refer to their parameters of these shapes.
static_assert (std::is_same_v<decltype (MaskNetwork::layerA)::Core::Parameters, decltype (MaskNetworkWeights::layerA)>);
static_assert (std::is_same_v<decltype (MaskNetwork::layerF)::Core::Parameters, decltype (MaskNetworkWeights::layerF)>);
static_assert (std::is_same_v<decltype (MaskNetwork::denseG)::Parameters, decltype (MaskNetworkWeights::denseG)>);
static_assert (std::is_same_v<decltype (MaskNetwork::denseH)::Parameters, decltype (MaskNetworkWeights::denseH)>);

void decodeTensor (int tensor, std::vector<float>& values)
{
    std::string text;
    const char* const* pieces = WeightText::tensorPieces (tensor);
    const int count = WeightText::tensorPieceCount (tensor);
    for (int p = 0; p < count; ++p)
        text.append (pieces[p]);

    decodeBase64Floats (text, values);
}

// One load step pair: the layer's weights, then its bias. The bias values are released before the
// weight values.
template <typename SetWeights, typename SetBias>
void loadPair (int& tensor, SetWeights&& setWeights, SetBias&& setBias)
{
    std::vector<float> weightValues;
    decodeTensor (tensor++, weightValues);
    setWeights (weightValues.data());

    std::vector<float> biasValues;
    decodeTensor (tensor++, biasValues);
    setBias (biasValues.data());
}

template <typename Parameters>
void loadConv (int& tensor, Parameters& parameters)
{
    loadPair (
        tensor,
        [&] (const float* w) { parameters.setWeights (w); },
        [&] (const float* b) { parameters.setBias (b); });
}

void loadBlock (int& tensor, ResidualBlockParameters& block)
{
    for (int branch = 0; branch < ResidualBlockParameters::numBranches; ++branch)
    {
        for (int layer = 0; layer < 2; ++layer)
        {
            loadPair (
                tensor,
                [&] (const float* w) { block.setWeights (w, branch, layer); },
                [&] (const float* b) { block.setBias (b, branch, layer); });
        }
    }

    loadPair (
        tensor, [&] (const float* w) { block.setWeights (w, 0, 2); }, [&] (const float* b) { block.setBias (b, 0, 2); });
}

std::atomic<long> liveWeightSets { 0 };
std::atomic<bool> decodeFailureSimulated { false };
} // namespace

MaskNetworkWeights::LiveCounter::LiveCounter() noexcept { ++liveWeightSets; }
MaskNetworkWeights::LiveCounter::LiveCounter (const LiveCounter&) noexcept { ++liveWeightSets; }
MaskNetworkWeights::LiveCounter::~LiveCounter() { --liveWeightSets; }

long MaskNetworkWeights::liveCount() noexcept { return liveWeightSets.load(); }

void MaskNetworkWeights::simulateDecodeFailure (bool shouldFail) noexcept { decodeFailureSimulated = shouldFail; }

std::shared_ptr<const MaskNetworkWeights> MaskNetworkWeights::decodeCompiledIn()
{
    // Not make_shared: the set's storage goes with its last holder, not with the cache's weak reference.
    std::shared_ptr<MaskNetworkWeights> set (new MaskNetworkWeights());

    int tensor = 0;
    loadConv (tensor, set->layerA);
    loadConv (tensor, set->layerB);
    loadConv (tensor, set->layerC);
    loadConv (tensor, set->layerD);
    loadConv (tensor, set->layerE);
    loadConv (tensor, set->layerF);
    loadConv (tensor, set->denseG);
    loadConv (tensor, set->denseH);

    for (auto& block : set->blocks)
        loadBlock (tensor, block);

    return set;
}

std::shared_ptr<const MaskNetworkWeights> MaskNetworkWeights::shared()
{
    static std::mutex mutex;
    static std::weak_ptr<const MaskNetworkWeights> cache;

    // Held while decoding: a caller on another thread waits for the set rather than decoding its own.
    const std::lock_guard<std::mutex> lock (mutex);

    if (auto existing = cache.lock())
        return existing;

    if (decodeFailureSimulated)
        throw std::bad_alloc();

    auto set = decodeCompiledIn();
    cache = set;
    return set;
}
