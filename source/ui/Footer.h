#pragma once

#include <JuceHeader.h>

#include <optional>

#include "processing/EditorSharedData.h"
#include "ui/ComboBoxWithLabel.h"

// Keys, values and defaults of the per-user interface settings.
namespace UserSettings
{
inline constexpr const char* uiScalingKey = "ui_scaling";
inline constexpr const char* visualizationKey = "visualization";

inline constexpr int defaultUiScaling = 2;     // 100 %
inline constexpr int defaultVisualization = 4; // input and output waveforms

// The desktop scale factor of a "ui_scaling" value, none for a value without one.
std::optional<float> scaleFactorFor (int uiScaling);
} // namespace UserSettings

// The strip along the bottom of the editor with the "UI Scaling:" and "Visualization:" lists. Every choice
// is stored in the per-user settings file at once; the scale is applied to the whole desktop.
class SettingsFooter : public juce::Component
{
public:
    explicit SettingsFooter (EditorSharedData& sharedData);
    ~SettingsFooter() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    void scalingChanged();

    EditorSharedData& sharedData;
    ComboBoxWithLabel scalingBox;
    ComboBoxWithLabel visualizationBox;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SettingsFooter)
};
