// Builds a MaskNetwork: constructs every layer, then loads the 616 weight tensors from the compiled-in
// base64 text, in the order of TensorLayout.h, each layer's weights followed by its bias.

#include "../MaskNetwork.h"
#include "Base64.h"
#include "TensorLayout.h"
#include "WeightText.h"

#include <string>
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

static_assert (layerMatches<decltype (MaskNetwork::layerA)::Core> (0));
static_assert (layerMatches<decltype (MaskNetwork::layerB)::Core> (2));
static_assert (layerMatches<decltype (MaskNetwork::layerC)::Core> (4));
static_assert (layerMatches<decltype (MaskNetwork::layerD)::Core> (6));
static_assert (layerMatches<decltype (MaskNetwork::layerE)::Core> (8));
static_assert (layerMatches<decltype (MaskNetwork::layerF)::Core> (10));
static_assert (layerMatches<decltype (MaskNetwork::denseG)> (12));
static_assert (layerMatches<decltype (MaskNetwork::denseH)> (14));
static_assert (layerMatches<decltype (BlockBranch<1>::input)> (16));
static_assert (layerMatches<decltype (BlockBranch<1>::temporal)> (18));
static_assert (layerMatches<decltype (ResidualBlock<1>::merge)> (16 + 48));
static_assert (TensorLayout::numBlocks == 12 && ResidualBlock<1>::numBranches == TensorLayout::branchesPerBlock);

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

template <typename Conv>
void loadConv (int& tensor, Conv& conv)
{
    loadPair (
        tensor, [&] (const float* w) { conv.setWeights (w); }, [&] (const float* b) { conv.setBias (b); });
}

template <typename Block>
void loadBlock (int& tensor, Block& block)
{
    for (int branch = 0; branch < Block::numBranches; ++branch)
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
} // namespace

MaskNetwork::MaskNetwork()
{
    int tensor = 0;

    loadConv (tensor, layerA.conv);
    loadConv (tensor, layerB.conv);
    loadConv (tensor, layerC.conv);
    loadConv (tensor, layerD.conv);
    loadConv (tensor, layerE.conv);
    loadConv (tensor, layerF.conv);
    loadConv (tensor, denseG);
    loadConv (tensor, denseH);

    loadBlock (tensor, block0);
    loadBlock (tensor, block1);
    loadBlock (tensor, block2);
    loadBlock (tensor, block3);
    loadBlock (tensor, block4);
    loadBlock (tensor, block5);
    loadBlock (tensor, block6);
    loadBlock (tensor, block7);
    loadBlock (tensor, block8);
    loadBlock (tensor, block9);
    loadBlock (tensor, block10);
    loadBlock (tensor, block11);
}
