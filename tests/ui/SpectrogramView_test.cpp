// The scrolling spectrogram: which bin each row shows, the colour of a magnitude, how frames are taken
// from the FIFO and scrolled in, the one-off vertical smoothing, the faded edges on screen, clearing, a
// view without area, and a snapshot of a synthetic spectrogram stretched over a display-sized view.
#include "ControlTestSupport.h"

#include "ui/SpectrogramView.h"

#include <cmath>
#include <limits>

using namespace controltest;

namespace
{
constexpr juce::uint32 firstColour = 0xff000004; // magma entry 0
constexpr juce::uint32 lastColour = 0xfffcfdbf;  // magma entry 255
constexpr juce::uint32 borderColour = 0xff505050;

// A magnitude whose natural log lies in the middle of the colour map's bin k (scale -12 .. -4).
float magnitudeForEntry (int k) { return std::exp (-12.0f + ((float) k + 0.5f) / 32.0f); }

std::vector<float> uniformFrame (float magnitude) { return std::vector<float> ((size_t) FrameFifo::frameLength, magnitude); }

std::string hex (juce::Colour c) { return c.toDisplayString (true).toStdString(); }

// A view reading its own 10-slot FIFO, sized like one spectrogram of the display.
struct ViewWithFifo
{
    explicit ViewWithFifo (int height, int width = SpectrogramComponent::imageWidth)
    {
        fifo.resize (10);
        view.fifo = &fifo;
        view.frame.resize ((size_t) FrameFifo::frameLength);
        view.setSize (width, height);
    }

    void push (const std::vector<float>& frame) { ASSERT_TRUE (fifo.push (frame.data())); }

    // Pushes and draws any number of frames, nine at a time (what the FIFO holds).
    void draw (const std::vector<float>& frame, int count)
    {
        while (count > 0)
        {
            const auto batch = std::min (count, 9);
            for (int i = 0; i < batch; ++i)
                push (frame);
            ASSERT_TRUE (view.pullFrames());
            count -= batch;
        }
    }

    juce::Colour columnPixel (int x, int y) const { return view.getColumnImage()->getPixelAt (x, y); }

    FrameFifo fifo;
    SpectrogramComponent view;
};

juce::Image paintOpaque (juce::Component& c)
{
    juce::Image image (juce::Image::ARGB, c.getWidth(), c.getHeight(), true);
    juce::Graphics g (image);
    c.paintEntireComponent (g, true);
    return image;
}
} // namespace

TEST (SpectrogramView, RowsShowTheBinsOfThePowerLawScale)
{
    // Row i shows bin floor(334 * (1 - (i / H)^0.26)). A frame lit only at the expected bin lights the
    // row; a frame dark at that bin and lit at both neighbours leaves it dark.
    struct Case { int height, row, bin; };
    const Case cases[] = {
        { 165, 1, 245 }, { 165, 82, 55 }, { 165, 164, 0 },
        { 82, 1, 227 },  { 82, 41, 55 },  { 82, 81, 1 },
        { 84, 42, 55 }, // the lower spectrogram of the split display: even height, middle row bin 55
    };

    for (const auto& c : cases)
    {
        ViewWithFifo v (c.height);

        auto onlyBin = uniformFrame (0.0f);
        onlyBin[(size_t) c.bin] = 1.0f;
        v.push (onlyBin);
        ASSERT_TRUE (v.view.pullFrames());
        EXPECT_EQ (hex (v.columnPixel (249, c.row)), hex (juce::Colour (lastColour))) << "H " << c.height << " row " << c.row;

        auto allButBin = uniformFrame (1.0f);
        allButBin[(size_t) c.bin] = 0.0f;
        v.push (allButBin);
        ASSERT_TRUE (v.view.pullFrames());
        EXPECT_EQ (hex (v.columnPixel (249, c.row)), hex (juce::Colour (firstColour))) << "H " << c.height << " row " << c.row;
    }
}

TEST (SpectrogramView, MagnitudeToColour)
{
    constexpr float inf = std::numeric_limits<float>::infinity();

    struct Case { float magnitude; juce::uint32 expected; const char* what; };
    const Case cases[] = {
        { std::exp (-4.0f),          lastColour, "e^-4" },
        { 0.5f,                      lastColour, "above e^-4" },
        { inf,                       lastColour, "infinite" },
        { magnitudeForEntry (128),   0xffb73779, "middle of the scale" },
        { magnitudeForEntry (64),    0xff51127c, "entry 64" },
        { std::exp (-12.0f),         firstColour, "e^-12" },
        { 1e-20f,                    firstColour, "below e^-12" },
        { 0.0f,                      firstColour, "zero: log is minus infinity" },
        { -0.5f,                     firstColour, "negative: log is not a number" },
        { std::numeric_limits<float>::quiet_NaN(), firstColour, "not a number" },
    };

    for (const auto& c : cases)
    {
        ViewWithFifo v (40);
        v.push (uniformFrame (c.magnitude));
        ASSERT_TRUE (v.view.pullFrames());

        // Every row but the top one shows the frame; the top row is never drawn from a frame.
        for (int y = 1; y < 40; ++y)
            ASSERT_EQ (hex (v.columnPixel (249, y)), hex (juce::Colour (c.expected))) << c.what << ", row " << y;
        EXPECT_EQ (hex (v.columnPixel (249, 0)), "FF000000") << c.what;
    }
}

TEST (SpectrogramView, PullFramesScrollsInEveryWaitingFrame)
{
    SpectrogramComponent unattached;
    unattached.setSize (250, 30);
    EXPECT_FALSE (unattached.pullFrames()) << "no FIFO";

    ViewWithFifo v (30);
    EXPECT_FALSE (v.view.pullFrames()) << "empty FIFO";
    for (int x = 0; x < 250; ++x)
        ASSERT_EQ (v.columnPixel (x, 15).getARGB(), 0xff000000u) << "an empty FIFO changes nothing";

    // Three waiting frames: one call draws them all, oldest leftmost, and empties the FIFO.
    v.push (uniformFrame (magnitudeForEntry (10)));
    v.push (uniformFrame (magnitudeForEntry (100)));
    v.push (uniformFrame (magnitudeForEntry (200)));
    EXPECT_TRUE (v.view.pullFrames());
    EXPECT_FALSE (v.view.pullFrames());

    const auto map = ColourMap::magma();
    auto entry = [&map] (int k) { return hex (map.lookup (-12.0f + ((float) k + 0.5f) / 32.0f, -12.0f, -4.0f)); };

    EXPECT_EQ (hex (v.columnPixel (246, 15)), "FF000000");
    EXPECT_EQ (hex (v.columnPixel (247, 15)), entry (10));
    EXPECT_EQ (hex (v.columnPixel (248, 15)), entry (100));
    EXPECT_EQ (hex (v.columnPixel (249, 15)), entry (200));

    // One more frame moves the picture one column.
    v.push (uniformFrame (magnitudeForEntry (50)));
    EXPECT_TRUE (v.view.pullFrames());
    EXPECT_EQ (hex (v.columnPixel (246, 15)), entry (10));
    EXPECT_EQ (hex (v.columnPixel (249, 15)), entry (50));

    // A frame buffer shorter than a FIFO frame would be overrun: nothing is popped into it.
    v.view.frame.resize (10);
    v.push (uniformFrame (1.0f));
    EXPECT_FALSE (v.view.pullFrames());
    EXPECT_EQ (hex (v.columnPixel (249, 15)), entry (50));
}

TEST (SpectrogramView, PreviousColumnIsSmoothedOnceInPlace)
{
    // At H = 165 row 82 alone shows bin 55. Frame A lights bin 55 only, frame B is dark. When B is drawn,
    // A's column (now 248) is smoothed from the top down in place: each row takes a quarter of the
    // already smoothed row above, half of itself and a quarter of the row below, rounded half to even.
    ViewWithFifo v (165);
    auto a = uniformFrame (0.0f);
    a[55] = 1.0f;
    v.push (a);
    v.push (uniformFrame (0.0f));
    ASSERT_TRUE (v.view.pullFrames());

    struct Case { int row; juce::uint32 expected; };
    const Case cases[] = {
        { 80, 0xff000004 },
        { 81, 0xff3f3f33 }, // (63, 63.25, 50.75)
        { 82, 0xff8e8e6d }, // (141.75, 142.25, 109.25)
        { 83, 0xff24241e }, // (35.5, 35.5, 30.25): 35.5 rounds to 36
        { 84, 0xff09090a }, // (9, 9, 10.5): 10.5 rounds to 10
        { 85, 0xff020206 }, // (2.25, 2.25, 5.5): 5.5 rounds to 6
        { 86, 0xff000004 }, // (0.5, 0.5, 4.5): back to the first colour
    };

    for (const auto& c : cases)
        EXPECT_EQ (hex (v.columnPixel (248, c.row)), hex (juce::Colour (c.expected))) << "row " << c.row;

    // The newest column is not smoothed yet.
    EXPECT_EQ (hex (v.columnPixel (249, 81)), hex (juce::Colour (firstColour)));

    // The image's outer rows: a neighbour outside the image adds nothing, and the top row is never drawn
    // from a frame. In a uniform picture of the top colour (252, 253, 191) the top row of a smoothed
    // column gets a quarter of the row below, and the in-place pass carries that darker row a few rows
    // down (a quarter less each row); the bottom row keeps three quarters.
    ViewWithFifo u (20);
    u.draw (uniformFrame (1.0f), 3);
    const std::pair<int, const char*> outerRows[] = {
        { 0, "FF3F3F30" },  // (63, 63.25, 47.75)
        { 1, "FFCDCE9B" },  // (204.75, 205.5, 155.25)
        { 2, "FFF0F1B6" },
        { 3, "FFF9FABD" },
        { 4, "FFFBFCBE" },
        { 5, "FFFCFDBF" },
        { 18, "FFFCFDBF" },
        { 19, "FFBDBE8F" }, // (189, 189.75, 143.25)
    };
    for (int x : { 247, 248 })
        for (const auto& [row, expected] : outerRows)
            EXPECT_EQ (hex (u.columnPixel (x, row)), expected) << "column " << x << ", row " << row;
    EXPECT_EQ (hex (u.columnPixel (249, 0)), "FF000000");
    EXPECT_EQ (hex (u.columnPixel (249, 1)), "FFFCFDBF");
    EXPECT_EQ (hex (u.columnPixel (249, 19)), "FFFCFDBF");
}

TEST (SpectrogramView, EdgesFadeToBlackOnScreen)
{
    // Alpha bytes of the fade, k = 0 .. 39 columns from either edge.
    const int alphaBytes[40] = { 0, 0, 2, 4, 7, 10, 15, 20, 26, 32, 39, 47, 55, 64, 73, 82, 92, 102, 112, 122,
                                 133, 143, 153, 163, 173, 182, 191, 200, 208, 216, 223, 229, 235, 240, 245,
                                 248, 251, 253, 255, 255 };

    for (int k = 0; k < 40; ++k)
        EXPECT_EQ (juce::roundToInt (SpectrogramComponent::fadeFactor (k) * 255.0f), alphaBytes[k]) << "k " << k;

    // A view exactly as wide as the image, filled with the last colour (252, 253, 191).
    ViewWithFifo v (20);
    v.draw (uniformFrame (1.0f), 250);
    const auto image = paintOpaque (v.view);

    auto faded = [] (int c, int a) { return a == 255 ? c : (c * a + 127) >> 8; }; // 255 keeps the pixel
    auto expectedAt = [&] (int x)
    {
        int a = 255;
        if (x < 40)         a = alphaBytes[x];
        else if (x > 210)   a = alphaBytes[250 - x];
        return juce::Colour ((juce::uint8) faded (252, a), (juce::uint8) faded (253, a), (juce::uint8) faded (191, a));
    };

    // Rows 5 .. H - 2 of a uniform picture are unchanged by the smoothing (see the test above).
    for (int y : { 5, 10, 18 })
        for (int x = 1; x < 249; ++x)
            ASSERT_EQ (hex (image.getPixelAt (x, y)), hex (expectedAt (x))) << "x " << x << ", y " << y;

    // On screen: black at x 1, nearly black at 248, full strength at 38 .. 212.
    EXPECT_EQ (hex (image.getPixelAt (1, 10)), "FF000000");
    EXPECT_EQ (hex (image.getPixelAt (248, 10)), "FF020201");
    EXPECT_EQ (hex (image.getPixelAt (38, 10)), hex (juce::Colour (lastColour)));
    EXPECT_EQ (hex (image.getPixelAt (212, 10)), hex (juce::Colour (lastColour)));

    // The border in 0xff505050 over the view's edge.
    for (auto p : { juce::Point<int> (0, 10), juce::Point<int> (249, 10), juce::Point<int> (120, 0), juce::Point<int> (120, 19) })
        EXPECT_EQ (hex (image.getPixelAt (p.x, p.y)), hex (juce::Colour (borderColour))) << p.toString();
}

TEST (SpectrogramView, ClearBlackensAndNewFramesEnterFromTheRight)
{
    ViewWithFifo v (30);
    v.draw (uniformFrame (1.0f), 250);
    ASSERT_EQ (hex (v.columnPixel (0, 15)), hex (juce::Colour (lastColour)));

    v.view.clear();
    for (int x = 0; x < 250; ++x)
        for (int y = 0; y < 30; ++y)
            ASSERT_EQ (v.columnPixel (x, y).getARGB(), 0xff000000u) << x << ", " << y;

    v.draw (uniformFrame (magnitudeForEntry (128)), 2);
    EXPECT_EQ (v.columnPixel (247, 15).getARGB(), 0xff000000u);
    EXPECT_EQ (hex (v.columnPixel (248, 15)), "FFB73779");
    EXPECT_EQ (hex (v.columnPixel (249, 15)), "FFB73779");

    // Every change of size starts a black picture.
    v.view.setSize (250, 31);
    EXPECT_EQ (v.columnPixel (249, 15).getARGB(), 0xff000000u);
}

TEST (SpectrogramView, ViewWithoutAreaMakesNoImage)
{
    // JUCE cannot make an image without pixels (it asserts, which fails the test): a height or width of
    // 0 keeps no images, draws no frames and paints nothing but the fill and border.
    for (auto size : { juce::Point<int> (250, 0), juce::Point<int> (0, 40), juce::Point<int> (0, 0) })
    {
        ViewWithFifo v (size.y, size.x);
        EXPECT_EQ (v.view.getColumnImage(), nullptr) << size.toString();

        v.push (uniformFrame (1.0f));
        v.push (uniformFrame (1.0f));
        EXPECT_TRUE (v.view.pullFrames()) << "the frames are still taken";
        EXPECT_FALSE (v.view.pullFrames());
        v.view.clear();

        juce::Image target (juce::Image::ARGB, 4, 4, true);
        juce::Graphics g (target);
        v.view.paint (g);
        EXPECT_EQ (target.getPixelAt (2, 2).getAlpha(), 255) << size.toString();
    }

    // Given an area again, the view draws again.
    ViewWithFifo v (0);
    v.view.setSize (250, 12);
    ASSERT_NE (v.view.getColumnImage(), nullptr);
    v.draw (uniformFrame (1.0f), 1);
    EXPECT_EQ (hex (v.columnPixel (249, 6)), hex (juce::Colour (lastColour)));
}

TEST (SpectrogramView, SnapshotOfASyntheticSpectrogram)
{
    // 250 frames over a 640 x 165 view: a steady floor in the low bins (entry 64), a steady band around
    // bin 55 at the top colour, and above it falling and rising partials with reverberant tails.
    ViewWithFifo v (165, 640);

    for (int t = 0; t < 250; ++t)
    {
        auto frame = uniformFrame (magnitudeForEntry (64));
        for (int bin = 46; bin <= 65; ++bin)
            frame[(size_t) bin] = 0.05f;

        for (int bin = 66; bin < FrameFifo::frameLength; ++bin)
        {
            const auto noise = (float) ((bin * 7919 + t * 104729) % 97) / 97.0f;
            frame[(size_t) bin] = std::exp (-11.0f + 1.5f * noise);
        }

        const int note = t / 50;
        const auto age = (float) (t % 50);
        for (int h = 1; h <= 4; ++h)
        {
            const int bin = (80 + 15 * note) * h / 2 + 40;
            if (bin < FrameFifo::frameLength)
                frame[(size_t) bin] = std::exp (-4.0f - 0.12f * age - 0.5f * (float) h);
        }

        const int sweep = 70 + (t * 263 / 249);
        if (sweep < FrameFifo::frameLength)
            frame[(size_t) sweep] = std::exp (-5.0f);

        v.push (frame);
        ASSERT_TRUE (v.view.pullFrames());
    }

    const auto image = snapshot (v.view);
    writePng (image, "spectrogram_view");

    // Rows: 82 shows bin 55 (the band), 140 shows bin 13 (the floor). Columns: image column c covers
    // view x from 2.56 c, so x 320 shows column 125 at full strength, x 2 the black column 0 and x 638
    // the black newest column.
    EXPECT_TRUE (closeTo (image.getPixelAt (320, 82), lastColour, 1)) << hex (image.getPixelAt (320, 82));
    EXPECT_TRUE (closeTo (image.getPixelAt (320, 140), 0xff51127c, 1)) << hex (image.getPixelAt (320, 140));
    EXPECT_TRUE (closeTo (image.getPixelAt (2, 82), 0xff000000, 1)) << hex (image.getPixelAt (2, 82));
    EXPECT_TRUE (closeTo (image.getPixelAt (638, 82), 0xff000000, 2)) << hex (image.getPixelAt (638, 82));
    EXPECT_TRUE (closeTo (image.getPixelAt (0, 82), borderColour, 0));
    EXPECT_TRUE (closeTo (image.getPixelAt (639, 82), borderColour, 0));
    EXPECT_TRUE (closeTo (image.getPixelAt (320, 0), borderColour, 0));
    EXPECT_TRUE (closeTo (image.getPixelAt (320, 164), borderColour, 0));
}
