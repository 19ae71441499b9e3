// Icon and text toggle buttons: where and how large the icon is drawn, the halving shrink of
// downscaleImage (including targets of zero or less), the state opacities and colours, and the titled
// button's layout.
#include "ControlTestSupport.h"

#include "ui/ToggleButtons.h"

using namespace controltest;

namespace
{
// An icon that fills its whole natural area, so the drawn icon's extent is its opaque bounding box.
std::unique_ptr<juce::Drawable> solidIcon (float width, float height, juce::Colour colour)
{
    auto icon = std::make_unique<juce::DrawablePath>();
    juce::Path path;
    // The rectangle starts at the origin, so the path's bounds are exactly width by height and
    // only the icon's size and aspect ratio affect how it is fitted.
    path.addRectangle (0.0f, 0.0f, width, height);
    icon->setPath (path);
    icon->setFill (colour);
    return icon;
}

juce::Image solidImage (int width, int height)
{
    // Created without clearing, then filled over its whole bounds, so every pixel is opaque red at
    // any size; the downscale tests only check the result's size and validity.
    juce::Image image (juce::Image::ARGB, width, height, false);
    image.clear (image.getBounds(), juce::Colours::red);
    return image;
}

int maxAlpha (const juce::Image& image)
{
    // Starts at 0, so an image with nothing drawn reports 0; a solid icon drawn at opacity 0.9
    // gives about 0.9 × 255 = 229.
    int result = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            result = std::max (result, (int) image.getPixelAt (x, y).getAlpha());
    return result;
}

juce::Colour mostOpaquePixel (const juce::Image& image)
{
    // Starts as transparent black, and the strict comparison keeps the first pixel of the highest
    // alpha in row-major order; that pixel lies inside the icon or glyph body rather than on an
    // antialiased edge.
    juce::Colour best (0x00000000);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (image.getPixelAt (x, y).getAlpha() > best.getAlpha())
                best = image.getPixelAt (x, y);
    return best;
}

// Draws a button through its own look-and-feel with the given mouse state.
juce::Image drawButton (juce::ToggleButton& button, bool highlighted, bool down)
{
    // Cleared to transparent, so any pixel with alpha was drawn by the look-and-feel.
    juce::Image image (juce::Image::ARGB, button.getWidth(), button.getHeight(), true);
    juce::Graphics g (image);
    // Calling drawToggleButton directly lets each case choose the highlighted and down flags
    // without simulating mouse events.
    button.getLookAndFeel().drawToggleButton (g, button, highlighted, down);
    return image;
}

class ScopedGlobalScale
{
public:
    explicit ScopedGlobalScale (float scale) { juce::Desktop::getInstance().setGlobalScaleFactor (scale); }
    // Restores 1.0, not the earlier value, so the other tests run at scale 1.
    ~ScopedGlobalScale() { juce::Desktop::getInstance().setGlobalScaleFactor (1.0f); }
};
} // namespace

TEST (ToggleDrawableButton, IconIsFittedInsideTheMarginAndCentred)
{
    // Each expected rectangle comes from taking the margin off each dimension, fitting the icon's
    // aspect ratio and centring: 50x30 with margin 6 leaves 44x24, a square icon takes 24x24 at
    // ((50-24)/2, (30-24)/2) = (13, 3); for 80x30 with margin 5, the 27.5 offset becomes 27.
    struct Case { int w, h; float margin; float iconW, iconH; juce::Rectangle<int> expected; const char* what; };
    const Case cases[] = {
        { 50, 30, 6.0f, 192.0f, 192.0f, { 13, 3, 24, 24 }, "Bypass" },
        { 80, 30, 5.0f, 200.0f, 200.0f, { 27, 2, 25, 25 }, "Room Only" },
        { 88, 30, 5.0f, 192.0f, 192.0f, { 31, 2, 25, 25 }, "SpectralFocus" },
        { 46, 30, 8.0f, 700.0f, 700.0f, { 12, 4, 22, 22 }, "Link L+R" },
        { 50, 30, 6.0f, 200.0f, 100.0f, { 3, 4, 44, 22 },  "wide icon: the width limits" },
        { 30, 50, 6.0f, 100.0f, 200.0f, { 4, 3, 22, 44 },  "tall icon: the height limits" },
        { 50, 30, 6.0f, 10.0f,  10.0f,  { 13, 3, 24, 24 }, "icon smaller than shown: enlarged" },
    };

    for (const auto& c : cases)
    {
        ToggleDrawableButton button;
        button.setDrawables (*solidIcon (c.iconW, c.iconH, juce::Colours::red),
                             *solidIcon (c.iconW, c.iconH, juce::Colours::blue));
        button.iconLookAndFeel.margin = c.margin;
        button.setBounds (0, 0, c.w, c.h);

        // The case name is streamed so a failure shows which row went wrong.
        EXPECT_EQ (opaqueBounds (renderTransparent (button)), c.expected) << c.what;
    }
}

TEST (ToggleDrawableButton, MarginLargerThanTheButtonDrawsNothing)
{
    ToggleDrawableButton button;
    button.setDrawables (*solidIcon (192.0f, 192.0f, juce::Colours::red), *solidIcon (192.0f, 192.0f, juce::Colours::blue));

    // A margin of 30 uses up the whole 30 px height (leaving 20x0), and the larger ones give
    // negative sizes; none of them may draw a pixel.
    for (float margin : { 30.0f, 31.0f, 100.0f })
    {
        button.iconLookAndFeel.margin = margin;
        button.setBounds (0, 0, 50, 30);
        EXPECT_TRUE (opaqueBounds (renderTransparent (button)).isEmpty()) << margin;
    }
}

TEST (ToggleDrawableButton, StateChoosesTheIconAndMouseStateTheOpacity)
{
    ToggleDrawableButton button;
    button.setBounds (0, 0, 50, 30);
    button.iconLookAndFeel.margin = 6.0f;

    // Without drawables nothing is drawn.
    EXPECT_EQ (maxAlpha (drawButton (button, false, false)), 0);

    // Red is the off icon and blue the on icon, so the colour shows which drawable was chosen.
    button.setDrawables (*solidIcon (192.0f, 192.0f, juce::Colours::red), *solidIcon (192.0f, 192.0f, juce::Colours::blue));

    // Alphas are 255 times the opacity: 0.9 gives 229, 0.8 gives 204 and 0.5 gives 127; rgb holds
    // only the low 24 bits.
    struct Case { bool on, enabled, highlighted, down; int alpha; juce::uint32 rgb; };
    const Case cases[] = {
        { false, true,  false, false, 255, 0xff0000 },
        { true,  true,  false, false, 255, 0x0000ff },
        { false, true,  true,  false, 229, 0xff0000 }, // mouse over: 0.9
        { true,  true,  true,  true,  204, 0x0000ff }, // pressed: 0.8
        { false, false, false, false, 127, 0xff0000 }, // disabled: 0.5
    };

    for (const auto& c : cases)
    {
        // dontSendNotification changes the state without notifying listeners.
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        const auto image = drawButton (button, c.highlighted, c.down);

        // A tolerance of 2 absorbs rounding between the opacity and the 8-bit alpha.
        EXPECT_NEAR (maxAlpha (image), c.alpha, 2) << c.on << c.enabled << c.highlighted << c.down;
        // Masking with 0xffffff drops the alpha, so only the icon's colour is compared.
        EXPECT_EQ (mostOpaquePixel (image).getARGB() & 0xffffffu, c.rgb) << c.on << c.enabled << c.highlighted << c.down;
    }
}

TEST (DownscaleImage, ShrinksToTheTargetAndStopsForEmptyTargets)
{
    struct Case { int sourceW, sourceH, w, h; int expectedW, expectedH; };
    // Every positive target is met exactly, even when enlarging 10 to 24; a zero or negative width
    // or height gives a 0x0 null image.
    const Case cases[] = {
        { 192, 192, 24, 24, 24, 24 },
        { 700, 700, 22, 22, 22, 22 },
        { 200, 100, 44, 22, 44, 22 },
        { 10,  10,  24, 24, 24, 24 }, // enlarged in one step
        { 24,  24,  24, 24, 24, 24 },
        { 192, 192, 0,  24, 0,  0 },  // nothing to draw: a null image
        { 192, 192, 24, 0,  0,  0 },
        { 192, 192, -6, -6, 0,  0 },
    };

    for (const auto& c : cases)
    {
        const auto result = downscaleImage (solidImage (c.sourceW, c.sourceH), c.w, c.h);
        EXPECT_EQ (result.getWidth(), c.expectedW) << c.sourceW << " -> " << c.w << "x" << c.h;
        EXPECT_EQ (result.getHeight(), c.expectedH) << c.sourceW << " -> " << c.w << "x" << c.h;
        // Validity must follow the width: only an image with pixels is valid.
        EXPECT_EQ (result.isValid(), c.expectedW > 0);
    }

    // A null source gives a null result rather than a scaled image.
    EXPECT_FALSE (downscaleImage (juce::Image(), 24, 24).isValid());

    // The source is left alone.
    const auto source = solidImage (192, 192);
    downscaleImage (source, 24, 24);
    EXPECT_EQ (source.getWidth(), 192);
}

TEST (DownscaleImage, RendersForTheDisplayScale)
{
    // Set before reading the display, so the primary display reports the doubled scale.
    ScopedGlobalScale scale (2.0f);
    const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    ASSERT_NE (display, nullptr);
    // ASSERT, because the expected 48 px only holds at a scale of exactly 2.
    ASSERT_DOUBLE_EQ (display->scale, 2.0);

    const auto result = downscaleImage (solidImage (192, 192), 24, 24);
    // 24 logical pixels at scale 2 become 48 physical pixels.
    EXPECT_EQ (result.getWidth(), 48);
    EXPECT_EQ (result.getHeight(), 48);

    // Drawn into the same logical area.
    ToggleDrawableButton button;
    button.setDrawables (*solidIcon (192.0f, 192.0f, juce::Colours::red), *solidIcon (192.0f, 192.0f, juce::Colours::blue));
    button.iconLookAndFeel.margin = 6.0f;
    button.setBounds (0, 0, 50, 30);
    // Same rectangle as the scale-1 case: the larger image fills the same logical 24x24 area.
    EXPECT_EQ (opaqueBounds (renderTransparent (button)), juce::Rectangle<int> (13, 3, 24, 24));
}

TEST (TitledToggleDrawableButton, TitleAboveAndButtonBelowAGap)
{
    TitledToggleDrawableButton titled;
    // 46 = 13 for the title + a 3 px gap + 30 for the button.
    titled.setBounds (0, 0, 50, 46);

    EXPECT_EQ (titled.titleLabel.getBounds(), juce::Rectangle<int> (0, 0, 50, 13));
    EXPECT_EQ (titled.button.getBounds(), juce::Rectangle<int> (0, 16, 50, 30));
    // The font height equals the title's 13 px height.
    EXPECT_FLOAT_EQ (titled.titleLabel.getFont().getHeight(), 13.0f);
    EXPECT_EQ (titled.titleLabel.getJustificationType(), juce::Justification::centred);
    // The title is the first child and the button the second.
    EXPECT_EQ (titled.getIndexOfChildComponent (&titled.titleLabel), 0);
    EXPECT_EQ (titled.getIndexOfChildComponent (&titled.button), 1);

    // The title keeps the inherited look-and-feel; only the icon button has its own.
    EXPECT_EQ (&titled.titleLabel.getLookAndFeel(), &juce::LookAndFeel::getDefaultLookAndFeel());
    EXPECT_EQ (&titled.button.getLookAndFeel(), &titled.button.iconLookAndFeel);
}

TEST (ToggleTextButtonSolo, WordColourShowsStateAndHover)
{
    ScopedSharedLookAndFeel sharedLookAndFeel;
    ToggleTextButtonSolo button;
    // The word comes from the text look-and-feel, not from the button's own text.
    button.textLookAndFeel.text = "solo";
    button.setBounds (0, 0, 40, 15);

    // On is red, and darker (0xdc) when hovered; off is grey 0x78, lighter (0xa0) when hovered.
    struct Case { bool on, highlighted, enabled; juce::uint32 rgb; };
    const Case cases[] = {
        { true,  false, true,  0xff0000 },
        { true,  true,  true,  0xdc0000 },
        { false, false, true,  0x787878 },
        { false, true,  true,  0xa0a0a0 },
        { true,  false, false, 0xff0000 }, // drawn opaque even when disabled
    };

    for (const auto& c : cases)
    {
        button.setToggleState (c.on, juce::dontSendNotification);
        button.setEnabled (c.enabled);
        const auto image = drawButton (button, c.highlighted, false);
        const auto pixel = mostOpaquePixel (image);

        // Requiring alpha above 200 makes sure the pixel is from the glyph body; the colour is
        // then compared at full alpha.
        EXPECT_GT (pixel.getAlpha(), 200) << c.on << c.highlighted << c.enabled;
        EXPECT_TRUE (closeTo (pixel.withAlpha ((juce::uint8) 255), 0xff000000u | c.rgb, 4))
            << c.on << c.highlighted << c.enabled << ": " << pixel.toDisplayString (true);
    }

    // 0.9 of the height by default: the word is taller than with a fixed 8 px.
    button.setEnabled (true);
    const auto tall = opaqueBounds (drawButton (button, false, false));
    // A fixed 8 px height, smaller than 0.9 × 15 = 13.5 px.
    button.textLookAndFeel.textHeight = 8;
    const auto small = opaqueBounds (drawButton (button, false, false));
    EXPECT_GT (tall.getHeight(), small.getHeight());
    // Centred across the 40 px width, so the centre is near x = 20.
    EXPECT_NEAR (tall.getCentreX(), 20, 2);

    // A word too wide is shortened to fit.
    button.textLookAndFeel.text = "a much longer word than fits";
    // -1 restores the proportional default height for the long word.
    button.textLookAndFeel.textHeight = -1;
    const auto shortened = opaqueBounds (drawButton (button, false, false));
    EXPECT_FALSE (shortened.isEmpty());
    // The shortened word must stay within the 40x15 bounds.
    EXPECT_TRUE (button.getLocalBounds().contains (shortened));
}
