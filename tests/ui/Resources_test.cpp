// The fonts, icons and logo compiled into the module: each one loads through the JUCE call the editor
// uses for it, and each icon draws what its toggle is meant to show. Every icon and the logo are also
// written as PNG files to the test output folder for a look by eye.
#include <JuceHeader.h>
#include <gtest/gtest.h>

#include "BinaryData.h"

namespace
{
void writePng (const juce::Image& image, const juce::String& name)
{
    const auto file = juce::File (ROR_TEST_OUTPUT_DIR).getChildFile (name);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << file.getFullPathName();
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// Renders a drawable at the size of its bounds, on a transparent background.
juce::Image renderAtNaturalSize (const juce::Drawable& drawable)
{
    const auto bounds = drawable.getDrawableBounds();
    juce::Image image (juce::Image::ARGB, (int) bounds.getWidth(), (int) bounds.getHeight(), true);
    juce::Graphics g (image);
    drawable.drawWithin (g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
    return image;
}

testing::AssertionResult hasColour (const juce::Image& image, juce::Point<int> p, juce::Colour expected)
{
    const auto c = image.getPixelAt (p.x, p.y);
    const auto close = [] (juce::uint8 a, juce::uint8 b) { return std::abs ((int) a - (int) b) <= 8; };

    if (c.getAlpha() >= 0xf0 && close (c.getRed(), expected.getRed()) && close (c.getGreen(), expected.getGreen())
        && close (c.getBlue(), expected.getBlue()))
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "pixel (" << p.x << ", " << p.y << ") is 0x"
                                       << c.toDisplayString (true) << ", expected 0x" << expected.toDisplayString (true);
}

testing::AssertionResult isTransparent (const juce::Image& image, juce::Point<int> p)
{
    const auto c = image.getPixelAt (p.x, p.y);

    if (c.getAlpha() == 0)
        return testing::AssertionSuccess();

    return testing::AssertionFailure() << "pixel (" << p.x << ", " << p.y << ") is 0x" << c.toDisplayString (true)
                                       << ", expected transparent";
}

struct FontCase
{
    const char* label;
    const char* data;
    int size;
    const char* family;
    const char* style;
};

const FontCase fontCases[] = {
    { "Roboto Regular",  BinaryData::RobotoRegular_ttf,  BinaryData::RobotoRegular_ttfSize,  "Roboto",     "Regular" },
    { "Montserrat Bold", BinaryData::MontserratBold_ttf, BinaryData::MontserratBold_ttfSize, "Montserrat", "Bold" },
};

struct IconCase
{
    const char* fileName;          // of the PNG written for inspection
    const char* data;
    int size;
    float viewBoxSize;
    juce::uint32 colour;
    std::vector<juce::Point<int>> coloured;    // points inside the artwork
    std::vector<juce::Point<int>> clear;       // points that must stay transparent
};

constexpr juce::uint32 cyan = 0xff00ffff, red = 0xffff0000;

const std::vector<IconCase>& iconCases()
{
    // Points are in viewBox coordinates. Bypass: ring around (96, 98.5) of radius 85.6, bar on the
    // centre line from y 33 to 106, nothing filled between them. Spectral Focus: three bars standing on
    // y 189. Links: two rings on y 350, the opening of each facing the other; only the joined pair has
    // the bar across the middle. Ear: the raster drawing placed at x 25.67.
    const std::vector<juce::Point<int>> bypassRing { { 96, 13 }, { 11, 98 }, { 181, 98 }, { 96, 184 } };
    const std::vector<juce::Point<int>> bypassBar { { 96, 36 }, { 96, 70 }, { 96, 102 } };
    const std::vector<juce::Point<int>> bypassClear { { 50, 98 }, { 140, 98 }, { 96, 130 }, { 2, 2 }, { 189, 189 } };

    auto concat = [] (std::vector<juce::Point<int>> a, const std::vector<juce::Point<int>>& b)
    {
        a.insert (a.end(), b.begin(), b.end());
        return a;
    };

    const std::vector<juce::Point<int>> bars { { 41, 100 }, { 41, 30 }, { 96, 5 }, { 96, 187 }, { 151, 150 }, { 151, 49 } };
    const std::vector<juce::Point<int>> barsClear { { 41, 25 }, { 151, 44 }, { 68, 150 }, { 123, 150 }, { 96, 191 }, { 10, 100 } };

    const std::vector<juce::Point<int>> linkRings { { 54, 350 }, { 646, 350 }, { 186, 251 }, { 514, 449 }, { 317, 300 }, { 383, 400 } };
    const std::vector<juce::Point<int>> bothClear { { 186, 300 }, { 514, 300 }, { 10, 10 }, { 350, 200 } };

    const std::vector<juce::Point<int>> ear { { 109, 9 }, { 165, 72 }, { 115, 184 }, { 55, 70 } };
    const std::vector<juce::Point<int>> earClear { { 10, 100 }, { 105, 75 }, { 190, 190 }, { 150, 180 } };

    static const std::vector<IconCase> cases {
        { "bypass_off.png", BinaryData::bypass_off_svg, BinaryData::bypass_off_svgSize, 192, cyan,
          concat (bypassRing, bypassBar), bypassClear },
        { "bypass_on.png", BinaryData::bypass_on_svg, BinaryData::bypass_on_svgSize, 192, red,
          concat (bypassRing, bypassBar), bypassClear },
        { "spectralfocus_off.png", BinaryData::spectralfocus_off_svg, BinaryData::spectralfocus_off_svgSize, 192,
          0xffaaaaaa, bars, barsClear },
        { "spectralfocus_on.png", BinaryData::spectralfocus_on_svg, BinaryData::spectralfocus_on_svgSize, 192,
          cyan, bars, barsClear },
        { "unlink_grey.png", BinaryData::unlink_grey_svg, BinaryData::unlink_grey_svgSize, 700, 0xffc8c8c8,
          concat (linkRings, { { 317, 322 }, { 383, 378 } }),
          concat (bothClear, { { 317, 350 }, { 350, 350 }, { 250, 350 } }) },
        { "link_roridod.png", BinaryData::link_roridod_svg, BinaryData::link_roridod_svgSize, 700, cyan,
          concat (linkRings, { { 317, 350 }, { 350, 350 }, { 250, 350 }, { 210, 350 }, { 490, 350 } }),
          concat (bothClear, { { 317, 322 }, { 383, 378 }, { 190, 350 }, { 510, 350 } }) },
        { "ear_grey.png", BinaryData::ear_grey_svg, BinaryData::ear_grey_svgSize, 200, 0xff969696, ear, earClear },
        { "ear_on.png", BinaryData::ear_on_svg, BinaryData::ear_on_svgSize, 200, red, ear, earClear },
    };
    return cases;
}
} // namespace

TEST (EmbeddedResources, FontsLoadAsTypefacesOfTheirFamilyAndStyle)
{
    for (const auto& font : fontCases)
    {
        SCOPED_TRACE (font.label);
        const auto typeface = juce::Typeface::createSystemTypefaceFor (font.data, (size_t) font.size);
        ASSERT_NE (typeface, nullptr);
        EXPECT_EQ (typeface->getName(), font.family);
        EXPECT_EQ (typeface->getStyle(), font.style);

        // The glyphs are really there: the title text has outlines and a width.
        juce::GlyphArrangement glyphs;
        glyphs.addLineOfText (juce::Font (typeface).withHeight (20.0f), "RoraduRar2", 0.0f, 20.0f);
        ASSERT_EQ (glyphs.getNumGlyphs(), 10);
        juce::Path outline;
        glyphs.createPath (outline);
        EXPECT_GT (outline.getBounds().getWidth(), 50.0f);
        EXPECT_GT (outline.getBounds().getHeight(), 10.0f);
    }
}

TEST (EmbeddedResources, IconsParseWithTheirViewBoxAsBoundsAndDrawTheirArtwork)
{
    for (const auto& icon : iconCases())
    {
        SCOPED_TRACE (icon.fileName);
        const auto drawable = juce::Drawable::createFromImageData (icon.data, (size_t) icon.size);
        ASSERT_NE (drawable, nullptr);

        // The icon toggles scale by these bounds, so they must be the whole viewBox, not the ink.
        EXPECT_EQ (drawable->getDrawableBounds(), (juce::Rectangle<float> (icon.viewBoxSize, icon.viewBoxSize)));

        const auto image = renderAtNaturalSize (*drawable);
        writePng (image, icon.fileName);

        for (auto p : icon.coloured)
            EXPECT_TRUE (hasColour (image, p, juce::Colour (icon.colour)));

        for (auto p : icon.clear)
            EXPECT_TRUE (isTransparent (image, p));
    }
}

TEST (EmbeddedResources, EarIconsHoldTheirDrawingAsAnEmbeddedImage)
{
    // The ear is a raster drawing inside the SVG: the parsed drawable must contain an image, placed at
    // x 25.67 and 148.3 x 200 in size (JUCE resamples it to whole pixels and centres it in that box).
    for (const auto& [data, size] : { std::pair { BinaryData::ear_grey_svg, BinaryData::ear_grey_svgSize },
                                      std::pair { BinaryData::ear_on_svg, BinaryData::ear_on_svgSize } })
    {
        const auto drawable = juce::Drawable::createFromImageData (data, (size_t) size);
        ASSERT_NE (drawable, nullptr);

        const juce::DrawableImage* image = nullptr;
        std::function<void (const juce::Component&)> find = [&] (const juce::Component& c)
        {
            if (auto* di = dynamic_cast<const juce::DrawableImage*> (&c))
                image = di;
            for (auto* child : c.getChildren())
                find (*child);
        };
        find (*drawable);

        ASSERT_NE (image, nullptr);
        const auto placed = image->getDrawableBounds().transformedBy (image->getTransform());
        EXPECT_NEAR (placed.getX(), 25.67f, 0.5f);
        EXPECT_NEAR (placed.getY(), 0.0f, 0.01f);
        EXPECT_NEAR (placed.getWidth(), 148.3f, 0.5f);
        EXPECT_NEAR (placed.getHeight(), 200.0f, 0.01f);
    }
}

TEST (EmbeddedResources, LogoDecodesAsA96PixelSquareImageWithTransparency)
{
    const auto logo = juce::ImageCache::getFromMemory (BinaryData::roradurar_logo_png, BinaryData::roradurar_logo_pngSize);
    ASSERT_TRUE (logo.isValid());
    EXPECT_EQ (logo.getWidth(), 96);
    EXPECT_EQ (logo.getHeight(), 96);
    EXPECT_TRUE (logo.hasAlphaChannel());
    EXPECT_EQ (logo.getPixelAt (0, 0).getAlpha(), 0);      // round, on a transparent square
    EXPECT_EQ (logo.getPixelAt (48, 48).getAlpha(), 255);
    writePng (logo, "roradurar_logo.png");
}
