#include "ui/Footer.h"

namespace UserSettings
{
std::optional<float> scaleFactorFor (int uiScaling)
{
    switch (uiScaling)
    {
        case 1:  return 0.8f;
        case 2:  return 1.0f;
        case 3:  return 1.5f;
        default: return std::nullopt;
    }
}
} // namespace UserSettings

namespace
{
// The stored choice when the list has an item for it, otherwise the default. A value without an item
// (including 0 for text that is no number) would leave the list empty, and its change handler would then
// store 0 for good.
int storedChoice (juce::PropertiesFile& settings, const char* key, int defaultValue, const juce::ComboBox& box)
{
    const auto stored = settings.getIntValue (key, defaultValue);
    return box.indexOfItemId (stored) >= 0 ? stored : defaultValue;
}
} // namespace

SettingsFooter::SettingsFooter (EditorSharedData& data)
    : sharedData (data)
{
    auto& settings = *sharedData.appProperties.getUserSettings();

    addAndMakeVisible (scalingBox);
    scalingBox.nameLabel.setText ("UI Scaling:", juce::dontSendNotification);
    scalingBox.addItem ("80%", 1);
    scalingBox.addItem ("100%", 2);
    scalingBox.addItem ("150%", 3);
    scalingBox.onChange = [this] { scalingChanged(); };
    const auto scaling = storedChoice (settings, UserSettings::uiScalingKey, UserSettings::defaultUiScaling, scalingBox);

    // The stored scale is in force before the editor is first shown: the host sizes its window from the
    // editor's size and the scale as soon as the editor exists. Applied later, by the box's delayed change
    // notification, it would rescale a window already on screen, which the host shows clipped until it
    // catches up. That notification still runs and stores the choice back; the scale is then unchanged.
    if (const auto scale = UserSettings::scaleFactorFor (scaling))
        juce::Desktop::getInstance().setGlobalScaleFactor (*scale);

    scalingBox.setSelectedId (scaling, juce::sendNotificationAsync);

    addAndMakeVisible (visualizationBox);
    visualizationBox.nameLabel.setText ("Visualization:", juce::dontSendNotification);
    visualizationBox.addItem ("Waveform In+Out", 4);
    visualizationBox.addItem ("Spectrum In+Out", 1);
    visualizationBox.addItem ("Spectrum Out", 2);
    visualizationBox.addItem ("Hide Signal", 5);
    visualizationBox.addItem ("Hide All", 6);
    visualizationBox.onChange = [this]
    {
        if (const auto id = visualizationBox.getSelectedId(); id != 0)
            sharedData.appProperties.getUserSettings()->setValue (UserSettings::visualizationKey, id);
    };
    visualizationBox.setSelectedId (storedChoice (settings, UserSettings::visualizationKey,
                                                  UserSettings::defaultVisualization, visualizationBox),
                                    juce::sendNotificationAsync);
}

SettingsFooter::~SettingsFooter() = default;

void SettingsFooter::scalingChanged()
{
    const auto id = scalingBox.getSelectedId();

    if (const auto scale = UserSettings::scaleFactorFor (id))
        juce::Desktop::getInstance().setGlobalScaleFactor (*scale);

    // Nothing selected is no choice: keep what is stored.
    if (id != 0)
        sharedData.appProperties.getUserSettings()->setValue (UserSettings::uiScalingKey, id);
}

void SettingsFooter::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff000000));
    g.setColour (juce::Colour (0xff1e1e1e));
    g.drawRect (juce::Rectangle<float> (0.0f, 0.0f, (float) getWidth(), 1.0f), 1.0f);
}

void SettingsFooter::resized()
{
    auto area = getLocalBounds();
    area.removeFromTop (2);
    area.removeFromRight (5);
    scalingBox.setBounds (area.removeFromRight (60));
    area.removeFromRight (70); // room for the "UI Scaling:" caption
    visualizationBox.setBounds (area.removeFromRight (110));
}
