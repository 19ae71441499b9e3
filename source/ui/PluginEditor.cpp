#include "ui/PluginEditor.h"

namespace
{
// Values of the "visualization" user setting that hide displays; anything else shows both.
constexpr int visualizationHideSignal = 5;
constexpr int visualizationHideAll = 6;

constexpr int tooltipDelayMs = 700;

// Controls whose parameter the host may ask for (the knobs carry their parameter ID as component ID).
const char* const hostQueryableParameterIds[] = {
    "sensitivity",         "max_reduction",
    "sensitivity_band1",   "max_reduction_band1",
    "sensitivity_band2",   "max_reduction_band2",
    "sensitivity_band3",   "max_reduction_band3",
};
} // namespace

EditorTooltipWindow::EditorTooltipWindow (juce::Component& e, int delayMs)
    : juce::TooltipWindow (nullptr, delayMs),
      editor (e)
{
}

juce::String EditorTooltipWindow::getTipFor (juce::Component& c)
{
    if (&c != &editor && ! editor.isParentOf (&c))
        return {};

    if (juce::ModifierKeys::currentModifiers.isAnyMouseButtonDown() || c.isCurrentlyBlockedByAnotherModalComponent())
        return {};

    if (auto* client = dynamic_cast<juce::TooltipClient*> (&c))
        return client->getTooltip();

    return {};
}

//==============================================================================
WrapperSizeKeeper::WrapperSizeKeeper (juce::Component& e, std::function<juce::Rectangle<int>()> size)
    : editor (e),
      editorSize (std::move (size))
{
    editor.addComponentListener (this);
}

WrapperSizeKeeper::~WrapperSizeKeeper()
{
    watch (nullptr);
    editor.removeComponentListener (this);
}

void WrapperSizeKeeper::watch (juce::Component* newWrapper)
{
    if (newWrapper == wrapper.getComponent())
        return;

    if (auto* old = wrapper.getComponent())
        old->removeComponentListener (this);

    wrapper = newWrapper;

    if (newWrapper != nullptr)
        newWrapper->addComponentListener (this);
}

void WrapperSizeKeeper::componentParentHierarchyChanged (juce::Component& component)
{
    if (&component != &editor)
        return;

   #if JUCE_LINUX || JUCE_BSD
    // Only a component that holds the editor is watched, not the editor on the desktop by itself.
    auto* top = editor.getTopLevelComponent();
    watch (top != &editor ? top : nullptr);
   #endif
}

void WrapperSizeKeeper::componentMovedOrResized (juce::Component& component, bool, bool wasResized)
{
    if (! wasResized || &component != wrapper.getComponent())
        return;

    const auto scale = juce::Desktop::getInstance().getGlobalScaleFactor();

    if (juce::approximatelyEqual (scale, 1.0f))
        return;

    // The wrapper's size that holds the editor at its own size, and whether the wrapper was given that
    // size times the desktop scale instead: the window's size in pixels. Nothing else gives it that size.
    const auto wanted = component.getLocalArea (&editor, editorSize().withPosition (0, 0));
    const auto isScaledUp = [scale] (int actual, int logical) { return std::abs ((float) actual - (float) logical * scale) <= 1.0f; };

    if (isScaledUp (component.getWidth(), wanted.getWidth()) && isScaledUp (component.getHeight(), wanted.getHeight()))
        component.setSize (wanted.getWidth(), wanted.getHeight());
}

//==============================================================================
RoraduRarAudioProcessorEditor::RoraduRarAudioProcessorEditor (RoraduRarAudioProcessor& p)
    : juce::AudioProcessorEditor (p),
      audioProcessor (p),
      sharedData (p.sharedData),
      controls (sharedData),
      spectrogramWrapper (sharedData),
      gainVisualizer (sharedData),
      settingsFooter (sharedData),
      header (sharedData),
      spectralFocusControls (sharedData),
      // A NaN counts as on. Changes made on other threads arrive here on the message thread.
      spectralFocusAttachment (*sharedData.apvts->getParameter ("spectralfocus"),
                               [this] (float value) { spectralFocusChanged (value != 0.0f); },
                               nullptr),
      overlay (&aboutWindow),
      tooltipWindow (*this, tooltipDelayMs)
{
    readVisualizationSetting();
    userSettings().addChangeListener (this);

    spectralFocusShown = sharedData.apvts->getRawParameterValue ("spectralfocus")->load() != 0.0f;

    updateEditorSize();

    // Later children lie on top of earlier ones: the veil covers every panel.
    addAndMakeVisible (spectrogramWrapper);
    addAndMakeVisible (controls);
    addAndMakeVisible (settingsFooter);
    addAndMakeVisible (header);
    addAndMakeVisible (gainVisualizer);
    addAndMakeVisible (spectralFocusControls);
    addAndMakeVisible (overlay);

    overlay.setVisible (false);
    spectralFocusControls.setVisible (spectralFocusShown);

    // Adding made every panel visible; the layout hides the displays that the setting hides.
    resized();

    header.onClick = [this] { toggleAboutWindow(); };
}

RoraduRarAudioProcessorEditor::~RoraduRarAudioProcessorEditor()
{
    userSettings().removeChangeListener (this);

    // An about box still open is a child that nothing else would delete.
    delete aboutWindow.getComponent();
}

juce::PropertiesFile& RoraduRarAudioProcessorEditor::userSettings()
{
    // Opens the per-user settings file on first use; the holder keeps it for the processor's lifetime.
    return *sharedData.appProperties.getUserSettings();
}

void RoraduRarAudioProcessorEditor::readVisualizationSetting()
{
    auto& settings = userSettings();
    hideSignal = settings.getIntValue (UserSettings::visualizationKey, UserSettings::defaultVisualization) == visualizationHideSignal;
    hideAll = settings.getIntValue (UserSettings::visualizationKey, UserSettings::defaultVisualization) == visualizationHideAll;
}

juce::Rectangle<int> RoraduRarAudioProcessorEditor::ruledBounds() const
{
    const auto base = spectralFocusShown ? heightWithSpectralFocus : heightWithoutSpectralFocus;
    const auto cut = hideAll ? hideAllCut : (hideSignal ? hideSignalCut : 0);
    return { editorWidth, base - cut };
}

void RoraduRarAudioProcessorEditor::updateEditorSize()
{
    setSize (ruledBounds().getWidth(), ruledBounds().getHeight());
}

void RoraduRarAudioProcessorEditor::spectralFocusChanged (bool isOn)
{
    spectralFocusShown = isOn;
    spectralFocusControls.setVisible (spectralFocusShown);
    updateEditorSize();
}

void RoraduRarAudioProcessorEditor::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // Sent for a change of any key; only "visualization" matters here.
    readVisualizationSetting();
    updateEditorSize();
}

void RoraduRarAudioProcessorEditor::toggleAboutWindow()
{
    if (auto* open = aboutWindow.getComponent())
    {
        delete open;
        overlay.setVisible (false);
        return;
    }

    aboutWindow = new AboutWindow (aboutTitle, aboutVersion);

    aboutWindow->setBounds (juce::RectanglePlacement (juce::RectanglePlacement::centred | juce::RectanglePlacement::doNotResize)
                                .appliedTo (juce::Rectangle<int> (AboutWindow::width, AboutWindow::height), getLocalBounds()));
    aboutWindow->setResizable (false, false);
    aboutWindow->setUsingNativeTitleBar (false);
    aboutWindow->setVisible (true);
    addAndMakeVisible (aboutWindow.getComponent());

    overlay.showFor (*aboutWindow);

    // The box takes the keyboard focus as it opens, so that Escape closes it without a click into it first
    // (only a component on screen can have the focus).
    if (aboutWindow->isShowing())
        aboutWindow->grabKeyboardFocus();
}

void RoraduRarAudioProcessorEditor::paint (juce::Graphics& g)
{
    // Dark radial background: lighter in the centre, darkest in the corners.
    const juce::ColourGradient gradient (juce::Colour (0xff191919),
                                         (float) getWidth() * 0.5f, (float) getHeight() * 0.5f,
                                         juce::Colour (0xff050505), 0.0f, 0.0f, true);
    g.setGradientFill (gradient);
    g.fillAll();
}

void RoraduRarAudioProcessorEditor::resized()
{
    auto column = getLocalBounds().reduced (outerMargin);

    header.setBounds (column.removeFromTop (headerHeight));
    column.removeFromTop (gapBelowHeader);

    if (hideSignal || hideAll)
    {
        spectrogramWrapper.setVisible (false);
    }
    else
    {
        spectrogramWrapper.setVisible (true);
        spectrogramWrapper.setBounds (column.removeFromTop (signalDisplayHeight));
    }

    if (hideAll)
    {
        gainVisualizer.setVisible (false);
    }
    else
    {
        gainVisualizer.setVisible (true);
        column.removeFromTop (gapAboveGainPanel);
        gainVisualizer.setBounds (column.removeFromTop (gainPanelHeight));
    }

    // While Spectral Focus is off the panel is hidden and keeps its last bounds.
    if (spectralFocusShown)
        spectralFocusControls.setBounds (column.removeFromTop (spectralFocusHeight));

    column.removeFromTop (gapAboveControls);
    controls.setBounds (column.removeFromTop (controlsHeight));

    settingsFooter.setBounds (getLocalBounds().reduced (footerInset).removeFromBottom (footerHeight));
    overlay.setBounds (getLocalBounds());
}

int RoraduRarAudioProcessorEditor::getControlParameterIndex (juce::Component& component)
{
    const auto& id = component.getComponentID();

    for (const auto* parameterId : hostQueryableParameterIds)
        if (id == parameterId)
            return sharedData.apvts->getParameter (parameterId)->getParameterIndex();

    return -1;
}
