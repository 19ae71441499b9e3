// The settings footer and the per-user settings: defaults written on first run, stored values shown and
// read back by a new instance, values without a menu item replaced by the default, the desktop scale
// factor applied, layout, and a snapshot of the 648 x 17 footer. Every test works in its own temporary
// settings folder.
#include "ControlTestSupport.h"

#include "ui/Footer.h"

using namespace controltest;

namespace
{
// Counts change messages from the user settings, so a test can check that each new choice sends
// exactly one message and that picking the current item again sends none.
struct ChangeCounter : public juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

class FooterTest : public ::testing::Test
{
protected:
    // Tests set the global scale factor (1.5, 1.25) and the footer changes it as well, so
    // resetting it to 1.0 here keeps a leftover scale out of later tests.
    ~FooterTest() override { juce::Desktop::getInstance().setGlobalScaleFactor (1.0f); }

    // Writes the settings file as JUCE stores it, before any processor has opened it; an empty optional
    // leaves the key out.
    void writeSettings (std::optional<juce::String> uiScaling, std::optional<juce::String> visualization)
    {
        // Each present key becomes one VALUE child with name and val attributes, the layout
        // storedInFile reads back. For example, writeSettings ("3", std::nullopt) writes a single
        // ui_scaling entry with val 3.
        juce::XmlElement root ("PROPERTIES");
        if (uiScaling)
        {
            auto* e = root.createNewChildElement ("VALUE");
            e->setAttribute ("name", "ui_scaling");
            e->setAttribute ("val", *uiScaling);
        }
        if (visualization)
        {
            auto* e = root.createNewChildElement ("VALUE");
            e->setAttribute ("name", "visualization");
            e->setAttribute ("val", *visualization);
        }
        const auto file = settingsFolder.settingsFile();
        // ASSERT_TRUE in a void helper leaves only this helper, and the calling test keeps
        // running. createDirectory also succeeds when the folder already exists.
        ASSERT_TRUE (file.getParentDirectory().createDirectory());
        ASSERT_TRUE (root.writeTo (file));
    }

    // The stored values as a fresh reader of the file sees them.
    static juce::String storedInFile (const juce::File& file, const char* key)
    {
        // parseXML gives null for a missing or unreadable file, so a missing file and a missing
        // key both end in "<absent>". The first matching VALUE wins.
        if (auto xml = juce::parseXML (file))
            for (auto* e : xml->getChildWithTagNameIterator ("VALUE"))
                if (e->getStringAttribute ("name") == key)
                    return e->getStringAttribute ("val");

        // No case expects this sentinel as a stored value, so a key missing from the file fails
        // the comparison instead of matching an empty string.
        return "<absent>";
    }

    ScopedUserSettingsFolder settingsFolder; // before the processors, whose holders open the file lazily
    ScopedSharedLookAndFeel sharedLookAndFeel;
};

float globalScale() { return juce::Desktop::getInstance().getGlobalScaleFactor(); }
} // namespace

// The scale is preset to 1.5 so that a later reading of 1.0 shows that the footer applied its
// default rather than keeping the current value.
TEST_F (FooterTest, FirstRunShowsAndStoresTheDefaults)
{
    ASSERT_FALSE (settingsFolder.settingsFile().exists());
    juce::Desktop::getInstance().setGlobalScaleFactor (1.5f);

    RoraduRarAudioProcessor processor;
    auto& settings = *processor.sharedData.appProperties.getUserSettings();
    ChangeCounter changes;
    // The listener is attached before the footer exists, so the messages from storing the defaults
    // are counted.
    settings.addChangeListener (&changes);

    SettingsFooter footer (processor.sharedData);
    EXPECT_EQ (footer.scalingBox.getText(), "100%");
    EXPECT_EQ (footer.visualizationBox.getText(), "Waveform In+Out");

    // The boxes' handlers run asynchronously: scale 1.0 applied, both defaults stored, one change message.
    pumpMessages (100);
    EXPECT_FLOAT_EQ (globalScale(), 1.0f);
    // Stored values are item IDs: "2" is the 100% item and "4" is the Waveform In+Out item, the
    // same IDs the later test picks.
    EXPECT_EQ (settings.getValue ("ui_scaling"), "2");
    EXPECT_EQ (settings.getValue ("visualization"), "4");
    EXPECT_GE (changes.count, 1);

    // Saved to disk about three seconds after the change.
    EXPECT_FALSE (settingsFolder.settingsFile().exists());
    // 3500 ms covers the save delay with a margin, and the file check just before it shows that
    // nothing was written at once.
    pumpMessages (3500);
    ASSERT_TRUE (settingsFolder.settingsFile().existsAsFile());
    EXPECT_EQ (storedInFile (settingsFolder.settingsFile(), "ui_scaling"), "2");
    EXPECT_EQ (storedInFile (settingsFolder.settingsFile(), "visualization"), "4");

    // The counter is destroyed before the processor that owns the settings, so it is detached here
    // to leave no listener pointing at a dead object.
    settings.removeChangeListener (&changes);
}

TEST_F (FooterTest, StoredValuesAreShownAndKeptValid)
{
    struct Case
    {
        std::optional<juce::String> uiScaling, visualization;
        std::string scalingText, visualizationText, storedScaling, storedVisualization;
        float scale;
    };
    // The valid rows give this mapping: scaling 1 is 80% (0.8), 2 is 100% (1.0) and 3 is 150%
    // (1.5). Visualization 1, 2, 4, 5 and 6 are Spectrum In+Out, Spectrum Out, Waveform In+Out,
    // Hide Signal and Hide All. Visualization 3 counts as invalid, so "4" / "3" shows and stores 2
    // and 4.
    const Case cases[] = {
        { "1",     std::nullopt, "80%",  "Waveform In+Out", "1", "4", 0.8f },
        { "3",     "1",          "150%", "Spectrum In+Out", "3", "1", 1.5f },
        { "2",     "2",          "100%", "Spectrum Out",    "2", "2", 1.0f },
        { " 1",    "5",          "80%",  "Hide Signal",     "1", "5", 0.8f }, // leading blank read as usual
        { std::nullopt, "6",     "100%", "Hide All",        "2", "6", 1.0f },
        // Values without a menu item show the default and store it, never 0.
        { "4",     "3",          "100%", "Waveform In+Out", "2", "4", 1.0f },
        { "0",     "0",          "100%", "Waveform In+Out", "2", "4", 1.0f },
        { "abc",   "",           "100%", "Waveform In+Out", "2", "4", 1.0f },
        { "-1",    "7",          "100%", "Waveform In+Out", "2", "4", 1.0f },
    };

    for (const auto& c : cases)
    {
        const auto label = (c.uiScaling ? *c.uiScaling : "<absent>") + " / " + (c.visualization ? *c.visualization : "<absent>");
        // Each case starts from a file that holds only its own keys, with no entry left over from
        // the case before.
        settingsFolder.settingsFile().deleteFile();
        writeSettings (c.uiScaling, c.visualization);
        // No case expects 1.25, so each expected scale proves that the footer applied it.
        juce::Desktop::getInstance().setGlobalScaleFactor (1.25f);

        {
            // The block ends before the file is read, so the processor and its settings holder are
            // already gone at that point.
            RoraduRarAudioProcessor processor;
            SettingsFooter footer (processor.sharedData);
            // Pumping lets the boxes' asynchronous handlers correct invalid values and apply the
            // scale before the checks.
            pumpMessages (100);

            EXPECT_EQ (footer.scalingBox.getText().toStdString(), c.scalingText) << label;
            EXPECT_EQ (footer.visualizationBox.getText().toStdString(), c.visualizationText) << label;
            EXPECT_FLOAT_EQ (globalScale(), c.scale) << label;

            auto& settings = *processor.sharedData.appProperties.getUserSettings();
            EXPECT_EQ (settings.getValue ("ui_scaling").toStdString(), c.storedScaling) << label;
            EXPECT_EQ (settings.getValue ("visualization").toStdString(), c.storedVisualization) << label;
        }

        // The processor's settings holder saves what changed when it goes.
        EXPECT_EQ (storedInFile (settingsFolder.settingsFile(), "ui_scaling").toStdString(), c.storedScaling) << label;
        EXPECT_EQ (storedInFile (settingsFolder.settingsFile(), "visualization").toStdString(), c.storedVisualization) << label;
    }
}

TEST_F (FooterTest, ChoicesAreStoredAppliedAndReadBackByANewInstance)
{
    {
        RoraduRarAudioProcessor processor;
        auto& settings = *processor.sharedData.appProperties.getUserSettings();
        SettingsFooter footer (processor.sharedData);
        pumpMessages (100);

        ChangeCounter changes;
        settings.addChangeListener (&changes);

        // Item IDs are the stored values.
        struct Pick { ComboBoxWithLabel& box; int id; const char* key; const char* text; };
        // Every pick differs from the box's current item. Scaling goes 2→3→1→2→1 and visualization
        // goes 4→1→2→5→6→4→2. A pick equal to the current item would send no message and fail the
        // before + 1 check.
        const Pick picks[] = {
            { footer.scalingBox,       3, "ui_scaling",    "150%" },
            { footer.scalingBox,       1, "ui_scaling",    "80%" },
            { footer.visualizationBox, 1, "visualization", "Spectrum In+Out" },
            { footer.visualizationBox, 2, "visualization", "Spectrum Out" },
            { footer.visualizationBox, 5, "visualization", "Hide Signal" },
            { footer.visualizationBox, 6, "visualization", "Hide All" },
            { footer.visualizationBox, 4, "visualization", "Waveform In+Out" },
            { footer.scalingBox,       2, "ui_scaling",    "100%" },
            { footer.visualizationBox, 2, "visualization", "Spectrum Out" },
            { footer.scalingBox,       1, "ui_scaling",    "80%" },
        };

        for (const auto& p : picks)
        {
            const auto before = changes.count;
            p.box.setSelectedId (p.id, juce::sendNotificationSync);
            pumpMessages (20);

            EXPECT_EQ (p.box.getText(), p.text);
            EXPECT_EQ (settings.getIntValue (p.key), p.id) << p.key;
            EXPECT_EQ (changes.count, before + 1) << p.key << " " << p.id;
            if (std::string (p.key) == "ui_scaling")
            {
                // scaleFactorFor returns an optional factor for an item ID. It is dereferenced
                // here because every picked ID is a menu item.
                EXPECT_FLOAT_EQ (globalScale(), *UserSettings::scaleFactorFor (p.id));
            }
        }

        // Picking the selected item again stores nothing and sends no change message.
        const auto before = changes.count;
        // These repeat the last picks (scaling 1, visualization 2), so neither selection changes.
        footer.scalingBox.setSelectedId (1, juce::sendNotificationSync);
        footer.visualizationBox.setSelectedId (2, juce::sendNotificationSync);
        pumpMessages (20);
        EXPECT_EQ (changes.count, before);

        settings.removeChangeListener (&changes);
    }

    // After this reset, the 0.8 checked below can only come from the stored ui_scaling of 1.
    juce::Desktop::getInstance().setGlobalScaleFactor (1.0f);

    RoraduRarAudioProcessor processor;
    SettingsFooter footer (processor.sharedData);
    // The selected IDs are read before any message is pumped, because the constructor already
    // selects the stored items.
    EXPECT_EQ (footer.scalingBox.getSelectedId(), 1);
    EXPECT_EQ (footer.visualizationBox.getSelectedId(), 2);
    pumpMessages (100);
    EXPECT_FLOAT_EQ (globalScale(), 0.8f);
}

TEST_F (FooterTest, LayoutAndSnapshot)
{
    RoraduRarAudioProcessor processor;
    SettingsFooter footer (processor.sharedData);
    // The footer gets 648 x 17, the size that every bound and probe below assumes.
    Backdrop backdrop (footer, 648, 17);
    pumpMessages (100);

    // The layout runs from the right. The scaling box spans 583..642 and leaves a 5 px margin. The
    // visualization box spans 403..512, which leaves 70 px up to 583 for the scaling caption,
    // hence the width check below.
    EXPECT_EQ (footer.scalingBox.getBounds(), juce::Rectangle<int> (583, 2, 60, 15));
    EXPECT_EQ (footer.visualizationBox.getBounds(), juce::Rectangle<int> (403, 2, 110, 15));
    EXPECT_EQ (footer.scalingBox.nameLabel.getText(), "UI Scaling:");
    EXPECT_EQ (footer.visualizationBox.nameLabel.getText(), "Visualization:");
    EXPECT_EQ (footer.scalingBox.nameLabel.getRight(), 583);
    EXPECT_EQ (footer.visualizationBox.nameLabel.getRight(), 403);
    EXPECT_LE (footer.scalingBox.nameLabel.getWidth(), 70) << "the caption fits the room left for it";

    const auto image = snapshot (backdrop);
    writePng (image, "footer_648x17");

    struct Probe { int x, y; juce::uint32 colour; const char* what; };
    // Probe x 642 is the scaling box's last column (583 + 60 − 1), and x 647 is the footer's last
    // column, inside the right margin. Each colour must lie within the closeTo tolerance of 4.
    const Probe probes[] = {
        { 10,  0,  0xff1e1e1e, "top line" },
        { 300, 0,  0xff1e1e1e, "top line" },
        { 10,  8,  0xff000000, "black fill" },
        { 583, 9,  0xff323232, "scaling box, left outline" },
        { 642, 9,  0xff323232, "scaling box, right outline" },
        { 631, 8,  0xffb4b4b4, "scaling box arrow" },
        { 501, 8,  0xffb4b4b4, "visualization box arrow" },
        { 403, 9,  0xff323232, "visualization box, left outline" },
        { 647, 9,  0xff000000, "right of the boxes" },
    };

    for (const auto& p : probes)
        EXPECT_TRUE (closeTo (image.getPixelAt (p.x, p.y), p.colour, 4))
            << p.what << ": " << image.getPixelAt (p.x, p.y).toDisplayString (true);

    // Box text is found as low red with high green and blue. The regions stay inside each box, for
    // example 584..623 inside 583..642, and so miss the outline and the arrow at x 631.
    const auto isBoxText = [] (juce::Colour c) { return c.getGreen() > 100 && c.getBlue() > 100 && c.getRed() < 60; };
    EXPECT_GT (countPixels (image, { 584, 3, 40, 13 }, isBoxText), 5) << "100%";
    EXPECT_GT (countPixels (image, { 404, 3, 80, 13 }, isBoxText), 5) << "Waveform In+Out";

    // Captions are bright and nearly grey. Counting only inside each label's own bounds shows that
    // its text was drawn where the layout put it.
    const auto isCaption = [] (juce::Colour c) { return c.getBrightness() > 0.4f && c.getSaturation() < 0.1f; };
    EXPECT_GT (countPixels (image, footer.scalingBox.nameLabel.getBounds(), isCaption), 5);
    EXPECT_GT (countPixels (image, footer.visualizationBox.nameLabel.getBounds(), isCaption), 5);
}
